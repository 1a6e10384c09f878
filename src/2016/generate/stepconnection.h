// The connection a 2016 generation step opens for itself, closed when the
// step returns, and the step's answer as an error.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "edition/base/base.h"
#include "holdra/connection.h"
#include "toolkit/error.h"

namespace ed2016::generate::detail {

class StepConnection {
 public:
  // Opens the edition's connection (edition::PrepareConnection with the
  // base's profile). A failure is written to the standard logger and kept
  // in err().
  explicit StepConnection(const edition::BaseController& base);
  ~StepConnection();
  StepConnection(const StepConnection&) = delete;
  StepConnection& operator=(const StepConnection&) = delete;

  explicit operator bool() const { return conn_ != nullptr; }
  holdra::IConnection& operator*() const { return *conn_; }
  holdra::IConnection* operator->() const { return conn_.get(); }
  const toolkit::Error& err() const { return err_; }

 private:
  std::shared_ptr<holdra::IConnection> conn_;
  toolkit::Error err_;
};

// For tests: every connection a StepConnection opens passes through wrap
// (an empty function: as made).
using ConnectionWrap = std::function<std::shared_ptr<holdra::IConnection>(std::shared_ptr<holdra::IConnection>)>;
void WrapConnectionsForTesting(ConnectionWrap wrap);

// A shared step body's answer as the step's error: nil for "success", the
// no-cursor error for "109. Cursor Not initialized..", else the text.
toolkit::Error Answer(std::string_view text);

}  // namespace ed2016::generate::detail
