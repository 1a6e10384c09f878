/*
 * Builds the conditions of the report exports and runs an export inside the request.
 * RunReportExport joins the conditions into one match, which serves both the count and the written
 * rows. It takes the owner's place before it cleans old files, counts, reserves a target and hands
 * the job to the split engine, so an early refusal leaves the folder untouched. Failures go
 * through one helper that sets the envelope and the answer alike.
 */
#include "edition/reports/export.h"

#include <cctype>
#include <filesystem>

#include "edition/analysis/scenarios.h"
#include "edition/base/madefiles.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/splitexport.h"
#include "edition/engines/tempfiles.h"
#include "edition/helper/dates.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::reports {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace eng = edition::engines;

namespace {

Value Failure(ResultInfo& ri, const std::string& text) {
  ri.IsError = true;
  ri.Message = text;
  return Value(M{{"Success", Value(false)}, {"msg", Value(text)}, {"error", Value(true)}});
}

// The $and operator takes no empty array, so no conditions become an empty match, which every
// document meets.
M Match(const List& conditions) {
  if (conditions.size() == 0) return M::Make();
  return M{{"$and", Value(conditions)}};
}

// The number of documents meeting the conditions; nullopt without a cursor
// or when the count cannot be read.
toolkit::Outcome<std::int64_t> Count(holdra::IConnection& conn, const std::string& collection,
                                     const M& match) {
  auto q = conn.NewQuery();
  List stages{Value(M{{"$match", Value(match)}}), Value(M{{"$count", Value("n")}})};
  q->Command("pipe", Value(stages))->From(collection);
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    // The text must stay exactly kNoCursorText: RunReportExport compares it to tell a missing
    // cursor from other failures.
    return {0, toolkit::Error::New(std::string(eng::kNoCursorText))};
  }
  Value v{List::Make()};
  toolkit::Error e = cur.value->Fetch(v, 0, false);
  // Cursor and query are closed before the error is looked at, so a failed fetch releases them
  // too.
  cur.value->Close();
  q->Close();
  if (e) return {0, toolkit::Error::New("115. " + e.Text())};
  const List* rows = v.AsList();
  // A $count stage gives no document at all when nothing matched, so an empty result is a count of
  // 0 and not a failure.
  if (!rows || rows->size() == 0) return {0, {}};
  return {rows->at(0).ToMap().GetInt("n"), {}};
}

}  // namespace

// Quoting makes the user's text literal: in "Co. (UK)" the dot and the brackets match only
// themselves.
M ContainsText(const std::string& field, const std::string& text) {
  return M{{field, Value(M{{"$regex", Value(".*" + holdra::QuoteRegexMeta(text) + ".*")},
                           {"$options", Value("i")}})}};
}

// An empty list would match no document, which is why BarrierConditions calls this only for
// selections that hold something.
M InList(const std::string& field, const std::vector<Value>& list) {
  return M{{field, Value(M{{"$in", Value(List(list))}})}};
}

// The condition is written in both cases, so a caller may add it without looking at the result; a
// $in over an empty list is the one that matches nothing.
bool IdCondition(const std::string& id, M& out) {
  toolkit::ObjectId oid;
  if (id.size() == 24 && toolkit::ObjectId::FromHex(id, oid)) {
    out = M{{"_id", Value(oid)}};
    return true;
  }
  out = M{{"_id", Value(M{{"$in", Value(List::Make())}})}};
  return false;
}

void FirstSort(const std::vector<M>& sort, std::string& field, std::string& dir) {
  field.clear();
  dir.clear();
  if (sort.empty()) return;
  const Value f = sort.front().Get("field");
  const Value d = sort.front().Get("dir");
  if (const std::string* s = f.AsString()) field = *s;
  if (const std::string* s = d.AsString()) dir = *s;
  // The cast to unsigned char is needed because tolower is undefined for negative char values, as
  // bytes outside ASCII can be. The direction keeps its letter case.
  for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

RouteScope OpenExport(const BaseController& base, wendle::WebContext& k, std::string_view action,
                      std::string_view message) {
  if (!base.Profile().Reports.ExportKeepsRequestLog) {
    return base.Open(k, action, message, wendle::OutputType::JSON);
  }
  // This branch does not go through Open, so it has to do the session check, the JSON output type
  // and the initial envelope itself. The check comes first: a request that is not admitted gets a
  // scope with an empty envelope.
  if (!base.Admit(k)) return RouteScope(base, k, false, {}, ResultInfo());
  k.Config.OutputType = wendle::OutputType::JSON;
  return RouteScope(base, k, true, {}, BaseController::InitialResultInfo(action, message));
}

// Besides the envelope it sets x.failed, which later keeps RunReportExport from overwriting this
// message with its success text.
void NoteFailure(const std::string& text, ResultInfo& ri, ReportExport& x) {
  if (text.empty()) return;
  ri.IsError = true;
  ri.Message = text;
  x.failed = true;
}

// A sort on "CountryName" with "desc" gives "-countryname". With no sort entry the direction is
// empty, so the fallback gets the "-" as well.
std::string LoggedOrder(const std::vector<M>& sort, const std::string& fallback) {
  std::string field, dir;
  FirstSort(sort, field, dir);
  if (field.empty()) field = fallback;
  return (dir == "asc" ? "" : "-") + field;
}

// A bad id does not stop the building: its condition, which matches nothing, joins the others, and
// only the result tells the caller about it.
bool BarrierConditions(const BarrierSelection& s, List& c) {
  List dummies = List::Make();
  for (std::string_view d : analysis::kPlaceholderCountries) dummies.push_back(Value(std::string(d)));
  c.push_back(Value(M{{"receivercountry", Value(M{{"$nin", Value(dummies)}})}}));
  c.push_back(Value(M{{"suppliercountry", Value(M{{"$nin", Value(dummies)}})}}));
  bool idOk = true;
  if (!s.id.empty()) {
    M id;
    idOk = IdCondition(s.id, id);
    c.push_back(Value(id));
  }
  if (!s.receivingCountry.empty()) c.push_back(Value(ContainsText("receivercountry", s.receivingCountry)));
  if (!s.supplierCountry.empty()) c.push_back(Value(ContainsText("suppliercountry", s.supplierCountry)));
  if (!s.receiverLegalEntity.empty()) c.push_back(Value(InList("receiverlegalentity", s.receiverLegalEntity)));
  if (!s.business.empty()) c.push_back(Value(ContainsText("categoryname_", s.business)));
  if (!s.supplierLegalEntity.empty()) c.push_back(Value(InList("supplierlegalentity", s.supplierLegalEntity)));
  if (!s.supplierType.empty()) c.push_back(Value(ContainsText("suppliertype", s.supplierType)));
  if (!s.product.empty()) c.push_back(Value(InList("productfunction", s.product)));
  return idOk;
}

std::string Joined(const M& doc, const char* a, const char* b) {
  return doc.GetString(a) + " - " + doc.GetString(b);
}

std::string DateCell(const Value& v) {
  if (const toolkit::Time* t = v.AsTime()) return edition::helper::LocalStampZ(*t);
  return "0001-01-01T00:00:00.000Z";
}

Value RunReportExport(const BaseController& base, ResultInfo& ri, const ReportExport& x) {
  const std::string folder = eng::ExportFolder(base.Profile(), base.Path, x.report);
  // Without a cursor the route answers nothing where the profile says so.
  auto noCursor = [&](const std::string& text) {
    // Failure runs before the profile is asked, so the envelope records the error even when the
    // route answers nothing.
    Value v = Failure(ri, text);
    if (base.Profile().Reports.ExportNoCursorAnswersNothing) return Value();
    return v;
  };
  const M match = Match(x.conditions);
  M logged{{"limit", Value(x.take)}, {"skip", Value(x.skip)},
           {"order", Value(List{Value(x.order)})}};
  if (x.conditions.size() > 0) logged.Set("where", Value(match));
  toolkit::Println("QUERY=> " + toolkit::FormatV(Value(logged)));
  if (!base.Ctx.Connection) return noCursor(std::string(eng::kNoCursorText));
  if (!x.unread.empty()) {
    if (x.unread == eng::kNoCursorText) return noCursor(x.unread);
    return Failure(ri, x.unread);
  }
  // Kept as a named local so that the owner's place lasts until the function returns, through the
  // whole write.
  const eng::ExportHold hold = eng::SharedExportRunner().Hold(x.owner);
  if (!hold) return Failure(ri, std::string(eng::kExportBusyText));
  if (const std::string no = edition::FileRefusal(base.Profile().Name, x.owner, folder); !no.empty())
    return Failure(ri, no);

  eng::WipeOldExports(folder, x.report, kExportRetention);
  eng::RemoveExpiredIn(folder);
  auto counted = Count(*base.Ctx.Connection, x.collection, match);
  if (counted.err) {
    if (counted.err.Text() == eng::kNoCursorText) return noCursor(counted.err.Text());
    return Failure(ri, counted.err.Text());
  }
  ri.Total = counted.value;
  // The comparison is strict: exactly kRowsPerPart rows still fit one workbook, one more makes a
  // split export.
  auto target = eng::ReserveExport(folder, x.report, counted.value > eng::kRowsPerPart,
                                   std::chrono::system_clock::now());
  if (target.err) return Failure(ri, target.err.Text());

  eng::SplitExport job;
  job.conn = base.Ctx.Connection;
  job.collection = x.collection;
  job.pipeline = List{Value(M{{"$match", Value(match)}})};
  job.target = target.value;
  job.partName = x.report;
  job.total = counted.value;
  job.header = x.header;
  job.headerWithoutRows = false;
  job.headerStyle.fontName = "Arial Black";
  job.headerStyle.fontSize = 10;
  job.dataStyle.fontName = "Arial";
  job.dataStyle.fontSize = 9;
  job.jobId = toolkit::ObjectId::New();
  job.keepRecord = base.Profile().ExportsWithinRequestKeepJobRecord;
  // The counter is shared because a std::function copies what it captures; copies of the row
  // callback thus go on with one count.
  auto written = std::make_shared<std::int64_t>(0);
  const auto row = x.row;
  job.row = [written, row](const M& doc) {
    // Restarts the serial for each workbook: with 50,000 rows to a part, the 50,001st document
    // sees a count of 50,000, and 50,000 % 50,000 + 1 gives 1.
    const std::int64_t serial = (*written)++ % eng::kRowsPerPart + 1;
    return row(doc, serial);
  };
  toolkit::Println(job.target.Path() + " <<<<<< file");
  const eng::JobOutcome out = eng::RunSplitExport(job);
  if (!out.done) return Failure(ri, out.error);
  // Reached only once the job is done, so a failed export is never recorded as a made file.
  edition::RecordMadeFile(target.value.Path(), x.owner);
  // A failure noted before the export stays in the envelope, though the answer below still reports
  // success with the file name.
  if (!x.failed) {
    ri.IsError = false;
    ri.Message = "Download Excel Success";
  }
  return Value(M{{"Success", Value(true)}, {"msg", Value(target.value.FileName())},
                 {"error", Value(false)}});
}

}  // namespace edition::reports
