// /live/login/...: the older role login over "SysUsers".
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

// Offers the login page and the login action as two routes, both working on one base controller
// that the class co-owns and that must not be null.
class LoginController {
 public:
  explicit LoginController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value Do(wendle::WebContext& k);

  WENDLE_CONTROLLER(LoginController, WENDLE_ROUTE(Default), WENDLE_ROUTE(Do))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
