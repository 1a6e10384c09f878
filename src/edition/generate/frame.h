// What every generation step of either edition shares: the two ways of
// reading (an aggregation pipeline or a plain query), the row-by-row save,
// the stage builders and the answers the steps give. Each edition opens the
// step's connection itself and hands it in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace docstore {
class Session;
}

namespace edition::generate {

// The answers shared by the steps.
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kNoCursor = "109. Cursor Not initialized..";
inline constexpr std::string_view kFetchPrefix = "115. ";

// The country names that mark placeholder (test) rows of the uploads, in the
// order the steps list them.
const std::vector<std::string>& StepPlaceholderCountries();
// {"$nin": [placeholders]} for use inside a "$match" stage.
toolkit::Value NotPlaceholderCountry();
// The Holdra filter: field not one of the placeholder countries.
holdra::Filter NotPlaceholderCountryFilter(const std::string& field);

// Where a step writes when it is handed a connection: over conn, into target.
// The first failed save is kept beside the printed line, so a hand-run route
// can refuse to publish an incomplete set.
struct StepOutput {
  holdra::IConnection& conn;
  std::string target;
  toolkit::Error firstSaveError;
  void SaveFailed(const toolkit::Error& e) {
    if (!firstSaveError) firstSaveError = e;
  }
};

// The rows a read gave. `cursor` is false when the query yielded no cursor
// (nothing was read then); `err` holds a failed fetch.
struct Rows {
  bool cursor = false;
  std::vector<toolkit::M> rows;
  toolkit::Error err;
};

// Runs stages (each a one-key map) as an aggregation on coll and fetches
// every row. The query and its cursor are closed before it returns.
Rows Pipe(holdra::IConnection& conn, const std::string& coll, toolkit::List stages);

// Opens the cursor of a query built by the caller and fetches every row;
// the query and its cursor are closed before it returns.
Rows Fetch(const std::shared_ptr<holdra::IQuery>& q);

// One save query on a collection, kept open for many saves ("multiexec")
// and closed when this object goes away. Every save is an upsert keyed by
// the document's "_id".
class Saver {
 public:
  Saver(holdra::IConnection& conn, const std::string& target);
  ~Saver();
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;

  // Saves one document (an M or a model record). A failure is printed as one
  // line on standard output and returned.
  toolkit::Error Save(const toolkit::Value& doc);

 private:
  std::shared_ptr<holdra::IQuery> q_;
};

// Whether every document has an "_id", each a text or an object id, and no
// two the same.
bool DistinctIds(const std::vector<toolkit::M>& docs);
// The same of the ids themselves.
bool DistinctIds(const std::vector<toolkit::Value>& ids);

// A session of its own on the database behind conn when conn is the
// database's own connection (null on any other, e.g. a test wrapper), for
// the bulk writes that the query layer does not offer. Closed when this goes.
class DirectSession {
 public:
  explicit DirectSession(holdra::IConnection& conn);
  ~DirectSession();
  DirectSession(const DirectSession&) = delete;
  DirectSession& operator=(const DirectSession&) = delete;
  docstore::Session* get() const { return s_.get(); }
  docstore::Session* operator->() const { return s_.get(); }
  explicit operator bool() const { return s_ != nullptr; }
  const std::string& db() const { return db_; }

 private:
  std::shared_ptr<docstore::Session> s_;
  std::string db_;
};

// A "$group" identifier {f: "$f", ...} for the fields, in order.
toolkit::M GroupKey(const std::vector<std::string>& fields);
// A "$project" body lifting the group key's members back to top level:
// {"_id": 0, f: "$_id.f", ...}.
toolkit::M LiftGroupKey(const std::vector<std::string>& fields);
// A one-key stage map {name: body}.
toolkit::Value Stage(std::string_view name, toolkit::Value body);

// The row's "_id" member as a map (an unmade map when it is something else).
toolkit::M GroupOf(const toolkit::M& row);

// A sum as the database gives it, as a floating number: integers converted,
// floating numbers unchanged, anything else 0.
double SumValue(const toolkit::Value& v);

}  // namespace edition::generate
