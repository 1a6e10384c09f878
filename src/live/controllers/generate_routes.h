// Internal to the generation controller: the route frame its bodies run in
// and the bodies themselves, spread over generatedashboard.cpp,
// generateocirwidget.cpp and generatesummary.cpp.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "edition/engines/progress.h"
#include "holdra/connection.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace live {
class GenerateDashboardController;
}

namespace live::gen {

// How a route answers its failures: a ResultInfo with IsError true and the
// text as Message (other fields zero), or the bare text.
enum class Form { Result, Plain };

inline constexpr std::string_view kNoCursor = "109. Cursor Not initialized..";
inline constexpr std::string_view kFetchPrefix = "115. ";

// What a body gets: the request, the shared connection, its failure form
// and the run guard's ticket it holds (a body that goes on in the
// background takes it along).
struct Call {
  GenerateDashboardController& ctrl;
  wendle::WebContext& k;
  holdra::IConnection& conn;
  Form form;
  std::string route;  // the method name
  edition::engines::RunTicket* ticket = nullptr;

  toolkit::Value Fail(const std::string& text) const;
};

toolkit::Value FailIn(Form form, const std::string& text);

// An aggregation's rows. noCursor: the query gave no cursor (nothing read).
struct Read {
  bool noCursor = false;
  std::vector<toolkit::M> rows;
  toolkit::Error err;
};
// Runs stages on coll ("pipe") and fetches up to limit rows (0: all).
Read Pipe(holdra::IConnection& conn, const std::string& coll, const toolkit::List& stages,
          int limit = 0);
// Opens q's cursor and fetches up to limit rows (0: all); closes both.
Read FetchAll(const std::shared_ptr<holdra::IQuery>& q, int limit = 0);
// A read failure in the frame's texts: kNoCursor, or prefix + the error.
std::string ReadFailure(const Read& r, std::string_view prefix);

// A one-key stage.
toolkit::Value Stage(std::string_view name, toolkit::Value body);

// Builds into "<final>_temp" with build (which gets that name and gives its
// step text), then, when build answered ok and the scratch holds documents,
// publishes it under final with the run's named indexes of "<final>_temp".
// A failure drops the scratch and leaves final as it was; a build that made
// no document leaves final as it was too. Gives the failure, if any.
toolkit::Error BuildAndPublish(holdra::IConnection& conn, const std::string& final,
                               const std::function<toolkit::Error(const std::string& scratch)>& build);
// The same with a scratch name of its own (published under final).
toolkit::Error BuildAndPublishAs(holdra::IConnection& conn, const std::string& scratch, const std::string& final,
                                 const std::function<toolkit::Error(const std::string& scratch)>& build);

// The background build of the detail analysis: one at a time (the run
// guard's ticket it holds refuses a second), stopped and joined when the
// controller goes away.
class DetailJob {
 public:
  DetailJob() = default;
  DetailJob(const DetailJob&) = delete;
  DetailJob& operator=(const DetailJob&) = delete;
  ~DetailJob() { StopAndJoin(); }
  void Start(std::function<void(std::stop_token)> fn);
  bool Running() const { return running_; }
  // Asks the build to stop and waits for it.
  void StopAndJoin();
  // Asks the build to stop.
  void RequestStop();
  // Waits for the build to end.
  void Join();

 private:
  std::mutex mu_;
  std::jthread thread_;
  std::atomic<bool> running_{false};
};

// ---- bodies (one per route; the table in generatedashboard.cpp) ----
toolkit::Value ViewRebuild(Call& c);  // the eight $out view routes, by c.route
toolkit::Value HugeGroup(Call& c);
toolkit::Value Combinations(Call& c);
toolkit::Value CombinationPairs(Call& c);
toolkit::Value TestSave(Call& c);
toolkit::Value DailyStat(Call& c);  // the four daily statistics, by c.route
// Routes that share a run step's computation and publish its output.
toolkit::Value StepShared(Call& c);
toolkit::Value FmiTooltip(Call& c);        // okeeeee, manualfmi, manualtooltipmap
toolkit::Value InentitySummary(Call& c);   // per country / per legal entity, by c.route
toolkit::Value ManualSummaryFMI(Call& c);
toolkit::Value ManualBuildingLocation(Call& c);
toolkit::Value ManualMasterNull(Call& c);
// Intra-group, FMI and external summaries per receiver / supplier country.
toolkit::Value SideSummary(Call& c);
toolkit::Value MasterFilterTab(Call& c);
toolkit::Value MasterCPO(Call& c);
toolkit::Value ManualSummaryCPO2(Call& c);
toolkit::Value DetailAnalysis(Call& c);
toolkit::Value ManualInitiativeFMI2(Call& c);
toolkit::Value ManualInitiativeFMI(Call& c);
toolkit::Value ManualFMIInventory(Call& c);
toolkit::Value ManualTest(Call& c);
toolkit::Value ManualCEFAssessmentMenu(Call& c);
toolkit::Value Testcefmenu(Call& c);
toolkit::Value Testcefmenufield(Call& c);
toolkit::Value CEFAssessment(Call& c);
// In-place corrections of the stored CEF report data.
toolkit::Value ChangeSubgroupid(Call& c);
toolkit::Value SubgroupidDataCef(Call& c);
toolkit::Value ManualUpdateCategory(Call& c);

// The box list of the experiments and the pair list the test route prints.
const std::vector<std::string>& Boxes();
std::vector<std::string> BoxPairs();
// Whether a text occurs twice.
bool Isduplicate(const std::vector<std::string>& list);
// Prints the selections of up to max - 1 codes that start with prefix.
void Recursive(const std::vector<std::string>& boxes, int max, const std::vector<std::string>& prefix);

}  // namespace live::gen
