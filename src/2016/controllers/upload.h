// /2016/upload/...: the data upload and import (shared bodies,
// docs/sharing/intake.md), and the start and progress of the generation run.
#pragma once

#include "2016/controllers/controller.h"
#include "2016/controllers/upload_kinds.h"
#include "2016/run/run.h"
#include "edition/engines/progress.h"
#include "edition/routes/upload.h"

namespace ed2016 {

struct UploadController : Controller {
  using Controller::Controller;

  // What the routes run in the background; the edition's own when unset
  // (PrepareConnection of its profile, its run guard).
  edition::engines::ConnectFn connect;
  edition::engines::RunGuard* guard = nullptr;

  WENDLE_CONTROLLER(
      UploadController, EDITION_ROUTE("Default", edition::routes::UploadDefault),
      WENDLE_ROUTE_AS("DoUpload",
                      [](Self& c, ::wendle::WebContext& k) {
                        return edition::routes::UploadDoUpload(*c.base, k, UploadKinds());
                      }),
      EDITION_ROUTE("GetUploadLog", edition::routes::UploadGetUploadLog),
      WENDLE_ROUTE_AS("DoProcess",
                      [](Self& c, ::wendle::WebContext& k) {
                        return edition::routes::UploadDoProcess(
                            *c.base, k, UploadKinds(), edition::routes::UploadEnv{c.connect, c.guard});
                      }),
      EDITION_ROUTE("DoGenerate", run::DoGenerate),
      EDITION_ROUTE("GetActiveGenerate", edition::routes::UploadGetActiveGenerate))
};

}  // namespace ed2016
