/*
 * Builds an aggregation pipeline from a spec and runs it over a source collection. The server
 * stores the result itself through the closing "$out" stage, so SummaryFamily looks at no rows and
 * judges the run by its cursor and fetch error alone.
 */
#include "edition/generate/summaries.h"

#include "edition/generate/frame.h"

namespace edition::generate {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

List SummaryStages(const SummarySpec& spec) {
  M match{
      {"suppliertype", Value(spec.kind)}, {"receivercountry", NotPlaceholderCountry()}, {"suppliercountry", NotPlaceholderCountry()}};
  M group = M::Make();
  group.Set("_id", Value(GroupKey(spec.fields)));
  if (spec.withFte) group.Set("fte", Value(M{{"$sum", Value("$servicefte")}}));
  group.Set("count", Value(M{{"$sum", Value(1)}}));
  M project = LiftGroupKey(spec.fields);
  // An inclusion projection drops what it does not name, so "fte" is listed exactly when the group
  // stage produced it.
  if (spec.withFte) project.Set("fte", Value(1));
  project.Set("count", Value(1));
  return List{Stage("$match", Value(match)), Stage("$group", Value(group)), Stage("$project", Value(project)),
              Stage("$out", Value(spec.target))};
}

std::string SummaryFamily(holdra::IConnection& conn, const std::string& source, const SummarySpec& spec) {
  Rows out = Pipe(conn, source, SummaryStages(spec));
  if (!out.cursor) return std::string(kNoCursor);
  if (out.err) return out.err.Text();
  return std::string(kSuccess);
}

}  // namespace edition::generate
