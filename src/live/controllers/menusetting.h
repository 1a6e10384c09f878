// /live/menusetting/...: the top-menu settings page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

// Holds no state of its own beyond the shared base, which every handler dereferences without a
// test, so the pointer given to the constructor must not be null.
class MenuSettingController {
 public:
  explicit MenuSettingController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetMenuTop(wendle::WebContext& k);
  toolkit::Value GetAccessMenu(wendle::WebContext& k);
  toolkit::Value GetSelectMenu(wendle::WebContext& k);
  toolkit::Value SaveMenuTop(wendle::WebContext& k);
  toolkit::Value UpdateMenuTop(wendle::WebContext& k);
  toolkit::Value DeleteMenuTop(wendle::WebContext& k);

  // The routes are listed by method name, so a renamed handler has to be renamed here too.
  WENDLE_CONTROLLER(MenuSettingController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetMenuTop),
                    WENDLE_ROUTE(GetAccessMenu), WENDLE_ROUTE(GetSelectMenu),
                    WENDLE_ROUTE(SaveMenuTop), WENDLE_ROUTE(UpdateMenuTop),
                    WENDLE_ROUTE(DeleteMenuTop))

 private:
  // Shared ownership keeps the base alive for as long as this controller exists.
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
