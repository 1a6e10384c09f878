// /live/ocirtranchev2/...: the dataset browser. For now its job poll, which
// every background Excel export of the live edition answers through.
#pragma once

#include <memory>
#include <string>

#include "edition/base/base.h"
#include "toolkit/record.h"
#include "wendle/app.h"

namespace live {

// The poll's request: the export's file name as its start answer gave it.
struct JobStatusRequest {
  std::string Jobid;
  NORVEX_RECORD(JobStatusRequest, "live.JobStatusRequest", NV_FIELD(Jobid))
};

class OcirTrancheV2Controller {
 public:
  explicit OcirTrancheV2Controller(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  // {"Success": true, "status"} for the first record of the file name
  // (with "rows", "total" and "error" when the record holds them), else
  // {"Success": false, "msg": the look-up's error + " Job_xls_generation
  // filename" + Jobid}. No action log.
  toolkit::Value GetJobStatus(wendle::WebContext& k);

  WENDLE_CONTROLLER(OcirTrancheV2Controller, WENDLE_ROUTE(GetJobStatus))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
