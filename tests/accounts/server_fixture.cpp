#include "server_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "client.h"

extern char** environ;

namespace fs = std::filesystem;

namespace accounts_test {

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when process pid holds the listening socket of port: between
// FreePort and the server's bind another process may take the port, and
// what answers on it is then that one.
bool HoldsPort(pid_t pid, std::uint16_t port) {
  std::string inode;
  for (const testhttp::TcpSocket& s : testhttp::TcpSockets()) {
    if (s.localPort == port && s.state == "0A") inode = s.inode;
  }
  if (inode.empty()) return false;
  const std::string socket = "socket:[" + inode + "]";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec).string() == socket) return true;
  }
  return false;
}


}  // namespace

bool ServerProcess::Start(const std::string& tag, const std::string& settings) {
  port_ = testhttp::FreePort();
  dir_ = fs::path(OCIR_TEST_WORK_DIR) / ("accounts_" + tag + "_" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "live" / "conf");
  fs::create_directories(dir_ / "2016" / "conf");
  std::error_code ec;
  fs::create_hard_link(OCIR_SERVER_PATH, dir_ / "ocir-server", ec);
  if (ec) fs::copy_file(OCIR_SERVER_PATH, dir_ / "ocir-server");
  fs::create_directory_symlink(fs::path(OCIR_SITE_DIR) / "views", dir_ / "live" / "views");
  // The built assets, linked entry by entry: the folders the server writes
  // users' files to ("temp", "emailpdf") are its own. Shared, another test's
  // server sweeping them at its start would take this one's unfinished
  // exports away.
  fs::create_directories(dir_ / "live" / "assets");
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(OCIR_SITE_DIR) / "assets")) {
    const std::string name = e.path().filename().string();
    if (name != "temp" && name != "emailpdf") fs::create_symlink(e.path(), dir_ / "live" / "assets" / name);
  }
  fs::create_directories(dir_ / "shared");
  fs::create_directory_symlink(fs::path(OCIR_SITE_DIR) / ".." / "shared" / "views", dir_ / "shared" / "views");
  settings_ = settings;
  WriteConfig();
  // The 2016 edition's folders below dir_ too: without a path, its upload
  // spool lay below the test's working folder, shared by every test's server,
  // and each server's start removed the parts of uploads another was taking.
  std::ofstream(dir_ / "2016" / "conf" / "app.conf")
      << "host=embedded\ndatabase=ocir_2016\npath=" << dir_.string() << "\n";
  return Spawn(true);
}

void ServerProcess::WriteConfig() {
  std::ofstream(dir_ / "live" / "conf" / "app.conf")
      << "host=embedded\ndatabase=ocir_live\nrunport=127.0.0.1\nport=" << port_
      << "\npath=" << dir_.string() << "\n"
      << settings_;
}

bool ServerProcess::Restart() {
  Stop();
  return Spawn(false);
}

bool ServerProcess::Spawn(bool mayMovePort) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = (dir_ / "stdout.txt").string();
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string exe = (dir_ / "ocir-server").string();
  char* argv[] = {exe.data(), nullptr};
  int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error_ = "spawn failed";
    pid_ = -1;
    return false;
  }
  for (int i = 0; i < 600; ++i) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      if (mayMovePort && testhttp::Accepts(port_)) {
        // It could not bind: another process holds the port.
        port_ = testhttp::FreePort();
        WriteConfig();
        return Spawn(false);
      }
      error_ = "the server ended: " + Stdout();
      return false;
    }
    if (testhttp::Accepts(port_) && HoldsPort(pid_, port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "the server does not listen: " + Stdout();
  return false;
}

void ServerProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }
}

ServerProcess::~ServerProcess() {
  Stop();
  if (!dir_.empty()) fs::remove_all(dir_);
}

std::string ServerProcess::Stdout() const { return ReadAll(dir_ / "stdout.txt"); }

std::string ServerProcess::DatabaseBytes() const {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "data", ec)) {
    if (e.is_regular_file()) all += ReadAll(e.path());
  }
  return all;
}

}  // namespace accounts_test
