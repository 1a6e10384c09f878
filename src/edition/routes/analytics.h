// Route bodies of the usage analytics: counts over the action log
// ("acl_logs") for the usage page of the administration area.
//
// Every data route runs the session gate, then the administrator check
// (access.h): a request that fails it reads nothing and is answered with the
// route's envelope as first built (IsError true, its starting message). The
// counting runs in the database; a route receives only grouped rows (or, for
// the record lists, one page of records). On success the JSON body is the
// answer value itself, not the envelope; failures answer the envelope with
// IsError true. Log records in answers never carry session ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edition/base/base.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// One row of the actions-per-day lists: the day, the action word, the count.
struct AnalyticUser {
  std::string SortString;
  std::string OtherInfo;
  std::int64_t Count = 0;

  NORVEX_RECORD(AnalyticUser, "routes.AnalyticUser", NV_FIELD(SortString), NV_FIELD(OtherInfo),
                NV_FIELD(Count))
};

// The ByStrings order: a before b when the texts are equal and a's count is
// smaller, or when a's text is smaller byte-wise.
bool ByStrings(const AnalyticUser& a, const AnalyticUser& b);

// The title of a page reference by the fixed page-title table ("" when no
// row matches; the match is exact, with or without the edition prefix).
std::string PageTitle(std::string_view reference);

// Keeps the first occurrence of each text, in order of first occurrence.
void DistinctArray(std::vector<std::string>& list);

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
