/*
 * Records a query as an ordered list of typed parts. Most chaining calls add one part through
 * Append, while others store configuration or a connection; they return Self so that calls can
 * follow one another. Cursor, Exec, ExecOut and Prepare do no work here and fail with an error
 * that names the operation.
 */
#include "holdra/query.h"

#include "errorlib/errorlib.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"

namespace holdra {

namespace {

toolkit::Error QueryNotImplemented(std::string_view operation) {
  return errorlib::Error("norvex.holdra", "Query", operation, "Method is not yet implemented");
}

toolkit::Value TextList(std::vector<std::string> names) {
  toolkit::List l = toolkit::List::Make();
  for (std::string& n : names) l.push_back(toolkit::Value(std::move(n)));
  return toolkit::Value(l);
}

}  // namespace

toolkit::List PartsList(const std::vector<QueryPart>& parts) {
  toolkit::List l = toolkit::List::Make();
  for (const QueryPart& p : parts) l.push_back(toolkit::Value(p));
  return l;
}

// The reference given to SetThis comes first, so a chain continues on that object and not on this
// one. The last fallback keeps nothing alive, so its result must not outlive the query.
IQuery::Ptr Query::Self() {
  if (Ptr t = thisQuery_.lock()) return t;
  if (std::shared_ptr<Query> owned = weak_from_this().lock()) return owned;
  // Not held by a shared_ptr: a non-owning pointer to this query.
  return Ptr(Ptr(), this);
}

IQuery::Ptr Query::Append(std::string_view partType, toolkit::Value v) {
  parts_.push_back(QueryPart{std::string(partType), std::move(v)});
  return Self();
}

IQuery::Ptr Query::AddPart(QueryPart qp) {
  parts_.push_back(std::move(qp));
  return Self();
}

IQuery::Ptr Query::Aggr(std::string op, toolkit::Value field, std::string alias) {
  return Append(QueryPartAggr, toolkit::Value(AggrInfo{std::move(op), std::move(field), std::move(alias)}));
}

void Query::Close() {}

IQuery::Ptr Query::Command(std::string commandName, toolkit::Value m) {
  // The command name itself becomes the part type, so PartGroups files the part under that name.
  return Append(commandName, std::move(m));
}

toolkit::Value Query::Config(std::string_view k, const toolkit::Value& def) const {
  // The map is created by the first SetConfig; until then every key gives def.
  if (config_.IsNil()) return def;
  return config_.Get(k, def);
}

std::shared_ptr<IConnection> Query::Connection() { return conn_; }

toolkit::Outcome<std::shared_ptr<ICursor>> Query::Cursor(toolkit::M) {
  return {nullptr, QueryNotImplemented("Cursor")};
}

// The part carries no data: its type alone says what is asked, as with Insert, Save and Update.
IQuery::Ptr Query::Delete() { return Append(QueryPartDelete, toolkit::Value()); }

toolkit::Error Query::Exec(toolkit::M) { return QueryNotImplemented("Exec"); }

toolkit::Outcome<std::int64_t> Query::ExecOut(toolkit::M) { return {0, QueryNotImplemented("ExecOut")}; }

IQuery::Ptr Query::From(std::string objname) {
  return Append(QueryPartFrom, toolkit::Value(std::move(objname)));
}

IQuery::Ptr Query::Group(std::vector<std::string> groups) {
  return Append(QueryPartGroup, TextList(std::move(groups)));
}

bool Query::HasConfig(std::string_view k) const { return !config_.IsNil() && config_.Has(k); }

IQuery::Ptr Query::Insert() { return Append(QueryPartInsert, toolkit::Value()); }

IQuery::Ptr Query::Order(std::vector<std::string> ords) {
  return Append(QueryPartOrder, TextList(std::move(ords)));
}

// Returns a copy, so later calls on the query do not alter the list a caller holds.
std::vector<QueryPart> Query::Parts() const { return parts_; }

toolkit::Error Query::Prepare() { return QueryNotImplemented("Prepare"); }

IQuery::Ptr Query::Save() { return Append(QueryPartSave, toolkit::Value()); }

IQuery::Ptr Query::Select(std::vector<std::string> ss) {
  return Append(QueryPartSelect, TextList(std::move(ss)));
}

IQuery::Ptr Query::SetConfig(std::string_view k, toolkit::Value v) {
  if (config_.IsNil()) config_ = toolkit::M::Make();
  config_.Set(k, std::move(v));
  return Self();
}

IQuery::Ptr Query::SetConnection(std::shared_ptr<IConnection> c) {
  conn_ = std::move(c);
  return Self();
}

IQuery::Ptr Query::SetThis(Ptr t) {
  // Self has to lock this reference, so the query does not keep t alive; the caller must hold on
  // to it.
  thisQuery_ = t;
  return t;
}

IQuery::Ptr Query::Skip(std::int64_t i) { return Append(QueryPartSkip, toolkit::Value(i)); }

IQuery::Ptr Query::Take(std::int64_t i) { return Append(QueryPartTake, toolkit::Value(i)); }

IQuery::Ptr Query::Update() { return Append(QueryPartUpdate, toolkit::Value()); }

// Each call adds its own part, so Where(f1) followed by Where(f2) leaves two, and an empty list
// still adds one.
IQuery::Ptr Query::Where(std::vector<Filter> fs) {
  toolkit::List l = toolkit::List::Make();
  for (const Filter& f : fs) l.push_back(toolkit::Value(f));
  return Append(QueryPartWhere, toolkit::Value(l));
}

}  // namespace holdra
