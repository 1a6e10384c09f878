// The 2016 receiver view's supplier-type donut and its tooltips: the FTE of
// a summary row's services per supplier and process, and the distinct
// values of one field behind a map bubble.
#include <string>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/supplierview.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Serves the two tooltip routes and the donut's reads. Both tooltip handlers take the same path:
// open a Frame, decode the named request fields, build up one match condition, run a $match and
// $group pipeline over RawOCIRTranche, and answer through the Frame. The helpers add to the
// caller's condition in place, and a field they leave out is not restricted. Nothing is kept
// between calls.
Value TooltipStage(const char* name, Value body) { return Value(M{{name, std::move(body)}}); }

// An empty list adds no condition, so a filter with nothing chosen leaves the field open.
void TooltipInIfAny(M& cond, const std::string& field, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(field, a::InCondition(list));
}
// Equal to the text when given, else none of the placeholder countries.
void CountryOrNotPlaceholder(M& cond, const char* field, const std::string& country) {
  if (!country.empty()) cond.Set(field, Value(country));
  else cond.Set(field, a::PlaceholderCondition());
}

}  // namespace

Value DonutReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::KindDonut(base, k, edition::routes::kReceiverSide);
}

// Each filter is added only when its argument has content; with both the receiving country and the
// legal entities empty, the read has no conditions.
List GetDonutLegal(const edition::BaseController& base, const std::string& receivingCountry,
                   const std::string& supplierCountry, const std::vector<Value>& suppliertype,
                   const std::vector<Value>& legalEntity) {
  const Testtt p{receivingCountry, supplierCountry, suppliertype, legalEntity};
  std::vector<holdra::Filter> where;
  if (!p.ReceivingCountry.empty()) where.push_back(holdra::And(holdra::Filter{"receivercountry", "$eq", Value(p.ReceivingCountry)}));
  if (!p.LegalEntity.empty()) where.push_back(holdra::And(holdra::In("receiverlegalentity", p.LegalEntity)));
  return a::Find(base, "SupplierTypeReceiver", std::move(where)).rows;
}

Value DetailsRowTooltip(const edition::BaseController& base, wendle::WebContext& k) {
  Frame frame(base, k, "Get Data", "GetDetailsRowTooltip");
  // The frame is tested before the request is decoded, so a call it turns down ends with an empty
  // value and no read.
  if (!frame) return {};
  const a::NamedRequest f =
      a::DecodeNamed(k, {"ReceivingCountry", "SupplierCountry", "Flag", "Tab"}, {"LegalEntity", "Business", "Parentprocessname"});
  // A refused request is answered here, before its fields can shape a query.
  if (f.refused) return frame.Failed(RefusedText());
  const std::string flag = f.Text("Flag"), tab = f.Text("Tab");
  // Compared letter for letter with this spelling, which callers must send. Any other text,
  // "external" included, takes the non-external entity field and grouping below.
  const bool external = flag == "exsternal";
  M cond;
  // A flag outside these three sets no supplier type, so records of every type match.
  if (flag == "intragroup") cond.Set("suppliertype", Value("IGS"));
  else if (flag == "inentity") cond.Set("suppliertype", Value("Teams"));
  else if (external) cond.Set("suppliertype", Value("TPS"));
  // With the supplier tab, the external flag narrows legalcontractsignatory while "intragroup"
  // narrows supplierlegalentity; a tab that is neither name also falls to supplierlegalentity.
  const char* entityField = tab == "receiver"                ? "receiverlegalentity"
                            : tab == "supplier" && external ? "legalcontractsignatory"
                                                             : "supplierlegalentity";
  TooltipInIfAny(cond, entityField, f.List("LegalEntity"));
  CountryOrNotPlaceholder(cond, "receivercountry", f.Text("ReceivingCountry"));
  CountryOrNotPlaceholder(cond, "suppliercountry", f.Text("SupplierCountry"));
  TooltipInIfAny(cond, "categoryname_", f.List("Business"));
  TooltipInIfAny(cond, "parentprocessname", f.List("Parentprocessname"));
  // External rows are split by contract and signatory, the others by function.
  const std::vector<const char*> group =
      external ? std::vector<const char*>{"suppliercountry", "suppliername", "contractid", "parentprocessname",
                                          "legalcontractsignatory"}
               : std::vector<const char*>{"suppliercountry", "suppliername", "functionname", "parentprocessname"};
  // Maps each name to its field path, such as suppliername to "$suppliername", so each distinct
  // combination gives one row. Two records alike in all these fields with servicefte 1.5 and 2
  // become one row with fte 3.5.
  M id;
  for (const char* g : group) id.Set(g, Value(std::string("$") + g));
  a::Rows r = a::Pipe(base, "RawOCIRTranche",
                      List{TooltipStage("$match", Value(cond)),
                           TooltipStage("$group", Value(M{{"_id", Value(id)}, {"fte", Value(M{{"$sum", Value("$servicefte")}})}}))});
  // FTE sums of part of the rows are no sums: a failed read is answered.
  if (!r) return frame.Failed(r.Failure(true));
  return frame.Done(Value(r.rows));
}

Value DetailsTooltip(const edition::BaseController& base, wendle::WebContext& k, bool external) {
  Frame frame(base, k, "Get Data", external ? "GetDetailsTooltipExternal" : "get template name");
  if (!frame) return {};
  std::vector<std::string> lists = {"LegalEntity", "Business"};
  // Asked for only when not external, matching the condition added further down; change both
  // together.
  if (!external) lists.push_back("Parentprocessname");
  const a::NamedRequest f = a::DecodeNamed(k, {"ReceivingCountry", "SupplierCountry", "Flag", "Suppliertype", "Tab"}, lists);
  if (f.refused) return frame.Failed(RefusedText());
  const std::string flag = f.Text("Flag"), tab = f.Text("Tab");
  // The field whose distinct values are listed; the "$" put before it in the group stage makes it
  // a path rather than a constant.
  std::string listed;
  if (flag == "suppliername") listed = external ? "suppliername" : "supplierlegalentity";
  else if (flag == "functionname") listed = external ? "legalcontractsignatory" : "functionname";
  else if (flag == "Level1Process") listed = "parentprocessname";
  else if (flag == "receivername") listed = "receiverlegalentity";
  // Unlike in DetailsRowTooltip, only active records count, and the supplier type is matched even
  // when its text is empty.
  M cond{{"active", Value("Y")}, {"suppliertype", Value(f.Text("Suppliertype"))}};
  TooltipInIfAny(cond, "categoryname_", f.List("Business"));
  if (!external) {
    // Here any tab but "supplier" narrows the receiving entity, whereas the external branch
    // ignores the list for an unknown tab.
    TooltipInIfAny(cond, tab == "supplier" ? "supplierlegalentity" : "receiverlegalentity", f.List("LegalEntity"));
  } else if (tab == "receiver" || tab == "supplier") {
    TooltipInIfAny(cond, tab == "receiver" ? "receiverlegalentity" : "legalcontractsignatory", f.List("LegalEntity"));
  }
  CountryOrNotPlaceholder(cond, "receivercountry", f.Text("ReceivingCountry"));
  CountryOrNotPlaceholder(cond, "suppliercountry", f.Text("SupplierCountry"));
  if (!external) TooltipInIfAny(cond, "parentprocessname", f.List("Parentprocessname"));
  // Any other flag groups every matching record under the empty text.
  a::Rows r = a::Pipe(base, "RawOCIRTranche",
                      List{TooltipStage("$match", Value(cond)),
                           TooltipStage("$group", Value(M{{"_id", Value(listed.empty() ? std::string() : "$" + listed)}}))});
  // A failed read is answered as a failure, since a partial list would pass for the full set of
  // values.
  if (!r) return frame.Failed(r.Failure(true));
  return frame.Done(Value(r.rows));
}

}  // namespace ed2016::receiverview
