#include "edition/engines/import.h"

#include <bson/bson.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <set>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "docstore/docstore.h"
#include "edition/engines/publish.h"
#include "edition/wiring/wiring.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/memceiling.h"
#include "toolkit/parallel.h"

namespace edition::engines {

using toolkit::Error;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

namespace fs = std::filesystem;

namespace {

Error ErrnoError(const std::string& op, const std::string& path) {
  return Error::New(op + " " + path + ": " + std::strerror(errno));
}

// The docstore session and database behind a connection of the "mongo"
// driver, for collection commands.
struct Admin {
  std::shared_ptr<docstore::Session> session;
  std::string db;
};

Outcome<Admin> AdminOf(holdra::IConnection& conn) {
  // Through any wrapper down to the database's own connection.
  holdra::IConnection* c = &conn;
  while (c && !dynamic_cast<holdra::mongo::Connection*>(c)) c = c->Wrapped();
  auto* mc = dynamic_cast<holdra::mongo::Connection*>(c);
  if (!mc) return {{}, Error::New("the connection gives no collection commands")};
  auto s = mc->SharedSession();
  if (!s) return {{}, Error::New("Connection is not open")};
  return {{s, mc->DatabaseName(s)}, {}};
}

Error EnsureCollection(holdra::IConnection& conn, const std::string& name) {
  auto a = AdminOf(conn);
  if (a.err) return a.err;
  auto names = a.value.session->CollectionNames(a.value.db);
  if (names.err) return names.err;
  if (std::find(names.value.begin(), names.value.end(), name) != names.value.end()) return {};
  Error e = a.value.session->CreateCollection(a.value.db, name);
  if (!e) return {};
  // Made by someone else meanwhile: no failure.
  auto again = a.value.session->CollectionNames(a.value.db);
  if (!again.err && std::find(again.value.begin(), again.value.end(), name) != again.value.end()) {
    return {};
  }
  return e;
}

Error EnsureIndex(holdra::IConnection& conn, const std::string& coll, const ImportIndex& ix) {
  auto a = AdminOf(conn);
  if (a.err) return a.err;
  docstore::IndexDef def;
  def.name = ix.name;
  def.keys = ix.keys;
  def.background = true;
  def.sparse = true;
  def.dropDups = true;
  return a.value.session->EnsureIndex(a.value.db, coll, def);
}

// Takes out of coll the rows an import of the file at path added, leaving
// the collection as it was before that import.
Error RemoveRowsOf(holdra::IConnection& conn, const std::string& coll, const std::string& path) {
  auto a = AdminOf(conn);
  if (a.err) return a.err;
  auto r = a.value.session->RemoveAll(a.value.db, coll, M{{"file", Value(path)}});
  return r.err;
}

// Upload records whose import runs in this process: a second import of one
// record is refused while the first runs.
std::mutex g_importingMu;
std::set<std::string> g_importing;

bool ClaimImport(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  return g_importing.insert(id).second;
}

void EndImport(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  g_importing.erase(id);
}

// Ends of imports of this process that the store does not hold (their last
// save failed, or the import had no connection to save with), by record
// "_id", each with the reason it is not stored: the upload page shows them.
std::map<std::string, std::pair<M, std::string>> g_unsavedEnds;

void KeepUnsavedEnd(const M& rec, const std::string& why) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  g_unsavedEnds[rec.GetString("_id")] = {rec, why};
}

// Ends of imports of this process that the store took, by record "_id"
// (the latest kept, the oldest let go past kMostSavedEnds): a list read just
// before an import saved its end still has the record at status 1 when the
// import has already let go of its claim, and must show that end, not "not
// running".
constexpr std::size_t kMostSavedEnds = 1024;
std::map<std::string, M> g_savedEnds;
std::deque<std::string> g_savedOrder;

void KeepSavedEnd(const M& rec) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  const std::string id = rec.GetString("_id");
  if (g_savedEnds.insert_or_assign(id, rec).second) g_savedOrder.push_back(id);
  while (g_savedOrder.size() > kMostSavedEnds) {
    g_savedEnds.erase(g_savedOrder.front());
    g_savedOrder.pop_front();
  }
}

void ForgetUnsavedEnd(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  g_unsavedEnds.erase(id);
  if (g_savedEnds.erase(id)) g_savedOrder.erase(std::find(g_savedOrder.begin(), g_savedOrder.end(), id));
}

// Target collections being imported into, per edition (its guard), when an
// edition allows one import per target.
std::set<std::pair<const void*, std::string>> g_targets;

bool ClaimTarget(const void* edition, const std::string& target) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  return g_targets.emplace(edition, target).second;
}

void EndTarget(const void* edition, const std::string& target) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  g_targets.erase({edition, target});
}

// Where the first non-blank line of a file stands.
enum class FirstLine { Found, None, OpenFailed, TooLong };

FirstLine ReadFirstLine(const std::string& path, std::string_view delimiter, std::size_t maxLine,
                        bool skipBlank, std::string& line, std::int64_t& lineNo,
                        std::string& openError) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    openError = "open " + path + ": " + std::strerror(errno);
    return FirstLine::OpenFailed;
  }
  std::string cur;
  lineNo = 1;
  // True when cur (without its line feed) is the first non-blank line.
  auto take = [&]() {
    std::string_view v(cur);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    if (skipBlank && IsBlankLine(v, delimiter)) {
      cur.clear();
      ++lineNo;
      return false;
    }
    line.assign(v);
    return true;
  };
  char buf[32768];
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        if (cur.size() + 1 > maxLine) return FirstLine::TooLong;
        if (take()) return FirstLine::Found;
        continue;
      }
      cur.push_back(buf[i]);
      if (cur.size() > maxLine) return FirstLine::TooLong;
    }
  }
  if (!cur.empty() && take()) return FirstLine::Found;
  return FirstLine::None;
}

std::string TooLongText(std::int64_t lineNo, std::size_t maxLine) {
  return toolkit::Sprintf("line %d is longer than %d bytes", lineNo, std::int64_t(maxLine));
}

// One job of the save workers: consecutive data lines of the file (views
// into the file's text, which outlives the workers).
using Chunk = std::vector<std::string_view>;

// The queue from the import task to the save workers.
class JobQueue {
 public:
  explicit JobQueue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}
  void Push(Chunk c) {
    std::unique_lock lock(mu_);
    space_.wait(lock, [&] { return q_.size() < limit_; });
    q_.push_back(std::move(c));
    ready_.notify_one();
  }
  // False when closed and empty.
  bool Pop(Chunk& c) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return false;
    c = std::move(q_.front());
    q_.pop_front();
    space_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_, space_;
  std::deque<Chunk> q_;
  std::size_t limit_;
  bool closed_ = false;
};

// What the workers report back: one result per document handled.
class Results {
 public:
  void Add(std::int64_t saved, std::int64_t failed, const std::string& err,
           std::int64_t skipped = 0) {
    std::lock_guard lock(mu_);
    handled_ += saved + failed + skipped;
    saved_ += saved;
    skipped_ += skipped;
    if (failed > 0 && firstError_.empty()) firstError_ = err;
    cv_.notify_all();
  }
  // Waits until more than `seen` are handled (or returns at once when wait
  // is false); gives the counts.
  void Counts(std::int64_t seen, bool wait, std::int64_t& handled, std::int64_t& saved) {
    std::unique_lock lock(mu_);
    if (wait) cv_.wait(lock, [&] { return handled_ > seen; });
    handled = handled_;
    saved = saved_;
  }
  std::string FirstError() {
    std::lock_guard lock(mu_);
    return firstError_;
  }
  std::int64_t Skipped() {
    std::lock_guard lock(mu_);
    return skipped_;
  }
  // Values of whole-number columns that held a fraction (stored rounded).
  void AddRounded(std::int64_t n) {
    std::lock_guard lock(mu_);
    rounded_ += n;
  }
  std::int64_t Rounded() {
    std::lock_guard lock(mu_);
    return rounded_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t handled_ = 0;
  std::int64_t saved_ = 0;
  std::int64_t skipped_ = 0;
  std::int64_t rounded_ = 0;
  std::string firstError_;
};

enum class ColumnRule : char { Text, Float, Int };

// A floating column's value: six decimals, half away from zero; a text that
// reads as no finite number ("abc", "NaN", "inf") is 0, like any number
// that cannot be read.
double ImportFloat(std::string_view f) {
  const double d = toolkit::ToFloat64(Value(std::string(f)), 6, toolkit::RoundAuto);
  return std::isfinite(d) ? d : 0;
}

M BuildRowWith(const std::vector<ColumnRule>& rules, const std::vector<std::string>& columns,
               const std::string& file, const std::vector<std::string_view>& fields);
void SplitFieldsInto(std::string_view line, std::string_view delimiter,
                     std::vector<std::string_view>& out);

// What a save worker needs to turn lines into stored rows.
struct RowMaker {
  const std::vector<ColumnRule>* rules;
  const std::vector<std::string>* columns;
  const std::string* file;
  std::string delimiter;
  std::string target;
};

// The rows of a chunk in BSON form, byte for byte as toolkit::ToBson writes
// the map BuildRowWith makes of the same line, so that the database's own
// connection stores them without building maps. The bytes are written here
// straight into the row's buffer (sized first, filled once), which costs far
// less than growing a document field by field.
class RowBson {
 public:
  RowBson(const std::vector<ColumnRule>& rules, const std::vector<std::string>& columns,
          const std::string& file)
      : rules_(rules), file_(file) {
    // The map's entries in their order: "_id" and "file", then each column
    // name where it is first set; a name set again keeps its place and takes
    // the value of its last column.
    slots_.push_back(Slot{"_id", kId, {}});
    slots_.push_back(Slot{"file", kFile, {}});
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].find('\0') != std::string::npos) direct_ = false;
      auto it = std::find_if(slots_.begin(), slots_.end(),
                             [&](const Slot& sl) { return sl.key == columns[i]; });
      if (it == slots_.end()) {
        slots_.push_back(Slot{columns[i], kColumn, {i}});
      } else {
        it->columns.push_back(i);
      }
    }
  }
  // False when the rows must go through maps (a column name holds a NUL,
  // which the map's encoder refuses).
  bool Direct() const { return direct_; }

  Error Write(const std::vector<std::string_view>& fields, std::vector<std::uint8_t>& out) const {
    const std::size_t n = std::min(rules_.size(), fields.size());
    // What each slot holds in this row: the last column of its name the line
    // reaches, or (none) the new id or the file name; slots without either
    // are left out.
    std::vector<const std::size_t*>& cols = cols_;
    cols.assign(slots_.size(), nullptr);
    // Header, then per element its type byte, key, NUL and value; the
    // closing NUL.
    std::size_t size = 4 + 1;
    for (std::size_t s = 0; s < slots_.size(); ++s) {
      const Slot& sl = slots_[s];
      for (auto it = sl.columns.rbegin(); it != sl.columns.rend(); ++it) {
        if (*it < n) {
          cols[s] = &*it;
          break;
        }
      }
      std::size_t value;
      if (cols[s]) {
        value = rules_[*cols[s]] == ColumnRule::Text ? 4 + fields[*cols[s]].size() + 1 : 8;
      } else if (sl.kind == kId) {
        value = 12;
      } else if (sl.kind == kFile) {
        value = 4 + file_.size() + 1;
      } else {
        continue;
      }
      size += 1 + sl.key.size() + 1 + value;
    }
    if (size > std::size_t(INT32_MAX)) return Error::New("bson: cannot append a row: document too large");
    out.resize(size);
    std::uint8_t* w = out.data();
    auto put32 = [&w](std::uint32_t v) {
      const std::uint32_t le = BSON_UINT32_TO_LE(v);
      std::memcpy(w, &le, 4);
      w += 4;
    };
    auto put64 = [&w](std::uint64_t v) {
      const std::uint64_t le = BSON_UINT64_TO_LE(v);
      std::memcpy(w, &le, 8);
      w += 8;
    };
    auto putBytes = [&w](const void* p, std::size_t len) {
      if (len) std::memcpy(w, p, len);
      w += len;
    };
    auto putText = [&](std::string_view t) {
      put32(std::uint32_t(t.size() + 1));
      putBytes(t.data(), t.size());
      *w++ = 0;
    };
    auto element = [&](bson_type_t type, const std::string& key) {
      *w++ = std::uint8_t(type);
      putBytes(key.data(), key.size());
      *w++ = 0;
    };
    put32(std::uint32_t(size));
    for (std::size_t s = 0; s < slots_.size(); ++s) {
      const Slot& sl = slots_[s];
      if (const std::size_t* col = cols[s]) {
        std::string_view f = fields[*col];
        switch (rules_[*col]) {
          case ColumnRule::Text:
            element(BSON_TYPE_UTF8, sl.key);
            putText(f);
            break;
          case ColumnRule::Float: {
            element(BSON_TYPE_DOUBLE, sl.key);
            const double d = ImportFloat(f);
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            put64(bits);
            break;
          }
          case ColumnRule::Int:
            element(BSON_TYPE_INT64, sl.key);
            put64(std::uint64_t(toolkit::ToInt(Value(std::string(f)), toolkit::RoundAuto)));
            break;
        }
      } else if (sl.kind == kId) {
        element(BSON_TYPE_OID, sl.key);
        const toolkit::ObjectId id = toolkit::ObjectId::New();
        putBytes(id.bytes.data(), id.bytes.size());
      } else if (sl.kind == kFile) {
        element(BSON_TYPE_UTF8, sl.key);
        putText(file_);
      }
    }
    *w++ = 0;
    return {};
  }

 private:
  enum Kind { kId, kFile, kColumn };
  struct Slot {
    std::string key;
    Kind kind;
    std::vector<std::size_t> columns;  // rising
  };
  const std::vector<ColumnRule>& rules_;
  const std::string& file_;
  std::vector<Slot> slots_;
  bool direct_ = true;
  mutable std::vector<const std::size_t*> cols_;  // per row, reused
};

// One save worker: builds the rows of each chunk and inserts them in one
// call; when that fails, saves them one by one so that exactly the rows that
// could not be stored count as failed. On the database's own connection the
// rows go to its bulk insert in BSON form, without maps.
void WorkerSave(const ConnectFn& connect, const RowMaker& maker, JobQueue& jobs, Results& results) {
  auto c =
      connect ? connect()
              : Outcome<std::shared_ptr<holdra::IConnection>>{nullptr, Error::New("no connection")};
  Chunk chunk;
  if (c.err || !c.value) {
    std::string why = c.err ? c.err.Text() : "no connection";
    toolkit::Println(why);
    // Without a connection nothing can be saved: report every row as
    // failed, so the import task sees the end.
    while (jobs.Pop(chunk)) results.Add(0, std::int64_t(chunk.size()), why);
    return;
  }
  auto insert = c.value->NewQuery();
  insert->From(maker.target)->SetConfig("multiexec", Value(true))->Insert();
  auto save = c.value->NewQuery();
  save->From(maker.target)->SetConfig("multiexec", Value(true))->Save();
  const RowBson bson(*maker.rules, *maker.columns, *maker.file);
  std::shared_ptr<docstore::Session> session;
  std::string db;
  if (auto* mongo = dynamic_cast<holdra::mongo::Connection*>(c.value.get());
      mongo && bson.Direct()) {
    if (std::shared_ptr<docstore::Session> s = mongo->SharedSession()) {
      db = mongo->DatabaseName(s);
      session = s->Clone();
    }
  }
  std::vector<std::vector<std::uint8_t>> bytes;  // the rows of a chunk, buffers reused
  std::vector<std::string_view> fields;
  const std::size_t wantFields = maker.columns->size();
  std::vector<std::size_t> wholeColumns;  // stored as whole numbers
  for (std::size_t i = 0; i < maker.rules->size(); ++i) {
    if ((*maker.rules)[i] == ColumnRule::Int) wholeColumns.push_back(i);
  }
  while (jobs.Pop(chunk)) {
    // A line of another number of fields than the kind's columns is no row
    // of it (its values would land in the wrong columns): counted, not saved.
    // Each line is split once: the split that counts its fields also gives
    // the direct path its BSON row.
    std::int64_t skipped = 0, rounded = 0;
    Error built;  // a row the direct path could not write
    if (session) bytes.resize(chunk.size());
    {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        SplitFieldsInto(chunk[i], maker.delimiter, fields);
        if (fields.size() != wantFields) {
          ++skipped;
          continue;
        }
        for (std::size_t col : wholeColumns) {
          const double d = ImportFloat(fields[col]);
          if (d != std::trunc(d)) ++rounded;
        }
        if (session && !built) built = bson.Write(fields, bytes[kept]);
        chunk[kept++] = chunk[i];
      }
      chunk.resize(kept);
      if (session) bytes.resize(kept);
    }
    if (rounded > 0) results.AddRounded(rounded);
    if (chunk.empty()) {
      results.Add(0, 0, {}, skipped);
      continue;
    }
    std::vector<M> docs;
    bool bulkFailed = false;  // the BSON rows were made but not all stored
    if (session) {
      if (!built) {
        if (!session->InsertManyBson(db, maker.target, bytes)) {
          results.Add(std::int64_t(chunk.size()), 0, {}, skipped);
          continue;
        }
        bulkFailed = true;
      }
    }
    // Through maps: the query path (also for rows the direct path could not
    // write), and the rows of a failed bulk insert, saved one by one.
    docs.reserve(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      M doc;
      if (!bulkFailed || toolkit::FromBson(bytes[i].data(), bytes[i].size(), doc)) {
        doc = BuildRowWith(*maker.rules, *maker.columns, *maker.file,
                           SplitFields(chunk[i], maker.delimiter));
      }
      docs.push_back(std::move(doc));
    }
    if (!bulkFailed) {
      toolkit::List rows;
      for (const M& doc : docs) rows.push_back(Value(doc));
      if (!insert->Exec(M{{"data", Value(rows)}})) {
        results.Add(std::int64_t(docs.size()), 0, {}, skipped);
        continue;
      }
    }
    std::int64_t saved = 0, failed = 0;
    std::string firstError;
    for (const M& doc : docs) {
      Error e = save->Exec(M{{"data", Value(doc)}});
      if (e) {
        toolkit::Println(e.Text());
        if (firstError.empty()) firstError = e.Text();
        ++failed;
      } else {
        ++saved;
      }
    }
    results.Add(saved, failed, firstError, skipped);
  }
  if (session) session->Close();
  insert->Close();
  save->Close();
  c.value->Close();
}

}  // namespace

// ---- kinds ----

std::string KindPrefix(std::string_view filename) {
  std::size_t p = filename.find('_');
  return std::string(p == std::string_view::npos ? filename : filename.substr(0, p));
}

const UploadKind* FindKind(const ImportSettings& s, std::string_view filename) {
  std::string prefix = KindPrefix(filename);
  for (const UploadKind& k : s.kinds) {
    if (k.prefix == prefix) return &k;
  }
  return nullptr;
}

std::string UnknownKindMessage(const ImportSettings& s, std::string_view filename) {
  std::string kinds;
  for (const UploadKind& k : s.kinds) {
    if (!kinds.empty()) kinds += ", ";
    kinds += k.prefix + "_";
  }
  return "Unknown extract kind of file \"" + std::string(filename) +
         "\": the file name must begin with one of " + kinds;
}

// ---- lines and rows ----

namespace {

// SplitFields into out (emptied first), so that a caller splitting line
// after line keeps one vector.
void SplitFieldsInto(std::string_view line, std::string_view delimiter,
                     std::vector<std::string_view>& out) {
  out.clear();
  if (delimiter.empty()) {
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) out.push_back(line.substr(i, 1));
    return;
  }
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* start = begin;
  if (delimiter.size() == 1) {
    const char d = delimiter[0];
    for (;;) {
      const void* p = start == end ? nullptr : std::memchr(start, d, std::size_t(end - start));
      if (!p) {
        out.push_back(line.substr(std::size_t(start - begin)));
        return;
      }
      const char* at = static_cast<const char*>(p);
      out.push_back(line.substr(std::size_t(start - begin), std::size_t(at - start)));
      start = at + 1;
    }
  }
  std::size_t from = 0;
  for (;;) {
    std::size_t p = line.find(delimiter, from);
    if (p == std::string_view::npos) {
      out.push_back(line.substr(from));
      return;
    }
    out.push_back(line.substr(from, p - from));
    from = p + delimiter.size();
  }
}

// SplitFields(line, delimiter).size() >= 2, without splitting.
bool HasTwoFields(std::string_view line, std::string_view delimiter) {
  if (delimiter.empty()) return line.size() >= 2;
  return line.find(delimiter) != std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> SplitFields(std::string_view line, std::string_view delimiter) {
  std::vector<std::string_view> out;
  SplitFieldsInto(line, delimiter, out);
  return out;
}

bool IsBlankLine(std::string_view line, std::string_view delimiter) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  if (line.empty()) return true;
  // Blanks and tabs only: blank unless the delimiter splits it into fields.
  if (delimiter.empty()) return false;
  return line.find(delimiter) == std::string_view::npos;
}

namespace {

Lines SplitLinesOn1(std::string_view text, std::size_t maxLineBytes) {
  Lines out;
  std::size_t start = 0;
  std::int64_t number = 0;
  while (start < text.size()) {
    ++number;
    std::size_t nl = text.find('\n', start);
    bool ended = nl != std::string_view::npos;
    std::size_t end = ended ? nl : text.size();
    std::size_t withEnd = end - start + (ended ? 1 : 0);
    if (withEnd > maxLineBytes) {
      out.tooLong = true;
      out.tooLongLine = number;
      return out;
    }
    std::string_view line = text.substr(start, end - start);
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.push_back(line);
    start = ended ? nl + 1 : text.size();
  }
  return out;
}

}  // namespace

Lines SplitLines(std::string_view text, std::size_t maxLineBytes, unsigned parts) {
  if (parts <= 1 || text.size() < parts) return SplitLinesOn1(text, maxLineBytes);
  // Parts that begin where a line begins: each but the last ends with a line
  // feed, so that each splits as it would within the whole text.
  std::vector<std::size_t> from(parts + 1, text.size());
  from[0] = 0;
  for (unsigned k = 1; k < parts; ++k) {
    const std::size_t nl =
        text.find('\n', std::max(from[k - 1], text.size() / parts * k));
    from[k] = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  std::vector<Lines> got(parts);
  toolkit::RunParts(parts, [&](unsigned k) {
    got[k] = SplitLinesOn1(text.substr(from[k], from[k + 1] - from[k]), maxLineBytes);
  });
  Lines out;
  std::size_t total = 0;
  for (const Lines& g : got) total += g.lines.size();
  out.lines.reserve(total);
  for (const Lines& g : got) {
    if (g.tooLong) {
      out.tooLong = true;
      out.tooLongLine = std::int64_t(out.lines.size()) + g.tooLongLine;
    }
    out.lines.insert(out.lines.end(), g.lines.begin(), g.lines.end());
    if (g.tooLong) break;
  }
  return out;
}

Lines SplitLines(std::string_view text, std::size_t maxLineBytes) {
  // A thread per 16 MiB, at most 8.
  const unsigned parts = unsigned(std::clamp<std::size_t>(text.size() >> 24, 1, 8));
  return SplitLines(text, maxLineBytes, parts);
}

namespace {

std::vector<ColumnRule> Rules(const ImportSettings& s, const std::vector<std::string>& columns) {
  std::vector<ColumnRule> rules(columns.size(), ColumnRule::Text);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (std::find(s.floatColumns.begin(), s.floatColumns.end(), columns[i]) !=
        s.floatColumns.end()) {
      rules[i] = ColumnRule::Float;
    } else if (std::find(s.intColumns.begin(), s.intColumns.end(), columns[i]) !=
               s.intColumns.end()) {
      rules[i] = ColumnRule::Int;
    }
  }
  return rules;
}

M BuildRowWith(const std::vector<ColumnRule>& rules, const std::vector<std::string>& columns,
               const std::string& file, const std::vector<std::string_view>& fields) {
  M doc = M::Make();
  doc.Set("_id", Value(toolkit::ObjectId::New()));
  doc.Set("file", Value(file));
  std::size_t n = std::min(columns.size(), fields.size());
  for (std::size_t i = 0; i < n; ++i) {
    switch (rules[i]) {
      case ColumnRule::Text:
        doc.Set(columns[i], Value(std::string(fields[i])));
        break;
      case ColumnRule::Float:
        doc.Set(columns[i], Value(ImportFloat(fields[i])));
        break;
      case ColumnRule::Int:
        doc.Set(columns[i],
                Value(toolkit::ToInt(Value(std::string(fields[i])), toolkit::RoundAuto)));
        break;
    }
  }
  return doc;
}

}  // namespace

M BuildRow(const ImportSettings& s, const std::vector<std::string>& columns,
           const std::string& file, const std::vector<std::string_view>& fields) {
  return BuildRowWith(Rules(s, columns), columns, file, fields);
}

Error BuildRowBson(const ImportSettings& s, const std::vector<std::string>& columns,
                   const std::string& file, const std::vector<std::string_view>& fields,
                   std::vector<std::uint8_t>& out) {
  const std::vector<ColumnRule> rules = Rules(s, columns);
  const RowBson bson(rules, columns, file);
  if (!bson.Direct()) return Error::New("bson: a column name holds a NUL byte");
  return bson.Write(fields, out);
}

RowSpan CountRows(const std::vector<std::string_view>& lines, std::string_view delimiter,
                  unsigned parts, bool skipBlank) {
  // Counted in parts side by side (a thread per 64k lines, at most 8, unless
  // told), then taken in order.
  if (parts == 0) parts = unsigned(std::clamp<std::size_t>(lines.size() >> 16, 1, 8));
  struct Part {
    std::size_t stop = SIZE_MAX;  // none
    std::int64_t filled = 0;      // lines not blank before stop
  };
  std::vector<Part> got(parts);
  toolkit::RunParts(parts, [&](unsigned k) {
    const std::size_t a = lines.size() / parts * k;
    const std::size_t b = k + 1 == parts ? lines.size() : lines.size() / parts * (k + 1);
    for (std::size_t i = a; i < b; ++i) {
      if (skipBlank && IsBlankLine(lines[i], delimiter)) continue;
      if (!HasTwoFields(lines[i], delimiter)) {
        got[k].stop = i;
        return;
      }
      ++got[k].filled;
    }
  });
  RowSpan out;
  out.stopAt = lines.size();
  std::int64_t filled = 0;
  for (const Part& p : got) {
    filled += p.filled;
    if (p.stop != SIZE_MAX) {
      out.stopAt = p.stop;
      break;
    }
  }
  out.rows = std::max<std::int64_t>(filled - 1, 0);
  return out;
}

// ---- the file's text ----

// The memory is mapped and each part of it filled by a thread of its own, its
// pages made before it is read into: a file of a gigabyte costs a fraction
// of a second rather than a second.
FileText::~FileText() {
  if (!data_) return;
  ::munmap(data_, size_);
  toolkit::NoteMappedOutsideHeap(-std::int64_t(size_));
}

Error FileText::Open(const std::string& path, unsigned parts) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::New("open " + path + ": " + std::strerror(errno));
  auto failWith = [&](int err) {
    Error e = Error::New("read " + path + ": " + std::strerror(err));
    ::close(fd);
    return e;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failWith(errno);
  const std::size_t want = std::size_t(st.st_size);
  if (want > 0) {
    void* p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return failWith(errno);
    data_ = p;
    size_ = want;
    toolkit::NoteMappedOutsideHeap(std::int64_t(want));
    // Parts of whole pages (a thread per 16 MiB, at most 4, unless told).
    constexpr std::size_t kPage = 4096;
    if (parts == 0) parts = unsigned(std::clamp<std::size_t>(want >> 24, 1, 4));
    parts = unsigned(std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(1, want / kPage)));
    std::vector<std::size_t> from(parts + 1, want), got(parts, 0);
    std::vector<int> errs(parts, 0);
    for (unsigned k = 0; k < parts; ++k) from[k] = (want / parts * k) & ~(kPage - 1);
    char* const base = static_cast<char*>(data_);
    toolkit::RunParts(parts, [&](unsigned k) {
      const std::size_t len = from[k + 1] - from[k];
#ifdef MADV_POPULATE_WRITE
      // A kernel without it makes the pages as they are read into.
      (void)::madvise(base + from[k], len, MADV_POPULATE_WRITE);
#endif
      while (got[k] < len) {
        ssize_t n = ::pread(fd, base + from[k] + got[k], len - got[k], off_t(from[k] + got[k]));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          errs[k] = errno;
          return;
        }
        if (n == 0) return;  // shorter than it was
        got[k] += std::size_t(n);
      }
    });
    // What there is: up to the first part that came short.
    for (unsigned k = 0; k < parts; ++k) {
      if (errs[k]) return failWith(errs[k]);
      used_ = from[k] + got[k];
      if (got[k] < from[k + 1] - from[k]) break;
    }
  }
  ::close(fd);
  return {};
}

// ---- the upload store ----

Outcome<std::string> UploadBaseName(std::string_view clientName) {
  std::size_t p = clientName.find_last_of("/\\");
  std::string_view base = p == std::string_view::npos ? clientName : clientName.substr(p + 1);
  if (base.empty() || base == "." || base == "..") {
    return {{}, Error::New("Invalid file name \"" + std::string(clientName) + "\"")};
  }
  for (unsigned char c : base) {
    if (c < 0x20 || c == 0x7f) {
      return {{}, Error::New("Invalid file name: it holds a control character")};
    }
  }
  return {std::string(base), {}};
}

std::string DateFolderName(const toolkit::Time& t) {
  toolkit::Time::Civil c = t.InLocal().ToCivil();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute);
  return buf;
}

Outcome<LineSize> GetLineSize(const std::string& path, std::int64_t lines) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, ErrnoError("open", path)};
  LineSize r;
  struct stat st {};
  if (::fstat(fd, &st) == 0) r.bytes = std::int64_t(st.st_size);
  if (lines >= 0) {
    ::close(fd);
    r.lines = lines;
    return {r, {}};
  }
  char buf[32768];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      Error e = ErrnoError("read", path);
      ::close(fd);
      return {r, e};
    }
    r.lines += std::count(buf, buf + got, '\n');
  }
  ::close(fd);
  return {r, {}};
}

namespace {

Error WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", path);
    }
    bytes.remove_prefix(std::size_t(w));
  }
  return {};
}

// Copies the file at from into the open fd.
Error CopyInto(int fd, const std::string& from, const std::string& path) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoError("open", from);
  char buf[65536];
  Error e;
  for (;;) {
    ssize_t got = ::read(in, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      e = ErrnoError("read", from);
      break;
    }
    if ((e = WriteAll(fd, std::string_view(buf, std::size_t(got)), path))) break;
  }
  ::close(in);
  return e;
}

}  // namespace

Outcome<std::string> StoreNewFile(const std::string& folder, const std::string& name,
                                  const UploadContent& content, FreeNames* next) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string stem = name, ext;
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::string key = (fs::path(folder) / name).string();
  int first = 1;
  if (next) {
    auto it = next->find(key);
    if (it != next->end()) first = it->second;
  }
  for (int n = first; n < first + 100000; ++n) {
    std::string candidate = n == 1 ? name : stem + "_" + std::to_string(n) + ext;
    std::string path = (fs::path(folder) / candidate).string();
    if (next) (*next)[key] = n + 1;
    if (!content.path.empty() && ::link(content.path.c_str(), path.c_str()) == 0) {
      ::unlink(content.path.c_str());
      ::chmod(path.c_str(), 0600);
      return {candidate, {}};
    }
    if (!content.path.empty() && errno == EEXIST) continue;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {{}, ErrnoError("open", path)};
    }
    Error e = content.path.empty() ? WriteAll(fd, content.bytes, path) : CopyInto(fd, content.path, path);
    if (e) {
      ::close(fd);
      ::unlink(path.c_str());
      return {{}, e};
    }
    if (::close(fd) != 0) return {{}, ErrnoError("close", path)};
    return {candidate, {}};
  }
  return {{}, Error::New("no free file name for " + name)};
}

std::string UploadFolderPath(const ImportSettings& s, const std::string& basePath,
                             const std::string& dateFolder) {
  std::string folder;
  if (s.policy.FolderResolvesDots) {
    folder = (fs::path(basePath) / s.uploadFolder / dateFolder).lexically_normal().string();
  } else {
    const std::string joined = (fs::path(basePath) / s.uploadFolder / dateFolder).string();
    for (char c : joined) {
      if (c == '/' && !folder.empty() && folder.back() == '/') continue;
      folder.push_back(c);
    }
  }
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

Outcome<StoredUpload> StoreUpload(const ImportSettings& s, holdra::IConnection& conn,
                                  const std::string& basePath, const std::string& storedName,
                                  const UploadContent& content, const std::string& delimiter,
                                  FreeNames* next) {
  StoredUpload out;
  M rec = M::Make();
  rec.Set("_id", Value(toolkit::RandomString(32)));
  toolkit::Time now = toolkit::Time::Now();
  std::string folder = UploadFolderPath(s, basePath, DateFolderName(now));
  toolkit::Println(folder);
  auto stored = StoreNewFile(folder, storedName, content, next);
  if (stored.err) return {{}, stored.err};
  std::string path = (fs::path(folder) / stored.value).string();
  // A file counted as it was written is not read again.
  auto size = GetLineSize(path, content.path.empty() ? -1 : content.lines);
  if (size.err) return {{}, size.err};
  rec.Set("filepath", Value(folder));
  rec.Set("filename", Value(stored.value));
  rec.Set("uploaddate", Value(now));
  rec.Set("rows", Value(std::int64_t(size.value.lines - 1)));
  rec.Set("processdate", Value(toolkit::Time::Zero()));
  rec.Set("status", Value(kUploadStored));
  rec.Set("insertedrows", Value(std::int64_t(0)));
  rec.Set("isgenerated", Value(std::int64_t(0)));
  rec.Set("filesize", Value(double(size.value.bytes) / 1024.0 / 1024.0));
  rec.Set("delimiter", Value(delimiter));
  rec.Set("error", Value(std::string()));
  if (Error e = SaveUploadLog(conn, rec)) {
    return {{}, Error::New(s.policy.SaveErrorPrefix + e.Text())};
  }
  out.record = rec;
  out.folder = folder;
  return {out, {}};
}

// ---- records ----

Outcome<M> ReadUploadLog(holdra::IConnection& conn, const std::string& id) {
  auto q = conn.NewQuery();
  auto c = q->From(std::string(kUploadLogCollection))
               ->Where(holdra::Filter{"_id", "$eq", Value(id)})
               ->Cursor(M());
  if (c.err) {
    q->Close();
    return {{}, c.err};
  }
  Value out{M::Make()};
  Error e = c.value->Fetch(out, 1, false);
  c.value->Close();
  q->Close();
  if (e) return {{}, e};
  return {out.ToMap(), {}};
}

Error SaveUploadLog(holdra::IConnection& conn, const M& rec) {
  auto q = conn.NewQuery();
  q->From(std::string(kUploadLogCollection))->Save();
  Error e = q->Exec(M{{"data", Value(rec)}});
  q->Close();
  return e;
}

Outcome<std::vector<M>> ListUploadLogs(holdra::IConnection& conn, const std::string& order) {
  auto q = conn.NewQuery();
  auto c = q->From(std::string(kUploadLogCollection))->Order(order)->Cursor(M());
  if (c.err) {
    q->Close();
    return {{}, c.err};
  }
  std::vector<M> rows;
  // A failed fetch gives what was read beside its failure.
  Error e = holdra::FetchInto(*c.value, rows, 0, true);
  q->Close();
  return {rows, e};
}

void AsThisProcessKnows(std::vector<M>& rows) {
  std::lock_guard<std::mutex> lock(g_importingMu);
  for (M& row : rows) {
    if (row.GetInt("status") != kUploadStarted) continue;
    const std::string id = row.GetString("_id");
    if (g_importing.count(id)) continue;  // running here
    if (auto saved = g_savedEnds.find(id); saved != g_savedEnds.end()) {
      // Ended here after the list was read: the store holds this end now.
      for (const char* key : {"status", "insertedrows", "error", "roundedvalues"}) {
        if (saved->second.Has(key)) row.Set(key, saved->second.Get(key));
      }
      continue;
    }
    auto known = g_unsavedEnds.find(id);
    if (known == g_unsavedEnds.end()) {
      row.Set("status", Value(kUploadFailed));
      row.Set("error", Value(std::string(kImportNotRunningText)));
      continue;
    }
    const M& end = known->second.first;
    for (const char* key : {"status", "insertedrows"}) {
      if (end.Has(key)) row.Set(key, end.Get(key));
    }
    const std::string error = end.GetString("error");
    row.Set("error", Value((error.empty() ? std::string() : error + "; ") + std::string(kEndNotSavedText) +
                           known->second.second));
  }
}

// ---- the import ----

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).lexically_normal().string();
}

void SaveOrPrint(holdra::IConnection& conn, const M& rec) {
  if (Error e = SaveUploadLog(conn, rec)) toolkit::Println(e.Text());
}

// The save of an import's end: tried again once after a pause (a store
// that was briefly full or busy), then printed. The guards never read this
// record, so an end that could not be saved blocks nothing; the start-up
// marks such a record interrupted.
void SaveEnd(holdra::IConnection& conn, const M& rec) {
  Error e = SaveUploadLog(conn, rec);
  if (e) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    e = SaveUploadLog(conn, rec);
  }
  if (e) {
    toolkit::Println(">>> the import's end could not be recorded:", e.Text());
    KeepUnsavedEnd(rec, e.Text());
    return;
  }
  KeepSavedEnd(rec);
}

// Sets rec failed with the cause and saves it.
void RecordFailed(holdra::IConnection& conn, M& rec, const std::string& why) {
  rec.Set("error", Value(why));
  rec.Set("status", Value(kUploadFailed));
  SaveEnd(conn, rec);
}

// A fresh, empty staging twin of a replaced target, with the target's
// indexes and the kind's own.
Error PrepareStaging(holdra::IConnection& conn, const UploadKind& kind, const std::string& staging) {
  if (Error e = DropScratch(conn, staging)) return e;
  if (Error e = EnsureCollection(conn, staging)) return e;
  auto a = AdminOf(conn);
  if (a.err) return a.err;
  auto served = a.value.session->Indexes(a.value.db, kind.target);
  if (!served.err) {
    for (const docstore::IndexDef& ix : served.value) {
      if (ix.name == "_id_") continue;
      if (Error e = a.value.session->EnsureIndex(a.value.db, staging, ix)) return e;
    }
  }
  for (const ImportIndex& ix : kind.indexes) {
    if (Error e = EnsureIndex(conn, staging, ix)) return e;
  }
  return {};
}

std::string HeaderCountText(std::size_t fields, const UploadKind& kind) {
  return toolkit::Sprintf("the header has %d fields where a %s_ extract has %d columns",
                          std::int64_t(fields), kind.prefix, std::int64_t(kind.columns.size()));
}

std::string SkippedText(std::int64_t n) {
  return toolkit::Sprintf("%d rows skipped: wrong number of fields", n);
}

}  // namespace

std::string ImportTarget(const ImportSettings& s, const UploadKind& kind) {
  return s.replaceTarget ? kind.target + std::string(kReplaceStagingSuffix) : kind.target;
}

ImportAnswer StartImport(const ImportSettings& s, const ImportEnv& env, const std::string& id) {
  ImportAnswer a;
  a.message = "Process Upload Data";
  if (!env.conn) {
    a.message = "get data found : Connection is not open";
    return a;
  }
  holdra::IConnection& conn = *env.conn;
  auto read = ReadUploadLog(conn, id);
  if (read.err) {
    toolkit::Println(">>> get upload log:", read.err.Text());
    a.message = "get data found : " + read.err.Text();
    return a;
  }
  M rec = read.value;
  std::string filename = rec.GetString("filename");
  const UploadKind* kind = FindKind(s, filename);
  if (!kind) {
    // Nothing is emptied for a file of no known kind.
    a.message = s.policy.UnknownKindPrefix + UnknownKindMessage(s, filename);
    return a;
  }
  // Whether a run is active is this process's knowledge: a run record left
  // at status 1 by a save that failed must not hold imports back.
  if (s.policy.RefuseWhileRunRecordActive && env.guard && env.guard->RunActive()) {
    a.message = std::string(kGenerateRunningMessage);
    return a;
  }
  // One import per record at a time (its rows would be added twice).
  if (!ClaimImport(id)) {
    a.message = std::string(kImportOfRecordRunningMessage);
    return a;
  }
  struct Claim {
    std::string id;
    bool held = true;
    ~Claim() {
      if (held) EndImport(id);
    }
  } claim{id};
  // One import per target: the key is the edition's guard (its database).
  const void* edition = env.guard ? static_cast<const void*>(env.guard) : env.conn;
  struct TargetClaim {
    const void* edition;
    std::string target;
    bool held = false;
    ~TargetClaim() {
      if (held) EndTarget(edition, target);
    }
  } targetClaim{edition, kind->target};
  if (s.policy.OneImportPerTarget) {
    if (!ClaimTarget(edition, kind->target)) {
      a.message = std::string(kImportOfTargetRunningMessage);
      return a;
    }
    targetClaim.held = true;
  }
  ImportTicket ticket;
  if (env.guard) {
    auto t = env.guard->BeginImport();
    if (t.err) {
      a.message = t.err.Text();
      return a;
    }
    ticket = std::move(t.value);
  }
  ForgetUnsavedEnd(id);  // an earlier import's end, now replaced by this one
  rec.Set("status", Value(kUploadStarted));
  rec.Set("processdate", Value(toolkit::Time::Now()));
  if (Error e = SaveUploadLog(conn, rec)) {
    toolkit::Println(">>> save upload log:", e.Text());
    a.message = "get data found : " + e.Text();
    return a;
  }
  // From here every way out leaves the record done, failed or (delimiter
  // check) stored, with the cause.
  auto fail = [&](const std::string& why, const std::string& answer) {
    RecordFailed(conn, rec, why);
    a.message = answer;
    return a;
  };
  std::string path = JoinPath(rec.GetString("filepath"), filename);
  if (!s.replaceTarget) {
    if (Error e = EnsureCollection(conn, kind->target)) return fail(e.Text(), "Delete fail: " + e.Text());
    for (const ImportIndex& ix : kind->indexes) {
      if (Error e = EnsureIndex(conn, kind->target, ix)) {
        return fail(e.Text(), "create index fail: " + e.Text());
      }
    }
  }

  // The delimiter check on the first non-blank line, then its number of
  // fields against the kind's columns.
  rec.Set("isgenerated", Value(std::int64_t(0)));
  std::string delimiter = rec.GetString("delimiter");
  std::string first, openError;
  std::int64_t firstNo = 0;
  switch (ReadFirstLine(path, delimiter, s.maxLineBytes, s.policy.BlankLinesSkipped, first, firstNo,
                        openError)) {
    case FirstLine::OpenFailed:
      RecordFailed(conn, rec, openError);
      a.message = std::string(kDelimiterNotMatchAnswer);
      return a;
    case FirstLine::TooLong: {
      std::string why = TooLongText(firstNo, s.maxLineBytes);
      return fail(why, "Data Process fail: " + why);
    }
    case FirstLine::Found: {
      const std::size_t fields = SplitFields(first, delimiter).size();
      if (fields < 2) {
        rec.Set("error", Value(std::string(kDelimiterNotMatch)));
        rec.Set("status", Value(kUploadStored));
        SaveEnd(conn, rec);
        a.message = std::string(kDelimiterNotMatchAnswer);
        return a;
      }
      if (first.find('\0') != std::string::npos) {
        return fail(std::string(kNotTextFileText), "Data Process fail: " + std::string(kNotTextFileText));
      }
      if (fields != kind->columns.size()) {
        std::string why = HeaderCountText(fields, *kind);
        return fail(why, "Data Process fail: " + why);
      }
      break;
    }
    case FirstLine::None:
      return fail(std::string(kNoRowsText), "Data Process fail: " + std::string(kNoRowsText));
  }
  if (s.replaceTarget) {
    // The rows go aside; the served ones stay until the import completed.
    if (Error e = PrepareStaging(conn, *kind, ImportTarget(s, *kind))) {
      return fail(e.Text(), "Delete fail: " + e.Text());
    }
  }

  auto held = std::make_shared<ImportTicket>(std::move(ticket));
  claim.held = false;  // the task ends the claims
  const bool endTarget = targetClaim.held;
  targetClaim.held = false;
  auto task = [s, connect = env.connect, rec, kind = *kind, path, held, id, edition,
               endTarget]() mutable {
    RunImport(s, connect, rec, kind, path, std::move(*held));
    if (endTarget) EndTarget(edition, kind.target);
    EndImport(id);
  };
  if (env.guard) {
    env.guard->Spawn(std::move(task));
  } else {
    std::thread(std::move(task)).join();
  }
  a.isError = false;
  a.message = "Data Process Run";
  return a;
}

void RunImport(const ImportSettings& s, const ConnectFn& connect, M rec, const UploadKind& kind,
               const std::string& path, ImportTicket ticket) {
  rec.Set("isgenerated", Value(std::int64_t(0)));
  Outcome<std::shared_ptr<holdra::IConnection>> c{nullptr, Error::New("no connection")};
  // A store that does not answer at once is asked again before the import
  // gives up; without a connection its end cannot be recorded (the guards
  // do not wait for it, and the start-up marks the record interrupted).
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    c = connect ? connect()
                : Outcome<std::shared_ptr<holdra::IConnection>>{nullptr, Error::New("no connection")};
    if (!c.err && c.value) break;
  }
  if (c.err || !c.value) {
    const std::string cause = c.err ? c.err.Text() : std::string("no connection");
    toolkit::Println(">>> the import cannot connect, its end is not recorded:", cause);
    rec.Set("status", Value(kUploadFailed));
    rec.Set("error", Value("the import cannot connect: " + cause));
    KeepUnsavedEnd(rec, "no connection");
    return;
  }
  holdra::IConnection& conn = *c.value;
  struct CloseOnExit {
    holdra::IConnection& c;
    ~CloseOnExit() { c.Close(); }
  } closer{conn};
  const std::string into = ImportTarget(s, kind);
  // Staging of a replaced target is thrown away when the import does not
  // complete: the served rows stay as they were.
  auto dropStaging = [&] {
    if (!s.replaceTarget) return;
    if (Error e = DropScratch(conn, into)) toolkit::Println(">>> drop staging:", e.Text());
  };

  FileText text;
  if (Error e = text.Open(path)) {
    dropStaging();
    RecordFailed(conn, rec, e.Text());
    return;
  }
  Lines lines = SplitLines(text.view(), s.maxLineBytes);
  if (lines.tooLong) {
    // Nothing is imported from a file the reader cannot read whole.
    dropStaging();
    RecordFailed(conn, rec, TooLongText(lines.tooLongLine, s.maxLineBytes));
    return;
  }
  const std::string delimiter = rec.GetString("delimiter");
  const std::vector<std::string>& columns = kind.columns;
  const std::vector<ColumnRule> rules = Rules(s, columns);

  // Where the import stops (a line without the delimiter) and how many rows
  // come before it.
  const bool skipBlank = s.policy.BlankLinesSkipped;
  const RowSpan span = CountRows(lines.lines, delimiter, 0, skipBlank);
  const std::int64_t rows = span.rows;
  const std::size_t stopAt = span.stopAt;
  if (rows == 0 && stopAt == lines.lines.size()) {
    // A header and nothing else replaces nothing.
    dropStaging();
    RecordFailed(conn, rec, std::string(kNoRowsText));
    return;
  }

  const std::int64_t step = std::max<std::int64_t>((rows + 1) / 10, 1);
  // Rows per job: at most batchRows, and small enough for the progress steps.
  const std::size_t chunkRows =
      std::size_t(std::clamp<std::int64_t>(step, 1, std::max<std::int64_t>(1, s.batchRows)));
  JobQueue jobs(std::max<std::size_t>(1, s.queueLimit / chunkRows));
  Results results;
  RowMaker maker{&rules, &columns, &path, delimiter, into};
  std::vector<std::jthread> workers;
  int nWorkers = std::max(1, s.workers);
  workers.reserve(std::size_t(nWorkers));
  for (int w = 0; w < nWorkers; ++w) {
    workers.emplace_back([&] { WorkerSave(connect, maker, jobs, results); });
  }

  std::int64_t reported = 0;  // results taken into account so far
  auto progress = [&](bool wait) {
    std::int64_t handled = 0, saved = 0;
    results.Counts(reported, wait, handled, saved);
    bool save = false;
    for (std::int64_t k = reported + 1; k <= handled; ++k) {
      if (k % step != 0) continue;
      if (s.policy.ProgressEveryStep) {
        // One save per multiple of the step, with that multiple.
        rec.Set("insertedrows", Value(k));
        SaveOrPrint(conn, rec);
        continue;
      }
      save = true;
      break;
    }
    reported = handled;
    if (save) {
      rec.Set("insertedrows", Value(saved));
      SaveOrPrint(conn, rec);
    }
  };

  bool header = true;
  std::int64_t queued = 0;
  Chunk chunk;
  chunk.reserve(chunkRows);
  for (std::size_t i = 0; i < stopAt; ++i) {
    std::string_view line = lines.lines[i];
    if (skipBlank && IsBlankLine(line, delimiter)) continue;
    if (header) {
      header = false;
      continue;
    }
    chunk.push_back(line);
    ++queued;
    if (chunk.size() == chunkRows) {
      jobs.Push(std::move(chunk));
      chunk = Chunk();
      chunk.reserve(chunkRows);
      progress(false);
    }
  }
  if (!chunk.empty()) jobs.Push(std::move(chunk));

  if (stopAt < lines.lines.size()) {
    jobs.Close();
    workers.clear();
    if (s.policy.StopKeepsRowsBefore && !s.replaceTarget) {
      // The rows before the line stay; the record counts those stored.
      std::int64_t handled = 0, saved = 0;
      results.Counts(0, false, handled, saved);
      rec.Set("insertedrows", Value(saved));
    } else {
      // Nothing of a file read part-way stays in staging, and a replaced
      // target keeps the rows it served.
      if (s.replaceTarget) {
        dropStaging();
      } else if (Error e = RemoveRowsOf(conn, kind.target, path)) {
        toolkit::Println(">>> remove rows:", e.Text());
      }
      rec.Set("insertedrows", Value(std::int64_t(0)));
    }
    rec.Set("error", Value(std::string(kDelimiterNotMatch)));
    rec.Set("status", Value(kUploadStored));
    SaveEnd(conn, rec);
    return;
  }

  toolkit::Println(">>> Done Send Data");
  jobs.Close();
  while (reported < queued) progress(true);
  workers.clear();

  std::int64_t handled = 0, saved = 0;
  results.Counts(0, false, handled, saved);
  const std::int64_t skipped = results.Skipped();
  rec.Set("insertedrows", Value(saved));
  std::string failure;
  if (saved + skipped != queued) {
    failure = toolkit::Sprintf("%d of %d rows could not be saved: %s", queued - saved - skipped,
                               queued, results.FirstError());
  } else if (saved == 0) {
    failure = std::string(kNoRowsText) + ": " + SkippedText(skipped);
  } else if (s.replaceTarget) {
    if (Error e = Publish(conn, into, kind.target, {})) failure = "publish: " + e.Text();
  }
  if (failure.empty()) {
    rec.Set("status", Value(kUploadDone));
    if (skipped > 0) rec.Set("error", Value(SkippedText(skipped)));
    // How many values the whole-number columns took rounded, where any.
    if (const std::int64_t rounded = results.Rounded(); rounded > 0) rec.Set("roundedvalues", Value(rounded));
  } else {
    // A failed import leaves staging, and what is served, as it was.
    if (s.replaceTarget) {
      dropStaging();
    } else if (Error e = RemoveRowsOf(conn, kind.target, path)) {
      toolkit::Println(">>> remove rows:", e.Text());
    }
    rec.Set("status", Value(kUploadFailed));
    rec.Set("error", Value(failure));
  }
  SaveEnd(conn, rec);
  (void)ticket;
}

Outcome<std::int64_t> MarkInterruptedImports(const ImportSettings& s, holdra::IConnection& conn) {
  auto q = conn.NewQuery();
  auto c = q->From(std::string(kUploadLogCollection))
               ->Where(holdra::Filter{"status", "$eq", Value(kUploadStarted)})
               ->Cursor(M());
  if (c.err) {
    q->Close();
    return {0, c.err};
  }
  std::vector<M> rows;
  Error fe = holdra::FetchInto(*c.value, rows, 0, true);
  q->Close();
  if (fe) return {0, fe};
  std::int64_t marked = 0;
  for (M& rec : rows) {
    if (const UploadKind* kind = FindKind(s, rec.GetString("filename"))) {
      if (s.replaceTarget) {
        // The half-filled staging twin goes; the served rows were never touched.
        if (Error e = DropScratch(conn, ImportTarget(s, *kind))) return {marked, e};
      } else {
        std::string path = JoinPath(rec.GetString("filepath"), rec.GetString("filename"));
        if (Error e = RemoveRowsOf(conn, kind->target, path)) return {marked, e};
      }
    }
    rec.Set("status", Value(kUploadFailed));
    rec.Set("error", Value(std::string(kImportInterruptedText)));
    rec.Set("insertedrows", Value(std::int64_t(0)));
    if (Error e = SaveUploadLog(conn, rec)) return {marked, e};
    ++marked;
  }
  return {marked, {}};
}

void MarkInterruptedImportsAtStart(const EditionProfile& profile, const ImportSettings& s) {
  MarkAtStart(profile, "UploadLog", "import(s) left running",
              [&s](holdra::IConnection& conn) { return MarkInterruptedImports(s, conn); });
}

std::vector<std::string> UnfinishedImportTargets(const ImportSettings& s, holdra::IConnection& conn) {
  std::vector<std::string> out;
  // The records read before a failure still count (none when the query
  // cannot be opened).
  auto rows = ListUploadLogs(conn, "-processdate");
  std::set<std::string> seen;
  for (const M& rec : rows.value) {
    const UploadKind* kind = FindKind(s, rec.GetString("filename"));
    if (!kind || seen.count(kind->target)) continue;
    std::int64_t status = rec.GetInt("status");
    bool processed = status != kUploadStored || !rec.GetString("error").empty();
    if (!processed) continue;  // stored, never imported
    seen.insert(kind->target);
    if (status != kUploadDone) out.push_back(kind->target);
  }
  return out;
}

}  // namespace edition::engines

namespace edition::engines {

Error MarkUploadsGenerated(holdra::IConnection& conn) {
  auto q = conn.NewQuery();
  auto c = q->From(std::string(kUploadLogCollection))
               ->Where(holdra::Filter{"isgenerated", "$eq", Value(std::int64_t(0))},
                       holdra::Filter{"status", "$eq", Value(kUploadDone)})
               ->Cursor(M());
  if (c.err) {
    q->Close();
    return Error::New("get data found : " + c.err.Text());
  }
  std::vector<M> done;
  Error fe = holdra::FetchInto(*c.value, done, 0, true);
  q->Close();
  if (fe) return Error::New("get data found : " + fe.Text());
  for (M& up : done) {
    up.Set("isgenerated", Value(std::int64_t(1)));
    (void)SaveUploadLog(conn, up);  // a failed mark does not hold the run back
  }
  return {};
}

Error StartGenerate(RunGuard& guard, holdra::IConnection& conn, ConnectFn connect, RunBody body,
                    std::string path, const ImportSettings* imports) {
  auto create = [&conn, imports](M& rec) -> Error {
    if (Error e = MarkUploadsGenerated(conn)) return e;
    rec = NewGenerateLog();
    // Staging of a kind whose latest import did not finish is never published.
    if (imports) {
      toolkit::List unfinished = toolkit::List::Make();
      for (const std::string& t : UnfinishedImportTargets(*imports, conn)) unfinished.push_back(Value(t));
      if (!unfinished.empty()) rec.Set(std::string(kUnfinishedImportsKey), Value(unfinished));
    }
    (void)SaveGenerateLog(conn, rec);  // the run's own first save writes it
    return {};
  };
  return guard.StartRun(std::move(connect), create, std::move(body), std::move(path));
}

}  // namespace edition::engines
