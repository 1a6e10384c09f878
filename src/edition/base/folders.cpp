/*
 * Builds folder names by nesting: UserFileFolder extends AssetsFolder, which extends AppFolder,
 * and WithSlash cleans each stage so that a file name can be appended directly.
 */
#include "edition/base/folders.h"

#include <filesystem>

#include "config/config.h"
#include "edition/base/profile.h"

namespace edition {

namespace {

std::string WithSlash(std::filesystem::path p) {
  std::string out = p.lexically_normal().native();  // POSIX: the generic form
  // Normalizing leaves an empty path empty; adding a slash to that would name the root, not the
  // working folder.
  if (out.empty()) return "./";
  if (out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

std::string AppFolder(std::string_view path) {
  if (path.empty()) return WithSlash(config::Wd());
  return WithSlash(std::filesystem::path(path));
}

std::string AssetsFolder(std::string_view edition, std::string_view path) {
  return WithSlash(std::filesystem::path(AppFolder(path)) / edition / "assets");
}

std::string AssetsFolder(const EditionProfile& profile, std::string_view path) {
  return AssetsFolder(profile.Name, path);
}

std::string UserFileFolder(std::string_view edition, std::string_view path,
                           std::string_view sub) {
  while (!sub.empty() && sub.front() == '/') sub.remove_prefix(1);  // stays below temp/
  // Joining an absolute path discards everything to its left, so the leading slashes must be gone
  // by now: "/etc" ends as "temp/etc/".
  return WithSlash(std::filesystem::path(AssetsFolder(edition, path)) / "temp" / sub);
}

std::string UserFileFolder(const EditionProfile& profile, std::string_view path,
                           std::string_view sub) {
  return UserFileFolder(profile.Name, path, sub);
}

}  // namespace edition
