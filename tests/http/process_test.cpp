// The server process as it is run: a copy of the executable in a folder of
// its own with the editions' configuration beside it, started without
// arguments and spoken to over HTTP on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "client.h"
#include "tls_cert.h"

extern char** environ;

namespace fs = std::filesystem;
using testhttp::Get;
using testhttp::Reply;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One server process in a temporary folder.
class Process {
 public:
  // settings: extra lines of live/conf/app.conf.
  // settings2016: the whole 2016/conf/app.conf.
  Process(const std::string& tag, std::uint16_t port, const std::string& settings,
          const std::string& settings2016 = "host=embedded\ndatabase=ocir_2016\n")
      : port_(port) {
    // Beside the build's executable, so that a hard link can stand in for a copy.
    dir_ = fs::path(OCIR_TEST_WORK_DIR) / ("ocir_proc_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "live" / "conf");
    fs::create_directories(dir_ / "2016" / "conf");
    std::error_code ec;
    fs::create_hard_link(OCIR_SERVER_PATH, dir_ / "ocir-server", ec);
    if (ec) fs::copy_file(OCIR_SERVER_PATH, dir_ / "ocir-server");
    std::ofstream(dir_ / "live" / "conf" / "app.conf")
        << "host=embedded\ndatabase=ocir_live\nrunport=127.0.0.1\nport=" << port << "\n" << settings;
    std::ofstream(dir_ / "2016" / "conf" / "app.conf") << settings2016;
  }

  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    fs::remove_all(dir_);
  }

  bool Start() {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = (dir_ / "ocir-server").string();
    // Started from another folder: the files are found beside the executable.
    char* argv[] = {exe.data(), nullptr};
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0;
  }

  // Waits until the port answers; false when the process ends first.
  bool WaitServing() {
    for (int i = 0; i < 400; ++i) {
      if (Exited(std::chrono::milliseconds(0))) return false;
      boost::asio::io_context ioc;
      boost::asio::ip::tcp::socket s(ioc);
      boost::system::error_code ec;
      s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
      if (!ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // True when the process has ended within the time given.
  bool Exited(std::chrono::milliseconds within) {
    if (exited_) return true;
    auto until = std::chrono::steady_clock::now() + within;
    do {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = st;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  std::string Stdout() const { return ReadAll(dir_ / "stdout.txt"); }
  std::string Stderr() const { return ReadAll(dir_ / "stderr.txt"); }
  std::uint16_t Port() const { return port_; }
  const fs::path& Dir() const { return dir_; }
  // The process's peak resident memory in KiB (-1 when unreadable).
  std::int64_t PeakKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
  }

 private:
  fs::path dir_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

TEST(OcirProcess, RootRouteStatusAndDisabledStop) {
  Process p("root", testhttp::FreePort(), "enablestop=false\n");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();

  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string location;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"root without session goes to the login page", "/", {}, 302, "/live/acluser/default", ""},
      {"unknown path", "/live/nosuchpage/x", {}, 302, "/live/acluser/default", ""},
      {"2016 anywhere in the URL", "/live/x?year=2016", {}, 302, "/2016/acluser/default", ""},
      {"coming from the login page", "/", {{"Referer", "http://h/live/acluser/default"}}, 200, "", ""},
      {"page URLs", "/page/abc?x=1", {}, 404, "", "404 Page not found\n"},
      {"status", "/status", {}, 200, "", "Wendle Server is up and running\n"},
      // Not enabled: "/stop" is an unknown path like any other.
      {"stop when not enabled", "/stop", {}, 302, "/live/acluser/default", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Get(p.Port(), c.target, c.headers);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Location"), c.location);
    if (c.status == 302) {
      // A redirect written by the root route carries no session cookie.
      EXPECT_FALSE(r.Has("Set-Cookie"));
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
  EXPECT_FALSE(p.Exited(std::chrono::milliseconds(1500)));

  std::string out = p.Stdout(), err = p.Stderr();
  EXPECT_NE(out.find("Starting Application"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO "), std::string::npos) << out;
  EXPECT_EQ(out.find("Stopping server"), std::string::npos) << out;
  EXPECT_NE(out.find("Start listening on server 127.0.0.1:" + std::to_string(p.Port())), std::string::npos)
      << out;
  // The access-log hook writes to standard error with date and time first.
  EXPECT_NE(err.find(" Accessing /status\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" Accessing /live/x?year=2016\n"), std::string::npos) << err;
  EXPECT_NE(err.find("___INIT START_____"), std::string::npos) << err;
}

TEST(OcirProcess, WithoutThe2016DatabaseLiveIsServedAlone) {
  // Nothing listens on port 1: the 2016 connection is refused at start.
  Process p("no2016", testhttp::FreePort(), "", "host=127.0.0.1:1\ndatabase=ocir_2016\n");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
  Reply live = Get(p.Port(), "/live/acluser/default", {});
  ASSERT_TRUE(live.error.empty()) << live.error;
  EXPECT_EQ(live.status, 200);
  for (const char* target : {"/2016/", "/2016/acluser/default", "/2016/title/default"}) {
    SCOPED_TRACE(target);
    Reply r = Get(p.Port(), target, {});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("The 2016 edition is not available"), std::string::npos) << r.body;
  }
  EXPECT_NE(p.Stderr().find("the 2016 edition is not served: its database cannot be reached"),
            std::string::npos)
      << p.Stderr();
}

TEST(OcirProcess, AnonymousLoginBodiesCannotBlowUpTheServersMemory) {
  Process p("decode", testhttp::FreePort(), "");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
  testhttp::Request login;
  login.method = "POST";
  login.target = "/live/acluser/login";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = "{\"username\":\"nobody\",\"password\":\"wrong\"}";
  Reply plain = testhttp::Do(p.Port(), login);
  ASSERT_TRUE(plain.error.empty()) << plain.error;
  EXPECT_NE(plain.status, 413) << plain.body;  // a login's fields are well within the budget

  // A list in place of the name: a 1 MiB body of half a million elements.
  std::string big = "{\"username\":[1";
  while (big.size() < (1 << 20) - 16) big += ",1";
  big += "]}";
  const std::int64_t before = p.PeakKiB();
  ASSERT_GT(before, 0);
  std::vector<std::thread> threads;
  std::vector<int> statuses(24);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      testhttp::Request r = login;
      r.body = big;
      statuses[i] = testhttp::Do(p.Port(), r).status;
    });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_TRUE(s == 413 || s == 503) << s;
  const std::int64_t after = p.PeakKiB();
  EXPECT_LT(after - before, 96 * 1024) << "peak grew from " << before << " KiB to " << after << " KiB";
  // The server goes on serving.
  EXPECT_EQ(Get(p.Port(), "/status", {}).status, 200);
}

TEST(OcirProcess, StopEndsTheProcessWhenEnabled) {
  Process p("stop", testhttp::FreePort(), "enablestop=true\n");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
  Reply r = Get(p.Port(), "/stop");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Wendle Server (127.0.0.1:" + std::to_string(p.Port()) + ") will be stopped. Bye\n");
  ASSERT_TRUE(p.Exited(std::chrono::seconds(8)));
  EXPECT_EQ(p.ExitCode(), 0);
}

TEST(OcirProcess, ListenFailuresEndTheProcessWithAnError) {
  // The port is taken by someone else.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  Process busy("busy", taken.local_endpoint().port(), "");
  ASSERT_TRUE(busy.Start());
  ASSERT_TRUE(busy.Exited(std::chrono::seconds(8)));
  EXPECT_NE(busy.ExitCode(), 0);
  EXPECT_NE(busy.Stdout().find("address already in use"), std::string::npos) << busy.Stdout();

  // A certificate without its key.
  Process half("half", testhttp::FreePort(), "certificatepath=/nowhere/cert.pem\n");
  ASSERT_TRUE(half.Start());
  ASSERT_TRUE(half.Exited(std::chrono::seconds(8)));
  EXPECT_NE(half.ExitCode(), 0);
  EXPECT_NE(half.Stdout().find("Both certificate.pem and privatekey.pem full path should be defined"),
            std::string::npos)
      << half.Stdout();
}

TEST(OcirProcess, ServesHttpsWhenCertificateAndKeyAreSet) {
  std::uint16_t port = testhttp::FreePort();
  fs::path keys = fs::temp_directory_path() / ("ocir_keys_" + std::to_string(::getpid()));
  fs::create_directories(keys);
  std::string cert = (keys / "cert.pem").string(), key = (keys / "key.pem").string();
  ASSERT_TRUE(testtls::WriteSelfSigned(cert, key));
  Process p("tls", port, "certificatepath=" + cert + "\nprivatekeypath=" + key + "\n");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
  testhttp::Request req;
  req.target = "/status";
  Reply r = testhttp::Do(port, req, true);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.body, "Wendle Server is up and running\n");
  fs::remove_all(keys);
}

}  // namespace
