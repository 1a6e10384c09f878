/*
 * Reads key=value text into a map and opens a database connection from it. PrepareConnection goes
 * from an edition name through ConfigPath and ReadFile to Parse, then hands the map to
 * PrepareConnectionFrom, which asks holdra for a "mongo" connection and connects it. A file that
 * cannot be opened is logged through StdLog and gives an empty map, so the connection is then
 * tried with empty texts. Two things outlive a call: the folder cached in Wd and the mutex in
 * StdLog.
 */
#include "config/config.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "holdra/connection.h"
#include "toolkit/fmt.h"

namespace config {

std::string ConfigMap::Get(std::string_view key) const {
  auto it = items_.find(key);
  return it == items_.end() ? std::string() : it->second;
}

bool ConfigMap::Has(std::string_view key) const { return items_.find(key) != items_.end(); }

const std::string& Wd() {
  static const std::string wd = [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path dir;
    if (!ec && exe.has_parent_path()) {
      dir = exe.parent_path().lexically_normal();
    } else {
      // This overload reports through ec instead of throwing. If it fails too, dir stays empty and
      // the result below is "/".
      dir = std::filesystem::current_path(ec);
    }
    std::string s = dir.string();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
  }();
  return wd;
}

ConfigMap Parse(std::string_view text) {
  ConfigMap out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // With no line feed left, text becomes empty and the loop ends after this line. Without the
    // test, npos + 1 would wrap to 0 and the same text would be read forever.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);  // to the end of the line, "=" and all
    out.Set(std::string(key), std::string(value));
  }
  return out;
}

ConfigMap ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, before later calls can change errno; a zero is reported as ENOENT.
    int err = errno;
    std::string reason = std::strerror(err ? err : ENOENT);
    if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    StdLog("open " + path + ": " + reason);
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str());
}

std::string ConfigPath(std::string_view edition) {
  return Wd() + std::string(edition) + "/conf/app.conf";
}

ConfigMap ReadConfig(std::string_view edition) { return ReadFile(ConfigPath(edition)); }

toolkit::Outcome<std::shared_ptr<holdra::IConnection>> PrepareConnectionFrom(
    const ConfigMap& cfg, std::int64_t timeoutSeconds) {
  auto ci = std::make_shared<holdra::ConnectionInfo>();
  ci->Host = cfg.Get("host");
  ci->Database = cfg.Get("database");
  ci->UserName = cfg.Get("username");
  ci->Password = cfg.Get("password");
  ci->Settings = toolkit::M{{"timeout", toolkit::Value(timeoutSeconds)}};
  // The embedded store's memory budget, when the file gives a number.
  const std::string budget = cfg.Get("storememorymb");
  std::int64_t mb = 0;
  const auto [end, ec] = std::from_chars(budget.data(), budget.data() + budget.size(), mb);
  // The whole text must be a number: "512" passes, "1g" stops at the g, " 7" fails because
  // from_chars skips no spaces, and "-5" parses but is negative. A refused text leaves the setting
  // absent, not 0.
  if (!budget.empty() && ec == std::errc() && end == budget.data() + budget.size() && mb >= 0)
    ci->Settings.Set("storememorymb", toolkit::Value(mb));
  auto made = holdra::NewConnection("mongo", ci);
  if (made.err) return {nullptr, made.err};
  // A connection that was made but failed to connect is closed here, since the caller gets a null
  // value and could not close it.
  if (toolkit::Error e = made.value->Connect()) {
    made.value->Close();
    return {nullptr, e};
  }
  return made;
}

toolkit::Outcome<std::shared_ptr<holdra::IConnection>> PrepareConnection(
    std::string_view edition, std::int64_t timeoutSeconds) {
  return PrepareConnectionFrom(ReadConfig(edition), timeoutSeconds);
}

void StdLog(std::string_view msg) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line.append(toolkit::LogSafe(msg));
  if (line.back() != '\n') line += '\n';
  static std::mutex mu;
  // Held over write and flush, so lines from several threads do not mix.
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace config
