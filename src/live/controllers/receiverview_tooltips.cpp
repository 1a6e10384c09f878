// The receiver view's tooltips: the FMI amount and volume totals, the row
// tooltip's FTE per group and the supplier detail labels of one dimension;
// and the two look-ups no route calls (the stored supplier-type counts per
// entity, the raw team functions per entity).
#include <string>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "holdra/filter.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/receiverview_request.h"
#include "live/helper/places.h"
#include "toolkit/convert.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Shared by the FMI tooltip and the FMI case of the supplier details, so both count the same
// access types.
Value TooltipFmiAccess() { return a::InCondition({Value("Direct"), Value("Third Party")}); }

// {"field": "$field", ...} for a group key.
M GroupKey(const std::vector<std::string>& fields) {
  // For example, {"suppliername"} gives {"suppliername": "$suppliername"}. An empty list gives an
  // empty key, and $group then puts all matched documents into one group.
  M id = M::Make();
  for (const std::string& f : fields) id.Set(f, Value("$" + f));
  return id;
}

}  // namespace

// ---- FMI tooltips ----

Value FmiTooltip(const edition::BaseController& base, wendle::WebContext& k, bool details) {
  // The details flag changes the policy label and the group key only; the conditions and the two
  // sums are the same for both tooltips.
  a::Frame f(base, k, a::AnalysisPolicy(details ? "GetFMIDetailsTooltip" : "GetFMITooltip"));
  if (!f) return {};
  Fields req;
  // Here the decoder's error goes to the frame, whereas the summary routes drop it and carry on.
  f.Decode(DecodeFields(k, {"ReceivingCountry", "SupplierCountry", "Suppliertype", "Tab"},
                        {"LegalEntity", "Suppliername", "Business", "Parentprocessname", "Fmitype", "Classification"},
                        {}, req));
  // The check comes before any condition is built: a refused list stays empty, and an empty list
  // would otherwise widen the read to all values of that field.
  if (req.refused) {
    f.Fail("115. " + std::string(a::kOperatorElement));
    return f.FailedRead();
  }
  // The supplier type is matched even when the request leaves it empty, while the other request
  // fields add a condition only when they are filled.
  M cond{{"suppliertype", Value(req.Text("Suppliertype"))}, {"FMI_Access_Type", TooltipFmiAccess()}};
  InIfAny(cond, "classification", req.List("Classification"));
  InIfAny(cond, "categoryname_", req.List("Business"));
  // Only the exact tab "supplier" selects the supplying side; every other text, an empty one
  // included, puts the legal entities on the receiving side.
  InIfAny(cond, req.Text("Tab") == "supplier" ? "supplierlegalentity" : "receiverlegalentity", req.List("LegalEntity"));
  if (!req.Text("ReceivingCountry").empty()) cond.Set("receivercountry", Value(req.Text("ReceivingCountry")));
  if (!req.Text("SupplierCountry").empty()) cond.Set("suppliercountry", Value(req.Text("SupplierCountry")));
  InIfAny(cond, "parentprocessname", req.List("Parentprocessname"));
  InIfAny(cond, "suppliername", req.List("Suppliername"));
  InIfAny(cond, "FMI_CATEGORY_NAME", req.List("Fmitype"));
  // The longer key splits the same totals more finely. If one supplier and category has amounts of
  // 100 and 50 under two vendors, the plain tooltip gives one row of 150 and the detailed one
  // gives two rows, 100 and 50.
  std::vector<std::string> key = {"suppliername", "FMI_CATEGORY_NAME"};
  if (details) {
    for (const char* k2 : {"FMI_Access_Type", "receivercountry", "receiverlegalentity", "suppliercountry",
                           "supplierlegalentity", "vendorname"})
      key.push_back(k2);
  }
  M group{{"_id", Value(GroupKey(key))},
          {"FMI_Transaction_Amount", Value(M{{"$sum", Value("$FMI_Transaction_Amount")}})},
          {"FMI_Transaction_Volume", Value(M{{"$sum", Value("$FMI_Transaction_Volume")}})}};
  a::Rows r = a::Pipe(base, "TooltipMapFMI",
                      a::Stages({a::Stage("$match", Value(cond)), a::Stage("$group", Value(group))}));
  f.Read(r);
  return f.Done(Value(r.rows));
}

// ---- row tooltips ----

List TooltipRowDetails(const edition::BaseController& base, const RowTooltipRequest& q,
                       std::string* failure) {
  // The conditions are gathered here in three steps: the scope set by Flag, the side set by Tab,
  // then the request's own choices. The grouping further down depends on the same Flag and Tab.
  std::vector<holdra::Filter> where;
  auto eq = [&](const char* field, const std::string& v) { where.push_back(holdra::Filter{field, "$eq", Value(v)}); };
  // An empty list adds nothing. An "in" condition over an empty list would match no document,
  // while an empty choice here means no narrowing.
  auto in = [&](const char* field, const std::vector<Value>& v) {
    if (!v.empty()) where.push_back(holdra::In(field, v));
  };
  // Flag is compared with the spelling "exsternal" as it stands. Any other spelling misses the
  // external scope, the signatory field and the contract grouping.
  const bool external = q.Flag == "exsternal", fmi = q.Flag == "FMI";
  // The tab's scope.
  if (q.Flag == "intragroup") {
    eq("suppliertype", "IGS");
  } else if (q.Flag == "inentity") {
    eq("suppliertype", "Teams");
  } else if (external) {
    if (q.Suppliertype.empty()) {
      where.push_back(holdra::In("suppliertype", {Value("FMI_TPS"), Value("TPS")}));
    } else {
      eq("suppliertype", q.Suppliertype);
    }
  } else if (fmi) {
    eq("suppliertype", q.Suppliertype);
  }
  // The side the legal entities stand on.
  const bool receiver = q.Tab == "receiver", supplier = q.Tab == "supplier";
  // The signatory field applies only to the external scope on the supplier tab. A tab that is
  // neither "receiver" nor "supplier" falls through to supplierlegalentity.
  in(receiver ? "receiverlegalentity" : supplier && external ? "legalcontractsignatory" : "supplierlegalentity",
     q.LegalEntity);
  // The pairs hold pointers to the request's texts, so nothing is copied. Both countries always
  // get a condition: the chosen country, or else the exclusion of placeholder countries.
  for (const auto& [field, value] : {std::pair{"receivercountry", &q.ReceivingCountry},
                                     std::pair{"suppliercountry", &q.SupplierCountry}}) {
    if (value->empty()) {
      where.push_back(NotPlaceholderOn(field));
    } else {
      eq(field, *value);
    }
  }
  in("categoryname_", q.Business);
  in("parentprocessname", q.Parentprocessname);
  in("processname", q.Processname);
  in("productfunction", q.Productfunction);
  in("suppliername", q.Suppliername);
  in("FMI_CATEGORY_NAME", q.Fmitype);
  // The grouping: the counterpart of the row's side.
  std::vector<std::string> group = {"parentprocessname", "suppliername"};
  // An external request on the receiver tab with SupplierCountry set groups by receivercountry,
  // contractid and receiverlegalentity. With SupplierCountry empty it groups by suppliercountry,
  // contractid and legalcontractsignatory instead. The supplier tab turns on ReceivingCountry, and
  // there it is the empty country that leads to the receiving fields.
  if (external || fmi) {
    const char* legalOther = external ? "legalcontractsignatory" : "supplierlegalentity";
    bool receivingSide = false, known = true;
    if (receiver) {
      receivingSide = !q.SupplierCountry.empty();
    } else if (supplier) {
      receivingSide = q.ReceivingCountry.empty();
    } else {
      // With an unknown tab there is no counterpart to add, so the rows are grouped by parent
      // process and supplier alone.
      known = false;
    }
    if (known && receivingSide) {
      group.push_back("receivercountry");
      if (external) group.push_back("contractid");
      group.push_back("receiverlegalentity");
    } else if (known) {
      group.push_back("suppliercountry");
      if (external) group.push_back("contractid");
      group.push_back(legalOther);
    }
  } else {
    // All scopes other than external and FMI group by the supplying side and its function,
    // whatever the tab and the countries are.
    for (const char* g : {"suppliercountry", "supplierlegalentity", "functionname"}) group.push_back(g);
  }
  // Sums fte per group under the name "fte". The conditions and the group fields are moved into
  // the call and must not be used after it.
  a::Rows r = a::Grouped(base, "TooltipRowDetails", std::move(where), {{"$sum", Value("$fte"), "fte"}},
                         std::move(group));
  // The rows are returned even when the read failed, so a caller that needs complete sums must
  // pass a failure text and look at it first. The text is written only on failure and never
  // cleared, so it has to start out empty.
  if (!r) {
    Warn("GetDetailsRowTooltip", r.Failure(true));
    if (failure) *failure = r.Failure(true);
  }
  return r.rows;
}

Value DetailsRowTooltip(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("GetDetailsRowTooltip"));
  if (!f) return {};
  Fields req;
  f.Decode(DecodeFields(k, {"ReceivingCountry", "SupplierCountry", "Flag", "Tab", "Suppliertype"},
                        {"LegalEntity", "Business", "Parentprocessname", "Suppliername", "Fmitype", "Classification",
                         "Processname", "Productfunction"},
                        {}, req));
  if (req.refused) {
    f.Fail("115. " + std::string(a::kOperatorElement));
    return f.FailedRead();
  }
  // Copies the decoded fields into the plain record that TooltipRowDetails takes, which keeps that
  // function free of the web context.
  RowTooltipRequest q;
  q.ReceivingCountry = req.Text("ReceivingCountry");
  q.SupplierCountry = req.Text("SupplierCountry");
  q.Flag = req.Text("Flag");
  q.Tab = req.Text("Tab");
  q.Suppliertype = req.Text("Suppliertype");
  q.LegalEntity = req.List("LegalEntity");
  q.Business = req.List("Business");
  q.Parentprocessname = req.List("Parentprocessname");
  q.Suppliername = req.List("Suppliername");
  q.Fmitype = req.List("Fmitype");
  q.Classification = req.List("Classification");
  q.Processname = req.List("Processname");
  q.Productfunction = req.List("Productfunction");
  // FTE sums of part of the rows are no sums: the failure is answered.
  std::string failure;
  const List rows = TooltipRowDetails(base, q, &failure);
  if (!failure.empty()) {
    f.Fail(failure);
    return f.FailedRead();
  }
  return f.Done(Value(rows));
}

// ---- supplier detail tooltips ----

namespace {

// One dimension: the group fields and how a label joins them (" - ").
struct Dimension {
  // The order counts: labels are joined in this order. With no fields, all matches fall into one
  // group with an empty label.
  std::vector<std::string> fields;
  // When set, documents with an empty vendorname are left out, since they would otherwise give a
  // blank label.
  bool vendorNotEmpty = false;
};

// The same flag can mean different fields: "suppliername" groups by supplier name for the external
// tooltip, but by supplier country and legal entity for the other. "vendorname" is known only
// outside the external tooltip; there, as for an unknown flag, no fields come back.
Dimension DimensionOf(const std::string& flag, bool external) {
  if (flag == "suppliername")
    return external ? Dimension{{"suppliername"}} : Dimension{{"suppliercountry", "supplierlegalentity"}};
  if (flag == "functionname")
    return external ? Dimension{{"suppliercountry", "legalcontractsignatory"}} : Dimension{{"functionname"}};
  if (flag == "Level1Process") return {{"parentprocessname"}};
  if (flag == "receivername") return {{"receivercountry", "receiverlegalentity"}};
  if (flag == "vendorname" && !external) return {{"vendorname"}, true};
  return {};
}

}  // namespace

Value DetailsTooltip(const edition::BaseController& base, wendle::WebContext& k, bool external) {
  a::Frame f(base, k, a::AnalysisPolicy(external ? "GetDetailsTooltipExternal" : "get template name"));
  if (!f) return {};
  Fields req;
  // The two variants read different fields. Only the external one knows SuppliertypeOption; only
  // the other one takes Fmitype, Suppliername and Classification.
  if (external) {
    f.Decode(DecodeFields(k, {"Flag", "Suppliertype", "SuppliertypeOption", "Tab", "ReceivingCountry", "SupplierCountry"},
                          {"LegalEntity", "Business", "Parentprocessname", "Processname", "Productfunction"}, {}, req));
  } else {
    f.Decode(DecodeFields(k, {"Flag", "Suppliertype", "Tab", "ReceivingCountry", "SupplierCountry"},
                          {"LegalEntity", "Business", "Parentprocessname", "Fmitype", "Suppliername", "Classification",
                           "Processname", "Productfunction"},
                          {}, req));
  }
  if (req.refused) {
    f.Fail("115. " + std::string(a::kOperatorElement));
    return f.FailedRead();
  }
  const std::string type = req.Text("Suppliertype"), tab = req.Text("Tab");
  const Dimension dim = DimensionOf(req.Text("Flag"), external);
  M cond = M::Make();
  std::string collection = "RawOCIRTranche";
  if (external) {
    cond.Set("active", Value("Y"));
    const std::string option = req.Text("SuppliertypeOption");
    // "TPS" stands for a family that the option can narrow. Type "TPS" with option "FMI_TPS"
    // matches "FMI_TPS" alone, and without an option it matches both "FMI_TPS" and "TPS". For any
    // other type the option is ignored.
    if (type != "TPS") {
      cond.Set("suppliertype", Value(type));
    } else if (!option.empty()) {
      cond.Set("suppliertype", Value(option));
    } else {
      cond.Set("suppliertype", a::InCondition({Value("FMI_TPS"), Value("TPS")}));
    }
    // In the external variant a tab that is neither "receiver" nor "supplier" leaves the legal
    // entities out of the condition. The other variant falls back to the receiving side instead.
    if (tab == "receiver") InIfAny(cond, "receiverlegalentity", req.List("LegalEntity"));
    if (tab == "supplier") InIfAny(cond, "legalcontractsignatory", req.List("LegalEntity"));
  } else {
    cond.Set("suppliertype", Value(type));
    // FMI changes the collection as well as the condition, so the access type and the
    // classification are matched only against the tooltip documents.
    if (type == "FMI") {
      collection = "TooltipMapFMI";
      cond.Set("FMI_Access_Type", TooltipFmiAccess());
      InIfAny(cond, "classification", req.List("Classification"));
    }
    InIfAny(cond, tab == "supplier" ? "supplierlegalentity" : "receiverlegalentity", req.List("LegalEntity"));
    InIfAny(cond, "FMI_CATEGORY_NAME", req.List("Fmitype"));
    InIfAny(cond, "suppliername", req.List("Suppliername"));
  }
  InIfAny(cond, "categoryname_", req.List("Business"));
  if (!req.Text("ReceivingCountry").empty()) cond.Set("receivercountry", Value(req.Text("ReceivingCountry")));
  if (!req.Text("SupplierCountry").empty()) cond.Set("suppliercountry", Value(req.Text("SupplierCountry")));
  InIfAny(cond, "parentprocessname", req.List("Parentprocessname"));
  InIfAny(cond, "processname", req.List("Processname"));
  InIfAny(cond, "productfunction", req.List("Productfunction"));
  // Set after all the request's choices, none of which writes vendorname, so it overwrites
  // nothing.
  if (dim.vendorNotEmpty) cond.Set("vendorname", Value(M{{"$ne", Value("")}}));
  // The group stage has a key and no sums, so it returns each distinct combination of the
  // dimension's fields once.
  a::Rows r = a::Pipe(base, collection,
                      a::Stages({a::Stage("$match", Value(cond)),
                                 a::Stage("$group", Value(M{{"_id", Value(GroupKey(dim.fields))}}))}));
  f.Read(r);
  List labels = List::Make();
  for (const Value& v : r.rows.items()) {
    // The parts are read in the order of dim.fields, not in the key's own order. A key with
    // suppliercountry "DE" and supplierlegalentity "Bank A" becomes "DE - Bank A"; a single field
    // gets no separator.
    const M id = v.ToMap().Get("_id").ToMap();
    std::string label;
    for (std::size_t i = 0; i < dim.fields.size(); ++i) {
      if (i) label += " - ";
      label += id.GetString(dim.fields[i]);
    }
    // The joined text replaces the compound key under "_id", so a row has the same shape for every
    // dimension.
    labels.push_back(Value(M{{"_id", Value(label)}}));
  }
  return f.Done(Value(labels));
}

// ---- look-ups no route calls ----

List GetDonutLegal(const edition::BaseController& base, const std::string& receivingCountry,
                   const std::vector<Value>& legalEntity) {
  // Each filled argument adds one condition. With both empty, the whole collection is read.
  std::vector<holdra::Filter> where;
  if (!receivingCountry.empty()) where.push_back(holdra::Filter{"receivercountry", "$eq", Value(receivingCountry)});
  if (!legalEntity.empty()) where.push_back(holdra::In("receiverlegalentity", legalEntity));
  return a::Find(base, "SupplierTypeReceiver", std::move(where)).rows;
}

List GetTeamFunctionRaw(const edition::BaseController& base) {
  // Grouping without conditions or sums gives each combination of country, legal entity and
  // function once.
  return a::Grouped(base, "RawOCIRTranche", {}, {}, {"receivercountry", "receiverlegalentity", "functionname"}).rows;
}

}  // namespace live::receiverview
