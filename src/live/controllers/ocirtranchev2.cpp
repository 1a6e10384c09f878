#include "live/controllers/ocirtranchev2.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>

#include "edition/analysis/frame.h"
#include "edition/analysis/gridfilter.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/tranche.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/splitexport.h"
#include "edition/engines/tempfiles.h"
#include "edition/routes/pages.h"
#include "live/models/tranche.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/record.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
namespace t = edition::analysis::tranche;
namespace eng = edition::engines;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using wendle::OutputType;

namespace {

using a::Stage;

// The first Sort entry's field, as the dataset stores it ("" when it names
// none of the known fields; in any letter case), and whether "dir" is "desc".
struct SortOf {
  std::string field;
  bool desc = false;
};
SortOf FirstSort(const Value& sort, const std::vector<std::string>& known) {
  SortOf s;
  const List* l = sort.AsList();
  if (!l || l->empty()) return {"receivercountry", false};
  const M first = l->at(0).ToMap();
  const Value f = first.Get("field");
  const Value d = first.Get("dir");
  if (const std::string* p = f.AsString()) {
    const std::vector<std::string_view> fields(known.begin(), known.end());
    s.field = a::StoredFieldOf(fields, *p);
  }
  if (const std::string* p = d.AsString()) s.desc = *p == "desc";
  return s;
}

// The title records of a title collection, in their stored order.
struct Titles {
  a::Rows rows;
  std::vector<std::string> fields;  // every "field" and "database" named
};
Titles ReadTitles(const edition::BaseController& base, std::string_view coll) {
  Titles out;
  out.rows = a::Pipe(base, coll, List{Value(Stage("$match", Value(M::Make())))});
  for (const Value& v : out.rows.rows.items()) {
    const M m = v.ToMap();
    out.fields.push_back(m.GetString("field"));
    out.fields.push_back(m.GetString("database"));
  }
  return out;
}

bool Listed(const std::vector<std::string>& known, const std::string& f) {
  return std::find(known.begin(), known.end(), f) != known.end();
}

// The combination key: the named fields a request may name (the dataset's
// default list when none is named); CEF names read their "#" fields.
M KeyMap(const t::Dataset& d, const std::vector<Value>& unique,
         const std::vector<std::string>& known) {
  M keys = M::Make();
  auto add = [&](const std::string& name) {
    keys.Set(name, Value("$" + (d.cef ? t::CefStored(name) : name)));
  };
  if (unique.empty()) {
    for (const std::string& k : *d.defaultKeys) add(k);
    return keys;
  }
  for (const Value& v : unique) {
    const std::string* name = v.AsString();
    if (name && Listed(known, *name)) add(*name);  // others: a field no record holds
  }
  return keys;
}

std::int64_t CountOf(const a::Rows& r) {
  return r.rows.empty() ? 0 : r.rows.at(0).ToMap().GetInt("n");
}

Value V2ExportFailure(const std::string& msg) {
  return Value(M{{"Success", Value(false)}, {"msg", Value(msg)}, {"error", Value(true)}});
}

}  // namespace

M OcirTrancheV2Controller::CEFProject(M m) { return t::CEFProject(std::move(m)); }

Value OcirTrancheV2Controller::Default(wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(
      *base, k, edition::routes::AdminPage{{}, std::string("View Page"), true});
}

namespace {

// What a grid request reads: the dataset, the count's stages and the page's
// (sorted before the page is cut, so each page is its share of the whole
// ordered set; "_id" breaks ties, so pages neither overlap nor skip rows).
struct BrowserReads {
  const t::Dataset* d = nullptr;
  List count;
  List page;
  a::PageBounds bounds;
};

BrowserReads BrowserReadsOf(const edition::BaseController& base, const DatasetGridRequest& req) {
  BrowserReads r;
  r.d = &t::DatasetOf(req.DBType);
  const t::Dataset& d = *r.d;
  Titles titles = ReadTitles(base, d.gridTitles);
  const std::vector<std::string> known = t::KnownFields(d, titles.fields);
  const SortOf sort = FirstSort(req.Sort, known);
  M cond = M::Make();
  if (d.activeOnly) cond.Set("active", Value("Y"));
  a::MergeGridConditions(req.Filter, t::BrowserDialect("ocirtranchev2/getdata", known), cond);
  // The count counts what the grid can show: the same match (the active
  // records, the grid's conditions), with or without a grid filter.
  r.count = List{Value(Stage("$match", Value(cond))), Value(Stage("$count", Value("n")))};
  r.page = List{Value(Stage("$match", Value(cond)))};
  if (d.cef) r.page.push_back(Value(Stage("$project", Value(t::CEFProject(M::Make())))));
  r.bounds = a::BoundedPage(req.Skip, req.Take);
  if (Listed(known, sort.field)) {
    M order{{sort.field, Value(sort.desc ? -1 : 1)}};
    if (sort.field != "_id") order.Set("_id", Value(1));
    r.page.push_back(Value(Stage("$sort", Value(order))));
  }
  r.page.push_back(Value(Stage("$limit", Value(r.bounds.skip + r.bounds.take))));
  r.page.push_back(Value(Stage("$skip", Value(r.bounds.skip))));
  return r;
}

// The page's first ask.
constexpr const char* kBrowserOpening = R"({"DBType":"","Take":15,"Skip":0,"Filter":{"Logic":"","Filters":[]}})";

}  // namespace

int KeepOpeningDataBrowser(const edition::EditionProfile& profile, holdra::IConnection* conn) {
  if (!conn) return 0;
  DatasetGridRequest req;
  Value body;
  if (toolkit::Unjson(kBrowserOpening, body) || toolkit::FromValue(body, req)) return 0;
  // The titles read over the connection as given (owned by the caller).
  edition::BaseController reader(profile);
  reader.Ctx.Connection = std::shared_ptr<holdra::IConnection>(std::shared_ptr<void>(), conn);
  const BrowserReads r = BrowserReadsOf(reader, req);
  return int(a::KeepPipeRows(conn, r.d->collection, r.count)) + int(a::KeepPipeRows(conn, r.d->collection, r.page));
}

Value OcirTrancheV2Controller::GetData(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetData", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  bool failed = false;
  auto fail = [&](std::string m) {
    failed = true;
    ri.IsError = true;
    ri.Message = std::move(m);
  };
  DatasetGridRequest req;
  if (toolkit::Error e = k.GetPayload(req)) fail(e.Text());
  const BrowserReads reads = BrowserReadsOf(*base, req);
  const t::Dataset& d = *reads.d;

  std::int64_t count = 0;
  a::Rows counted = a::KeptPipe(*base, d.collection, reads.count);
  if (counted.noCursor) {
    fail(std::string(a::kNoCursor));
    return route.Answer();
  }
  // A count or page refused for the memory ceiling fails the request: an
  // empty page and a 0 in their place would read as the answer.
  if (t::RefusedForMemory(counted.err)) return t::OverCeilingAnswer(ri);
  // Any other failed count is the answer too (no rows beside a 0).
  if (counted.err) {
    fail("115. " + counted.err.Text());
    return route.Answer();
  }
  count = CountOf(counted);

  const a::PageBounds bounds = reads.bounds;
  a::Rows records = a::KeptPipe(*base, d.collection, reads.page);
  if (records.noCursor) {
    fail(std::string(a::kNoCursor));
    return route.Answer();
  }
  if (t::RefusedForMemory(records.err)) return t::OverCeilingAnswer(ri);
  // A page stage the database refuses (a limit of 0, a negative skip)
  // answers no rows; any other failed read is the answer, never the rows
  // read before it beside the whole count.
  if (records.err && bounds.skip >= 0 && bounds.take > 0) {
    fail("115. " + records.err.Text());
    return route.Answer();
  }
  M answer{{"Records", Value(records.rows)}, {"Count", Value(count)}};
  // More rows asked than a page holds: the answer says its rows are cut.
  a::SayPageCut(answer, req.Skip, req.Take, count);
  ri.Data = Value(answer);
  if (!failed) {
    ri.IsError = false;
    ri.Message = "Get Data Success";
  }
  return Value(answer);
}

Value OcirTrancheV2Controller::GetAllColumn(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetAllColumn", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  DatasetGridRequest req;
  toolkit::Error decoded = k.GetPayload(req);
  const t::Dataset& d = t::DatasetOf(req.DBType);
  a::Rows r = a::Pipe(*base, d.gridTitles,
                      List{Value(Stage("$sort", Value(M{{"title", Value(1)}}))),
                           Value(Stage("$project", Value(M{{"title", Value(1)}, {"field", Value(1)}})))});
  if (r.noCursor || r.err) {
    ri.Message = r.noCursor ? std::string(a::kNoCursor) : r.err.Text();
    return a::ZeroFailure(ri.Message);
  }
  ri.Data = Value(r.rows);
  if (decoded) {
    ri.Message = decoded.Text();
  } else {
    ri.IsError = false;
    ri.Message = "Get Data Success";
  }
  return Value(r.rows);
}

Value OcirTrancheV2Controller::GetDataUnique(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetDataUnique", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  bool failed = false;
  auto fail = [&](std::string m) {
    failed = true;
    ri.IsError = true;
    ri.Message = std::move(m);
    ri.Data = Value();
  };
  DatasetGridRequest req;
  if (toolkit::Error e = k.GetPayload(req)) fail(e.Text());
  const t::Dataset& d = t::DatasetOf(req.DBType);
  Titles titles = ReadTitles(*base, d.gridTitles);
  const std::vector<std::string> known = t::KnownFields(d, titles.fields);
  M cond = M::Make();
  a::MergeGridConditions(req.Filter, t::BrowserDialect("ocirtranchev2/getdataunique", known), cond);
  const M keys = KeyMap(d, req.Unique, known);
  const Value match(Stage("$match", Value(cond)));
  const Value group(Stage("$group", Value(M{{"_id", Value(keys)}})));
  const SortOf sort = FirstSort(req.Sort, known);

  // Sorted before the page is cut (the whole combination breaks ties).
  const a::PageBounds bounds = a::BoundedPage(req.Skip, req.Take);
  List page{match, group};
  if (Listed(known, sort.field)) {
    page.push_back(Value(Stage("$sort", Value(M{{"_id." + sort.field, Value(sort.desc ? -1 : 1)}, {"_id", Value(1)}}))));
  }
  page.push_back(Value(Stage("$limit", Value(bounds.skip + bounds.take))));
  page.push_back(Value(Stage("$skip", Value(bounds.skip))));
  a::Rows records = a::KeptPipe(*base, d.collection, page);
  if (records.noCursor) {
    fail(std::string(a::kNoCursor));
    return route.Answer();
  }
  if (t::RefusedForMemory(records.err)) return t::OverCeilingAnswer(ri);
  a::Rows counted = a::Pipe(*base, d.collection, List{match, group, Value(Stage("$count", Value("n")))});
  if (counted.noCursor) {
    fail(std::string(a::kNoCursor));
    return route.Answer();
  }
  if (t::RefusedForMemory(counted.err)) return t::OverCeilingAnswer(ri);
  // A failed read is the answer (the envelope, no Count beside it), but for
  // a page stage the database refuses (a limit of 0, a negative skip), which
  // answers the count without rows.
  const bool refusedPage = records.err && (bounds.skip < 0 || bounds.take <= 0);
  const toolkit::Error& broken = records.err && !refusedPage ? records.err : counted.err;
  if (broken) {
    fail("115. " + broken.Text());
    return route.Answer();
  }
  M answer;
  if (records.err) {
    fail("115. " + records.err.Text());
  } else {
    answer.Set("Records", Value(records.rows));
  }
  answer.Set("Count", Value(CountOf(counted)));
  if (!failed) {
    ri.Data = Value(answer);
    ri.IsError = false;
    ri.Message = "Get Data Success";
  }
  return Value(answer);
}

namespace {

// The header titles and column keys of an export: the title records whose
// "field" is one of `chosen` (all when none is chosen), in stored order.
void Columns(const a::Rows& titles, const std::vector<Value>& chosen, bool byDatabase,
             std::vector<std::string>& header, std::vector<std::string>& keys) {
  for (const Value& v : titles.rows.items()) {
    const M m = v.ToMap();
    const std::string field = m.GetString("field");
    if (!chosen.empty()) {
      bool picked = false;
      for (const Value& c : chosen) {
        const std::string* s = c.AsString();
        if (s && *s == field) picked = true;
      }
      if (!picked) continue;
    }
    header.push_back(m.GetString("title"));
    keys.push_back(byDatabase ? m.GetString("database") : field);
  }
}

}  // namespace

namespace {

// Reserves the export's file, starts its job and answers {"Success", "msg",
// "error", "path"}; failures answer the "115. " form and go to the log.
Value StartBrowserExport(const edition::BaseController& base, wendle::WebContext& k,
                         edition::ResultInfo& ri, const t::Dataset& d, List pipeline,
                         std::vector<std::string> header,
                         std::function<std::vector<std::string>(const M&)> row) {
  const std::string owner = eng::ExportOwner(k);
  if (!eng::SharedExportRunner().HasRoom(owner)) {
    ri.IsError = true;
    ri.Message = std::string(eng::kExportBusyText);
    return V2ExportFailure(ri.Message);
  }
  const std::string folder = eng::ExportFolder(base.Profile(), base.Path, "databrowser");
  if (const std::string no = edition::FileRefusal(base.Profile().Name, owner, folder); !no.empty()) {
    ri.IsError = true;
    ri.Message = no;
    return V2ExportFailure(ri.Message);
  }
  eng::RemoveExpiredIn(folder);
  auto target = eng::ReserveExport(folder, d.nameFile, false, std::chrono::system_clock::now());
  if (target.err) {
    ri.IsError = true;
    ri.Message = "115. " + target.err.Text();
    return V2ExportFailure(ri.Message);
  }
  eng::SplitExport x;
  x.owner = owner;
  x.conn = base.Ctx.Connection;
  x.collection = std::string(d.collection);
  x.pipeline = std::move(pipeline);
  x.target = target.value;
  x.header = std::move(header);
  x.headerStyle = office::XlsxStyle{"Verdana", 12, false, ""};
  x.dataStyle = office::XlsxStyle{"Arial", 9, false, ""};
  x.row = std::move(row);
  const std::string name = target.value.FileName();
  if (toolkit::Error e = eng::StartSplitExport(std::move(x))) {
    ri.IsError = true;
    ri.Message = "115. " + e.Text();
    return V2ExportFailure(ri.Message);
  }
  ri.IsError = false;
  ri.Message = "Download Excel Success";
  return Value(M{{"Success", Value(true)},
                 {"msg", Value(name)},
                 {"error", Value(false)},
                 {"path", Value(folder)}});
}

}  // namespace

Value OcirTrancheV2Controller::GetExcelDefault(wendle::WebContext& k) {
  auto route = base->Open(k, "Download Excel", "Download Excel", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  DatasetExportRequest req;
  (void)k.GetPayload(req);  // the export runs on what was decoded
  const t::Dataset& d = t::DatasetOf(req.DBType);
  Titles titles = ReadTitles(*base, d.exportTitles);
  if (titles.rows.noCursor) {
    ri.Message = std::string(a::kNoCursor);
    return V2ExportFailure(ri.Message);
  }
  std::vector<std::string> header, keys;
  Columns(titles.rows, req.Field, d.cef, header, keys);
  const std::vector<std::string> known = t::KnownFields(d, titles.fields);
  M cond = M::Make();
  // The rows the grid counts and pages: the active records where it shows
  // only those.
  if (d.activeOnly) cond.Set("active", Value("Y"));
  a::MergeGridConditions(req.Filter, t::BrowserDialect("ocirtranchev2/getexceldefault", known), cond);
  // The match comes first, so a condition on a column left out still holds.
  List pipeline{Value(Stage("$match", Value(cond)))};
  if (!req.Field.empty()) {
    M project = M::Make();
    for (const Value& v : req.Field) {
      const std::string* f = v.AsString();
      if (!f || !Listed(known, *f)) continue;
      project.Set(d.cef ? t::CefStored(*f) : *f, Value(1));
    }
    if (project.empty()) project.Set("_id", Value(1));
    pipeline.push_back(Value(Stage("$project", Value(project))));
  }
  return StartBrowserExport(*base, k, ri, d, pipeline, header, [keys](const M& doc) {
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (const std::string& key : keys) out.push_back(t::OneAtATimeText(doc.Get(key)));
    return out;
  });
}

Value OcirTrancheV2Controller::GetExcelUnique(wendle::WebContext& k) {
  auto route = base->Open(k, "Download Excel", "Download Excel Unique", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  DatasetGridRequest req;
  if (toolkit::Error e = k.GetPayload(req)) ri.Message = e.Text();
  const t::Dataset& d = t::DatasetOf(req.DBType);
  Titles titles = ReadTitles(*base, d.exportTitles);
  if (titles.rows.noCursor) {
    ri.Message = std::string(a::kNoCursor);
    return V2ExportFailure(ri.Message);
  }
  std::vector<std::string> header, keys;
  Columns(titles.rows, req.Unique, false, header, keys);
  const std::vector<std::string> known = t::KnownFields(d, titles.fields);
  M cond = M::Make();
  a::MergeGridConditions(req.Filter, t::BrowserDialect("ocirtranchev2/getexcelunique", known), cond);
  const List pipeline{Value(Stage("$match", Value(cond))),
                      Value(Stage("$group", Value(M{{"_id", Value(KeyMap(d, req.Unique, known))}})))};
  return StartBrowserExport(*base, k, ri, d, pipeline, header, [keys](const M& doc) {
    const M comb = doc.Get("_id").ToMap();
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (const std::string& key : keys) out.push_back(t::BatchText(comb.Get(key)));
    return out;
  });
}

Value OcirTrancheV2Controller::GetJobStatus(wendle::WebContext& k) {
  auto gate = base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  JobStatusRequest req;
  (void)k.GetPayload(req);  // a body that does not decode leaves Jobid empty

  auto notFound = [&](const std::string& why) {
    return Value(M{{"Success", Value(false)},
                   {"msg", Value(why + " Job_xls_generation filename" + req.Jobid)}});
  };
  if (!base->Ctx.Connection) return notFound("no database connection");
  auto q = base->Ctx.Connection->NewQuery();
  auto cur = q->From(std::string(edition::engines::kJobCollection))
                 ->Where(holdra::Filter{"filename", "$eq", Value(req.Jobid)})
                 ->Cursor(M());
  if (!cur.value) {
    q->Close();
    return notFound(cur.err.Text());
  }
  Value rec{M::Make()};
  toolkit::Error e = cur.value->Fetch(rec, 1, false);
  cur.value->Close();
  q->Close();
  if (e) return notFound(e.Text());
  const M r = rec.ToMap();
  M out{{"Success", Value(true)}, {"status", Value(r.GetString("status"))}};
  // Extra keys for the pages' progress bar and failure message.
  for (const char* key : {"rows", "total", "error"}) {
    if (const Value* v = r.Find(key)) out.Set(key, *v);
  }
  return Value(out);
}

}  // namespace live
