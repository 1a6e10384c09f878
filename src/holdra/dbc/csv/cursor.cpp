/*
 * Turns a query's parts into a cursor and delivers the file's rows through it. Making a cursor
 * reads the connection's reader to the end to note the matches, then reconnects so that the first
 * fetch starts at the first data row. Fetches read on through that same reader, test each row
 * again and keep a running count of matches, which holds the SKIP and TAKE window across calls.
 * The public cursor calls take the connection's lock; the scan, reconnect and row-reading helpers
 * expect it to be held.
 */
#include <string>
#include <utility>

#include "cast/cast.h"
#include "errorlib/errorlib.h"
#include "holdra/dbc/csv/codec.h"
#include "holdra/dbc/csv/csv.h"
#include "holdra/dbc/csv/internal.h"
#include "toolkit/convert.h"

namespace holdra::csv {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

Error CursorError(std::string_view op, std::string_view msg) {
  return errorlib::Error(kSource, "Cursor", op, msg);
}

// SKIP and TAKE values: whole numbers; anything else counts as 0.
std::int64_t WholeValue(const QueryPart* p) {
  if (!p) return 0;
  std::int64_t n = 0;
  if (p->Value.GetSigned(n)) return n;
  if (const double* d = p->Value.AsDouble()) {
    // Only a double without a fraction survives the round trip: 3.0 gives 3, while 2.5 becomes 2
    // and is refused.
    if (*d == double(std::int64_t(*d))) return std::int64_t(*d);
  }
  return 0;
}

// A delivered row in the form a list of M receives: numbers as floating
// numbers, times as RFC 3339 text.
Value HandOverForm(const M& row) {
  M out = M::Make();
  for (const auto& [k, v] : row.entries()) {
    if (v.IsInteger()) {
      std::int64_t i = 0;
      // A double holds whole numbers exactly up to 2^53; larger integers may lose their last
      // digits here.
      out.Set(k, v.GetSigned(i) ? Value(double(i)) : v);
    } else if (const toolkit::Time* t = v.AsTime()) {
      out.Set(k, Value(t->RFC3339()));
    } else {
      out.Set(k, v);
    }
  }
  return Value(out);
}

}  // namespace

// Decimals to round a number to: "2.50" gives 2. Without a dot the result is the text's length, so
// "100" gives 3, which leaves a whole number as it is.
int TextDecimals(const std::string& text) {
  std::size_t dot = text.find('.');
  return int(dot == std::string::npos ? text.size() : text.size() - dot - 1);
}

// The number an "int" or "float" cell holds (a float to the text's decimals
// plus extra); nil for the other types.
static Value NumberCell(const headerstruct& col, const std::string& text, int extraDecimals) {
  if (col.dataType == "int") return Value(cast::ToInt(Value(text), toolkit::RoundAuto));
  if (col.dataType == "float") {
    return Value(cast::ToF64(Value(text), TextDecimals(text) + extraDecimals, toolkit::RoundAuto));
  }
  return Value();
}

// Builds the row that the count scan tests. Date cells stay text here, whereas FetchLocked turns
// them into times, and floats keep one decimal more than in a fetch. Cells beyond the known
// columns are dropped; a short row simply lacks the later names.
M ScanRecord(const std::vector<headerstruct>& columns, const std::vector<std::string>& fields,
             bool lowerKeys) {
  M rec = M::Make();
  for (std::size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
    const headerstruct& col = columns[i];
    Value v = NumberCell(col, fields[i], 1);
    if (v.IsNil()) v = Value(fields[i]);
    rec.Set(lowerKeys ? toolkit::LowerAscii(col.name) : col.name, std::move(v));
  }
  return rec;
}

// ---- making a cursor ----

std::shared_ptr<csv::Connection> Query::Conn() {
  return std::dynamic_pointer_cast<csv::Connection>(Connection());
}

Error Query::Prepare() { return {}; }

std::shared_ptr<csv::File> Query::File() {
  std::shared_ptr<csv::Connection> c = Conn();
  // File and reader are taken together under the lock, so they belong to the same connect. Later
  // calls return this pair even after the connection has reopened its file.
  if (!file_ && c) {
    std::lock_guard<std::recursive_mutex> lock(c->mu_);
    file_ = c->file_;
    reader_ = c->reader_;
  }
  return file_;
}

std::shared_ptr<csv::Reader> Query::Reader() {
  (void)File();
  return reader_;
}

toolkit::Outcome<std::shared_ptr<ICursor>> Query::Cursor(M in) {
  auto fail = [](std::string_view msg) -> toolkit::Outcome<std::shared_ptr<ICursor>> {
    return {nullptr, errorlib::Error(kSource, "Query", "Cursor", msg)};
  };
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return fail("Connection is not set");
  std::lock_guard<std::recursive_mutex> lock(c->mu_);
  if (c->setNewHeader_) {
    c->CloseLocked();  // deletes the file whose header is pending
    return {nullptr, CursorError("Query", "Only Insert Query Permited")};
  }

  PartGroups g;
  if (Error e = g.Load(Parts())) return fail(e.Text());
  const std::int64_t skip = WholeValue(g.First(QueryPartSkip));
  const std::int64_t take = WholeValue(g.First(QueryPartTake));

  QueryCondition cond;
  // Without SELECT the map stays unmade and a fetch delivers all columns. Write parts are looked
  // at only when SELECT is absent.
  if (g.Has(QueryPartSelect)) {
    cond.Select = M::Make();
    for (const std::string& name : g.Names(QueryPartSelect)) {
      cond.Select.Set(toolkit::LowerAscii(name), Value(1));
    }
  } else if (g.Has(QueryPartUpdate) || g.Has(QueryPartInsert) || g.Has(QueryPartDelete) ||
             g.Has(QueryPartSave)) {
    return fail("Valid operation for a cursor is select only");
  }
  cond.where = PreparedWhere(g, in);
  cond.skip = skip;
  // The limit counts matches from the first one, skipped ones included: SKIP 2 with TAKE 3 gives
  // 5, so matches 3 to 5 are delivered. SKIP alone leaves 0, meaning no end.
  cond.limit = skip > 0 && take > 0 ? skip + take : take;

  auto cursor = std::make_shared<csv::Cursor>();
  NewCursor(cursor);
  cursor->SetConnection(c);
  cursor->ConditionVal = std::move(cond);
  // The scan needs the connection and the condition, so both are set before it.
  if (Error e = cursor->generateIndexes()) return fail(e.Text());
  return {cursor, {}};
}

// ---- the cursor ----

std::shared_ptr<csv::Connection> Cursor::Conn() {
  return std::dynamic_pointer_cast<csv::Connection>(Connection());
}

// Appends the number of each matching row, reading from where the connection's reader stands.
// Count uses only how many were noted; a fetch does not look the numbers up but tests the rows
// afresh.
Error Cursor::generateIndexes() {
  std::shared_ptr<csv::Connection> c = Conn();
  std::vector<std::string> fields;
  Error err;
  std::int64_t number = 0;
  // A malformed row stops the scan with its message: a count that ended
  // there would be short without saying so.
  while (c->reader_ && c->reader_->Read(fields, err)) {
    ++number;
    M rec = ScanRecord(c->headerColumn_, fields, true);
    if (!rec.empty() && getCondition(ConditionVal, rec)) ConditionVal.indexes.push_back(number);
  }
  if (err) return err;
  // The scan has used up the reader, so a reconnect is needed before anything can be fetched.
  if (Error e = resetConnection()) return CursorError("Reset Fetch", e.Text());
  return {};
}

// Replaces the reader shared by all cursors of this connection, so each of them reads from the
// first data row afterwards. The cursor's own count_ is left alone.
Error Cursor::resetConnection() {
  std::shared_ptr<csv::Connection> c = Conn();
  c->CloseLocked();
  if (Error e = c->ConnectLocked()) return CursorError("Restart Connection", e.Text());
  if (!c->reader_) return CursorError("Reset Connection", "Reader is nil");
  return {};
}

std::int64_t Cursor::Count() {
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return 0;
  std::lock_guard<std::recursive_mutex> lock(c->mu_);
  QueryCondition& q = ConditionVal;
  const auto noted = std::int64_t(q.indexes.size());
  // The clamped limit is stored, so it also bounds later fetches. With 10 matches, SKIP 4 and no
  // TAKE, the limit becomes 10 and the count 6; with SKIP 12 the limit stays below the skip and
  // the count is 0.
  if (q.limit <= 0 || q.limit > noted) q.limit = noted;
  return q.limit > q.skip ? q.limit - q.skip : 0;
}

Error Cursor::ResetFetch() {
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return CursorError("Reset Fetch", "Reader is nil");
  std::lock_guard<std::recursive_mutex> lock(c->mu_);
  if (Error e = resetConnection()) return CursorError("Reset Fetch", e.Text());
  // Without filters every row matches, so the noted numbers are kept. With filters they must be
  // cleared first, since the scan appends and would otherwise count each match twice.
  if (!ConditionVal.where.empty()) {
    ConditionVal.indexes.clear();
    if (Error e = generateIndexes()) return CursorError("Reset Fetch", e.Text());
  }
  return {};
}

void Cursor::Close() {
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return;
  std::lock_guard<std::recursive_mutex> lock(c->mu_);
  (void)resetConnection();
}

namespace {
// Closes the cursor on every way out of a fetch, errors included. It is declared before the lock,
// so it is destroyed after the lock is released, and Close then takes the lock itself.
struct CloseWhenDone {
  ICursor* c;
  ~CloseWhenDone() {
    if (c) c->Close();
  }
};
}  // namespace

// Reads up to n rows, or all remaining ones when n is 0 or less. The caller holds the lock and has
// checked the connection.
Error Cursor::FetchLocked(std::vector<M>& rows, int n) {
  std::shared_ptr<csv::Connection> c = Conn();
  const std::vector<headerstruct>& columns = c->headerColumn_;
  const QueryCondition& q = ConditionVal;
  const M& select = q.Select;
  // True when only named columns are wanted. The plan below settles this once per column, by
  // position, instead of once per cell.
  const bool some = !select.empty() && cast::ToInt(select.Get("*")) != 1;
  struct Plan {
    std::string lower;
    bool delivered;
  };
  std::vector<Plan> plan;
  for (const headerstruct& col : columns) {
    std::string lower = toolkit::LowerAscii(col.name);
    const bool delivered = !some || cast::ToInt(select.Get(lower)) == 1;
    plan.push_back({std::move(lower), delivered});
  }

  std::vector<M> out;
  std::vector<std::string> fields;
  Error err;
  while (n <= 0 || out.size() < std::size_t(n)) {
    // Past the TAKE window no row can be delivered any more.
    if (q.limit > 0 && count_ >= q.limit) break;
    if (!c->reader_ || !c->reader_->Read(fields, err)) break;
    M row = M::Make();
    M delivered = M::Make();
    for (std::size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
      const headerstruct& col = columns[i];
      const std::string& t = fields[i];
      Value v = col.dataType == "date" ? Value(Date(t, col.format)) : NumberCell(col, t, 0);
      if (v.IsNil()) v = Value(t);
      if (plan[i].delivered) delivered.Set(col.name, v);
      row.Set(plan[i].lower, std::move(v));
    }
    // The test sees the whole row, so a filter may name a column that SELECT leaves out.
    if (!getCondition(q, row)) continue;
    ++count_;
    // count_ includes skipped matches and lives on between fetches, which is what makes paging
    // work. With skip 2 and limit 5, the matches that raise it to 3, 4 and 5 are delivered.
    if (count_ > q.skip && (q.limit <= 0 || count_ <= q.limit) && !delivered.empty()) {
      out.push_back(std::move(delivered));
    }
  }
  if (err) return CursorError("Fetch", err.Text());
  // Assigned only after reading without an error, so a failed fetch leaves the caller's rows
  // untouched, though count_ may have moved on.
  rows = std::move(out);
  return {};
}

toolkit::Time Cursor::Date(const std::string& text, const std::string& format) {
  // Dates repeat within a table; reading one is costly. The cache is bounded.
  std::string key = format;
  // The zero byte keeps format and text apart, so two different pairs do not run together into one
  // key.
  key.push_back('\0');
  key.append(text);
  auto it = dates_.find(key);
  if (it != dates_.end()) return it->second;
  if (dates_.size() >= 4096) dates_.clear();
  toolkit::Time t = toolkit::String2Date(text, format);
  dates_.emplace(std::move(key), t);
  return t;
}

Error Cursor::FetchRows(std::vector<M>& rows, int n, bool closeWhenDone) {
  CloseWhenDone closer{closeWhenDone ? this : nullptr};
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return CursorError("Fetch", "Reader is nil");
  std::lock_guard<std::recursive_mutex> lock(c->mu_);
  if (!c->reader_) return CursorError("Fetch", "Reader is nil");
  return FetchLocked(rows, n);
}

Error Cursor::Fetch(Value& out, int n, bool closeWhenDone) {
  CloseWhenDone closer{closeWhenDone ? this : nullptr};
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return CursorError("Fetch", "Reader is nil");
  std::lock_guard<std::recursive_mutex> lock(c->mu_);
  if (!c->reader_) return CursorError("Fetch", "Reader is nil");
  if (!IsFetchTarget(out)) return CursorError("Fetch", "Model object should be pointer");
  const bool one = FetchTargetShape(out, n) == FetchShape::One;
  // A negative n has to be let through before the next check, which refuses any n but 1 for a
  // one-record target.
  if (one && n < 0) return {};  // as the database driver: nothing is read
  if (one && n != 1) return CursorError("Fetch", "Model object should be pointer of slice");
  std::vector<M> rows;
  if (Error e = FetchLocked(rows, n)) return e;
  if (one) {
    if (!rows.empty()) out = HandOverForm(rows.front());
    return {};
  }
  List list = List::Make();
  for (const M& r : rows) list.push_back(HandOverForm(r));
  out = Value(list);
  return {};
}

namespace detail {

Error NotCsvCursor() {
  return errorlib::Error(kSource, "Cursor", "Fetch", "Cursor is not a csv cursor");
}

// Rewrites each value under the key it was found by. Fields with no matching column are skipped,
// and columns without a field stay in the row.
void FitRow(M& row, const toolkit::RecordType& type, const void* defaults) {
  for (const toolkit::FieldInfo& f : type.fields) {
    std::string key = f.name;
    const Value* v = row.Find(key);
    if (!v) {
      key = toolkit::LowerAscii(f.name);
      v = row.Find(key);
    }
    if (!v && key == "id") {
      key = "_id";
      v = row.Find(key);
    }
    if (!v) continue;
    // The field's value in the default record serves only to tell its kind.
    const Value current = f.get(defaults);
    switch (current.kind()) {
      case toolkit::Kind::Int32:
      case toolkit::Kind::Int64:
        row.Set(key, Value(cast::ToInt(*v, toolkit::RoundAuto)));
        break;
      case toolkit::Kind::Double: {
        // Going through text lets the number keep the decimals it is written with: "2.5" is
        // rounded to one decimal.
        const std::string text = toolkit::ToString(*v);
        row.Set(key, Value(toolkit::ToFloat64(Value(text), TextDecimals(text), toolkit::RoundAuto)));
        break;
      }
      case toolkit::Kind::String:
        row.Set(key, Value(toolkit::ToString(*v)));
        break;
      default:
        break;
    }
  }
}

}  // namespace detail

}  // namespace holdra::csv
