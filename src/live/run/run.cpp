#include "live/run/run.h"

#include <memory>
#include <type_traits>

#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/embedded/embedded.h"
#include "edition/engines/progress.h"
#include "edition/wiring/wiring.h"
#include "holdra/dbc/mongo/mongo.h"
#include "live/generate/steps.h"
#include "live/run/plan.h"
#include "live/run/steps.h"
#include "live/widgets/handtables.h"
#include "live/widgets/steps.h"

namespace live::run {

namespace engine = edition::engines::run;

static_assert(std::is_same_v<generate::StepTable, engine::StepTable>,
              "the generation steps and the run engine share one step table type");

engine::StepTable LiveSteps(const edition::EditionProfile& profile) {
  engine::StepTable table;
  generate::AddMasterSteps(table);
  widgets::AddWidgetSteps(table);
  widgets::AddHandRunTableSteps(table);
  AddRunSteps(table, [&profile] { return edition::PrepareConnection(profile); });
  return table;
}

std::string ProgramFolder(const std::string& path) {
  return path.empty() ? config::Wd() : path;
}

engine::RunResult GenerateWith(const RunSettings& settings, toolkit::M& rec) {
  engine::RunResult result;
  auto conn = settings.connect ? settings.connect()
                               : toolkit::Outcome<std::shared_ptr<holdra::IConnection>>{
                                     nullptr, toolkit::Error::New("no connection")};
  if (conn.err || !conn.value) {
    std::string text = conn.err ? conn.err.Text() : "no connection";
    config::StdLog(text);
    result.err = toolkit::Error::New("generate data: cannot connect: " + text);
    return result;
  }
  auto mongo = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn.value);
  std::shared_ptr<docstore::Session> session = mongo ? mongo->SharedSession() : nullptr;
  if (!session) {
    conn.value->Close();
    result.err = toolkit::Error::New("generate data: the connection has no database session");
    return result;
  }

  engine::RunEnv env;
  env.db = session;
  env.database = mongo->DatabaseName(session);
  holdra::IConnection& c = *conn.value;
  env.saveRecord = [&c](const toolkit::M& r) { return edition::engines::SaveGenerateLog(c, r); };
  env.programFolder = settings.programFolder;
  env.wireSocket = engine::EmbeddedSocketPath(settings.host, settings.programFolder);
  env.print = settings.print;
  // What the run writes is read by the pages after it, not by the run:
  // the embedded store need not keep it decoded meanwhile.
  env.release = [database = env.database](const std::vector<std::string>& colls) {
    (void)docstore::embedded::Unload(database, colls);
  };
  // A step comes back to its collections between its operations: they stay
  // loaded until it ends, whatever the store's budget.
  env.hold = [] { return docstore::embedded::HoldWhatIsUsed(); };

  result = engine::Run(LivePlan(), settings.steps, env, rec);
  // What the run wrote went through the store's write-ahead log, which
  // would otherwise keep its file at its largest until the next run.
  docstore::embedded::CutLog(env.database);
  // What only the run used is kept decoded for it no longer; what the pages
  // use stays.
  docstore::embedded::UnloadAllAndHandBack(env.database);
  conn.value->Close();
  return result;
}

toolkit::Error GenerateData(const edition::EditionProfile& profile, toolkit::M& rec,
                            const std::string& path) {
  RunSettings settings;
  settings.connect = [&profile] { return edition::PrepareConnection(profile); };
  settings.host = config::ReadConfig(profile.Name).Get("host");
  settings.programFolder = ProgramFolder(path);
  settings.steps = LiveSteps(profile);
  return GenerateWith(settings, rec).err;
}

}  // namespace live::run
