/*
 * Runs the aggregations and writes of the steps over a connection that each step holds for itself.
 * A step checks Error() before it uses Conn(), then either lets a pipeline write its own target
 * through RunOut, or takes the rows from RunPipe, shapes them and stores them with BatchedInsert
 * or a save query. The small builders at the end compose the maps and lists those pipelines are
 * made of.
 */
#include "live/widgets/pipe.h"

#include "config/config.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"

namespace live::widgets::detail {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

StepConnection::StepConnection() {
  auto made = config::PrepareConnection("live", kStepConnectTimeoutSeconds);
  if (made.err || !made.value) {
    // A missing connection without an error still gets a text, so Error() is set whenever conn_ is
    // empty and callers need to test only that.
    err_ = made.err ? made.err : toolkit::Error::New("no connection");
    config::StdLog(err_.Text());
    return;
  }
  conn_ = made.value;
}

StepConnection::~StepConnection() {
  if (conn_) conn_->Close();
}

PipeRows RunPipe(holdra::IConnection& c, const std::string& coll, const List& stages) {
  PipeRows out;
  auto q = c.NewQuery();
  auto cur = q->Command("pipe", Value(stages))->From(coll)->Cursor(M());
  if (cur.err || !cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  out.err = holdra::FetchInto(*cur.value, out.rows, 0, false);
  cur.value->Close();
  q->Close();
  return out;
}

std::string RunOut(holdra::IConnection& c, const std::string& coll, const List& stages) {
  PipeRows r = RunPipe(c, coll, stages);
  if (r.noCursor) return std::string(kNoCursor);
  if (r.err) return r.err.Text();
  return std::string(kSuccess);
}

std::string OutStep(const std::string& source, const List& stages) {
  StepConnection sc;
  if (sc.Error()) return sc.Error().Text();
  return RunOut(sc.Conn(), source, stages);
}

bool HoldsRows(holdra::IConnection& c, const std::string& coll) {
  auto q = c.NewQuery();
  auto cur = q->From(coll)->Take(1)->Cursor(M());
  bool found = false;
  if (!cur.err && cur.value) {
    std::vector<M> rows;
    // A failed read gives false just as an empty collection does, so false alone does not prove
    // that the collection is empty.
    found = !holdra::FetchInto(*cur.value, rows, 0, false) && !rows.empty();
    cur.value->Close();
  }
  q->Close();
  return found;
}

toolkit::Error ClearStaging(holdra::IConnection& c, const std::string& coll) {
  auto q = c.NewQuery();
  toolkit::Error e = q->Delete()->From(coll)->Exec(M());
  q->Close();
  return e;
}

std::shared_ptr<holdra::IQuery> OpenSave(holdra::IConnection& c, const std::string& coll) {
  auto q = c.NewQuery();
  q->From(coll)->SetConfig(holdra::ConfigMultiExec, Value(true))->Save();
  return q;
}

toolkit::Error SaveRow(holdra::IQuery& save, const M& row) {
  return save.Exec(M{{"data", Value(row)}});
}

BatchedInsert::BatchedInsert(holdra::IConnection& c, std::string coll, std::function<void(std::size_t)> done)
    : c_(c), coll_(std::move(coll)), done_(std::move(done)), batch_(toolkit::List::Make()) {}

bool BatchedInsert::Add(const M& doc) {
  if (err_) return false;
  batch_.push_back(Value(doc));
  // Below 1000 documents this returns true without writing; the 1000th reaches Flush, whose result
  // tells whether the batch was stored.
  return batch_.size() < kBatch || Flush();
}

toolkit::Error BatchedInsert::Finish() {
  if (!err_ && !batch_.empty()) Flush();
  return err_;
}

bool BatchedInsert::Flush() {
  auto q = c_.NewQuery();
  q->From(coll_)->Insert();
  err_ = q->Exec(M{{"data", Value(batch_)}});
  q->Close();
  // Counted before the list is replaced, because done_ reports the documents just written. A
  // failed batch is dropped as well, and err_ then keeps Add and Finish from writing again.
  const std::size_t n = batch_.size();
  batch_ = toolkit::List::Make();
  if (err_) return false;
  if (done_) done_(n);
  return true;
}

M FieldRefs(const std::vector<std::string>& keys) {
  M m = M::Make();
  for (const std::string& k : keys) m.Set(k, Value("$" + k));
  return m;
}

M LiftGroupKeys(const std::vector<std::string>& keys) {
  // In a projection the 0 drops the group key itself, while its members move to the top level:
  // "region" is read from "$_id.region".
  M m{{"_id", Value(0)}};
  for (const std::string& k : keys) m.Set(k, Value("$_id." + k));
  return m;
}

List Texts(const std::vector<std::string>& items) {
  List l = List::Make();
  for (const std::string& s : items) l.push_back(Value(s));
  return l;
}

Value Stage(std::string_view name, Value body) { return Value(M{{std::string(name), std::move(body)}}); }

std::string KeyText(const M& row, std::string_view key) { return row.GetString(key); }

}  // namespace live::widgets::detail
