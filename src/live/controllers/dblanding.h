// /live/dblanding/...: the FTE resource grid page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

class DBlandingController {
 public:
  explicit DBlandingController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetAllColumn(wendle::WebContext& k);
  toolkit::Value GetData(wendle::WebContext& k);
  // Not a route: the FTE grid's column titles by field.
  std::map<std::string, edition::TitleFTEModel> GetDescColumn() const;

  WENDLE_CONTROLLER(DBlandingController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetAllColumn),
                    WENDLE_ROUTE(GetData))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
