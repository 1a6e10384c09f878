// The embedded store: one SQLite file per database, documents of each
// collection decoded in memory.
//
// Memory layout. A collection's documents sit in chunks of up to kChunkCap
// document pointers, in natural (insertion) order. A published CollState is
// immutable: readers take a shared pointer to it and read their chunks without
// any lock, for as long as they like. Writers never change a slot a reader can
// see: they copy the chunk they change (copy-on-write), or append past the end
// every published state stops at. A replaced document keeps its slot, so its
// place in natural order.
//
// Writes. All writes of a database go through one queue. Whoever finds no
// leader becomes the leader, takes every waiting request (and those that
// arrive while it runs them, up to a bound), runs them in one SQLite
// transaction against private working copies of the touched collections,
// commits, and only then publishes the new states (group commit). A failed
// commit publishes nothing and fails every request of the batch. Writers that
// save one document after another announce each request while they prepare
// it; a leader holds its commit a moment for announced requests, and for as
// many as its last batch answered, so that they share one commit.
//
// Durability. Each collection is one table (seq, id, doc) holding every
// document, as BSON or compressed with the table's dictionary (see
// rowformat.h; the dictionaries are in a table of their own), a bulk write's
// documents several to a row (packs, keyed by their first's seq); the id column is
// left empty (nothing reads it back: uniqueness is checked in memory). A
// catalog table maps collection names to tables and an index table holds
// index definitions per table. The file is in WAL mode: a
// commit is in the operating system's hands when a write returns, so a killed
// process loses nothing; a thread of the database copies the log into the
// file in the background. Tables not named by the
// catalog are leftovers of an interrupted $out and are dropped when the file
// is opened.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "docstore/docstore.h"
#include "docstore/embedded/engine/doc.h"
#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/field_index.h"
#include "docstore/embedded/engine/hash_index.h"
#include "docstore/embedded/rowformat.h"
#include "docstore/embedded/sqlite.h"
#include "docstore/embedded/writeahead.h"

namespace docstore::embedded {

using engine::DocPtr;

inline constexpr std::uint32_t kChunkCap = 1024;

// A fixed-capacity run of document pointers with their row numbers. Slots are
// written once while the chunk is private or past every published length.
struct Chunk {
  std::unique_ptr<DocPtr[]> docs{new DocPtr[kChunkCap]};
  std::unique_ptr<std::int64_t[]> seqs{new std::int64_t[kChunkCap]};
  std::uint32_t filled = 0;  // slots written so far (writer only)
};

struct ChunkRef {
  std::shared_ptr<Chunk> chunk;
  std::uint32_t n = 0;  // slots visible through this reference
};

// The chunk references of one or more versions of a collection. The states
// an append-only batch makes share one list: a batch writes only past the
// entries every published state sees, and each state keeps the count of its
// last chunk itself (the entry of a state's last chunk is the one such a
// batch updates as it fills that chunk).
struct ChunkList {
  explicit ChunkList(std::size_t cap) : refs(new ChunkRef[cap]), cap(cap) {}
  std::unique_ptr<ChunkRef[]> refs;
  const std::size_t cap;
};

// One version of a collection's documents. Immutable once published.
struct CollState {
  std::shared_ptr<ChunkList> list;  // entries [0, nchunks) are this state's
  std::size_t nchunks = 0;
  std::uint32_t lastN = 0;  // slots visible in the last chunk
  std::size_t count = 0;
  std::int64_t dataBytes = 0;  // sum of the documents' BSON sizes
  std::int64_t memBytes = 0;   // sum of the documents' Doc::MemoryBytes
  std::int64_t nextSeq = 1;

  std::size_t Chunks() const { return nchunks; }
  // Slots visible in chunk ci.
  std::uint32_t N(std::size_t ci) const {
    return ci + 1 == nchunks ? lastN : list->refs[ci].n;
  }
  const Chunk& ChunkAt(std::size_t ci) const { return *list->refs[ci].chunk; }
  engine::DocSource Source() const;
  // Position of a row: chunk index and slot; false when absent.
  bool Locate(std::int64_t seq, std::size_t& ci, std::uint32_t& si) const;
  const DocPtr& At(std::size_t ci, std::uint32_t si) const {
    return list->refs[ci].chunk->docs[si];
  }
};
using StatePtr = std::shared_ptr<const CollState>;

// A prepared document: decoded form, the key of its "_id" (and that key's
// hash) and the BSON the table stores (doc->ToBson(), made by whoever
// prepares it, so that the single writer only binds it). Bulk inserts prepare
// their documents slice by slice, so that no more than a slice of these
// copies is held at once.
struct PreparedDoc {
  // Absent for a document prepared in its stored form only (see
  // StoredOnly): a collection that stays unloaded takes it as it is, any
  // other decodes it when it is written.
  DocPtr doc;
  std::string idKey;  // empty when the document has no "_id"
  std::uint64_t idHash = 0;  // IdHash(idKey)
  std::vector<std::uint8_t> bson;
  // A document given as BSON that is stored as given (see PrepareBsonRange)
  // is not copied: these point at the caller's bytes and bson stays empty.
  const std::uint8_t* given = nullptr;
  std::size_t givenSize = 0;

  // The bytes the table stores.
  const std::uint8_t* StoredData() const { return given ? given : bson.data(); }
  std::size_t StoredSize() const { return given ? givenSize : bson.size(); }

  // The row made ahead of the write by an encoder of rowCodec (see
  // EncodeRows), taken as it is when that is still the table's codec; the
  // one who made it holds the encoder until the write is done.
  std::vector<std::uint8_t> row;
  const RowCodec* rowCodec = nullptr;
};

// The hash of an "_id" key (see IdKey) that IdIndex files rows under.
std::uint64_t IdHash(std::string_view idKey);
// A table's id column is written empty: nothing reads it back (each document
// holds its "_id", uniqueness is checked in memory), and beside a compressed
// row even a short key would be a good part of the row. Rows of files written
// before may hold a key there; they stay as they are.

// Rows by their "_id": row numbers filed under the hash of their "_id" key
// (IdHash); a lookup hands each row filed under the hash to the caller's
// check of its key.
using IdIndex = engine::internal::HashIndex;

class Database;
class Batch;

// One collection: its table, indexes and published state. Renames move the
// object to another name; drops and $out replacements retire it.
class Coll {
 public:
  Coll(std::string table, std::vector<IndexDef> indexes, bool loaded);

  const std::string& table() const { return table_; }
  // The current state (nullptr while not loaded: a collection may be
  // unloaded at any time outside its database's writer lock, see
  // Database::Read).
  StatePtr State() const;
  // The current state and the row of the document whose "_id" has this key
  // (0 when absent), taken together (nullptr while not loaded).
  StatePtr StateAndId(std::string_view idKey, std::int64_t& seq) const;
  std::vector<IndexDef> Indexes() const;
  // What names the collection's contents: the same object from one write to
  // the next, whether the collection is loaded, unloaded under the memory
  // budget or loaded again meanwhile; another after each batch that writes
  // to it (see Database::Publish). A collection dropped or replaced takes its
  // object with it, and one made in its place starts with an object of its
  // own, so a holder of an earlier one (weakly) never takes it for the new.
  std::shared_ptr<const void> Contents() const;
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }
  // Marks the collection as used now (for the choice of what to unload),
  // and as held while a hold is open (see HoldWhatIsUsed).
  void Touch() const;
  // Used since the holds now open began: the store's budget leaves it loaded.
  bool Held() const;
  // Used (read or written) at some time while no hold was open: by requests
  // such as the pages', not only by held work (see Database::UnloadAll).
  bool UsedOutsideHolds() const { return outsideHolds_.load(std::memory_order_relaxed); }
  // The query index of path (the leading key of one of the collection's
  // indexes) over the state st, built when first needed; nullptr when no
  // index leads with path. `firstAsk` marks a query's first call: an index
  // is built only for a state that a second query asks for, so that a
  // collection written between single queries (each write makes a new
  // state) is scanned rather than sorted anew for each; with now, at once
  // (a query that would otherwise sort every document). With pinned (the
  // fields the query pins to points), path may also be a later key of an
  // index whose earlier keys are all pinned.
  std::shared_ptr<const engine::FieldIndex> QueryIndex(const StatePtr& st,
                                                       const std::string& path,
                                                       bool firstAsk, bool now = false,
                                                       const std::vector<std::string>* pinned = nullptr) const;

 private:
  friend class Database;
  friend class Batch;
  friend class OutWriter;
  friend struct Work;

  const std::string table_;
  std::atomic<bool> loaded_{false};
  mutable std::atomic<std::uint64_t> lastUse_{0};  // see Touch
  mutable std::atomic<std::uint64_t> heldIn_{0};   // the hold period of its last use
  mutable std::atomic<bool> outsideHolds_{false};  // see UsedOutsideHolds
  bool unloaded_ = false;  // unloaded at least once (writer lock)
  // While unloaded: its documents (only appends change them before it is
  // loaded again, see Batch::AppendTo); -1 when not known.
  std::atomic<std::int64_t> unloadedCount_{-1};
  // Unloaded by Database::TrimLocked, which keeps ids_ (every row's "_id"
  // hash) and the figures below, so that documents can be appended without
  // loading it (writer lock).
  bool idsKept_ = false;
  std::int64_t unloadedNextSeq_ = 1, unloadedDataBytes_ = 0;
  // What its documents and "_id" index were charged when last unloaded: the
  // room a load reading it back takes before it reads (see
  // Database::ReadRows).
  std::atomic<std::int64_t> unloadedBytes_{0};
  // Not loaded since the file was opened: its document count and bytes as
  // read once from its table for the database's figures (-1: not read yet).
  // Every write loads a collection first, so these stay true while it is not
  // loaded (writer lock).
  std::int64_t fileCount_ = -1, fileDataBytes_ = 0;
  // Bytes this collection counts for in the process's resident total (set
  // under its database's writer lock, or by a load outside it, see
  // Database::Read).
  std::atomic<std::int64_t> charged_{0};
  // Being loaded from its table outside the writer lock (see Database::Read);
  // guarded by the database's loadMu_. The writer's own use of the
  // collection waits for that load (Database::AwaitLoad), and writerWaits_
  // tells the load so.
  bool loading_ = false;
  std::atomic<bool> writerWaits_{false};
  mutable std::mutex mu_;  // guards state_, ids_, idsWhole_, indexes_, contents_
  StatePtr state_;
  std::shared_ptr<const void> contents_ = std::make_shared<const char>(0);  // see Contents
  mutable IdIndex ids_;                                // rows by "_id"
  // Whether ids_ files every row of state_. A collection read from its
  // table files its rows only once a look-up by "_id", a write or an unload
  // (which keeps the index for appends) first needs them (EnsureIds): most of
  // what the pages read is neither written nor looked up by "_id", and the
  // index takes 23 to 46 bytes a row. The writer makes it whole before it
  // reads ids_ without mu_ (see Batch::W).
  mutable bool idsWhole_ = true;
  // Makes ids_ whole for the current state (filed outside mu_).
  void EnsureIds() const;
  std::vector<IndexDef> indexes_;                      // without the "_id" index
  // Query indexes of the state queried last (see QueryIndex).
  mutable std::mutex queryMu_;
  mutable std::weak_ptr<const CollState> queryState_;
  mutable int queryAsks_ = 0;
  mutable std::vector<std::shared_ptr<const engine::FieldIndex>> queryIndexes_;
};
using CollPtr = std::shared_ptr<Coll>;

// Private working copy of one collection inside a batch. Until it changes a
// chunk a published state holds, it shares the published state's chunk list
// and only appends past its end (appending in place to the last chunk where
// nobody wrote past it); the first such change gives it a list of its own.
struct Work {
  Work() = default;
  // A working copy of the published state p.
  explicit Work(const CollState& p);
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  CollState st;
  // The "_id" index as this batch changes it: rows added, rows of the
  // collection's index taken away (hash, row), or all of them.
  IdIndex addedIds;
  std::vector<std::pair<std::uint64_t, std::int64_t>> removedIds;
  bool clearedIds = false;
  // An append-only copy of an unloaded collection (see Batch::AppendTo): st
  // holds only the documents this batch appends, rows tailFrom on, beside
  // the collection's count, byte total and next row.
  bool tail = false;
  std::int64_t tailFrom = 0;

  // Row of the document with this "_id" key (of this hash), 0 when none.
  std::int64_t FindId(const Coll& c, std::string_view key, std::uint64_t hash) const;
  std::int64_t FindId(const Coll& c, std::string_view key) const {
    return FindId(c, key, IdHash(key));
  }
  bool Locate(std::int64_t seq, std::size_t& ci, std::uint32_t& si) const {
    return st.Locate(seq, ci, si);
  }
  const DocPtr& At(std::size_t ci, std::uint32_t si) const { return st.At(ci, si); }
  std::int64_t SeqAt(std::size_t ci, std::uint32_t si) const {
    return st.list->refs[ci].chunk->seqs[si];
  }
  void Append(const DocPtr& doc, std::int64_t seq);
  void Replace(std::size_t ci, std::uint32_t si, const DocPtr& doc);
  void Remove(std::size_t ci, std::uint32_t si);
  void Clear();

 private:
  Chunk& Own(std::size_t ci);
  // Moves st to a list of its own with room for cap chunks.
  void MoveList(std::size_t cap);
  void SetN(std::size_t ci, std::uint32_t n) {
    st.list->refs[ci].n = n;
    if (ci + 1 == st.nchunks) st.lastN = n;
  }

  bool shared_ = false;      // st.list is shared with published states
  std::size_t pub_ = 0;      // chunks the published state had
  std::vector<bool> owned_;  // with a list of its own: per chunk, made in this batch
};

// The prepared statements of one collection table (the writer's).
struct TableStmts {
  // ins writes one row; upd and del change a row of one document only (not
  // a pack), so that a document inside a pack is first taken out of it (see
  // Database::Unpack).
  SqlStmt ins, upd, del;
  // Prepared on first use: the row that holds a row number (the row itself,
  // or the pack that begins before it), and the removal of a whole row.
  SqlStmt holding, delRow;
};

// One row of a collection table as a bulk write gives it: the document's
// BSON (which stays the caller's), and its stored form when that was made
// beforehand.
struct RowBytes {
  const void* doc;
  std::size_t docSize;
  // Its stored form made ahead by an encoder of `codec` (see EncodeRows),
  // or none.
  const void* row = nullptr;
  std::size_t rowSize = 0;
  const RowCodec* codec = nullptr;
};

// The writer's view inside one transaction.
class Batch {
 public:
  Batch(Database& db) : db_(db) {}
  Database& db() { return db_; }
  // Whether the batch's transaction is still open: a failure that took it
  // back (see Database::RunBatch) ends what a request does in it.
  bool InTransaction() const;
  // The collection of this name (as the batch sees the catalog), or nullptr.
  CollPtr Find(const std::string& name);
  // The collection, created (table and catalog row) when missing.
  Outcome<CollPtr> FindOrCreate(const std::string& name, bool& created);
  // The working copy of a collection (loading it first when needed).
  Outcome<Work*> W(const CollPtr& c);
  // The collection of this name (created when missing) into c, and a
  // working copy that may only be appended to by InsertAll. A collection
  // unloaded under the memory budget stays unloaded: its rows go to the
  // table, its "_id" hashes to its kept index, and the documents of the
  // batch are let go at publication. Any other use of the collection in the
  // same batch (W) loads it then.
  // With unloadedIfNew, a collection this call creates starts unloaded in
  // the same way (its documents then need no decoded form, see PreparedDoc).
  Outcome<Work*> AppendTo(const std::string& name, CollPtr& c, bool unloadedIfNew = false);
  // The collection of this name (created when missing) into c, and its
  // working copy.
  Outcome<Work*> WriteTo(const std::string& name, CollPtr& c);

  // Stores d (which has an "_id") in the collection of this name (created
  // when missing): in place of the document with the same "_id", else as a
  // new one.
  Error Save(const std::string& name, const PreparedDoc& d);

  // Elementary changes: the table first, then the working copy.
  // Refuses a duplicate "_id" with the server's text (naming the collection).
  Error Insert(const std::string& name, const CollPtr& c, Work& w, const PreparedDoc& d);
  // Insert of each document in order, stopping at the first refused (those
  // before it stay). Rows go to the table several at a time.
  Error InsertAll(const std::string& name, const CollPtr& c, Work& w, const PreparedDoc* docs,
                  std::size_t n);
  Error Replace(const CollPtr& c, Work& w, std::size_t ci, std::uint32_t si,
                const PreparedDoc& d);
  Error Remove(const CollPtr& c, Work& w, std::size_t ci, std::uint32_t si);
  Error RemoveAll(const CollPtr& c, Work& w);

  // Catalog changes.
  Error Drop(const std::string& name);
  Error Rename(const std::string& from, const std::string& to, bool dropTarget);
  // Each rename in order, each replacing its target, all or none: a pair
  // that cannot be moved fails before any is; a failure of the table once
  // they move takes the whole batch back.
  Error RenameAll(const std::vector<CollectionMove>& moves);
  // The indexes of a collection as this batch sees them.
  std::vector<IndexDef> IndexesOf(const CollPtr& c);
  Error SetIndexes(const CollPtr& c, std::vector<IndexDef> indexes);
  // Makes `fresh` (loaded, its table filled outside the catalog) the
  // collection `name`, keeping the indexes of the collection it replaces.
  Error Swap(const std::string& name, const CollPtr& fresh);
  // Drops a table the catalog does not name.
  Error DropTable(const std::string& table);

 private:
  friend class Database;
  // Writes the figures of each collection written in this batch (see
  // Database::PutFigures), before the commit.
  Error WriteFigures();
  std::map<std::string, CollPtr>& Cat();
  Error DropColl(const std::string& name, const CollPtr& c);

  // The collection last saved to by name, its working copy and statements,
  // kept until the batch changes its catalog.
  struct Target {
    std::string name;
    CollPtr c;
    Work* w = nullptr;
    TableStmts* stmts = nullptr;
  };
  // The target of a write to this collection (created when missing).
  Outcome<const Target*> TargetOf(const std::string& name);
  void ForgetTarget() { target_.c.reset(); }
  Error ReplaceRow(const std::string& table, TableStmts& s, Work& w, std::size_t ci,
                   std::uint32_t si, const PreparedDoc& d);
  // Row of the document with this "_id" key in w, an append-only copy: the
  // batch's decoded documents are in it, every row in the table.
  Outcome<std::int64_t> TailFindId(const Coll& c, const Work& w, const PreparedDoc& d);
  // The document of a row of c's table as this transaction sees it.
  Outcome<DocPtr> RowDoc(const Coll& c, std::int64_t seq);

  Database& db_;
  Target target_;
  std::vector<std::string> dropped_;  // tables of dropped collections, dropped after commit
  std::optional<std::map<std::string, CollPtr>> catalog_;  // copied on first change
  std::map<Coll*, std::pair<CollPtr, std::unique_ptr<Work>>> works_;
  std::map<Coll*, std::pair<CollPtr, std::vector<IndexDef>>> indexChanges_;
};

// One database (one SQLite file), shared by every session that opens it.
class Database : public std::enable_shared_from_this<Database> {
 public:
  // Opens (creating) the database `name` in the file at path, or gives the
  // instance already open in this process.
  static Outcome<std::shared_ptr<Database>> Open(const std::string& path,
                                                 const std::string& name);
  ~Database();

  const std::string& name() const { return name_; }

  // ---- reads (never wait for writers, except to load a collection) ----
  CollPtr Lookup(const std::string& coll) const;
  // The current state of the collection of this name (nullptr when there is
  // none), loaded first when it is not; with idKey, seq receives the row of
  // the document with that "_id" key in that state (0 when absent).
  Outcome<StatePtr> Read(const std::string& coll, const std::string* idKey = nullptr,
                         std::int64_t* seq = nullptr);
  // The number of documents of the collection of this name (0 when there is
  // none), without loading it.
  Outcome<std::int64_t> CountAll(const std::string& coll);
  std::vector<std::string> Names() const;
  Outcome<M> Stats();
  // Appends this database's lines of MemoryAccount to out.
  void Account(std::string& out);
  // Unloads those of the named collections that are loaded and that no
  // reader holds now (see Unload below); how many.
  std::size_t Unload(const std::vector<std::string>& colls);
  // Unloads every collection that no reader holds now but those used
  // outside held work (see UsedOutsideHolds), which stay loaded, and lets go
  // of the "_id" indexes unloaded collections keep for appends (their next
  // write loads them first); how many collections it unloaded.
  std::size_t UnloadAll();
  // Has the write-ahead log copied into the file and cut back to nothing
  // (it otherwise keeps its file, up to its limit, for the next writes),
  // after the table drops already asked for; the writer waits meanwhile,
  // readers of loaded collections do not. With wait, returns once done.
  // For after a process has written much that it will not soon write again.
  void CutLog(bool wait);

  // Tests: whether the writer waits now for a load of the collection of
  // this name outside its lock (see Read).
  bool WriterAwaitsLoad(const std::string& coll) const;

  // ---- writes ----
  // A request its writer is still preparing. While writers with such
  // requests are about (several threads saving one document after another),
  // a leader that has run every request queued holds its commit open for a
  // moment so that they join it: one commit (which writes whole pages to the
  // log) then serves many of them. Withdrawn when the request is queued (see
  // Submit) or when this goes.
  class Coming {
   public:
    explicit Coming(Database& db) : db_(&db) {
      db.coming_.fetch_add(1, std::memory_order_relaxed);
    }
    ~Coming() { Withdraw(); }
    Coming(const Coming&) = delete;
    Coming& operator=(const Coming&) = delete;
    void Withdraw() {
      if (db_) db_->coming_.fetch_sub(1, std::memory_order_release);
      db_ = nullptr;
    }

   private:
    Database* db_;
  };

  // Runs fn inside the next batch; its error is the request's result.
  // `meta` requests are answered once their commit is on the disk (see
  // SyncLog); the writer goes on with the next batch meanwhile. `coming`
  // (when given) announced this request; it is withdrawn once the request is
  // queued.
  Error Submit(bool meta, const std::function<Error(Batch&)>& fn, Coming* coming = nullptr);
  // Tests: what synchronises the log instead of the file system's sync
  // (empty: the file system's again). Set before any request is submitted.
  void SetLogSync(std::function<Error()> sync) { logSync_ = std::move(sync); }

  // Committed batches and the requests they answered, since the database
  // was opened (for tests and benchmarks).
  struct WriteCounts {
    std::uint64_t batches = 0, requests = 0;
  };
  WriteCounts Counts() const {
    return {batches_.load(std::memory_order_relaxed), requests_.load(std::memory_order_relaxed)};
  }
  // How long a batch waits at most for announced requests (see Coming);
  // kHoldFor unless set.
  void SetHold(std::chrono::microseconds d) { holdFor_.store(d.count(), std::memory_order_relaxed); }

  // The encoder of the rows of the collection's table when this database
  // has it ready (its table written to lately), else an empty one. Waits
  // for the writer.
  RowCodec::Encoder ReadyEncoder(const std::string& coll);
  // True when rows appended to the collection now would go to its table
  // without loading it (it is missing, or unloaded with its "_id" index
  // kept; see Batch::AppendTo): what a bulk load asks before it prepares
  // documents in their stored form only. May change before the write.
  bool AppendsUnloaded(const std::string& coll) const;

  // Replaces the collection with these documents atomically. The documents
  // are checked first (usable and distinct "_id"s), then written as an
  // OutWriter writes them.
  Error ReplaceCollection(const std::string& coll, const std::vector<DocPtr>& docs);

  // Texts of the server.
  std::string DupKeyText(const std::string& coll, engine::ValueView id) const;

  // Gives the file's free pages (those of dropped and replaced collections)
  // back to the file system: pages at the file's end move into free ones, a
  // few at a time, each move its own transaction, until none is free or stop
  // is requested. Only a file made with incremental auto-vacuum (every file
  // this store makes) can; an older one keeps its free pages for reuse.
  // Gives whether the file can.
  Outcome<bool> Compact(std::stop_token stop = {});
  // The drop thread compacts (see Compact) once this many bytes and a
  // quarter of the file are free; kCompactFrom unless set.
  void SetCompactFrom(std::int64_t bytes) { compactFrom_.store(bytes, std::memory_order_relaxed); }
  static constexpr std::int64_t kCompactFrom = std::int64_t(64) << 20;
  // Whether free pages are worth giving back: at least minBytes and at
  // least a quarter of the file's pages.
  static bool WorthCompacting(std::int64_t freePages, std::int64_t pages, std::int64_t pageSize,
                              std::int64_t minBytes);

  // Page size of a new database file; a file keeps the size it was made with.
  // Each commit writes every page it changed whole to the log: the last leaf
  // of each table it appended to and the pages above it. Smaller pages would
  // cut what a small batch of Saves writes, but the many-row commits of bulk
  // inserts and replacements would then write more frames (each with its own
  // log index entry and write) and be copied by more checkpoints.
  static constexpr int kNewPageSize = 32768;

 private:
  friend class Batch;
  friend class OutWriter;
  // Documents Batch::InsertAll checks for duplicates and then hands to
  // InsertRows at a time (two packs of small documents).
  static constexpr std::size_t kRowsPerInsert = 2 * pack::kMostDocs;
  using Stmts = TableStmts;
  struct Request {
    const std::function<Error(Batch&)>* fn = nullptr;
    bool meta = false;
    bool announced = false;  // submitted with a Coming
    Error result;
    // kWaiting until the leader answers it (kDone, result set) or hands its
    // owner the lead (kLead). Once kDone is stored the owner may return and
    // the request be gone: the leader touches it no more.
    std::atomic<std::uint32_t> state{kWaiting};
  };
  static constexpr std::uint32_t kWaiting = 0, kDone = 1, kLead = 2;
  // Owners of waiting requests sleep on this word, which the leader bumps
  // once per batch it answers: one wake-up call reaches every owner at once
  // (owners woken one by one, each by the one before, come back so late that
  // the next batches hold one or two requests each).
  std::atomic<std::uint32_t> answered_{0};
  // Sleeps until r is answered or its owner given the lead; the state.
  std::uint32_t Await(const Request& r);
  // Most requests one transaction takes.
  static constexpr std::size_t kBatchRequests = 64;
  // How long a leader goes on running batches while requests keep coming.
  static constexpr std::chrono::microseconds kLeadFor{2000};
  // Requests announced (Coming) and not yet queued.
  std::atomic<int> coming_{0};
  // How long a batch waits, at most, for announced requests before its commit.
  static constexpr std::chrono::microseconds kHoldFor{60};
  std::atomic<std::int64_t> holdFor_{kHoldFor.count()};  // microseconds
  std::atomic<std::uint64_t> batches_{0}, requests_{0};
  // Announced requests of other threads than its leader's the last batch
  // answered (the writer's).
  std::size_t expectAnnounced_ = 0;
  // Moves queued requests that may join this batch into reqs (up to
  // kBatchRequests; a meta batch takes any, another none that is meta); how many.
  std::size_t Join(std::vector<Request*>& reqs, bool meta);

  Database(std::string path, std::string name);
  Error Init();
  // Loads c from its table; with below > 0, only its rows before that one
  // (those a batch appended to it are left out). Waits first for a load of
  // c in progress outside the writer lock (see AwaitLoad).
  Error LoadLocked(Coll& c, std::int64_t below = 0);
  // Loads c from its table outside the writer lock, as Read does: the lock
  // is held only to take a snapshot of the file (a read transaction on a
  // connection of its own, begun while no batch runs), so that writes to
  // other collections go on meanwhile; the writer's own use of c waits for
  // the load (AwaitLoad), so that no write to c falls between the snapshot
  // and the state published. Gives the state loaded (nullptr, no error,
  // when the collection is gone; retry when another load of c was found in
  // progress and waited for).
  Outcome<StatePtr> LoadAside(const std::string& coll, bool& retry);
  // The writer (under its lock): waits until no load of c outside the lock
  // is in progress.
  void AwaitLoad(Coll& c);
  // Reads c's rows from st (SELECT seq, doc of its table, in row order,
  // rows of packs below `below` only when it is > 0) into w and ids,
  // decoded with codec. Under the ceiling the other collections give way
  // (with writerHeld, this thread holds the writer lock; else it takes it
  // when it can, and gives up the trim when the writer waits for this load).
  Error ReadRows(Coll& c, SqlStmt& st, const RowCodec& codec, std::int64_t below, bool writerHeld,
                 Work& w);
  // What loads outside the writer lock read with: connections of their own,
  // each used by one load at a time, kept for the next ones.
  Outcome<std::unique_ptr<SqlDb>> TakeLoadConn();
  void GiveLoadConn(std::unique_ptr<SqlDb> conn);
  std::mutex loadMu_;  // Coll::loading_
  std::condition_variable loadCv_;
  std::mutex loadConnMu_;
  std::vector<std::unique_ptr<SqlDb>> loadConns_;
  // Sets what c counts for in the resident total: the estimated size of
  // state s (none: nothing). Under the writer lock.
  void Charge(Coll& c, const CollState* s);
  // Sets what c, unloaded, counts for: its kept "_id" index.
  void ChargeKept(Coll& c);
  // Unloads collections of the catalog, least recently used first, while
  // the process is over its budget (keep excepted). Under the writer lock,
  // outside any batch; the states let go are moved to freed, so that the
  // caller frees them after letting the lock go.
  void TrimLocked(const Coll* keep, std::vector<StatePtr>& freed);
  // Unloads c when loaded and held by no reader; whether it did. As
  // TrimLocked, under the writer lock, the state let go moved to freed.
  bool UnloadLocked(Coll& c, std::vector<StatePtr>& freed);
  // Lets go of the "_id" index that c, unloaded, keeps (see UnloadLocked):
  // it is then counted from the figures it had, and loaded before its next
  // write. Under the writer lock.
  void ForgetKeptIds(Coll& c);
  // TrimLocked, then the same over the other open databases whose writer
  // is free.
  void TrimAllLocked(const Coll* keep, std::vector<StatePtr>& freed);
  // The same over the other open databases alone (this one's writer busy).
  void TrimOthers(std::vector<StatePtr>& freed);
  // Lets the collections of every open database whose writer is free go,
  // least recently used first, until a charge of `need` more bytes fits
  // under the process's memory ceiling (the cache gives way to requests).
  static void GiveWay(std::int64_t need);
  // Runs reqs (and requests that join them) in one transaction; self is the
  // leader's own request. True when the batch committed meta requests: their
  // answer waits for SyncLog.
  bool RunBatch(std::vector<Request*>& reqs, const Request* self);
  // Waits until what the commits so far wrote to the write-ahead log is on
  // the disk (the log's file synchronised). Commits themselves do not wait
  // for the disk, so that no writer waits behind another's sync; a meta
  // request is answered once this has returned, as durable as a commit
  // with full synchronisation. A replacement for tests (see SetLogSync).
  Error SyncLog();
  std::function<Error()> logSync_;
  Stmts* StmtsFor(const std::string& table);
  void ForgetStmts(const std::string& table);
  // Inserts n documents into the table as rows seq, seq + 1, ...; row(k)
  // gives the k-th (a RowBytes). Consecutive documents go to the table in
  // packs (see pack; one a row where a document is too large to share one),
  // a statement each. A failed statement keeps what was written before it:
  // written receives every document written, which stay. The rows are
  // documents' BSON, stored as the table stores them (see EncoderFor), or
  // with asStored their stored forms already.
  template <typename RowAt>
  Error InsertRows(const std::string& table, Stmts& s, std::int64_t seq, std::size_t n,
                   const RowAt& row, std::size_t& written, bool asStored = false);
  // The table row that holds row seq (seq itself, or the pack that begins
  // before it and holds it): its first row number into first and its bytes
  // into row; false when there is none.
  Outcome<bool> RowHolding(const std::string& table, Stmts& s, std::int64_t seq, std::int64_t& first,
                           std::vector<std::uint8_t>& row);
  // Takes the pack that holds row seq apart: each of its other documents
  // becomes a row of its own, and row seq holds form[0, n) (a document's
  // stored form) or, with form null, is gone. An error where no pack holds
  // it.
  Error Unpack(const std::string& table, Stmts& s, std::int64_t seq, const std::uint8_t* form,
               std::size_t n);
  Outcome<std::string> NewTable();  // inside a transaction
  // How the table stores its rows: its dictionary as kept in the file (none:
  // BSON rows), read once and then remembered. Writer lock.
  Outcome<CodecPtr> CodecOf(const std::string& table);
  // An encoder of the table's rows for n documents about to be written to
  // it (doc(i) the i-th's BSON). A table without a dictionary is given one,
  // made from these documents, when they are enough (see DictionaryFrom).
  // The last few tables' encoders are kept ready. Inside a transaction.
  Outcome<RowCodec::Encoder> EncoderFor(
      const std::string& table, std::size_t n,
      const std::function<std::pair<const std::uint8_t*, std::size_t>(std::size_t)>& doc);
  // Gives the table (which has none) the dictionary, in the file and here.
  // Inside a transaction.
  Outcome<CodecPtr> AddDictionary(const std::string& table, std::vector<std::uint8_t> dict);
  // The stored form of the document doc[0, n) for a single row of the
  // table: doc and n are pointed at it (into buf when it is not the BSON;
  // at made->row when made was encoded ahead with the table's codec).
  Error StoredForm(const std::string& table, const std::uint8_t*& doc, std::size_t& n,
                   std::vector<std::uint8_t>& buf, const PreparedDoc* made = nullptr);
  // Forgets what CodecOf and EncoderFor remember (of one table; empty: all).
  void ForgetCodecs(const std::string& table);
  Error WriteIndexes(const std::string& table, const std::vector<IndexDef>& idx);
  void Publish(Batch& b);

  const std::string path_;
  const std::string name_;
  int lockFd_ = -1;

  // Writer side: the connection, statements, table counter. Held by the
  // leader while it runs a batch and by collection loads.
  std::mutex writer_mu_;
  SqlDb sql_;
  SqlStmt begin_, commit_;  // of every batch
  // A collection's document count and bytes, kept in the file beside its
  // rows in the transaction that changes them, so that a collection not
  // loaded since the file was opened is counted without reading its table.
  Error PutFigures(const std::string& table, std::int64_t docs, std::int64_t bytes);
  SqlStmt putFigures_;
  std::unordered_map<std::string, std::unique_ptr<Stmts>> stmts_;
  std::unordered_map<std::string, CodecPtr> codecs_;
  // The encoders of the tables last written (most recent last). A run's
  // step writes up to fifteen collections in turn: fewer kept would drop
  // each encoder before its table's next rows, which then are made on the
  // writer, with the dictionary prepared again (an encoder holds a few
  // hundred kilobytes). Guarded by encodersMu_ (taken inside the writer's
  // lock, never around it), so that threads preparing rows find an encoder
  // without waiting for the batch that runs.
  std::vector<std::pair<std::string, RowCodec::Encoder>> encoders_;
  mutable std::mutex encodersMu_;
  static constexpr std::size_t kEncodersKept = 32;

  // The request queue. Group commit: the leader's transaction takes the
  // requests that wait when it starts and those that arrive while it runs.
  std::mutex qmu_;
  std::vector<Request*> queue_;
  bool leaderActive_ = false;

  // Checkpoints: once the log has grown past ckptPages_, a thread of the
  // database copies it into the file on its own connection; the writer then
  // copies what was written meanwhile (see Init).
  void CheckpointLoop(std::stop_token stop);
  SqlDb ckptSql_;
  int ckptPages_ = 1024;
  std::mutex ckptMu_;
  std::condition_variable_any ckptCv_;
  bool ckptWanted_ = false;
  bool ckptBusy_ = false;
  std::atomic<bool> ckptCaughtUp_{false};  // the thread's pass is done
  std::jthread ckptThread_;

  // The log's frames are handed to the disk as they are committed, every
  // wbPages_ frames, by a thread of the database (the writer never waits for
  // the disk for it): a commit that must reach the disk (a batch of full
  // synchronisation) or a checkpoint then waits only for what was committed
  // since, not for everything written before it.
  void StartLogWriteback(int pages);  // writer, after each commit
  void WritebackLoop(std::stop_token stop);
  int wbPages_ = 128;
  int wbFrom_ = 0;  // frames handed over so far (writer)
  std::mutex wbMu_;
  std::condition_variable_any wbCv_;
  bool wbWanted_ = false;
  std::jthread wbThread_;

  // Tables of dropped or replaced collections: no longer in the catalog,
  // dropped by a thread of the database after the commit that let them go,
  // so that dropping (which reads every page of the table) holds up neither
  // the $out, drop or rename that let them go nor its caller. A table left
  // at a crash is dropped at the next open, as every table the catalog does
  // not name; those still waiting at close are dropped then.
  void DropLoop(std::stop_token stop);
  std::mutex dropMu_;
  std::condition_variable_any dropCv_;
  std::vector<std::string> dropQueue_;
  // Log cuts asked for and made (see CutLog), under dropMu_.
  std::uint64_t cutsAsked_ = 0, cutsDone_ = 0;
  std::condition_variable cutCv_;
  // The file gives free pages back (incremental auto-vacuum), and from how
  // many free bytes the drop thread has it do so; checkFree_ asks the drop
  // thread for a compaction found worth it at open (one a close stopped).
  bool incremental_ = false;
  std::atomic<std::int64_t> compactFrom_{kCompactFrom};
  bool checkFree_ = false;
  // Pages one compaction transaction gives back at most.
  static constexpr int kCompactPages = 512;
  // Whether the file's free pages are worth giving back now (the writer's
  // connection: under the writer lock, in a batch or at open).
  bool WorthCompactingNow();
  std::jthread dropThread_;

  // Published catalog: collection name -> collection.
  mutable std::shared_mutex meta_mu_;
  std::map<std::string, CollPtr> colls_;
};

// The documents of a $out, written as they come into a fresh table that the
// catalog does not name (a leftover of an interrupted one is dropped when
// the file is opened): each slice's rows are made (BSON, compressed with the
// table's dictionary, made from the first slice) on a maker thread, several
// threads at once, then written while the next slices come and are made (a
// WriteAhead loop: up to kAhead slices on their way), in transactions of
// their own, so that other writers get their turn in between. Until Commit,
// the collection it replaces is as it was for every reader. Commit makes the
// table the collection (keeping the indexes of the one it replaces) in one
// transaction; the new collection is not loaded (its first reader loads
// it). Let go without a Commit that succeeded, it drops its table.
class OutWriter final : public engine::OutSink {
 public:
  OutWriter(std::shared_ptr<Database> db, std::string coll);
  ~OutWriter() override;
  OutWriter(const OutWriter&) = delete;
  OutWriter& operator=(const OutWriter&) = delete;

  // Refuses nothing but a failed write: a document without a usable "_id"
  // is written all the same and refused by Commit (the first one).
  Error Take(std::vector<DocPtr>& docs) override;
  // Read from the written rows: each row's "_id" element, the row not
  // decoded into a document.
  Error Ids(std::size_t from, std::size_t to,
            const std::function<void(std::size_t, engine::ValueView)>& id) override;
  Error Commit();

 private:
  struct Slot {
    std::vector<DocPtr> docs;  // until their rows are made
    // Their rows. Not cleared between slices: ToBson sizes each buffer to
    // its document, and a buffer that only shrinks or grows a little is not
    // filled with zeros first.
    std::vector<std::vector<std::uint8_t>> rows;
    std::size_t n = 0;
    std::int64_t seq = 0;  // of its first row
  };
  Error Make(Slot& s);

  static constexpr std::size_t kAhead = 4;
  std::shared_ptr<Database> db_;
  const std::string coll_;
  std::string table_;  // once made (by the first slice's making)
  RowCodec::Encoder enc_;
  Slot slots_[kAhead];
  std::unique_ptr<WriteAhead> loop_;
  std::size_t taken_ = 0;  // documents taken
  std::int64_t bytes_ = 0;  // their BSON sizes (once made)
  Error refused_;  // the first document without a usable "_id"
  Error failed_;   // a write that failed
  bool committed_ = false;
};

// Prepares a document for storage: "_id" first. Without an "_id", a new
// ObjectId is made and written back into m when assignId is set; otherwise
// the document stays without one. Refuses array and regex "_id" values.
Outcome<PreparedDoc> PrepareDoc(const M& m, bool assignId);
// Hands the buffers of a prepared document whose write is done back to this
// thread's next PrepareDoc.
void GiveBack(PreparedDoc& p);
// Rebuilds doc with the given "_id" first (replacing any it has).
Outcome<PreparedDoc> PrepareWithId(const DocPtr& doc, engine::ValueView id);

// Threads one request's bulk work may use: the cores less one, at most 8.
unsigned HelperThreads();

// Makes each document's row (its stored form with enc) ahead of the write,
// on up to `threads` threads, so that the writer only binds it; the caller
// holds enc until the documents are written. Nothing when enc does not
// compress.
void EncodeRows(std::vector<PreparedDoc>& docs, const RowCodec::Encoder& enc, unsigned threads);

// Prepares docs[from, to) for insertion as PrepareDoc(m, true) does one by
// one, in order: out receives the documents before the first that fails, err
// that failure. New ObjectIds are made in document order and written back
// into the maps of the prepared documents only. Documents that are distinct
// flat maps (no nested map, list or record) are encoded on up to `threads`
// threads; any other range one by one. With storedOnly, the documents whose
// "_id" comes first are prepared in their stored form only (not decoded:
// for a collection that takes them unloaded).
void PrepareRange(const std::vector<M>& docs, std::size_t from, std::size_t to,
                  unsigned threads, std::vector<PreparedDoc>& out, Error& err,
                  bool storedOnly = false);
// True when bson[0, n) is a well-formed document that the engine reads back
// (checked as decoding it checks it, nesting included): what a document
// stored without being decoded must be.
bool ReadsBack(const std::uint8_t* bson, std::size_t n);
// PrepareRange of documents in their BSON form (as toolkit::ToBson writes a
// map): decoded on up to `threads` threads; new ObjectIds, for documents
// without "_id", made in document order. A document whose "_id" comes first
// is stored as given: its prepared form points at docs' bytes (`given`),
// which must stay until it is written.
void PrepareBsonRange(const std::vector<std::vector<std::uint8_t>>& docs, std::size_t from,
                      std::size_t to, unsigned threads, std::vector<PreparedDoc>& out,
                      Error& err);
// The key of a value as the "_id" index sees it.
std::string IdKey(engine::ValueView id);
// Refuses the values an "_id" may not hold (arrays, regular expressions).
Error CheckId(engine::ValueView id);
// The "_id" a prepared document holds first (Missing when it has none).
engine::ValueView IdOf(const PreparedDoc& p);
// The value as the server prints it in messages ({ : 1 }, "a", ObjectId('..')).
std::string ShellText(engine::ValueView v);

// The most bytes of decoded documents the process keeps loaded across every
// open database (an estimate: documents, their slots and "_id" entries). At
// start: 2 GiB, or half of the physical memory where that is less. 0 unloads
// every collection that can be.
void SetMemoryBudget(std::int64_t bytes);
struct MemoryFigures {
  std::int64_t budget = 0;
  std::int64_t resident = 0;  // estimated bytes of the collections loaded now
  // Since the process started: collections unloaded, collections loaded
  // again after an unload, and the seconds those loads took.
  std::int64_t unloads = 0, reloads = 0;
  double reloadSeconds = 0;
  // Times unloaded states were freed (with the memory handed back after
  // large ones), and the seconds that took.
  std::int64_t releases = 0;
  double releaseSeconds = 0;
  // Estimated bytes of unloaded collections' documents that results and
  // older states still hold (part of resident until let go).
  std::int64_t leftover = 0;
  // Estimated bytes of the documents that loads under way have read so far
  // (resident, not yet in `resident`: a collection is charged once read whole).
  std::int64_t readingBack = 0;
  // Estimated bytes those loads are yet to read, as far as known (what a
  // collection read back held when it was unloaded, less what is read so
  // far): they count against the budget before they are read.
  std::int64_t readingAhead = 0;
};
MemoryFigures Memory();

// Tests: called by each load of a collection outside the writer lock (see
// Database::Read) with the collection's table, once its snapshot is taken
// and before it reads a row; empty: nothing.
void SetLoadSeamForTests(std::function<void(const std::string& table)> seam);
// Tests: called by each load of a collection after each slice of rows it has
// read and decoded, with the collection's table; empty: nothing.
void SetSliceSeamForTests(std::function<void(const std::string& table)> seam);

}  // namespace docstore::embedded
