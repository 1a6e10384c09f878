// The listening server, its route table and the container that serves the
// registered applications.
//
// Routing: a path without trailing "/" matches exactly (letter case
// included); a path ending "/" (static folders, and "/" itself) matches
// everything below it, the longest such path winning. A request for a folder
// path without its final "/" is redirected to it, and a path with doubled
// slashes or dot segments is redirected to its cleaned form first. Every HTTP
// method reaches the route.
//
// Each request runs on a worker thread of its own (a pool that grows with
// the number of requests in progress), so a long request never holds up the
// others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/log.h"
#include "wendle/app.h"
#include "wendle/context.h"
#include "wendle/http.h"

namespace wendle {

namespace detail {
class Listener;
}

// Serves one request at the level of the route table.
using Handler = std::function<void(HttpRequest&, ResponseWriter&)>;

// The container's start settings.
struct AppContainerConfig {
  std::string Address;  // host:port ("http://" or "https://" in front is ignored)
  // "/stop" is served only when this is set, and then only to loopback clients.
  bool AllowStop = false;
  // TLS: served when both are set; one without the other is a start failure.
  std::string CertificatePath;
  std::string PrivateKeyPath;
  // Largest request body accepted, on the routes that take large bodies
  // (their multipart file parts are written to disk as they arrive, so this
  // guards the disk, not memory).
  std::uint64_t MaxBodyBytes = std::uint64_t(4) << 30;
  // The setting that raises MaxBodyBytes, named in the answer to a file over it.
  std::string BodyLimitSetting = "maxbodymb";
  // Largest body of a request without a signed-in session, and of one with
  // a session on any other route (those are held in memory).
  std::uint64_t AnonymousBodyBytes = std::uint64_t(1) << 20;
  std::uint64_t SessionBodyBytes = std::uint64_t(64) << 20;
  // What decoding the JSON body of a request without a signed-in session
  // may build (estimated bytes of the decoded value); with a session the
  // bound is SessionBodyBytes.
  std::uint64_t AnonymousDecodeBytes = std::uint64_t(64) << 10;
  // Request bodies held in memory at once, across all connections.
  std::uint64_t BodyMemoryBytes = std::uint64_t(256) << 20;
  // Open connections at most; further clients wait to be accepted.
  std::size_t MaxConnections = 1000;
  // Open connections one client address may hold (0: no cap); further ones
  // are closed at once.
  std::size_t MaxConnectionsPerClient = 100;
  // The request URL as log lines show it (see Server::LogURL).
  std::function<std::string(const HttpRequest&)> LogURL;
  // Why the process is not ready to serve (empty: ready), asked by "/status":
  // while it gives a reason, "/status" answers 503 with it.
  std::function<std::string()> NotReady;
  // Debug lines of the server's log (a "Registering" line per controller and
  // per route at start) are written.
  bool DebugLog = false;
};

class Server {
 public:
  explicit Server(std::string address);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string Address;
  bool UseSSL = false;
  std::string CertificatePath;
  std::string PrivateKeyPath;
  std::uint64_t MaxBodyBytes = std::uint64_t(4) << 30;
  std::string BodyLimitSetting = "maxbodymb";
  std::uint64_t AnonymousBodyBytes = std::uint64_t(1) << 20;
  std::uint64_t SessionBodyBytes = std::uint64_t(64) << 20;
  std::uint64_t AnonymousDecodeBytes = std::uint64_t(64) << 10;
  std::uint64_t BodyMemoryBytes = std::uint64_t(256) << 20;
  std::size_t MaxConnections = 1000;
  std::size_t MaxConnectionsPerClient = 100;
  // A request whose body makes no progress for this long is dropped.
  std::chrono::milliseconds BodyIdleTimeout{30000};
  // A request header whose first byte has come must be whole within this.
  std::chrono::milliseconds HeaderDeadline{10000};
  // Where multipart file parts are written while they arrive; the system's
  // temporary folder when empty.
  std::string SpoolFolder;
  // Sub-folders of every static folder whose files are served only to a
  // visitor with an active session (exports and mailed PDFs). An empty file
  // there (a name made before its content) answers 409 kFileNotReadyText.
  std::vector<std::string> PrivateStaticFolders = {"temp", "emailpdf"};
  static constexpr const char* kFileNotReadyText =
      "409 The file is not ready yet: it is still being made";

  // Gives the request URL as the server's log lines show it; the URL as
  // sent when unset (an application hides secrets a query may carry).
  std::function<std::string(const HttpRequest&)> LogURLFilter;
  std::string LogURL(const HttpRequest& r) const { return LogURLFilter ? LogURLFilter(r) : r.URL(); }

  // The listen address with "https://" (or else "http://") removed.
  std::string GetAddress() const;
  // The server's logger (standard output, "INFO " / "WARNING " / "ERROR ").
  std::shared_ptr<toolkit::LogEngine> Log();

  void PreRequest(FnContent fn) { preRequest_ = std::move(fn); }
  void PostRequest(FnContent fn) { postRequest_ = std::move(fn); }

  // Registers a controller's routes below prefix: /<prefix>/<controller>/<method>.
  template <class C>
  toolkit::Error Register(std::shared_ptr<C> c, std::string_view prefix) {
    ControllerEntry e;
    if (c) e = MakeControllerEntry(std::move(c));
    return RegisterWithConfig(e, prefix, FreshConfig());
  }
  // Each route gets a copy of cfg; an empty cfg.IncludeFiles becomes the
  // include files of cfg.ViewsPath and of its shared views folder.
  toolkit::Error RegisterWithConfig(const ControllerEntry& c, std::string_view prefix,
                                    const ResponseConfig& cfg);
  void Route(std::string_view path, FnContent fnc);
  void RouteWithConfig(std::string_view path, FnContent fnc, const ResponseConfig& cfg);
  // Serves the files below folder at pathUrl/ (gzip for answers of at least
  // 512 bytes to clients that accept it; no folder listings). app decides
  // access to the private sub-folders; without one a non-empty session
  // "sessionid" is required.
  void RouteStatic(std::string_view pathUrl, const std::string& folder,
                   std::shared_ptr<App> app = nullptr);
  // Lets the route at path (exact) take bodies up to MaxBodyBytes from a
  // signed-in visitor whom access admits (any, when unset), multipart file
  // parts going to spoolFolder (SpoolFolder when empty) as they arrive.
  struct LargeBodyRule {
    std::function<bool(const std::string& sessionId)> access;
    std::string spoolFolder;
  };
  void AllowLargeBody(std::string_view path, LargeBodyRule rule = {});

  // How the body of a request is read, decided from its header: a body is
  // read only for a registered route (limit 0 otherwise); a visitor without
  // a signed-in session gets AnonymousBodyBytes, one with a session
  // SessionBodyBytes, or MaxBodyBytes spooled on a large-body route whose
  // rule admits the visitor. One it refuses is served without its body
  // (limit 0: the route answers, the body is never read).
  struct BodyPolicy {
    std::uint64_t limit = 0;
    bool spool = false;
    // The limit is the large-body allowance: a file over it is answered
    // with OverLimitText.
    bool large = false;
    std::string spoolFolder;
    // Estimated bytes decoding the body may build (see HttpRequest).
    std::uint64_t decodeLimit = 0;
  };
  BodyPolicy BodyPolicyFor(const HttpRequest& r) const;
  // The plain answer to a body over MaxBodyBytes, and to one larger than
  // the free space of the folder it would be written to.
  std::string OverLimitText() const;
  static std::string NoSpaceText(std::uint64_t freeBytes);

  // The handler registered for exactly that path; empty when none.
  Handler GetHandler(std::string_view path) const;

  // Opens the listener and serves in the background. Fails when the address
  // cannot be listened on or the TLS settings are incomplete or unreadable.
  toolkit::Error Start();
  // Waits until Stop's signal arrives.
  void Wait();
  // Start, then Wait.
  toolkit::Error Listen();
  // Logs "Stopping server <Address>" and, one second later, releases Wait.
  void Stop();
  // Closes the listener and every connection; waits for requests in progress.
  void Shutdown();
  // The port the listener is bound to (after Start).
  std::uint16_t Port() const;

  // Serves one request through the route table (used by the listener).
  void Serve(HttpRequest& r, ResponseWriter& w);

  // A fresh route configuration: output type = the framework default now.
  static ResponseConfig FreshConfig();

 private:
  Handler MakeRouteHandler(FnContent fnc, ResponseConfig cfg);
  void HandleFunc(const std::string& pattern, Handler h);
  void ServeStatic(const std::string& prefix, const std::string& folder,
                   const std::shared_ptr<App>& app, HttpRequest& r, ResponseWriter& w);

  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<std::string> subtrees_;  // patterns ending "/", longest first
  std::map<std::string, LargeBodyRule, std::less<>> largeBody_;
  FnContent preRequest_;
  FnContent postRequest_;
  std::shared_ptr<toolkit::LogEngine> log_;
  std::mutex logMu_;

  std::unique_ptr<detail::Listener> listener_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopSignalled_ = false;
  std::vector<std::jthread> stoppers_;
};

// The other routes of the container: "prerequest" and "postrequest" (any
// letter case) become the hooks, "/" is the root callback, "page" the
// callback of paths beginning "/page/", any other key an extra route.
using OtherRoutes = std::map<std::string, FnContent>;

// Builds the container's server: every application of apps (controllers,
// static folders), "/status", "/stop" (when allowed), the root route and the
// other routes. Nothing listens yet.
std::shared_ptr<Server> NewContainer(const AppContainerConfig& c, const OtherRoutes& otherRoutes,
                                     const std::map<std::string, std::shared_ptr<App>>& apps);

// NewContainer over the application registry, then Listen; returns after
// the server has been told to stop, or at once with the failure to listen.
// The server is returned either way (the caller decides when to drop it).
toolkit::Outcome<std::shared_ptr<Server>> StartContainerWithFn(const AppContainerConfig& c,
                                                               const OtherRoutes& otherRoutes);

// True when the request comes from another site's page: Sec-Fetch-Site
// says "cross-site", or Origin names another host or port than the request's
// Host (or an opaque origin such as "null").
bool IsCrossSite(const HttpRequest& r);

// True for 127.0.0.0/8 and ::1 (also IPv4-mapped), given "ip:port" or an ip.
bool IsLoopbackAddr(std::string_view remoteAddr);

}  // namespace wendle
