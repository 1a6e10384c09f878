// The FMI page's map-cell detail tooltip, its amount tooltips and the three
// Excel exports built on them.
#include <algorithm>
#include <charconv>
#include <iostream>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "live/controllers/fmi.h"
#include "live/controllers/fmi_parts.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
namespace eng = edition::engines;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using wendle::OutputType;

namespace {

M Stage(std::string_view op, Value body) { return M{{std::string(op), std::move(body)}}; }

// ---- the map-cell detail list ----

struct DetailKey {
  const char* field;  // the DetailField value, exactly
  const char* header;
};
const DetailKey kDetailKeys[] = {
    {"supplierlegalentity", "Supplier Legal Entity"}, {"receiverlegalentity", "Receiver Legal Entity"},
    {"functionname", "Functions"},                    {"parentprocessname", "L1 Process"},
    {"receivercountry", "Receiver Country"},          {"suppliercountry", "Supplier Country"},
    {"suppliername", "Supplier Name"},                {"receivername", "Receiver Name"},
    {"FMI", "FMI"},                                   {"vendorname", "Vendor Name"},
};

const DetailKey* DetailOf(const std::string& field) {
  for (const DetailKey& d : kDetailKeys) {
    if (field == d.field) return &d;
  }
  return nullptr;
}

// Fields the detail record holds (what its "$sort" can name).
const std::vector<std::string_view> kDetailSortable = {
    "_id", "supplierlegalentity", "receiverlegalentity", "functionname", "parentprocessname",
    "receivercountry", "suppliercountry", "suppliername", "receivername", "FMI", "vendorname"};

const a::GridDialect& DetailDialect() {
  static const a::GridDialect d{"fmi/getdetailtooltip",
                                {{"eq", a::GridTest::Equal},
                                 {"neq", a::GridTest::NotEqual},
                                 {"startswith", a::GridTest::Prefix},
                                 {"endswith", a::GridTest::Suffix},
                                 {"doesnotcontain", a::GridTest::NotEqual}},
                                a::GridTest::Anywhere,
                                true,
                                fmi::FilterFMIFields()};
  return d;
}

Value Concat(std::initializer_list<Value> parts) { return Value(M{{"$concat", Value(List(parts))}}); }

Value Cleaned(const char* list) {
  return Value(M{{"$filter",
                  Value(M{{"input", Value(std::string("$") + list)},
                          {"as", Value("this")},
                          {"cond", Value(M{{"$and", Value(List{Value(M{{"$ne", Value(List{Value("$$this"), Value("")})}}),
                                                                 Value(M{{"$ne", Value(List{Value("$$this"), Value("NULL")})}})})}})}})}});
}

// The detail pipeline over FilterFMI (the tooltip and its export).
List DetailStages(const FmiController& c, const FilterDefaultFmi& f) {
  List conds = List::Make();
  const M page = c.GetFilterDefault(f);
  for (const auto& [key, v] : page.entries()) conds.push_back(Value(M{{key, v}}));
  for (const M& g : a::GridConditions(f.Filter, DetailDialect())) conds.push_back(Value(g));
  M match = conds.empty() ? M::Make() : M{{"$and", Value(conds)}};
  const Value sup = Concat({Value("$suppliercountry"), Value(" "), Value("$supplierlegalentity")});
  const Value rec = Concat({Value("$receivercountry"), Value(" "), Value("$receiverlegalentity")});
  auto set = [](Value v) { return Value(M{{"$addToSet", std::move(v)}}); };
  M group{{"_id", Value("")},
          {"supplierlegalentity", set(sup)},
          {"receiverlegalentity", set(rec)},
          {"functionname", set(Value("$functionname"))},
          {"parentprocessname", set(Concat({Value("$parentprocessname")}))},
          {"receivercountry", set(Value("$receivercountry"))},
          {"suppliercountry", set(Value("$suppliercountry"))},
          {"suppliername", set(sup)},
          {"receivername", set(rec)},
          {"FMI", set(Value("$suppliername"))},
          {"vendorname", set(Value("$vendorname"))}};
  M project{{"supplierlegalentity", Cleaned("supplierlegalentity")},
            {"receiverlegalentity", Cleaned("receiverlegalentity")},
            {"functionname", Cleaned("functionname")},
            {"parentprocessname", Cleaned("parentprocessname")},
            {"vendorname", Cleaned("vendorname")},
            {"suppliername", Value("$suppliername")},
            {"receivername", Value("$receivername")},
            {"receivercountry", Value("$receivercountry")},
            {"suppliercountry", Value("$suppliercountry")},
            {"FMI", Value("$FMI")}};
  List stages{Value(Stage("$match", Value(match))), Value(Stage("$group", Value(group))),
              Value(Stage("$project", Value(project)))};
  Value sort = fmi::SortStage(f.SortField, f.SortType, kDetailSortable);
  if (!sort.IsNil()) stages.push_back(sort);
  return stages;
}

// The list of the detail record under field, sorted byte-wise. Entries that
// are no text are read as GetString reads them (tooltip) or skipped (export).
toolkit::Outcome<std::vector<std::string>> DetailList(const M& doc, const std::string& field,
                                                      bool skipNonText) {
  const Value* list = DetailOf(field) ? doc.Find(field) : nullptr;
  if (!list || !list->AsList()) {
    return {{}, toolkit::Error::New("DetailField Not exist or not allowed")};
  }
  std::vector<std::string> out;
  for (const Value& v : list->AsList()->items()) {
    if (v.AsString()) {
      out.push_back(*v.AsString());
    } else if (!skipNonText) {
      out.push_back(toolkit::ToString(v));
    }
  }
  std::sort(out.begin(), out.end());
  return {out, {}};
}

// ---- amount tooltips ----

const std::vector<std::string> kSupplierKeys = {"suppliername", "FMI_CATEGORY_NAME"};
const std::vector<std::string> kDetailedKeys = {
    "suppliername",        "FMI_CATEGORY_NAME", "FMi_Country_name",    "FMI_Access_Type",
    "receivercountry",     "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "vendorname"};

struct Grouping {
  const std::vector<std::string>& keys;
  std::vector<std::string> header;
  std::vector<std::string> columns;  // the exported fields (no FMI country)
};

const Grouping& SupplierGrouping() {
  static const Grouping g{kSupplierKeys,
                          {"Supplier Name", "FMI Category Name", "FMI Transaction Ammount",
                           "FMI Transaction Volume"},
                          {"suppliername", "FMI_CATEGORY_NAME", "FMI_Transaction_Amount",
                           "FMI_Transaction_Volume"}};
  return g;
}

const Grouping& DetailedGrouping() {
  static const Grouping g{
      kDetailedKeys,
      {"Supplier Name", "FMI Category Name", "FMI Access Type", "Receiver Country",
       "Receiver Legal Entity", "Supplier Country", "Supplier Legal Entity", "Vendorname",
       "FMI Transaction Ammount", "FMI Transaction Volume"},
      {"suppliername", "FMI_CATEGORY_NAME", "FMI_Access_Type", "receivercountry",
       "receiverlegalentity", "suppliercountry", "supplierlegalentity", "vendorname",
       "FMI_Transaction_Amount", "FMI_Transaction_Volume"}};
  return g;
}

// What a sort stage may name: the sums and the group keys under "_id." (and
// in the export also the projected keys and "_id").
std::vector<std::string> AmountSortable(const Grouping& g, bool exported) {
  std::vector<std::string> out = {"FMI_Transaction_Amount", "FMI_Transaction_Volume"};
  for (const std::string& k : g.keys) out.push_back("_id." + k);
  if (exported) {
    out.push_back("_id");
    for (const std::string& c : g.columns) out.push_back(c);
  }
  return out;
}

List AmountStages(const FmiController& c, const FilterDefaultFmi& f, const Grouping& g,
                  bool exported) {
  M id = M::Make();
  for (const std::string& k : g.keys) id.Set(k, Value("$" + k));
  List stages{Value(fmi::Match(c.GetFilterDefault(f))),
              Value(Stage("$group",
                          Value(M{{"_id", Value(id)},
                                  {"FMI_Transaction_Amount", Value(M{{"$sum", Value("$FMI_Transaction_Amount")}})},
                                  {"FMI_Transaction_Volume", Value(M{{"$sum", Value("$FMI_Transaction_Volume")}})}})))};
  if (exported) {
    M project = M::Make();
    for (const std::string& col : g.columns) {
      if (col == "FMI_Transaction_Amount" || col == "FMI_Transaction_Volume") {
        project.Set(col, Value("$" + col));
      } else {
        project.Set(col, Value("$_id." + col));
      }
    }
    stages.push_back(Value(Stage("$project", Value(project))));
  }
  const std::vector<std::string> sortable = AmountSortable(g, exported);
  const std::vector<std::string_view> views(sortable.begin(), sortable.end());
  Value sort = fmi::SortStage(f.SortField, f.SortType, views);
  if (!sort.IsNil()) stages.push_back(sort);
  return stages;
}

// An amount as the shortest fixed-point text of its six-decimal rounding.
std::string AmountText(const M& row, const std::string& field) {
  if (field != "FMI_Transaction_Amount" && field != "FMI_Transaction_Volume") {
    return row.GetString(field);
  }
  const double d = row.GetFloat64(field);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

Value AmountTooltip(const edition::BaseController& base, const FmiController& c,
                    wendle::WebContext& k, const Grouping& g) {
  auto route = base.Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  if (!fmi::Decode(k, f, ri)) return route.Answer();
  a::Rows r = a::Pipe(base, fmi::kFilterFMI, AmountStages(c, f, g, false));
  if (!r) {
    ri.IsError = true;
    ri.Message = r.Failure(true);
    ri.Data = Value();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Message = "Search Data Success";
  ri.Data = Value(r.rows);
  return route.Answer();
}

Value AmountExport(const edition::BaseController& base, const FmiController& c,
                   wendle::WebContext& k, const Grouping& g) {
  auto route = base.Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  const bool clean = fmi::Decode(k, f, route.Result());
  eng::ExportJob job;
  job.collection = std::string(fmi::kFilterFMI);
  job.pipeline = AmountStages(c, f, g, true);
  job.read = eng::JobRead::All;
  job.header = g.header;
  job.columns = g.columns;
  job.cell = AmountText;
  Value answer = fmi::StartExport(base, std::move(job));
  if (clean) route.Result().IsError = false;
  return answer;
}

}  // namespace

Value FmiController::GetDetailTooltip(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  const bool clean = fmi::Decode(k, f, ri);
  const List stages = DetailStages(*this, f);
  if (!base->Ctx.Connection) {
    ri.IsError = true;
    ri.Message = std::string(a::kNoCursor);
    ri.Data = Value();
    return route.Answer();
  }
  M first;
  a::Rows r = a::Stream(base->Ctx.Connection, fmi::kFilterFMI, stages, [&](const M& row) {
    if (first.IsNil()) first = row;
  });
  if (r.noCursor) {
    ri.IsError = true;
    ri.Message = std::string(a::kNoCursor);
    ri.Data = Value();
    return route.Answer();
  }
  auto list = DetailList(first, f.DetailField, false);
  if (list.err) {
    ri.IsError = true;
    ri.Message = list.err.Text();
    ri.Data = Value();
    return route.Answer();
  }
  List data = List::Make();
  for (const std::string& s : list.value) data.push_back(Value(s));
  ri.Data = Value(data);
  if (clean) {
    ri.IsError = false;
    ri.Message = "Search Data Success";
  }
  return route.Answer();
}

Value FmiController::GetDetailTooltipExcel(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  const bool clean = fmi::Decode(k, f, route.Result());
  eng::ExportJob job;
  job.collection = std::string(fmi::kFilterFMI);
  job.pipeline = DetailStages(*this, f);
  job.read = eng::JobRead::FirstDocument;
  const DetailKey* d = DetailOf(f.DetailField);
  job.header = {d ? d->header : ""};
  job.expand = [field = f.DetailField](const M& doc)
      -> toolkit::Outcome<std::vector<std::vector<std::string>>> {
    auto list = DetailList(doc, field, true);
    if (list.err) return {{}, list.err};
    std::vector<std::vector<std::string>> rows;
    for (std::string& s : list.value) rows.push_back({std::move(s)});
    return {rows, {}};
  };
  Value answer = fmi::StartExport(*base, std::move(job));
  if (clean) route.Result().IsError = false;
  return answer;
}

Value FmiController::GetFMITooltip(wendle::WebContext& k) {
  return AmountTooltip(*base, *this, k, SupplierGrouping());
}
Value FmiController::GetMoreDetailTooltip(wendle::WebContext& k) {
  return AmountTooltip(*base, *this, k, DetailedGrouping());
}
Value FmiController::GetFMIDetailTooltipExcel(wendle::WebContext& k) {
  return AmountExport(*base, *this, k, SupplierGrouping());
}
Value FmiController::GetMoreDetailTooltipExcel(wendle::WebContext& k) {
  return AmountExport(*base, *this, k, DetailedGrouping());
}

}  // namespace live
