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

const EditionTables& LiveTables() {
  static const EditionTables kLive = [] {
    EditionTables t;
    t.name = "live";
    t.stagedRawSource = true;
    t.reportTarget = kReportStaging;
    t.summaryBoxTarget = kSummaryBoxStaging;
    t.perBoxCollections = true;
    t.keyFields = FilterFields();
    return t;
  }();
  return kLive;
}

const EditionTables& Tables2016() {
  static const EditionTables k2016 = [] {
    EditionTables t;
    t.name = "2016";
    t.reportTarget = kReportFinal;
    t.reportTarget += kNextSuffix;
    t.summaryBoxTarget = kSummaryBoxFinal;
    t.summaryBoxTarget += kNextSuffix;
    t.reportScratch = kReportFinal;
    t.reportScratch += kScratchSuffix;
    t.summaryBoxScratch = kSummaryBoxFinal;
    t.summaryBoxScratch += kScratchSuffix;
    // The 2016 readers of the summary-box rows filter on twelve fields:
    // neither the parent process nor the process owner.
    for (const std::string& f : FilterFields()) {
      if (f != "parentprocessname" && f != "Global_Process_Owner") t.keyFields.push_back(f);
    }
    // The 2016 raw records carry neither region nor function type, and the
    // readers still match on both.
    t.nullMissingKeyFields = true;
    // Without a function type the CEFs are those of the product categories,
    // as the raw-record boxes count them.
    t.cefOfProductCategories = true;
    // The raw-record boxes of the same page are counted by the rules of the
    // edition: the boxes from these rows count the same things.
    t.rawRecordBoxes = true;
    return t;
  }();
  return k2016;
}

const EditionTables* TablesFor(const std::string& edition) {
  for (const EditionTables* t : {&LiveTables(), &Tables2016()}) {
    if (t->name == edition) return t;
  }
  return nullptr;
}

toolkit::Outcome<std::string> ChooseRawSource(docstore::Session& s, const std::string& db,
                                              const EditionTables& tables) {
  if (!tables.stagedRawSource) return {kRawFinal, {}};
  return ChooseRawSource(s, db);
}

toolkit::Error ReplaceWith(docstore::Session& s, const std::string& db, const std::string& built,
                           const std::string& target) {
  auto fail = [&](const std::string& what, const toolkit::Error& e) {
    (void)s.DropCollection(db, built);  // the target stays as it was
    return toolkit::Error::New(what + ": " + e.Text());
  };
  auto names = s.CollectionNames(db);
  if (names.err) return fail("listing the collections", names.err);
  bool exists = false;
  for (const std::string& n : names.value) exists = exists || n == target;
  if (exists) {
    auto indexes = s.Indexes(db, target);
    if (indexes.err) return fail("reading the indexes of " + target, indexes.err);
    for (const docstore::IndexDef& ix : indexes.value) {
      if (ix.keys == std::vector<std::string>{"_id"}) continue;
      if (toolkit::Error e = s.EnsureIndex(db, built, ix)) {
        return fail("making index " + ix.name + " on " + built, e);
      }
    }
  }
  if (toolkit::Error e = s.RenameCollection(db, built, target, true)) {
    return fail("renaming " + built + " to " + target, e);
  }
  return {};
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
  // The rules of BarrierTypeExpr without the texts: an SLA not both in
  // place and compliant, or a contract critical for resolution that is not
  // available, language-proofed and meeting the PRA requirements all three.
  // In-entity services only ever carry the two uncounted types.
  Value sla = Not(And({IsY("slainplace"), IsY("slaocircompliant")}));
  Value contract =
      And({M{{"$ne", List{Field("contractresolutioncritical"), "N"}}},
           Not(And({IsY("contractavailable"), IsY("contractresolutionlangproofed"), IsY("contractmeetspra")}))});
  return Or({And({Or({SupplierTypeIs("IGS"), SupplierTypeIs("FMI")}), sla}),
             And({Or({SupplierTypeIs("TPS"), SupplierTypeIs("FMI_TPS")}), contract})});
}

Value ClassificationExpr() {
  Value same = Eq(M{{"$concat", List{Text("receivercountry"), Text("receiverlegalentity")}}},
                  M{{"$concat", List{Text("suppliercountry"), Text("supplierlegalentity")}}});
  Value access = Field("FMI_Access_Type");
  return Cond(Eq(access, "Direct"), Cond(same, "Internal Direct", "Internal Indirect"),
              Cond(Eq(access, "Third Party"), Cond(same, "External Direct", "External Indirect"), ""));
}

}  // namespace reports
