#include "2016/controllers/ocirtranche.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/gridfilter.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/tranche.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/splitexport.h"
#include "edition/models/models.h"
#include "edition/reports/export.h"
#include "edition/routes/rawtranche.h"
#include "edition/routes/settings.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "toolkit/record.h"
#include "wendle/context.h"

namespace ed2016 {

namespace a = edition::analysis;
namespace t = edition::analysis::tranche;
namespace eng = edition::engines;
using a::Stage;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using wendle::OutputType;

namespace {

// The grid's request.
struct FilterOcirTranche {
  std::string Id;
  std::vector<Value> Receivercountry, Receiverlegalentity, Categoryname, Suppliercountry,
      Supplierlegalentity, Suppliertype, Suppliername, Processname, Servicerefid;
  std::string Servicedescription;
  a::Filter Filter;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  Value Sort;
  NORVEX_RECORD(FilterOcirTranche, "ed2016.FilterOcirTranche", NV_FIELD(Id),
                NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalentity), NV_FIELD(Categoryname),
                NV_FIELD(Suppliercountry), NV_FIELD(Supplierlegalentity), NV_FIELD(Suppliertype),
                NV_FIELD(Suppliername), NV_FIELD(Processname), NV_FIELD(Servicerefid),
                NV_FIELD(Servicedescription), NV_FIELD(Filter), NV_FIELD(Take), NV_FIELD(Skip),
                NV_FIELD(Sort))
};

// The export's request: the grid's fields without the service reference
// list and the column filter; Take, Skip and Sort are only logged.
struct TrancheExportRequest {
  std::string Id;
  std::vector<Value> Receivercountry, Receiverlegalentity, Categoryname, Suppliercountry,
      Supplierlegalentity, Suppliertype, Suppliername, Processname;
  std::string Servicedescription;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  Value Sort;
  NORVEX_RECORD(TrancheExportRequest, "ed2016.TrancheExportRequest", NV_FIELD(Id),
                NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalentity), NV_FIELD(Categoryname),
                NV_FIELD(Suppliercountry), NV_FIELD(Supplierlegalentity), NV_FIELD(Suppliertype),
                NV_FIELD(Suppliername), NV_FIELD(Processname), NV_FIELD(Servicedescription),
                NV_FIELD(Take), NV_FIELD(Skip), NV_FIELD(Sort))
};

// Condition 16 of the grid: holds for every record (no receiving country is
// named so).
constexpr const char* kSentinelCountry = "\x01no receiving country\x01";

// True when a list holds an operator document (refused: never sent).
template <class R>
bool HasOperatorLists(const R& r) {
  if (a::HasOperatorElement(r.Receivercountry)) return true;
  for (const auto& [list, field] : t::SelectionLists(r)) {
    (void)field;
    if (a::HasOperatorElement(*list)) return true;
  }
  return false;
}

std::int64_t Counted(const a::Rows& r) {
  if (!r || r.rows.empty()) return 0;
  return r.rows.at(0).ToMap().GetInt("n");
}

// Numeric text as its number ("12" 12, "0.5" 0.5); nil for other text.
Value NumberOfText(const std::string& s) {
  if (s.empty()) return {};
  const char* b = s.c_str();
  char* end = nullptr;
  errno = 0;
  const long long i = std::strtoll(b, &end, 10);
  if (errno == 0 && end != b && *end == '\0') return Value(std::int64_t(i));
  errno = 0;
  const double d = std::strtod(b, &end);
  if (errno == 0 && end != b && *end == '\0' && std::isfinite(d)) return Value(d);
  return {};
}

// A stored raw record as the raw record model reads it in this edition,
// whose import keeps every column as text: a numeric field holding numeric
// text takes its number; one holding other text keeps it, listed in `kept`
// by field (JSON key, stored key).
struct KeptText {
  std::string json, bson, text;
};
M AsModel(const M& doc, std::vector<KeptText>* kept) {
  static const toolkit::RecordType& type = edition::RawOCIRTrancheModel::RecordTypeInfo();
  M out = M::Make();
  for (const auto& [key, v] : doc.entries()) out.Set(key, v);
  edition::RawOCIRTrancheModel probe;
  for (const toolkit::FieldInfo& f : type.fields) {
    if (f.flags & toolkit::kBsonSkip) continue;
    const Value* v = doc.Find(f.bson);
    const std::string* s = v ? v->AsString() : nullptr;
    if (!s) continue;
    const Value zero = f.get(&probe);  // the field's own kind
    if (!zero.AsInt64() && !zero.AsInt32() && !zero.AsDouble()) continue;  // not a number field
    const Value n = NumberOfText(*s);
    if (!n.IsNil() && !f.set(&probe, n)) {
      out.Set(f.bson, n);
    } else if (kept) {
      kept->push_back({f.json, f.bson, *s});
    }
  }
  return out;
}

// One stored record in the model's JSON form: a numeric field stored as
// text that is no number keeps its text.
Value RecordJson(const M& doc) {
  std::vector<KeptText> kept;
  const M normalised = AsModel(doc, &kept);
  if (kept.empty()) return t::RawRecordJson(normalised);
  // That record as a map of its JSON keys, the kept texts in place.
  static const toolkit::RecordType& type = edition::RawOCIRTrancheModel::RecordTypeInfo();
  edition::RawOCIRTrancheModel rec;
  for (const toolkit::FieldInfo& f : type.fields) {
    if (f.flags & toolkit::kBsonSkip) continue;
    if (const Value* v = normalised.Find(f.bson)) (void)f.set(&rec, *v);
  }
  M row = M::Make();
  for (const toolkit::FieldInfo& f : type.fields) {
    if (!(f.flags & toolkit::kJsonSkip)) row.Set(f.json, f.get(&rec));
  }
  for (const KeptText& k : kept) row.Set(k.json, Value(k.text));
  return Value(row);
}

// The page of records in the model's JSON form.
Value RecordsJson(const List& docs) {
  List out = List::Make();
  for (const Value& d : docs.items()) out.push_back(RecordJson(d.ToMap()));
  return Value(out);
}

// The workbook cells of a record: numeric text by its number, other text
// in a numeric column as stored.
std::vector<std::string> ExportCells(const M& doc) {
  std::vector<KeptText> kept;
  std::vector<std::string> cells = t::TrancheCells(AsModel(doc, &kept));
  if (!kept.empty()) {
    static const std::pair<const char*, std::size_t> kNumeric[] = {
        {"subgroupid", 3}, {"servicerefid", 8},   {"supplierid", 9},  {"psgid", 11},
        {"processownerid", 13}, {"teamcostcentre", 17}, {"servicefte", 24}};
    for (const KeptText& k : kept) {
      for (const auto& [key, col] : kNumeric) {
        if (k.bson == key) cells[col] = k.text;
      }
    }
  }
  return cells;
}

// The lists' frame: "Get Data" with the route's message; [] without a
// cursor; a failed fetch answers the rows read, recorded with "115. ".
a::FramePolicy LookupPolicy(std::string_view message) {
  a::FramePolicy p;
  p.label = message;
  p.action = "Get Data";
  p.success = "Get Data Success";
  return p;
}

// GetFunct and GetCountryWithoutDistinct: the request log stays on; the
// data layer's own texts.
a::FramePolicy PlainListPolicy(std::string_view message) {
  a::FramePolicy p = LookupPolicy(message);
  p.requestLog = true;
  p.numberedFetch = false;
  p.noCursorDataText = true;
  return p;
}

}  // namespace

wendle::ControllerRoute OcirTrancheController::Lookup(const char* name, const char* field,
                                                      const char* message) {
  return wendle::ControllerRoute{name, [field, message](void* self, wendle::WebContext& k) {
                                   return static_cast<OcirTrancheController*>(self)->Distinct(
                                       k, field, message);
                                 }};
}

// ---- grid ----

namespace {

// What a grid request reads: every condition joined by and (the counts' and
// the records'), the records' stages (sorted, skipped and limited), and
// whether the request is refused.
struct RawGridReads {
  M all;
  List records;
  bool badId = false;
  bool refused = false;
};

RawGridReads RawGridReadsOf(const FilterOcirTranche& req) {
  RawGridReads r;
  // 1-16, in order.
  std::vector<M> conds = t::ActiveOutsidePlaceholders();
  if (!req.Id.empty() && !t::IdCondition(req.Id, conds)) r.badId = true;
  t::AddListConditions(req, conds);
  if (!req.Servicedescription.empty()) {
    conds.push_back(M{{"servicedescription", Value(req.Servicedescription)}});
  }
  for (M& c : a::GridConditions(req.Filter, t::TrancheGridDialect())) conds.push_back(c);
  conds.push_back(M{{"receivercountry", Value(M{{"$ne", Value(kSentinelCountry)}})}});
  r.refused = HasOperatorLists(req) || a::HasOperatorElement(req.Servicerefid);
  r.all = t::AllOf(conds);
  // The records meet every condition, as the counts beside them do, whatever
  // Logic says ("or" joined the fixed conditions in as well: the page went
  // through every record while the counts counted the matches).
  const M& page = r.all;
  const std::string sortKey = edition::routes::GridSortKey(req.Sort, "receivercountry", false);
  r.records = List{Value(Stage("$match", Value(page)))};
  if (Value s = t::GridSortStage(sortKey); !s.IsNil()) r.records.push_back(s);
  if (req.Skip > 0) r.records.push_back(Value(Stage("$skip", Value(req.Skip))));
  if (req.Take > 0) r.records.push_back(Value(Stage("$limit", Value(req.Take))));
  return r;
}

}  // namespace

namespace {

// Reads and keeps what the grid reads for a request of this body.
int KeepRawGridAsk(holdra::IConnection* conn, const Value& body) {
  FilterOcirTranche req;
  if (toolkit::FromValue(body, req)) return 0;
  const RawGridReads r = RawGridReadsOf(req);
  if (r.refused) return 0;
  return int(a::KeepPipeRows(conn, "RawOCIRTranche", r.records)) +
         int(a::KeepPipeRows(conn, "RawOCIRTranche", t::OnePassCounts(r.all)));
}

}  // namespace

int KeepOpeningRawGrid(holdra::IConnection* conn) { return KeepRawGridAsk(conn, t::RawGridOpeningAsk()); }

int KeepDashboardRawCounts(holdra::IConnection* conn) {
  int kept = 0;
  for (const char* type : {"Teams", "IGS", "Systems", "TPS"}) kept += KeepRawGridAsk(conn, t::DashboardCountAsk(type));
  return kept;
}

Value OcirTrancheController::GetData(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetAll", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterOcirTranche req;
  // Any failure keeps IsError as first made (true) with its text; only a
  // request that went through clears it.
  bool failed = false;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = e.Text();
    ri.Data = Value();
    failed = true;
  }
  const RawGridReads reads = RawGridReadsOf(req);
  if (reads.badId) {
    ri.Message = "Invalid Id";
    failed = true;
  }
  const bool refused = reads.refused;
  const M& all = reads.all;

  M data = M::Make();
  std::shared_ptr<a::RowReader> streamed;
  bool recordsFailed = false;
  // Records first.
  if (refused) {
    ri.Message = "115. a list value is an operator document";
    ri.Data = Value();
  } else {
    const List& stages = reads.records;
    a::Rows records;
    if (req.Take > 0) {
      // A page asked again over the same records is the kept read.
      records = a::KeptPipe(*base, "RawOCIRTranche", stages);
    } else {
      // Without a page size every match is answered: streamed as read, the
      // first read (which runs the query) made here.
      streamed = a::RowReader::Open(base->Ctx.Connection, "RawOCIRTranche", stages);
      records.noCursor = streamed->noCursor;
      records.cursorError = streamed->cursorError;
      records.err = streamed->err;
    }
    if (!records) {
      recordsFailed = true;
      ri.Message = records.noCursor ? (records.cursorError.empty() ? std::string(a::kNoCursor)
                                                                   : records.cursorError)
                                    : records.err.Text();
      ri.Data = Value();
      streamed.reset();
    } else if (!streamed) {
      data.Set("Records", RecordsJson(records.rows));
    }
  }
  // The counts always take every condition joined by and. A count that
  // cannot be read fails the request (refused for the memory ceiling, with
  // the ceiling's answer): a 0 in its place would read as a count.
  bool overCeiling = false;
  std::string countFailure;
  auto count = [&](List stages) -> std::int64_t {
    if (refused || overCeiling || !countFailure.empty()) return 0;
    const a::Rows r = a::Pipe(*base, "RawOCIRTranche", std::move(stages));
    overCeiling = t::RefusedForMemory(r.err);
    if (!r && !overCeiling) {
      countFailure = r.noCursor ? (r.cursorError.empty() ? std::string(a::kNoCursor) : r.cursorError)
                                : r.err.Text();
    }
    return Counted(r);
  };
  // One pass gives them all; only when it cannot be read does each figure
  // take its own pass, so that one that still reads is answered.
  const a::Rows once = refused ? a::Rows() : a::KeptPipe(*base, "RawOCIRTranche", t::OnePassCounts(all));
  if (!refused && once) {
    const M row = once.rows.empty() ? M() : once.rows.at(0).ToMap();
    data.Set("Count", Value(t::OnePassMatches(row)));
    data.Set("CountInfo", Value(t::OnePassCountInfo(row)));
  } else {
    data.Set("Count", Value(count(List{Value(Stage("$match", Value(all))),
                                       Value(Stage("$count", Value("n")))})));
    M countInfo = M::Make();
    for (const t::CountColumn& c : t::CountColumns()) {
      countInfo.Set(std::string(c.key),
                    Value(count(List{Value(Stage("$match", Value(all))),
                                     Value(Stage("$group", Value(M{{"_id", Value("$" + std::string(c.field))}}))),
                                     Value(Stage("$count", Value("n")))})));
    }
    data.Set("CountInfo", Value(countInfo));
  }
  if (overCeiling) return t::OverCeilingAnswer(ri);
  if (!countFailure.empty()) {
    // The records' own failure, when they failed too, is the one answered.
    if (!recordsFailed) ri.Message = countFailure;
    ri.Data = Value();
    return route.Answer();
  }
  if (!failed && !refused && !recordsFailed) ri.IsError = false;
  if (streamed) {
    const std::string mark = wendle::WebContext::NewStreamMark();
    data.Set("Records", Value(mark));
    ri.Data = Value(data);
    const toolkit::Error e =
        k.StreamJsonList(route.Answer(), mark, edition::routes::ShapedRecordItems(streamed, RecordJson));
    if (!e) return route.Answer();
    data.Set("Records", Value());
    ri.IsError = true;
    ri.Message = e.Text();
  }
  ri.Data = Value(data);
  return route.Answer();
}

// ---- look-up lists ----

Value OcirTrancheController::Distinct(wendle::WebContext& k, std::string_view field,
                                      std::string_view message) {
  a::Frame f(*base, k, LookupPolicy(message));
  if (!f) return {};
  a::Rows r = a::Pipe(*base, "RawOCIRTranche", t::DistinctValuesPipeline(field));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

Value OcirTrancheController::GetFunct(wendle::WebContext& k) {
  a::Frame f(*base, k, PlainListPolicy("GetFunct"));
  if (!f) return {};
  a::Rows r = a::Pipe(*base, "RawOCIRTranche", t::FunctionPairsPipeline());
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

Value OcirTrancheController::GetCountryWithoutDistinct(wendle::WebContext& k) {
  a::Frame f(*base, k, PlainListPolicy("GetCountryWithoutDistinct"));
  if (!f) return {};
  a::Rows r = a::Pipe(*base, "RawOCIRTranche", t::ReceivingCountriesPipeline());
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

Value OcirTrancheController::GetAll(wendle::WebContext& k) {
  return edition::routes::TrancheGetAll(*base, k, RecordJson);
}

// ---- export ----

namespace {

Value ExportFailure(edition::ResultInfo& ri, const std::string& msg) {
  ri.IsError = true;
  ri.Message = msg;
  return Value(M{{"Success", Value(false)}, {"msg", Value(msg)}, {"error", Value(true)}});
}

}  // namespace

Value OcirTrancheController::GetExcel(wendle::WebContext& k) {
  edition::RouteScope route = edition::reports::OpenExport(*base, k, "Get Data", "GetExcel");
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  bool failed = false;
  TrancheExportRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {  // the export runs on what was decoded
    ri.Message = e.Text();
    failed = true;
  }
  const auto now = std::chrono::system_clock::now();

  std::vector<M> conds = t::ActiveOutsidePlaceholders();
  if (!req.Id.empty() && !t::IdCondition(req.Id, conds)) {
    ri.Message = "Invalid Id";
    failed = true;
  }
  t::AddListConditions(req, conds);
  if (!req.Servicedescription.empty()) conds.push_back(t::DescriptionContains(req.Servicedescription));
  if (HasOperatorLists(req)) return ExportFailure(ri, "115. a list value is an operator document");
  const M match = t::AllOf(conds);
  edition::routes::PrintTrancheExportQuery(match, req.Take, req.Skip, req.Sort);

  const std::string folder = edition::engines::ExportFolder(base->Profile(), base->Path, "OcirTranche");
  const std::string owner = eng::ExportOwner(k);
  if (const std::string no = edition::FileRefusal(base->Profile().Name, owner, folder); !no.empty())
    return ExportFailure(ri, no);
  eng::WipeOldExports(folder, "OcirTranche", edition::reports::kExportRetention);
  a::Rows counted = a::Pipe(*base, "RawOCIRTranche",
                            List{Value(Stage("$match", Value(match))), Value(Stage("$count", Value("n")))});
  if (counted.noCursor) return ExportFailure(ri, std::string(a::kNoCursor));
  if (counted.err) return ExportFailure(ri, "115. " + counted.err.Text());
  const std::int64_t count = Counted(counted);
  auto target = eng::ReserveExport(folder, "OcirTranche", count > eng::kRowsPerPart, now);
  if (target.err) return ExportFailure(ri, "115. " + target.err.Text());

  eng::SplitExport x = edition::routes::TrancheWorkbook(*base, match, target.value, count);
  x.row = [](const M& doc) { return ExportCells(doc); };
  x.owner = owner;
  x.jobId = toolkit::ObjectId::New();
  x.keepRecord = base->Profile().ExportsWithinRequestKeepJobRecord;
  toolkit::Println(x.target.Path() + " <<<<<< file");
  const eng::JobOutcome out = eng::RunSplitExport(x);
  if (!out.done) return ExportFailure(ri, out.error);
  const std::string name = target.value.FileName();
  if (!failed) {
    ri.IsError = false;
    ri.Message = name;
  }
  return Value(M{{"Success", Value(true)}, {"msg", Value(name)}, {"error", Value(false)}});
}

}  // namespace ed2016
