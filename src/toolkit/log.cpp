#include "toolkit/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/convert.h"

namespace toolkit {

namespace {

// Serialises the standard-output line writers so lines never mix.
std::mutex& StdoutMutex() {
  static std::mutex m;
  return m;
}

// Writes the whole text with one write where the system allows it.
bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(std::size_t(n));
  }
  return true;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Lexical tidying of a slash-separated path: repeated separators, "." parts
// and trailing separators go, "x/.." pairs cancel, ".." at the root is dropped.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  return CleanPath(std::string(dir) + "/" + std::string(name));
}

// The date format as the token writer expects it: "D" is a day letter too,
// and "y" and "Y" are the same year letter.
std::string DateTokens(std::string_view fmt) {
  return datefmt::TranslateLetters(fmt.empty() ? std::string_view(DefaultDateFormat) : fmt, true);
}

// The operating system's message for an open failure, as "open <path>: <cause>".
std::string OpenErrorText(const std::string& path, int err) {
  std::string cause = std::strerror(err);
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z' &&
      !(cause.size() > 1 && cause[1] >= 'A' && cause[1] <= 'Z')) {
    cause[0] = char(cause[0] - 'A' + 'a');
  }
  return "open " + path + ": " + cause;
}

}  // namespace

std::shared_ptr<LogEngine> LogEngine::New(bool logToStdOut, bool logToFile, std::string path,
                                          std::string fileNamePattern, std::string useDateFormat) {
  auto l = std::make_shared<LogEngine>();
  l->LogToStdOut = logToStdOut;
  l->LogToFile = logToFile;
  l->Path = std::move(path);
  l->FileNamePattern = std::move(fileNamePattern);
  l->UseDateFormat = std::move(useDateFormat);
  l->initLogger();
  return l;
}

void LogEngine::initLogger() { loggers_ = LogToStdOut; }

std::string LogEngine::FormatLine(std::string_view prefix, std::string_view msg) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line;
  line.reserve(prefix.size() + 20 + msg.size() + 1);
  line += prefix;
  line += stamp;
  line += LogSafe(msg);
  if (line.back() != '\n') line += '\n';
  return line;
}

std::string LogEngine::FilePath() const {
  if (!LogToFile) return "";
  std::string name = FileNamePattern;
  auto at = name.find("%s");
  if (!UseDateFormat.empty() && at != std::string::npos) {
    name.replace(at, 2, datefmt::Format(Time::Now(), DateTokens(UseDateFormat)));
  }
  return JoinPath(Path, name);
}

toolkit::Error LogEngine::AddLog(std::string_view msg, std::string_view logtype) {
  const std::string level = UpperAscii(logtype);
  const std::string prefix = level + " ";

  if (LogToStdOut) {
    // A logger switched to standard output after it was made gets its line
    // writers now rather than failing.
    if (!loggers_) initLogger();
    const char* out = "INFO ";
    if (prefix == "ERROR ") {
      out = "ERROR ";
    } else if (prefix == "WARNING ") {
      out = "WARNING ";
    }
    std::string line = FormatLine(out, msg);
    std::lock_guard<std::mutex> lock(StdoutMutex());
    std::fflush(stdout);  // keep order with anything written through stdio
    WriteAll(STDOUT_FILENO, line);
  }

  if (LogToFile) {
    std::string path = FilePath();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return toolkit::Error::New("Log.AddLog Error: " + OpenErrorText(path, errno));
    WriteAll(fd, FormatLine(prefix, msg));
    ::close(fd);
  }
  return {};
}

}  // namespace toolkit
