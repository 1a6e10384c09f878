// The records' stored form, the process-wide state and the store operations.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "acl/acl.h"
#include "acl/internal.h"
#include "docstore/docstore.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace acl {

namespace {

std::mutex g_mu;  // guards the connection, the context and the last error
// Set by SetDb after Connect has succeeded, and shared with the context.
std::shared_ptr<holdra::IConnection> g_conn;
// Owned here. Ctx hands out the raw pointer, which ends with ResetStoreForTesting.
std::unique_ptr<orm::v1::DataContext> g_ctx;
std::string g_ctxErr;
// Atomic, so the duration is read and set without g_mu. 1800 seconds is half an hour.
std::atomic<std::int64_t> g_expiredSeconds{1800};

// Looked for inside error texts to tell a missing record from a failed read, so it must agree with
// the wording of the layers below.
constexpr const char* kNotFound = "Not found";

// The record in its stored form (storage keys, dates), with the id also
// under "_id" in front.
Value StoredWithId(const Value& rec) {
  // The trip to BSON and back gives the record the keys and date values it has in storage. It is
  // wrapped under "d" because BSON needs a document at the top.
  std::vector<std::uint8_t> bson;
  M wrap;
  if (toolkit::ToBson(M{{"d", rec}}, bson) ||
      toolkit::FromBson(bson.data(), bson.size(), wrap)) {
    return rec;  // the driver reports what cannot be stored
  }
  M d = wrap.Get("d").ToMap();
  M out = M::Make();
  // Set first so that it leads the document. The loop then copies the fields, "id" included.
  out.Set("_id", d.Get("id"));
  for (const auto& [k, v] : d.entries()) out.Set(k, v);
  return Value(out);
}

// CtxError takes g_mu, which is not recursive, so this must not be called with the lock held.
Error NoContext(std::string_view prefix) { return Error::New(std::string(prefix) + detail::CtxError()); }

}  // namespace

// ---- records ----

Value User::Data() const { return StoredWithId(Value(static_cast<const User&>(*this))); }
Error User::Load(const Value& doc) { return orm::detail::LoadStored(doc, RecordTypeInfo(), this); }
Error User::PreSave() {
  // An empty ID marks a new record, and only then is the login id looked up. A lookup that fails
  // counts as a user that exists, so creation is refused in doubt.
  if (ID.empty()) {
    if (IsUserExist(Value(LoginID))) return Error::New("acl user is exist");
    ID = toolkit::RandomString(32);
  }
  return {};
}

Value Group::Data() const { return StoredWithId(Value(static_cast<const Group&>(*this))); }
Error Group::Load(const Value& doc) { return orm::detail::LoadStored(doc, RecordTypeInfo(), this); }
Error Group::PreSave() {
  if (ID.empty()) ID = toolkit::RandomString(32);
  return {};
}

Value Access::Data() const { return StoredWithId(Value(static_cast<const Access&>(*this))); }
Error Access::Load(const Value& doc) { return orm::detail::LoadStored(doc, RecordTypeInfo(), this); }
Error Access::PreSave() {
  if (ID.empty()) ID = toolkit::RandomString(32);
  return {};
}

Value Session::Data() const { return StoredWithId(Value(static_cast<const Session&>(*this))); }
Error Session::Load(const Value& doc) {
  return orm::detail::LoadStored(doc, RecordTypeInfo(), this);
}

Value Token::Data() const { return StoredWithId(Value(static_cast<const Token&>(*this))); }
Error Token::Load(const Value& doc) { return orm::detail::LoadStored(doc, RecordTypeInfo(), this); }

Error Log::PreSave() {
  if (ID.empty()) ID = toolkit::RandomString(32);
  // Stamped on each save, so a time set by the caller is overwritten.
  Time = detail::Now();
  return {};
}

// ---- state ----

void SetExpiredDuration(std::chrono::seconds d) { g_expiredSeconds.store(d.count()); }
std::chrono::seconds ExpiredDuration() { return std::chrono::seconds(g_expiredSeconds.load()); }

namespace {

// One user per login id, kept by the store itself. Ids held twice already
// (a store from before the index) leave the index unmade, which is printed.
void EnsureUniqueLoginIds(holdra::IConnection& conn) {
  // Connections can wrap one another: the layers are peeled off until the mongo one is met.
  // Without one c ends as null, the cast gives null too, and the function leaves at the missing
  // session.
  holdra::IConnection* c = &conn;
  while (c && !dynamic_cast<holdra::mongo::Connection*>(c)) c = c->Wrapped();
  auto* mc = dynamic_cast<holdra::mongo::Connection*>(c);
  std::shared_ptr<docstore::Session> s = mc ? mc->SharedSession() : nullptr;
  if (!s) return;
  docstore::IndexDef def;
  def.name = "acl_users_loginid_unique";
  def.keys = {"loginid"};
  def.unique = true;
  // The embedded engine keeps no unique index but "_id" (one process holds
  // it, and SaveDataUser's check and save are one step there).
  Error e = s->EnsureIndex(mc->DatabaseName(s), "acl_users", def);
  if (e && e.Text().find("not supported by the embedded engine") == std::string::npos) {
    // Printed and not returned, so SetDb still goes on with this connection.
    toolkit::Println("acl_users: login ids are not kept unique by the store:", e.Text());
  }
}

}  // namespace

Error SetDb(std::shared_ptr<holdra::IConnection> conn) {
  if (!conn) {
    Error e = Error::New("Acl.SetDB: Test Connect: no connection given");
    std::lock_guard lk(g_mu);
    g_ctxErr = e.Text();
    return e;
  }
  {
    std::lock_guard lk(g_mu);
    g_ctxErr.clear();
  }
  // Connect runs without the lock, so a slow server does not hold up threads in Ctx. g_conn is
  // replaced only after success: a failed attempt leaves the earlier connection in place.
  if (Error e = conn->Connect()) {
    Error out = Error::New("Acl.SetDB: Test Connect: " + e.Text());
    std::lock_guard lk(g_mu);
    g_ctxErr = out.Text();
    return out;
  }
  // Must come before the move below, which leaves conn empty.
  EnsureUniqueLoginIds(*conn);
  std::lock_guard lk(g_mu);
  g_conn = std::move(conn);
  return {};
}

bool IsDuplicateKey(const Error& e) {
  // E11000 is MongoDB's code for a duplicate key, recognised by its place in the text. No error
  // gives false.
  return e && e.Text().find("E11000") != std::string::npos;
}

namespace detail {

orm::v1::DataContext* Ctx() {
  std::lock_guard lk(g_mu);
  if (g_ctx) return g_ctx.get();
  if (!g_conn) {
    g_ctxErr = "Acl.SetCtx: Test Connect: no connection has been set";
    return nullptr;
  }
  // Made on first use and then returned to each later caller, so the whole process shares one
  // context.
  g_ctx = std::make_unique<orm::v1::DataContext>();
  g_ctx->Connection = g_conn;
  return g_ctx.get();
}

std::string CtxError() {
  std::lock_guard lk(g_mu);
  return g_ctxErr.empty() ? std::string("Acl.SetCtx: Test Connect: no connection has been set")
                          : g_ctxErr;
}

void ResetStoreForTesting() {
  std::lock_guard lk(g_mu);
  g_ctx.reset();
  g_conn.reset();
  g_ctxErr.clear();
  // The same value g_expiredSeconds starts with; the two must stay equal.
  g_expiredSeconds.store(1800);
  // Runs with g_mu held, so it must not call anything that takes that lock, such as Ctx.
  ForgetLoginFailures();
}

toolkit::Time Now() { return toolkit::Time::Now().InUTC(); }

toolkit::Time AddSeconds(const toolkit::Time& t, std::int64_t seconds) {
  toolkit::Time out = t;
  // Whole seconds move and the fraction stays. A negative count goes back in time.
  out.sec += seconds;
  return out;
}

bool IsActive(const toolkit::Time& expired, const toolkit::Time& now) {
  // The moment of expiry itself still counts as active: with expired equal to now, Before is
  // false. The "$gte" in the claim of ChangePasswordToken draws the line at the same place.
  return !expired.Before(now);
}

Outcome<std::int64_t> UpdateWhere(const std::string& table, const M& selector, const M& set) {
  orm::v1::DataContext* c = Ctx();
  if (!c) return {0, Error::New(CtxError())};
  auto mc = std::dynamic_pointer_cast<holdra::mongo::Connection>(c->Connection);
  std::shared_ptr<docstore::Session> shared = mc ? mc->SharedSession() : nullptr;
  if (!shared) return {0, Error::New("Acl.Update: the connection is not an open mongo connection")};
  // The update works on a clone, closed before the result is looked at, so a failed update leaves
  // none open and the shared session stays usable.
  std::shared_ptr<docstore::Session> s = shared->Clone();
  if (!s) return {0, Error::New("Acl.Update: no database session")};
  // "$set" touches the named fields only; the rest of each matched record stays.
  auto r = s->UpdateAll(mc->DatabaseName(s), table, selector, M{{"$set", Value(set)}});
  s->Close();
  if (r.err) return {0, Error::New("Acl.Update: " + r.err.Text())};
  // The number of records the selector matched, which may be 0 without an error.
  // ChangePasswordToken relies on this: its selector asks for an unclaimed token, so 0 means
  // another use came first.
  return {r.value.matched, {}};
}

}  // namespace detail

// ---- store operations ----

namespace {

std::atomic<std::uint64_t> rightsChanges{0};

// Users, groups and access entries decide rights; sessions, tokens and log
// records do not.
void NoteRightsChange(orm::v1::IModel& o) {
  // The pointer form of dynamic_cast gives null for another type instead of throwing, so other
  // records fall through uncounted.
  if (dynamic_cast<User*>(&o) || dynamic_cast<Group*>(&o) || dynamic_cast<Access*>(&o)) {
    rightsChanges.fetch_add(1, std::memory_order_acq_rel);
  }
}

}  // namespace

// Pairs with the release half of fetch_add: a caller that sees a new count also sees what the
// counting thread wrote before it.
std::uint64_t RightsChanges() { return rightsChanges.load(std::memory_order_acquire); }

Error Save(orm::v1::IModel& o) {
  orm::v1::DataContext* c = detail::Ctx();
  if (!c) return NoContext("Acl.Save: ");
  User* u = dynamic_cast<User*>(&o);
  bool endSessions = false;
  if (u) {
    User stored;
    Error e = FindByID(stored, Value(u->ID));
    if (e && e.Text().find(kNotFound) == std::string::npos) {
      // Never replace a stored password by guesswork.
      return Error::New("Acl.Save: " + e.Text());
    }
    // The password in the given object is overwritten, with the stored one or with the empty text
    // for a new user. Setting Password and calling Save therefore changes nothing; SetPassword
    // saves through the context directly.
    u->Password = e ? std::string() : stored.Password;
    // Holds for each save of a stored user with Enable off, not only for the one that switches it
    // off.
    endSessions = !e && !u->Enable;
  }
  // Counted before and after: a reader that met the old record may have
  // cached it after the first count.
  NoteRightsChange(o);
  Error saved = c->Save(o);
  NoteRightsChange(o);
  if (saved) return Error::New("Acl.Save: " + saved.Text());
  if (endSessions) {
    // The record is already written here, so this error does not mean that the save was undone.
    if (Error e = EndUserSessions(u->ID)) {
      return Error::New("Acl.Save: the user is saved, but its sessions were not ended: " + e.Text());
    }
  }
  return {};
}

Outcome<holdra::ICursor::Ptr> Find(orm::v1::IModel& o, const holdra::Filter* filter,
                                   const M& config) {
  // A null filter selects all records. From config only integer "take" and "skip" are used, the
  // first handed on as "limit". On success the caller must close the cursor.
  orm::v1::DataContext* c = detail::Ctx();
  if (!c) return {nullptr, NoContext("Acl.Find: ")};
  M opts = M::Make();
  if (filter) opts.Set("where", Value(toolkit::List{Value(*filter)}));
  if (const Value* take = config.Find("take"); take && take->IsInteger()) {
    opts.Set("limit", Value(toolkit::ToInt(*take)));
  }
  if (const Value* skip = config.Find("skip"); skip && skip->IsInteger()) {
    opts.Set("skip", Value(toolkit::ToInt(*skip)));
  }
  auto r = c->Find(o, opts);
  if (r.err) return {nullptr, Error::New("Acl.Find: " + r.err.Text())};
  return r;
}

Error FindByID(orm::v1::IModel& o, const Value& id) {
  orm::v1::DataContext* c = detail::Ctx();
  if (!c) return NoContext("Acl.Get: ");
  if (Error e = c->GetById(o, id)) return Error::New("Acl.Get: " + e.Text());
  return {};
}

Error Delete(orm::v1::IModel& o) {
  orm::v1::DataContext* c = detail::Ctx();
  if (!c) return NoContext("Acl.Delete : ");
  NoteRightsChange(o);
  Error deleted = c->Delete(o);
  NoteRightsChange(o);
  if (deleted) return Error::New("Acl.Delete : " + deleted.Text());
  // An empty ID names no user whose sessions could be ended.
  if (User* u = dynamic_cast<User*>(&o); u && !u->ID.empty()) {
    if (Error e = EndUserSessions(u->ID)) {
      return Error::New("Acl.Delete : the user is deleted, but its sessions were not ended: " +
                        e.Text());
    }
  }
  return {};
}

namespace {

Error FindOneBy(orm::v1::IModel& o, const char* key, const Value& v, std::string_view prefix) {
  holdra::Filter f{key, "$eq", v};
  auto cur = Find(o, &f, M());
  if (cur.err) return Error::New(std::string(prefix) + cur.err.Text());
  Value doc{M::Make()};
  // Takes the first match only. An error of Fetch or Load comes back without the prefix, and an
  // empty result keeps the "Not found" that ResetPasswordByParam looks for. Load is skipped when
  // nothing was fetched, and the cursor is closed either way.
  Error e = cur.value->Fetch(doc, 1, false);
  if (!e) e = o.Load(doc);
  cur.value->Close();
  return e;
}

}  // namespace

Error FindUserByLoginID(orm::v1::IModel& o, const Value& id) {
  return FindOneBy(o, "loginid", id, "Acl.FindUserByLoginId: ");
}

Error FindUserByEmail(orm::v1::IModel& o, const std::string& email) {
  // Users without an address never match one.
  if (email.empty()) return Error::New("Acl.FindUserByEmail: Not found");
  return FindOneBy(o, "email", Value(email), "Acl.FindUserByEmail: ");
}

bool IsUserExist(const Value& id) {
  User u;
  holdra::Filter f{"loginid", "$eq", id};
  auto cur = Find(u, &f, M());
  // In doubt the answer is true: a failed query or an unreadable record counts as an existing
  // user, so PreSave does not create a second one.
  if (cur.err) return true;
  Value doc{M::Make()};
  Error e = cur.value->Fetch(doc, 1, false);
  cur.value->Close();
  // Only "Not found" proves that the login id is free.
  if (e) return e.Text().find(kNotFound) == std::string::npos;
  if (u.Load(doc)) return true;
  return !u.ID.empty();
}

}  // namespace acl
