// LogEngine: levelled log lines to standard output and/or a dated file.
#pragma once

#include <memory>
#include <string>

#include "toolkit/fmt.h"

namespace toolkit {

class LogEngine {
 public:
  bool LogToStdOut = false;
  bool LogToFile = false;
  // Debug and Debugf write (AddLog at the level "DEBUG") only when this is set.
  bool LogDebug = false;
  std::string Path;
  std::string FileNamePattern;  // "%s" stands for today's date
  std::string UseDateFormat;    // token format for the date in the file name

  // Makes a logger; the line writers exist only when logToStdOut is set.
  static std::shared_ptr<LogEngine> New(bool logToStdOut, bool logToFile, std::string path,
                                        std::string fileNamePattern, std::string useDateFormat);

  toolkit::Error AddLog(std::string_view msg, std::string_view logtype);
  toolkit::Error Info(std::string_view msg) { return AddLog(msg, "INFO"); }
  toolkit::Error Warning(std::string_view msg) { return AddLog(msg, "WARNING"); }
  toolkit::Error Error(std::string_view msg) { return AddLog(msg, "ERROR"); }
  toolkit::Error Debug(std::string_view msg) { return LogDebug ? AddLog(msg, "DEBUG") : toolkit::Error(); }
  template <class... A>
  toolkit::Error Infof(std::string_view f, const A&... a) { return Info(Sprintf(f, a...)); }
  template <class... A>
  toolkit::Error Warningf(std::string_view f, const A&... a) { return Warning(Sprintf(f, a...)); }
  template <class... A>
  toolkit::Error Errorf(std::string_view f, const A&... a) { return Error(Sprintf(f, a...)); }
  // The line is not even formatted while debug lines are off.
  template <class... A>
  toolkit::Error Debugf(std::string_view f, const A&... a) {
    return LogDebug ? Debug(Sprintf(f, a...)) : toolkit::Error();
  }
  void Close() {}

  // The log line layout: prefix, local "yyyy/mm/dd hh:mm:ss", blank, message,
  // line break unless the message ends with one.
  static std::string FormatLine(std::string_view prefix, std::string_view msg);
  // The file the next line goes to (empty when LogToFile is off).
  std::string FilePath() const;

 private:
  void initLogger();
  bool loggers_ = false;
};

}  // namespace toolkit
