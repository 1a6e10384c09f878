/*
 * Carries a chart route from the session gate to its answer, and holds the pipeline, match and
 * paging helpers such routes share. A Frame opens with the gate, then takes the decode result, the
 * refusal checks and each read's Rows, and the Done forms turn the outcome into the answer. Two
 * flags steer that: failed_ keeps a recorded message from being overwritten by the success text,
 * while unsound_ makes the Done forms answer the failure instead of the data. A refused frame
 * sends no query through its own read methods, which return the refusal as a fetch error.
 */
#include "edition/analysis/frame.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "edition/analysis/terms.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "wendle/context.h"

namespace edition::analysis {


using toolkit::M;
using toolkit::Value;

// The policy keeps a view of the label, not a copy, so the text must outlive the frame built from
// it.
FramePolicy AnalysisPolicy(std::string_view label) {
  FramePolicy p;
  p.label = label;
  return p;
}

FramePolicy AnalysisCopyPolicy(std::string_view label) {
  FramePolicy p = AnalysisPolicy(label);
  p.logged = false;
  return p;
}

// Gives the same settings as AnalysisPolicy; a changed default in FramePolicy reaches both.
FramePolicy ChartPolicy(std::string_view label) {
  FramePolicy p;
  p.label = label;
  return p;
}

FramePolicy ChartCopyPolicy() {
  FramePolicy p = ChartPolicy("");
  p.logged = false;
  p.requestLog = true;
  return p;
}

// ri is declared before policy_ and so is built first; it must read the parameter, as policy_ does
// not exist yet at that point.
Frame::Frame(const BaseController& base, wendle::WebContext& k, const FramePolicy& policy)
    : ri(BaseController::InitialResultInfo(policy.action, policy.label)), policy_(policy) {
  SessionGate gate = base.LoadBase(k);
  passed_ = gate.Passed();
  // Leaving here keeps log_ empty, so a redirected visitor gets no action record.
  if (!passed_) return;
  // The gate ends with this constructor; taking its share into the member makes the share last as
  // long as the frame.
  runShare_ = gate.TakeReading();
  if (policy_.requestLog) k.Config.NoLog = false;
  k.Config.OutputType = wendle::OutputType::JSON;
  if (policy_.logged) log_.emplace(base, k, ri);
}

bool Frame::Decode(const toolkit::Error& e) {
  if (!e) return false;
  decodeText_ = e.Text();
  // A new record answers the failure; the route's own stays as it was. A
  // route that goes on answers what the record as filled asks for.
  if (policy_.decode != DecodePolicy::StopZeroEnvelope) {
    // Only failed_ is set, not unsound_: under Continue the route's data is still answered, with
    // IsError and this text left in the envelope.
    failed_ = true;
    ri.IsError = true;
    ri.Message = decodeText_;
  }
  return policy_.decode != DecodePolicy::Continue;
}

Value Frame::DecodeStop() const {
  switch (policy_.decode) {
    case DecodePolicy::JsonString:
      return Value(decodeText_);
    case DecodePolicy::StopEnvelope:
      return Value(ri);
    // Serves StopZeroEnvelope. Continue does not lead here, since Decode returns false for it.
    default:
      return ZeroFailure(decodeText_);
  }
}

// Nothing clears these flags again, so one failure decides the answer however many later reads
// succeed. A second call replaces the message.
void Frame::Fail(std::string message) {
  failed_ = true;
  unsound_ = true;
  ri.IsError = true;
  ri.Message = std::move(message);
}

// The two failures leave differently. Without a cursor the route must stop and answer NoCursor;
// after a broken fetch it gets false and runs on, and the Done form it ends with answers the
// failure.
bool Frame::Read(const Rows& r) {
  if (r.noCursor) {
    Fail(policy_.noCursorDataText ? r.cursorError : std::string(policy_.noCursorMessage));
    return true;
  }
  // With numberedFetch, an error "timeout" is recorded as "115. timeout"; the no-cursor messages
  // above take no number.
  if (r.err) Fail((policy_.numberedFetch ? "115. " : "") + r.err.Text());
  return false;
}

// Call it after Read returned true: the failure forms answer the message that Read put into ri.
Value Frame::NoCursor(Value empty) {
  switch (policy_.noCursor) {
    case NoCursorAnswer::Failure:
      return FailedRead();
    case NoCursorAnswer::ZeroEnvelope:
      return ZeroFailure(ri.Message);
    case NoCursorAnswer::Envelope:
      break;
  }
  // Data the route has already put into the envelope stands; the empty shape only fills a gap.
  if (ri.Data.IsNil()) ri.Data = empty;
  return Value(ri);
}

// Follows the noCursor policy for failures of every kind, but only its zero form: a route under
// Envelope gets FailedRead here, without its empty shape.
Value Frame::FailureAnswer() {
  if (policy_.noCursor == NoCursorAnswer::ZeroEnvelope) {
    failed_ = true;
    return ZeroFailure(ri.Message);
  }
  return FailedRead();
}

Value Frame::FailedRead() {
  failed_ = true;
  ri.IsError = true;
  // Drops whatever Data was set earlier, so that part figures do not go out beside the error.
  ri.Data = Value();
  return Value(ri);
}

Value Frame::Done(Value data) {
  // Figures made after a failed read are no figures: the failure answers.
  if (unsound_) return FailureAnswer();
  ri.Data = data;
  // After a decode failure under Continue this is skipped, and the envelope carries both the data
  // and the decode text.
  if (!failed_) {
    ri.IsError = false;
    ri.Message = std::string(policy_.success);
  }
  return data;
}

Value Frame::DoneEnvelope(Value data) {
  // Tested here as well as in Done, because Done's zero envelope would be lost when ri is returned
  // below.
  if (unsound_) return FailureAnswer();
  Done(std::move(data));
  return Value(ri);
}

namespace {

// Runs the aggregation and hands its cursor to `read`; false when no cursor
// came back (nothing to read or close).
bool WithCursor(const std::shared_ptr<holdra::IConnection>& conn, std::string_view collection,
                toolkit::List stages, const std::function<void(holdra::ICursor&)>& read) {
  if (!conn) return false;
  auto q = conn->NewQuery();
  q->Command("pipe", Value(std::move(stages)))->From(std::string(collection));
  auto cur = q->Cursor(M());
  if (!cur.value) {
    // The query exists even when its cursor does not, so it is closed on this way out too.
    q->Close();
    return false;
  }
  read(*cur.value);
  cur.value->Close();
  q->Close();
  return true;
}

}  // namespace

// Rows fetched before a failure have already gone to each. The caller must hand the result to
// Frame::Read before it answers figures folded from them.
Rows Stream(const std::shared_ptr<holdra::IConnection>& conn, std::string_view collection,
            toolkit::List stages, const std::function<void(const M&)>& each) {
  Rows out;
  out.noCursor = !WithCursor(conn, collection, std::move(stages), [&](holdra::ICursor& cur) {
    M row;
    while (FetchOne(cur, row, out.err) == 1) each(row);
  });
  return out;
}

std::shared_ptr<RowReader> RowReader::Open(const std::shared_ptr<holdra::IConnection>& conn,
                                           std::string_view collection, toolkit::List stages) {
  // The constructor is private, which rules out make_shared. The reader returned is never null;
  // callers look at noCursor and err instead.
  std::shared_ptr<RowReader> r(new RowReader());
  if (!conn) {
    r->noCursor = true;
    r->cursorError = "Connection is not open";
    return r;
  }
  r->q_ = conn->NewQuery();
  r->q_->Command("pipe", Value(std::move(stages)))->From(std::string(collection));
  auto cur = r->q_->Cursor(M());
  if (!cur.value) {
    r->noCursor = true;
    r->cursorError = cur.err ? cur.err.Text() : std::string(kNoCursor);
    // q_ is already set, so the destructor closes the query although no cursor came.
    return r;
  }
  r->cur_ = cur.value;
  r->firstGot_ = r->Read(r->first_);
  return r;
}

std::shared_ptr<RowReader> RowReader::Over(std::shared_ptr<holdra::ICursor> cursor,
                                           std::shared_ptr<holdra::IQuery> query) {
  std::shared_ptr<RowReader> r(new RowReader());
  r->q_ = std::move(query);
  r->cur_ = std::move(cursor);
  r->noCursor = !r->cur_;
  if (r->cur_) r->firstGot_ = r->Read(r->first_);
  return r;
}

// The cursor is closed before the query it came from, the same order as in WithCursor.
RowReader::~RowReader() {
  if (cur_) cur_->Close();
  if (q_) q_->Close();
}

int RowReader::Read(M& row) {
  // A failure sticks: once err is set each further call gives -1 without touching the cursor. A
  // reader that has no cursor gives 0, as if at its end.
  if (!cur_ || err) return err ? -1 : 0;
  return FetchOne(*cur_, row, err);
}

// The first call hands out what opening already fetched, including its 0 or -1. For rows A and B,
// opening reads A, the first Next returns A without a fetch, the second fetches B and the third
// gives 0.
int RowReader::Next(M& row) {
  if (!firstTaken_) {
    firstTaken_ = true;
    if (firstGot_ == 1) row = first_;
    first_ = M();
    return firstGot_;
  }
  return Read(row);
}

Rows First(const std::shared_ptr<holdra::IConnection>& conn, std::string_view collection,
           toolkit::List stages) {
  Rows out;
  out.noCursor = !WithCursor(conn, collection, std::move(stages), [&](holdra::ICursor& cur) {
    M row;
    // One fetch only; further rows of the aggregation are left unread.
    if (FetchOne(cur, row, out.err) == 1) out.rows.push_back(Value(row));
  });
  return out;
}

void Frame::Check(const std::vector<ListTerm>& terms) {
  for (const ListTerm& t : terms) {
    // Sets no text, so Refusal falls back to kOperatorElement. The flag is not reset for a list
    // that passes, and several calls add up.
    if (HasOperatorElement(*t.list)) refused_ = true;
  }
}

void Frame::Refuse(std::string text) {
  // The first refusal wins: after Check has refused, a later text is ignored.
  if (refused_) return;
  refused_ = true;
  refusal_ = std::move(text);
}

Value Frame::RefusedAnswer() {
  refused_ = true;
  // Worded as Read would word the refusal of a frame's own read, so both kinds of route answer
  // alike.
  Fail((policy_.numberedFetch ? "115. " : "") + std::string(kOperatorElement));
  return FailureAnswer();
}

namespace {
Rows Refusal(const std::string& text) {
  Rows r;
  r.err = toolkit::Error::New(text.empty() ? std::string(kOperatorElement) : text);
  return r;
}
}  // namespace

Rows Frame::Pipe(const BaseController& base, std::string_view collection,
                 toolkit::List stages) const {
  if (refused_) return Refusal(refusal_);
  // The qualifier is needed: inside the class a plain Pipe would name this method and call itself.
  // The same goes for the other forwarding reads.
  return analysis::Pipe(base, collection, std::move(stages));
}

Rows Frame::KeptPipe(const BaseController& base, std::string_view collection,
                     toolkit::List stages) const {
  if (refused_) return Refusal(refusal_);
  return analysis::KeptPipe(base, collection, std::move(stages));
}

bool Frame::KeptAnswerOf(const BaseController& base, std::string_view collection, const toolkit::List& stages,
                         std::string_view what, Value& out) {
  // Cleared first, so that after an early false KeepAnswer does not work with the place of an
  // earlier call.
  kept_ = KeptRead{};
  if (refused_ || !base.Ctx.Connection) return false;
  // The key joins what and the stages; anything else that shapes the answer must be part of what,
  // or two different answers would share one place.
  kept_ = KeptFor(base.Ctx.Connection.get(), collection, KeptKey(what, Value(stages)));
  return KeptAnswers::Shared().FindOrClaim(kept_, out, reading_);
}

void Frame::KeepAnswer(const Value& answer, const Rows& r) {
  // An answer is kept only from a whole read on a frame with no failure or refusal, as a kept one
  // would be served again to later requests.
  if (r && !unsound_ && !refused_) KeptAnswers::Shared().Keep(kept_, answer);
  // Runs whether or not the answer was kept, so the claim ends here and not with the frame.
  reading_.Release();
}

Rows Frame::Grouped(const BaseController& base, std::string_view collection,
                    std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
                    std::vector<std::string> group) const {
  if (refused_) return Refusal(refusal_);
  return analysis::Grouped(base, collection, std::move(where), aggr, std::move(group));
}

Rows Frame::GroupedEach(const BaseController& base, std::string_view collection,
                        std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
                        std::vector<std::string> group,
                        const std::function<void(const M&)>& each) const {
  // When refused, each is not called at all.
  if (refused_) return Refusal(refusal_);
  return analysis::GroupedEach(base, collection, std::move(where), aggr, std::move(group), each);
}

Rows Frame::GroupedEachNamed(const BaseController& base, std::string_view collection,
                             std::vector<holdra::Filter> where,
                             const std::vector<std::string>& group,
                             const std::vector<std::string>& names,
                             const std::function<void(const M&)>& each) const {
  if (refused_) return Refusal(refusal_);
  return analysis::GroupedEachNamed(base, collection, std::move(where), group, names, each);
}

Rows Frame::MatchingEach(const BaseController& base, std::string_view collection,
                         std::vector<holdra::Filter> where,
                         const std::function<void(const M&)>& each) const {
  if (refused_) return Refusal(refusal_);
  return analysis::MatchingEach(base, collection, std::move(where), each);
}

namespace {

// Streams the held records where the mark stands in the answer; false when
// the answer cannot be streamed (the records are then still held).
bool StreamHeld(wendle::WebContext& k, const Value& answer, const std::string& mark,
                const std::shared_ptr<std::vector<M>>& held) {
  // The closure shares ownership of the records, so they live as long as it does, and it keeps its
  // own position between calls.
  auto next = [held, at = std::size_t{0}](Value& item) mutable {
    if (at == held->size()) return 0;
    item = Value(std::move((*held)[at]));
    (*held)[at++] = M();
    return 1;
  };
  // StreamJsonList gives true when it could not stream, hence the negation.
  return !k.StreamJsonList(answer, mark, next);
}

toolkit::List ListOf(std::vector<M>& records) {
  toolkit::List whole = toolkit::List::Make();
  // Moves the records out, so the vector is spent afterwards.
  for (M& r : records) whole.push_back(Value(std::move(r)));
  return whole;
}

}  // namespace

Value Frame::DoneStreamedRecords(wendle::WebContext& k, std::int64_t count,
                                 std::vector<M> records) {
  // Shared because std::function needs a copyable callable; copies of the closure then share one
  // set of records.
  auto held = std::make_shared<std::vector<M>>(std::move(records));
  return DoneStreamedRecords(k, count, [held, at = std::size_t{0}](Value& item) mutable {
    if (at == held->size()) return 0;
    item = Value(std::move((*held)[at]));
    (*held)[at++] = M();
    return 1;
  });
}

Value Frame::DoneStreamedRecords(wendle::WebContext& k, std::int64_t count,
                                 std::function<int(Value&)> next) {
  if (unsound_) return FailureAnswer();
  // The mark holds the place of the list: the envelope is built with it as "Records", and the
  // stream writes the records where it stands.
  const std::string mark = wendle::WebContext::NewStreamMark();
  const Value envelope = DoneEnvelope(Value(M{{"Count", Value(count)}, {"Records", Value(mark)}}));
  // A list that cannot be streamed takes nothing from next.
  if (!k.StreamJsonList(envelope, mark, next)) return envelope;
  toolkit::List whole = toolkit::List::Make();
  // Nothing has been drawn from next yet, so this gathers the full list. Any result other than 1
  // ends it, and count is sent as given, not compared with the records.
  for (Value item; next(item) == 1;) whole.push_back(item);
  // Finishes a second time, so that the real list replaces the mark in ri.
  return DoneEnvelope(Value(M{{"Count", Value(count)}, {"Records", Value(whole)}}));
}

Value Frame::DoneStreamedList(wendle::WebContext& k, std::vector<M> records) {
  if (unsound_) return FailureAnswer();
  const std::string mark = wendle::WebContext::NewStreamMark();
  // Here the mark alone is the whole answer, since Done returns the bare data.
  const Value answer = Done(Value(mark));
  auto held = std::make_shared<std::vector<M>>(std::move(records));
  if (StreamHeld(k, answer, mark, held)) return answer;
  return Done(Value(ListOf(*held)));
}

Rows Frame::Stream(const std::shared_ptr<holdra::IConnection>& conn, std::string_view collection,
                   toolkit::List stages, const std::function<void(const M&)>& each) const {
  if (refused_) return Refusal(refusal_);
  return analysis::Stream(conn, collection, std::move(stages), each);
}

// ---- the match ----

M Match(const std::vector<ListTerm>& terms, MatchVariant v) {
  M m = M::Make();
  std::string prefix;
  switch (v) {
    case MatchVariant::Raw:
      m.Set("active", Value("Y"));
      break;
    case MatchVariant::Grouped:
      prefix = "_id.";
      break;
    case MatchVariant::SummaryBox:
      prefix = "key.";
      m.Set("key.active", Value("Y"));
      break;
    case MatchVariant::Report:
      break;
  }
  for (const ListTerm& t : terms) {
    PutListTerm(m, prefix + std::string(t.field), *t.list, EmptyListRule::NoTerm);
  }
  return m;
}

namespace {
std::string TrimBlank(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}
}  // namespace

// With merge, rows "Cards - A" 2, "Loans" 1 and "Cards - B" 3 become "Cards" 5 and "Loans" 1. The
// map has no order of its own, so order remembers when each name first came.
toolkit::List MergeFteRows(const toolkit::List& rows, bool merge, std::size_t cap) {
  std::unordered_map<std::string, double> sums;
  std::vector<std::string> order;
  for (const Value& v : rows.items()) {
    const M row = v.ToMap();
    std::string name = row.GetString("_id");
    if (merge) {
      const auto dash = name.find('-');
      // Only names with a "-" are trimmed; "Cards " without one stays apart from "Cards".
      if (dash != std::string::npos) name = TrimBlank(name.substr(0, dash));
    }
    auto [it, fresh] = sums.try_emplace(name, 0.0);
    it->second += row.GetFloat64("Count");
    if (fresh) order.push_back(name);
  }
  toolkit::List out = toolkit::List::Make();
  for (const std::string& name : order) {
    // The cap is applied after all rows are summed, so a row far down still adds to a group that
    // is kept.
    if (out.size() == cap) break;
    out.push_back(Value(M{{"_id", Value(name)}, {"Count", Value(sums[name])}}));
  }
  return out;
}

M Stage(std::string_view op, Value body) { return M{{std::string(op), std::move(body)}}; }

toolkit::List Stages(std::initializer_list<M> stages) {
  toolkit::List l = toolkit::List::Make();
  for (const M& s : stages) l.push_back(Value(s));
  return l;
}

PageBounds BoundedPage(std::int64_t skip, std::int64_t take) {
  PageBounds p;
  p.take = std::min(take, kMaxPageRows);
  // With take at most 10000, this limit keeps skip + take within the int64 range. A request for
  // skip 5, take 25000 becomes 5 and 10000.
  p.skip = std::min(skip, std::numeric_limits<std::int64_t>::max() - kMaxPageRows);
  return p;
}

bool PageCut(std::int64_t skip, std::int64_t take, std::int64_t count) {
  // Needs take as requested: one already cut by BoundedPage can never exceed the limit. With take
  // 25000 and skip 5000, a count of 15000 leaves exactly 10000 rows and is no cut, while 15001 is.
  // A negative skip counts as 0.
  return take > kMaxPageRows && count - std::max<std::int64_t>(skip, 0) > kMaxPageRows;
}

void SayPageCut(M& grid, std::int64_t skip, std::int64_t take, std::int64_t count) {
  if (PageCut(skip, take, count)) grid.Set(std::string(kPageLimitKey), Value(kMaxPageRows));
}

}  // namespace edition::analysis
