// A thin RAII layer over the SQLite C interface, kept free of sqlite3.h so the
// rest of the backend never sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace docstore::embedded {

using toolkit::Error;

class SqlStmt;
struct FileFigures;

// One connection to one database file.
class SqlDb {
 public:
  SqlDb() = default;
  ~SqlDb();
  SqlDb(const SqlDb&) = delete;
  SqlDb& operator=(const SqlDb&) = delete;

  // Opens (creating) the file for reading and writing.
  Error Open(const std::string& path);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  // Runs one or more statements without results.
  Error Exec(std::string_view sql);
  // Lets go of the pages the connection keeps cached and does not use now.
  void ReleaseMemory();
  // Whether a transaction is open: false once a failure rolled it back
  // whole (as a full disk, lack of memory or an I/O error may do).
  bool InTransaction() const;
  // Rows the statement that ended last inserted, changed or removed.
  std::int64_t Changes() const;
  // The connection's last error text, prefixed with what was attempted.
  Error Fail(std::string_view what) const;
  sqlite3* raw() const { return db_; }

  // Called after each commit with the number of pages in the write-ahead log
  // (on the committing thread). Replaces the automatic checkpoints.
  void OnWalCommit(std::function<void(int)> fn);
  // Copies what it can of the write-ahead log into the database file without
  // waiting for anyone. *frames (when given) receives the frames of the log
  // as the checkpoint found it, -1 when unknown.
  Error Checkpoint(int* frames = nullptr);

 private:
  friend toolkit::Outcome<FileFigures> MeasureFile(const std::string& path, bool rows);
  sqlite3* db_ = nullptr;
  std::function<void(int)> walHook_;
};

// A prepared statement. Step gives true while a row is ready.
class SqlStmt {
 public:
  SqlStmt() = default;
  SqlStmt(SqlDb& db, std::string_view sql);
  ~SqlStmt();
  SqlStmt(SqlStmt&& o) noexcept;
  SqlStmt& operator=(SqlStmt&& o) noexcept;
  SqlStmt(const SqlStmt&) = delete;
  SqlStmt& operator=(const SqlStmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  const Error& PrepareError() const { return prepErr_; }

  SqlStmt& Bind(int i, std::int64_t v);
  SqlStmt& Bind(int i, std::string_view text);
  SqlStmt& BindBlob(int i, const void* data, std::size_t n);
  // Advances; true when a row is ready. On failure err is set.
  bool Step(Error& err);
  // Runs to completion (for statements without rows).
  Error Run();
  void Reset();

  std::int64_t Int(int col) const;
  std::string_view Text(int col) const;
  const std::uint8_t* Blob(int col, std::size_t& n) const;

 private:
  SqlDb* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  Error prepErr_;
};

// Where the bytes of a database file go, read on a connection of its own
// (beside a writer that has the file open): the file's pages, those free for
// reuse, the write-ahead log's size, and the pages of each collection (its
// table with the table's indexes, by collection name in the catalog; the
// pages of tables no collection names are under the empty name). With rows,
// also each collection's rows: their count, the bytes they take as stored
// and the size of the documents they hold (a pass over every row).
struct FileFigures {
  std::int64_t pageSize = 0;
  std::int64_t pages = 0;
  std::int64_t freePages = 0;
  std::int64_t walBytes = 0;
  struct Part {
    std::string collection;
    std::int64_t bytes = 0;
    std::int64_t rows = 0, storedBytes = 0, docBytes = 0;  // with rows only
  };
  std::vector<Part> collections;  // largest first
};
toolkit::Outcome<FileFigures> MeasureFile(const std::string& path, bool rows = false);

// Quotes an identifier for SQL ("a""b").
std::string QuoteIdent(std::string_view name);

}  // namespace docstore::embedded
