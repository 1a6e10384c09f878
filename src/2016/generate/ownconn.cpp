/*
 * Opens a connection from the base's profile, passes it through the test wrap if one is set and
 * hands it over as an OwnedConnection; a failure is logged and copied to the caller's error.
 */
#include "2016/generate/ownconn.h"

#include <mutex>

#include "config/config.h"
#include "edition/wiring/wiring.h"

namespace ed2016::generate::own {

namespace {

std::mutex g_mu;
ConnectionWrap g_wrap;

}  // namespace

std::optional<edition::generate::OwnedConnection> Open(const edition::BaseController& base, toolkit::Error& failed) {
  auto made = edition::PrepareConnection(base.Profile());
  // A null value without an error also counts as a failure, with the text "no connection".
  if (made.err || !made.value) {
    failed = made.err ? made.err : toolkit::Error::New("no connection");
    config::StdLog(failed.Text());
    return std::nullopt;
  }
  std::shared_ptr<holdra::IConnection> conn = std::move(made.value);
  {
    std::lock_guard lk(g_mu);
    if (g_wrap) conn = g_wrap(std::move(conn));
  }
  return edition::generate::OwnedConnection(std::move(conn));
}

void WrapConnectionsForTesting(ConnectionWrap wrap) {
  std::lock_guard lk(g_mu);
  g_wrap = std::move(wrap);
}

}  // namespace ed2016::generate::own
