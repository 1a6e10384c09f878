// The server process as it is run: a copy of the executable in a folder of
// its own with the editions' configuration beside it, started without
// arguments and spoken to over HTTP on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "client.h"
#include "process.h"
#include "tls_cert.h"

namespace fs = std::filesystem;
using testhttp::Get;
using testhttp::Process;
using testhttp::ReadAll;
using testhttp::Reply;

namespace {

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
  // (The process's folder holds no views: a data route of live answers.)
  testhttp::Request login;
  login.method = "POST";
  login.target = "/live/acluser/login";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = "{\"username\":\"nobody\",\"password\":\"wrong\"}";
  Reply live = testhttp::Do(p.Port(), login);
  ASSERT_TRUE(live.error.empty()) << live.error;
  EXPECT_EQ(live.status, 200);
  EXPECT_NE(live.body.find("Wrong Login ID or Password."), std::string::npos) << live.body;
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
  // Served, but not ready: one edition's database is not open.
  Reply status = Get(p.Port(), "/status", {});
  ASSERT_TRUE(status.error.empty()) << status.error;
  EXPECT_EQ(status.status, 503);
  EXPECT_EQ(status.body, "Wendle Server is not ready: the 2016 edition's database is not open\n");
}

// Another process holding a database's lock for as long as it lives: opens
// the lock file beside the database and takes it, as a server of that folder
// does, then waits to be ended.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lockFile) {
    fs::create_directories(lockFile.parent_path());
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// True once the text shows in the process's log (standard error) within the
// time given.
bool LogShows(const Process& p, const std::string& text, std::chrono::seconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (p.Stderr().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A server started while another process holds one edition's database waits
// for it, saying so in its log, for as long as that edition's setting lets
// it; still held then, it ends with status 1 and the reason, never serving.
// Let go within the wait, the server starts and is ready.
TEST(OcirProcess, ADatabaseHeldByAnotherProcessIsWaitedForThenEndsTheStart) {
  struct Case {
    const char* edition;
    const char* lockFile;
  };
  for (const Case c : {Case{"live", "ocir_live.db.lock"}, Case{"2016", "ocir_2016.db.lock"}}) {
    SCOPED_TRACE(c.edition);
    const std::string waitLine =
        std::string("the ") + c.edition + " edition waits up to 2 s for its database to be let go";
    {
      Process p(std::string("held") + c.edition, testhttp::FreePort(), "databasewaitseconds=2\n",
                "host=embedded\ndatabase=ocir_2016\ndatabasewaitseconds=2\n");
      LockHolder holder(p.Dir() / "data" / c.lockFile);
      ASSERT_TRUE(holder.Held());
      ASSERT_TRUE(p.Start());
      EXPECT_TRUE(LogShows(p, waitLine, std::chrono::seconds(20))) << p.Stderr();
      ASSERT_TRUE(p.Exited(std::chrono::seconds(30))) << p.Stderr();
      EXPECT_EQ(p.ExitCode(), 1);
      const std::string err = p.Stderr();
      EXPECT_NE(err.find(std::string("the ") + c.edition + " edition cannot start: "), std::string::npos) << err;
      const std::string dbFile = std::string(c.lockFile).substr(0, std::strlen(c.lockFile) - 5);
      EXPECT_NE(err.find(dbFile + " is in use by another process"), std::string::npos) << err;
      EXPECT_NE(err.find("(waited 2 s)"), std::string::npos) << err;
      EXPECT_EQ(p.Stdout().find("Start listening"), std::string::npos) << p.Stdout();
    }
    {
      Process p(std::string("freed") + c.edition, testhttp::FreePort(), "databasewaitseconds=60\n",
                "host=embedded\ndatabase=ocir_2016\ndatabasewaitseconds=60\n");
      LockHolder holder(p.Dir() / "data" / c.lockFile);
      ASSERT_TRUE(holder.Held());
      ASSERT_TRUE(p.Start());
      ASSERT_TRUE(LogShows(p, std::string("the ") + c.edition + " edition waits up to 60 s", std::chrono::seconds(20)))
          << p.Stderr();
      EXPECT_FALSE(p.Exited(std::chrono::milliseconds(500)));
      holder.Release();
      ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
      EXPECT_TRUE(LogShows(p, std::string("the ") + c.edition + " edition's database was let go: starting",
                           std::chrono::seconds(1)))
          << p.Stderr();
      Reply status = Get(p.Port(), "/status", {});
      ASSERT_TRUE(status.error.empty()) << status.error;
      EXPECT_EQ(status.status, 200);
      EXPECT_EQ(status.body, "Wendle Server is up and running\n");
    }
  }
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

// Start-up registration (a line per controller and per route, over two
// thousand in all) is a debug line: a default start writes none, the setting
// "debuglog" brings them back; the access lines are the same either way.
TEST(OcirProcess, RegistrationLinesOnlyWithTheDebugSetting) {
  struct Case {
    const char* tag;
    const char* settings;
    bool registration;
  };
  const Case cases[] = {
      {"logdefault", "", false},
      {"logoff", "debuglog=false\n", false},
      {"logon", "debuglog=true\n", true},
      {"logother", "debuglog=yes\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Process p(c.tag, testhttp::FreePort(), c.settings);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
    EXPECT_EQ(Get(p.Port(), "/live/nosuchpage/x?n=1", {}).status, 302);
    const std::string out = p.Stdout(), err = p.Stderr();
    const bool route = out.find(" Registering handler for /live/acluser/login\n") != std::string::npos;
    const bool controller = out.find(" Registering AclUserController\n") != std::string::npos;
    EXPECT_EQ(route, c.registration) << out;
    EXPECT_EQ(controller, c.registration) << out;
    if (!c.registration) EXPECT_EQ(out.find("Registering"), std::string::npos) << out;
    // The rest of the start-up and one access line per request stay.
    EXPECT_NE(out.find("Start listening on server 127.0.0.1:" + std::to_string(p.Port())), std::string::npos)
        << out;
    std::size_t accesses = 0;
    for (std::size_t at = err.find(" Accessing /live/nosuchpage/x?n=1\n"); at != std::string::npos;
         at = err.find(" Accessing /live/nosuchpage/x?n=1\n", at + 1)) {
      ++accesses;
    }
    EXPECT_EQ(accesses, 1u) << err;
  }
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

// Connections of this machine in TIME_WAIT whose own end is the port (the
// side that closed first keeps that state for a minute).
int TimeWaitOn(std::uint16_t port) {
  int n = 0;
  for (const testhttp::TcpSocket& s : testhttp::TcpSockets()) n += s.localPort == port && s.state == "06";
  return n;
}

// One request the server answers and then closes the connection itself: the
// client reads to the end (the server's close) before it closes its own end.
std::string AskAndLetTheServerClose(std::uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return "connect: " + ec.message();
  const std::string ask = "GET /status HTTP/1.1\r\nHost: here\r\nConnection: close\r\n\r\n";
  boost::asio::write(s, boost::asio::buffer(ask), ec);
  if (ec) return "write: " + ec.message();
  std::string got;
  char buf[4096];
  for (;;) {
    const std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
    got.append(buf, n);
    if (ec) break;
  }
  return ec == boost::asio::error::eof ? got : "read: " + ec.message();
}

// A server killed while the connections it closed linger on its port is
// started again at once on that port (the operator's restart after kill -9).
TEST(OcirProcess, AKilledServerTakesItsPortAgainAtOnce) {
  Process p("restart", testhttp::FreePort(), "");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
  const std::uint16_t port = p.Port();
  for (int i = 0; i < 8; ++i) {
    const std::string answer = AskAndLetTheServerClose(port);
    ASSERT_NE(answer.find("Wendle Server is up and running"), std::string::npos) << answer;
  }
  // The case itself: the closed connections wait on the server's port.
  ASSERT_GT(TimeWaitOn(port), 0);
  p.Kill();
  ASSERT_TRUE(p.Start());
  // Serving, or ended (a port it could not take ends it with the cause).
  bool serving = false;
  for (int i = 0; i < 600 && !serving && !p.Exited(std::chrono::milliseconds(0)); ++i) {
    serving = testhttp::Accepts(port);
    if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(serving) << "TIME_WAIT on the port: " << TimeWaitOn(port) << "\n" << p.Stdout() << p.Stderr();
  EXPECT_EQ(p.Port(), port);
  EXPECT_EQ(Get(port, "/status").body, "Wendle Server is up and running\n");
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
