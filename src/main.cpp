// Process entry. The editions wire themselves first (live, then 2016); then
// the container serves their routes together with the root route "/" and
// the access-log hook, on the address of the live configuration file. An
// edition whose database another process still holds after the wait ends
// the process with status 1 before anything is served.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "edition/routes/access.h"
#include "edition/wiring/wiring.h"
#include "holdra/connection.h"
#include "2016/webext/profile.h"
#include "live/webext/profile.h"
#include "toolkit/allocator.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/memceiling.h"
#include "wendle/wendle.h"

namespace {

struct EditionStart {
  const char* name;
  std::function<edition::Wiring()> start;
};

// The editions' start functions, in the order they run: live first, then
// 2016. Each puts its application into the framework's registry.
const std::vector<EditionStart>& Editions() {
  static const std::vector<EditionStart> editions = {
      {"live", [] { return live::Start(); }},
      {"2016", [] { return ed2016::Start(); }},
  };
  return editions;
}

// Why the server is not ready: the editions whose database is not open
// (each started without one and answers no route that needs it).
std::string NotReadyReason(const std::vector<std::pair<std::string, edition::Wiring>>& started) {
  std::string why;
  for (const auto& [name, w] : started) {
    if (w.Base && w.Base->Ctx.Connection) continue;
    if (!why.empty()) why += "; ";
    why += "the " + name + " edition's database is not open";
  }
  return why;
}

// Whether the edition's application has the controller with that route.
bool HasRoute(const std::string& edition, const std::string& controller, const std::string& method) {
  const auto apps = wendle::Apps();
  auto app = apps.find(edition);
  if (app == apps.end() || !app->second) return false;
  for (const auto& [name, entry] : app->second->Controllers()) {
    if (!entry.Info || entry.Info->TypeName != controller) continue;
    for (const wendle::ControllerRoute& r : entry.Info->Routes) {
      if (r.Name == method) return true;
    }
  }
  return false;
}

// "/" and every path no other route claims: a visitor with a session goes to
// the edition's dashboard, one without to its login page, unless coming from
// the login page itself. The edition is 2016 when the URL mentions it.
toolkit::Value RootHandler(wendle::WebContext& k) {
  std::string url = k.Request.URL();
  std::string edition = url.find("2016") != std::string::npos ? "2016" : "live";
  // An edition that did not start (its database could not be reached) has
  // no pages: say so instead of sending the browser round in circles.
  if (!wendle::Apps().count(edition)) {
    k.Writer.WriteHeader(503);
    k.Writer.Write(toolkit::Sprintf("The %s edition is not available: its database could not be reached at start.", edition));
    return {};
  }
  std::string user = toolkit::ToString(k.Session("username"));
  std::string sid = toolkit::ToString(k.Session("sessionid"));
  // 302, not 301: a browser keeps a 301, and after logout "/" would still
  // lead to the dashboard.
  if (!user.empty() || !sid.empty()) {
    const std::string dashboard = toolkit::Sprintf("/%s/dashboard/default", edition);
    // While an edition has no dashboard route, its path lands here too: send
    // the visitor to the edition's titles page instead, or answer 404 when
    // that has no route either (never a redirect back to the dashboard).
    if (k.Request.URL().rfind(dashboard, 0) == 0) {
      if (HasRoute(edition, "TitleController", "Default")) {
        wendle::Redirect(k.Request, k.Writer, toolkit::Sprintf("/%s/title/default", edition), 302);
        return {};
      }
      k.Writer.WriteHeader(404);
      k.Writer.Write("404 page not found");
      return {};
    }
    wendle::Redirect(k.Request, k.Writer, dashboard, 302);
    return {};
  }
  if (k.Request.Headers.Get("Referer").find("/acluser/default") == std::string::npos) {
    wendle::Redirect(k.Request, k.Writer, toolkit::Sprintf("/%s/acluser/default", edition), 302);
  }
  return {};
}

toolkit::Value AccessLog(wendle::WebContext& k) {
  // The password-reset page's query carries the token: it is not logged.
  config::StdLog("Accessing " + edition::routes::RequestLogURL(k.Request));
  return {};
}

// SIGUSR1 has the server write where its memory is to its log (the store's
// collections in memory and what else it keeps), for an operator or a
// benchmark looking from outside. Blocked in every thread (set before any
// starts) and taken by this one.
void AccountOnSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread([set] {
    for (int sig = 0;;) {
      if (sigwait(&set, &sig) != 0) continue;
      std::string text = docstore::embedded::MemoryAccount();
      // The routes' kept answers beside the store's own account.
      const auto kept = edition::analysis::KeptAnswers::Shared().Counts();
      text += "  kept answers " + std::to_string(kept.entries) + " entries, " +
              std::to_string(kept.bytes >> 10) + " KB; hits " + std::to_string(kept.hits) + ", misses " +
              std::to_string(kept.misses) + ", kept " + std::to_string(kept.kept) + "\n";
      const auto longs = edition::analysis::KeptLongAnswers::Shared().Counts();
      text += "  kept long answers " + std::to_string(longs.entries) + " entries, " +
              std::to_string(longs.bytes >> 10) + " KB compressed (" + std::to_string(longs.textBytes >> 20) +
              " MB of text, charged as answers); hits " + std::to_string(longs.hits) + ", misses " +
              std::to_string(longs.misses) + ", kept " + std::to_string(longs.kept) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
  }).detach();
}

}  // namespace

int main() {
  toolkit::SetUpAllocator();
  AccountOnSignal();
  std::vector<std::pair<std::string, edition::Wiring>> editions;
  for (const EditionStart& e : Editions()) {
    edition::Wiring w = e.start();
    if (!w.Refused.empty()) {
      // Another process still holds the database past the wait: serving
      // without it would only refuse every login.
      config::StdLog(w.Refused);
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
    editions.emplace_back(e.name, std::move(w));
  }
  const std::string notReady = NotReadyReason(editions);
  if (!notReady.empty()) config::StdLog("not ready: " + notReady);

  toolkit::Println("Starting Application");
  wendle::OtherRoutes other{{"/", RootHandler}, {"prerequest", AccessLog}};

  config::ConfigMap cfg = config::ReadConfig("live");
  wendle::AppContainerConfig c;
  c.Address = cfg.Get("runport") + ":" + cfg.Get("port");
  c.AllowStop = cfg.Get("enablestop") == "true";
  c.LogURL = edition::routes::RequestLogURL;
  // Editions' databases are opened at start only: what is not open now stays so.
  c.NotReady = [notReady] { return notReady; };
  c.DebugLog = cfg.Get("debuglog") == "true";
  c.CertificatePath = cfg.Get("certificatepath");
  c.PrivateKeyPath = cfg.Get("privatekeypath");
  if (long long mb = std::atoll(cfg.Get("maxbodymb").c_str()); mb > 0) {
    c.MaxBodyBytes = std::uint64_t(mb) << 20;
  }
  if (long long kb = std::atoll(cfg.Get("anonymousbodykb").c_str()); kb > 0) {
    c.AnonymousBodyBytes = std::uint64_t(kb) << 10;
  }
  if (long long mb = std::atoll(cfg.Get("sessionbodymb").c_str()); mb > 0) {
    c.SessionBodyBytes = std::uint64_t(mb) << 20;
  }
  if (long long mb = std::atoll(cfg.Get("bodymemorymb").c_str()); mb > 0) {
    c.BodyMemoryBytes = std::uint64_t(mb) << 20;
  }
  // The ceiling holds for the process as the system sees it.
  toolkit::MeasureResident(true);
  // Megabytes the big memory users together may hold (0: no ceiling).
  if (const std::string mb = cfg.Get("memoryceilingmb");
      !mb.empty() && mb.size() < 10 && mb.find_first_not_of("0123456789") == std::string::npos) {
    toolkit::SetMemoryCeiling(std::int64_t(std::atoll(mb.c_str())) << 20);
  }
  if (toolkit::MemoryCeiling() > 0) {
    toolkit::Println("Memory ceiling: " + std::to_string(toolkit::MemoryCeiling() >> 20) + " MB");
  } else {
    toolkit::Println("Memory ceiling: none");
  }
  if (long long n = std::atoll(cfg.Get("maxconnections").c_str()); n > 0) {
    c.MaxConnections = std::size_t(n);
  }
  if (const std::string n = cfg.Get("maxclientconnections");
      !n.empty() && n.size() < 10 && n.find_first_not_of("0123456789") == std::string::npos) {
    c.MaxConnectionsPerClient = std::size_t(std::atoll(n.c_str()));  // 0: no cap
  }

  wendle::SetDefaultOutputType(wendle::OutputType::Template);
  auto started = wendle::StartContainerWithFn(c, other);

  // Requests still in progress are cut off: the process ends here.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(started.err ? 1 : 0);
}
