// /live/monitoringserver/...: the database statistics page and its route.
#pragma once

#include <memory>
#include <string>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

class MonitoringServerController {
 public:
  explicit MonitoringServerController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  // Administrator. The statistics of the configured database, scaled for
  // display (DbStatsFromText), as the one element of Data.
  toolkit::Value GetData(wendle::WebContext& k);

  WENDLE_CONTROLLER(MonitoringServerController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetData))

 private:
  std::shared_ptr<edition::BaseController> base;
};

// The statistics object from the "$$$"-joined text of MgoQuery's
// "StatusServer": numExtents, indexes, collections (scaled to 1 place),
// objects, storageSize, indexSize (4 places), db (the text), ok (not
// scaled), avgObjSize, dataSize (4 places). False when the text has fewer
// than ten parts.
bool DbStatsFromText(const std::string& text, toolkit::M& out);

}  // namespace live
