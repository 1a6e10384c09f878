// /2016/reportpdf/...: the report PDFs.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct ReportPDFController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ReportPDFController)
};

}  // namespace ed2016
