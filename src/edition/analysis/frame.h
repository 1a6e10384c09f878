// The frame of the analysis chart routes (summary boxes, barriers, FTE,
// assets, providers) in both route sets: session gate, JSON output, the
// envelope and its action record, the decoded filter record, the match of
// its lists, the pipe read and the failure texts. What differs between the
// routes and their copies is data (`FramePolicy`); a route body reads:
//
//   Frame f(base, k, policy);
//   if (!f) return {};                       // redirected to the login page
//   FilterAnalysisWidget req;
//   if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
//   Rows r = Pipe(base, "RawOCIRTranche", stages);
//   if (f.Read(r)) return f.NoCursor(Value(List::Make()));
//   return f.Done(shaped);                   // the action record is written here
//
// The action record is written by a guard declared after the envelope, so
// it runs on every way out, with the envelope as the route last left it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/lookup.h"
#include "edition/base/base.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}
namespace holdra {
class IConnection;
}

namespace edition::analysis {

// What a route answers when the query gives no cursor: always a failure the
// page can see, never null or an empty shape that reads as "no rows".
enum class NoCursorAnswer {
  Failure,     // the envelope: IsError, the failure's text, no Data (FailedRead)
  Envelope,    // the whole envelope (Data the route's shape for no rows)
  ZeroEnvelope,  // IsError, the message, every other field zero
};

// What a body that fails to decode does.
enum class DecodePolicy {
  Continue,       // recorded; the route goes on with the record as filled
  StopZeroEnvelope,  // answered at once: IsError, the text, every other field zero
                     // (a new record: the route's own envelope and its action
                     // record stay as they were)
  JsonString,     // answered at once: the text itself as a JSON string
  StopEnvelope,   // answered at once: the route's own envelope with the text, no data
};


struct FramePolicy {
  std::string_view label;  // the envelope's first message
  bool logged = true;      // an action record is written
  bool requestLog = false;  // the framework's own request log line stays on
  NoCursorAnswer noCursor = NoCursorAnswer::Failure;
  std::string_view noCursorMessage = kNoCursor;
  bool noCursorDataText = false;  // the message is the data layer's own text instead
  DecodePolicy decode = DecodePolicy::Continue;
  bool numberedFetch = true;  // a fetch failure is "115. " + the error text
  std::string_view action = "Get Data";           // the envelope's action
  std::string_view success = "Get Data Success";  // its message on success
};

// The first set of the summary-box, FTE, donut and asset routes: an action
// record.
FramePolicy AnalysisPolicy(std::string_view label);
// Their copies: no action record, otherwise the same answers.
FramePolicy AnalysisCopyPolicy(std::string_view label);
// The provider charts: an action record.
FramePolicy ChartPolicy(std::string_view label);
// Their copies: no envelope, no action record, the request log line on.
FramePolicy ChartCopyPolicy();

class Frame {
 public:
  Frame(const BaseController& base, wendle::WebContext& k, const FramePolicy& policy);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // False: the visitor was redirected; the route returns at once.
  explicit operator bool() const { return passed_; }

  // Records a decode failure; true when the route must answer DecodeStop().
  bool Decode(const toolkit::Error& e);
  toolkit::Value DecodeStop() const;

  // Records a read's failure (no cursor, or a fetch that failed part-way);
  // true when no cursor came (answer NoCursor()). After a recorded failure
  // the Done forms below answer FailedRead(): figures folded from the rows
  // read before a failure are never answered as a success.
  bool Read(const Rows& r);
  // Records a failure text as a read failure would (Done then answers it).
  void Fail(std::string message);
  // The no-cursor answer by the policy; `empty` is the route's shape for no
  // rows (the Envelope form's Data).
  toolkit::Value NoCursor(toolkit::Value empty);

  // The answer of a route whose read failed part-way (or gave no cursor)
  // where it would otherwise answer figures made from part of the rows: the
  // envelope with IsError, the recorded failure, no Data.
  toolkit::Value FailedRead();

  // Data into the envelope, success unless a failure was recorded; the
  // data itself as the answer. After a read's failure (Read, Fail): the
  // failure instead (FailedRead; the zero envelope under that policy). A body that did not decode, where the
  // policy goes on, still answers the data, the envelope keeping the text.
  toolkit::Value Done(toolkit::Value data);
  // The same, answering the envelope.
  toolkit::Value DoneEnvelope(toolkit::Value data);

  // Request lists that hold an operator document are refused before any
  // query: the reads below then answer the refusal as a failed fetch.
  void Check(const std::vector<ListTerm>& terms);
  // The same for a condition that the route refuses to send (the text is
  // the refusal's).
  void Refuse(std::string text);
  // For a route that reads outside the frame: a request list held an
  // operator document (the request decoders mark it: LookupRequest::refused,
  // NamedRequest::refused), so the request is refused before any read, as a
  // failed fetch of kOperatorElement; the route answers this.
  toolkit::Value RefusedAnswer();
  Rows Pipe(const BaseController& base, std::string_view collection, toolkit::List stages) const;
  // Pipe with the rows kept for the collection's contents (analysis::KeptPipe).
  Rows KeptPipe(const BaseController& base, std::string_view collection, toolkit::List stages) const;
  // For a route whose answer is made from one read alone: the answer made
  // before from the same read (what names the route and what else its
  // answer depends on; the stages over the collection's same contents, see
  // kept.h) into out, true. Otherwise false, and KeepAnswer then keeps the
  // answer made from that read once it went through whole.
  bool KeptAnswerOf(const BaseController& base, std::string_view collection, const toolkit::List& stages,
                    std::string_view what, toolkit::Value& out);
  void KeepAnswer(const toolkit::Value& answer, const Rows& r);
  // A query of conditions, aggregates and grouping fields (analysis::Grouped).
  Rows Grouped(const BaseController& base, std::string_view collection,
               std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
               std::vector<std::string> group) const;
  Rows Stream(const std::shared_ptr<holdra::IConnection>& conn, std::string_view collection,
              toolkit::List stages, const std::function<void(const toolkit::M&)>& each) const;
  // Grouped with the rows handed to `each` as they come (analysis::GroupedEach).
  Rows GroupedEach(const BaseController& base, std::string_view collection,
                   std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
                   std::vector<std::string> group,
                   const std::function<void(const toolkit::M&)>& each) const;
  // The same under names of the caller's (analysis::GroupedEachNamed).
  Rows GroupedEachNamed(const BaseController& base, std::string_view collection,
                        std::vector<holdra::Filter> where, const std::vector<std::string>& group,
                        const std::vector<std::string>& names,
                        const std::function<void(const toolkit::M&)>& each) const;

  // The matching documents handed to `each` as read (analysis::MatchingEach).
  Rows MatchingEach(const BaseController& base, std::string_view collection,
                    std::vector<holdra::Filter> where,
                    const std::function<void(const toolkit::M&)>& each) const;

  // DoneEnvelope of {"Count": count, "Records": records}, the records
  // written to the connection one by one as the answer goes out (each let go
  // once written), in the very text the whole envelope would have. Answers
  // the envelope as DoneEnvelope does when it cannot stream.
  toolkit::Value DoneStreamedRecords(wendle::WebContext& k, std::int64_t count,
                                     std::vector<toolkit::M> records);
  // The same with each record made as it is written: next gives 1 and the
  // record, 0 after the last.
  toolkit::Value DoneStreamedRecords(wendle::WebContext& k, std::int64_t count,
                                     std::function<int(toolkit::Value&)> next);
  // Done of the records as a bare list, written out the same way.
  toolkit::Value DoneStreamedList(wendle::WebContext& k, std::vector<toolkit::M> records);

  bool Failed() const { return failed_; }
  // True once Check or Refuse refused the request: its reads answer the refusal.
  bool Refused() const { return refused_; }
  ResultInfo ri;

 private:
  toolkit::Value FailureAnswer();
  const FramePolicy policy_;
  // The session gate's share of the publish guard: the route's reads find
  // one run. Declared before what the frame writes as it ends (let go last).
  toolkit::PublishGuard::Share runShare_;
  bool passed_ = false;
  bool failed_ = false;
  bool unsound_ = false;  // a read (or the route) failed: Done answers the failure
  bool refused_ = false;
  std::string refusal_;
  std::string decodeText_;
  std::optional<ActionLogGuard> log_;  // after ri: written before ri goes
  KeptRead kept_;  // KeptAnswerOf's place
  KeptReading reading_;  // its claim on the read, until KeepAnswer or the frame ends
};

// ---- the standard request record ----

// The fourteen filter lists of the chart requests, declared and listed as
// record fields in the standard order; records that add fields of their own
// use both macros.
#define NV_ANALYSIS_LISTS                                                                    \
  std::vector<toolkit::Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry,          \
      SupplierLegalEntity, LegalSignatory, Suppliertype, Categoryname, Pfpcritical,           \
      Cefcritical, Productfunction, Region, Functiontype, Parentprocessname, GPO
#define NV_ANALYSIS_LIST_FIELDS                                                               \
  NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),        \
      NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),        \
      NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),                   \
      NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype),                    \
      NV_FIELD(Parentprocessname), NV_FIELD(GPO)

// The standard request record: the fourteen lists; the JSON keys are the
// field names.
struct FilterAnalysisWidget {
  NV_ANALYSIS_LISTS;
  NORVEX_RECORD(FilterAnalysisWidget, "analysis.FilterAnalysisWidget", NV_ANALYSIS_LIST_FIELDS)
};

// Where the filter fields stand in the documents read.
enum class MatchVariant {
  Raw,        // plain keys, "active" = "Y" first
  Grouped,    // "_id." + key, no active term
  SummaryBox, // "key." + key, "key.active" = "Y" first
  Report,     // plain keys, no active term
};

// The match: the active term of the variant, then {"$in": list} for every
// non-empty list under its key.
toolkit::M Match(const std::vector<ListTerm>& terms, MatchVariant v);

// Reads the aggregation over the connection one row at a time, handing each
// row to `each`; the result holds no rows. The end of the rows is no failure.
Rows Stream(const std::shared_ptr<holdra::IConnection>& conn, std::string_view collection,
            toolkit::List stages, const std::function<void(const toolkit::M&)>& each);

// An aggregation's rows read one at a time from a cursor that stays open
// while an answer is streamed to the client. Opening reads the first row
// (which runs the query), so that a query that cannot start is known before
// anything is answered; the rows then come as Next is called.
class RowReader {
 public:
  // noCursor / err as Pipe would set them for the query's start.
  static std::shared_ptr<RowReader> Open(const std::shared_ptr<holdra::IConnection>& conn,
                                         std::string_view collection, toolkit::List stages);
  // The same over a cursor made elsewhere (a find), which it then owns, as
  // the query it came from when one is given.
  static std::shared_ptr<RowReader> Over(std::shared_ptr<holdra::ICursor> cursor,
                                         std::shared_ptr<holdra::IQuery> query = nullptr);
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  bool noCursor = false;
  std::string cursorError;  // the cursor's own failure text (as Rows::cursorError)
  toolkit::Error err;       // the failure of a read (the first, or a later one)
  // The next row: 1; 0 after the last; -1 on a failure (err).
  int Next(toolkit::M& row);

 private:
  RowReader() = default;
  int Read(toolkit::M& row);
  std::shared_ptr<holdra::IQuery> q_;
  std::shared_ptr<holdra::ICursor> cur_;
  toolkit::M first_;
  int firstGot_ = 0;
  bool firstTaken_ = false;
};

// The first row of the aggregation over the connection: none when there is
// none; a fetch that fails is the result's failure.
Rows First(const std::shared_ptr<holdra::IConnection>& conn, std::string_view collection,
           toolkit::List stages);

// The FTE-per-business bars: rows {_id, Count} in fetched order, summed per
// key; with merge, a key holding "-" becomes its text before the first "-",
// trimmed (the product family), standing where its first row stood. At most
// cap rows; the merged totals are not sorted again.
toolkit::List MergeFteRows(const toolkit::List& rows, bool merge, std::size_t cap);

// {op: body}.
toolkit::M Stage(std::string_view op, toolkit::Value body);
toolkit::List Stages(std::initializer_list<toolkit::M> stages);

// The page a grid request may ask for: take at most kMaxPageRows and skip
// small enough that skip + take never overflows. Values below 1 are left as
// given, for the route (or the database) to read or refuse as before.
inline constexpr std::int64_t kMaxPageRows = 10000;
struct PageBounds {
  std::int64_t skip = 0;
  std::int64_t take = 0;
};
PageBounds BoundedPage(std::int64_t skip, std::int64_t take);

// A page cut to kMaxPageRows says so beside its count: the grid's answer
// gets "PageLimit" (the most rows a page holds) when more rows were asked
// (take) and more match after skip (count) than a page holds, so that the
// rows are never read as all of those asked. Nothing is set otherwise.
inline constexpr std::string_view kPageLimitKey = "PageLimit";
bool PageCut(std::int64_t skip, std::int64_t take, std::int64_t count);
void SayPageCut(toolkit::M& grid, std::int64_t skip, std::int64_t take, std::int64_t count);

}  // namespace edition::analysis
