// /live/title/...: the master title grid page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

// A handler meant as a route is declared here and also named in the WENDLE_CONTROLLER list.
class TitleController {
 public:
  explicit TitleController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetData(wendle::WebContext& k);
  toolkit::Value GetAll(wendle::WebContext& k);

  WENDLE_CONTROLLER(TitleController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetData),
                    WENDLE_ROUTE(GetAll))

 private:
  // Must not be null, since the handlers dereference it unchecked. Shared ownership keeps it alive
  // as long as the controller.
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
