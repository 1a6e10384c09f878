/*
 * Serves the raw tranche page: its grid, its look-up lists and its workbook export, all read from
 * the RawOCIRTranche collection. Grid requests go through RawGridReadsOf, which the read-ahead
 * functions use too, so both build the same pipelines. GetData answers one page from kept reads,
 * or streams every match when no page size is given. GetExcel builds its own conditions, counts
 * the matches, reserves a file and then starts the export.
 */
#include "live/controllers/ocirtranche.h"

#include <chrono>
#include <filesystem>

#include "config/config.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/gridfilter.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/tranche.h"
#include "edition/base/folders.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/splitexport.h"
#include "edition/engines/tempfiles.h"
#include "edition/models/models.h"
#include "edition/routes/pages.h"
#include "edition/routes/rawtranche.h"
#include "edition/routes/settings.h"
#include "holdra/cursor.h"
#include "live/models/tranche.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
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

constexpr std::string_view kInvalidId = "Invalid Id";

using a::Stage;

// The number a "$count" pipe gave (no row: 0).
std::int64_t Counted(const a::Rows& r) {
  // A "$count" stage gives no document at all when nothing matched, so a missing row means zero
  // and is not an error.
  if (r.rows.empty()) return 0;
  // "n" is the name given to the "$count" stages in this file; the two must change together.
  return r.rows.at(0).ToMap().GetInt("n");
}

// The distinct values of one field among the matches (a missing field and
// null are one value), as a grouping by the field and a count of its groups.
List ColumnCount(const M& match, std::string_view field) {
  // Grouping comes first, so the count is of groups and not of records: matches holding IN, IN, SG
  // and one record without the field make three groups, and n is 3.
  return List{Value(Stage("$match", Value(match))),
              Value(Stage("$group", Value(M{{"_id", Value("$" + std::string(field))}}))),
              Value(Stage("$count", Value("n")))};
}

}  // namespace

OcirTrancheController::OcirTrancheController(std::shared_ptr<edition::BaseController> b)
    : base(std::move(b)) {
  // The exports go below the configured application folder, which the
  // edition also serves its assets from; say so when it is not the
  // executable's own folder.
  namespace fs = std::filesystem;
  // Both paths are normalised as text, which removes "." and ".." parts but does not follow
  // symbolic links.
  const fs::path app = fs::absolute(fs::path(edition::AppFolder(base->Path))).lexically_normal();
  const fs::path exe = fs::path(config::Wd()).lexically_normal();
  // The executable's folder may end in a separator while the other path does not. Appending an
  // empty part adds one, so "/srv/app" also matches "/srv/app/". A real difference is logged and
  // start-up goes on.
  if (app.string() != exe.string() && (app / "").string() != exe.string()) {
    config::StdLog("WARNING the application folder " + base->Path + " is not the executable's folder " +
                   config::Wd() + "; exports are written to " + ExportFolder());
  }
}

// Worked out anew at each call from the profile and the configured path, so the warning above and
// GetExcel name the same folder.
std::string OcirTrancheController::ExportFolder() const {
  return eng::ExportFolder(base->Profile(), base->Path, "OcirTranche");
}

// Makes one route for each field without a method for each. The lambda keeps the pointer and not a
// copy of the text, so field must outlive the route, as a string literal does. The cast requires
// self to be an OcirTrancheController.
wendle::ControllerRoute OcirTrancheController::ByField(const char* name, const char* field) {
  return wendle::ControllerRoute{name, [field](void* self, wendle::WebContext& k) {
                                   return static_cast<OcirTrancheController*>(self)->Distinct(
                                       k, field);
                                 }};
}

Value OcirTrancheController::Default(wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(
      *base, k, edition::routes::AdminPage{{}, std::string("View Page"), true});
}

// ---- grid ----

namespace {

// What a grid request reads: the conditions (joined by and), the page's
// stages (sorted, skipped and limited) and whether its id was no id.
struct RawGridReads {
  // Kept apart from the page so that the counts cover all the matches and not just the page shown.
  M match;
  List page;
  // Noted and not acted on here; GetData turns it into the answer's error after the reads.
  bool badId = false;
};

// Depends on the request alone and reads nothing from the database, so equal requests give equal
// pipelines.
RawGridReads RawGridReadsOf(const TrancheGridRequest& req) {
  RawGridReads r;
  const std::string sortKey = edition::routes::GridSortKey(req.Sort, "receivercountry", false);
  std::vector<M> conds = t::ActiveOutsidePlaceholders();
  if (!req.Id.empty()) r.badId = !t::IdCondition(req.Id, conds);
  t::AddListConditions(req, conds);
  if (!req.Servicedescription.empty()) {
    // An exact match on the whole description; the export uses DescriptionContains for the same
    // request field.
    conds.push_back(M{{"servicedescription", Value(req.Servicedescription)}});
  }
  // The column filters of the grid are added to the list conditions, so a record must meet both.
  for (M& c : a::GridConditions(req.Filter, t::TrancheGridDialect())) conds.push_back(c);
  r.match = t::AllOf(conds);
  r.page = List{Value(Stage("$match", Value(r.match)))};
  // A nil stage means there is nothing to sort by, and it must not be put into the pipeline.
  if (Value s = t::GridSortStage(sortKey); !s.IsNil()) r.page.push_back(s);
  // Skip must follow the sort and come before the limit. Bounds of skip 40 and take 20 give the
  // 41st to 60th matches in sorted order; swapped, the limit would leave 20 rows and the skip
  // would drop them all. A zero adds no stage, and MongoDB refuses a limit of zero.
  const a::PageBounds bounds = a::BoundedPage(req.Skip, req.Take);
  if (bounds.skip > 0) r.page.push_back(Value(Stage("$skip", Value(bounds.skip))));
  if (bounds.take > 0) r.page.push_back(Value(Stage("$limit", Value(bounds.take))));
  return r;
}

}  // namespace

namespace {

// Reads and keeps what the grid reads for a request of this body.
int KeepRawGridAsk(holdra::IConnection* conn, const Value& body) {
  TrancheGridRequest req;
  // A body that does not decode keeps nothing and counts as 0.
  if (toolkit::FromValue(body, req)) return 0;
  const RawGridReads r = RawGridReadsOf(req);
  // The two reads GetData makes for a paged request: first the counts over all matches, then the
  // page itself.
  return int(a::KeepPipeRows(conn, "RawOCIRTranche", t::OnePassCounts(r.match))) +
         int(a::KeepPipeRows(conn, "RawOCIRTranche", r.page));
}

}  // namespace

int KeepOpeningRawGrid(holdra::IConnection* conn) { return KeepRawGridAsk(conn, t::RawGridOpeningAsk()); }

int KeepDashboardRawCounts(holdra::IConnection* conn) {
  int kept = 0;
  // Each type is a request body of its own, with its own counts and page, and the results are
  // added up.
  for (const char* type : {"Teams", "IGS", "TPS"}) kept += KeepRawGridAsk(conn, t::DashboardCountAsk(type));
  return kept;
}

// Counts first, then reads the records, and joins both into one answer. Missing cursors and memory
// refusals end the request at once; an ordinary error while reading the records still lets the
// counts through.
Value OcirTrancheController::GetData(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetAll", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  ri.IsError = false;
  TrancheGridRequest req;
  // A decoding error is recorded but does not end the request: the reads below run on what req
  // holds.
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.IsError = true;
    ri.Message = e.Text();
  }
  const RawGridReads reads = RawGridReadsOf(req);
  const bool badId = reads.badId;
  const M& match = reads.match;
  // Clears Data so that a failed request carries no partial figures. It is called where no cursor
  // was had; the other branch covers callers that pass a plain error.
  auto failed = [&](const a::Rows& r) {
    ri.IsError = true;
    ri.Message = r.noCursor ? std::string(a::kNoCursor) : r.err.Text();
    ri.Data = Value();
    return route.Answer();
  };

  // The number of matches and the count columns from one grouping pass;
  // should the database refuse it (a set of distinct values too large for
  // one result document), from a pass per column as before.
  // Asked again over the same records, the kept reads (see kept.h).
  a::Rows counts = a::KeptPipe(*base, "RawOCIRTranche", t::OnePassCounts(match));
  if (counts.noCursor) return failed(counts);

  const List& page = reads.page;
  // The same call on the same numbers as in RawGridReadsOf, so the choice between page and stream
  // agrees with whether the pipeline has a limit.
  const a::PageBounds bounds = a::BoundedPage(req.Skip, req.Take);

  std::int64_t count = 0;
  M countInfo;
  a::Rows records;
  // Without a page size every match is answered: streamed as read.
  std::shared_ptr<a::RowReader> all;
  // Run from both branches below, after the counts are known to have had a cursor. A page is read
  // whole into records; without a limit the reader is just opened and its rows are left for the
  // stream.
  auto read = [&]() {
    if (bounds.take > 0) {
      records = a::KeptPipe(*base, "RawOCIRTranche", page);
      return;
    }
    all = a::RowReader::Open(base->Ctx.Connection, "RawOCIRTranche", page);
    // Copied so that the checks further down treat the streamed and the paged read alike.
    records.noCursor = all->noCursor;
    records.err = all->err;
  };
  if (!counts.err) {
    read();
    if (records.noCursor) return failed(records);
    // No row means nothing matched, and the empty map stands in for it.
    const M row = counts.rows.empty() ? M() : counts.rows.at(0).ToMap();
    count = t::OnePassMatches(row);
    countInfo = t::OnePassCountInfo(row);
  } else {
    // The fallback needs a pass for the total and one for each count column, so it costs many more
    // reads than the grouping above.
    a::Rows total = a::Pipe(*base, "RawOCIRTranche",
                            List{Value(Stage("$match", Value(match))), Value(Stage("$count", Value("n")))});
    if (total.noCursor) return failed(total);
    read();
    if (records.noCursor) return failed(records);
    // A figure refused for the memory ceiling fails the request: a 0 in
    // its place would read as a count.
    if (t::RefusedForMemory(total.err)) return t::OverCeilingAnswer(ri);
    for (const t::CountColumn& c : t::CountColumns()) {
      a::Rows r = a::Pipe(*base, "RawOCIRTranche", ColumnCount(match, c.field));
      if (r.noCursor) return failed(r);
      if (t::RefusedForMemory(r.err)) return t::OverCeilingAnswer(ri);
      countInfo.Set(std::string(c.key), Value(r.err ? std::int64_t(0) : Counted(r)));
    }
    count = total.err ? std::int64_t(0) : Counted(total);
  }

  M data;
  if (records.err) {
    ri.IsError = true;
    ri.Message = records.err.Text();
  } else {
    // For a streamed answer records.rows is still empty here, and the stream's mark replaces this
    // value below.
    data.Set("Records", t::RawRecordsJson(records.rows));
  }
  data.Set("Count", Value(count));
  data.Set("CountInfo", Value(countInfo));
  // Comes after the other checks, so this text replaces an earlier message, while the records and
  // counts stay in the answer.
  if (badId) {
    ri.IsError = true;
    ri.Message = std::string(kInvalidId);
  }
  // The mark holds the list's place in the answer, and Data must be set before the answer is
  // handed to the stream. The rows are shaped one by one as they are read, so the whole list is
  // never held in memory here.
  if (all && !records.err) {
    const std::string mark = wendle::WebContext::NewStreamMark();
    data.Set("Records", Value(mark));
    ri.Data = Value(data);
    toolkit::Error e =
        k.StreamJsonList(route.Answer(), mark, edition::routes::ShapedRecordItems(all, t::RawRecordJson));
    if (!e) return route.Answer();
    // After a failed stream the mark must not reach the client as if it were the records, so it is
    // cleared before the ordinary answer is given.
    data.Set("Records", Value());
    ri.IsError = true;
    ri.Message = e.Text();
  }
  ri.Data = Value(data);
  return route.Answer();
}

// ---- look-up lists ----

Value OcirTrancheController::Distinct(wendle::WebContext& k, std::string_view field) {
  // The frame opens the request and is false when the request must go no further; the empty Value
  // is then all that is returned. The handlers below follow the same steps.
  a::Frame f(*base, k, a::AnalysisPolicy("Get Data"));
  if (!f) return {};
  a::Rows r = a::Pipe(*base, "RawOCIRTranche", t::DistinctValuesPipeline(field));
  // Read returns true when there was no cursor, which needs an answer of its own; otherwise Done
  // answers with the rows.
  if (f.Read(r)) return f.NoCursor(Value());
  return f.Done(Value(r.rows));
}

namespace {

// Starts from the policy Distinct uses and changes just two flags, so any other change to
// AnalysisPolicy reaches GetFunct and GetCountryWithoutDistinct too.
a::FramePolicy PlainTextPolicy() {
  a::FramePolicy p = a::AnalysisPolicy("Get Data");
  p.requestLog = true;
  p.numberedFetch = false;
  return p;
}

}  // namespace

Value OcirTrancheController::GetFunct(wendle::WebContext& k) {
  a::Frame f(*base, k, PlainTextPolicy());
  if (!f) return {};
  a::Rows r = a::Pipe(*base, "RawOCIRTranche", t::FunctionPairsPipeline());
  if (f.Read(r)) return f.NoCursor(Value());
  return f.Done(Value(r.rows));
}

Value OcirTrancheController::GetCountryWithoutDistinct(wendle::WebContext& k) {
  a::Frame f(*base, k, PlainTextPolicy());
  if (!f) return {};
  a::Rows r = a::Pipe(*base, "RawOCIRTranche", t::ReceivingCountriesPipeline());
  if (f.Read(r)) return f.NoCursor(Value());
  return f.Done(Value(r.rows));
}

// The same record shaper as the grid's stream, so a record has the same form in both.
Value OcirTrancheController::GetAll(wendle::WebContext& k) {
  return edition::routes::TrancheGetAll(*base, k, t::RawRecordJson);
}

// ---- export ----

namespace {

// Has the same three keys as the success answer at the end of GetExcel, so the page can read
// either one.
Value ExportFailure(const std::string& msg) {
  return Value(M{{"Success", Value(false)}, {"msg", Value(msg)}, {"error", Value(true)}});
}

}  // namespace

// Refuses before it does costly work: room in the runner, then the folder, then the count, then
// the file. IsError is cleared at the very end alone, so every earlier return leaves it as Open
// set it.
Value OcirTrancheController::GetExcel(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetExcel", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  TrancheExportRequest req;
  (void)k.GetPayload(req);  // the export runs on what was decoded
  // Taken once, before the counting, so the reserved file carries the time of the request however
  // long the count takes.
  const auto now = std::chrono::system_clock::now();

  std::vector<M> conds = t::ActiveOutsidePlaceholders();
  bool badId = false;
  if (!req.Id.empty()) badId = !t::IdCondition(req.Id, conds);
  t::AddListConditions(req, conds);
  if (!req.Servicedescription.empty()) conds.push_back(t::DescriptionContains(req.Servicedescription));
  const M match = t::AllOf(conds);
  // Take, Skip and Sort go to this printout and nowhere else in this method; the workbook is given
  // the conditions and the count, so it covers all matches and not the page on screen.
  edition::routes::PrintTrancheExportQuery(match, req.Take, req.Skip, req.Sort);

  const std::string owner = eng::ExportOwner(k);
  if (!eng::SharedExportRunner().HasRoom(owner)) {
    ri.Message = std::string(eng::kExportBusyText);
    return ExportFailure(ri.Message);
  }
  const std::string folder = ExportFolder();
  // An empty text means the folder may be used; any other text is the reason shown to the user.
  if (const std::string no = edition::FileRefusal(base->Profile().Name, owner, folder); !no.empty()) {
    ri.Message = no;
    return ExportFailure(ri.Message);
  }
  // Old files go before the new one is reserved, so the clean-up cannot touch it.
  eng::WipeOldExports(folder, "OcirTranche", retention);
  eng::RemoveExpiredIn(folder);
  a::Rows counted = a::Pipe(*base, "RawOCIRTranche",
                            List{Value(Stage("$match", Value(match))), Value(Stage("$count", Value("n")))});
  if (counted.noCursor || counted.err) {
    ri.Message = counted.noCursor ? std::string(a::kNoCursor) : "115. " + counted.err.Text();
    return ExportFailure(ri.Message);
  }
  const std::int64_t count = Counted(counted);
  // The count decides the file's kind, so it has to be known first. Exactly kRowsPerPart rows
  // still make a single file; one more makes a split export.
  auto target = eng::ReserveExport(folder, "OcirTranche", count > eng::kRowsPerPart, now);
  if (target.err) {
    ri.Message = "115. " + target.err.Text();
    return ExportFailure(ri.Message);
  }
  eng::SplitExport x = edition::routes::TrancheWorkbook(*base, match, target.value, count);
  // The same owner that HasRoom was asked about, so the running export is charged to the right
  // user.
  x.owner = owner;
  // Ids stored as texts are written as stored, not as 0.
  x.row = [](const M& doc) { return t::TrancheCells(doc, true); };
  // Taken from the reservation because x is moved into the runner next and must not be used
  // afterwards.
  const std::string name = target.value.FileName();
  if (toolkit::Error e = eng::StartSplitExport(std::move(x))) {
    ri.Message = "115. " + e.Text();
    return ExportFailure(ri.Message);
  }
  // The export has been started either way. With a bad id the logged result says so, while the
  // answer below still carries the file's name.
  if (badId) {
    ri.Message = std::string(kInvalidId);
  } else {
    ri.IsError = false;
    ri.Message = name;
  }
  return Value(M{{"Success", Value(true)}, {"msg", Value(name)}, {"error", Value(false)}});
}

}  // namespace live
