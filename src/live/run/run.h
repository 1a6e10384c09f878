// The live edition's regeneration run: the body the run guard executes on
// its background task, and the trigger's entry point.
#pragma once

#include <functional>
#include <string>

#include "edition/base/profile.h"
#include "edition/engines/progress.h"
#include "edition/engines/run/run.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace live::run {

// The step table of the live run: the master steps, the widget steps and
// the run's own steps, each opening its connections with the edition's
// PrepareConnection. The steps keep a reference to profile, which must
// outlive the table (an edition's profile lives as long as the process).
edition::engines::run::StepTable LiveSteps(const edition::EditionProfile& profile);

// The folder the outside programs are found below: path, or the
// executable's folder when path is empty.
std::string ProgramFolder(const std::string& path);

// What one run is made of.
struct RunSettings {
  // Opens the run's own connection (probes, collection commands, record).
  edition::engines::ConnectFn connect;
  // The configured database host: an embedded one is served on the socket
  // the outside programs look for while they run.
  std::string host;
  // Folder below which the outside programs lie (see ProgramFolder).
  std::string programFolder;
  edition::engines::run::StepTable steps;
  // Printed lines; standard output when not set.
  std::function<void(const std::string&)> print;
};

// Runs the live plan: opens the run's connection, walks the items, saves rec
// after every item and with "status" 3 at the end, and returns what the
// engine found. result.err set means the run ended early.
edition::engines::run::RunResult GenerateWith(const RunSettings& settings, toolkit::M& rec);

// The guard's run body: GenerateWith over the edition's PrepareConnection,
// its configured host, ProgramFolder(path) and LiveSteps. An error means the
// run ended early (the guard then marks the record failed).
toolkit::Error GenerateData(const edition::EditionProfile& profile, toolkit::M& rec,
                            const std::string& path);

}  // namespace live::run
