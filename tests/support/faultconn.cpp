/*
 * Wraps a connection so that tests can make work on chosen collections fail. Rules are kept by
 * collection name under a mutex, and queries made here forward their parts to the real query,
 * looking up the rule only when Cursor, Exec, ExecOut or Prepare is called. A fetch limit is
 * handed on to a cursor wrapper that counts down its own budget. A rule set after a query is built
 * therefore still applies, while an open cursor keeps the limit it started with.
 */
#include "faultconn.h"

#include <utility>

#include "holdra/cursor.h"
#include "holdra/query.h"
#include "toolkit/value.h"

namespace testsupport {
namespace {

using holdra::ICursor;
using holdra::IQuery;
using toolkit::Error;
using toolkit::Value;

// Hands over at most `left` more documents, then fails every fetch.
class LimitedCursor : public ICursor, public std::enable_shared_from_this<LimitedCursor> {
 public:
  LimitedCursor(std::shared_ptr<ICursor> inner, std::int64_t left, std::string message)
      : inner_(std::move(inner)), left_(left), message_(std::move(message)) {}

  void Close() override { inner_->Close(); }
  std::shared_ptr<holdra::IConnection> Connection() override { return inner_->Connection(); }
  std::int64_t Count() override { return inner_->Count(); }

  // With 3 left and 5 rows delivered, a list fetch returns the first 3 together with the error,
  // and the next fetch gives an empty list and the error. If exactly 3 rows arrive, that fetch
  // adds no error and only the next one fails.
  Error Fetch(Value& out, int n, bool closeWhenDone) override {
    const bool list = holdra::FetchTargetShape(out, n) == holdra::FetchShape::List;
    if (left_ <= 0) {
      // Replaces the list so that rows of an earlier fetch are not taken for new ones; a
      // single-document target is left as it was.
      if (list) out = Value(toolkit::List::Make());
      if (closeWhenDone) inner_->Close();
      return Error::New(message_);
    }
    if (!list) {
      Error e = inner_->Fetch(out, n, closeWhenDone);
      // A failed fetch does not use up the budget.
      if (!e) --left_;
      return e;
    }
    // Read what was asked, keep what the budget allows.
    Error e = inner_->Fetch(out, n, false);
    toolkit::List kept = toolkit::List::Make();
    bool cut = false;
    if (const toolkit::List* l = out.AsList()) {
      for (const Value& row : l->items()) {
        if (left_ <= 0) {
          cut = true;
          break;
        }
        kept.push_back(row);
        --left_;
      }
    }
    // The loop reads rows through a pointer obtained from out, so out is replaced only after it
    // ends.
    out = Value(std::move(kept));
    // The inner fetch was told not to close, so the requested close happens here, also when rows
    // were cut.
    if (closeWhenDone) inner_->Close();
    if (cut) return Error::New(message_);
    return e;
  }

  Error ResetFetch() override { return inner_->ResetFetch(); }
  // Returns this wrapper and not the inner result, or callers would go on fetching past the limit.
  Ptr SetConnection(std::shared_ptr<holdra::IConnection> conn) override {
    inner_->SetConnection(std::move(conn));
    return shared_from_this();
  }
  Ptr SetThis(Ptr) override { return shared_from_this(); }

 private:
  std::shared_ptr<ICursor> inner_;
  std::int64_t left_;
  std::string message_;
};

// Passes every part to the wrapped query and applies the connection's rules
// when the query runs.
class FaultQuery : public IQuery, public std::enable_shared_from_this<FaultQuery> {
 public:
  FaultQuery(std::shared_ptr<FaultConnection> conn, std::shared_ptr<IQuery> inner)
      : conn_(std::move(conn)), inner_(std::move(inner)) {}

  // Chain ignores the pointer it is given, so the building methods rely on the inner query
  // changing itself in place.
  Ptr AddPart(holdra::QueryPart qp) override { return Chain(inner_->AddPart(std::move(qp))); }
  Ptr Aggr(std::string op, Value field, std::string alias) override {
    return Chain(inner_->Aggr(std::move(op), std::move(field), std::move(alias)));
  }
  void Close() override { inner_->Close(); }
  Ptr Command(std::string name, Value m) override {
    return Chain(inner_->Command(std::move(name), std::move(m)));
  }
  Value Config(std::string_view k, const Value& def) const override {
    return inner_->Config(k, def);
  }
  // Gives the wrapping connection, so further queries made from it come under the rules too.
  std::shared_ptr<holdra::IConnection> Connection() override { return conn_; }

  toolkit::Outcome<std::shared_ptr<ICursor>> Cursor(toolkit::M in) override {
    // The rule is a copy and the lock is already released, so the hook may call the connection's
    // own methods. Rules it changes take effect from the next lookup, not in this call.
    const FaultConnection::Rule r = conn_->RuleFor(Collection());
    if (r.before) r.before();
    // Checked ahead of the fetch limit, and the inner query is never asked for a cursor.
    if (r.noCursor) return {nullptr, Error::New(*r.noCursor)};
    auto c = inner_->Cursor(std::move(in));
    // Tests whether a limit is set, not its size: a limit of 0 still wraps the cursor and fails
    // its first fetch.
    if (!c.value || !r.fetchLimit) return c;
    return {std::make_shared<LimitedCursor>(c.value, *r.fetchLimit, r.fetchMessage), c.err};
  }

  Ptr Delete() override { return Chain(inner_->Delete()); }
  Error Exec(toolkit::M parm) override {
    // Runs before the inner call, so a failing rule keeps the write from reaching the real query.
    if (auto e = WriteFailure()) return e;
    return inner_->Exec(std::move(parm));
  }
  toolkit::Outcome<std::int64_t> ExecOut(toolkit::M parm) override {
    if (auto e = WriteFailure()) return {0, e};
    return inner_->ExecOut(std::move(parm));
  }
  Ptr From(std::string objname) override { return Chain(inner_->From(std::move(objname))); }
  Ptr Group(std::vector<std::string> groups) override {
    return Chain(inner_->Group(std::move(groups)));
  }
  bool HasConfig(std::string_view k) const override { return inner_->HasConfig(k); }
  Ptr Insert() override { return Chain(inner_->Insert()); }
  Ptr Order(std::vector<std::string> ords) override { return Chain(inner_->Order(std::move(ords))); }
  std::vector<holdra::QueryPart> Parts() const override { return inner_->Parts(); }
  // Looks up the rule like Exec does, so Prepare followed by Exec adds two to the collection's
  // query count.
  Error Prepare() override {
    if (auto e = WriteFailure()) return e;
    return inner_->Prepare();
  }
  Ptr Save() override { return Chain(inner_->Save()); }
  Ptr Select(std::vector<std::string> ss) override { return Chain(inner_->Select(std::move(ss))); }
  Ptr SetConfig(std::string_view k, Value v) override {
    return Chain(inner_->SetConfig(k, std::move(v)));
  }
  // The given connection is ignored, which keeps the query tied to the connection whose rules it
  // follows.
  Ptr SetConnection(std::shared_ptr<holdra::IConnection>) override { return shared_from_this(); }
  Ptr SetThis(Ptr) override { return shared_from_this(); }
  Ptr Skip(std::int64_t i) override { return Chain(inner_->Skip(i)); }
  Ptr Take(std::int64_t i) override { return Chain(inner_->Take(i)); }
  Ptr Update() override { return Chain(inner_->Update()); }
  Ptr Where(std::vector<holdra::Filter> fs) override { return Chain(inner_->Where(std::move(fs))); }

 private:
  // The wrapped query answers with its own self reference; callers keep
  // chaining on the seam.
  Ptr Chain(const Ptr&) { return shared_from_this(); }

  // Scans the parts on each call; the last From part holding a string wins, and without one the
  // name is empty.
  std::string Collection() const {
    std::string from;
    for (const holdra::QueryPart& p : inner_->Parts()) {
      if (p.PartType == holdra::QueryPartFrom) {
        if (const std::string* s = p.Value.AsString()) from = *s;
      }
    }
    return from;
  }

  Error WriteFailure() {
    const FaultConnection::Rule r = conn_->RuleFor(Collection());
    return r.writeFailure ? Error::New(*r.writeFailure) : Error();
  }

  std::shared_ptr<FaultConnection> conn_;
  std::shared_ptr<IQuery> inner_;
};

}  // namespace

// The object must be owned by a shared_ptr, since NewQuery and Borrowed call shared_from_this,
// which throws otherwise.
FaultConnection::FaultConnection(std::shared_ptr<holdra::IConnection> inner)
    : inner_(std::move(inner)) {}

// Different kinds of rule for one collection add up in the same entry; setting the same kind again
// overwrites it.
void FaultConnection::NoCursor(const std::string& collection, std::string message) {
  std::lock_guard lock(mu_);
  rules_[collection].noCursor = std::move(message);
}

// The number applies to each cursor opened afterwards, not to all of them together.
void FaultConnection::FailFetchAfter(const std::string& collection, std::int64_t rows,
                                     std::string message) {
  std::lock_guard lock(mu_);
  Rule& r = rules_[collection];
  r.fetchLimit = rows;
  r.fetchMessage = std::move(message);
}

void FaultConnection::FailWrites(const std::string& collection, std::string message) {
  std::lock_guard lock(mu_);
  rules_[collection].writeFailure = std::move(message);
}

void FaultConnection::BeforeCursor(const std::string& collection, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  rules_[collection].before = std::move(fn);
}

// Query counts stay, and cursors already opened with a limit keep it.
void FaultConnection::Clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

int FaultConnection::Queries(const std::string& collection) const {
  std::lock_guard lock(mu_);
  auto it = queries_.find(collection);
  return it == queries_.end() ? 0 : it->second;
}

// Counts every lookup, with or without a rule, under the same lock that reads the rule. Returning
// a copy lets callers use it after the lock is gone.
FaultConnection::Rule FaultConnection::RuleFor(const std::string& collection) {
  std::lock_guard lock(mu_);
  ++queries_[collection];
  auto it = rules_.find(collection);
  return it == rules_.end() ? Rule{} : it->second;
}

namespace {

// The seam as a connection whose Close leaves the seam (and what it wraps)
// open: a route that opens a connection of its own and closes it when done.
class BorrowedConnection : public holdra::IConnection {
 public:
  explicit BorrowedConnection(std::shared_ptr<FaultConnection> seam) : seam_(std::move(seam)) {}
  void Close() override {}
  // Reports success without reaching the seam, which must already be connected.
  toolkit::Error Connect() override { return {}; }
  std::shared_ptr<holdra::IFilterBuilder> Fb() override { return seam_->Fb(); }
  std::shared_ptr<holdra::ConnectionInfo> Info() override { return seam_->Info(); }
  // Queries come from the seam, so its rules and counts hold for borrowed connections as well.
  std::shared_ptr<holdra::IQuery> NewQuery() override { return seam_->NewQuery(); }
  std::vector<std::string> ObjectNames(holdra::ObjTypeEnum obj) override {
    return seam_->ObjectNames(obj);
  }
  void SetFb(std::shared_ptr<holdra::IFilterBuilder> fb) override { seam_->SetFb(std::move(fb)); }
  void SetInfo(std::shared_ptr<holdra::ConnectionInfo> i) override { seam_->SetInfo(std::move(i)); }
  holdra::IConnection* Wrapped() override { return seam_->Wrapped(); }

 private:
  std::shared_ptr<FaultConnection> seam_;
};

}  // namespace

std::shared_ptr<holdra::IConnection> FaultConnection::Borrowed() {
  return std::make_shared<BorrowedConnection>(shared_from_this());
}

// Unlike Close on a borrowed connection, this one does close the wrapped connection.
void FaultConnection::Close() { inner_->Close(); }
toolkit::Error FaultConnection::Connect() { return inner_->Connect(); }
std::shared_ptr<holdra::IFilterBuilder> FaultConnection::Fb() { return inner_->Fb(); }
std::shared_ptr<holdra::ConnectionInfo> FaultConnection::Info() { return inner_->Info(); }
std::shared_ptr<holdra::IQuery> FaultConnection::NewQuery() {
  // The query shares ownership of this connection, so the rules outlive the caller's own pointer.
  return std::make_shared<FaultQuery>(shared_from_this(), inner_->NewQuery());
}
std::vector<std::string> FaultConnection::ObjectNames(holdra::ObjTypeEnum obj) {
  return inner_->ObjectNames(obj);
}
void FaultConnection::SetFb(std::shared_ptr<holdra::IFilterBuilder> fb) { inner_->SetFb(std::move(fb)); }
void FaultConnection::SetInfo(std::shared_ptr<holdra::ConnectionInfo> i) {
  inner_->SetInfo(std::move(i));
}

}  // namespace testsupport
