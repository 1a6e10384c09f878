// The reads and saves every generation step uses: an aggregation pipeline or
// a query built by the caller, fetched whole; one save query kept open for
// many saves; the grouping helpers and the placeholder countries.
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

namespace edition::generate {

// The answers shared by the steps.
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kNoCursor = "109. Cursor Not initialized..";
inline constexpr std::string_view kFetchPrefix = "115. ";

// The country names that mark placeholder (test) rows of the uploads, in the
// order the steps' "$nin" conditions list them.
const std::vector<std::string>& PlaceholderCountryNames();
// {"$nin": [placeholders]} for use inside a "$match" stage.
toolkit::Value NotPlaceholder();
// The Holdra filter: field not one of the placeholder countries.
holdra::Filter NotPlaceholderFilter(const std::string& field);

// A connection that belongs to the step that opened it: closed when this
// object goes away.
class OwnedConnection {
 public:
  explicit OwnedConnection(std::shared_ptr<holdra::IConnection> c) : conn_(std::move(c)) {}
  OwnedConnection(OwnedConnection&&) = default;
  OwnedConnection& operator=(OwnedConnection&&) = default;
  ~OwnedConnection() {
    if (conn_) conn_->Close();
  }
  holdra::IConnection& operator*() const { return *conn_; }
  holdra::IConnection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<holdra::IConnection> conn_;
};

// The rows a read gave. `cursor` is false when the query yielded no cursor
// (nothing was read then); `err` holds a failed fetch (rows then holds what
// was read before it).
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
