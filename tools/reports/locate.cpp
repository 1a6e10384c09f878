/*
 * Turns a program's place on disk into an open database session. OpenEditionDatabase runs the
 * chain: climb from the executable's folder to the application folder, read the edition's
 * configuration, derive the dial settings, connect; the first step that fails ends it with a
 * message. EmbeddedSocketPath decides between the two kinds of host, and its empty result is what
 * the other functions test to recognise a remote one. No state is kept between calls.
 */
#include "reports/locate.h"

#include <filesystem>
#include <system_error>

#include "docstore/wire/wire.h"
#include "toolkit/fmt.h"

namespace reports {

namespace fs = std::filesystem;
using toolkit::Error;

toolkit::Outcome<std::string> FindAppFolder(const std::string& start) {
  return FindAppFolder(start, "live");
}

toolkit::Outcome<std::string> FindAppFolder(const std::string& start, const std::string& edition) {
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(start), ec);
  if (ec) return {"", Error::New("cannot resolve folder " + start + ": " + ec.message())};
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) {
    dir = dir.parent_path();  // "a/b/" -> "a/b"
  }
  // The start folder is tested before its parents, so the nearest match wins. With the error code
  // passed in, a candidate that is missing or cannot be examined counts as no match instead of
  // throwing, and the climb goes on.
  while (true) {
    if (fs::is_regular_file(dir / edition / "conf" / "app.conf", ec)) return {dir.string(), {}};
    // The parent of the root is the root itself, so the climb must stop here or it would never
    // end.
    if (dir == dir.root_path() || !dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return {"", Error::New("no " + edition + "/conf/app.conf found in " + start + " or any folder above it")};
}

// Works on the path text alone, without touching the disk. "/srv/app/2016/modules/reportjoin"
// gives "2016"; "/modules/x" has no name above "modules" and gives "live". The name is not
// compared with the known editions, so the caller has to check it.
std::string EditionOfProgramFolder(const std::string& folder) {
  fs::path dir = fs::path(folder).lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();  // "a/b/" -> "a/b"
  const fs::path modules = dir.parent_path();
  if (dir.has_filename() && modules != dir && modules.filename() == "modules" &&
      modules.has_parent_path() && modules.parent_path() != modules &&
      !modules.parent_path().filename().empty()) {
    return modules.parent_path().filename().string();
  }
  return "live";
}

std::string EmbeddedSocketPath(const std::string& host, const std::string& appFolder) {
  static const std::string kEmbedded = "embedded";
  fs::path folder;
  if (host == kEmbedded) {
    folder = fs::path(appFolder) / "data";
  } else if (host.rfind(kEmbedded + ":", 0) == 0 && host.size() > kEmbedded.size() + 1) {
    // The prefix and its colon take 9 characters, so "embedded:store" leaves "store", which then
    // lands below the application folder.
    folder = fs::path(host.substr(kEmbedded.size() + 1));
    if (folder.is_relative()) folder = fs::path(appFolder) / folder;
  } else if (host == kEmbedded + ":") {
    folder = fs::path(appFolder) / "data";
  } else {
    return "";
  }
  return (folder / docstore::wire::kSocketFileName).lexically_normal().string();
}

toolkit::Outcome<docstore::DialInfo> DialInfoFor(const config::ConfigMap& cfg,
                                                 const std::string& appFolder) {
  docstore::DialInfo info;
  std::string host = cfg.Get("host");
  info.database = cfg.Get("database");
  if (host.empty()) return {info, Error::New("the configuration names no database host")};
  if (info.database.empty()) return {info, Error::New("the configuration names no database")};
  std::string socket = EmbeddedSocketPath(host, appFolder);
  info.host = socket.empty() ? host : docstore::wire::SocketUri(socket);
  // The socket serves the server's session as it is; credentials only go to
  // a real server.
  if (socket.empty() && !cfg.Get("username").empty()) {
    info.username = cfg.Get("username");
    info.password = cfg.Get("password");
    // Reached only with a user name set; a missing or empty "source" falls back to "admin".
    info.authDatabase = cfg.Get("source").empty() ? "admin" : cfg.Get("source");
  }
  info.timeoutSeconds = 10;
  return {info, {}};
}

namespace {

// A host text fit for messages: the password of a URI is masked (a password
// may hold "@" or "/" itself).
std::string HostForMessage(const std::string& host) { return toolkit::WithoutCredentials(host); }

}  // namespace

std::string ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable link the current folder stands in, and if that fails too the result is an
  // empty string.
  if (ec) return fs::current_path(ec).string();
  return exe.parent_path().string();
}

toolkit::Outcome<std::shared_ptr<docstore::Session>> OpenLiveDatabase(std::string& where) {
  return OpenEditionDatabase("live", where);
}

toolkit::Outcome<std::shared_ptr<docstore::Session>> OpenEditionDatabase(const std::string& edition,
                                                                          std::string& where) {
  auto app = FindAppFolder(ProgramFolder(), edition);
  if (app.err) return {nullptr, app.err};
  std::string confPath = (fs::path(app.value) / edition / "conf" / "app.conf").string();
  config::ConfigMap cfg = config::ReadFile(confPath);
  if (cfg.empty()) return {nullptr, Error::New("cannot read " + confPath)};
  auto info = DialInfoFor(cfg, app.value);
  if (info.err) return {nullptr, Error::New(info.err.Text() + " (" + confPath + ")")};
  // Derived again from the same host and folder, because the dial settings hold only the finished
  // URI. `where` is filled from here on; earlier failures leave it untouched.
  std::string socket = EmbeddedSocketPath(cfg.Get("host"), app.value);
  where = (socket.empty() ? HostForMessage(cfg.Get("host")) : "socket " + socket) + ", database " +
          info.value.database;
  // Testing for the socket before dialling lets the message point to the server process. A socket
  // that exists but does not answer is reported by the dial below.
  if (!socket.empty()) {
    std::error_code ec;
    if (!fs::is_socket(socket, ec)) {
      return {nullptr, Error::New("no database socket at " + socket +
                                  " (the server holds the embedded database; is it running?)")};
    }
  }
  auto session = docstore::Dial(info.value);
  if (session.err) return {nullptr, Error::New("cannot connect to " + where + ": " + session.err.Text())};
  return session;
}

}  // namespace reports
