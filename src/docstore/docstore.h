// The document database client: one interface, two backends.
//
//   host "embedded" (or "embedded:<folder>")  -> the in-process engine over
//                                                 SQLite files (the default)
//   host "mongodb://..." or "host[:port]"      -> a MongoDB server (libmongoc)
//
// Everything above this interface is identical for both backends. Errors are
// values carrying the server's texts where callers rely on them (e.g. the
// not-found error of single-document writes is "not found").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/bsonread.h"
#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace docstore {

using toolkit::BsonRef;
using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

// The text of the not-found error of single-document update and remove.
inline constexpr const char* kNotFound = "not found";

struct DialInfo {
  std::string host;          // "embedded", "embedded:<folder>", "mongodb://...", "host[:port]"
  std::string database;      // default database of the session; may be empty
  std::string username;      // empty: no authentication
  std::string password;
  std::string authDatabase;  // e.g. "admin"; only used with a user name
  int poolLimit = 0;         // connections per server; 0 = client default
  int timeoutSeconds = 0;    // 0 = client default
  // Embedded backend: folder holding one SQLite file per database. Empty means
  // the folder "data" beside the executable (or the folder in the host text).
  std::string dataFolder;
  // Embedded backend: threads one aggregation may use to group a large
  // collection; 0 = at least 9 (fewer on fewer cores), and up to every core
  // while other work leaves cores free. Answers never depend on it.
  int scanThreads = 0;
  // Embedded backend: megabytes of decoded documents the process keeps
  // loaded across its databases (see embedded/store.h); a negative value
  // leaves the process's budget as it is (at start, half the physical memory).
  std::int64_t memoryBudgetMiB = -1;
};

// Results read in batches; Next gives false at the end or on error (see Err).
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual bool Next(M& doc) = 0;
  // The next document in BSON form: byte for byte what toolkit::ToBson writes
  // of the map Next would have given, made without that map where the backend
  // can. The bytes stay valid until the next call on this cursor. False at the
  // end or on a failure (see BsonErr). Next and NextBson may be mixed. The
  // default reads the map with Next and writes it.
  virtual bool NextBson(BsonRef& doc) {
    M m;
    if (!Next(m)) return false;
    if (Error e = toolkit::ToBson(m, bson_)) {
      bsonErr_ = e;
      return false;
    }
    doc = BsonRef{bson_.data(), bson_.size()};
    return true;
  }
  // Up to `most` next documents appended to out, each as Next gives it: how
  // many were appended, fewer than most only at the end or on a failure (see
  // Err). A backend may make a large batch on several threads. The default
  // calls Next.
  virtual std::size_t NextMany(std::vector<M>& out, std::size_t most) {
    std::size_t n = 0;
    for (M m; n < most && Next(m); m = M()) {
      out.push_back(std::move(m));
      ++n;
    }
    return n;
  }
  virtual Error Err() const = 0;
  // Err(), or the failure of NextBson's default to write a document as BSON.
  Error BsonErr() const { return bsonErr_ ? bsonErr_ : Err(); }
  virtual void Close() = 0;  // idempotent

 protected:
  // Room for the bytes NextBson hands out when a cursor builds them.
  std::vector<std::uint8_t> bson_;

 private:
  Error bsonErr_;
};

struct FindOptions {
  M filter;      // query document; unmade or empty: every document
  M projection;  // unmade or empty: whole documents
  M sort;        // ordered keys with 1 / -1 (or {"$meta": "textScore"})
  std::int64_t skip = 0;
  std::int64_t limit = 0;  // 0: no limit
};

struct IndexDef {
  std::string name;               // empty: derived from the keys ("a_1_b_1")
  std::vector<std::string> keys;  // ascending, in order; dotted paths allowed;
                                  // "$text:<field>" makes a text key
  bool unique = false;
  bool background = false;
  bool sparse = false;
  bool dropDups = false;
};

struct WriteResult {
  std::int64_t matched = 0;
  std::int64_t modified = 0;
  std::int64_t upserted = 0;
  std::int64_t removed = 0;
};

// One rename of Session::RenameCollections.
struct CollectionMove {
  std::string from;
  std::string to;
};

// Reads one document given as JSON text (see Session::InsertManyJson) into
// out; fails when the text is not one JSON object.
inline Error ReadJsonDocument(std::string_view text, M& out) {
  Value v;
  if (Error e = toolkit::Unjson(text, v)) return e;
  M* m = v.AsMap();
  if (!m) return Error::New("a document must be a JSON object");
  out = std::move(*m);
  return {};
}

class Session {
 public:
  virtual ~Session() = default;

  // A new session with the same settings, to be closed by its holder.
  virtual std::shared_ptr<Session> Clone() = 0;
  // Closing twice does nothing. A closed session refuses every operation.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  // The database given when dialling (may be empty).
  virtual std::string DefaultDatabase() const = 0;
  // Reads follow writes of this session (monotonic consistency); the
  // embedded backend is always so.
  virtual void SetMonotonic() = 0;

  // ---- reads ----
  virtual Outcome<std::unique_ptr<Cursor>> Find(const std::string& db, const std::string& coll,
                                                const FindOptions& def) = 0;
  // Number of documents matching filter (skip and limit not applied).
  virtual Outcome<std::int64_t> Count(const std::string& db, const std::string& coll,
                                      const M& filter) = 0;
  // Runs a pipeline (a list of stage maps). A trailing "$out" writes its
  // target atomically and yields no rows.
  virtual Outcome<std::unique_ptr<Cursor>> Aggregate(const std::string& db,
                                                     const std::string& coll,
                                                     const List& stages,
                                                     bool allowDiskUse) = 0;
  virtual Outcome<List> Distinct(const std::string& db, const std::string& coll,
                                 const std::string& key, const M& filter) = 0;

  // ---- writes ----
  // Documents without "_id" get a new object id (written back into the M).
  virtual Error Insert(const std::string& db, const std::string& coll, const M& doc) = 0;
  virtual Error InsertMany(const std::string& db, const std::string& coll,
                           const std::vector<M>& docs) = 0;
  // InsertMany of documents given in their BSON form (as toolkit::ToBson
  // writes a map): the same order, failures and stored documents; a document
  // without "_id" gets a new ObjectId (nothing is written back). For large
  // batches of generated documents, which then need no maps. The default
  // decodes every document and calls InsertMany.
  virtual Error InsertManyBson(const std::string& db, const std::string& coll,
                               const std::vector<std::vector<std::uint8_t>>& docs) {
    std::vector<M> maps;
    maps.reserve(docs.size());
    for (const std::vector<std::uint8_t>& d : docs) {
      M m;
      if (Error e = toolkit::FromBson(d.data(), d.size(), m)) {
        // What comes before the undecodable document is still written.
        if (Error w = InsertMany(db, coll, maps)) return w;
        return e;
      }
      maps.push_back(std::move(m));
    }
    return InsertMany(db, coll, maps);
  }
  // InsertManyBson of documents handed over a slice at a time, for more
  // documents than are worth holding at once: next(k) gives slice k's
  // documents (k = 0, 1, ... in order, on the calling thread; nullptr or an
  // empty slice: none left; a failure ends the insert there and is its
  // answer, unless a slice before it failed). The same stored documents and
  // failures as InsertManyBson of each slice in turn, stopping at the first
  // that fails; the next slice may be asked for while those before it are
  // still written, but the documents given for slice k are read no more
  // once next(k + kBsonSlicesHeld) is called or the insert returns, so that
  // the caller may fill kBsonSlicesHeld buffers in turn. The default writes
  // each slice with InsertManyBson before it asks for the next.
  static constexpr std::size_t kBsonSlicesHeld = 3;
  using BsonSlice = Outcome<const std::vector<std::vector<std::uint8_t>>*>;
  virtual Error InsertManyBsonSlices(const std::string& db, const std::string& coll,
                                     const std::function<BsonSlice(std::size_t k)>& next) {
    return EachBsonSlice(next, [&](const std::vector<std::vector<std::uint8_t>>& docs) {
      return InsertManyBson(db, coll, docs);
    });
  }
  // Passes the slices next gives to write, each before the next is asked
  // for, up to the first failure (next's or write's), which is the answer.
  static Error EachBsonSlice(const std::function<BsonSlice(std::size_t k)>& next,
                             const std::function<Error(const std::vector<std::vector<std::uint8_t>>&)>& write) {
    for (std::size_t k = 0;; ++k) {
      BsonSlice slice = next(k);
      if (slice.err) return slice.err;
      if (!slice.value || slice.value->empty()) return {};
      if (Error e = write(*slice.value)) return e;
    }
  }
  // InsertMany of documents given as JSON texts (one object each, read as
  // toolkit::Unjson reads it: every number a double): the same order,
  // failures and stored documents as reading each into a map and calling
  // InsertMany. A text that is not one JSON object ends the load there (what
  // comes before it is written). The default reads every text here and
  // calls InsertMany.
  virtual Error InsertManyJson(const std::string& db, const std::string& coll,
                               const std::vector<std::string>& texts) {
    std::vector<M> maps;
    maps.reserve(texts.size());
    for (const std::string& t : texts) {
      M m;
      if (Error e = ReadJsonDocument(t, m)) {
        if (Error w = InsertMany(db, coll, maps)) return w;
        return e;
      }
      maps.push_back(std::move(m));
    }
    return InsertMany(db, coll, maps);
  }
  // Replaces the document with doc's "_id", inserting it when none exists.
  virtual Error Save(const std::string& db, const std::string& coll, const M& doc) = 0;
  // Applies an update document ({"$set": {...}}) to every match.
  virtual Outcome<WriteResult> UpdateAll(const std::string& db, const std::string& coll,
                                         const M& selector, const M& update) = 0;
  // Replaces the first match with doc; kNotFound when nothing matches.
  virtual Error ReplaceOne(const std::string& db, const std::string& coll, const M& selector,
                           const M& doc) = 0;
  // Replaces each document of docs by its "_id" as ReplaceOne with the
  // selector {"_id": id} would, one after the other: one result per
  // document, in their order (kNotFound where nothing matches). The default
  // calls ReplaceOne for each; a backend may write them together.
  virtual std::vector<Error> ReplaceEach(const std::string& db, const std::string& coll,
                                         const std::vector<M>& docs) {
    std::vector<Error> out;
    out.reserve(docs.size());
    for (const M& d : docs) out.push_back(ReplaceOne(db, coll, M{{"_id", d.Get("_id")}}, d));
    return out;
  }
  // Replaces the first match with doc, or inserts doc when none matches.
  virtual Outcome<WriteResult> Upsert(const std::string& db, const std::string& coll,
                                      const M& selector, const M& doc) = 0;
  virtual Outcome<WriteResult> RemoveAll(const std::string& db, const std::string& coll,
                                         const M& selector) = 0;
  // Removes the first match; kNotFound when nothing matches.
  virtual Error RemoveOne(const std::string& db, const std::string& coll,
                          const M& selector) = 0;

  // ---- collections and indexes ----
  virtual Error CreateCollection(const std::string& db, const std::string& coll) = 0;
  // Dropping a missing collection fails with "ns not found".
  virtual Error DropCollection(const std::string& db, const std::string& coll) = 0;
  // Without dropTarget: fails when the target exists or the source is missing.
  // With dropTarget the replacement of the target is atomic.
  virtual Error RenameCollection(const std::string& db, const std::string& from,
                                 const std::string& to, bool dropTarget) = 0;
  // Renames each pair in order, each replacing its target, as one change
  // where the backend can (embedded: a reader finds either every old
  // collection or every new one, and a failure moves none); elsewhere one
  // after another, stopping at the first failure. Gives how many pairs were
  // moved (the first ones) beside the failure.
  virtual Outcome<std::size_t> RenameCollections(const std::string& db,
                                                 const std::vector<CollectionMove>& moves) {
    std::size_t moved = 0;
    for (const CollectionMove& m : moves) {
      if (Error e = RenameCollection(db, m.from, m.to, true)) return {moved, e};
      ++moved;
    }
    return {moved, {}};
  }
  // An equal existing index is a no-op.
  virtual Error EnsureIndex(const std::string& db, const std::string& coll,
                            const IndexDef& index) = 0;
  virtual Outcome<std::vector<IndexDef>> Indexes(const std::string& db,
                                                  const std::string& coll) = 0;
  virtual Outcome<std::vector<std::string>> CollectionNames(const std::string& db) = 0;
  // The "dbstats" command's answer: db, collections, objects, avgObjSize,
  // dataSize, storageSize, numExtents, indexes, indexSize, ok.
  virtual Outcome<M> DbStats(const std::string& db) = 0;

  // A token of the collection's current contents: the same object for as long
  // as nothing is written to the collection (also while the store lets its
  // documents go under the memory budget and reads them back), another one
  // after any write (an insert, update, removal, drop, rename onto it, $out
  // into it). Holders keep it weakly: an expired token is never current, and
  // a collection dropped and made again never has its old token. Null where
  // the backend cannot tell (the remote one) or the collection does not
  // exist: then nothing may be kept.
  virtual std::shared_ptr<const void> ContentsToken(const std::string& db, const std::string& coll) {
    (void)db;
    (void)coll;
    return nullptr;
  }
};

// Opens a session by the host's form (see the top of this file).
Outcome<std::shared_ptr<Session>> Dial(const DialInfo& info);

}  // namespace docstore
