// /live/generatedashboard/...: the administrators' hand-run rebuilds of single
// pre-aggregated collections, the detail-analysis build and the page that
// lists them. Every route but "sendemail" passes the session gate and the
// administrator check; every route that writes holds the edition's run guard
// for its whole rebuild, so it never runs beside a regeneration run, an
// import or another rebuild.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/engines/progress.h"
#include "wendle/app.h"

namespace live {

namespace gen {
class DetailJob;
}

class GenerateDashboardController {
 public:
  explicit GenerateDashboardController(std::shared_ptr<edition::BaseController> b);

  // The route table (one entry per route, built from the table in
  // generatedashboard.cpp).
  static const wendle::ControllerInfo& WendleControllerInfo();

  // The edition's run guard and connections by default; tests give their own.
  edition::engines::RunGuard* guard = nullptr;
  edition::engines::ConnectFn connect;
  // The detail-analysis build running in the background, if any.
  std::shared_ptr<gen::DetailJob> detail;

  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
