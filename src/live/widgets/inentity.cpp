// In-entity summaries per receiving country and per legal entity, from the
// in-entity dependency groups, by the receiver view's shared summary tally.
#include <string>
#include <vector>

#include "edition/routes/summarytally.h"
#include "holdra/cursor.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace live::widgets {

namespace {

using toolkit::M;
using toolkit::Value;

constexpr const char* kGroups = "SummaryInentity";
constexpr const char* kGroupsStaging = "SummaryInentity_temp";

// The in-entity summaries of the groups under live's rules (the receiver
// view's shared tally): country rows and legal-entity rows, "_id" first
// when withIds.
void TallyGroups(const std::vector<M>& rows, bool withIds, std::vector<M>& countries, std::vector<M>& legal) {
  static const edition::ExternalPolicy cef;
  edition::routes::SummaryTally t(edition::routes::SummaryTally::Kind::InEntity,
                                  {"receivercountry", "receiverlegalentity", false}, cef, {});
  for (const M& row : rows) t.Add(row);
  t.Flat(countries, legal, withIds);
}

// Fetches the in-entity groups that this run's grouping step wrote when it
// wrote any, else those the previous run put in place (the run renames its
// staging collections only after its last step, so the final collection
// would still hold the previous run's groups, or nothing on a first run).
// On failure gives the step's text in `fail`.
bool ReadGroups(holdra::IConnection& c, const std::string& source, std::vector<M>& rows,
                std::string& fail) {
  auto q = c.NewQuery();
  // Only the fields the summaries read travel to the step.
  auto cur = q->Select(std::vector<std::string>{"receivercountry", "receiverlegalentity",
                                                "functiontype", "cefcritical", "pfpcritical",
                                                "subgroupid", "parentprocessname",
                                                "servicedescription", "processname",
                                                "servicerefid", "doi", "fte", "count"})
                 ->From(source)
                 ->Cursor(M());
  if (cur.err || !cur.value) {
    q->Close();
    fail = std::string(detail::kNoCursor);
    return false;
  }
  toolkit::Error e = holdra::FetchInto(*cur.value, rows, 0, false);
  cur.value->Close();
  q->Close();
  if (e) {
    fail = e.Text();
    return false;
  }
  return true;
}

std::string SaveSummary(holdra::IConnection& c, const std::string& target, const M& rec,
                        std::int64_t number, bool routeLines) {
  auto save = c.NewQuery();
  save->From(target)->SetConfig(holdra::ConfigMultiExec, Value(false))->Save();
  toolkit::Error e = detail::SaveRow(*save, rec);
  save->Close();
  if (e) {
    toolkit::Println(e.Text());
    return e.Text();
  }
  if (routeLines) {
    toolkit::Println("=========>SAVE Row<==========", number);
  } else {
    toolkit::Println(number);
  }
  return {};
}

std::string Summarise(bool perEntity, holdra::IConnection& c, const std::string& source,
                      const std::string& target, bool routeLines, bool* readFailed) {
  std::vector<M> rows;
  std::string fail;
  if (!ReadGroups(c, source, rows, fail)) {
    if (readFailed) *readFailed = true;
    return fail;
  }
  std::vector<M> countries, legal;
  TallyGroups(rows, true, countries, legal);

  // Rows carry new ids: whatever an interrupted run left would stay beside them.
  if (toolkit::Error e = detail::ClearStaging(c, target)) return e.Text();
  std::int64_t number = 0;
  for (const M& rec : perEntity ? legal : countries) {
    if (std::string err = SaveSummary(c, target, rec, number++, routeLines); !err.empty()) return err;
  }
  return "sukses";
}

std::string SummariseStep(bool perEntity) {
  detail::StepConnection sc;
  if (sc.Error()) return sc.Error().Text();
  holdra::IConnection& c = sc.Conn();
  const std::string source = detail::HoldsRows(c, kGroupsStaging) ? kGroupsStaging : kGroups;
  return Summarise(perEntity, c, source,
                   perEntity ? "SummaryInentityLegal_temp" : "SummaryInentityCountry_temp", false, nullptr);
}

}  // namespace

std::string SummaryInentityCountry(const std::string& /*raw*/) { return SummariseStep(false); }
std::string SummaryInentityLegal(const std::string& /*raw*/) { return SummariseStep(true); }

InentityRows InentitySummaryRows(const std::vector<M>& groups) {
  InentityRows out;
  TallyGroups(groups, false, out.countries, out.legal);
  return out;
}

std::string InentitySummaryOn(bool perEntity, holdra::IConnection& conn, const std::string& target,
                              bool* readFailed) {
  return Summarise(perEntity, conn, kGroups, target, true, readFailed);
}

}  // namespace live::widgets
