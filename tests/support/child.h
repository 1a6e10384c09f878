// Child processes of the whole-system tests (servers they start themselves).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Starts args[0] (a path) with args, without a shell; standard input from
// /dev/null, standard output and error appended to logPath. extraEnv entries
// ("NAME=value") replace or join the process's environment. -1 on failure.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath,
            const std::vector<std::string>& extraEnv = {});

// Ends a child: SIGTERM, then SIGKILL after five seconds; reaps it and sets
// pid to -1. Does nothing for pid <= 0.
void StopChild(pid_t& pid);

// The whole file (empty when it cannot be read), and its last 1500 bytes.
std::string ReadAll(const std::string& path);
std::string Tail(const std::string& path);

}  // namespace testsupport
