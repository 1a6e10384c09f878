// /live/ocirtranchev2/...: the dataset browser (the raw service records,
// systems, staff, mapping-process, CEF and FTE datasets), its grid of
// distinct combinations, their Excel exports as background jobs, and the
// job poll that every background Excel export of the live edition answers
// through.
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

// Reads and keeps the count and the page GetData reads for the page's first
// ask over conn's records (the edition of the profile), unless they are kept
// already (for after a run has published them): how many of the two it read
// and kept.
int KeepOpeningDataBrowser(const edition::EditionProfile& profile, holdra::IConnection* conn);

class OcirTrancheV2Controller {
 public:
  explicit OcirTrancheV2Controller(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  // {"Records": one page of the dataset, "Count"}.
  toolkit::Value GetData(wendle::WebContext& k);
  // The dataset's column titles by title.
  toolkit::Value GetAllColumn(wendle::WebContext& k);
  // {"Records": one page of distinct combinations, "Count"}.
  toolkit::Value GetDataUnique(wendle::WebContext& k);
  // The background exports of the dataset and of its combinations:
  // {"Success", "msg": the file name, "error", "path"}.
  toolkit::Value GetExcelDefault(wendle::WebContext& k);
  toolkit::Value GetExcelUnique(wendle::WebContext& k);

  // {"Success": true, "status"} for the first record of the file name
  // (with "rows", "total" and "error" when the record holds them), else
  // {"Success": false, "msg": the look-up's error + " Job_xls_generation
  // filename" + Jobid}. No action log.
  toolkit::Value GetJobStatus(wendle::WebContext& k);

  // m with the 33 CEF projection entries.
  static toolkit::M CEFProject(toolkit::M m);

  WENDLE_CONTROLLER(OcirTrancheV2Controller, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetData),
                    WENDLE_ROUTE(GetAllColumn), WENDLE_ROUTE(GetDataUnique),
                    WENDLE_ROUTE(GetExcelDefault), WENDLE_ROUTE(GetJobStatus),
                    WENDLE_ROUTE(GetExcelUnique))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
