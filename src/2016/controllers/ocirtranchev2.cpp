// The 2016 data browser. The grid pages in the database: sorted (ties by
// "_id"), then skipped and limited, at most a bounded page; without a page
// size it streams every row after the skipped ones; the count takes
// the same conditions as the page, so the pager matches what the grid can
// show. Column filters name a column of the dataset's list (anything else is
// a field no record holds) and their patterns match the text literally. The
// exports stream every record into one constant-memory workbook under an
// unguessable name.
#include "2016/controllers/ocirtranchev2.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/gridfilter.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/tranche.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/splitexport.h"
#include "edition/reports/export.h"
#include "edition/routes/pages.h"
#include "edition/routes/settings.h"
#include "holdra/filter.h"
#include "office/xlsx.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/record.h"
#include "wendle/context.h"

namespace ed2016::ocirtranchev2 {

namespace a = edition::analysis;
namespace t = edition::analysis::tranche;
namespace eng = edition::engines;
using a::Stage;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using wendle::OutputType;

namespace {

// The grid request (FilterDataBrowser).
struct BrowserRequest {
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  Value Sort;
  std::string DBType;
  a::Filter Filter;
  std::vector<Value> Unique;
  NORVEX_RECORD(BrowserRequest, "ed2016.FilterDataBrowser", NV_FIELD(Take), NV_FIELD(Skip), NV_FIELD(Sort),
                NV_FIELD(DBType), NV_FIELD(Filter), NV_FIELD(Unique))
};

// The export requests (FilterExcelDefault, FilterExcelUnique).
struct ExcelRequest {
  std::string DBType;
  std::vector<Value> Field;
  std::vector<Value> Unique;
  NORVEX_RECORD(ExcelRequest, "ed2016.FilterExcel", NV_FIELD(DBType), NV_FIELD(Field), NV_FIELD(Unique))
};

const std::vector<std::string>& TrancheColumns() { return *t::DatasetOf("").defaultKeys; }
const std::vector<std::string>& FteColumns() { return *t::DatasetOf("fte").defaultKeys; }
const std::vector<std::string>& ColumnsOf(const std::string& dbType) {
  return dbType.empty() ? TrancheColumns() : FteColumns();
}

// The grid dialect over a dataset's columns: "eq" equal, "neq" and
// "doesnotcontain" not equal, "startswith"/"endswith" anchored, anything
// else contained; with or without regard to letter case.
a::GridTable Dialect(std::string_view route, const std::vector<std::string>& columns, bool caseSensitive) {
  a::GridTable d;
  d.route = route;
  d.operators = a::ExactOperators();
  d.other = a::GridTest::Anywhere;
  d.fields.assign(columns.begin(), columns.end());
  d.fields.push_back("_id");
  d.caseSensitive = caseSensitive;
  return d;
}

M AllOf(const std::vector<M>& conds) { return t::AllOf(conds); }
M AnyOf(const std::vector<M>& conds) {
  List any = List::Make();
  for (const M& c : conds) any.push_back(Value(c));
  return M{{"$or", Value(any)}};
}

// The sort stage: the key's field (known columns only; others sort by "_id"
// alone), ties by "_id" so that pages never overlap.
Value SortStage(const std::string& key, const std::vector<std::string>& columns) {
  const bool desc = !key.empty() && key[0] == '-';
  const std::string field = desc ? key.substr(1) : key;
  M s = M::Make();
  if (std::find(columns.begin(), columns.end(), field) != columns.end()) s.Set(field, Value(desc ? -1 : 1));
  s.Set("_id", Value(1));
  return Value(Stage("$sort", Value(s)));
}

std::int64_t CountOf(const a::Rows& r) {
  return r && !r.rows.empty() ? r.rows.at(0).ToMap().GetInt("n") : 0;
}

// The failure text of a page that cannot be read: the cursor's own error
// where it gives one, else the fetch's.
std::string NoPageText(bool noCursor, const std::string& cursorError, const toolkit::Error& err) {
  if (noCursor) return cursorError.empty() ? std::string(a::kNoCursor) : cursorError;
  return err.Text();
}

// The group key of the combinations: each usable name n as n: "$" + n.
M GroupKey(const std::vector<Value>& unique, const std::vector<std::string>& columns) {
  M key = M::Make();
  if (unique.empty()) {
    for (const std::string& c : columns) key.Set(c, Value("$" + c));
    return key;
  }
  for (const Value& v : unique) {
    const std::string* n = v.AsString();
    if (n && FieldName(*n)) key.Set(*n, Value("$" + *n));
  }
  return key;
}

// The grid routes' record: the last failure's text; success only when none.
struct Outcome {
  edition::ResultInfo& ri;
  bool failed = false;
  void Fail(std::string m) {
    failed = true;
    ri.IsError = true;
    ri.Message = std::move(m);
  }
  Value Done(const M& answer) {
    if (!failed) {
      ri.IsError = false;
      ri.Message = "Get Data Success";
      ri.Data = Value(answer);
    }
    return Value(answer);
  }
};

}  // namespace

bool FieldName(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
  });
}

Value Page(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(base, k, edition::routes::AdminPage{{}, "View Page", true});
}

namespace {

// What a grid request reads: its collection, the conditions, the count's
// stages and the sorted records' (before any skip or limit).
struct DataBrowserReads {
  const char* collection = "";
  M match;
  List count;
  List sorted;
};

DataBrowserReads DataBrowserReadsOf(const BrowserRequest& req) {
  DataBrowserReads r;
  const bool fte = !req.DBType.empty();
  r.collection = fte ? "FTEResource" : req.Unique.empty() ? "GroupRawOCIRTranche" : "RawOCIRTranche";
  const std::vector<std::string>& columns = ColumnsOf(req.DBType);
  std::vector<M> conds;
  if (fte) {
    conds.push_back(M{{"country", Value(M{{"$ne", Value(std::string())}})}});
  } else {
    conds = t::ActiveOutsidePlaceholders();
  }
  for (M& c : a::GridConditions(req.Filter, Dialect("ocirtranchev2/getdata", columns, false))) conds.push_back(c);
  r.match = req.Filter.Logic == "or" ? AnyOf(conds) : AllOf(conds);
  // Counted as a grouping, which the store spreads over the cores ($count
  // reads on one); no match gives no row either way.
  r.count = List{Value(Stage("$match", Value(r.match))),
                 Value(Stage("$group", Value(M{{"_id", Value()}, {"n", Value(M{{"$sum", Value(1)}})}})))};
  const std::string key = edition::routes::GridSortKey(req.Sort, "receivercountry", true);
  r.sorted = List{Value(Stage("$match", Value(r.match))), SortStage(key, columns)};
  return r;
}

// A page of at most the bounded size; without a page size, the rows after
// Skip (which the count said fit in one).
List DataBrowserPage(const DataBrowserReads& r, std::int64_t skip, std::int64_t take) {
  List stages = List::Make();
  for (const Value& s : r.sorted.items()) stages.push_back(s);
  const a::PageBounds bounds = a::BoundedPage(skip, take);
  if (bounds.skip > 0) stages.push_back(Value(Stage("$skip", Value(bounds.skip))));
  stages.push_back(Value(Stage("$limit", Value(bounds.take > 0 ? bounds.take : a::kMaxPageRows))));
  return stages;
}

// The page's first ask.
constexpr const char* kDataBrowserOpening = R"({"DBType":"","Take":15,"Skip":0,"Filter":{"Logic":"","Filters":[]}})";

}  // namespace

int KeepOpeningPage(holdra::IConnection* conn) {
  BrowserRequest req;
  Value body;
  if (toolkit::Unjson(kDataBrowserOpening, body) || toolkit::FromValue(body, req)) return 0;
  const DataBrowserReads r = DataBrowserReadsOf(req);
  return int(a::KeepPipeRows(conn, r.collection, r.count)) +
         int(a::KeepPipeRows(conn, r.collection, DataBrowserPage(r, std::max<std::int64_t>(req.Skip, 0), req.Take)));
}

Value GetData(const edition::BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetAllColumn", OutputType::JSON);
  if (!route) return route.Stop();
  Outcome out{route.Result()};
  BrowserRequest req;
  if (toolkit::Error e = k.GetPayload(req)) out.Fail(e.Text());
  const DataBrowserReads reads = DataBrowserReadsOf(req);
  const char* collection = reads.collection;

  // The count of what the grid can show; one that cannot be read counts 0,
  // and one refused for the memory ceiling fails the request (a 0 in its
  // place would read as a count).
  const a::Rows counted = a::KeptPipe(base, collection, reads.count);
  if (t::RefusedForMemory(counted.err)) return t::OverCeilingAnswer(out.ri);
  const std::int64_t count = CountOf(counted);

  List stages = List::Make();  // a list of its own (lists are shared handles)
  for (const Value& st : reads.sorted.items()) stages.push_back(st);
  M answer = M::Make();
  const std::int64_t skip = std::max<std::int64_t>(req.Skip, 0);
  if ((req.Take <= 0 || req.Take > a::kMaxPageRows) && count - skip > a::kMaxPageRows) {
    // No page size, or one above a page's, and more rows than a page: every
    // row after Skip (at most Take), streamed as read (the first read, which
    // runs the query, made here; a later failed read cuts the answer off),
    // so that the rows are those the count stands beside.
    if (skip > 0) stages.push_back(Value(Stage("$skip", Value(skip))));
    if (req.Take > 0) stages.push_back(Value(Stage("$limit", Value(req.Take))));
    auto streamed = a::RowReader::Open(base.Ctx.Connection, collection, stages);
    if (t::RefusedForMemory(streamed->err)) return t::OverCeilingAnswer(out.ri);
    if (streamed->noCursor || streamed->err) {
      out.Fail(NoPageText(streamed->noCursor, streamed->cursorError, streamed->err));
      answer.Set("Count", Value(count));
      return out.Done(answer);
    }
    const std::string mark = wendle::WebContext::NewStreamMark();
    answer.Set("Records", Value(mark));
    answer.Set("Count", Value(count));
    out.Done(M{{"Count", Value(count)}});
    const toolkit::Error e = k.StreamJsonList(Value(answer), mark, [streamed](Value& item) {
      M row;
      const int got = streamed->Next(row);
      if (got == 1) item = Value(row);
      return got;
    });
    if (!e) return {};
    answer = M{{"Count", Value(count)}};
    out.Fail(e.Text());
    return Value(answer);
  }
  a::Rows records = a::KeptPipe(base, collection, DataBrowserPage(reads, skip, req.Take));
  if (t::RefusedForMemory(records.err)) return t::OverCeilingAnswer(out.ri);
  if (!records) {
    out.Fail(NoPageText(records.noCursor, records.cursorError, records.err));
  } else {
    answer.Set("Records", Value(records.rows));
  }
  answer.Set("Count", Value(count));
  return out.Done(answer);
}

Value GetDataUnique(const edition::BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetAllColumn", OutputType::JSON);
  if (!route) return route.Stop();
  Outcome out{route.Result()};
  BrowserRequest req;
  if (toolkit::Error e = k.GetPayload(req)) out.Fail(e.Text());
  const char* collection = req.DBType.empty() ? "RawOCIRTranche" : "FTEResource";
  const std::vector<std::string>& columns = ColumnsOf(req.DBType);
  if (!req.Filter.Logic.empty()) {
    for (const a::FiltersGroup& g : req.Filter.Filters) {
      if (g.Value.empty()) continue;
      if (g.Operator == "startswith") toolkit::Println("start");
      if (g.Operator == "endswith") toolkit::Println("end");
    }
  }
  // Every entry holds, a later one on a field replacing an earlier one; the
  // patterns match with regard to letter case.
  M cond = M::Make();
  a::MergeGridConditions(req.Filter, Dialect("ocirtranchev2/getdataunique", columns, true), cond);
  const Value match(Stage("$match", Value(cond)));
  const Value group(Stage("$group", Value(M{{"_id", Value(GroupKey(req.Unique, columns))}})));
  // The combinations in key order, so that pages never overlap.
  const Value order(Stage("$sort", Value(M{{"_id", Value(1)}})));
  const a::PageBounds bounds = a::BoundedPage(req.Skip, req.Take);
  a::Rows records = a::Pipe(base, collection,
                            List{match, group, order, Value(Stage("$limit", Value(bounds.skip + bounds.take))),
                                 Value(Stage("$skip", Value(bounds.skip)))});
  // A page or count refused for the memory ceiling fails the request.
  if (t::RefusedForMemory(records.err)) return t::OverCeilingAnswer(out.ri);
  M answer = M::Make();
  if (records.noCursor) {
    out.Fail(std::string(a::kNoCursor));
  } else if (records.err) {
    out.Fail("115. " + records.err.Text());
  } else {
    answer.Set("Records", Value(records.rows));
  }
  const a::Rows counted = a::Pipe(base, collection, List{match, group, Value(Stage("$count", Value("n")))});
  if (t::RefusedForMemory(counted.err)) return t::OverCeilingAnswer(out.ri);
  answer.Set("Count", Value(CountOf(counted)));
  return out.Done(answer);
}

std::map<std::string, edition::TitleModel> GetDescColumn(const edition::BaseController& base) {
  std::map<std::string, edition::TitleModel> out;
  // What was read before a failure counts; none without a cursor.
  const auto titles = a::Find(base, "MasterTitle");
  for (const Value& doc : titles.rows.items()) {
    const M m = doc.ToMap();
    edition::TitleModel t;
    const Value id = m.Get("_id");
    if (const toolkit::ObjectId* oid = id.AsObjectId()) t.Id = *oid;
    t.Title = m.GetString("title");
    t.Database = m.GetString("database");
    t.Field = m.GetString("field");
    out[t.Field] = std::move(t);  // a later record replaces an earlier one
  }
  return out;
}

Value GetAllColumn(const edition::BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetAllColumn", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  a::Rows r = a::Pipe(base, "MasterTitle",
                      List{Value(Stage("$sort", Value(M{{"title", Value(1)}}))),
                           Value(Stage("$project", Value(M{{"title", Value(1)}, {"field", Value(1)}})))});
  if (!r) {
    return a::ZeroFailure(r.noCursor ? (r.cursorError.empty() ? std::string(a::kNoCursor) : r.cursorError)
                                     : r.err.Text());
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = Value(r.rows);
  return Value(r.rows);
}

namespace {

Value ExportFailure(edition::ResultInfo& ri, const std::string& msg) {
  ri.IsError = true;
  ri.Message = msg;
  return Value(M{{"Success", Value(false)}, {"msg", Value(msg)}, {"error", Value(true)}});
}

// The title records whose "field" is in the list (all without one), in
// their stored order: the header and the columns.
struct Columns {
  std::vector<std::string> header, fields;
};

// Writes the export: the titles of the dataset's title collection, the
// rows of the pipeline, one workbook under an unguessable name.
Value WriteExport(const edition::BaseController& base, wendle::WebContext& k, edition::ResultInfo& ri,
                  bool decodeFailed, const std::string& dbType, const std::vector<Value>& chosen, List pipeline, bool combinations) {
  const bool fte = !dbType.empty();
  if (a::HasOperatorElement(chosen)) return ExportFailure(ri, "115. a list value is an operator document");
  M titleMatch = M::Make();
  if (!chosen.empty()) titleMatch.Set("field", a::InCondition(chosen));
  a::Rows titles = a::Pipe(base, fte ? "MasterTitleFTE" : "MasterTitle",
                           List{Value(Stage("$match", Value(titleMatch)))});
  if (titles.noCursor) return ExportFailure(ri, std::string(a::kNoCursor));
  Columns cols;
  for (const Value& v : titles.rows.items()) {
    const M m = v.ToMap();
    cols.header.push_back(m.GetString("title"));
    cols.fields.push_back(m.GetString("field"));
  }
  const std::string folder = eng::ExportFolder(base.Profile(), base.Path, "databrowser");
  const std::string owner = eng::ExportOwner(k);
  if (const std::string no = edition::FileRefusal(base.Profile().Name, owner, folder); !no.empty())
    return ExportFailure(ri, no);
  eng::WipeOldExports(folder, fte ? "LandingPage" : "SelfService", edition::reports::kExportRetention);
  auto target = eng::ReserveExport(folder, fte ? "LandingPage" : "SelfService", false, std::chrono::system_clock::now());
  if (target.err) return ExportFailure(ri, "115. " + target.err.Text());

  eng::SplitExport x;
  x.owner = owner;
  x.conn = base.Ctx.Connection;
  x.collection = fte ? "FTEResource" : "RawOCIRTranche";
  x.pipeline = std::move(pipeline);
  x.target = target.value;
  x.partName = fte ? "LandingPage" : "SelfService";
  x.header = cols.header;
  x.headerStyle = office::XlsxStyle{"Verdana", 12, false, ""};
  x.dataStyle = office::XlsxStyle{"Arial", 9, false, ""};
  x.row = [fields = cols.fields, combinations](const M& doc) {
    const M src = combinations ? doc.Get("_id").ToMap() : doc;
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const std::string& f : fields) out.push_back(t::OneAtATimeText(src.Get(f)));
    return out;
  };
  x.jobId = toolkit::ObjectId::New();
  x.keepRecord = base.Profile().ExportsWithinRequestKeepJobRecord;
  const eng::JobOutcome done = eng::RunSplitExport(x);
  if (!done.done) return ExportFailure(ri, done.error);
  if (!decodeFailed) {
    ri.IsError = false;
    ri.Message = "Download Excel Success";
  }
  return Value(M{{"Success", Value(true)},
                 {"msg", Value(target.value.FileName())},
                 {"error", Value(false)},
                 {"path", Value(folder)}});
}

}  // namespace

Value GetExcelDefault(const edition::BaseController& base, wendle::WebContext& k) {
  edition::RouteScope route = edition::reports::OpenExport(base, k, "Download Excel", "Download Excel");
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  const std::string started = toolkit::datefmt::Format(toolkit::Time::Now(), "YYYY-MM-dd HH:mm:ss");
  toolkit::Println(started, "====>start function");
  ExcelRequest req;
  const toolkit::Error decoded = k.GetPayload(req);
  if (decoded) ri.Message = decoded.Text();
  // Every record of the dataset, inactive and placeholder ones included.
  Value out = WriteExport(base, k, ri, bool(decoded), req.DBType, req.Field,
                          List{Value(Stage("$match", Value(M::Make())))}, false);
  toolkit::Println(started, "====>End function");
  return out;
}

Value GetExcelUnique(const edition::BaseController& base, wendle::WebContext& k) {
  edition::RouteScope route = edition::reports::OpenExport(base, k, "Download Excel", "Download Excel Unique");
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  ExcelRequest req;
  const toolkit::Error decoded = k.GetPayload(req);
  if (decoded) ri.Message = decoded.Text();
  const List pipeline{Value(Stage("$group", Value(M{{"_id", Value(GroupKey(req.Unique, ColumnsOf(req.DBType)))}})))};
  return WriteExport(base, k, ri, bool(decoded), req.DBType, req.Unique, pipeline, true);
}

}  // namespace ed2016::ocirtranchev2
