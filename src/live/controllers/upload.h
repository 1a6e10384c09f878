// /live/upload/...: the data-intake page and its routes — upload of extract
// files, their import into the staging collections, and the start and
// progress of the regeneration run.
#pragma once

#include <memory>
#include <string>

#include "edition/base/base.h"
#include "edition/engines/import.h"
#include "wendle/app.h"

namespace live {

// What the end of a run makes for the pages' first asks (the summary boxes,
// the charts over whole collections, the first pages of the grids, the
// receiving country's indexes), handed to the background folds in parts
// side by side, each on a connection from connect (a part whose connection
// fails makes nothing; the routes read when asked). The end of every run
// calls it, and the start over a database a run has filled
// (edition::engines::PrepareAtStartAfterAFinishedRun); label names the job
// in the server log. Each answer is kept for the contents it was read from
// (edition/analysis/kept.h): one read before a later publish is never
// served after it.
void FoldAfterRunPreparations(const edition::EditionProfile& profile, const edition::engines::ConnectFn& connect,
                              std::string label);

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
