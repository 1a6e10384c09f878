/*
 * Wraps a SQLite connection and its prepared statements so that destructors release the handles
 * and failures come back as Error values. Opening a connection also registers SQL functions that
 * read the store's row format, which later queries call by name. A statement keeps a failed
 * prepare until it is stepped, so a caller can bind, step and check once. Column values are read
 * while the statement stays on its row. MeasureFile puts these pieces together on a read-only
 * connection to account for a file's pages.
 */
#include "docstore/embedded/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "docstore/embedded/rowformat.h"

namespace docstore::embedded {
namespace {

// The row a function is given (null when it is no blob).
const std::uint8_t* RowArg(sqlite3_value** argv, std::size_t& n) {
  n = std::size_t(sqlite3_value_bytes(argv[0]));
  // SQLite gives a null pointer for a zero-length blob as it does for NULL, so an empty row counts
  // as holding no documents. The pointer is good only during the function call.
  return static_cast<const std::uint8_t*>(sqlite3_value_blob(argv[0]));
}

// docsize(row): the size of the documents a stored row holds (see
// RowCodec, pack), NULL for a row that holds none; docs(row): how many it
// holds; ispack(row): whether it is a pack of several.
void DocSizeFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::size_t n = 0;
  const std::uint8_t* p = RowArg(argv, n);
  const std::int64_t size = p ? RowDocBytes(p, n) : -1;
  // NULL rather than 0 or -1: sum(docsize(doc)) skips such a row instead of being lowered by it.
  if (size < 0) {
    sqlite3_result_null(ctx);
  } else {
    sqlite3_result_int64(ctx, size);
  }
}

void DocsFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::size_t n = 0;
  const std::uint8_t* p = RowArg(argv, n);
  sqlite3_result_int64(ctx, p ? RowDocs(p, n) : 0);
}

void IsPackFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::size_t n = 0;
  const std::uint8_t* p = RowArg(argv, n);
  sqlite3_result_int(ctx, p && pack::Is(p, n) ? 1 : 0);
}

// The functions every connection of the store has.
void AddFunctions(sqlite3* db) {
  // Functions belong to one connection, so each way of opening one registers them before preparing
  // SQL that names them. Deterministic holds because the results depend on the argument's bytes
  // alone.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "docsize", 1, kFlags, nullptr, &DocSizeFn, nullptr, nullptr);
  sqlite3_create_function(db, "docs", 1, kFlags, nullptr, &DocsFn, nullptr, nullptr);
  sqlite3_create_function(db, "ispack", 1, kFlags, nullptr, &IsPackFn, nullptr, nullptr);
}

}  // namespace

SqlDb::~SqlDb() { Close(); }

Error SqlDb::Open(const std::string& path) {
  Close();
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the error text and must be closed;
    // the text is therefore taken before Close. Without a handle the code's generic text serves.
    Error e = Error::New("cannot open " + path + ": " +
                         (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    Close();
    return e;
  }
  sqlite3_extended_result_codes(db_, 1);
  AddFunctions(db_);
  return {};
}

void SqlDb::Close() {
  if (db_) {
    // The hook holds a pointer to this object, and sqlite3_close_v2 keeps the connection alive
    // until its last statement is finalized, so the hook is removed first.
    if (walHook_) sqlite3_wal_hook(db_, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void SqlDb::ReleaseMemory() {
  if (db_) (void)sqlite3_db_release_memory(db_);
}

Error SqlDb::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view need not have. It stops at the
  // first statement that fails; outside a transaction, those before it stay done.
  std::string s(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Error::New("storage error: " + text);
  }
  return {};
}

void SqlDb::OnWalCommit(std::function<void(int)> fn) {
  walHook_ = std::move(fn);
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) -> int {
        static_cast<SqlDb*>(self)->walHook_(pages);
        return SQLITE_OK;
      },
      this);
}

Error SqlDb::Checkpoint(int* frames) {
  int log = -1;
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, nullptr);
  if (frames) *frames = rc == SQLITE_OK ? log : -1;
  // Busy or locked means another connection is in the way, not that the log is damaged: the caller
  // gets no error, only -1 frames, and may try again.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return Fail("checkpoint");
  return {};
}

bool SqlDb::InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// The store reads 0 after an UPDATE or DELETE by seq as a sign that the row sits inside a pack.
std::int64_t SqlDb::Changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

Error SqlDb::Fail(std::string_view what) const {
  // The text is that of the connection's latest call, so this must run before anything else uses
  // the connection.
  return Error::New("storage error: " + std::string(what) + ": " +
                    (db_ ? sqlite3_errmsg(db_) : "database closed"));
}

SqlStmt::SqlStmt(SqlDb& db, std::string_view sql) : db_(&db) {
  int rc = sqlite3_prepare_v3(db.raw(), sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &st_, nullptr);
  if (rc != SQLITE_OK) {
    // Kept for the first Step to report; until then binds on the null statement do nothing.
    prepErr_ = db.Fail("prepare");
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
}

SqlStmt::~SqlStmt() { sqlite3_finalize(st_); }

SqlStmt::SqlStmt(SqlStmt&& o) noexcept : db_(o.db_), st_(o.st_), prepErr_(o.prepErr_) {
  o.st_ = nullptr;
}

SqlStmt& SqlStmt::operator=(SqlStmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = o.st_;
    prepErr_ = o.prepErr_;
    o.st_ = nullptr;
  }
  return *this;
}

SqlStmt& SqlStmt::Bind(int i, std::int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}

SqlStmt& SqlStmt::Bind(int i, std::string_view text) {
  // SQLite copies the text here, so the caller's may go at once, unlike a blob's bytes below.
  sqlite3_bind_text(st_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
  return *this;
}

SqlStmt& SqlStmt::BindBlob(int i, const void* data, std::size_t n) {
  // An empty blob must still be a blob, not NULL.
  static const char kEmpty = 0;
  // Not copied: the caller's bytes must stay unchanged until the statement is reset or bound anew.
  // Run ends with a reset, so a buffer can be reused after it.
  sqlite3_bind_blob64(st_, i, n ? data : &kEmpty, sqlite3_uint64(n), SQLITE_STATIC);
  return *this;
}

bool SqlStmt::Step(Error& err) {
  if (!st_) {
    err = prepErr_ ? prepErr_ : Error::New("storage error: statement not prepared");
    return false;
  }
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  // False means either finished or failed, and err is left untouched when the rows just ran out:
  // pass in an empty one.
  if (rc != SQLITE_DONE) err = db_->Fail("step");
  return false;
}

Error SqlStmt::Run() {
  Error err;
  while (Step(err)) {
  }
  Reset();
  return err;
}

void SqlStmt::Reset() {
  if (st_) {
    // Also ends the read a statement left on a row keeps open. Parameters not bound again
    // afterwards are NULL.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
}

std::int64_t SqlStmt::Int(int col) const { return sqlite3_column_int64(st_, col); }

std::string_view SqlStmt::Text(int col) const {
  // Text before bytes: fetching the text may convert the value, and the length must be that of the
  // result. The view lasts until the next Step, Reset or the statement's end.
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), std::size_t(n))
           : std::string_view();
}

const std::uint8_t* SqlStmt::Blob(int col, std::size_t& n) const {
  const void* p = sqlite3_column_blob(st_, col);
  n = std::size_t(sqlite3_column_bytes(st_, col));
  return static_cast<const std::uint8_t*>(p);
}

toolkit::Outcome<FileFigures> MeasureFile(const std::string& path, bool rows) {
  FileFigures f;
  SqlDb db;
  // Without the create flag a missing file is an error rather than a new empty database.
  if (sqlite3_open_v2(path.c_str(), &db.db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    Error e = db.Fail("open " + path);
    return {f, e};
  }
  auto one = [&](const char* sql, std::int64_t& out) -> Error {
    SqlStmt st(db, sql);
    Error err;
    if (st.Step(err)) out = st.Int(0);
    return err;
  };
  AddFunctions(db.db_);
  if (Error e = one("PRAGMA page_size", f.pageSize)) return {f, e};
  if (Error e = one("PRAGMA page_count", f.pages)) return {f, e};
  if (Error e = one("PRAGMA freelist_count", f.freePages)) return {f, e};
  // Every b-tree (tables, their indexes, the catalog's own) with the table
  // it belongs to; a collection's table is the one the catalog names.
  SqlStmt st(db,
             "SELECT coalesce(c.name, ''), sum(d.pgsize) FROM dbstat AS d"
             " LEFT JOIN sqlite_master AS m ON m.name = d.name"
             " LEFT JOIN catalog AS c ON c.tbl = m.tbl_name"
             " WHERE d.aggregate = 1 GROUP BY 1");
  // The outer joins keep b-trees without a catalog entry, which coalesce files under the empty
  // name. A collection whose table fills 3 pages of 4096 bytes gets 12288.
  Error err;
  while (st.Step(err)) f.collections.push_back({std::string(st.Text(0)), st.Int(1)});
  if (err) return {f, err};
  for (FileFigures::Part& part : f.collections) {
    if (!rows || part.collection.empty()) continue;
    SqlStmt tbl(db, "SELECT tbl FROM catalog WHERE name = ?1");
    tbl.Bind(1, part.collection);
    if (!tbl.Step(err)) {
      if (err) return {f, err};
      // No transaction spans the queries, so a writer may have dropped the collection since the
      // page sums were read; its row figures stay 0.
      continue;
    }
    // tbl is still on its row, which keeps its snapshot open: the table it names exists for this
    // query too.
    SqlStmt sum(db,
                "SELECT coalesce(sum(docs(doc)), 0), coalesce(sum(length(doc)), 0),"
                " coalesce(sum(docsize(doc)), 0) FROM " + QuoteIdent(tbl.Text(0)));
    if (sum.Step(err)) {
      // Documents, not table rows: a pack of 3 adds 3.
      part.rows = sum.Int(0);
      part.storedBytes = sum.Int(1);
      part.docBytes = sum.Int(2);
    }
    if (err) return {f, err};
  }
  std::sort(f.collections.begin(), f.collections.end(),
            [](const FileFigures::Part& a, const FileFigures::Part& b) { return a.bytes > b.bytes; });
  struct stat wal {};
  // With no log file, walBytes stays 0.
  if (::stat((path + "-wal").c_str(), &wal) == 0) f.walBytes = wal.st_size;
  return {f, {}};
}

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Table names cannot be bound as parameters, so they are put into the SQL text; doubling a
    // quote keeps it inside the name.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace docstore::embedded
