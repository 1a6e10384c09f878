#include "wendle/server.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/record.h"
#include "wendle/listener.h"
#include "wendle/session.h"

namespace wendle {

namespace {

constexpr std::size_t kGzipMinSize = 512;
// Larger static files are sent as they are, without compressing them in memory.
constexpr std::uint64_t kGzipMaxSize = 64ull << 20;

using toolkit::LowerAscii;

std::string ErrnoText(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::string WithQuery(const std::string& path, const HttpRequest& r) {
  return r.RawQuery.empty() ? path : path + "?" + r.RawQuery;
}

bool AcceptsGzip(const HttpRequest& r) {
  for (const std::string& h : r.Headers.Values("Accept-Encoding")) {
    std::string_view rest = h;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      std::map<std::string, std::string> params;
      std::string coding = MediaType(item, &params);
      if (coding != "gzip") continue;
      auto q = params.find("q");
      if (q == params.end()) return true;
      bool ok = false;
      double qv = toolkit::StringToFloat(q->second, ok);
      return ok && qv > 0;
    }
  }
  return false;
}

bool Gzip(std::string_view in, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  out.resize(deflateBound(&zs, uLong(in.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

std::string HttpTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool ParseHttpTime(const std::string& s, std::time_t& out) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return false;
  out = timegm(&tm);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& out, std::size_t limit = std::string::npos) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  if (limit == std::string::npos) {
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    out.resize(limit);
    in.read(out.data(), std::streamsize(limit));
    out.resize(std::size_t(in.gcount()));
  }
  return true;
}

}  // namespace

bool IsCrossSite(const HttpRequest& r) {
  std::string site = LowerAscii(r.Headers.Get("Sec-Fetch-Site"));
  if (site == "cross-site") return true;
  if (!r.Headers.Has("Origin")) return false;
  // The origin's host and port must be the ones the request was sent to.
  std::string origin = LowerAscii(r.Headers.Get("Origin"));
  std::size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return true;  // "null" and other opaque origins
  std::string host = origin.substr(scheme + 3);
  if (!host.empty() && host.back() == '/') host.pop_back();
  std::string want = LowerAscii(r.Host);
  std::string schemeName = origin.substr(0, scheme);
  auto withoutDefaultPort = [&](std::string h) {
    std::string port = schemeName == "https" ? ":443" : ":80";
    if (h.size() > port.size() && h.compare(h.size() - port.size(), port.size(), port) == 0) {
      h.resize(h.size() - port.size());
    }
    return h;
  };
  return want.empty() || withoutDefaultPort(host) != withoutDefaultPort(want);
}

bool IsLoopbackAddr(std::string_view addr) {
  std::string host(addr);
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  if (host.rfind("::ffff:", 0) == 0) host = host.substr(7);
  return host == "::1" || host.rfind("127.", 0) == 0;
}

// ---- Server ----

Server::Server(std::string address) : Address(std::move(address)) {}

Server::~Server() { Shutdown(); }

std::string Server::GetAddress() const {
  auto removeAll = [](std::string s, std::string_view what) {
    for (std::size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
    return s;
  };
  if (Address.find("https") != std::string::npos) return removeAll(Address, "https://");
  if (Address.find("http") != std::string::npos) return removeAll(Address, "http://");
  return Address;
}

std::shared_ptr<toolkit::LogEngine> Server::Log() {
  std::lock_guard<std::mutex> lock(logMu_);
  if (!log_) log_ = toolkit::LogEngine::New(true, false, "", "", "");
  return log_;
}

ResponseConfig Server::FreshConfig() {
  ResponseConfig cfg;
  cfg.OutputType = DefaultOutputType();
  return cfg;
}

void Server::HandleFunc(const std::string& pattern, Handler h) {
  if (routes_.count(pattern)) return;  // the first registration stays
  routes_.emplace(pattern, std::move(h));
  if (!pattern.empty() && pattern.back() == '/') {
    subtrees_.push_back(pattern);
    std::stable_sort(subtrees_.begin(), subtrees_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }
}

void Server::AllowLargeBody(std::string_view path, LargeBodyRule rule) {
  largeBody_.insert_or_assign(std::string(path), std::move(rule));
}

std::string Server::OverLimitText() const {
  return "The file is larger than the upload limit of " + std::to_string(MaxBodyBytes >> 20) +
         " MB; the administrator can raise `" + BodyLimitSetting + "`";
}

std::string Server::NoSpaceText(std::uint64_t freeBytes) {
  return "The file is larger than the free disk space of the upload folder (" +
         std::to_string(freeBytes >> 20) + " MB free)";
}

Server::BodyPolicy Server::BodyPolicyFor(const HttpRequest& r) const {
  std::string path = r.Path;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (CleanPath(path) != path || path.back() == '/' || !routes_.count(path)) return {};
  std::string sessionId;
  for (const std::string& h : r.Headers.Values("Cookie")) {
    for (auto& [k, v] : ParseCookieHeader(h)) {
      if (k != SessionCookieId) continue;
      toolkit::Value id = SessionTable().Get(v, "sessionid", {});
      if (!toolkit::IsNilOrEmpty(id)) sessionId = toolkit::ToString(id);
    }
  }
  BodyPolicy p;
  if (sessionId.empty()) {
    p.limit = AnonymousBodyBytes;
    p.decodeLimit = AnonymousDecodeBytes;
    return p;
  }
  if (auto it = largeBody_.find(path); it != largeBody_.end()) {
    if (it->second.access && !it->second.access(sessionId)) return {};
    p.limit = MaxBodyBytes;
    p.spool = true;
    p.large = true;
    p.spoolFolder = it->second.spoolFolder;
    p.decodeLimit = std::min(SessionBodyBytes, MaxBodyBytes);
    return p;
  }
  p.limit = std::min(SessionBodyBytes, MaxBodyBytes);
  p.decodeLimit = p.limit;
  return p;
}

Handler Server::GetHandler(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? Handler() : it->second;
}

toolkit::Error Server::RegisterWithConfig(const ControllerEntry& c, std::string_view prefix,
                                          const ResponseConfig& cfg) {
  if (!c.Object || !c.Info) {
    return toolkit::Error::New(
        "Invalid controller object passed (invalid). Controller object should be a pointer");
  }
  Log()->Debugf("Registering %s", c.Info->TypeName);
  std::string prefixPath = FixUrlPath(prefix, true, true);
  std::string segment = LowerAscii(c.Info->TypeName);
  if (segment.size() >= 10 && segment.compare(segment.size() - 10, 10, "controller") == 0) {
    segment.resize(segment.size() - 10);
  }
  std::string base = prefixPath + segment + "/";
  std::vector<const ControllerRoute*> routes;
  for (const ControllerRoute& r : c.Info->Routes) routes.push_back(&r);
  std::stable_sort(routes.begin(), routes.end(),
                   [](const ControllerRoute* a, const ControllerRoute* b) { return a->Name < b->Name; });
  // The include files of the views folders, unless the caller has listed them.
  std::vector<std::string> includes = cfg.IncludeFiles;
  if (includes.empty() && !cfg.ViewsPath.empty()) includes = ViewIncludeFiles(cfg.ViewsPath);
  for (const ControllerRoute* r : routes) {
    ResponseConfig rc = cfg;
    rc.IncludeFiles = includes;
    rc.ControllerName = segment;
    rc.MethodName = r->Name;
    rc.ChangesData = r->ChangesData || (cfg.App && (cfg.App->ChangesData(r->Name) ||
                                                    cfg.App->PostOnly(segment, r->Name)));
    std::shared_ptr<void> obj = c.Object;
    auto call = r->Call;
    RouteWithConfig(base + LowerAscii(r->Name), [obj, call](WebContext& k) { return call(obj.get(), k); },
                    rc);
  }
  return {};
}

void Server::Route(std::string_view path, FnContent fnc) {
  RouteWithConfig(path, std::move(fnc), FreshConfig());
}

void Server::RouteWithConfig(std::string_view path, FnContent fnc, const ResponseConfig& cfg) {
  std::string p = FixUrlPath(path, true, false);
  Log()->Debugf("Registering handler for %s", p);
  HandleFunc(p, MakeRouteHandler(std::move(fnc), cfg));
}

Handler Server::MakeRouteHandler(FnContent fnc, ResponseConfig cfg) {
  auto shared = std::make_shared<const ResponseConfig>(std::move(cfg));
  return [this, fnc = std::move(fnc), shared](HttpRequest& r, ResponseWriter& w) {
    if (!fnc) {
      w.Finish();
      return;
    }
    // Another site's page may make the browser send a request with the
    // visitor's cookies: such a request never changes anything.
    if (r.Method != "GET" && r.Method != "HEAD" && r.Method != "OPTIONS" && IsCrossSite(r)) {
      WriteText(w, 403, "403 Forbidden: cross-site request");
      return;
    }
    if (shared->ChangesData && r.Method != "POST") {
      w.Headers().Set("Allow", "POST");
      WriteText(w, 405, "405 Method Not Allowed");
      return;
    }
    ResponseConfig copy = *shared;
    copy.ResetData();
    WebContext k(std::move(copy), this, r, w);
    const std::shared_ptr<App>& app = k.Config.App;
    if (app && k.Config.OutputType == OutputType::Unset) {
      k.Config.OutputType = app->DefaultOutputType;
    }
    if (preRequest_) (void)preRequest_(k);
    if (app && app->RequireValidation() && !k.Config.IgnoreValidation) {
      const char* kIncomplete = "500 - Require session info is not complete";
      if (!app->FnRedirectUrl()) {
        WriteText(w, 500, kIncomplete);
        return;
      }
      if (!(app->FnValidate() && app->FnValidate()(k))) {
        std::string url = app->FnRedirectUrl()(k);
        if (url.empty()) {
          WriteText(w, 500, kIncomplete);
        } else {
          Redirect(r, w, url, 307);
        }
        return;
      }
    }
    toolkit::Value result = fnc(k);
    if (k.BodyRefused()) {
      // What the handler made of a body too large to decode is dropped.
      result = toolkit::Value();
      if (!w.Written()) WriteText(w, 413, WebContext::kBodyRefusedText);
      Log()->Infof("%s%s %s", Address, LogURL(r), r.RemoteAddr);
      return;
    }
    if (postRequest_) (void)postRequest_(k);
    if (!k.Config.NoLog) Log()->Infof("%s%s %s", Address, LogURL(r), r.RemoteAddr);
    (void)k.WriteCookie();
    (void)k.Write(result);
  };
}

void Server::RouteStatic(std::string_view pathUrl, const std::string& folder,
                         std::shared_ptr<App> app) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) {
    Log()->Errorf("Unable to add static %s from %s : %s", std::string(pathUrl), folder,
                  "stat " + folder + ": " + ErrnoText(errno));
    return;
  }
  std::string urlPath = FixUrlPath(pathUrl, true, true);
  Log()->Infof("Add static %s from %s", urlPath, folder);
  HandleFunc(urlPath, [this, urlPath, folder, app](HttpRequest& r, ResponseWriter& w) {
    ServeStatic(urlPath, folder, app, r, w);
  });
}

namespace {

// Whether the file at full (asked as clean below folder) really lies where
// it was asked: its real path inside the real path of the folder's
// first-level entry it is asked under. That entry may be a link the
// operator made (to a shared copy of the scripts, say); no link below it
// leads anywhere else, so a link planted among the produced files never
// hands out a file from outside.
bool InsideServedEntry(const std::string& folder, const std::string& clean, const std::string& full) {
  std::string top = folder;
  if (!top.empty() && top.back() == '/') top.pop_back();
  const std::size_t next = clean.find('/', 1);
  if (clean.size() > 1) top += clean.substr(0, next);
  char* realTop = ::realpath(top.c_str(), nullptr);
  char* realFull = ::realpath(full.c_str(), nullptr);
  bool inside = false;
  if (realTop && realFull) {
    const std::string t(realTop), f(realFull);
    inside = f == t || (f.size() > t.size() && f.compare(0, t.size(), t) == 0 &&
                        (t.back() == '/' || f[t.size()] == '/'));
  }
  std::free(realTop);
  std::free(realFull);
  return inside;
}

}  // namespace

void Server::ServeStatic(const std::string& prefix, const std::string& folder,
                         const std::shared_ptr<App>& app, HttpRequest& r, ResponseWriter& w) {
  w.Headers().Add("Vary", "Accept-Encoding");
  std::string rel = r.Path.substr(std::min(prefix.size(), r.Path.size()));
  std::string upath = "/" + rel;

  // Exports and mailed files: only for a visitor with an active session.
  std::string first = rel.substr(0, rel.find('/'));
  const bool privateFolder = std::find(PrivateStaticFolders.begin(), PrivateStaticFolders.end(),
                                       first) != PrivateStaticFolders.end();
  if (privateFolder) {
    WebContext k(ResponseConfig(), this, r, w);
    bool allowed = app && app->StaticAccess
                       ? app->StaticAccess(k)
                       : !toolkit::ToString(k.PeekSession("sessionid")).empty();
    if (!allowed) {
      WriteText(w, 403, "403 Forbidden");
      return;
    }
    w.Headers().Set("Cache-Control", "no-store");
  }

  const std::string indexSuffix = "/index.html";
  if (upath.size() >= indexSuffix.size() &&
      upath.compare(upath.size() - indexSuffix.size(), indexSuffix.size(), indexSuffix) == 0) {
    std::string dir = r.Path.substr(0, r.Path.size() - (indexSuffix.size() - 1));
    Redirect(r, w, EscapePath(dir) + (r.RawQuery.empty() ? "" : "?" + r.RawQuery), 301);
    return;
  }

  std::string clean = CleanPath(upath);
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  std::string full = folder;
  if (!full.empty() && full.back() == '/') full.pop_back();
  full += clean;
  struct stat st{};
  if (::stat(full.c_str(), &st) != 0) {
    if (errno == EACCES) {
      WriteText(w, 403, "403 Forbidden");
    } else {
      WriteText(w, 404, "404 page not found");
    }
    return;
  }
  if (!InsideServedEntry(folder, clean, full)) {
    WriteText(w, 404, "404 page not found");
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (r.Path.empty() || r.Path.back() != '/') {
      Redirect(r, w, WithQuery(EscapePath(r.Path + "/"), r), 301);
      return;
    }
    std::string index = full + (full.back() == '/' ? "" : "/") + "index.html";
    if (::stat(index.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      WriteText(w, 404, "404 page not found");  // folders are never listed
      return;
    }
    full = index;
  } else if (!r.Path.empty() && r.Path.back() == '/') {
    std::string noSlash = r.Path.substr(0, r.Path.size() - 1);
    Redirect(r, w, WithQuery(EscapePath(noSlash), r), 301);
    return;
  }

  // A produced file is its maker's: another visitor is told no more than
  // that it is not theirs.
  if (privateFolder && S_ISREG(st.st_mode) && app && app->StaticFileAccess) {
    WebContext k(ResponseConfig(), this, r, w);
    if (!app->StaticFileAccess(k, full)) {
      WriteText(w, 403, "403 Forbidden");
      return;
    }
  }

  // A produced file's name is made (an empty file) before its content,
  // which a background job writes aside and moves in when whole: until then
  // it is not served as if it were the file.
  if (privateFolder && S_ISREG(st.st_mode) && st.st_size == 0) {
    w.Headers().Set("Retry-After", "5");
    WriteText(w, 409, kFileNotReadyText);
    return;
  }

  std::time_t mtime = st.st_mtime;
  std::string ims = r.Headers.Get("If-Modified-Since");
  std::time_t imsTime = 0;
  if (!ims.empty() && ParseHttpTime(ims, imsTime) && mtime <= imsTime) {
    w.Headers().Set("Last-Modified", HttpTime(mtime));
    w.WriteHeader(304);
    return;
  }
  std::string type = TypeByExtension(full);
  if (type.empty()) {
    std::string head;
    if (!ReadWholeFile(full, head, 512)) {
      WriteText(w, 403, "403 Forbidden");
      return;
    }
    type = DetectContentType(head);
  }
  w.Headers().Set("Content-Type", type);
  w.Headers().Set("Last-Modified", HttpTime(mtime));
  // The report pages show their PDFs in the page itself: those may be
  // framed by this server's own pages (every other answer never is).
  if (type == "application/pdf") w.Headers().Set("X-Frame-Options", "SAMEORIGIN");
  std::uint64_t size = std::uint64_t(st.st_size);
  if (size >= kGzipMinSize && size <= kGzipMaxSize && r.Method != "HEAD" && AcceptsGzip(r)) {
    std::string content, zipped;
    if (ReadWholeFile(full, content) && Gzip(content, zipped)) {
      w.Headers().Set("Content-Encoding", "gzip");
      w.WriteHeader(200);
      w.Write(zipped);
      return;
    }
  }
  w.WriteHeader(200);
  w.SetFileBody(full, size);
}

void Server::Serve(HttpRequest& r, ResponseWriter& w) {
  std::string path = r.Path;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::string clean = CleanPath(path);
  if (clean != path) {
    Redirect(r, w, WithQuery(EscapePath(clean), r), 301);
    return;
  }
  r.Path = path;
  if (auto it = routes_.find(path); it != routes_.end()) {
    it->second(r, w);
    return;
  }
  if (path.back() != '/' && routes_.count(path + "/")) {
    Redirect(r, w, WithQuery(EscapePath(path + "/"), r), 301);
    return;
  }
  for (const std::string& p : subtrees_) {
    if (path.compare(0, p.size(), p) == 0) {
      routes_.find(p)->second(r, w);
      return;
    }
  }
  WriteText(w, 404, "404 page not found");
}

// ---- listening and stopping ----

toolkit::Error Server::Start() {
  std::string addr = GetAddress();
  {
    std::lock_guard<std::mutex> lock(stopMu_);
    stopSignalled_ = false;
  }
  Log()->Info("Start listening on server " + addr);
  if (UseSSL && (CertificatePath.empty() || PrivateKeyPath.empty())) {
    const char* msg = "Both certificate.pem and privatekey.pem full path should be defined when using SSL";
    Log()->Error(msg);
    return toolkit::Error::New(msg);
  }
  detail::ListenSettings ls;
  ls.Address = addr;
  ls.TLS = UseSSL;
  ls.CertificatePath = CertificatePath;
  ls.PrivateKeyPath = PrivateKeyPath;
  ls.MaxConnections = MaxConnections;
  ls.MaxConnectionsPerClient = MaxConnectionsPerClient;
  ls.HeaderDeadline = HeaderDeadline;
  ls.BodyMemoryBytes = BodyMemoryBytes;
  ls.BodyIdleTimeout = BodyIdleTimeout;
  ls.SpoolFolder = SpoolFolder;
  if (toolkit::Error e = detail::Listener::Open(*this, ls, listener_)) {
    Log()->Error(e.Text());
    return e;
  }
  return {};
}

void Server::Wait() {
  std::unique_lock<std::mutex> lock(stopMu_);
  stopCv_.wait(lock, [this] { return stopSignalled_; });
}

toolkit::Error Server::Listen() {
  if (toolkit::Error e = Start()) return e;
  Wait();
  return {};
}

void Server::Stop() {
  Log()->Infof("Stopping server %s", Address);
  std::lock_guard<std::mutex> lock(stopMu_);
  stoppers_.emplace_back([this](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(m);
    // One second leaves time to finish the answer that asked for the stop.
    cv.wait_for(l, st, std::chrono::seconds(1), [] { return false; });
    std::lock_guard<std::mutex> g(stopMu_);
    stopSignalled_ = true;
    stopCv_.notify_all();
  });
}

void Server::Shutdown() {
  if (listener_) {
    listener_->Close();
    listener_.reset();
  }
  std::vector<std::jthread> stoppers;
  {
    std::lock_guard<std::mutex> lock(stopMu_);
    stoppers.swap(stoppers_);
  }
  stoppers.clear();  // requests stop and joins
}

std::uint16_t Server::Port() const { return listener_ ? listener_->Port() : 0; }

// ---- the container ----

namespace {

FnContent StatusContainer(std::function<std::string()> notReady) {
  return [notReady](WebContext& k) -> toolkit::Value {
    if (notReady) {
      if (std::string why = notReady(); !why.empty()) {
        k.Config.OutputType = OutputType::None;
        WriteText(k.Writer, 503, "Wendle Server is not ready: " + why);
        return {};
      }
    }
    k.Config.OutputType = OutputType::HTML;
    return toolkit::Value("Wendle Server is up and running\n");
  };
}

FnContent StopContainer(Server* s) {
  return [s](WebContext& k) -> toolkit::Value {
    if (!IsLoopbackAddr(k.Request.RemoteAddr)) {
      k.Config.OutputType = OutputType::None;
      WriteText(k.Writer, 403, "403 Forbidden");
      return {};
    }
    k.Config.OutputType = OutputType::HTML;
    s->Stop();
    return toolkit::Value("Wendle Server (" + s->Address + ") will be stopped. Bye\n");
  };
}

FnContent IndexContainer(FnContent root, FnContent page) {
  return [root, page](WebContext& k) -> toolkit::Value {
    std::string url = k.Request.URL();
    if (LowerAscii(url).rfind("/page/", 0) == 0) {
      std::string id = url;
      for (std::size_t p; (p = id.find("/page/")) != std::string::npos;) id.replace(p, 6, "/");
      id = id.substr(0, id.find('?'));
      k.Request.Headers.Set("PAGE_ID", id);
      if (page) return page(k);
      WriteText(k.Writer, 404, "404 Page not found");
      return {};
    }
    if (root) return root(k);
    WriteText(k.Writer, 404, "404 Page not found");
    return {};
  };
}

}  // namespace

std::shared_ptr<Server> NewContainer(const AppContainerConfig& c, const OtherRoutes& otherRoutes,
                                     const std::map<std::string, std::shared_ptr<App>>& apps) {
  auto s = std::make_shared<Server>(c.Address);
  s->MaxBodyBytes = c.MaxBodyBytes;
  s->BodyLimitSetting = c.BodyLimitSetting;
  s->AnonymousDecodeBytes = c.AnonymousDecodeBytes;
  s->AnonymousBodyBytes = c.AnonymousBodyBytes;
  s->SessionBodyBytes = c.SessionBodyBytes;
  s->BodyMemoryBytes = c.BodyMemoryBytes;
  s->MaxConnections = c.MaxConnections;
  s->MaxConnectionsPerClient = c.MaxConnectionsPerClient;
  s->LogURLFilter = c.LogURL;
  // Before the registration below, whose lines are debug lines.
  s->Log()->LogDebug = c.DebugLog;
  if (!c.CertificatePath.empty() || !c.PrivateKeyPath.empty()) {
    s->UseSSL = true;
    s->CertificatePath = c.CertificatePath;
    s->PrivateKeyPath = c.PrivateKeyPath;
  }
  for (const auto& [name, app] : apps) {
    if (!app) continue;
    std::string routeName = LowerAscii(name);
    std::vector<std::string> includes;
    if (!app->ViewsPath.empty()) includes = ViewIncludeFiles(app->ViewsPath);
    s->Log()->Info("Scan application " + routeName + " for controller registration");
    for (const auto& [key, entry] : app->Controllers()) {
      ResponseConfig cfg;
      cfg.AppName = name;
      cfg.App = app;
      cfg.ViewsPath = app->ViewsPath;
      cfg.LayoutTemplate = app->LayoutTemplate;
      cfg.IncludeFiles = includes;
      if (toolkit::Error e = s->RegisterWithConfig(entry, routeName, cfg)) s->Log()->Error(e.Text());
    }
    for (const std::string& route : app->LargeBodyRoutes) {
      s->AllowLargeBody(FixUrlPath(routeName + "/" + route, true, false),
                        {app->LargeBodyAccess, app->LargeBodySpoolFolder});
    }
    for (const auto& [key, folder] : app->Statics()) {
      s->RouteStatic(routeName + "/" + key, folder, app);
    }
  }
  s->Route("/status", StatusContainer(c.NotReady));
  if (c.AllowStop) s->Route("/stop", StopContainer(s.get()));

  FnContent root, page;
  for (const auto& [key, fn] : otherRoutes) {
    if (key == "/") root = fn;
    if (key == "page") page = fn;
  }
  ResponseConfig rootCfg;
  rootCfg.OutputType = OutputType::None;
  s->RouteWithConfig("/", IndexContainer(root, page), rootCfg);

  for (const auto& [key, fn] : otherRoutes) {
    std::string lower = LowerAscii(key);
    if (lower == "prerequest") {
      s->PreRequest(fn);
    } else if (lower == "postrequest") {
      s->PostRequest(fn);
    } else if (key == "/" || key == "page") {
      continue;
    } else {
      std::string path = key.empty() || key.front() != '/' ? "/" + key : key;
      std::string lp = LowerAscii(path);
      if (lp == "/" || lp == "/page") continue;
      s->Route(path, fn);
    }
  }
  return s;
}

toolkit::Outcome<std::shared_ptr<Server>> StartContainerWithFn(const AppContainerConfig& c,
                                                               const OtherRoutes& otherRoutes) {
  std::shared_ptr<Server> s = NewContainer(c, otherRoutes, Apps());
  if (toolkit::Error e = s->Listen()) return {s, e};
  return {s, {}};
}

}  // namespace wendle
