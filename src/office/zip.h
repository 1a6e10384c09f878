// Writes ZIP archives through minizip.
//
// ZipWriter adds entries one after the other: a file's content deflated
// under a given entry name with its size and modification time, or an
// empty stored entry. ExtractDirectory packs one folder into an archive
// beside it, "<folder>.zip", under the folder's own name:
//
//   <name>/<file>            each file, deflated
//   <name>/<sub>\            each subfolder, a stored entry without content,
//   <name>/<sub>/<file>      followed by its own entries, and so on down
//
// The entries of one folder come in byte order of their names; no entry
// stands for the folder itself. The archive is written under a temporary
// name and renamed over "<folder>.zip" when finished, so an older archive
// is replaced whole and a reader never sees half an archive.
#pragma once

#include <memory>
#include <string>

#include "toolkit/error.h"

namespace office {

class ZipWriter {
 public:
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a new archive at path (an existing file is replaced).
  static toolkit::Outcome<std::unique_ptr<ZipWriter>> Create(const std::string& path);

  // Adds the file at `source` under `entry`, deflated, with its size and
  // modification time.
  toolkit::Error AddFile(const std::string& entry, const std::string& source);
  // Adds an empty stored entry (the form folder entries take).
  toolkit::Error AddEmpty(const std::string& entry);
  // Writes the central directory and closes the file, left 0640
  // (office::kWrittenFileMode); later calls do nothing.
  toolkit::Error Close();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Packs `directory` (no trailing separator) into directory + ".zip" in the
// layout above and returns that path. A missing or unreadable folder gives
// a valid archive without entries; a file that cannot be read ends the walk
// of its folder with the entries added so far. When `err` is given it
// receives the first failure (the archive path is returned either way).
std::string ExtractDirectory(const std::string& directory, toolkit::Error* err = nullptr);

}  // namespace office
