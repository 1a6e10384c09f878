// The connection each later step of the 2016 run opens for itself: made with
// the edition's PrepareConnection, closed when the step is done. A
// connection that cannot be made is written to the log with date and time.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "edition/base/base.h"
#include "edition/generate/io.h"
#include "edition/wiring/wiring.h"
#include "toolkit/error.h"

namespace ed2016::generate::own {

inline std::optional<edition::generate::OwnedConnection> Open(const edition::BaseController& base,
                                                              toolkit::Error& failed) {
  auto made = edition::PrepareConnection(base.Profile());
  if (made.err || !made.value) {
    failed = made.err ? made.err : toolkit::Error::New("no connection");
    config::StdLog(failed.Text());
    return std::nullopt;
  }
  return edition::generate::OwnedConnection(std::move(made.value));
}

// A step's answer text as its error: nil for "success" and "oke".
inline toolkit::Error FromAnswer(const std::string& answer) {
  if (answer == edition::generate::kSuccess || answer == "oke") return toolkit::Error();
  return toolkit::Error::New(answer);
}

}  // namespace ed2016::generate::own
