/*
 * Keeps the process-wide application registry and default output type, and implements the
 * controller, static-folder and POST-only rules of an application plus the helpers that find view
 * include files. Registry access goes through one mutex, while an App's own maps and callbacks
 * have no lock, so they must be filled before other threads use the App. Controller and route
 * names are folded to lower case on lookup or storage, so the strings they are matched against
 * must be lower case too.
 */
#include "wendle/app.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "toolkit/fmt.h"
#include "toolkit/record.h"

namespace wendle {

namespace {

// Held as an int where 0 is OutputType::Unset. Being atomic, it can be read by request threads
// without a lock.
std::atomic<int> g_defaultOutputType{0};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// Built on first use, so registration also works during static initialisation of other units.
// Callers hold RegistryMutex() while using the reference.
std::map<std::string, std::shared_ptr<App>>& Registry() {
  static std::map<std::string, std::shared_ptr<App>> apps;
  return apps;
}

using toolkit::LowerAscii;

// Appends to out the files whose names start with "_", with rel, which is empty or ends in "/",
// put in front. Folders are entered whatever their own names are.
void ListIncludes(const std::filesystem::path& dir, const std::string& rel,
                  std::vector<std::string>& out) {
  // The error_code forms keep an unreadable or absent folder from throwing: the loop just ends and
  // adds nothing more.
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  // Directory iteration order is unspecified, so sorting makes the result repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    // A separate code per entry: if its type cannot be read, the entry is treated as a file.
    std::error_code dec;
    if (e.is_directory(dec)) {
      ListIncludes(e.path(), rel + name + "/", out);
    } else if (!name.empty() && name[0] == '_') {
      out.push_back(rel + name);
    }
  }
}

}  // namespace

std::string OutputTypeString(OutputType t) {
  switch (t) {
    case OutputType::None: return "None";
    case OutputType::Template: return "Template";
    case OutputType::HTML: return "HTML";
    case OutputType::JSON: return "JSON";
    case OutputType::Byte: return "Byte";
    default: return "N/A";
  }
}

OutputType DefaultOutputType() { return OutputType(g_defaultOutputType.load()); }
void SetDefaultOutputType(OutputType t) { g_defaultOutputType.store(int(t)); }

// A stored value that counts as empty, such as 0 or "", also gives def, as M::Get with a default
// decides.
toolkit::Value ResponseConfig::Data(std::string_view key, const toolkit::Value& def) const {
  return data_.Get(key, def);
}

void ResponseConfig::SetData(std::string_view key, toolkit::Value value) {
  data_.Set(key, std::move(value));
}

toolkit::Error App::RegisterEntry(ControllerEntry e) {
  if (!e.Object || !e.Info) return RegisterError();
  // The key is computed from Info, which the entry only points to, and replaces any controller
  // already stored under the same lower-case name.
  controllers_[LowerAscii(e.Info->TypeName)] = std::move(e);
  return {};
}

toolkit::Error App::RegisterError() {
  return toolkit::Error::New("Unable to register <nil>, type is not pointer \n");
}

void App::Static(const std::string& prefix, const std::string& path) {
  if (path.empty()) {
    statics_.erase(prefix);
  } else {
    statics_[prefix] = path;
  }
}

void App::SetValidation(bool require, std::function<bool(WebContext&)> fnValidate,
                        std::function<std::string(WebContext&)> fnRedirect) {
  requireValidation_ = require;
  fnValidate_ = std::move(fnValidate);
  fnRedirectUrl_ = std::move(fnRedirect);
}

void RegisterApp(const std::string& name, std::shared_ptr<App> app) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry()[name] = std::move(app);
}

// Returns a copy made under the lock, so callers can iterate freely; the App objects themselves
// are still shared.
std::map<std::string, std::shared_ptr<App>> Apps() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registry();
}

std::vector<std::string> GetIncludeFiles(const std::string& dirname) {
  std::vector<std::string> out;
  ListIncludes(dirname, "", out);
  return out;
}

// Works on text alone and never touches the disk. For "web/acl/views/" the slash is dropped,
// "views" is checked and cut, "acl" is checked, and "web/shared/views/" results.
std::string SharedViewsFolder(const std::string& viewsPath) {
  std::string p = viewsPath;
  while (!p.empty() && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos || p.compare(slash + 1, std::string::npos, "views") != 0) return "";
  p.resize(slash);  // <root>/<app>
  slash = p.rfind('/');
  // The shared folder has no shared folder of its own, so its files are not listed twice. A path
  // with no "/" before the application name, such as "acl/views", also gives "".
  if (slash == std::string::npos || p.compare(slash + 1, std::string::npos, "shared") == 0) return "";
  return p.substr(0, slash + 1) + "shared/views/";
}

std::vector<std::string> ViewIncludeFiles(const std::string& viewsPath) {
  std::vector<std::string> out = GetIncludeFiles(viewsPath);
  const std::string shared = SharedViewsFolder(viewsPath);
  if (!shared.empty()) {
    std::vector<std::string> more = GetIncludeFiles(shared);
    out.insert(out.end(), more.begin(), more.end());
    // std::unique removes only neighbouring duplicates, so the merged names must be sorted first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

bool App::ChangesData(std::string_view method) const {
  for (const std::string& p : DataChangingPrefixes) {
    if (method.size() < p.size() || method.compare(0, p.size(), p) != 0) continue;
    // The size test comes first, so the character after the prefix is read only when there is one.
    // With the prefix "Do", "DoUpload" matches on "U" while "Download" fails on "w".
    if (method.size() == p.size() || (method[p.size()] >= 'A' && method[p.size()] <= 'Z')) return true;
  }
  return false;
}

bool App::PostOnly(std::string_view controller, std::string_view method) const {
  // Only the arguments are lowered here, so an entry of PostOnlyRoutes containing capitals would
  // never match.
  const std::string route = LowerAscii(controller) + "/" + LowerAscii(method);
  return std::find(PostOnlyRoutes.begin(), PostOnlyRoutes.end(), route) != PostOnlyRoutes.end();
}

std::string FixUrlPath(std::string_view urlPath, bool preSlash, bool postSlash) {
  std::string p = LowerAscii(urlPath);
  if (preSlash && (p.empty() || p.front() != '/')) p.insert(p.begin(), '/');
  // Runs after the front slash is added, so an empty path with both flags becomes "/" and not
  // "//".
  if (postSlash && (p.empty() || p.back() != '/')) p.push_back('/');
  return p;
}

}  // namespace wendle
