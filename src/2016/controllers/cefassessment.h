// /2016/cefassessment/...: the CEF assessment page: the CEF menu documents
// per country and legal entity, the products of the two CEF categories, the
// filter lists over the menu and the uploaded assessment rows, and the
// detail report of the assessments' figures. The data routes answer bare
// lists; their failures go only to the action record.
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/cefassessment.h"
#include "toolkit/value.h"

namespace ed2016::cefassessment {

toolkit::Value GetData(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value GetFields(const edition::BaseController& base, wendle::WebContext& k);
// A filter list of the page's table, by its method name.
toolkit::Value ListRoute(const edition::BaseController& base, wendle::WebContext& k, const char* name);
toolkit::Value GetDetailsReport(const edition::BaseController& base, wendle::WebContext& k);

// The product of an assessment's product function: the text before the
// first " - ", or the whole name without one.
std::string ProductOf(const std::string& subgroup);
// A figure as it counts in a sum: numbers as they are, text that holds a
// number by its value, anything else 0.
double FigureValue(const toolkit::Value& v);

}  // namespace ed2016::cefassessment

#define ED2016_CEF_ROUTE(name, body, ...)                                         \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::ed2016::cefassessment::body(*c.base, k __VA_OPT__(, ) __VA_ARGS__);   \
  })

namespace ed2016 {

struct CEFAssessmentController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(CEFAssessmentController, EDITION_ROUTE("Default", edition::routes::CefAssessmentPage),
                    ED2016_CEF_ROUTE("GetData", GetData), ED2016_CEF_ROUTE("GetFields", GetFields),
                    ED2016_CEF_ROUTE("GetReceiverCountry", ListRoute, "GetReceiverCountry"),
                    ED2016_CEF_ROUTE("GetLegalEntity", ListRoute, "GetLegalEntity"),
                    ED2016_CEF_ROUTE("GetBusiness", ListRoute, "GetBusiness"),
                    ED2016_CEF_ROUTE("GetProductFunction", ListRoute, "GetProductFunction"),
                    ED2016_CEF_ROUTE("GetDetailsReport", GetDetailsReport),
                    EDITION_ROUTE("GetListTab", edition::routes::CefAssessmentTabs))
};

}  // namespace ed2016
