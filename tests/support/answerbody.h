#pragma once

// Route answers compared byte for byte, less what differs between any two
// asks of the same answer.

#include <regex>
#include <string>

namespace testsupport {

// The answer's body with its "StartTime" (when the route began) emptied.
inline std::string WithoutStartTime(const std::string& body) {
  static const std::regex kStart("\"StartTime\":\"[^\"]*\"");
  return std::regex_replace(body, kStart, "\"StartTime\":\"\"");
}

}  // namespace testsupport
