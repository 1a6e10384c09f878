#include "reports/common.h"

namespace reports {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

const std::vector<std::string>& FilterFields() {
  static const std::vector<std::string> kFields = {
      "pfpcritical",         "cefcritical",         "productfunction",
      "receivercountry",     "suppliertype",        "suppliercountry",
      "categoryname_",       "receiverlegalentity", "supplierlegalentity",
      "legalcontractsignatory", "region",           "functiontype",
      "parentprocessname",   "Global_Process_Owner"};
  return kFields;
}

toolkit::Outcome<std::string> ChooseRawSource(docstore::Session& s, const std::string& db) {
  docstore::FindOptions def;
  def.limit = 1;
  auto cur = s.Find(db, kRawStaging, def);
  if (cur.err) return {"", cur.err};
  M doc;
  bool found = cur.value->Next(doc);
  toolkit::Error err = cur.value->Err();
  cur.value->Close();
  if (err) return {"", err};
  return {found ? kRawStaging : kRawFinal, {}};
}

namespace {

Value Field(const std::string& f) { return Value("$" + f); }
Value Eq(Value a, Value b) { return M{{"$eq", List{std::move(a), std::move(b)}}}; }
Value IsY(const std::string& f) { return Eq(Field(f), "Y"); }
Value And(List items) { return M{{"$and", std::move(items)}}; }
Value Or(List items) { return M{{"$or", std::move(items)}}; }
Value Not(Value v) { return M{{"$not", List{std::move(v)}}}; }
Value Cond(Value c, Value t, Value e) {
  return M{{"$cond", M{{"if", std::move(c)}, {"then", std::move(t)}, {"else", std::move(e)}}}};
}
Value SupplierTypeIs(const char* t) { return Eq(Field("suppliertype"), t); }
Value Text(const std::string& f) { return M{{"$ifNull", List{Field(f), ""}}}; }

}  // namespace

Value BarrierTypeExpr() {
  Value sla = Cond(IsY("slainplace"), Cond(IsY("slaocircompliant"), nullptr, kBarrierNonCompliantSla),
                   kBarrierNoSla);
  Value teams = Cond(IsY("doi"), nullptr,
                     Cond(And({IsY("slainplace"), IsY("slaocircompliant")}), kBarrierNoDoiAndSla,
                          kBarrierNoDoiNonCompliantSla));
  Value contract =
      Cond(Eq(Field("contractresolutioncritical"), "N"), nullptr,
           Cond(Not(IsY("contractavailable")), kBarrierNoContract,
                Cond(And({IsY("contractresolutionlangproofed"), IsY("contractmeetspra")}), nullptr,
                     kBarrierContractNotReady)));
  return Cond(Or({SupplierTypeIs("IGS"), SupplierTypeIs("FMI")}), sla,
              Cond(SupplierTypeIs("Teams"), teams,
                   Cond(Or({SupplierTypeIs("TPS"), SupplierTypeIs("FMI_TPS")}), contract, nullptr)));
}

Value CountedBarrierExpr() {
  Value b = BarrierTypeExpr();
  // Evaluated once per use; the rules are cheap.
  return And({M{{"$ne", List{b, nullptr}}}, M{{"$ne", List{b, kBarrierNoDoiAndSla}}},
              M{{"$ne", List{b, kBarrierNoDoiNonCompliantSla}}}});
}

Value ClassificationExpr() {
  Value same = Eq(M{{"$concat", List{Text("receivercountry"), Text("receiverlegalentity")}}},
                  M{{"$concat", List{Text("suppliercountry"), Text("supplierlegalentity")}}});
  Value access = Field("FMI_Access_Type");
  return Cond(Eq(access, "Direct"), Cond(same, "Internal Direct", "Internal Indirect"),
              Cond(Eq(access, "Third Party"), Cond(same, "External Direct", "External Indirect"), ""));
}

}  // namespace reports
