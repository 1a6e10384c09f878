// /live/upload/...: the data-intake page and its routes — upload of extract
// files, their import into the staging collections, and the start and
// progress of the regeneration run.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/engines/import.h"
#include "wendle/app.h"

namespace live {

class UploadController {
 public:
  explicit UploadController(std::shared_ptr<edition::BaseController> b);

  // The upload page.
  toolkit::Value Default(wendle::WebContext& k);
  // Stores the files of the multipart field "UploadFile" (form value
  // "delimiter") and records each in "UploadLog".
  toolkit::Value DoUpload(wendle::WebContext& k);
  // Every upload record, newest first.
  toolkit::Value GetUploadLog(wendle::WebContext& k);
  // Imports the upload record whose "_id" the JSON body names.
  toolkit::Value DoProcess(wendle::WebContext& k);
  // Starts the regeneration run.
  toolkit::Value DoGenerate(wendle::WebContext& k);
  // The record of the active run, or an empty record.
  toolkit::Value GetActiveGenerate(wendle::WebContext& k);

  WENDLE_CONTROLLER(UploadController, WENDLE_ROUTE(Default), WENDLE_ROUTE(DoUpload),
                    WENDLE_ROUTE(GetUploadLog), WENDLE_ROUTE(DoProcess), WENDLE_ROUTE(DoGenerate),
                    WENDLE_ROUTE(GetActiveGenerate))

  // What the controller runs in the background; the edition's own by
  // default (PrepareConnection of its profile, its run guard, the live run).
  edition::engines::ConnectFn connect;
  edition::engines::RunGuard* guard = nullptr;
  edition::engines::RunBody runBody;

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
