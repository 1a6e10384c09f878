/*
 * Creates files under fresh random names and deletes produced ones once they are too old.
 * ReserveFile and IsReservedName share one name pattern, by which RemoveExpired picks files in a
 * single folder. RemoveExpiredBelow goes by file extension instead and walks a whole tree through
 * Sweep, asking ExportInUse before each removal. PrepareUserFoldersAtStart runs that walk over the
 * user roots after creating them and setting their mode.
 */
#include "edition/engines/tempfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "edition/base/folders.h"
#include "edition/base/profile.h"
#include "edition/engines/splitexport.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"

namespace edition::engines {

namespace fs = std::filesystem;

toolkit::Outcome<std::string> ReserveFile(const std::string& folder, std::string_view stem,
                                          std::string_view ext) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name = std::string(stem) + "_" +
                       toolkit::GenerateRandomString("0123456789abcdef", 16) + std::string(ext);
    const std::string path = (fs::path(folder) / name).string();
    // O_EXCL makes the check and the creation one step, so two requests cannot get the same file;
    // the empty file left behind holds the name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd >= 0) {
      ::close(fd);
      return {std::move(name), {}};
    }
    // Only a name already taken is worth another draw; a missing folder, say, would fail the same
    // way each time.
    if (errno != EEXIST) {
      return {{}, toolkit::Error::New("open " + path + ": " + std::strerror(errno))};
    }
  }
  return {{}, toolkit::Error::New("open " + folder + ": no free file name")};
}

bool IsReservedName(std::string_view name, std::string_view stem, std::string_view ext) {
  // 17 is the underscore plus 16 digits: stem "Report25Sep16" with ".pdf" needs 13 + 17 + 4 = 34
  // characters. Checked first, it keeps the indexing below in range.
  if (name.size() != stem.size() + 17 + ext.size()) return false;
  if (name.substr(0, stem.size()) != stem || name[stem.size()] != '_') return false;
  if (name.substr(name.size() - ext.size()) != ext) return false;
  for (char c : name.substr(stem.size() + 1, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void RemoveExpired(const std::string& folder, std::string_view stem, std::string_view ext,
                   std::chrono::seconds maxAge, std::string_view keep) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == keep || !IsReservedName(name, stem, ext)) continue;
    // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const auto changed = fs::last_write_time(it->path(), ec);
    // The next increment resets ec, so one unreadable file does not end the walk.
    if (ec) continue;
    if (now - changed > maxAge) fs::remove(it->path(), ec);
  }
}

namespace {

bool ProducedKind(const fs::path& p) {
  static constexpr std::string_view kKinds[] = {".xlsx", ".zip", ".pdf", ".html", ".part"};
  const std::string ext = p.extension().string();
  for (std::string_view k : kKinds) {
    if (ext == k) return true;
  }
  return false;
}

bool Older(const fs::path& p, fs::file_time_type now, std::chrono::seconds maxAge) {
  std::error_code ec;
  const auto changed = fs::last_write_time(p, ec);
  return !ec && now - changed > maxAge;
}

// Sweeps one folder; depth 0 is root itself. True when the folder is empty
// afterwards.
bool Sweep(const fs::path& folder, int depth, fs::file_time_type now, std::chrono::seconds maxAge,
           bool partsToo, std::int64_t& removed) {
  std::error_code ec;
  bool empty = true;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec || fs::is_symlink(st)) {
      empty = false;
      continue;
    }
    if (fs::is_directory(st)) {
      // Its age before the sweep below changes it.
      const bool old = Older(p, now, maxAge);
      // With root "temp", "temp/pdf" is met at depth 0 and stays, while "temp/pdf/x" is met at
      // depth 1 and may go.
      const bool nowEmpty = Sweep(p, depth + 1, now, maxAge, partsToo, removed);
      // The kind folders right below root stay; deeper ones go when emptied.
      if (nowEmpty && depth >= 1 && old && !ExportInUse(p.string()) &&
          fs::remove(p, sec)) {
        ++removed;
        continue;
      }
      empty = false;
      continue;
    }
    const bool part = p.extension() == ".part";
    // A ".part" shares the name of what it becomes, which the export marks.
    const std::string key = part ? fs::path(p).replace_extension().string() : p.string();
    // partsToo waives the age for ".part" files only. A failed removal falls through, so the
    // folder counts as not empty.
    if (fs::is_regular_file(st) && ProducedKind(p) &&
        ((partsToo && part) || Older(p, now, maxAge)) && !ExportInUse(key) &&
        fs::remove(p, sec)) {
      ++removed;
      continue;
    }
    empty = false;
  }
  // A listing cut short by an error may have missed entries, so the folder is not reported empty.
  return empty && !ec;
}

}  // namespace

std::int64_t RemoveExpiredBelow(const std::string& root, std::chrono::seconds maxAge,
                                bool partsToo) {
  std::int64_t removed = 0;
  std::error_code ec;
  // symlink_status looks at the link itself, so a linked root is refused; a missing root gives 0
  // as well.
  if (fs::is_symlink(fs::symlink_status(root, ec)) || !fs::is_directory(root, ec)) return 0;
  (void)Sweep(fs::path(root), 0, fs::file_time_type::clock::now(), maxAge, partsToo, removed);
  return removed;
}

void PrepareUserFoldersAtStart(const EditionProfile& profile, const std::string& path) {
  const std::string assets = AssetsFolder(profile, path);
  std::int64_t removed = 0;
  for (std::string_view sub : kUserFileRoots) {
    const std::string root = assets + std::string(sub);
    if (toolkit::Error e = EnsureFolder(root)) {
      toolkit::Println(e.Text());
      // A root that cannot be made is logged and skipped; the others are still handled.
      continue;
    }
    struct stat st {};
    // lstat does not follow links, so when the root is a link the mode of its target is left
    // alone.
    if (::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      (void)::chmod(root.c_str(), kUserFolderMode);
    }
    removed += RemoveExpiredBelow(root, kTempFileRetention, true);
  }
  if (removed > 0) {
    toolkit::Println(profile.Name + ": " + std::to_string(removed) +
                     " expired user file(s) removed");
  }
}

}  // namespace edition::engines
