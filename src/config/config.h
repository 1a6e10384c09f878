// The key=value configuration files of the editions and the database
// connection made from them.
//
// Each edition keeps its settings in "<edition>/conf/app.conf" below the
// folder of the executable. A line "key=value" sets one key; the key is the
// text before the first "=", the value the rest of the line, further "="
// signs and all (a password or a database address may hold them). Nothing
// is trimmed, letter case counts, a line
// without "=" is skipped, there are no comments, and a later line replaces an
// earlier value of the same key. A carriage return before the line feed is
// dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace holdra {
class IConnection;
}

namespace config {

// Keys to texts. Looking up a key the file lacks gives the empty text.
class ConfigMap {
 public:
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Set(std::string key, std::string value) { items_[std::move(key)] = std::move(value); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::map<std::string, std::string, std::less<>>& items() const { return items_; }

 private:
  std::map<std::string, std::string, std::less<>> items_;
};

// The folder holding the running executable, ending with the path
// separator. Found once from the executable's own path; when that cannot be
// learnt, the process's current folder.
const std::string& Wd();

// Parses configuration text by the rules above.
ConfigMap Parse(std::string_view text);

// Reads one configuration file. A file that cannot be opened is reported as
// one line on the standard logger and gives an empty map.
ConfigMap ReadFile(const std::string& path);

// The configuration file of an edition: Wd() + edition + "/conf/app.conf".
std::string ConfigPath(std::string_view edition);

// Reads the edition's configuration file anew (see ReadFile).
ConfigMap ReadConfig(std::string_view edition);

// Opens a connection of the "mongo" driver with the keys host, database,
// username and password of cfg and the driver setting "timeout" (seconds);
// the key storememorymb, when it holds a number of megabytes, becomes the
// driver setting of the same name (the embedded store's memory budget).
// On failure the error is the one the data-access layer returned, unchanged.
toolkit::Outcome<std::shared_ptr<holdra::IConnection>> PrepareConnectionFrom(
    const ConfigMap& cfg, std::int64_t timeoutSeconds);

// PrepareConnectionFrom over the edition's configuration file, read anew.
toolkit::Outcome<std::shared_ptr<holdra::IConnection>> PrepareConnection(
    std::string_view edition, std::int64_t timeoutSeconds);

// The standard logger: one line on standard error, prefixed with the local
// date and time ("2006/01/02 15:04:05 message"). A message that already ends
// with a line break gets no second one.
void StdLog(std::string_view msg);

}  // namespace config
