// Queries: a chainable builder that records one part per call and hands the
// whole list to its driver when a cursor or an execution is asked for.
//
//   auto c = conn->NewQuery()->Command("pipe", stages)->Where(f)->From("coll")->Cursor({});
//
// Every chaining operation returns the query's self reference: the
// most-derived query (the driver's), set with SetThis. Without one the base
// query itself serves: the owning shared_ptr when the query is held by one,
// otherwise a non-owning pointer to it. Queries are made per use and belong
// to one task; they do not lock.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace holdra {

class IConnection;
class ICursor;

// Part types. Any other text is a command name (Command), e.g. "pipe".
inline constexpr std::string_view QueryPartSelect = "SELECT";
inline constexpr std::string_view QueryPartFrom = "FROM";
inline constexpr std::string_view QueryPartWhere = "WHERE";
inline constexpr std::string_view QueryPartAggr = "AGGR";
inline constexpr std::string_view QueryPartOrder = "ORDER BY";
inline constexpr std::string_view QueryPartGroup = "GROUP BY";
inline constexpr std::string_view QueryPartTake = "TAKE";
inline constexpr std::string_view QueryPartSkip = "SKIP";
inline constexpr std::string_view QueryPartInsert = "INSERT";
inline constexpr std::string_view QueryPartSave = "SAVE";
inline constexpr std::string_view QueryPartUpdate = "UPDATE";
inline constexpr std::string_view QueryPartDelete = "DELETE";

// Configuration keys read by drivers; both hold a boolean, false when unset.
inline constexpr std::string_view ConfigPooling = "pooling";
inline constexpr std::string_view ConfigMultiExec = "multiexec";

// One recorded step of a query. Values by part type:
//   FROM: text; SKIP, TAKE: int64; AGGR: an AggrInfo record value;
//   GROUP BY, SELECT, ORDER BY: a List of texts (a leading "-" in ORDER BY
//   sorts descending); WHERE: a List of Filter record values (read back with
//   FilterFromValue); INSERT, SAVE, UPDATE, DELETE: nil; a command: its value.
struct QueryPart {
  std::string PartType;
  toolkit::Value Value;

  NORVEX_RECORD(QueryPart, "holdra.QueryPart", NV_FIELD(PartType), NV_FIELD(Value))
};

// An accumulation: Op (e.g. "$sum") of Field (a field reference such as
// "$fte" or a constant) into the result field Alias.
struct AggrInfo {
  std::string Op;
  toolkit::Value Field;
  std::string Alias;

  NORVEX_RECORD(AggrInfo, "holdra.AggrInfo", NV_FIELD(Op), NV_FIELD(Field), NV_FIELD(Alias))
};

// The parts as a List of QueryPart record values (for grouping them by type).
toolkit::List PartsList(const std::vector<QueryPart>& parts);

class IQuery {
 public:
  using Ptr = std::shared_ptr<IQuery>;
  virtual ~IQuery() = default;

  virtual Ptr AddPart(QueryPart qp) = 0;
  virtual Ptr Aggr(std::string op, toolkit::Value field, std::string alias) = 0;
  virtual void Close() = 0;
  virtual Ptr Command(std::string commandName, toolkit::Value m) = 0;
  virtual toolkit::Value Config(std::string_view k, const toolkit::Value& def) const = 0;
  virtual std::shared_ptr<IConnection> Connection() = 0;
  virtual toolkit::Outcome<std::shared_ptr<ICursor>> Cursor(toolkit::M in) = 0;
  virtual Ptr Delete() = 0;
  virtual toolkit::Error Exec(toolkit::M parm) = 0;
  virtual toolkit::Outcome<std::int64_t> ExecOut(toolkit::M parm) = 0;
  virtual Ptr From(std::string objname) = 0;
  virtual Ptr Group(std::vector<std::string> groups) = 0;
  virtual bool HasConfig(std::string_view k) const = 0;
  virtual Ptr Insert() = 0;
  virtual Ptr Order(std::vector<std::string> ords) = 0;
  virtual std::vector<QueryPart> Parts() const = 0;
  virtual toolkit::Error Prepare() = 0;
  virtual Ptr Save() = 0;
  virtual Ptr Select(std::vector<std::string> ss) = 0;
  virtual Ptr SetConfig(std::string_view k, toolkit::Value v) = 0;
  virtual Ptr SetConnection(std::shared_ptr<IConnection> c) = 0;
  virtual Ptr SetThis(Ptr t) = 0;
  virtual Ptr Skip(std::int64_t i) = 0;
  virtual Ptr Take(std::int64_t i) = 0;
  virtual Ptr Update() = 0;
  virtual Ptr Where(std::vector<Filter> fs) = 0;

  // Argument-list forms: Select("a", "b"), Where(f1, f2).
  template <class... S>
    requires(sizeof...(S) > 0 && (std::convertible_to<const S&, std::string_view> && ...))
  Ptr Select(const S&... ss) {
    return Select(std::vector<std::string>{std::string(std::string_view(ss))...});
  }
  template <class... S>
    requires(sizeof...(S) > 0 && (std::convertible_to<const S&, std::string_view> && ...))
  Ptr Group(const S&... ss) {
    return Group(std::vector<std::string>{std::string(std::string_view(ss))...});
  }
  template <class... S>
    requires(sizeof...(S) > 0 && (std::convertible_to<const S&, std::string_view> && ...))
  Ptr Order(const S&... ss) {
    return Order(std::vector<std::string>{std::string(std::string_view(ss))...});
  }
  template <class... F>
    requires(sizeof...(F) > 0 && (std::same_as<F, Filter> && ...))
  Ptr Where(const F&... fs) {
    return Where(std::vector<Filter>{fs...});
  }
};

// The base query. Part builders append their part and return the self
// reference; Cursor, Prepare, Exec and ExecOut fail with
// "[norvex.holdra.Query.<operation>] Method is not yet implemented"; Close does
// nothing. Make it with std::make_shared.
class Query : public IQuery, public std::enable_shared_from_this<Query> {
 public:
  Query() = default;

  using IQuery::Group;
  using IQuery::Order;
  using IQuery::Select;
  using IQuery::Where;

  Ptr AddPart(QueryPart qp) override;
  Ptr Aggr(std::string op, toolkit::Value field, std::string alias) override;
  void Close() override;
  Ptr Command(std::string commandName, toolkit::Value m) override;
  // def when nothing was configured yet; otherwise the stored value, with def
  // when it is missing or empty (M::Get with a default).
  toolkit::Value Config(std::string_view k, const toolkit::Value& def) const override;
  std::shared_ptr<IConnection> Connection() override;
  toolkit::Outcome<std::shared_ptr<ICursor>> Cursor(toolkit::M in) override;
  Ptr Delete() override;
  toolkit::Error Exec(toolkit::M parm) override;
  toolkit::Outcome<std::int64_t> ExecOut(toolkit::M parm) override;
  Ptr From(std::string objname) override;
  Ptr Group(std::vector<std::string> groups) override;
  bool HasConfig(std::string_view k) const override;
  Ptr Insert() override;
  Ptr Order(std::vector<std::string> ords) override;
  std::vector<QueryPart> Parts() const override;
  toolkit::Error Prepare() override;
  Ptr Save() override;
  Ptr Select(std::vector<std::string> ss) override;
  Ptr SetConfig(std::string_view k, toolkit::Value v) override;
  Ptr SetConnection(std::shared_ptr<IConnection> c) override;
  Ptr SetThis(Ptr t) override;
  Ptr Skip(std::int64_t i) override;
  Ptr Take(std::int64_t i) override;
  Ptr Update() override;
  Ptr Where(std::vector<Filter> fs) override;

 protected:
  // The self reference (see the file comment).
  Ptr Self();

 private:
  Ptr Append(std::string_view partType, toolkit::Value v);

  std::weak_ptr<IQuery> thisQuery_;
  std::shared_ptr<IConnection> conn_;
  std::vector<QueryPart> parts_;
  toolkit::M config_;  // unmade until the first SetConfig
};

}  // namespace holdra
