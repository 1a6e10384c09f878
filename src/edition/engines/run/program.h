// Starting an outside program: from an argument vector, never through a
// shell, waiting for it to end and collecting what it wrote to standard
// output and standard error as one text.
#pragma once

#include <string>
#include <vector>

#include "toolkit/error.h"

namespace edition::engines::run {

struct ProgramResult {
  // Standard output and standard error together, in the order written.
  std::string output;
  // The exit status; -1 when the program did not start or did not exit
  // normally (see err).
  int exitCode = -1;
  // Why the program counts as failed: it could not be started (missing,
  // not executable), ended by a signal, or exited with a status other than
  // 0. Empty when it exited with 0.
  toolkit::Error err;
};

// Runs argv[0] (a path; not searched in PATH) with the arguments argv[1..]
// and the server's environment, and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}  // namespace edition::engines::run
