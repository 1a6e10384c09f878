// The server process for the account tests: a hard link of the built
// executable in a folder of its own, the built live views and assets linked
// beside it, a live configuration written by the test, and its own embedded
// database there. Stopped (killed) by Stop or the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace accounts_test {

class ServerProcess {
 public:
  // settings: lines added to live/conf/app.conf after host, database, port.
  bool Start(const std::string& tag, const std::string& settings);
  // Kills the process (SIGKILL) and starts it again on the same folder,
  // configuration and port.
  bool Restart();
  void Stop();
  ~ServerProcess();

  std::uint16_t Port() const { return port_; }
  const std::filesystem::path& Dir() const { return dir_; }
  std::string Stdout() const;
  // Every byte of the embedded database files (main file and journal).
  std::string DatabaseBytes() const;
  const std::string& Error() const { return error_; }

 private:
  // Starts the process and waits until it listens on port_. With
  // mayMovePort, a port another process took before the server could bind it
  // is traded for a new one (the configuration written again).
  bool Spawn(bool mayMovePort);
  void WriteConfig();
  std::filesystem::path dir_;
  std::string settings_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace accounts_test
