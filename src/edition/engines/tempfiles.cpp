#include "edition/engines/tempfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "toolkit/bytes.h"

namespace edition::engines {

namespace fs = std::filesystem;

toolkit::Outcome<std::string> ReserveFile(const std::string& folder, std::string_view stem,
                                          std::string_view ext) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name = std::string(stem) + "_" +
                       toolkit::GenerateRandomString("0123456789abcdef", 16) + std::string(ext);
    const std::string path = (fs::path(folder) / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd >= 0) {
      ::close(fd);
      return {std::move(name), {}};
    }
    if (errno != EEXIST) {
      return {{}, toolkit::Error::New("open " + path + ": " + std::strerror(errno))};
    }
  }
  return {{}, toolkit::Error::New("open " + folder + ": no free file name")};
}

bool IsReservedName(std::string_view name, std::string_view stem, std::string_view ext) {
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
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const auto changed = fs::last_write_time(it->path(), ec);
    if (ec) continue;
    if (now - changed > maxAge) fs::remove(it->path(), ec);
  }
}

}  // namespace edition::engines
