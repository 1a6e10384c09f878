// The delimited-text driver of Holdra, registered under "csv": one file is
// one table behind the same connection, query, cursor and filter-builder
// interfaces as the database.
//
//   auto ci = std::make_shared<holdra::ConnectionInfo>();
//   ci->Host = "/data/rates.csv";                  // the file, used as given
//   ci->Settings = toolkit::M{{"useheader", true}, {"delimiter", ";"}};
//   auto c = holdra::NewConnection("csv", ci);     // opens nothing
//   if (!c.err) c.err = c.value->Connect();        // opens the file, types the columns
//
// Reading: SELECT, WHERE (with "@name" placeholders filled from the map given
// to Cursor), SKIP and TAKE; ORDER BY, GROUP BY, AGGR and commands are
// ignored, rows come in file order. Making a cursor scans the file once to
// count the matches; Fetch reads on from where it stopped.
// Writing: Exec runs the first of DELETE, INSERT, UPDATE, SAVE with
// parm["data"]. INSERT and SAVE append; UPDATE and DELETE (and a SAVE that
// finds its id) copy the file into "<file>.temp", which then replaces the
// file in one rename. Every Exec ends by reconnecting.
//
// Settings (Settings map of ConnectionInfo): "useheader", "newfile",
// "delimiter", "comment", "fieldsperrecord", "lazyquotes", "trailingcomma",
// "trimleadingspace", "mapheader", "dateformat" (see README.md).
//
// A connection, its queries and its cursors take one lock per call, so calls
// from several threads do not interleave; a cursor still reads through the
// connection's reader, which writes and reconnects move.
//
// Error texts: "[norvex.holdra.dbc.csv.<object>.<operation>] <message>".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/filterbuilder.h"
#include "holdra/query.h"
#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace holdra::csv {

class File;
class Reader;
class Writer;

// Puts NewConnection into Holdra's registry under "csv". Runs by itself when
// the process starts (the library forces its registration object into every
// program that links it); calling it again changes nothing.
void Register();

// The driver's constructor: a connection for ci (an empty Settings map is put
// into ci when it has none). Never fails; opens nothing.
toolkit::Outcome<std::shared_ptr<IConnection>> NewConnection(std::shared_ptr<ConnectionInfo> ci);

// One column of the table.
struct headerstruct {
  std::string name;      // header text, "mapheader" name, or the character with the column's number
  std::string dataType;  // "string", "int", "float" or "date"
  std::string format;    // date format of a "date" column
};

enum TypeOpenFile_Enum : int {
  TypeOpenFile_Append = 0,  // writes append to the file in place
  TypeOpenFile_Create = 1,  // writes go to "<file>.temp", which replaces the file
};

class Connection : public holdra::Connection, public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(std::shared_ptr<ConnectionInfo> info);
  ~Connection() override;

  // Closes the file; a file this connection created whose header row is
  // still pending is deleted.
  void Close() override;
  // Opens Host (creating it with "newfile"), reads the header and one sample
  // row to type the columns, applies "mapheader".
  toolkit::Error Connect() override;
  std::shared_ptr<IQuery> NewQuery() override;

  void SetReaderParam();
  toolkit::Error SetHeaderData();
  void SetHeaderToolkitM(const toolkit::M& record);
  void SetHeaderSliceToolkitM(const toolkit::List& entries);
  toolkit::Error StartSessionWrite();
  toolkit::Error EndSessionWrite();

  // The columns as last read (a copy).
  std::vector<headerstruct> HeaderColumns();

  TypeOpenFile_Enum TypeOpenFile = TypeOpenFile_Append;
  bool ExecOpr = false;

  // For tests: the record length limit of the readers made from now on, and
  // a step run after the temporary file is complete and before it replaces
  // the file (an error stops the replacement, as a crash there would).
  std::size_t MaxRecordBytes;
  std::function<toolkit::Error()> BeforeReplace;

 private:
  friend class Query;
  friend class Cursor;

  toolkit::Error ConnectLocked();
  void CloseLocked();
  void SetReaderParamLocked(Reader& r);
  std::unique_ptr<Reader> MakeReader(std::shared_ptr<File> f);
  std::unique_ptr<Writer> MakeWriter(std::shared_ptr<File> f);
  toolkit::Error StartSessionLocked();
  toolkit::Error EndSessionLocked();
  toolkit::M Settings();

  std::recursive_mutex mu_;
  bool setNewHeader_ = false;
  bool isUseHeader_ = false;
  std::shared_ptr<File> file_;
  std::shared_ptr<File> tempfile_;
  std::shared_ptr<Reader> reader_;
  std::shared_ptr<Writer> writer_;
  std::vector<headerstruct> headerColumn_;
};

// What a cursor or a write tests rows against.
struct QueryCondition {
  toolkit::M Select;                  // lower-case names -> 1; "*" selects all; unmade: no SELECT
  std::vector<std::int64_t> indexes;  // 1-based numbers of the matching data rows
  std::vector<Filter> where;          // prepared by ReadVariable
  std::int64_t skip = 0;
  std::int64_t limit = 0;             // last matching row delivered; 0 or less: no end
};

// Lower-cases the filter's field and fills "@name" placeholder values (also
// inside "$and"/"$or" and inside value lists) from in.
void ReadVariable(Filter& f, const toolkit::M& in);
// The row test: no filters hold for every row; otherwise MatchM.
bool getCondition(const QueryCondition& cond, const toolkit::M& row);

class Query : public holdra::Query {
 public:
  Query() = default;
  // Ends a write session a SAVE left open, as Close does.
  ~Query() override;

  using holdra::Query::Group;
  using holdra::Query::Order;
  using holdra::Query::Select;
  using holdra::Query::Where;

  // Ends the write session that the last Exec (a SAVE) left open.
  void Close() override;
  toolkit::Outcome<std::shared_ptr<ICursor>> Cursor(toolkit::M in) override;
  toolkit::Error Exec(toolkit::M parm) override;
  // Succeeds and does nothing.
  toolkit::Error Prepare() override;

  // The query's file and reader: the connection's current ones, kept from the
  // first call.
  std::shared_ptr<csv::File> File();
  std::shared_ptr<csv::Reader> Reader();

 private:
  std::shared_ptr<csv::Connection> Conn();
  toolkit::Error execQueryPartSave(const toolkit::M& record);
  toolkit::Error execQueryPartInsert(const toolkit::M& record);
  toolkit::Error execQueryPartDelete(const QueryCondition& cond);
  toolkit::Error execQueryPartUpdate(const toolkit::M& record, const QueryCondition& cond);

  std::shared_ptr<csv::File> file_;
  std::shared_ptr<csv::Reader> reader_;
  bool save_ = false;
  bool updatessave_ = false;
};

class Cursor : public holdra::Cursor {
 public:
  Cursor() = default;

  // Reconnects the connection (its reader goes back to the first data row).
  void Close() override;
  // Matching rows within SKIP and TAKE, as noted when the cursor was made.
  std::int64_t Count() override;
  // Target shapes as in holdra/cursor.h: a list target gets a List of M (keys
  // as the header writes them, numbers as floating numbers, dates as RFC 3339
  // text), a one-record target (n 1) the first row, or stays as it was (also
  // with a negative n, which reads nothing).
  toolkit::Error Fetch(toolkit::Value& out, int n, bool closeWhenDone) override;
  // Reconnects and notes the matching rows again; the rows already counted
  // still count against SKIP and TAKE.
  toolkit::Error ResetFetch() override;

  // As Fetch into a list, with the rows' values as read (integers, floating
  // numbers, times, texts); FetchInto below builds on it.
  toolkit::Error FetchRows(std::vector<toolkit::M>& rows, int n, bool closeWhenDone);

  QueryCondition ConditionVal;

 private:
  friend class Query;
  std::shared_ptr<csv::Connection> Conn();
  toolkit::Error generateIndexes();
  toolkit::Error resetConnection();
  toolkit::Error FetchLocked(std::vector<toolkit::M>& rows, int n);
  toolkit::Time Date(const std::string& text, const std::string& format);

  std::int64_t count_ = 0;
  std::unordered_map<std::string, toolkit::Time> dates_;
};

// Filters to query documents of the database's form; nothing in this driver
// evaluates them (rows are tested with getCondition), they serve callers that
// ask the connection for its builder.
//   "$eq"                                     {field: value}
//   "$ne" "$gt" "$gte" "$lt" "$lte" "$in" "$nin"  {field: {op: value}}
//   "$contains" / "$startwith" / "$endwith"   {field: {"$regex": ".*t.*" / "^t.*$" / "^.*t$",
//                                                      "$options": "i"}}, t quoted
//   "$and" "$or"                              {op: [sub-conditions that translate]}
//   anything else                             fails: "Filter Op <op> is not defined"
// Field names are lower-cased.
class FilterBuilder : public holdra::FilterBuilder {
 public:
  toolkit::Outcome<toolkit::Value> BuildFilter(const Filter& f) override;
  toolkit::Outcome<toolkit::Value> CombineFilters(const toolkit::List& mfs) override;
};

namespace detail {
// Converts the row's values for a typed record's fields: each field is found
// under its name, its lower-case name or (for "id") "_id"; integer fields take
// a whole number, floating fields the number read from the value's text,
// text fields the value's text (a time gives empty text).
void FitRow(toolkit::M& row, const toolkit::RecordType& type, const void* defaults);
toolkit::Error NotCsvCursor();
}  // namespace detail

// Typed fetch (call it qualified, csv::FetchInto, beside holdra::FetchInto):
// rows delivered by the cursor into records (or M), converted
// for the record's fields as detail::FitRow says and then read through their
// JSON form. The list is replaced.
template <class T>
toolkit::Error FetchInto(ICursor& c, std::vector<T>& out, int n, bool closeWhenDone) {
  auto* cc = dynamic_cast<Cursor*>(&c);
  if (!cc) return detail::NotCsvCursor();
  std::vector<toolkit::M> rows;
  if (toolkit::Error e = cc->FetchRows(rows, n, closeWhenDone)) return e;
  std::vector<T> typed(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if constexpr (requires { T::RecordTypeInfo(); }) {
      const T defaults{};
      detail::FitRow(rows[i], T::RecordTypeInfo(), &defaults);
    }
    (void)toolkit::Serde(toolkit::Value(rows[i]), typed[i], "json");
  }
  out = std::move(typed);
  return {};
}

// One record: the first row delivered by a fetch of n 1; with none the record
// keeps its value. A negative n reads nothing; any other n fails as Fetch does.
template <class T>
toolkit::Error FetchInto(ICursor& c, T& out, int n, bool closeWhenDone) {
  if (n != 1) {
    toolkit::Value probe{toolkit::M()};
    return c.Fetch(probe, n, closeWhenDone);
  }
  std::vector<T> one;
  if (toolkit::Error e = csv::FetchInto(c, one, 1, closeWhenDone)) return e;
  if (!one.empty()) out = std::move(one.front());
  return {};
}

}  // namespace holdra::csv
