// The receiver view's pop-up grids over the joined report rows
// ("dataocirtrancereport"): the records behind a donut slice (every kind of
// supply, or the intra-group kind one page at a time) and the in-entity
// records of a receiving country split by DOI. A body that does not decode
// is not reported: the fields decoded so far count. A read that fails part
// way answers what was read, logs success and leaves a WARNING line.
#include <string>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/popupconditions.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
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

constexpr const char* kReport = "dataocirtrancereport";

const char* const kLineFields[] = {"slaid", "contractid", "buildingname", "teamcostcentre", "receivercountry",
                                   "receiverlegalentity", "suppliercountry", "supplierlegalentity",
                                   "legalcontractsignatory", "categoryname_", "productfunction",
                                   "parentprocessname", "processname", "servicedescription", "barriertype",
                                   "suppliername", "suppliertype"};

bool Missing(const std::string& s) { return s.empty() || s == "NULL"; }

// One grid line: the 17 texts, "Not Available" for a missing building and
// for the first missing of SLA, contract and cost centre.
M GridLine(const M& doc) {
  M line = M::Make();
  for (const char* f : kLineFields) line.Set(f, Value(doc.GetString(f)));
  const char* na = "Not Available";
  if (Missing(line.GetString("buildingname"))) line.Set("buildingname", Value(na));
  for (const char* f : {"slaid", "contractid", "teamcostcentre"}) {
    if (Missing(line.GetString(f))) {
      line.Set(f, Value(na));
      break;
    }
  }
  return line;
}

// FilterPopUpDonut and FilterPopUpDonutIntra (which adds the paging).
struct SliceRequest {
  std::string Country, FilterCountry, Type, Tab, Posisi, Flag, Suppliertype;
  std::vector<Value> Business, LegalEntity, Parentprocessname, Processname, Productfunction, FilterLegal,
      Suppliername, Fmitype, Classification;
  std::int64_t Take = 0, Skip = 0;
  bool refused = false;  // a list held an operator document: the route refuses
};

SliceRequest DecodeSlice(wendle::WebContext& k) {
  Fields f;
  (void)DecodeFields(k, {"Country", "FilterCountry", "Type", "Tab", "Posisi", "Flag", "Suppliertype"},
                     {"Business", "LegalEntity", "Parentprocessname", "Processname", "Productfunction",
                      "FilterLegal", "Suppliername", "Fmitype", "Classification"},
                     {"Take", "Skip"}, f);
  SliceRequest r;
  r.Country = f.Text("Country");
  r.FilterCountry = f.Text("FilterCountry");
  r.Type = f.Text("Type");
  r.Tab = f.Text("Tab");
  r.Posisi = f.Text("Posisi");
  r.Flag = f.Text("Flag");
  r.Suppliertype = f.Text("Suppliertype");
  r.Business = f.List("Business");
  r.LegalEntity = f.List("LegalEntity");
  r.Parentprocessname = f.List("Parentprocessname");
  r.Processname = f.List("Processname");
  r.Productfunction = f.List("Productfunction");
  r.FilterLegal = f.List("FilterLegal");
  r.Suppliername = f.List("Suppliername");
  r.Fmitype = f.List("Fmitype");
  r.Classification = f.List("Classification");
  r.Take = f.Int("Take");
  r.Skip = f.Int("Skip");
  r.refused = f.refused;
  return r;
}

// The slice grid's conditions. `intraOnly`: the intra-group grid, which
// scopes only the tab "intra" and knows no supplier names; otherwise every
// tab has its supplier types ("intra", "fmi", outside vendors).
std::vector<holdra::Filter> SliceConditions(const SliceRequest& r, bool intraOnly) {
  std::vector<holdra::Filter> where;
  auto eq = [&](const char* field, const std::string& v) { where.push_back(holdra::Filter{field, "$eq", Value(v)}); };
  auto listCond = [&](const char* field, const std::vector<Value>& v) {
    if (!v.empty()) where.push_back(holdra::In(field, v));
  };
  const bool intra = r.Tab == "intra", fmi = r.Tab == "fmi";
  const bool scoped = intra || !intraOnly;
  if (scoped) {
    if (intra) {
      eq("suppliertype", "IGS");
    } else if (fmi) {
      eq("suppliertype", r.Suppliertype);
      where.push_back(holdra::In("FMI_Access_Type", {Value("Direct"), Value("Third Party")}));
      listCond("classification", r.Classification);
      listCond("FMI_CATEGORY_NAME", r.Fmitype);
    } else if (!r.Suppliertype.empty()) {
      eq("suppliertype", r.Suppliertype);
    } else {
      where.push_back(holdra::In("suppliertype", {Value("FMI_TPS"), Value("TPS")}));
    }
    // Country and LegalEntity stand on the side Flag names, FilterCountry
    // and FilterLegal on the side Posisi names.
    const edition::routes::SliceSides sides{r.Country, r.FilterCountry, r.Posisi, r.Flag, r.LegalEntity,
                                            r.FilterLegal};
    for (holdra::Filter& c : edition::routes::SliceSideConditions(sides, intra || fmi)) where.push_back(std::move(c));
  }
  listCond("categoryname_", r.Business);
  listCond("parentprocessname", r.Parentprocessname);
  listCond("processname", r.Processname);
  if (!intraOnly) listCond("suppliername", r.Suppliername);
  listCond("productfunction", r.Productfunction);
  if (!r.Type.empty()) eq("barriertype", r.Type);
  return where;
}

// No cursor: the failure envelope with the 109 text (never an empty grid that
// reads as "no rows"). A read that fails part way: a WARNING line and the
// failure envelope (FailedRead), never the rows read so far as the pop-up's
// grid.
bool ReadFailed(a::Frame& f, const a::Rows& r, const char* route) {
  if (r.noCursor) {
    f.Fail(std::string(a::kNoCursor));
    return true;
  }
  if (r.err) {
    Warn(route, "115. " + r.err.Text());
    f.Fail("115. " + r.err.Text());
    return true;
  }
  return false;
}

}  // namespace

Value PopUpDonut(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("GetPopUpDonut"));
  if (!f) return {};
  const SliceRequest req = DecodeSlice(k);
  if (req.refused) return f.RefusedAnswer();
  // Read whole (a read failing part-way answers its failure), written out line by line.
  std::vector<M> lines;
  const a::Rows r = FindEach(base, kReport, SliceConditions(req, false), {"_id"}, 0, 0,
                             [&](const M& doc) { lines.push_back(GridLine(doc)); });
  if (ReadFailed(f, r, "GetPopUpDonut")) return f.FailedRead();
  return f.DoneStreamedList(k, std::move(lines));
}

Value PopUpDonutIntra(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("GetPopUpDonut"));
  if (!f) return {};
  const SliceRequest req = DecodeSlice(k);
  if (req.refused) return f.RefusedAnswer();
  const std::vector<holdra::Filter> where = SliceConditions(req, true);
  List lines = List::Make();
  const a::PageBounds page = a::BoundedPage(req.Skip, req.Take);  // at most the page limit
  const a::Rows r = FindEach(base, kReport, where, {"_id"}, page.skip, page.take,
                             [&](const M& doc) { lines.push_back(Value(GridLine(doc))); });
  if (ReadFailed(f, r, "GetPopUpDonutIntra")) return f.FailedRead();
  // The count of every matching document, paging aside.
  std::int64_t count = 0;
  auto cq = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& c : where) cq->Where({c});
  cq->From(kReport)->Order({"_id"});
  auto ccur = cq->Cursor(M());
  if (ccur.value) {
    count = ccur.value->Count();
    ccur.value->Close();
  } else {
    // A count that could not be taken is no count of 0.
    Warn("GetPopUpDonutIntra", "count: " + std::string(a::kNoCursor));
    f.Fail(std::string(a::kNoCursor));
  }
  cq->Close();
  return f.Done(Value(M{{"Count", Value(count)}, {"Records", Value(lines)}}));
}

Value PopUpEntity(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get template name"));
  if (!f) return {};
  Fields req;
  // A failed decode shows only until the route ends with success.
  (void)DecodeFields(k, {"ReceivingCountry", "Doi"},
                     {"Business", "LegalEntity", "Parentprocessname", "Processname", "Productfunction"}, {}, req);
  if (req.refused) return f.RefusedAnswer();
  const std::vector<holdra::Filter> where = edition::routes::EntityPopUpConditions(
      req.Text("ReceivingCountry"),
      {{"receiverlegalentity", req.List("LegalEntity")},
       {"categoryname_", req.List("Business")},
       {"parentprocessname", req.List("Parentprocessname")},
       {"processname", req.List("Processname")},
       {"productfunction", req.List("Productfunction")}},
      req.Text("Doi"));
  std::vector<M> docs;
  const a::Rows r = FindEach(base, kReport, where, {"_id"}, 0, 0, [&](const M& doc) { docs.push_back(doc); });
  if (ReadFailed(f, r, "GetPopUpEntity")) return f.FailedRead();
  return f.DoneStreamedList(k, std::move(docs));
}

}  // namespace live::receiverview
