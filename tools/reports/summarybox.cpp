#include "reports/summarybox.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "reports/common.h"
#include "toolkit/parallel.h"

namespace reports {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// ---- expression helpers ----

Value Field(const std::string& f) { return Value("$" + f); }
Value Eq(Value a, Value b) { return M{{"$eq", List{std::move(a), std::move(b)}}}; }
Value Ne(Value a, Value b) { return M{{"$ne", List{std::move(a), std::move(b)}}}; }
Value And(List items) { return M{{"$and", std::move(items)}}; }
Value Or(List items) { return M{{"$or", std::move(items)}}; }
Value Cond(Value c, Value t, Value e) {
  return M{{"$cond", M{{"if", std::move(c)}, {"then", std::move(t)}, {"else", std::move(e)}}}};
}

// Where a condition reads a field: in the raw record itself, or in the key
// of the record's combination (the grouped document's _id).
using At = Value (*)(const std::string&);
Value OfRecord(const std::string& f) { return Field(f); }
Value OfKey(const std::string& f) { return Field("_id." + f); }

Value IsY(const std::string& f, At at = OfRecord) { return Eq(at(f), "Y"); }
Value NotY(const std::string& f, At at = OfRecord) { return Ne(at(f), "Y"); }
Value TypeIs(const char* t, At at = OfRecord) { return Eq(at("suppliertype"), t); }
Value Fte() { return M{{"$ifNull", List{Field("servicefte"), 0.0}}}; }

// A list's identifiers: no null, no empty text, no "NULL".
Value Identifiers(Value list) {
  Value v("$$v");
  return M{{"$filter", M{{"input", std::move(list)},
                         {"as", "v"},
                         {"cond", And({Ne(v, nullptr), Ne(v, ""), Ne(v, "NULL")})}}}};
}

// ---- accumulators over the active raw records of one combination ----

enum class AccKind { List, Number };

struct Acc {
  std::string name;
  AccKind kind;
  Value def;  // the $group accumulator; null for a figure made after the grouping
  // Else the figure from the grouped ones and the combination's key (a
  // list's identifiers already picked out).
  Value after;
  // A list keeps every text (the empty one and "NULL" too), not only
  // identifiers.
  bool allTexts = false;
};

Acc SetOf(std::string name, const std::string& field) {
  return {std::move(name), AccKind::List, M{{"$addToSet", Field(field)}}, nullptr};
}
Acc SetIf(std::string name, Value cond, const std::string& field) {
  return {std::move(name), AccKind::List, M{{"$addToSet", Cond(std::move(cond), Field(field), nullptr)}},
          nullptr};
}
Acc SetOfValueIf(std::string name, Value cond, Value value) {
  return {std::move(name), AccKind::List, M{{"$addToSet", Cond(std::move(cond), std::move(value), nullptr)}},
          nullptr};
}
// The text of value in the records where cond holds, every text kept.
Acc TextsIf(std::string name, Value cond, Value value) {
  Acc a = SetOfValueIf(std::move(name), std::move(cond), std::move(value));
  a.allTexts = true;
  return a;
}
Acc CountIf(std::string name, Value cond) {
  return {std::move(name), AccKind::Number, M{{"$sum", Cond(std::move(cond), 1, 0)}}, nullptr};
}
Acc FteIf(std::string name, Value cond) {
  return {std::move(name), AccKind::Number, M{{"$sum", Cond(std::move(cond), Fte(), 0.0)}}, nullptr};
}

// A service is critical when its process is PFP critical; critical FTE is
// that of services critical on both flags.
Value Critical(At at = OfRecord) { return IsY("pfpcritical", at); }
Value BothCritical(At at = OfRecord) { return And({IsY("pfpcritical", at), IsY("cefcritical", at)}); }
Value SystemSupplier(At at = OfRecord) { return Or({TypeIs("Systems", at), TypeIs("FMI_System", at)}); }
Value ExternalSupplier(At at = OfRecord) { return Or({TypeIs("TPS", at), TypeIs("FMI_TPS", at)}); }
Value Product(At at = OfRecord) { return Eq(at("functiontype"), "Product"); }

// A field as text ("" when missing or null; numbers as their digits).
Value TextOf(const std::string& f) { return M{{"$substr", List{Field(f), 0, -1}}}; }
// A CEF group of the product categories: its receiving country, legal
// entity, category, subgroup and product function as one text, each part
// after a "|".
Value CategoryCefItem() {
  List parts = List::Make();
  for (const char* f : {"receivercountry", "receiverlegalentity", "categoryname_", "subgroupid",
                        "productfunction"}) {
    if (parts.size() > 0) parts.push_back("|");
    parts.push_back(TextOf(f));
  }
  return M{{"$concat", parts}};
}
Value ProductCategory() {
  return Or({Eq(Field("categoryname_"), "Transaction Banking"), Eq(Field("categoryname_"), "Retail Products")});
}

// The figures of a combination whose condition reads only fields of the
// combination's key are made from its whole figures: such a condition holds
// for every record of the combination or for none, so the figure is the
// whole one or nothing, and the grouping keeps neither a second set of the
// same values nor a second sum. A set of a key field itself is the key's
// value. Where a field is no key field of the edition, the figure is
// gathered record by record.
class Figures {
 public:
  explicit Figures(const std::vector<std::string>& keys) : keys_(keys) {}

  // The values of field in the records where cond holds: those of whole
  // (the figure of field's values in every record) when cond reads key
  // fields only.
  Acc SetWhen(std::string name, std::vector<std::string> reads, Value (*cond)(At), const Acc& whole,
              const std::string& field) const {
    if (!Keyed(reads)) return SetIf(std::move(name), cond(OfRecord), field);
    return {std::move(name), AccKind::List, nullptr, Cond(cond(OfKey), Listed(whole), List::Make())};
  }
  Acc SetWhen(std::string name, const std::string& reads, Value (*cond)(At), const Acc& whole,
              const std::string& field) const {
    return SetWhen(std::move(name), std::vector<std::string>{reads}, cond, whole, field);
  }
  // The values of field in every record.
  Acc Set(std::string name, const std::string& field) const {
    if (!Keyed({field})) return SetOf(std::move(name), field);
    return {std::move(name), AccKind::List, nullptr,
            Identifiers(List{M{{"$ifNull", List{OfKey(field), nullptr}}}})};
  }
  // A sum of cond ? what : zero, made from the sum whole (of what alone)
  // when cond reads key fields only.
  Acc SumWhen(std::string name, std::vector<std::string> reads, Value (*cond)(At), const Acc& whole,
              Value zero) const {
    if (Keyed(reads)) return {std::move(name), AccKind::Number, nullptr, Cond(cond(OfKey), Field(whole.name), zero)};
    if (zero.AsDouble()) return FteIf(std::move(name), cond(OfRecord));
    return CountIf(std::move(name), cond(OfRecord));
  }

 private:
  // The identifiers of a list figure: of its accumulator, or made after the
  // grouping.
  static Value Listed(const Acc& list) {
    return list.def.IsNil() ? list.after : Identifiers(Field(list.name));
  }
  bool Keyed(const std::vector<std::string>& fields) const {
    for (const std::string& f : fields) {
      if (std::find(keys_.begin(), keys_.end(), f) == keys_.end()) return false;
    }
    return true;
  }
  const std::vector<std::string>& keys_;
};

Value NotCritical(At at) { return NotY("pfpcritical", at); }
Value NotBothCritical(At at) { return M{{"$not", List{BothCritical(at)}}}; }
Value ProductCef(At at) { return And({Product(at), IsY("cefcritical", at)}); }
Value ProductNotCef(At at) { return And({Product(at), NotY("cefcritical", at)}); }
Value FmiCritical(At at) { return And({TypeIs("FMI", at), Critical(at)}); }
Value FmiNotCritical(At at) { return And({TypeIs("FMI", at), NotY("pfpcritical", at)}); }
Value TeamsOrIgs(At at) { return Or({TypeIs("Teams", at), TypeIs("IGS", at)}); }

// The resolution judgement of the raw-record boxes: each row by its supplier
// type, judged ready (not necessary), a gap (necessary) or not judged.
Value SlaOk() { return And({IsY("slainplace"), IsY("slaocircompliant")}); }
Value ContractOk() {
  return Or({Eq(Field("contractresolutioncritical"), "N"),
             And({IsY("contractavailable"), IsY("contractresolutioncritical"),
                  IsY("contractresolutionlangproofed"), IsY("contractmeetspra")})});
}
Value Judged(bool ready) {
  auto side = [ready](Value ok) { return ready ? ok : Value(M{{"$not", List{std::move(ok)}}}); };
  const Value systems = TypeIs("Systems");
  return Or({And({TypeIs("IGS"), side(SlaOk())}),
             And({systems, Eq(Field("systemexternalyn"), "N"), side(SlaOk())}),
             And({systems, Eq(Field("systemexternalyn"), "Y"), side(ContractOk())}),
             And({TypeIs("Teams"), side(And({SlaOk(), IsY("doi")}))}),
             And({TypeIs("TPS"), side(ContractOk())})});
}

// The contract fields of the raw-record boxes, each member its field's name
// and value ("slaid|S1").
const std::vector<std::string>& RawContractFields() {
  static const std::vector<std::string> kFields = {"slaid", "iscrefid", "contractid"};
  return kFields;
}

// The figures of the raw-record boxes (EditionTables::rawRecordBoxes).
std::vector<Acc> RawRecordAccumulators() {
  std::vector<Acc> accs;
  for (const auto& [name, field] : std::vector<std::pair<std::string, std::string>>{
           {"r_l1", "parentprocessname"}, {"r_sup", "supplierlegalentity"}, {"r_bld", "buildingname"}}) {
    accs.push_back(TextsIf(name, true, TextOf(field)));
    accs.push_back(TextsIf(name + "_crit", Critical(), TextOf(field)));
  }
  for (const std::string& f : RawContractFields()) {
    const Value member = M{{"$concat", List{f + "|", TextOf(f)}}};
    accs.push_back(TextsIf("r_con_" + f, true, member));
    accs.push_back(TextsIf("r_con_" + f + "_crit", Critical(), member));
  }
  accs.push_back(CountIf("r_res_ready", Judged(true)));
  accs.push_back(CountIf("r_res_gap", Judged(false)));
  return accs;
}

std::vector<Acc> Accumulators(const EditionTables& tables) {
  const std::vector<std::string>& keys = tables.keyFields;
  const Figures f(keys);
  Value crcN = Eq(Field("contractresolutioncritical"), "N");
  Value validated =
      Or({Eq(Field("status"), "V"), Eq(Field("status"), "E"), Eq(Field("status"), "C")});
  const std::string pfp = "pfpcritical", type = "suppliertype";
  const std::vector<std::string> cef{"functiontype", "cefcritical"}, both{"pfpcritical", "cefcritical"},
      fmi{"suppliertype", "pfpcritical"};
  std::vector<Acc> accs;
  const Acc l1 = f.Set("l1_all", "parentprocessname");
  const Acc cefSet = SetOf("cef_set", "subgroupid");
  const Acc sup = SetOf("sup_all", "suppliername");
  const Acc bld = SetOf("bld_all", "buildingname");
  const Acc con = SetOf("con_all", "contractid");
  const Acc fte = FteIf("fte_sum", true);
  const Acc pcs = CountIf("pcs_all", true);
  for (const Acc* a : {&l1, &cefSet, &sup, &bld, &con, &fte, &pcs}) accs.push_back(*a);
  for (Acc& a : std::vector<Acc>{
           f.SetWhen("l1_crit", pfp, Critical, l1, "parentprocessname"),
           tables.cefOfProductCategories
               ? SetOfValueIf("cef_yes", And({ProductCategory(), IsY("cefcritical")}), CategoryCefItem())
               : f.SetWhen("cef_yes", cef, ProductCef, cefSet, "subgroupid"),
           tables.cefOfProductCategories
               ? SetOfValueIf("cef_no", And({ProductCategory(), NotY("cefcritical")}), CategoryCefItem())
               : f.SetWhen("cef_no", cef, ProductNotCef, cefSet, "subgroupid"),
           f.SetWhen("sup_crit", pfp, Critical, sup, "suppliername"),
           f.SetWhen("bld_crit", pfp, Critical, bld, "buildingname"),
           f.SetWhen("con_crit", pfp, Critical, con, "contractid"),
           f.SetWhen("fmi_crit", fmi, FmiCritical, sup, "suppliername"),
           f.SetWhen("fmi_non", fmi, FmiNotCritical, sup, "suppliername"),
           f.SumWhen("fte_crit", {pfp}, Critical, fte, 0.0),
           f.SumWhen("fte_non", {pfp}, NotCritical, fte, 0.0),
           CountIf("res_barrier", CountedBarrierExpr()),
           CountIf("res_ready", M{{"$not", List{CountedBarrierExpr()}}}),
           f.SumWhen("fte_bothcrit", both, BothCritical, fte, 0.0),
           f.SumWhen("fte_notbothcrit", both, NotBothCritical, fte, 0.0),
           SetIf("u_is", And({SystemSupplier(), NotY("systemexternalyn")}), "suppliername"),
           SetIf("u_es", And({SystemSupplier(), IsY("systemexternalyn")}), "suppliername"),
           SetOf("u_sla", "slaid"),
           f.SetWhen("u_teams", type, TeamsOrIgs, sup, "suppliername"),
           f.SetWhen("u_vendors", type, ExternalSupplier, sup, "suppliername"),
           SetOf("u_l2", "processname"),
           SetOf("u_l3", "servicedescription"),
           SetOf("u_cc", "teamcostcentre"),
           SetOf("u_dc", "systemshublocation"),
           SetOf("u_fn", "functionname"),
           f.Set("u_le", "receiverlegalentity"),
           SetOf("val_all", "psgid"),
           SetIf("val_validated", validated, "psgid"),
           SetIf("val_enriched", Eq(Field("status"), "C"), "psgid"),
           f.SumWhen("pcs_crit", {pfp}, Critical, pcs, 0),
           SetIf("dig_ok", And({TypeIs("IGS"), IsY("slainplace"), IsY("slaocircompliant")}), "_id"),
           SetIf("dig_nosla", And({TypeIs("IGS"), NotY("slainplace")}), "_id"),
           SetIf("dig_non", And({TypeIs("IGS"), IsY("slainplace"), NotY("slaocircompliant")}), "_id"),
           SetIf("die_doi", And({TypeIs("Teams"), IsY("doi")}), "_id"),
           SetIf("die_nodoi", And({TypeIs("Teams"), NotY("doi")}), "_id"),
           CountIf("dex_nocritical", And({ExternalSupplier(), crcN})),
           CountIf("dex_nocontract",
                   And({ExternalSupplier(), M{{"$not", List{crcN}}}, NotY("contractavailable")})),
           CountIf("dex_noready", And({ExternalSupplier(), M{{"$not", List{crcN}}},
                                       IsY("contractavailable"), NotY("contractresolutionlangproofed"),
                                       NotY("contractmeetspra")})),
           CountIf("dex_ready", And({ExternalSupplier(), IsY("contractresolutioncritical"),
                                     IsY("contractresolutionlangproofed"), IsY("contractmeetspra")})),
       }) {
    accs.push_back(std::move(a));
  }
  if (tables.rawRecordBoxes) {
    for (Acc& a : RawRecordAccumulators()) accs.push_back(std::move(a));
  }
  return accs;
}

// ---- boxes: which accumulators each box code stores under which fields ----

struct Box {
  std::string code;
  std::vector<std::pair<std::string, std::string>> fields;  // stored field, accumulator
  bool always = false;  // a row for every combination
};

const std::vector<Box>& Boxes() {
  static const std::vector<Box> kBoxes = {
      {"Level1Process", {{"notnecessary", "l1_all"}, {"necessary", "l1_crit"}}},
      {"CEF", {{"notnecessary", "cef_no"}, {"necessary", "cef_yes"}}},
      {"Suppliers", {{"notnecessary", "sup_all"}, {"necessary", "sup_crit"}}},
      {"FTE", {{"notnecessary", "fte_non"}, {"necessary", "fte_crit"}}},
      {"Contract", {{"notnecessary", "con_all"}, {"necessary", "con_crit"}}},
      {"Buildings", {{"notnecessary", "bld_all"}, {"necessary", "bld_crit"}}},
      {"FMIS", {{"notnecessary", "fmi_non"}, {"necessary", "fmi_crit"}}},
      {"Resolution", {{"notnecessary", "res_ready"}, {"necessary", "res_barrier"}}, true},
      {"SumOfFTE", {{"value", "fte_sum"}}},
      {"SumOfCriticalFTE", {{"value", "fte_bothcrit"}}},
      {"SumOfNonCriticalFTE", {{"value", "fte_notbothcrit"}}},
      {"UniqueOfIS", {{"value", "u_is"}}},
      {"UniqueOfES", {{"value", "u_es"}}},
      {"UniqueOfSLA", {{"value", "u_sla"}}},
      {"UniqueOfTeams", {{"value", "u_teams"}}},
      {"UniqueOfVendors", {{"value", "u_vendors"}}},
      {"UniqueOfLevelTwo", {{"value", "u_l2"}}},
      {"UniqueOfLevelThree", {{"value", "u_l3"}}},
      {"UniqueLevel1Process", {{"value", "l1_all"}}},
      {"UniqueOfContracts", {{"value", "con_all"}}},
      {"UniqueOfCostCentre", {{"value", "u_cc"}}},
      {"UniqueOfDataCenter", {{"value", "u_dc"}}},
      {"UniqueOfFunctionName", {{"value", "u_fn"}}},
      {"UniqueOfLegalEntities", {{"value", "u_le"}}},
      {"UniqueOfValidated",
       {{"validated", "val_validated"}, {"enriched", "val_enriched"}, {"totalall", "val_all"}}},
      {"PercentOfCriticalServices", {{"value", "pcs_crit"}, {"count", "pcs_all"}}, true},
      {"DonutIntraGroup",
       {{"PercentOfOCIRComplaintSLA", "dig_ok"},
        {"PercentOfNoSLA", "dig_nosla"},
        {"PercentOfNon-ComplaintSLA", "dig_non"}}},
      {"DonutInEntity",
       {{"PercentOfTeamsWithDOI", "die_doi"}, {"PercentOfTeamsWithoutDOI", "die_nodoi"}}},
      {"DonutExternal",
       {{"PercentOfNoContract", "dex_nocontract"},
        {"PercentOfNotCriticalContracts", "dex_nocritical"},
        {"PercentOfContractsReadyForResolution", "dex_ready"},
        {"PercentOfContractsNotReadyForResolution", "dex_noready"}}},
  };
  return kBoxes;
}

// The boxes of an edition's rows: with the raw-record boxes, those five
// boxes count by their rules, the contract box in three rows per
// combination (one per contract field: the reader merges a box's rows into
// one set).
const std::vector<Box>& BoxesOf(const EditionTables& tables) {
  if (!tables.rawRecordBoxes) return Boxes();
  static const std::vector<Box> kRaw = [] {
    std::vector<Box> out;
    for (const Box& b : Boxes()) {
      if (b.code == "Contract") {
        for (const std::string& f : RawContractFields()) {
          out.push_back({b.code, {{"notnecessary", "r_con_" + f}, {"necessary", "r_con_" + f + "_crit"}}});
        }
        continue;
      }
      Box raw = b;
      const char* acc = b.code == "Level1Process" ? "r_l1"
                        : b.code == "Suppliers"   ? "r_sup"
                        : b.code == "Buildings"   ? "r_bld"
                                                  : nullptr;
      if (acc) raw.fields = {{"notnecessary", acc}, {"necessary", std::string(acc) + "_crit"}};
      if (b.code == "Resolution") raw.fields = {{"notnecessary", "r_res_ready"}, {"necessary", "r_res_gap"}};
      out.push_back(raw);
    }
    return out;
  }();
  return kRaw;
}

// Adds to names the top-level fields that the field paths ("$f", "$f.g")
// in v read; variables ("$$v") and operators are no fields.
void FieldsReadBy(const Value& v, std::set<std::string>& names) {
  if (const std::string* t = v.AsString()) {
    if (t->size() > 1 && (*t)[0] == '$' && (*t)[1] != '$') names.insert(t->substr(1, t->find('.') - 1));
  } else if (const List* l = v.AsList()) {
    for (const Value& item : l->items()) FieldsReadBy(item, names);
  } else if (const M* m = v.AsMap()) {
    for (const auto& entry : m->entries()) {
      if (entry.first == "$literal") continue;
      FieldsReadBy(entry.second, names);
    }
  }
}

// The figures that the rows of boxes store, and the grouped figures that
// those made after the grouping read.
std::set<std::string> FiguresNeeded(const std::vector<Acc>& accs, const std::vector<Box>& boxes) {
  std::set<std::string> stored;
  for (const Box& b : boxes) {
    for (const auto& field : b.fields) stored.insert(field.second);
  }
  std::set<std::string> needed = stored;
  for (const Acc& a : accs) {
    if (stored.count(a.name) && a.def.IsNil()) FieldsReadBy(a.after, needed);
  }
  return needed;
}

// The stages that make the rows of `boxes` from the raw records: the
// grouping per combination (the first kGroupStages of them), then the rows
// of each combination. keeps (when given) receives, per box, the condition
// on a combination's grouped figures under which it has a row.
constexpr std::size_t kGroupStages = 3;
List SummaryStages(const std::vector<Acc>& accs, const std::vector<Box>& boxes,
                   const EditionTables& tables, std::vector<Value>* keeps = nullptr) {
  const auto& keys = tables.keyFields;
  // Only the figures the rows need are grouped: each accumulator is worked
  // out for every raw record.
  const std::set<std::string> needed = FiguresNeeded(accs, boxes);
  M groupId = M::Make();
  for (const std::string& f : keys) groupId.Set(f, Field(f));
  M group{{"_id", groupId}};
  for (const Acc& a : accs) {
    if (!a.def.IsNil() && needed.count(a.name)) group.Set(a.name, a.def);
  }

  // Lists hold identifiers only: no null, no empty text, no "NULL". The
  // combination's fields are lifted out of _id here, once per combination,
  // for the key of every row made of it.
  // Only the figures that the rows of boxes store are made: a per-box
  // collection's stages clean the lists of its box alone.
  auto keyField = [](const std::string& f) { return "key_" + f; };
  std::set<std::string> stored;
  for (const Box& b : boxes) {
    for (const auto& field : b.fields) stored.insert(field.second);
  }
  M clean{{"_id", 0}};
  for (const std::string& f : keys) clean.Set(keyField(f), Field("_id." + f));
  for (const Acc& a : accs) {
    if (!stored.count(a.name)) continue;
    if (a.def.IsNil()) {
      clean.Set(a.name, a.after);
    } else if (a.kind == AccKind::Number) {
      clean.Set(a.name, 1);
    } else if (a.allTexts) {
      // Only the records where the condition failed are left out.
      clean.Set(a.name, M{{"$filter", M{{"input", Field(a.name)}, {"as", "v"}, {"cond", Ne(Value("$$v"), nullptr)}}}});
    } else {
      clean.Set(a.name, Identifiers(Field(a.name)));
    }
  }

  std::set<std::string> listAccs;
  for (const Acc& a : accs) {
    if (a.kind == AccKind::List) listAccs.insert(a.name);
  }
  std::vector<std::string> storedFields;
  List rows = List::Make();
  for (const Box& b : boxes) {
    M row{{"sbox", M{{"$literal", b.code}}}};
    List something = List::Make();
    for (const auto& [stored, acc] : b.fields) {
      row.Set(stored, Field(acc));
      if (listAccs.count(acc)) {
        something.push_back(M{{"$gt", List{M{{"$size", Field(acc)}}, 0}}});
      } else {
        something.push_back(Ne(Field(acc), 0));
      }
      bool known = false;
      for (const std::string& s : storedFields) known = known || s == stored;
      if (!known) storedFields.push_back(stored);
    }
    row.Set("keep", b.always ? Value(M{{"$literal", true}}) : Or(something));
    if (keeps) keeps->push_back(row.Get("keep"));
    rows.push_back(row);
  }

  // The key of a row: its box code, then the combination's fields; made for
  // the rows kept only.
  M key{{"sbox", "$rows.sbox"}, {"active", M{{"$literal", "Y"}}}};
  for (const std::string& f : keys) {
    if (tables.nullMissingKeyFields) {
      key.Set(f, M{{"$ifNull", List{Field(keyField(f)), nullptr}}});
    } else {
      key.Set(f, Field(keyField(f)));
    }
  }
  M out{{"_id", 0}, {"key", key}};
  for (const std::string& f : storedFields) out.Set(f, Field("rows." + f));

  // Rows without anything to count are dropped before they are unwound.
  M kept{{"$filter", M{{"input", rows}, {"as", "r"}, {"cond", Eq("$$r.keep", true)}}}};
  M unwound{{"_id", 0}};
  for (const std::string& f : keys) unwound.Set(keyField(f), 1);
  unwound.Set("rows", kept);
  return List{
      M{{"$match", M{{"active", "Y"}}}},
      M{{"$group", group}},
      M{{"$project", clean}},
      M{{"$project", unwound}},
      M{{"$unwind", "$rows"}},
      M{{"$project", out}},
  };
}

// Stages [from, to) of stages, then a $out into target.
List OutOf(const List& stages, std::size_t from, std::size_t to, const std::string& target) {
  List l = List::Make();
  for (std::size_t i = from; i < to; ++i) l.push_back(stages.at(i));
  l.push_back(M{{"$out", target}});
  return l;
}

// Per-box copies made at once.
constexpr std::size_t kCopiesAtOnce = 4;

Error RunOut(docstore::Session& s, const std::string& db, const std::string& coll,
             const List& stages) {
  auto cur = s.Aggregate(db, coll, stages, true);
  if (cur.err) return cur.err;
  M ignored;
  while (cur.value->Next(ignored)) {
  }
  Error err = cur.value->Err();
  cur.value->Close();
  return err;
}

// The per-box collections of one build: made from the grouped
// combinations under scratch names ("<collection>_scratch"), on sessions of
// their own beside the caller's work when the session gives clones (else
// by Run, on the caller's session), then put in place by Publish. What is
// not published is dropped when this goes.
class PerBoxCopies {
 public:
  PerBoxCopies(docstore::Session& s, const std::string& db, const std::string& grouped,
               const EditionTables& tables)
      : s_(s), db_(db), grouped_(grouped), tables_(tables) {
    if (!tables.perBoxCollections) return;
    copied_.resize(PerBoxCodes().size());
    for (std::size_t k = 0; k < kCopiesAtOnce && k < copied_.size(); ++k) {
      std::shared_ptr<docstore::Session> clone = s.Clone();
      if (!clone) break;
      sessions_.push_back(clone);
    }
    if (sessions_.empty()) return;
    running_ = std::async(std::launch::async, [this] { Copy(); });
  }
  PerBoxCopies(const PerBoxCopies&) = delete;
  PerBoxCopies& operator=(const PerBoxCopies&) = delete;
  ~PerBoxCopies() {
    Stop();
    for (std::size_t i = published_; i < copied_.size(); ++i) (void)s_.DropCollection(db_, Scratch(i));
  }

  // Makes the copies on the caller's session, when none are under way.
  void Run() {
    if (!running_.valid() && tables_.perBoxCollections && sessions_.empty() && !ran_) {
      ran_ = true;
      Copy();
    }
  }
  // No copy starts from here on; returns once those under way have ended.
  void Stop() {
    stop_ = true;
    Wait();
  }

  // Waits for the copies, then puts them in place in code order; the first
  // failure in that order is the answer (nothing is put in place then).
  Error Publish(std::vector<std::pair<std::string, std::int64_t>>& out) {
    if (!tables_.perBoxCollections) return {};
    Run();
    Wait();
    const std::vector<std::string>& codes = PerBoxCodes();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (copied_[i].err) return copied_[i].err;
      if (!copied_[i].done) return Error::New("building " + Target(i) + ": not made");
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (Error e = ReplaceWith(s_, db_, Scratch(i), Target(i))) {
        published_ = i + 1;  // ReplaceWith dropped its scratch collection
        return Error::New("replacing " + Target(i) + ": " + e.Text());
      }
      published_ = i + 1;
      out.emplace_back(Target(i), copied_[i].n);
    }
    return {};
  }

 private:
  struct Copied {
    std::int64_t n = 0;
    Error err;
    bool done = false;
  };

  static std::string Target(std::size_t i) { return kSummaryBoxPrefix + PerBoxCodes()[i]; }
  static std::string Scratch(std::size_t i) { return Target(i) + kScratchSuffix; }

  void Wait() {
    if (running_.valid()) running_.get();
    for (const auto& clone : sessions_) clone->Close();
    sessions_.clear();
  }

  void Copy() {
    const std::vector<std::string>& codes = PerBoxCodes();
    const unsigned workers = unsigned(std::max<std::size_t>(sessions_.size(), 1));
    toolkit::RunEachUntilFailure(workers, codes.size(), [&](unsigned w, std::size_t i) {
      if (stop_) return false;
      docstore::Session& on = sessions_.empty() ? s_ : *sessions_[w];
      const std::string scratch = Scratch(i);
      std::vector<Box> one;
      for (const Box& b : Boxes())
        if (b.code == codes[i]) one.push_back(b);
      List rows = SummaryStages(Accumulators(tables_), one, tables_);
      rows.push_back(M{{"$project", M{{"_id", 0}, {"key", 1}, {"notnecessary", 1}, {"necessary", 1}}}});
      if (Error e = RunOut(on, db_, grouped_, OutOf(rows, kGroupStages, rows.size(), scratch))) {
        copied_[i].err = Error::New("building " + Target(i) + ": " + e.Text());
      } else if (auto n = on.Count(db_, scratch, M()); n.err) {
        copied_[i].err = Error::New("counting " + Target(i) + ": " + n.err.Text());
      } else {
        copied_[i].n = n.value;
        copied_[i].done = true;
      }
      return !copied_[i].err;
    });
  }

  docstore::Session& s_;
  const std::string& db_;
  const std::string& grouped_;
  const EditionTables& tables_;
  std::vector<std::shared_ptr<docstore::Session>> sessions_;
  std::vector<Copied> copied_;
  std::future<void> running_;
  std::atomic<bool> stop_{false};
  bool ran_ = false;
  std::size_t published_ = 0;
};

// Counts, per box of Boxes(), the grouped combinations for which its
// condition in keeps holds.
Error CountRows(docstore::Session& s, const std::string& db, const std::string& grouped,
                const std::vector<Box>& boxes, const std::vector<Value>& keeps,
                std::map<std::string, std::int64_t>& counted) {
  M count{{"_id", nullptr}};
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const std::string name = "b" + std::to_string(b);
    count.Set(name, M{{"$sum", M{{"$cond", M{{"if", keeps[b]}, {"then", 1}, {"else", 0}}}}}});
  }
  auto cur = s.Aggregate(db, grouped, List{M{{"$group", count}}}, true);
  if (cur.err) return cur.err;
  M row;
  while (cur.value->Next(row)) {
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      std::int64_t n = 0;
      if (row.Get("b" + std::to_string(b)).GetSigned(n)) counted[boxes[b].code] += n;
    }
  }
  Error err = cur.value->Err();
  cur.value->Close();
  return err;
}

}  // namespace

const std::vector<std::string>& PerBoxCodes() {
  static const std::vector<std::string> kCodes = {"Level1Process", "CEF",       "Suppliers",
                                                  "FTE",           "Contract",  "Buildings",
                                                  "FMIS",          "Resolution"};
  return kCodes;
}

std::vector<std::string> SummaryBoxCodes() {
  std::vector<std::string> codes;
  for (const Box& b : Boxes()) codes.push_back(b.code);
  return codes;
}

toolkit::Outcome<SummaryBoxResult> BuildSummaryBoxes(docstore::Session& s, const std::string& db) {
  return BuildSummaryBoxes(s, db, LiveTables());
}

toolkit::Outcome<SummaryBoxResult> BuildSummaryBoxes(docstore::Session& s, const std::string& db,
                                                     const EditionTables& tables) {
  SummaryBoxResult result;
  const std::string& target = tables.summaryBoxTarget;
  const std::string written = tables.summaryBoxScratch.empty() ? target : tables.summaryBoxScratch;
  result.target = target;
  auto source = ChooseRawSource(s, db, tables);
  if (source.err) {
    return {result, Error::New("reading " + std::string(kRawStaging) + ": " + source.err.Text())};
  }
  result.source = source.value;

  // The raw records are grouped once per combination into a scratch
  // collection of their own (a document per combination); the rows, the
  // count of rows per box and the per-box collections are all made from
  // it, so that none of them reads the rows back.
  const std::string grouped = target + "_groups" + kScratchSuffix;
  struct DropGrouped {
    docstore::Session& s;
    const std::string& db;
    const std::string& name;
    ~DropGrouped() { (void)s.DropCollection(db, name); }
  } dropGrouped{s, db, grouped};
  std::vector<Value> keeps;
  const std::vector<Box>& boxes = BoxesOf(tables);
  const List stages = SummaryStages(Accumulators(tables), boxes, tables, &keeps);
  if (Error e = RunOut(s, db, result.source, OutOf(stages, 0, kGroupStages, grouped))) {
    return {result, Error::New("building " + target + " from " + result.source + ": " + e.Text())};
  }

  // The per-box collections hold the same rows as the summary-box
  // collection, made by the same stages for their box alone from the same
  // grouped combinations, so that both always agree. They only read the
  // grouped combinations: they are made beside the summary-box rows, each
  // on a session of its own, under scratch names, and replace their
  // collections (indexes carried over) only once every one of them and the
  // summary-box collection are complete; on any failure every per-box
  // collection keeps its content. Failures are answered in code order, the
  // summary-box collection's first.
  PerBoxCopies copies(s, db, grouped, tables);

  // The rows per box code (the combinations that have a row of it) are
  // counted beside the rows, on a session of their own when the session
  // gives clones.
  std::shared_ptr<docstore::Session> countOn = s.Clone();
  std::map<std::string, std::int64_t> counted;
  std::future<Error> counting = std::async(std::launch::async, [&] {
    return CountRows(countOn ? *countOn : s, db, grouped, boxes, keeps, counted);
  });
  if (!countOn) counting.wait();  // one session: one call at a time
  Error built = RunOut(s, db, grouped, OutOf(stages, kGroupStages, stages.size(), written));
  Error countErr = counting.get();
  if (countOn) countOn->Close();
  if (built) {
    copies.Stop();
    return {result, Error::New("building " + target + " from " + result.source + ": " + built.Text())};
  }
  if (countErr) {
    copies.Stop();
    return {result, Error::New("counting " + written + ": " + countErr.Text())};
  }
  if (written != target) {
    if (Error e = ReplaceWith(s, db, written, target)) {
      copies.Stop();
      return {result, Error::New("replacing " + target + ": " + e.Text())};
    }
  }
  for (const Box& b : Boxes()) {
    auto it = counted.find(b.code);
    const std::int64_t n = it == counted.end() ? 0 : it->second;
    result.perBox.emplace_back(b.code, n);
    result.rows += n;
  }
  if (!tables.perBoxCollections) return {result, {}};
  if (Error e = copies.Publish(result.perBoxCollections)) return {result, e};
  return {result, {}};
}

}  // namespace reports
