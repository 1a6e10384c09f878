/*
 * Packs files and whole folders into ZIP archives with minizip. ExtractDirectory creates a
 * ZipWriter on a ".part" file, lets Walk add the entries folder by folder, closes the writer and
 * renames the result into place. Entries are written strictly one after the other, each opened,
 * filled and closed before the next. The first error met is carried along through Walk and handed
 * to the caller at the end.
 */
#include "office/zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "office/filemode.h"

namespace office {

namespace fs = std::filesystem;
using toolkit::Error;

struct ZipWriter::State {
  // Null once Close has run; the other methods test it before they touch the archive.
  zipFile zf = nullptr;
  std::string path;
};

ZipWriter::ZipWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}

ZipWriter::~ZipWriter() { (void)Close(); }

toolkit::Outcome<std::unique_ptr<ZipWriter>> ZipWriter::Create(const std::string& path) {
  auto st = std::make_unique<State>();
  st->path = path;
  st->zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!st->zf) return {nullptr, Error::New("cannot create archive " + path)};
  return {std::unique_ptr<ZipWriter>(new ZipWriter(std::move(st))), {}};
}

namespace {

// Uses local time, because the ZIP date field carries no time zone. The month stays zero-based as
// in std::tm, but the year is given in full: tm_year 126 becomes 2026.
zip_fileinfo InfoAt(std::time_t t) {
  zip_fileinfo zi{};
  std::tm tm{};
  localtime_r(&t, &tm);
  zi.tmz_date.tm_sec = uInt(tm.tm_sec);
  zi.tmz_date.tm_min = uInt(tm.tm_min);
  zi.tmz_date.tm_hour = uInt(tm.tm_hour);
  zi.tmz_date.tm_mday = uInt(tm.tm_mday);
  zi.tmz_date.tm_mon = uInt(tm.tm_mon);
  zi.tmz_date.tm_year = uInt(tm.tm_year + 1900);
  return zi;
}

}  // namespace

Error ZipWriter::AddFile(const std::string& entry, const std::string& source) {
  if (!s_ || !s_->zf) return Error::New("archive closed");
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return Error::New("cannot read " + source);
  std::ifstream in(source, std::ios::binary);
  if (!in) return Error::New("cannot open " + source);
  const zip_fileinfo zi = InfoAt(st.st_mtime);
  // Has to be known before the data, since the entry's header is written first. The plain size
  // field has 32 bits and its highest value, 0xffffffff, is the ZIP64 marker, so a file of exactly
  // that size already needs ZIP64.
  const int zip64 = st.st_size >= 0xffffffffLL ? 1 : 0;
  if (zipOpenNewFileInZip64(s_->zf, entry.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK) {
    return Error::New("cannot add entry " + entry);
  }
  std::vector<char> buf(1 << 16);
  Error err;
  // The last, short read sets the fail state but still delivers bytes, so gcount decides. A file
  // of 70000 bytes gives 65536, then 4464, and the loop ends; an empty file gives 0 at once and an
  // entry without content.
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    if (zipWriteInFileInZip(s_->zf, buf.data(), unsigned(n)) != ZIP_OK) {
      err = Error::New("cannot write entry " + entry);
      break;
    }
  }
  // Reaching the end sets eof and fail but not bad, so only a real read error counts here.
  if (!err && in.bad()) err = Error::New("cannot read " + source);
  // The entry is closed after a failure too, and the earlier error is kept over one from closing.
  if (zipCloseFileInZip(s_->zf) != ZIP_OK && !err) err = Error::New("cannot finish entry " + entry);
  return err;
}

Error ZipWriter::AddEmpty(const std::string& entry) {
  if (!s_ || !s_->zf) return Error::New("archive closed");
  const zip_fileinfo zi = InfoAt(std::time(nullptr));
  // The two final zeros are method and level: stored, not compressed.
  if (zipOpenNewFileInZip(s_->zf, entry.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0) !=
      ZIP_OK) {
    return Error::New("cannot add entry " + entry);
  }
  if (zipCloseFileInZip(s_->zf) != ZIP_OK) return Error::New("cannot finish entry " + entry);
  return {};
}

Error ZipWriter::Close() {
  if (!s_ || !s_->zf) return {};
  const int rc = zipClose(s_->zf, nullptr);
  // zipClose releases the handle whatever it returns, so a second call must not reach it.
  s_->zf = nullptr;
  if (rc != ZIP_OK) return Error::New("cannot write archive " + s_->path);
  (void)::chmod(s_->path.c_str(), kWrittenFileMode);
  return {};
}

namespace {

// Adds the entries of one folder below `prefix` (which ends with "/"); the
// first failure ends this folder's walk and is kept in `first`.
void Walk(ZipWriter& zw, const fs::path& folder, const std::string& prefix, Error& first) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (!first) first = Error::New("cannot list " + folder.string() + ": " + ec.message());
    return;
  }
  // The iterator gives names in no set order, so they are collected and sorted first. Comparison
  // is by byte: "B" (66) comes before "a" (97).
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    std::error_code dec;
    if (e.is_directory(dec)) {
      // The folder's own entry ends in a backslash, while its content goes under a slash: for
      // "sub" in "box/" these are "box/sub\" and "box/sub/".
      if (Error err = zw.AddEmpty(prefix + name + "\\")) {
        if (!first) first = err;
        return;
      }
      // An error further down is noted in first but does not stop this loop, so the entries after
      // the subfolder are still added.
      Walk(zw, e.path(), prefix + name + "/", first);
    } else if (e.is_regular_file(dec)) {
      if (Error err = zw.AddFile(prefix + name, e.path().string())) {
        if (!first) first = err;
        return;
      }
    }
  }
}

}  // namespace

std::string ExtractDirectory(const std::string& directory, Error* err) {
  const std::string archive = directory + ".zip";
  // Lies beside the final name, so the rename stays within one folder.
  const std::string temp = archive + ".part";
  Error first;
  auto zw = ZipWriter::Create(temp);
  if (zw.err) {
    first = zw.err;
  } else {
    // Needs a path without a trailing separator: "/a/box" gives "box", but "/a/box/" would give an
    // empty name.
    const std::string own = fs::path(directory).filename().string();
    Walk(*zw.value, fs::path(directory), own + "/", first);
    // Closing writes the central directory, so it must happen before the rename.
    if (Error ce = zw.value->Close(); ce && !first) first = ce;
    std::error_code ec;
    // Also runs after an error in Walk, so the entries that were added still reach the final name.
    fs::rename(temp, archive, ec);
    if (ec) {
      if (!first) first = Error::New("cannot place archive " + archive + ": " + ec.message());
      fs::remove(temp, ec);
    }
  }
  // Set on success as well, which clears an older error in the caller's variable.
  if (err) *err = first;
  return archive;
}

}  // namespace office
