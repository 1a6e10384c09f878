// The combination collections of the detailed grid's default view: for every
// non-empty set of view codes ("BP", "PF", "RCV", "SPL") and every row code,
// one document per grid row with the counts of the thirteen columns, counted
// over the active records by the live grid's own rules.
#include <map>
#include <string>
#include <vector>

#include "edition/analysis/detailgrid.h"
#include "holdra/query.h"
#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"
#include "holdra/connection.h"

namespace live::widgets {

namespace a = edition::analysis;
using detail::FieldRefs;
using detail::Stage;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

toolkit::Error InsertAll(holdra::IConnection& c, const std::string& coll, const std::vector<M>& docs) {
  constexpr std::size_t kBatch = 1000;
  for (std::size_t from = 0; from < docs.size(); from += kBatch) {
    List batch = List::Make();
    // A document without an "_id" gets a new ObjectId from the database.
    for (std::size_t i = from; i < docs.size() && i < from + kBatch; ++i) batch.push_back(Value(docs[i]));
    auto q = c.NewQuery();
    q->From(coll)->Insert();
    toolkit::Error e = q->Exec(M{{"data", Value(batch)}});
    q->Close();
    if (e) return e;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& GridCombinationTargets() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> out;
    for (const std::string& n : a::CombinationNames()) out.push_back(n + "_temp");
    return out;
  }();
  return t;
}

std::string GridCombinations(const std::string& raw) {
  detail::StepConnection conn;
  if (conn.Error()) return conn.Error().Text();
  return GridCombinationsOn(conn.Conn(), raw, "_temp");
}

std::string GridCombinationsOn(holdra::IConnection& c, const std::string& raw,
                               const std::string& suffix) {

  // The FMI pairs over every record, active or not.
  a::PairLists pairs;
  for (a::PairList p : {a::PairList::AnyFmi, a::PairList::Tpv, a::PairList::Es, a::PairList::Is}) {
    M id{{"subgroupid", Value("$subgroupid")}, {"suppliername", Value("$suppliername")}};
    detail::PipeRows r = detail::RunPipe(
        c, raw, List{Stage("$match", Value(a::PairMatch(p))), Stage("$group", Value(M{{"_id", Value(id)}}))});
    if (r.noCursor) return std::string(detail::kNoCursor);
    if (r.err) return r.err.Text();
    auto& list = pairs[static_cast<int>(p)];
    for (const M& row : r.rows) {
      const M pid = row.Get("_id").ToMap();
      list.push_back({pid.GetString("subgroupid"), pid.GetString("suppliername")});
    }
  }

  for (const std::string& rowCode : a::ColumnCodes()) {
    const a::GridPlan plan = a::PlanCombination(rowCode, a::ViewCodes());
    detail::PipeRows r = detail::RunPipe(
        c, raw,
        List{Stage("$match", Value(plan.match)),
             Stage("$group", Value(M{{"_id", Value(FieldRefs(plan.groupKey))},
                                     {"Count", Value(M{{"$sum", Value(std::int64_t{1})}})}}))});
    if (r.noCursor) return std::string(detail::kNoCursor);
    if (r.err) return r.err.Text();
    const std::vector<std::string> names = a::CombinationNames();
    std::vector<std::vector<std::string>> combinations;
    for (const std::string& name : names) combinations.push_back(a::CombinationCodes(name));
    std::vector<std::vector<M>> parts = a::CombinationDocsOf(rowCode, combinations, r.rows, pairs);
    // Written per row code (the collections keep row-code order), so only
    // one row code's documents are held at a time.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (toolkit::Error e = InsertAll(c, names[i] + suffix, parts[i])) return e.Text();
      std::vector<M>().swap(parts[i]);
    }
  }
  return std::string(detail::kSuccess);
}

}  // namespace live::widgets
