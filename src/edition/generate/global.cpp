/*
 * Reads the distinct service groups of a collection, tallies them by status and stores the three
 * totals as a single document, answering with a status text.
 */
#include "edition/generate/global.h"

#include "edition/generate/frame.h"
#include "holdra/filter.h"
#include "toolkit/fmt.h"

namespace edition::generate {

using toolkit::M;
using toolkit::Value;

GlobalCounts CountGlobalGroups(const std::vector<M>& rows) {
  GlobalCounts c;
  for (const M& row : rows) {
    const std::string status = GroupOf(row).GetString("status");
    ++c.all;
    // The counts nest: a "C" group adds to all three, "V" or "E" to two, any other status to all
    // alone. Statuses V, C, C and an empty one give all 4, validated 3, enriched 2.
    if (status == "V" || status == "E" || status == "C") ++c.validated;
    if (status == "C") ++c.enriched;
  }
  return c;
}

std::string ComparisonGlobalOn(holdra::IConnection& conn, const std::string& source, const std::string& target,
                               bool saveOnFailedRead) {
  auto q = conn.NewQuery();
  // Status is one of the keys, so a service found with two statuses forms two groups and counts
  // twice in all.
  q->From(source)->Group("suppliertype", "psgid", "status", "region", "receivercountry");
  Rows read = Fetch(q);
  if (!read.cursor) return std::string(kNoCursor);
  if (read.err && !saveOnFailedRead) return read.err.Text();

  const GlobalCounts c = CountGlobalGroups(read.rows);
  // No "_id" of its own: an upsert whose selector matches every document
  // replaces the first one, or inserts into an empty collection.
  M doc{{"enriched", Value(c.enriched)}, {"all", Value(c.all)}, {"validated", Value(c.validated)}};
  auto save = conn.NewQuery();
  save->Where(holdra::Nin("_id", std::vector<Value>{}))->From(target)->Save();
  if (toolkit::Error e = save->Exec(M{{"data", Value(doc)}})) toolkit::Println(e.Text());
  save->Close();
  return std::string(kSuccess);
}

}  // namespace edition::generate
