// The 2016 receiver view's page and its filter lists. The lists are rows of
// one table over the shared look-up body: the collection, the fixed
// conditions, each request field with its stored field and rule, the tab
// rows, the grouped field and the texts. Every logged list answers its
// result record when no cursor comes ("109. ...") or the fetch fails
// ("115. ..."); a body that does not decode is read as far as it goes.
#include "2016/controllers/receiverview.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/pages.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

namespace a = edition::analysis;
using a::LookupField;
using a::LookupForm;
using a::LookupSpec;
using a::Rule;
using toolkit::Value;

namespace {

const char* const kMaster = "MasterFilter";
const char* const kFte = "FTEResource";

using Fixed = a::FixedEntries;
auto Type = a::SupplierTypeEntry;
auto Active = a::ActiveEntry;
auto NoPlaceholder = a::NoPlaceholderEntry;

// These four pair a request field with the stored field it filters in the master records. The FTE
// lists match the same request fields against other stored fields, so they spell theirs out.
LookupField Country() { return a::Text("ReceivingCountry", Rule::Equal, "receivercountry"); }
LookupField Entity() { return a::ListOn("LegalEntity", Rule::In, "receiverlegalentity"); }
LookupField Business() { return a::ListOn("Business", Rule::In, "categoryname_"); }
LookupField Parent() { return a::ListOn("Parentprocessname", Rule::In, "parentprocessname"); }

// A logged list: its result record, "Search Data" unless told otherwise.
LookupSpec Listed(const char* message, const char* collection, const char* grouped, Fixed fixed,
                  std::vector<LookupField> fields, const char* action = "Search Data",
                  const char* success = "Search Data Success") {
  return a::ListSpec(LookupForm::Logged, action, message, success, collection, grouped, std::move(fixed),
                     std::move(fields));
}

// Built once, on the first call, and only read afterwards, so requests share it without a lock.
// Each key is the route's name. Each list leaves out a filter on its own grouped field:
// GetCategoryIntra groups by categoryname_ and takes country, legal entity and parent process but
// not "Business", so a choice already made does not shrink the list it was made from.
const std::map<std::string, LookupSpec>& Table() {
  static const std::map<std::string, LookupSpec> t = [] {
    std::map<std::string, LookupSpec> m;
    {
      LookupSpec s = Listed("Search Receiver Country", kMaster, "receivercountry",
                            {Active(), NoPlaceholder("suppliercountry"), NoPlaceholder("receivercountry")},
                            {Business(), Entity(), Parent(), a::Text("Flag", Rule::TabSwitch, "suppliertype")});
      // The supplier type is not fixed for this list; each tab row pairs a "Flag" name with the
      // type it stands for, "external" with "TPS" for example.
      s.tabs = {{"inentity", "", {Type("Teams")}}, {"external", "", {Type("TPS")}}, {"intragroup", "", {Type("IGS")}}};
      m["GetReceiverCountry"] = s;
    }
    // The given country takes the place of the receiving-side exclusion.
    m["GetLegalEntityReceiverIntra"] =
        Listed("GetLegalEntityReceiverIntra", kMaster, "receiverlegalentity",
               {Active(), Type("IGS"), NoPlaceholder("suppliercountry")},
               {a::Text("ReceivingCountry", Rule::EqualElsePlaceholders, "receivercountry"), Business(), Parent()});
    {
      // Filled in by hand because Listed sets the form to Logged. It also reads the raw records
      // instead of the master ones.
      LookupSpec s;
      s.form = LookupForm::Strict;  // no action log; failures answer a zero record
      s.collection = "RawOCIRTranche";
      s.grouped = "receiverlegalentity";
      s.fixed = {Active(), NoPlaceholder("suppliercountry")};
      s.fields = {a::Text("ReceivingCountry", Rule::EqualAlways, "receivercountry")};
      s.scalarLists = true;
      m["GetLegalEntityReceiver"] = s;
    }
    m["GetLegalEntityReceiverInEntity"] =
        Listed("GetLegalEntityReceiverInEntity", kMaster, "receiverlegalentity",
               {Active(), Type("Teams"), NoPlaceholder("suppliercountry")}, {Country(), Business()});
    m["GetLegalEntityReceiverExternal"] =
        Listed("GetLegalEntityReceiverExternal", kMaster, "receiverlegalentity",
               {Active(), Type("TPS"), NoPlaceholder("suppliercountry")}, {Country(), Business()});
    // The category and parent process lists fix the supplier type alone; the active and
    // placeholder conditions of the lists above are not part of them.
    m["GetCategoryInEntity"] = Listed("GetCategoryInEntity", kMaster, "categoryname_", {Type("Teams")},
                                      {Country(), Entity()}, "Get Data", "Get Data Success");
    m["GetCategoryIntra"] =
        Listed("GetCategoryIntra", kMaster, "categoryname_", {Type("IGS")}, {Country(), Entity(), Parent()});
    m["GetCategoryExternal"] =
        Listed("GetCategoryExternal", kMaster, "categoryname_", {Type("TPS")}, {Country(), Entity()});
    m["GetParentProcessIntra"] = Listed("GetParentProcessIntra", kMaster, "parentprocessname", {Type("IGS")},
                                        {Country(), Entity(), Business()});
    // The FTE lists over the FTE resource rows ("Business" holds team functions).
    m["GetReceiverFTE"] = Listed("get receiver fte", kFte, "country", {NoPlaceholder("country")},
                                 {a::ListOn("Business", Rule::In, "teamfunctionname"),
                                  a::ListOn("LegalEntity", Rule::In, "legalentity")});
    m["GetLegalEntityFTE"] = Listed("get legal entity fte", kFte, "legalentity", {},
                                    {a::Text("ReceivingCountry", Rule::Equal, "country"),
                                     a::ListOn("Business", Rule::In, "teamfunctionname")});
    m["GetTeamFunctionName"] = Listed("get team function name", kFte, "teamfunctionname", {},
                                      {a::Text("ReceivingCountry", Rule::Equal, "country"),
                                       a::ListOn("LegalEntity", Rule::In, "legalentity")});
    return m;
  }();
  return t;
}

}  // namespace

Value Page(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(base, k, edition::routes::AdminPage{{}, "View Page", true});
}

Value ListRoute(const edition::BaseController& base, wendle::WebContext& k, const char* name) {
  // at() throws for a name without a row, so a route added with ED2016_RV_LIST needs a row under
  // exactly the same spelling.
  return a::OneFieldLookup(base, k, Table().at(name));
}

std::string RefusedText() { return "115. " + std::string(a::kOperatorElement); }

// Borrows the look-up decoder with a spec that names the fields and their kinds but has every rule
// Ignored, so no condition comes of it. The values are read back by position: 0 country, 1
// Business, 2 LegalEntity, 3 Parentprocessname, 4 Flag. Change the order of s.fields and these
// indexes together, or one filter is read as another.
toolkit::Error DecodeLanding(wendle::WebContext& k, Landing& out) {
  static const LookupSpec spec = [] {
    LookupSpec s;
    s.scalarLists = true;
    s.fields = {a::Text("ReceivingCountry", Rule::Ignored), a::ListOn("Business", Rule::Ignored, ""),
                a::ListOn("LegalEntity", Rule::Ignored, ""), a::ListOn("Parentprocessname", Rule::Ignored, ""),
                a::Text("Flag", Rule::Ignored)};
    return s;
  }();
  a::LookupRequest req;
  toolkit::Error e = a::DecodeLookupRequest(k, spec, req);
  // A missing position or a value that is no list gives an empty vector, which the query
  // conditions take as "not filtered".
  auto list = [&](std::size_t i) {
    const toolkit::List* l = i < req.values.size() ? req.values[i].AsList() : nullptr;
    return l ? l->items() : std::vector<Value>{};
  };
  out.ReceivingCountry = req.values.empty() ? std::string() : toolkit::ToString(req.values[0]);
  out.Business = list(1);
  out.LegalEntity = list(2);
  out.Parentprocessname = list(3);
  // Kept apart from the returned error, because callers may drop that error and must still see the
  // refusal.
  out.refused = req.refused;
  out.Flag = req.values.size() > 4 ? toolkit::ToString(req.values[4]) : std::string();
  return e;
}

Frame::Frame(const edition::BaseController& base, wendle::WebContext& k, std::string_view action,
             std::string_view message, bool logged) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return;
  passed_ = true;
  k.Config.OutputType = wendle::OutputType::JSON;
  ri = edition::BaseController::InitialResultInfo(action, message);
  // The result record is filled before the log gets it. log_ is declared after ri and is therefore
  // destroyed first, while ri still exists; keep that order of members.
  if (logged) log_.emplace(base, k, ri);
}

Value Frame::Failed(const std::string& text) {
  ri.IsError = true;
  ri.Message = text;
  // Clears the data, so a failure carries only its text.
  ri.Data = Value();
  return Value(ri);
}

Value Frame::Done(Value answer) {
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = answer;
  return answer;
}

void Conditions::Add(holdra::Filter f) { list.push_back(holdra::And(std::vector<holdra::Filter>{std::move(f)})); }

void Conditions::In(const std::string& field, const std::vector<Value>& values) {
  if (!values.empty()) Add(holdra::In(field, values));
}

void Conditions::NotPlaceholder(const std::string& field) { Add(holdra::Nin(field, PlaceholderNames())); }

void Conditions::Country(const std::string& field, const std::string& country) {
  if (!country.empty()) Add(holdra::Filter{field, "$eq", Value(country)});
  else NotPlaceholder(field);
}

// Takes the names out of the shared "$nin" condition, so there is no second list to keep in step.
// It relies on that condition holding a list under "$nin"; the result is a copy that outlives the
// temporaries.
std::vector<Value> PlaceholderNames() { return a::PlaceholderCondition().ToMap().Get("$nin").AsList()->items(); }

double PartOf(std::int64_t y, std::int64_t a) {
  // The casts come before the division: 1 of 4 gives 0.25 * 100 = 25, where whole numbers would
  // give 0. A total of 0 never reaches the division.
  return y > 0 && a > 0 ? static_cast<double>(y) / static_cast<double>(a) * 100 : 0.0;
}

void DistinctArray(std::vector<std::string>& list) {
  std::set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Compacts in place: b, a, b, c keeps b and a, skips the second b, moves c to slot 2 and is
    // cut to three. kept never passes i, so no unread text is overwritten.
    if (seen.insert(list[i]).second) list[kept++] = list[i];
  }
  list.resize(kept);
}

}  // namespace ed2016::receiverview
