/*
 * Gives a step body its connection for the length of one scope and turns the body's text answer
 * into an error. The constructor opens and may wrap the connection, the step tests it and reads
 * err() on failure, and the destructor closes it. Answer and the steps share one no-cursor error
 * object, so callers can recognise it with Is().
 */
#include "2016/generate/stepconnection.h"

#include <mutex>
#include <string>

#include "2016/generate/steps.h"
#include "config/config.h"
#include "edition/generate/frame.h"
#include "edition/wiring/wiring.h"

namespace ed2016::generate {

const toolkit::Error& NoCursorError() {
  static const toolkit::Error e = toolkit::Error::New(std::string(edition::generate::kNoCursor));
  return e;
}

namespace detail {

namespace {

std::mutex g_wrapMu;
ConnectionWrap g_wrap;

}  // namespace

StepConnection::StepConnection(const edition::BaseController& base) {
  auto made = edition::PrepareConnection(base.Profile());
  if (made.err || !made.value) {
    err_ = made.err ? made.err : toolkit::Error::New("no connection");
    config::StdLog(err_.Text());
    return;
  }
  conn_ = std::move(made.value);
  std::lock_guard lk(g_wrapMu);
  if (g_wrap) conn_ = g_wrap(std::move(conn_));
}

StepConnection::~StepConnection() {
  // conn_ is null after a failed open, so there is nothing to close then.
  if (conn_) conn_->Close();
}

void WrapConnectionsForTesting(ConnectionWrap wrap) {
  std::lock_guard lk(g_wrapMu);
  g_wrap = std::move(wrap);
}

toolkit::Error Answer(std::string_view text) {
  if (text == edition::generate::kSuccess) return {};
  if (text == edition::generate::kNoCursor) return NoCursorError();
  return toolkit::Error::New(std::string(text));
}

}  // namespace detail
}  // namespace ed2016::generate
