// Where an edition's files lie: the static folder the server serves and
// every file it writes for users (exports, workbooks, PDFs, stored HTML,
// mailed attachments) come from the same rule, so a file the server makes
// is always where its download link points.
#pragma once

#include <string>
#include <string_view>

namespace edition {

struct EditionProfile;

// The application folder: the "path" setting when it is set (an absolute
// path, or one relative to the working folder), otherwise the executable's
// own folder. Cleaned, ending with "/".
std::string AppFolder(std::string_view path);

// AppFolder(path) + the edition's name + "/assets/".
std::string AssetsFolder(const EditionProfile& profile, std::string_view path);
std::string AssetsFolder(std::string_view edition, std::string_view path);

// The folder of one kind of produced file: AssetsFolder + "temp/" + sub +
// "/" (sub is a relative folder such as "pdf" or "CPOReport").
std::string UserFileFolder(const EditionProfile& profile, std::string_view path,
                           std::string_view sub);
std::string UserFileFolder(std::string_view edition, std::string_view path,
                           std::string_view sub);

// Produced files are readable by the server's user and group only.
inline constexpr unsigned kUserFolderMode = 0750;
inline constexpr unsigned kUserFileMode = 0640;

}  // namespace edition
