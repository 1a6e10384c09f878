// The MongoDB driver of Holdra, registered under "mongo".
//
// It runs over the document database client (docstore), so the same driver
// serves the embedded engine (host "embedded" or "embedded:<folder>") and a
// MongoDB server (host "mongodb://..." or "host[:port]").
//
//   auto ci = std::make_shared<holdra::ConnectionInfo>();
//   ci->Host = "embedded"; ci->Database = "ocir";
//   auto c = holdra::NewConnection("mongo", ci);   // opens nothing
//   if (!c.err) c.err = c.value->Connect();        // dials
//
// Sessions: every query runs on a clone of the connection's session, made
// when its first Cursor or Exec needs it and closed by the query's Close, by
// the Close of a cursor made from it, or at the end of an Exec unless the
// query's "multiexec" is true. A query whose "pooling" is true uses the
// connection's own session instead, which only the connection's Close ends.
//
// Error texts have the form "[norvex.holdra.dbc.mongo.<object>.<operation>]
// <message>"; callers rely on them (e.g. "... Cursor.Fetch] Not found").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filterbuilder.h"
#include "holdra/query.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace docstore {
class Session;
class Cursor;
}  // namespace docstore

namespace holdra::mongo {

// Puts NewConnection into Holdra's registry under "mongo". Runs by itself
// when the process starts (the library forces its registration object into
// every program that links it); calling it again changes nothing.
void Register();

// The driver's constructor: a connection for ci (an empty Settings map is put
// into ci when it has none). Never fails; sends nothing.
toolkit::Outcome<std::shared_ptr<IConnection>> NewConnection(std::shared_ptr<ConnectionInfo> ci);

// The data of a write in its stored document form: a map as it is, a record
// under its fields' storage keys.
toolkit::Outcome<toolkit::M> StoredDocument(const toolkit::Value& data);

// Filters to MongoDB query documents (maps).
//   "$eq"                           {field: value}
//   "$ne" "$gt" "$gte" "$lt" "$lte" "$in" "$nin"   {field: {op: value}}
//   "$contains"                     {field: {"$regex": ".*<quoted text>.*", "$options": "i"}},
//                                   several texts: {"$or": [one per text]}
//   "$startwith" / "$endwith"       {field: {"$regex": "^<quoted text>.*$" / "^.*<quoted text>$",
//                                            "$options": "i"}}
//   "$and" "$or"                    {op: [sub-conditions]}; a sub-filter that does not
//                                   translate is left out
//   anything else                   fails: "Filter Op <op> is not defined"
// The texts of "$contains", "$startwith" and "$endwith" are matched
// literally: their pattern characters are quoted.
class FilterBuilder : public holdra::FilterBuilder {
 public:
  toolkit::Outcome<toolkit::Value> BuildFilter(const Filter& f) override;
  // None: an empty map (every document); one: itself; more: {"$and": [...]}.
  toolkit::Outcome<toolkit::Value> CombineFilters(const toolkit::List& mfs) override;
};

class Connection : public holdra::Connection, public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(std::shared_ptr<ConnectionInfo> info);

  // Closes the connection's session.
  void Close() override;
  // Dials Host with Database, the user (authenticated against "admin") when
  // UserName is set, and the settings "poollimit" and "timeout" (seconds)
  // when above 0, and "storememorymb" (the embedded store's memory budget)
  // when given. The failure text never holds the password.
  toolkit::Error Connect() override;
  std::shared_ptr<IQuery> NewQuery() override;
  // Collection names (without those ending in .indexes or .js) and/or the
  // names kept in "system.js"; an empty list when they cannot be read.
  std::vector<std::string> ObjectNames(ObjTypeEnum obj) override;

  // The connection's own session (none before Connect).
  std::shared_ptr<docstore::Session> SharedSession() const;
  // Database for requests: Database of the settings, else the session's default.
  std::string DatabaseName(const std::shared_ptr<docstore::Session>& s);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<docstore::Session> session_;
};

class Query : public holdra::Query {
 public:
  Query() = default;
  ~Query() override;

  using holdra::Query::Group;
  using holdra::Query::Order;
  using holdra::Query::Select;
  using holdra::Query::Where;

  // Closes the query's own session (not a pooled one).
  void Close() override;
  // A find (with count, projection, sort, skip and take) or, with "AGGR",
  // "GROUP BY" or "pipe" parts, an aggregation (a "$match" of the WHERE
  // parts first). in is not used.
  toolkit::Outcome<std::shared_ptr<ICursor>> Cursor(toolkit::M in) override;
  // Runs the first present of "DELETE", "INSERT", "UPDATE", "SAVE" with
  // parm["data"]; the WHERE parts select several records, otherwise the
  // data's identifier selects one.
  toolkit::Error Exec(toolkit::M parm) override;
  // Succeeds and does nothing.
  toolkit::Error Prepare() override;

  // The session the query runs on: the connection's own with "pooling",
  // else a clone made once per query. None when the connection is not open.
  std::shared_ptr<docstore::Session> Session();

 private:
  std::shared_ptr<mongo::Connection> MongoConnection();

  std::shared_ptr<docstore::Session> session_;
  bool usePooling_ = false;
};

// A running find ("MongoCursor") or aggregation ("MongoPipe").
class Cursor : public holdra::Cursor {
 public:
  Cursor();
  ~Cursor() override;

  // Closes the iterator, then the session unless it is a pooled one.
  void Close() override;
  // The matches counted when a find cursor was made; 0 for an aggregation.
  std::int64_t Count() override;
  // See holdra/cursor.h for the target shapes. Errors:
  //   "[norvex.holdra.dbc.mongo.Cursor.Fetch] Not found" (one record, none left)
  //   "... Model object should be pointer" (target neither list nor record)
  //   "... Model object should be pointer of slice" (one record with n 0 or >= 2)
  toolkit::Error Fetch(toolkit::Value& out, int n, bool closeWhenDone) override;
  // Runs the request again from its first document.
  toolkit::Error ResetFetch() override;

  std::string ResultType;  // "MongoCursor" or "MongoPipe"

 private:
  friend class Query;

  toolkit::Error Validate() const;
  toolkit::Error PrepIter();
  toolkit::Error FetchOne(toolkit::Value& out);
  toolkit::Error FetchAll(toolkit::Value& out);
  toolkit::Error FetchList(toolkit::Value& out, int n);

  // The request: find or aggregation on db.coll.
  std::string db_;
  std::string coll_;
  bool hasFind_ = false;
  toolkit::M filter_, projection_, sort_;
  std::int64_t skip_ = 0, limit_ = 0;
  bool hasPipe_ = false;
  toolkit::List stages_;

  std::unique_ptr<docstore::Cursor> iter_;
  std::int64_t count_ = 0;
  std::shared_ptr<docstore::Session> session_;
  bool isPoolingSession_ = false;
};

}  // namespace holdra::mongo
