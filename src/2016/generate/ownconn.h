// The connection each later step of the 2016 run opens for itself: made with
// the edition's PrepareConnection, closed when the step is done. A
// connection that cannot be made is written to the log with date and time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "edition/base/base.h"
#include "edition/generate/io.h"
#include "toolkit/error.h"

namespace ed2016::generate::own {

std::optional<edition::generate::OwnedConnection> Open(const edition::BaseController& base, toolkit::Error& failed);

// For tests: every connection Open makes passes through wrap (an empty
// function: as made).
using ConnectionWrap = std::function<std::shared_ptr<holdra::IConnection>(std::shared_ptr<holdra::IConnection>)>;
void WrapConnectionsForTesting(ConnectionWrap wrap);

// A step's answer text as its error: nil for "success" and "oke".
inline toolkit::Error FromAnswer(const std::string& answer) {
  if (answer == edition::generate::kSuccess || answer == "oke") return toolkit::Error();
  return toolkit::Error::New(answer);
}

}  // namespace ed2016::generate::own
