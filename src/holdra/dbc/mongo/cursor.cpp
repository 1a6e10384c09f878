#include <string>
#include <utility>
#include <vector>

#include "docstore/docstore.h"
#include "errorlib/errorlib.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/record.h"

namespace holdra::mongo {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr std::string_view kCursorSource = "norvex.holdra.dbc.mongo";

Error FetchError(std::string_view msg) { return errorlib::Error(kCursorSource, "Cursor", "Fetch", msg); }

}  // namespace

Cursor::Cursor() = default;
Cursor::~Cursor() = default;

std::int64_t Cursor::Count() { return count_; }

void Cursor::Close() {
  if (iter_) {
    iter_->Close();
    iter_.reset();
  }
  if (session_ && !isPoolingSession_) session_->Close();
}

Error Cursor::Validate() const {
  if (ResultType == "MongoPipe" && !hasPipe_) return Error::New("Pipe is nil");
  if (ResultType == "MongoCursor" && !hasFind_) return Error::New("Query cursor is nil");
  return {};
}

Error Cursor::PrepIter() {
  if (Error e = Validate()) return e;
  if (iter_ || !session_) return {};
  if (ResultType == "MongoPipe") {
    auto made = session_->Aggregate(db_, coll_, stages_, true);
    if (made.err) return made.err;
    iter_ = std::move(made.value);
  } else if (ResultType == "MongoCursor") {
    docstore::FindOptions def;
    def.filter = filter_;
    def.projection = projection_;
    def.sort = sort_;
    def.skip = skip_;
    def.limit = limit_;
    auto made = session_->Find(db_, coll_, def);
    if (made.err) return made.err;
    iter_ = std::move(made.value);
  }
  return {};
}

Error Cursor::ResetFetch() {
  if (iter_) {
    iter_->Close();
    iter_.reset();
  }
  if (Error e = PrepIter()) return errorlib::Error(kCursorSource, "Cursor", "ResetFetch", e.Text());
  return {};
}

Error Cursor::Fetch(Value& out, int n, bool closeWhenDone) {
  struct CloseWhenDone {
    Cursor* c;
    ~CloseWhenDone() {
      if (c) c->Close();
    }
  } closer{closeWhenDone ? this : nullptr};

  if (Error e = PrepIter()) return FetchError(e.Text());
  if (!iter_) return FetchError("Iter object is not yet initialized");

  if (!IsFetchTarget(out)) return FetchError("Model object should be pointer");

  if (FetchTargetShape(out, n) == FetchShape::List) {
    if (n == 0) return FetchAll(out);
    return FetchList(out, n);
  }
  if (n == 1) return FetchOne(out);
  if (n < 0) return {};
  return FetchError("Model object should be pointer of slice");
}

// Every remaining document, with its stored types.
Error Cursor::FetchAll(Value& out) {
  List rows = List::Make();
  // In batches, which the database may make on several threads.
  constexpr std::size_t kBatch = 16384;
  std::vector<M> batch;
  for (;;) {
    batch.clear();
    const std::size_t n = iter_->NextMany(batch, kBatch);
    for (M& m : batch) rows.push_back(Value(std::move(m)));
    if (n < kBatch) break;
  }
  if (Error e = iter_->Err()) return FetchError(e.Text());
  out = Value(rows);
  return {};
}

// At most n documents (all when n is below 0), each passed through its JSON
// form. Iteration errors end the list without failing the call.
Error Cursor::FetchList(Value& out, int n) {
  List rows = List::Make();
  M doc;
  while (n < 0 || rows.size() < std::size_t(n)) {
    if (!iter_->Next(doc)) break;
    Value row;
    if (toolkit::SerdeValue(Value(doc), "json", row) || !row.AsMap()) {
      // Kept as far as it was converted.
      if (!row.AsMap()) row = Value(M::Make());
    }
    rows.push_back(row);
    doc = M();
  }
  out = Value(rows);
  return {};
}

Error Cursor::FetchOne(Value& out) {
  M doc;
  if (iter_->Next(doc)) {
    out = Value(doc);
    return {};
  }
  if (Error e = iter_->Err()) return FetchError(e.Text());
  return FetchError("Not found");
}

}  // namespace holdra::mongo
