// The remote backend over libmongoc. Each interface operation maps to one
// driver call (one server command); see remote.h for the dial and consistency
// rules.
#include "docstore/remote/remote.h"

#include <mongoc/mongoc.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/bytes.h"

namespace docstore::remote {

namespace {

using toolkit::ObjectId;

constexpr const char* kSessionClosed = "Session already closed";
constexpr const char* kPoolBusy = "no free connection in the pool within its wait time";
// The database used when neither the call nor the dial names one.
constexpr const char* kFallbackDatabase = "test";

// An M as a bson_t that borrows the encoded bytes. Not copyable: the bson_t
// points into the buffer.
class Doc {
 public:
  Doc() = default;
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  Error Load(const M& m) {
    buf_.clear();
    if (Error e = toolkit::ToBson(m, buf_)) return e;
    if (!bson_init_static(&b_, buf_.data(), buf_.size())) {
      return Error::New("bson: invalid document");
    }
    loaded_ = true;
    return {};
  }
  const bson_t* get() const { return loaded_ ? &b_ : nullptr; }

 private:
  std::vector<std::uint8_t> buf_;
  bson_t b_{};
  bool loaded_ = false;
};

// A bson_t owned here (replies filled in by the driver).
class Reply {
 public:
  Reply() { bson_init(&b_); }
  ~Reply() { bson_destroy(&b_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  bson_t* get() { return &b_; }
  // Called before handing the reply to a driver function that initialises it.
  bson_t* fresh() {
    bson_destroy(&b_);
    return &b_;
  }
  Error ToM(M& out) const { return toolkit::FromBson(bson_get_data(&b_), b_.len, out); }
  std::int64_t Int(const char* key) const {
    bson_iter_t it;
    if (bson_iter_init_find(&it, &b_, key) && BSON_ITER_HOLDS_NUMBER(&it)) {
      return bson_iter_as_int64(&it);
    }
    return 0;
  }

 private:
  bson_t b_;
};

Error Busy() { return Error::New(kPoolBusy); }

Error FromBsonT(const bson_t* b, M& out) {
  return toolkit::FromBson(bson_get_data(b), b->len, out);
}

// Replaces every occurrence of a secret in text by "*****" (the driver's
// texts about a malformed connection string may quote parts of it).
std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 5)) {
      text.replace(p, s.size(), "*****");
    }
  }
  return text;
}

// The passwords of every dial of this process, kept so that no driver log
// line can show one. Never destroyed: the driver's monitor threads may log
// while the process exits.
std::mutex& SecretsMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::string>& KnownSecrets() {
  static auto* secrets = new std::vector<std::string>;
  return *secrets;
}
void RememberSecret(const std::string& secret) {
  if (secret.empty()) return;
  std::lock_guard lock(SecretsMutex());
  auto& all = KnownSecrets();
  for (const auto& s : all) {
    if (s == secret) return;
  }
  all.push_back(secret);
}

// The driver's or the server's text of a failure, unchanged: callers compare
// some of them (e.g. "ns not found"), and after the dial none quotes the
// connection string.
Error ErrorOf(const bson_error_t& e) { return Error::New(e.message); }

// The driver's own log lines go to standard error from WARNING up, cleaned
// of every known password; its informational and debug lines (a monitor's
// retries, every half second while a server is down) are dropped.
void DriverLog(mongoc_log_level_t level, const char* domain, const char* message, void* data) {
  if (level > MONGOC_LOG_LEVEL_WARNING) return;
  std::string text;
  {
    std::lock_guard lock(SecretsMutex());
    text = Scrub(message ? message : "", KnownSecrets());
  }
  mongoc_log_default_handler(level, domain, text.c_str(), data);
}

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    mongoc_log_set_handler(DriverLog, nullptr);
  });
}

// The client pool shared by a dialled session and its clones; it lives until
// the last session using it is closed (or gone) and its last cursor is done.
struct Pool {
  mongoc_client_pool_t* pool = nullptr;

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    if (pool) mongoc_client_pool_destroy(pool);
  }
};

// A client borrowed from the pool, given back on destruction. None when the
// pool is exhausted and its connection string sets a wait limit
// ("waitQueueTimeoutMS") that passed.
class Lease {
 public:
  explicit Lease(std::shared_ptr<Pool> p) : pool_(std::move(p)) {
    client_ = mongoc_client_pool_pop(pool_->pool);
  }
  ~Lease() {
    if (client_) mongoc_client_pool_push(pool_->pool, client_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  mongoc_client_t* client() const { return client_; }

 private:
  std::shared_ptr<Pool> pool_;
  mongoc_client_t* client_ = nullptr;
};

// A borrowed client with one collection handle of it.
struct CollectionLease {
  std::unique_ptr<Lease> lease;
  mongoc_collection_t* coll = nullptr;
  std::string invalid;

  CollectionLease(std::shared_ptr<Pool> p, const std::string& db, const std::string& name)
      : lease(std::make_unique<Lease>(std::move(p))) {
    // The driver aborts the process on an empty namespace part: refuse it
    // here, with the embedded backend's text.
    if (db.empty() || name.empty()) {
      invalid = "Invalid ns [" + db + "." + name + "]";
      return;
    }
    if (lease->client()) {
      coll = mongoc_client_get_collection(lease->client(), db.c_str(), name.c_str());
    }
  }
  // Why there is no collection handle.
  Error Err() const { return invalid.empty() ? Busy() : Error::New(invalid); }
  ~CollectionLease() {
    if (coll) mongoc_collection_destroy(coll);
  }
  CollectionLease(const CollectionLease&) = delete;
  CollectionLease& operator=(const CollectionLease&) = delete;
};

struct DatabaseLease {
  Lease lease;
  mongoc_database_t* db = nullptr;

  DatabaseLease(std::shared_ptr<Pool> p, const std::string& name) : lease(std::move(p)) {
    if (lease.client()) db = mongoc_client_get_database(lease.client(), name.c_str());
  }
  ~DatabaseLease() {
    if (db) mongoc_database_destroy(db);
  }
  DatabaseLease(const DatabaseLease&) = delete;
  DatabaseLease& operator=(const DatabaseLease&) = delete;
};

class ReadPrefs {
 public:
  explicit ReadPrefs(mongoc_read_mode_t mode) : p_(mongoc_read_prefs_new(mode)) {}
  ~ReadPrefs() { mongoc_read_prefs_destroy(p_); }
  ReadPrefs(const ReadPrefs&) = delete;
  ReadPrefs& operator=(const ReadPrefs&) = delete;
  const mongoc_read_prefs_t* get() const { return p_; }

 private:
  mongoc_read_prefs_t* p_;
};

// Results of a find, an aggregation or an index listing. The driver sends the
// first request when the cursor is made (Prime), so that a refused query
// fails the call that made it; later batches are fetched as Next needs them.
// The cursor keeps its borrowed client until it reaches the end or is closed.
class RemoteCursor final : public Cursor {
 public:
  RemoteCursor(std::unique_ptr<CollectionLease> lease, mongoc_cursor_t* cursor)
      : lease_(std::move(lease)), cursor_(cursor) {}
  ~RemoteCursor() override { Release(); }

  // Reads the first document ahead; gives the request's error, if any.
  Error Prime() {
    const bson_t* b = nullptr;
    if (mongoc_cursor_next(cursor_, &b)) {
      M m;
      if (Error e = FromBsonT(b, m)) {
        Release();
        return e;
      }
      pending_ = m;
      pendingBson_ = b;  // valid until the client reads on
      hasPending_ = true;
      return {};
    }
    bson_error_t be;
    if (mongoc_cursor_error(cursor_, &be)) {
      Release();
      return ErrorOf(be);
    }
    Release();
    return {};
  }

  bool Next(M& doc) override {
    if (hasPending_) {
      doc = pending_;
      pending_ = M();
      pendingBson_ = nullptr;
      hasPending_ = false;
      return true;
    }
    if (!cursor_) return false;
    const bson_t* b = nullptr;
    if (mongoc_cursor_next(cursor_, &b)) {
      M m;
      if (Error e = FromBsonT(b, m)) {
        err_ = e;
        Release();
        return false;
      }
      doc = m;
      return true;
    }
    bson_error_t be;
    if (mongoc_cursor_error(cursor_, &be)) err_ = ErrorOf(be);
    Release();
    return false;
  }

  // The client's own bytes when the map would be written back as the same
  // bytes, else the map's BSON.
  bool NextBson(BsonRef& doc) override {
    const bson_t* b = nullptr;
    if (hasPending_) {
      hasPending_ = false;
      b = pendingBson_;
      pendingBson_ = nullptr;
      M m = pending_;
      pending_ = M();
      if (!b) return Written(m, doc);
    } else {
      if (!cursor_) return false;
      if (!mongoc_cursor_next(cursor_, &b)) {
        bson_error_t be;
        if (mongoc_cursor_error(cursor_, &be)) err_ = ErrorOf(be);
        Release();
        return false;
      }
    }
    const BsonRef raw{bson_get_data(b), b->len};
    if (toolkit::BsonRoundTrips(raw)) {
      doc = raw;
      return true;
    }
    M m;
    if (Error e = FromBsonT(b, m)) {
      err_ = e;
      Release();
      return false;
    }
    return Written(m, doc);
  }

  Error Err() const override { return err_; }

  void Close() override {
    hasPending_ = false;
    pending_ = M();
    pendingBson_ = nullptr;
    Release();
  }

 private:
  void Release() {
    if (cursor_) {
      mongoc_cursor_destroy(cursor_);
      cursor_ = nullptr;
    }
    lease_.reset();
  }

  bool Written(const M& m, BsonRef& doc) {
    if (Error e = toolkit::ToBson(m, bson_)) {
      err_ = e;
      Release();
      return false;
    }
    doc = BsonRef{bson_.data(), bson_.size()};
    return true;
  }

  std::unique_ptr<CollectionLease> lease_;
  mongoc_cursor_t* cursor_ = nullptr;
  M pending_;
  const bson_t* pendingBson_ = nullptr;
  bool hasPending_ = false;
  Error err_;
};

Outcome<std::unique_ptr<Cursor>> MakeCursor(std::unique_ptr<CollectionLease> lease,
                                            mongoc_cursor_t* c) {
  auto cursor = std::make_unique<RemoteCursor>(std::move(lease), c);
  if (Error e = cursor->Prime()) return {nullptr, e};
  return {std::move(cursor), {}};
}

WriteResult ResultOf(const Reply& r) {
  WriteResult w;
  w.matched = r.Int("matchedCount");
  w.modified = r.Int("modifiedCount");
  w.upserted = r.Int("upsertedCount");
  w.removed = r.Int("deletedCount");
  return w;
}

// The key document and the default name of an index. "$text:<field>" makes a
// text key.
void IndexKeys(const std::vector<std::string>& keys, M& keyDoc, std::string& name) {
  keyDoc = M::Make();
  name.clear();
  static constexpr std::string_view kText = "$text:";
  for (const auto& k : keys) {
    if (!name.empty()) name += "_";
    if (k.rfind(kText, 0) == 0) {
      std::string field = k.substr(kText.size());
      keyDoc.Set(field, "text");
      name += field + "_text";
    } else {
      keyDoc.Set(k, 1);
      name += k + "_1";
    }
  }
}

bool IsTrue(const M& m, std::string_view key) {
  Value v = m.Get(key);
  if (const bool* b = v.AsBool()) return *b;
  std::int64_t i = 0;
  if (v.GetSigned(i)) return i != 0;
  if (const double* d = v.AsDouble()) return *d != 0;
  return false;
}

IndexDef IndexOf(const M& doc) {
  IndexDef def;
  def.name = doc.GetString("name");
  M key = doc.Get("key").ToMap();
  bool text = false;
  for (const auto& [k, v] : key.entries()) {
    if (k == "_fts") {
      text = true;
    } else if (k != "_ftsx") {
      def.keys.push_back(k);
    }
  }
  if (text) {
    for (const auto& w : doc.Get("weights").ToMap().Keys()) def.keys.push_back("$text:" + w);
  }
  def.unique = IsTrue(doc, "unique");
  def.background = IsTrue(doc, "background");
  def.sparse = IsTrue(doc, "sparse");
  def.dropDups = IsTrue(doc, "dropDups");
  return def;
}

bool IsOutStage(const List& stages) {
  if (stages.empty()) return false;
  M last = stages.at(stages.size() - 1).ToMap();
  return last.Has("$out") || last.Has("$merge");
}

class RemoteSession final : public Session {
 public:
  // pool: none makes a closed session.
  RemoteSession(std::shared_ptr<Pool> pool, std::string defaultDb, bool monotonic, bool wrote)
      : pool_(std::move(pool)),
        defaultDb_(std::move(defaultDb)),
        monotonic_(monotonic),
        wrote_(wrote) {}

  std::shared_ptr<Session> Clone() override {
    return std::make_shared<RemoteSession>(pool_.load(), defaultDb_, monotonic_.load(),
                                           wrote_.load());
  }

  // Lets go of the pool: the last session closed (and the last cursor done)
  // ends its connections and monitoring.
  void Close() override { pool_.store(nullptr); }
  bool Closed() const override { return pool_.load() == nullptr; }
  std::string DefaultDatabase() const override { return defaultDb_; }
  void SetMonotonic() override { monotonic_.store(true); }

  // ---- reads ----

  Outcome<std::unique_ptr<Cursor>> Find(const std::string& db, const std::string& coll,
                                        const FindOptions& def) override {
    auto pool = pool_.load();
    if (!pool) return {nullptr, Error::New(kSessionClosed)};
    Doc filter, opts;
    M o = M::Make();
    if (!def.projection.empty()) o.Set("projection", def.projection);
    if (!def.sort.empty()) o.Set("sort", def.sort);
    if (def.skip != 0) o.Set("skip", Value(static_cast<long long>(def.skip)));
    if (def.limit != 0) o.Set("limit", Value(static_cast<long long>(def.limit)));
    if (Error e = filter.Load(def.filter)) return {nullptr, e};
    if (Error e = opts.Load(o)) return {nullptr, e};
    ReadPrefs prefs(ReadMode());
    auto lease = std::make_unique<CollectionLease>(pool, Db(db), coll);
    if (!lease->coll) return {nullptr, lease->Err()};
    mongoc_cursor_t* c =
        mongoc_collection_find_with_opts(lease->coll, filter.get(), opts.get(), prefs.get());
    return MakeCursor(std::move(lease), c);
  }

  Outcome<std::int64_t> Count(const std::string& db, const std::string& coll,
                              const M& filter) override {
    auto pool = pool_.load();
    if (!pool) return {0, Error::New(kSessionClosed)};
    // The "count" command: without a filter the server answers from the
    // collection's metadata instead of reading every document, which matters
    // for the totals of large grids.
    M command{{"count", coll}};
    if (!filter.empty()) command.Set("query", filter);
    Doc cmd;
    if (Error e = cmd.Load(command)) return {0, e};
    ReadPrefs prefs(ReadMode());
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return {0, lease.Err()};
    Reply reply;
    bson_error_t be;
    if (!mongoc_collection_read_command_with_opts(lease.coll, cmd.get(), prefs.get(), nullptr,
                                                  reply.fresh(), &be)) {
      return {0, ErrorOf(be)};
    }
    return {reply.Int("n"), {}};
  }

  Outcome<std::unique_ptr<Cursor>> Aggregate(const std::string& db, const std::string& coll,
                                             const List& stages, bool allowDiskUse) override {
    auto pool = pool_.load();
    if (!pool) return {nullptr, Error::New(kSessionClosed)};
    Doc pipeline, opts;
    if (Error e = pipeline.Load(M{{"pipeline", stages.IsNil() ? List::Make() : stages}})) {
      return {nullptr, e};
    }
    M o = M::Make();
    if (allowDiskUse) o.Set("allowDiskUse", true);
    if (Error e = opts.Load(o)) return {nullptr, e};
    // A pipeline ending in $out / $merge writes: it runs on the primary and
    // counts as the session's write.
    bool writes = IsOutStage(stages);
    if (writes) wrote_.store(true);
    ReadPrefs prefs(writes ? MONGOC_READ_PRIMARY : ReadMode());
    auto lease = std::make_unique<CollectionLease>(pool, Db(db), coll);
    if (!lease->coll) return {nullptr, lease->Err()};
    mongoc_cursor_t* c = mongoc_collection_aggregate(lease->coll, MONGOC_QUERY_NONE,
                                                     pipeline.get(), opts.get(), prefs.get());
    return MakeCursor(std::move(lease), c);
  }

  Outcome<List> Distinct(const std::string& db, const std::string& coll, const std::string& key,
                         const M& filter) override {
    auto pool = pool_.load();
    if (!pool) return {List(), Error::New(kSessionClosed)};
    M cmd{{"distinct", coll}, {"key", key}};
    if (!filter.empty()) cmd.Set("query", filter);
    Doc c;
    if (Error e = c.Load(cmd)) return {List(), e};
    ReadPrefs prefs(ReadMode());
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return {List(), lease.Err()};
    Reply reply;
    bson_error_t be;
    if (!mongoc_collection_read_command_with_opts(lease.coll, c.get(), prefs.get(), nullptr,
                                                  reply.fresh(), &be)) {
      return {List(), ErrorOf(be)};
    }
    M r;
    if (Error e = reply.ToM(r)) return {List(), e};
    Value values = r.Get("values");
    const List* list = values.AsList();
    return {list ? *list : List::Make(), {}};
  }

  // ---- writes ----

  Error Insert(const std::string& db, const std::string& coll, const M& doc) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    M d = doc;  // shares the caller's map: the new id is seen there
    if (!d.Has("_id")) d.Set("_id", ObjectId::New());
    Doc b;
    if (Error e = b.Load(d)) return e;
    MarkWrite();
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return lease.Err();
    bson_error_t be;
    if (!mongoc_collection_insert_one(lease.coll, b.get(), nullptr, nullptr, &be)) {
      return ErrorOf(be);
    }
    return {};
  }

  Error InsertMany(const std::string& db, const std::string& coll,
                   const std::vector<M>& docs) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    if (docs.empty()) return {};
    std::vector<std::unique_ptr<Doc>> encoded;
    encoded.reserve(docs.size());
    // A plain array: bson_t's alignment attribute does not survive as a
    // template argument.
    struct PtrArray {
      const bson_t** p;
      ~PtrArray() { delete[] p; }
    } ptrs{new const bson_t*[docs.size()]};
    for (std::size_t i = 0; i < docs.size(); ++i) {
      M d = docs[i];
      if (!d.Has("_id")) d.Set("_id", ObjectId::New());
      encoded.push_back(std::make_unique<Doc>());
      if (Error e = encoded.back()->Load(d)) return e;
      ptrs.p[i] = encoded.back()->get();
    }
    MarkWrite();
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return lease.Err();
    bson_error_t be;
    if (!mongoc_collection_insert_many(lease.coll, ptrs.p, docs.size(), nullptr, nullptr,
                                       &be)) {
      return ErrorOf(be);
    }
    return {};
  }

  Error Save(const std::string& db, const std::string& coll, const M& doc) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    // A document without an identifier gets a new one and so is inserted.
    M d = doc;
    if (!d.Has("_id")) d.Set("_id", ObjectId::New());
    auto r = Replace(pool, db, coll, M{{"_id", d.Get("_id")}}, d, true);
    return r.err;
  }

  Outcome<WriteResult> UpdateAll(const std::string& db, const std::string& coll,
                                 const M& selector, const M& update) override {
    auto pool = pool_.load();
    if (!pool) return {{}, Error::New(kSessionClosed)};
    Doc q, u;
    if (Error e = q.Load(selector)) return {{}, e};
    if (Error e = u.Load(update)) return {{}, e};
    MarkWrite();
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return {{}, lease.Err()};
    Reply reply;
    bson_error_t be;
    if (!mongoc_collection_update_many(lease.coll, q.get(), u.get(), nullptr, reply.fresh(),
                                       &be)) {
      return {{}, ErrorOf(be)};
    }
    return {ResultOf(reply), {}};
  }

  Error ReplaceOne(const std::string& db, const std::string& coll, const M& selector,
                   const M& doc) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    auto r = Replace(pool, db, coll, selector, doc, false);
    if (r.err) return r.err;
    if (r.value.matched == 0) return Error::New(kNotFound);
    return {};
  }

  Outcome<WriteResult> Upsert(const std::string& db, const std::string& coll, const M& selector,
                              const M& doc) override {
    auto pool = pool_.load();
    if (!pool) return {{}, Error::New(kSessionClosed)};
    return Replace(pool, db, coll, selector, doc, true);
  }

  Outcome<WriteResult> RemoveAll(const std::string& db, const std::string& coll,
                                 const M& selector) override {
    auto pool = pool_.load();
    if (!pool) return {{}, Error::New(kSessionClosed)};
    return Remove(pool, db, coll, selector, true);
  }

  Error RemoveOne(const std::string& db, const std::string& coll, const M& selector) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    auto r = Remove(pool, db, coll, selector, false);
    if (r.err) return r.err;
    if (r.value.removed == 0) return Error::New(kNotFound);
    return {};
  }

  // ---- collections and indexes ----

  Error CreateCollection(const std::string& db, const std::string& coll) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    MarkWrite();
    DatabaseLease lease(pool, Db(db));
    if (!lease.db) return Busy();
    bson_error_t be;
    mongoc_collection_t* c =
        mongoc_database_create_collection(lease.db, coll.c_str(), nullptr, &be);
    if (!c) return ErrorOf(be);
    mongoc_collection_destroy(c);
    return {};
  }

  Error DropCollection(const std::string& db, const std::string& coll) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    return WriteCommand(pool, db, coll, M{{"drop", coll}});
  }

  Error RenameCollection(const std::string& db, const std::string& from, const std::string& to,
                         bool dropTarget) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    MarkWrite();
    std::string d = Db(db);
    CollectionLease lease(pool, d, from);
    if (!lease.coll) return lease.Err();
    bson_error_t be;
    if (!mongoc_collection_rename_with_opts(lease.coll, d.c_str(), to.c_str(), dropTarget, nullptr,
                                            &be)) {
      return ErrorOf(be);
    }
    return {};
  }

  // createIndexes with the key document and the options that are set.
  // dropDups is not sent: servers since 3.0 ignore it and newer ones refuse
  // unknown index options.
  Error EnsureIndex(const std::string& db, const std::string& coll,
                    const IndexDef& index) override {
    auto pool = pool_.load();
    if (!pool) return Error::New(kSessionClosed);
    M key;
    std::string name;
    IndexKeys(index.keys, key, name);
    M def{{"key", key}, {"name", index.name.empty() ? name : index.name}};
    if (index.background) def.Set("background", true);
    if (index.sparse) def.Set("sparse", true);
    if (index.unique) def.Set("unique", true);
    return WriteCommand(pool, db, coll, M{{"createIndexes", coll}, {"indexes", List{def}}});
  }

  Outcome<std::vector<IndexDef>> Indexes(const std::string& db,
                                          const std::string& coll) override {
    auto pool = pool_.load();
    if (!pool) return {{}, Error::New(kSessionClosed)};
    auto lease = std::make_unique<CollectionLease>(pool, Db(db), coll);
    if (!lease->coll) return {{}, lease->Err()};
    mongoc_cursor_t* c = mongoc_collection_find_indexes_with_opts(lease->coll, nullptr);
    auto cur = MakeCursor(std::move(lease), c);
    if (cur.err) return {{}, cur.err};
    std::vector<IndexDef> out;
    M doc;
    while (cur.value->Next(doc)) out.push_back(IndexOf(doc));
    if (Error e = cur.value->Err()) return {{}, e};
    return {std::move(out), {}};
  }

  Outcome<std::vector<std::string>> CollectionNames(const std::string& db) override {
    auto pool = pool_.load();
    if (!pool) return {{}, Error::New(kSessionClosed)};
    DatabaseLease lease(pool, Db(db));
    if (!lease.db) return {{}, Busy()};
    bson_error_t be;
    char** names = mongoc_database_get_collection_names_with_opts(lease.db, nullptr, &be);
    if (!names) return {{}, ErrorOf(be)};
    std::vector<std::string> out;
    for (char** n = names; *n; ++n) out.emplace_back(*n);
    bson_strfreev(names);
    return {std::move(out), {}};
  }

  Outcome<M> DbStats(const std::string& db) override {
    auto pool = pool_.load();
    if (!pool) return {M(), Error::New(kSessionClosed)};
    Doc cmd;
    if (Error e = cmd.Load(M{{"dbstats", 1}})) return {M(), e};
    ReadPrefs prefs(ReadMode());
    DatabaseLease lease(pool, Db(db));
    if (!lease.db) return {M(), Busy()};
    Reply reply;
    bson_error_t be;
    if (!mongoc_database_read_command_with_opts(lease.db, cmd.get(), prefs.get(), nullptr,
                                                reply.fresh(), &be)) {
      return {M(), ErrorOf(be)};
    }
    M out;
    if (Error e = reply.ToM(out)) return {M(), e};
    // Newer servers leave "numExtents" out (their storage has no extents).
    if (!out.Has("numExtents")) out.Set("numExtents", 0);
    return {out, {}};
  }

 private:
  std::string Db(const std::string& db) const {
    if (!db.empty()) return db;
    if (!defaultDb_.empty()) return defaultDb_;
    return kFallbackDatabase;
  }

  mongoc_read_mode_t ReadMode() const {
    return monotonic_.load() && !wrote_.load() ? MONGOC_READ_PRIMARY_PREFERRED
                                               : MONGOC_READ_PRIMARY;
  }

  void MarkWrite() { wrote_.store(true); }

  Outcome<WriteResult> Replace(const std::shared_ptr<Pool>& pool, const std::string& db,
                               const std::string& coll, const M& selector, const M& doc,
                               bool upsert) {
    Doc q, u, opts;
    if (Error e = q.Load(selector)) return {{}, e};
    if (Error e = u.Load(doc)) return {{}, e};
    M o = M::Make();
    if (upsert) o.Set("upsert", true);
    if (Error e = opts.Load(o)) return {{}, e};
    MarkWrite();
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return {{}, lease.Err()};
    Reply reply;
    bson_error_t be;
    if (!mongoc_collection_replace_one(lease.coll, q.get(), u.get(), opts.get(), reply.fresh(),
                                       &be)) {
      return {{}, ErrorOf(be)};
    }
    return {ResultOf(reply), {}};
  }

  Outcome<WriteResult> Remove(const std::shared_ptr<Pool>& pool, const std::string& db,
                              const std::string& coll, const M& selector, bool all) {
    Doc q;
    if (Error e = q.Load(selector)) return {{}, e};
    MarkWrite();
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return {{}, lease.Err()};
    Reply reply;
    bson_error_t be;
    bool ok = all ? mongoc_collection_delete_many(lease.coll, q.get(), nullptr, reply.fresh(), &be)
                  : mongoc_collection_delete_one(lease.coll, q.get(), nullptr, reply.fresh(), &be);
    if (!ok) return {{}, ErrorOf(be)};
    return {ResultOf(reply), {}};
  }

  Error WriteCommand(const std::shared_ptr<Pool>& pool, const std::string& db,
                     const std::string& coll, const M& command) {
    Doc cmd;
    if (Error e = cmd.Load(command)) return e;
    MarkWrite();
    CollectionLease lease(pool, Db(db), coll);
    if (!lease.coll) return lease.Err();
    Reply reply;
    bson_error_t be;
    if (!mongoc_collection_write_command_with_opts(lease.coll, cmd.get(), nullptr, reply.fresh(),
                                                   &be)) {
      return ErrorOf(be);
    }
    return {};
  }

  std::atomic<std::shared_ptr<Pool>> pool_;
  const std::string defaultDb_;
  std::atomic<bool> monotonic_;
  std::atomic<bool> wrote_;
};

// ---- dialling ----

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// "host", "host:port", "[v6]" or "[v6]:port", with nothing that could change
// what the connection string means ("/", "?", "@", ",", ...).
bool ValidAddress(std::string_view a) {
  std::string_view host = a, port;
  if (!a.empty() && a.front() == '[') {
    std::size_t close = a.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : a.substr(1, close - 1)) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    host = {};
  } else {
    std::size_t colon = a.find(':');
    if (colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!IsHostChar(c)) return false;
    }
  }
  if (!port.empty()) {
    if (port.size() > 5) return false;
    long n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

// The password part of "scheme://user:password@hosts/..." (raw, as written).
// A malformed text may hold several "@" before its options: every reading is
// given, so that the password is found whole whichever one the driver takes.
std::vector<std::string> UriPasswords(std::string_view uri) {
  std::vector<std::string> out;
  std::size_t start = uri.find("://");
  if (start == std::string_view::npos) return out;
  std::string_view rest = uri.substr(start + 3);
  rest = rest.substr(0, rest.find('?'));
  for (std::size_t at = rest.find('@'); at != std::string_view::npos; at = rest.find('@', at + 1)) {
    std::string_view userinfo = rest.substr(0, at);
    std::size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos) out.emplace_back(userinfo.substr(colon + 1));
  }
  return out;
}

}  // namespace

Outcome<std::shared_ptr<Session>> DialRemote(const DialInfo& info) {
  InitDriver();
  std::vector<std::string> secrets{info.password};
  auto fail = [&secrets](const std::string& text) -> Outcome<std::shared_ptr<Session>> {
    return {nullptr, Error::New(Scrub(text, secrets))};
  };
  RememberSecret(info.password);

  std::string uriText;
  if (info.host.rfind("mongodb://", 0) == 0 || info.host.rfind("mongodb+srv://", 0) == 0) {
    uriText = info.host;
    for (auto& p : UriPasswords(uriText)) {
      RememberSecret(p);
      secrets.push_back(std::move(p));
    }
  } else {
    // The address is not quoted back: a mistyped one may hold credentials.
    if (!ValidAddress(info.host)) {
      return fail("invalid server address: expected host[:port] or a mongodb:// URI");
    }
    uriText = "mongodb://" + info.host + "/";
  }

  bson_error_t be;
  mongoc_uri_t* uri = mongoc_uri_new_with_error(uriText.c_str(), &be);
  if (!uri) return fail(be.message);
  struct UriGuard {
    mongoc_uri_t* u;
    ~UriGuard() { mongoc_uri_destroy(u); }
  } guard{uri};
  // The password as the driver decoded it from the connection string.
  if (const char* p = mongoc_uri_get_password(uri)) {
    secrets.emplace_back(p);
    RememberSecret(secrets.back());
  }

  // Credentials are set on the parsed form, so no escaping is involved.
  if (!info.username.empty()) {
    const std::string source = info.authDatabase.empty() ? "admin" : info.authDatabase;
    if (!mongoc_uri_set_username(uri, info.username.c_str()) ||
        !mongoc_uri_set_password(uri, info.password.c_str()) ||
        !mongoc_uri_set_auth_source(uri, source.c_str())) {
      return fail("invalid user name, password or authentication database");
    }
  }
  if (info.poolLimit > 0) {
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_MAXPOOLSIZE, info.poolLimit);
  }
  if (info.timeoutSeconds > 0) {
    std::int64_t ms = std::int64_t(info.timeoutSeconds) * 1000;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int32_t v = std::int32_t(ms > kMax ? kMax : ms);
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, v);
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, v);
  }

  auto pool = std::make_shared<Pool>();
  pool->pool = mongoc_client_pool_new_with_error(uri, &be);
  if (!pool->pool) return fail(be.message);
  mongoc_client_pool_set_error_api(pool->pool, MONGOC_ERROR_API_VERSION_2);
  std::string defaultDb = info.database;
  if (defaultDb.empty()) {
    if (const char* d = mongoc_uri_get_database(uri)) defaultDb = d;
  }

  {
    Lease lease(pool);
    if (!lease.client()) return fail(kPoolBusy);
    bson_t ping;
    bson_init(&ping);
    BSON_APPEND_INT32(&ping, "ping", 1);
    bool ok = mongoc_client_command_simple(lease.client(), "admin", &ping, nullptr, nullptr, &be);
    bson_destroy(&ping);
    if (!ok) return fail(be.message);
  }
  return {std::make_shared<RemoteSession>(std::move(pool), std::move(defaultDb), false, false),
          {}};
}

}  // namespace docstore::remote
