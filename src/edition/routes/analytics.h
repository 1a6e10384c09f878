// Route bodies of the usage analytics: counts over the action log
// ("acl_logs") for the usage page of the administration area.
//
// Every data route runs the session gate, then the administrator check
// (access.h): a request that fails it reads nothing and is answered with the
// route's envelope as first built (IsError true, its starting message). The
// counting runs in the database; a route receives only grouped rows (or, for
// the record lists, one page of records). On success the JSON body is the
// answer value itself, not the envelope; failures answer the envelope with
// IsError true. Log records in answers never carry session ids. Each route
// reads the action log of its own edition's database (the base's context);
// where the editions' answers differ, the profile's Analytics says how.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edition/base/base.h"
#include "edition/helper/sort.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// The actions-per-day lists rank AnalyticUser rows (the day, the action
// word, the count) by ByStrings, descending or ascending as the profile's
// Analytics says.
using edition::AnalyticUser;
using edition::ByStrings;
using edition::DistinctArray;

// The title of a page reference by the page-title table ("" when no row
// matches; the match is exact, with the policy's edition segment or "/"
// alone in front of the page's address).
std::string PageTitle(const AnalyticsPolicy& policy, std::string_view reference);
// The same with the policy's defaults.
std::string PageTitle(std::string_view reference);

// The page of the usage analytics ("Access Page", "View Page"; page rights).
toolkit::Value AnalyticsPage(const BaseController& base, wendle::WebContext& k);

// Overview: actions per day of the last 20 days, most visited pages, most
// active users. No request body.
toolkit::Value ActionPerDate(const BaseController& base, wendle::WebContext& k);
toolkit::Value MostVisited(const BaseController& base, wendle::WebContext& k);
toolkit::Value MostUser(const BaseController& base, wendle::WebContext& k);

// Drill-down: the pages of one user ({"User"}), the users of one page
// reference ({"Title", "Refer"}), and paged record lists of either
// ({"User" | "Refer", "Take", "Skip"}).
toolkit::Value ChartUser(const BaseController& base, wendle::WebContext& k);
toolkit::Value ChartMenu(const BaseController& base, wendle::WebContext& k);
toolkit::Value DetailUser(const BaseController& base, wendle::WebContext& k);
toolkit::Value DetailMenu(const BaseController& base, wendle::WebContext& k);

// A log record as the record lists show it: without "sessionid", and with
// the values of session-id keys inside its JSON description masked.
toolkit::M WithoutSessionIds(const toolkit::M& record);

}  // namespace edition::routes
