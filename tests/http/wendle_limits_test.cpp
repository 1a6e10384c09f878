// The web framework's limits over real sockets: request bodies by route and
// session, bodies that stall, malformed requests, the connection cap and the
// descriptors the listener leaves to programs it starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "client.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/memceiling.h"
#include "wendle/wendle.h"

namespace fs = std::filesystem;
using toolkit::M;
using toolkit::Value;
using wendle::OutputType;
using wendle::WebContext;

namespace {

class LimitController {
 public:
  Value Login(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    k.RenewSession();
    k.SetSession("sessionid", "signed-in");
    return Value("in");
  }
  Value LoginAdmin(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    k.RenewSession();
    k.SetSession("sessionid", "signed-in-admin");
    return Value("in");
  }
  // Decodes the JSON body; answers the number of its elements at the top.
  Value Decode(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    Value v;
    if (toolkit::Error e = k.GetPayloadValue(v)) return Value("refused: " + e.Text());
    if (const toolkit::List* l = v.AsList()) return Value(std::to_string(l->size()));
    if (const M* m = v.AsMap()) return Value(std::to_string(m->Keys().size()));
    return Value("1");
  }
  Value FormValue(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("a=" + k.Form("a"));
  }
  Value SaveThing(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("saved");
  }
  Value Download(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("file");
  }
  // Reads by its name, writes a file in fact: listed as POST only.
  Value GetExport(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("export started");
  }
  Value Echo(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value(std::to_string(k.Request.TakeBody().size()));
  }
  Value Big(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    wendle::Files files;
    wendle::Values values;
    toolkit::Error e = k.GetPayloadMultipart(files, values);
    M out{{"err", e.Text()}, {"note", k.Form("note")}};
    if (!files["doc"].empty()) {
      const wendle::UploadedFile& f = files["doc"][0];
      out.Set("spooled", std::int64_t(f.SpoolPath.empty() ? 0 : 1));
      out.Set("size", f.Size());
      std::ifstream in(f.SpoolPath, std::ios::binary);
      std::string head(8, '\0');
      in.read(head.data(), 8);
      out.Set("head", head);
      struct stat st {};
      out.Set("mode", ::stat(f.SpoolPath.c_str(), &st) == 0 ? std::int64_t(st.st_mode & 0777) : -1);
    }
    return out;
  }
  // A JSON answer of ?rows= rows that share one map: little memory as
  // values, about 2.3 KB a row as text.
  Value Rows(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    const M row{{"name", Value(std::string(2300, 'n'))}, {"n", Value(std::int64_t(7))}};
    toolkit::List rows = toolkit::List::Make();
    const long n = std::atol(k.Query("rows").c_str());
    for (long i = 0; i < n; ++i) rows.push_back(Value(row));
    return Value(rows);
  }
  WENDLE_CONTROLLER(LimitController, WENDLE_ROUTE(Login), WENDLE_ROUTE(LoginAdmin), WENDLE_ROUTE(Decode),
                    WENDLE_ROUTE(FormValue), WENDLE_ROUTE(Echo), WENDLE_ROUTE(Big), WENDLE_ROUTE(Rows),
                    WENDLE_ROUTE(SaveThing), WENDLE_ROUTE(Download), WENDLE_ROUTE(GetExport))
};

// The process's peak resident memory in KiB.
std::int64_t PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

int Connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};  // bounds a broken server only
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// The status of the answer, 0 when the server closed without one, -1 when
// nothing came before the receive time-out.
int ReadStatus(int fd, std::string* all = nullptr) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got.empty() ? -1 : 0;
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
    if (got.find("\r\n\r\n") != std::string::npos && !all) break;
  }
  if (all) *all = got;
  std::smatch m;
  if (std::regex_search(got, m, std::regex("^HTTP/1\\.1 (\\d{3})"))) return std::stoi(m[1]);
  return 0;
}

// Sends a header, then up to total body bytes (as chunks when chunked) until
// the server stops taking them; returns the bytes it took.
std::uint64_t SendLargeBody(std::uint16_t port, const std::string& head, std::uint64_t total,
                            bool chunked, int* status) {
  int fd = Connect(port);
  std::uint64_t sent = 0;
  if (fd < 0 || !SendAll(fd, head)) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  const std::string piece(1 << 20, 'x');
  char hex[32];
  std::snprintf(hex, sizeof hex, "%zx\r\n", piece.size());
  while (sent < total) {
    if (chunked && !SendAll(fd, hex)) break;
    if (!SendAll(fd, piece)) break;
    if (chunked && !SendAll(fd, "\r\n")) break;
    sent += piece.size();
  }
  *status = ReadStatus(fd);
  ::close(fd);
  return sent;
}

class WendleLimits : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    spool_ = fs::temp_directory_path() / ("wendle_limits_" + std::to_string(::getpid()));
    fs::create_directories(spool_);
    auto app = std::make_shared<wendle::App>();
    app->Name = "live";
    app->Enable = true;
    EXPECT_FALSE(app->Register(std::make_shared<LimitController>()));
    app->LargeBodyRoutes = {"limit/big"};
    app->DataChangingPrefixes = {"Save", "Do"};
    app->PostOnlyRoutes = {"limit/getexport"};
    wendle::AppContainerConfig c;
    c.Address = "127.0.0.1:0";
    c.SessionBodyBytes = 32 << 20;
    server_ = wendle::NewContainer(c, {}, {{"live", app}});
    // Short, for the stalled client's test; long enough that a busy machine's
    // pause between two pieces of a large upload does not pass for a stall.
    server_->BodyIdleTimeout = std::chrono::milliseconds(3000);
    server_->SpoolFolder = spool_.string();
    ASSERT_FALSE(server_->Start());
    port_ = server_->Port();
  }
  static void TearDownTestSuite() {
    server_->Shutdown();
    server_.reset();
    fs::remove_all(spool_);
  }

  static std::string SessionCookie() {
    testhttp::Reply r = testhttp::Get(port_, "/live/limit/login");
    return "WendleSessionId=" + testhttp::SetCookieValue(r, "WendleSessionId");
  }

  static inline std::shared_ptr<wendle::Server> server_;
  static inline std::uint16_t port_ = 0;
  static inline fs::path spool_;
};

TEST_F(WendleLimits, BodiesOfVisitorsWithoutSessionAreNeverHeldWhole) {
  const std::uint64_t kMiB = 1 << 20;
  std::int64_t before = PeakKiB();
  struct Case {
    const char* name;
    std::string head;
    bool chunked;
    int status;
  };
  const std::vector<Case> cases = {
      {"chunked to a route", "POST /live/limit/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, 413},
      {"announced length to a route",
       "POST /live/limit/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576000\r\n\r\n", false, 413},
      {"announced length to no route",
       "POST /nothing/here HTTP/1.1\r\nHost: x\r\nContent-Length: 314572800\r\n\r\n", false, 404},
      {"chunked to the large-body route",
       "POST /live/limit/big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
       "Content-Type: multipart/form-data; boundary=b\r\n\r\n",
       true, 413},
  };
  std::vector<std::thread> threads;
  std::vector<int> statuses(cases.size());
  std::vector<std::uint64_t> taken(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      taken[i] = SendLargeBody(port_, cases[i].head, 200 * kMiB, cases[i].chunked, &statuses[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_LT(taken[i], 200 * kMiB);  // the server stopped reading
    // The answer may be lost to the reset of a connection closed mid-body.
    EXPECT_TRUE(statuses[i] == cases[i].status || statuses[i] == 0) << statuses[i];
  }
  std::int64_t after = PeakKiB();
  EXPECT_LT(after - before, 48 * 1024) << "peak grew from " << before << " KiB to " << after << " KiB";

  // A small body still reaches the route.
  testhttp::Request small;
  small.method = "POST";
  small.target = "/live/limit/echo";
  small.body = std::string(1000, 'a');
  EXPECT_EQ(testhttp::Do(port_, small).body, "1000");
}

TEST_F(WendleLimits, SignedInUploadsAreWrittenToDiskAsTheyArrive) {
  std::string cookie = SessionCookie();
  const std::size_t kFile = 96 << 20;
  std::string head = "--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
                     "--b\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"DV_x.txt\"\r\n\r\n";
  std::string tail = "\r\n--b--\r\n";
  std::int64_t before = PeakKiB();
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  std::string req = "POST /live/limit/big HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " + cookie +
                    "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                    std::to_string(head.size() + kFile + tail.size()) + "\r\n\r\n" + head + "DVHEAD--";
  ASSERT_TRUE(SendAll(fd, req));
  const std::string piece(1 << 20, 'r');
  std::size_t sent = 8;
  while (sent < kFile) {
    std::size_t n = std::min(piece.size(), kFile - sent);
    ASSERT_TRUE(SendAll(fd, std::string_view(piece).substr(0, n)));
    sent += n;
  }
  ASSERT_TRUE(SendAll(fd, tail));
  std::string answer;
  EXPECT_EQ(ReadStatus(fd, &answer), 200);
  ::close(fd);
  std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  Value v;
  ASSERT_FALSE(toolkit::Unjson(body, v)) << body;
  M m = v.ToMap();
  EXPECT_EQ(m.GetString("err"), "");
  EXPECT_EQ(m.GetString("note"), "hello");
  EXPECT_EQ(m.GetInt("spooled"), 1);
  EXPECT_EQ(m.GetInt("size"), std::int64_t(kFile));
  EXPECT_EQ(m.GetString("head"), "DVHEAD--");
  EXPECT_EQ(m.GetInt("mode"), 0600);
  EXPECT_LT(PeakKiB() - before, 48 * 1024);
  // The spooled file goes with the request.
  EXPECT_TRUE(fs::is_empty(spool_));

  // Other routes hold bodies in memory and keep the session limit.
  int status = 0;
  SendLargeBody(port_,
                "POST /live/limit/echo HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                    "\r\nContent-Length: 67108864\r\n\r\n",
                64 << 20, false, &status);
  EXPECT_TRUE(status == 413 || status == 0) << status;
}

TEST_F(WendleLimits, AClientThatStallsMidBodyIsDropped) {
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /live/limit/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"));
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  int err = errno;
  ::close(fd);
  // Closed by the server (end of stream or reset), not our receive time-out.
  EXPECT_TRUE(n == 0 || (n < 0 && err == ECONNRESET)) << n << " " << std::strerror(err);
}

TEST_F(WendleLimits, MalformedRequestsAreAnswered400) {
  const std::string big(70 * 1024, 'a');
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"duplicate Content-Length",
       "POST /live/limit/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
      {"bad chunk", "POST /live/limit/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
      {"NUL in a header", std::string("GET /live/limit/echo HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 52)},
      {"header over the limit", "GET /live/limit/echo HTTP/1.1\r\nHost: x\r\nX-A: " + big + "\r\n\r\n"},
      {"URL over the limit", "GET /live/limit/echo?" + big + " HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.bytes));
    EXPECT_EQ(ReadStatus(fd), 400);
    ::close(fd);
  }
}

TEST_F(WendleLimits, CrossSiteRequestsAndGetsOfDataChangingRoutesAreRefused) {
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"same origin", "POST", "/live/limit/savething", "Origin: http://" + self + "\r\n", 200},
      {"no origin (not a browser)", "POST", "/live/limit/savething", "", 200},
      {"same-origin fetch", "POST", "/live/limit/savething", "Sec-Fetch-Site: same-origin\r\n", 200},
      {"other site's origin", "POST", "/live/limit/savething", "Origin: http://evil.example\r\n", 403},
      {"other port", "POST", "/live/limit/savething", "Origin: http://127.0.0.1:1\r\n", 403},
      {"opaque origin", "POST", "/live/limit/savething", "Origin: null\r\n", 403},
      {"cross-site fetch", "POST", "/live/limit/echo", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET of a data-changing route", "GET", "/live/limit/savething", "", 405},
      {"GET of a route that only reads", "GET", "/live/limit/download", "", 200},
      {"GET of a route listed as POST only", "GET", "/live/limit/getexport", "", 405},
      {"POST of a route listed as POST only", "POST", "/live/limit/getexport", "", 200},
      {"cross-site POST of a listed route", "POST", "/live/limit/getexport",
       "Origin: http://evil.example\r\n", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    std::string body = c.method == "POST" ? "x=1" : "";
    ASSERT_TRUE(SendAll(fd, c.method + " " + c.target + " HTTP/1.1\r\nHost: " + self +
                                "\r\nConnection: close\r\n" + c.headers +
                                "Content-Type: text/plain\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string answer;
    EXPECT_EQ(ReadStatus(fd, &answer), c.status) << answer;
    ::close(fd);
  }
}

TEST_F(WendleLimits, EveryAnswerCarriesTheSecurityHeaders) {
  const std::vector<std::string> requests = {
      "GET /live/limit/download HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",  // a route
      "GET /no/such/page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",         // not found
      "GET /live/limit/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
  };
  for (const std::string& req : requests) {
    SCOPED_TRACE(req);
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, req));
    std::string answer;
    ReadStatus(fd, &answer);
    ::close(fd);
    EXPECT_NE(answer.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nReferrer-Policy: same-origin\r\n"), std::string::npos);
    // Pages load from this server only (framing: the header above).
    const auto csp = answer.find("\r\nContent-Security-Policy: default-src 'self';");
    ASSERT_NE(csp, std::string::npos) << answer;
    const std::string policy = answer.substr(csp, answer.find("\r\n", csp + 2) - csp);
    EXPECT_NE(policy.find("object-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
  }
}

TEST_F(WendleLimits, LoginGivesANewSessionIdAndForgetsTheOldOne) {
  const std::string planted = "planted-by-someone-else-0123456789";
  wendle::SessionTable().Set(planted, "theme", Value("dark"));
  testhttp::Reply r = testhttp::Get(port_, "/live/limit/login",
                                    {{"Cookie", std::string(wendle::SessionCookieId) + "=" + planted}});
  std::string issued = testhttp::SetCookieValue(r, std::string(wendle::SessionCookieId));
  EXPECT_FALSE(issued.empty());
  EXPECT_NE(issued, planted);
  EXPECT_FALSE(wendle::SessionTable().Has(planted));
  EXPECT_EQ(toolkit::ToString(wendle::SessionTable().Get(issued, "sessionid", Value())), "signed-in");
}

TEST_F(WendleLimits, AnAnswerPastTheMemoryCeilingIsRefusedWhileItIsMade) {
  // 16 MB of room; the large answer's text is about 100 MB.
  const std::int64_t before = toolkit::MemoryCeiling();
  toolkit::SetMemoryCeiling(toolkit::MemoryUses().total + (std::int64_t(16) << 20));
  struct Case {
    const char* what;
    long rows;
    int status;
  };
  const Case cases[] = {{"a page", 20, 200}, {"the whole list", 40000, 503}, {"a page after it", 20, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The peak resident memory starts over from what is resident now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::int64_t peak = PeakKiB();
    testhttp::Reply r = testhttp::Get(port_, "/live/limit/rows?rows=" + std::to_string(c.rows));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body.rfind("[{\"n\":7,\"name\":\"nnn", 0), 0u) << r.body.substr(0, 40);
    } else {
      EXPECT_EQ(r.body, std::string(toolkit::kOverCeilingText) + "\n");
      // The rows' values (a few dozen bytes each) and the text up to the
      // ceiling; never the whole text, nor a copy of it.
      EXPECT_LT(PeakKiB() - peak, 64 * 1024) << "peak grew from " << peak << " KiB";
    }
  }
  toolkit::SetMemoryCeiling(before);
}

TEST(WendleConnections, NewClientsWaitAtTheCapAndTheListenerIsCloseOnExec) {
  auto app = std::make_shared<wendle::App>();
  app->Name = "live";
  EXPECT_FALSE(app->Register(std::make_shared<LimitController>()));
  wendle::AppContainerConfig c;
  c.Address = "127.0.0.1:0";
  c.MaxConnections = 2;
  auto server = wendle::NewContainer(c, {}, {{"live", app}});
  ASSERT_FALSE(server->Start());

  // Every socket of this process belongs to the server now: none may reach
  // a program the server starts.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:", 0) != 0) continue;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }

  int a = Connect(server->Port());
  int b = Connect(server->Port());
  ASSERT_TRUE(SendAll(a, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(ReadStatus(a), 200);  // both are accepted and served
  int third = Connect(server->Port());  // waits in the listen queue
  ASSERT_TRUE(SendAll(third, "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  timeval shortWait{0, 300000};
  ::setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  EXPECT_EQ(ReadStatus(third), -1);
  ::close(a);
  timeval longWait{30, 0};
  ::setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &longWait, sizeof longWait);
  EXPECT_EQ(ReadStatus(third), 200);
  ::close(b);
  ::close(third);
  server->Shutdown();
}

// A socket to the loopback port from a source address of our choosing (any
// 127.x.y.z is this machine), so that several clients can be told apart.
int ConnectFrom(const char* source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// True when the server closes fd (end of stream or reset) within the wait;
// false when it is still open then, or sends something.
bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  timeval tv{long(wait.count() / 1000), long(wait.count() % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The status of one request sent on a new connection from source (waiting
// up to 5 s for the answer); -1 when it could not connect or got none.
int StatusFrom(const char* source, std::uint16_t port) {
  int fd = ConnectFrom(source, port);
  if (fd < 0) return -1;
  int status = -1;
  if (SendAll(fd, "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
    timeval served{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &served, sizeof served);
    status = ReadStatus(fd);
  }
  ::close(fd);
  return status;
}

// One client opening many connections and sending each half a header
// neither holds the server nor keeps a connection for long.
TEST(WendleConnections, OneClientCannotHoldTheServer) {
  auto app = std::make_shared<wendle::App>();
  app->Name = "live";
  EXPECT_FALSE(app->Register(std::make_shared<LimitController>()));
  wendle::AppContainerConfig c;
  c.Address = "127.0.0.1:0";
  c.MaxConnections = 10;
  c.MaxConnectionsPerClient = 4;
  auto server = wendle::NewContainer(c, {}, {{"live", app}});
  server->HeaderDeadline = std::chrono::milliseconds(1500);
  ASSERT_FALSE(server->Start());

  // An idle connection (served once, kept alive), then half headers from
  // the same client, as many as the whole server takes.
  int idle = ConnectFrom("127.0.0.1", server->Port());
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(SendAll(idle, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(ReadStatus(idle), 200);
  std::vector<int> slow;
  for (int i = 0; i < 10; ++i) {
    int fd = ConnectFrom("127.0.0.1", server->Port());
    ASSERT_GE(fd, 0);
    (void)SendAll(fd, "GET /status HTTP/1.1\r\nHost: x\r\nX-Wait:");
    slow.push_back(fd);
  }
  // Past the client's share, its connections are closed at once.
  int closedAtOnce = 0;
  for (std::size_t i = 3; i < slow.size(); ++i) closedAtOnce += ClosedWithin(slow[i], std::chrono::seconds(3));
  EXPECT_EQ(closedAtOnce, 7);

  // Another client is served meanwhile.
  EXPECT_EQ(StatusFrom("127.0.0.2", server->Port()), 200);

  // The half headers are dropped after the header's deadline, seconds and
  // not minutes; the idle connection, whose next header has not begun, stays.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ClosedWithin(slow[i], std::chrono::seconds(10))) << i;
  EXPECT_FALSE(ClosedWithin(idle, std::chrono::milliseconds(300)));
  ASSERT_TRUE(SendAll(idle, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n"));
  timeval wait{5, 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_EQ(ReadStatus(idle), 200);
  for (int fd : slow) ::close(fd);
  ::close(idle);
  server->Shutdown();
}

// A started server of the limit routes with these connection settings.
std::shared_ptr<wendle::Server> ConnectionServer(std::size_t maxConnections, std::size_t perClient,
                                                 std::chrono::milliseconds headerDeadline) {
  auto app = std::make_shared<wendle::App>();
  app->Name = "live";
  EXPECT_FALSE(app->Register(std::make_shared<LimitController>()));
  wendle::AppContainerConfig c;
  c.Address = "127.0.0.1:0";
  c.MaxConnections = maxConnections;
  c.MaxConnectionsPerClient = perClient;
  auto server = wendle::NewContainer(c, {}, {{"live", app}});
  server->HeaderDeadline = headerDeadline;
  EXPECT_FALSE(server->Start());
  return server;
}

// A connection that sends nothing is closed within the header's deadline,
// as one that sends half a header; one that was served and waits for its
// next request is not.
TEST(WendleConnections, ASilentConnectionHasTheHeadersDeadline) {
  auto server = ConnectionServer(1000, 100, std::chrono::milliseconds(300));
  int kept = ConnectFrom("127.0.0.1", server->Port());
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(SendAll(kept, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(ReadStatus(kept), 200);
  int silent = ConnectFrom("127.0.0.1", server->Port());
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(ClosedWithin(silent, std::chrono::seconds(10)));
  EXPECT_FALSE(ClosedWithin(kept, std::chrono::milliseconds(600)));
  ::close(silent);
  ::close(kept);
  server->Shutdown();
}

// Silent connections from many addresses fill the pool: the oldest of them
// make room, so that a client that speaks is served at once; the newest
// stay (the header's deadline is long here).
TEST(WendleConnections, WhenThePoolIsNearlyFullTheOldestSilentConnectionsGoFirst) {
  auto server = ConnectionServer(20, 5, std::chrono::seconds(60));
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    const std::string from = "127.0.1." + std::to_string(1 + i / 5);
    int fd = ConnectFrom(from.c_str(), server->Port());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  EXPECT_EQ(StatusFrom("127.0.2.1", server->Port()), 200);
  // The closed ones are the oldest: no open connection is older than a
  // closed one.
  std::vector<bool> closed;
  for (int fd : silent) closed.push_back(ClosedWithin(fd, std::chrono::milliseconds(150)));
  EXPECT_TRUE(closed.front()) << "the oldest silent connection made room";
  EXPECT_FALSE(closed.back()) << "the newest silent connection stays";
  for (std::size_t i = 1; i < closed.size(); ++i) {
    EXPECT_TRUE(closed[i - 1] || !closed[i]) << "connection " << i << " closed before an older one";
  }
  for (int fd : silent) ::close(fd);
  server->Shutdown();
}

// The upload route's allowance, with a lowered limit: decided from the
// header and the session before any body byte is read.
class WendleUploadLimits : public testing::Test {
 protected:
  static constexpr std::uint64_t kLimitMB = 8;

  static void SetUpTestSuite() {
    spool_ = fs::temp_directory_path() / ("wendle_uploads_" + std::to_string(::getpid()));
    uploads_ = spool_ / "upload";
    auto app = std::make_shared<wendle::App>();
    app->Name = "live";
    app->Enable = true;
    EXPECT_FALSE(app->Register(std::make_shared<LimitController>()));
    app->LargeBodyRoutes = {"limit/big"};
    app->LargeBodyAccess = [](const std::string& sid) { return sid == "signed-in-admin"; };
    app->LargeBodySpoolFolder = uploads_.string();  // made when the first upload comes
    wendle::AppContainerConfig c;
    c.Address = "127.0.0.1:0";
    c.MaxBodyBytes = kLimitMB << 20;
    c.SessionBodyBytes = 32 << 20;
    c.BodyMemoryBytes = 4 << 20;
    server_ = wendle::NewContainer(c, {}, {{"live", app}});
    server_->SpoolFolder = (spool_ / "elsewhere").string();
    ASSERT_FALSE(server_->Start());
    port_ = server_->Port();
  }
  static void TearDownTestSuite() {
    server_->Shutdown();
    server_.reset();
    fs::remove_all(spool_);
  }

  static std::string Cookie(const std::string& route) {
    testhttp::Reply r = testhttp::Get(port_, "/live/limit/" + route);
    return "WendleSessionId=" + testhttp::SetCookieValue(r, "WendleSessionId");
  }

  // A generated service extract of about that many bytes.
  static std::string Extract(std::size_t bytes) {
    std::string out = "SERVICE_ID|NAME|OWNER\n";
    for (int i = 0; out.size() < bytes; ++i) {
      out += "S" + std::to_string(i) + "|Service " + std::to_string(i) + "|Team " +
             std::to_string(i % 17) + "\n";
    }
    return out;
  }

  static inline std::shared_ptr<wendle::Server> server_;
  static inline std::uint16_t port_ = 0;
  static inline fs::path spool_;
  static inline fs::path uploads_;
};

TEST_F(WendleUploadLimits, TheAnswerComesBeforeTheBodyWhenTheCallerMayNotSendIt) {
  const std::string admin = Cookie("loginadmin");
  const std::string analyst = Cookie("login");
  const std::string extract = Extract((kLimitMB << 20) + (1 << 20));
  const std::string head = "--b\r\nContent-Disposition: form-data; name=\"UploadFile\"; "
                           "filename=\"DV_big.txt\"\r\n\r\n";
  const std::string tail = "\r\n--b--\r\n";
  const std::string overLimit =
      "The file is larger than the upload limit of 8 MB; the administrator can raise `maxbodymb`";
  struct Case {
    const char* name;
    std::string cookie;
    std::size_t length;
    int status;
    std::string text;  // the start of the answer's body
  };
  const std::vector<Case> cases = {
      {"administrator, over the limit", admin, head.size() + extract.size() + tail.size(), 413,
       overLimit},
      {"administrator, one byte over", admin, (kLimitMB << 20) + 1, 413, overLimit},
      {"analyst, under the limit: the route refuses without the body", analyst, 1 << 20, 200,
       "{\"err\":\"Unable to parse: "},
      {"no session", "", 2 << 20, 413, "413 Request Entity Too Large"},
  };
  std::int64_t before = PeakKiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    // The header only: the answer must come without a byte of the body.
    std::string req = "POST /live/limit/big HTTP/1.1\r\nHost: x\r\n" +
                      (c.cookie.empty() ? std::string() : "Cookie: " + c.cookie + "\r\n") +
                      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                      std::to_string(c.length) + "\r\n\r\n";
    ASSERT_TRUE(SendAll(fd, req));
    std::string answer;
    EXPECT_EQ(ReadStatus(fd, &answer), c.status) << answer;
    ::close(fd);
    std::size_t split = answer.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(split + 4, c.text.size()), c.text) << answer;
    if (c.status == 413) {
      EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    }
  }
  // Nothing was spooled anywhere, nor held.
  EXPECT_FALSE(fs::exists(uploads_) && !fs::is_empty(uploads_));
  EXPECT_FALSE(fs::exists(spool_ / "elsewhere"));
  EXPECT_LT(PeakKiB() - before, 16 * 1024);

  // A client that sends the whole over-limit extract anyway still gets the
  // answer, not a reset connection.
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  std::string body = head + extract + tail;
  std::string req = "POST /live/limit/big HTTP/1.1\r\nHost: x\r\nCookie: " + admin +
                    "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(SendAll(fd, req));
  (void)SendAll(fd, body);  // may stop once the server has stopped reading
  std::string answer;
  EXPECT_EQ(ReadStatus(fd, &answer), 413);
  ::close(fd);
  EXPECT_NE(answer.find(overLimit), std::string::npos) << answer;
}

TEST_F(WendleUploadLimits, AnAdministratorsExtractIsWrittenIntoTheUploadFolder) {
  const std::string admin = Cookie("loginadmin");
  const std::string extract = Extract(3 << 20);
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"DV_x.txt\"\r\n\r\n" +
                     extract + "\r\n--b--\r\n";
  testhttp::Request r;
  r.method = "POST";
  r.target = "/live/limit/big";
  r.headers = {{"Cookie", admin}, {"Content-Type", "multipart/form-data; boundary=b"}};
  r.body = body;
  testhttp::Reply reply = testhttp::Do(port_, r);
  ASSERT_EQ(reply.status, 200) << reply.body;
  Value v;
  ASSERT_FALSE(toolkit::Unjson(reply.body, v)) << reply.body;
  EXPECT_EQ(v.ToMap().GetString("err"), "");
  EXPECT_EQ(v.ToMap().GetInt("spooled"), 1);
  EXPECT_EQ(v.ToMap().GetInt("size"), std::int64_t(extract.size()));
  EXPECT_EQ(v.ToMap().GetString("head"), extract.substr(0, 8));
  // Spooled into the folder the route keeps uploads in, and gone with the request.
  EXPECT_TRUE(fs::is_directory(uploads_));
  EXPECT_TRUE(fs::is_empty(uploads_));
  EXPECT_FALSE(fs::exists(spool_ / "elsewhere"));
}

TEST_F(WendleUploadLimits, DecodingKeepsToTheRequestsBudget) {
  const std::string analyst = Cookie("login");
  auto list = [](std::size_t n) {
    std::string s = "{\"username\":[";
    for (std::size_t i = 0; i < n; ++i) s += i ? ",1" : "1";
    return s + "]}";
  };
  std::string pairs;
  while (pairs.size() < 1000000) pairs += "a=&";
  struct Case {
    const char* name;
    std::string cookie;
    std::string body;
    int status;
    std::string answer;
    std::string route = "decode";
    std::string type = "application/json";
  };
  const std::string form = "application/x-www-form-urlencoded";
  const std::vector<Case> cases = {
      {"a login's fields", "", "{\"username\":\"alice\",\"password\":\"s3cret!\"}", 200, "2"},
      {"a login form", "", "a=alice&b=s3cret%21", 200, "a=alice", "formvalue", form},
      {"a form of many pairs, no session", "", pairs, 413, "413 Request Entity Too Large\n",
       "formvalue", form},
      {"a list in place of a name, no session", "", list(500000), 413,
       "413 Request Entity Too Large\n"},
      // Within the request's own budget, but past the memory all bodies share.
      {"a large list, signed in", analyst, list(50000), 413, "413 Request Entity Too Large\n"},
      {"a list of a few thousand, signed in", analyst, list(5000), 200, "1"},
  };
  std::int64_t before = PeakKiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testhttp::Request r;
    r.method = "POST";
    r.target = "/live/limit/" + c.route;
    r.headers = {{"Content-Type", c.type}};
    if (!c.cookie.empty()) r.headers.push_back({"Cookie", c.cookie});
    r.body = c.body;
    testhttp::Reply reply = testhttp::Do(port_, r);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  // Many at once: what is decoded stays within the budgets.
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  const std::string big = list(500000);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      testhttp::Request r;
      r.method = "POST";
      r.target = "/live/limit/decode";
      r.body = big;
      // Refused while decoding, or while reading once the shared memory is spent.
      int status = testhttp::Do(port_, r).status;
      if (status == 413 || status == 503) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 16);
  std::int64_t after = PeakKiB();
  EXPECT_LT(after - before, 64 * 1024) << "peak grew from " << before << " KiB to " << after << " KiB";
}

TEST(WendleUploadSpace, AFileLargerThanTheFreeSpaceIsRefusedBeforeItIsRead) {
  fs::path folder = fs::temp_directory_path() / ("wendle_space_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  auto app = std::make_shared<wendle::App>();
  app->Name = "live";
  EXPECT_FALSE(app->Register(std::make_shared<LimitController>()));
  app->LargeBodyRoutes = {"limit/big"};
  app->LargeBodySpoolFolder = folder.string();
  wendle::AppContainerConfig c;
  c.Address = "127.0.0.1:0";
  c.MaxBodyBytes = std::uint64_t(1) << 62;  // the disk decides
  auto server = wendle::NewContainer(c, {}, {{"live", app}});
  ASSERT_FALSE(server->Start());
  testhttp::Reply login = testhttp::Get(server->Port(), "/live/limit/login");
  std::string cookie = "WendleSessionId=" + testhttp::SetCookieValue(login, "WendleSessionId");

  fs::space_info space = fs::space(folder);
  int fd = Connect(server->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /live/limit/big HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                              "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                              std::to_string(space.available + (std::uint64_t(1) << 30)) +
                              "\r\n\r\n"));
  std::string answer;
  EXPECT_EQ(ReadStatus(fd, &answer), 507) << answer;
  ::close(fd);
  EXPECT_NE(answer.find("The file is larger than the free disk space of the upload folder ("),
            std::string::npos)
      << answer;
  EXPECT_TRUE(fs::is_empty(folder));
  server->Shutdown();
  fs::remove_all(folder);
}

TEST(WendleUploadDefaults, AMillionRowExtractFitsTheDefaultLimit) {
  // The default takes 4 GiB; the answer past it names the setting that raises it.
  EXPECT_EQ(wendle::AppContainerConfig().MaxBodyBytes, std::uint64_t(4096) << 20);
  wendle::AppContainerConfig c;
  c.Address = "127.0.0.1:0";
  auto server = wendle::NewContainer(c, {}, {});
  EXPECT_EQ(server->MaxBodyBytes, std::uint64_t(4096) << 20);
  EXPECT_EQ(server->OverLimitText(),
            "The file is larger than the upload limit of 4096 MB; the administrator can raise `maxbodymb`");
}

}  // namespace
