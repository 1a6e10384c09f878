/*
 * Answers the analytics page and its charts from the action log. A JSON route opens its scope,
 * demands an administrator and, for the drill-downs, decodes the request before it reads anything.
 * It then hands an aggregation to Pipe or a filtered page to Find; both end in Fetch, which packs
 * rows, count and failure into one Rows. The route tests that failure before it touches the rows,
 * shapes them and leaves through Succeed. The profile's analytics policy decides title prefixes,
 * sort order, skipped pages and some failure answers. Nothing is kept here between requests.
 */
#include "edition/routes/analytics.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "edition/routes/access.h"
#include "edition/routes/pages.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kLogs = "acl_logs";
constexpr const char* kNoCursor = "109. Cursor Not initialized..";
constexpr const char* kSuccess = "Get Data Success";
// The login page: its visits are counted nowhere.
constexpr std::string_view kLoginPage = "acluser/default";
// How many titles or users the drill-down charts show.
constexpr std::size_t kChartEntries = 11;
// The window of the actions per day.
constexpr int kWindowDays = 20;

// The page-title table: a page's address below the edition segment, and its
// title. A reference matches a row when it is the address with the
// profile's edition segment in front, or with "/" alone.
struct TitleRow {
  const char* page;
  const char* title;
};

// Pages are written without a leading slash because PageTitle puts "/" or the edition prefix in
// front. A page without a row gets the empty title, and the charts that merge by title then count
// it together with the other untitled pages.
constexpr TitleRow kTitles[] = {
    {"aclsysadmin/default", "User Management"},
    {"ociranalysis/default", "OCIR Analysis"},
    {"scenarios/default", "Scenario Builder"},
    {"ocirtranchev2/default", "Self Service"},
    {"widgetanalysis/default", "Widget Analysis"},
    {"analyticuser/default", "Analytic User"},
    {"cefassessment/default", "CEF Assesment"},
    {"upload/default", "Upload Files"},
    {"configcolor/default", "Config Color Daily Stats"},
    {"monitoringserver/default", "Monitoring Server"},
    {"dashboard/default", "Global Dashboard"},
};

const AnalyticsPolicy& Policy(const BaseController& base) { return base.Profile().Analytics; }

// A substring test, so the login page is recognised behind an edition prefix and with a query
// after it, where an exact comparison would miss both.
bool IsLoginPage(std::string_view reference) {
  return reference.find(kLoginPage) != std::string_view::npos;
}

// ---- request records ----

struct ChartUserRequest {
  std::string User;
  NORVEX_RECORD(ChartUserRequest, "routes.ChartUserRequest", NV_FIELD(User))
};

struct ChartMenuRequest {
  std::string Title;
  std::string Refer;
  NORVEX_RECORD(ChartMenuRequest, "routes.ChartMenuRequest", NV_FIELD(Title), NV_FIELD(Refer))
};

struct DetailUserRequest {
  std::string User;
  // Take and Skip stay 0 when the body does not give them, and Find reads 0 as no limit and no
  // offset: such a request gets the whole list.
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  NORVEX_RECORD(DetailUserRequest, "routes.DetailUserRequest", NV_FIELD(User), NV_FIELD(Take),
                NV_FIELD(Skip))
};

struct DetailMenuRequest {
  std::string Title;
  std::string Refer;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  NORVEX_RECORD(DetailMenuRequest, "routes.DetailMenuRequest", NV_FIELD(Title), NV_FIELD(Refer),
                NV_FIELD(Take), NV_FIELD(Skip))
};

// ---- reading ----

struct Rows {
  // Set when the log could not be queried at all, either for lack of a connection or because no
  // cursor opened. The other members then hold only their defaults, so test this one first. Pipe
  // and Find fill the struct by position; keep the member order in step with them.
  bool noCursor = false;
  toolkit::Error err;
  std::vector<M> rows;
  std::int64_t count = 0;  // finds: every matching record, before skip and take
};

// Runs a prepared query and closes it on both ways out, the cursor before its query. A cursor
// error is reduced to noCursor and its text dropped; an error while reading is kept in err, and
// the rows may then be incomplete, so callers check err before using them.
Rows Fetch(const std::shared_ptr<holdra::IQuery>& q) {
  Rows out;
  auto cur = q->Cursor(M::Make());
  if (cur.err || !cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  out.count = cur.value->Count();
  out.err = holdra::FetchInto(*cur.value, out.rows, 0, false);
  cur.value->Close();
  q->Close();
  return out;
}

// One aggregation pipeline on the action log.
Rows Pipe(const BaseController& base, List stages) {
  if (!base.Ctx.Connection) return Rows{true, {}, {}, 0};
  auto q = base.Ctx.Connection->NewQuery();
  q->Command("pipe", Value(std::move(stages)))->From(kLogs);
  return Fetch(q);
}

// One find on the action log: the filters joined by AND, oldest first
// (records of the same time by their key, so pages do not overlap), one page.
Rows Find(const BaseController& base, std::vector<holdra::Filter> where, std::int64_t skip,
          std::int64_t take) {
  if (!base.Ctx.Connection) return Rows{true, {}, {}, 0};
  auto q = base.Ctx.Connection->NewQuery();
  q->From(kLogs)->Where(std::move(where))->Order({"time", "_id"});
  if (skip > 0) q->Skip(skip);
  // Zero and negative values leave the limit off instead of reaching the query; the same holds for
  // skip above.
  if (take > 0) q->Take(take);
  return Fetch(q);
}

// The logged session filter: records written without an active session are
// left out.
M WithSession() { return M{{"$ne", Value(std::string())}}; }

// ---- answers ----

Value Fail(RouteScope& route, std::string message) {
  ResultInfo& ri = route.Result();
  ri.IsError = true;
  ri.Message = std::move(message);
  // Drops data set earlier, so a failed answer carries the message alone.
  ri.Data = Value();
  return route.Answer();
}

// Returns the bare data, not the envelope, while the route's ResultInfo receives the same data and
// the success message. The page's scripts therefore get two shapes: the data itself on success, a
// ResultInfo from Fail.
Value Succeed(RouteScope& route, Value answer) {
  ResultInfo& ri = route.Result();
  ri.IsError = false;
  ri.Message = kSuccess;
  ri.Data = answer;
  return answer;
}

// The failure of a read as the overview routes word it ("115. " and the
// text) or the drill-down routes (the text alone).
std::optional<Value> AnalyticsReadFailure(RouteScope& route, const Rows& r, bool numbered) {
  if (r.noCursor) return Fail(route, kNoCursor);
  // Only read errors depend on the flag: a text "x" becomes "115. x" for the overview routes and
  // stays "x" for the drill-downs. The cursor message above has its number built in.
  if (r.err) return Fail(route, (numbered ? "115. " : "") + r.err.Text());
  return std::nullopt;
}

// A count as the database gave it (0 when it is none).
Value CountOf(const M& row) {
  // Tries the integer before the double, so a whole count stays an integer in the JSON and a count
  // delivered as a double keeps its type.
  Value v = row.Get("Count");
  std::int64_t n = 0;
  if (v.GetSigned(n)) return Value(n);
  if (const double* d = v.AsDouble()) return Value(*d);
  return Value(std::int64_t(0));
}

// The current time moved back by whole calendar days in the local zone.
toolkit::Time DaysBefore(const toolkit::Time& now, int days) {
  std::time_t secs = static_cast<std::time_t>(now.sec);
  std::tm local{};
  if (!::localtime_r(&secs, &local)) {
    // Without a local calendar time the fallback takes 86400 seconds for each day, which ignores
    // clock changes.
    return toolkit::Time::FromUnixNano(now.UnixNano() - std::int64_t(days) * 86400 * 1000000000LL);
  }
  // The day may drop to zero or below; mktime normalises it. 5 March less 20 days gives day -15 of
  // March, which becomes 13 February, or 14 February in a leap year.
  local.tm_mday -= days;
  // Makes mktime work out daylight saving for the target date. Keeping the flag of today would
  // shift the result by an hour when a clock change lies between the two dates.
  local.tm_isdst = -1;
  std::time_t moved = std::mktime(&local);
  // mktime works in whole seconds, so the nanoseconds of the original time are added back.
  return toolkit::Time::FromUnixNano(std::int64_t(moved) * 1000000000LL + now.nsec);
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which plain char can give for
  // bytes above 127, as in UTF-8 text.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSessionKey(std::string_view key) { return LowerText(key).find("session") != std::string::npos; }

// Masks the values of session keys at any depth; true when one was found.
bool MaskSessions(Value& v) {
  bool found = false;
  if (M* m = v.AsMap()) {
    for (const std::string& key : m->Keys()) {
      Value item = m->Get(key);
      // A matching key loses its whole value, even a map or a list, without a look inside.
      // "SessionId" and "old_session" both match, since the test ignores case and position.
      if (IsSessionKey(key)) {
        m->Set(key, Value("*****"));
        found = true;
      } else if (MaskSessions(item)) {
        // The item was changed through a local variable, so it is stored back into its container.
        // The loop goes on after a hit, because several keys of one map may need masking.
        m->Set(key, item);
        found = true;
      }
    }
  } else if (List* l = v.AsList()) {
    for (std::size_t i = 0; i < l->size(); ++i) {
      Value item = (*l)[i];
      if (MaskSessions(item)) {
        l->Set(i, item);
        found = true;
      }
    }
  }
  return found;
}

// The drill-down's request. A body that does not decode is refused with the
// decoding error, or, where the profile says so, the route runs on with the
// fields decoded so far (the others empty).
template <class Request>
bool Decode(const BaseController& base, wendle::WebContext& k, RouteScope& route, Request& req,
            Value& failed) {
  if (toolkit::Error e = k.GetPayload(req)) {
    // Returning true here lets the route continue despite the error. The failed value is filled
    // only when this function returns false, so callers may return it only then.
    if (!Policy(base).RefuseUndecodedBody) return true;
    failed = Fail(route, e.Text());
    return false;
  }
  return true;
}

// The failure of a drill-down's read: a query that cannot be opened answers
// "109. ..." or, where the profile says so, the envelope as first built.
std::optional<Value> DrillDownFailure(const BaseController& base, RouteScope& route,
                                      const Rows& r) {
  if (r.noCursor && !Policy(base).DrillDownNoCursorNumbered) return route.Answer();
  return AnalyticsReadFailure(route, r, false);
}

// DetailUser and DetailMenu: one page of the records of key == value.
Value Detail(const BaseController& base, RouteScope& route, const char* key,
             const std::string& value, std::int64_t skip, std::int64_t take) {
  // Skip comes before take here, while the request records declare Take first. Both are plain
  // integers, so a swapped call would compile and silently fetch another page.
  Rows r = Find(base,
                {holdra::Filter{key, "$eq", Value(value)},
                 holdra::Filter{"sessionid", "$ne", Value(std::string())}},
                skip, take);
  if (auto failed = DrillDownFailure(base, route, r)) return *failed;
  List records = List::Make();
  for (const M& row : r.rows) records.push_back(Value(WithoutSessionIds(row)));
  // Count covers all matching records and Records only the page: of 45 matches, Skip 40 and Take
  // 20 give Count 45 with 5 records, which lets the caller work out the number of pages.
  return Succeed(route, Value(M{{"Count", Value(r.count)}, {"Records", Value(records)}}));
}

}  // namespace

// ---- helpers ----

std::string PageTitle(const AnalyticsPolicy& policy, std::string_view reference) {
  for (const TitleRow& row : kTitles) {
    const std::string_view page = row.page;
    const std::string_view prefix = policy.PageTitlePrefix;
    // The whole reference must match, so a trailing query leaves a page untitled. Nothing is put
    // between prefix and page, hence the prefix has to bring its own slashes.
    const bool withPrefix = reference.size() == prefix.size() + page.size() &&
                            reference.substr(0, prefix.size()) == prefix &&
                            reference.substr(prefix.size()) == page;
    // "/dashboard/default" has 18 characters against the 17 of its row and yields "Global
    // Dashboard". Comparing the sizes first guarantees at least one character before reference[0]
    // is read.
    const bool withoutPrefix = reference.size() == page.size() + 1 && reference[0] == '/' &&
                               reference.substr(1) == page;
    if (withPrefix || withoutPrefix) return row.title;
  }
  return "";
}

// Uses the prefix of a default-built policy, not that of the running edition; routes pass their
// own policy to the other overload.
std::string PageTitle(std::string_view reference) {
  return PageTitle(AnalyticsPolicy{}, reference);
}

// Copies a log record for display, leaving the input as it is. The "sessionid" field is dropped
// outright, while a description holding JSON is searched for session keys, since logged payloads
// can carry them too.
M WithoutSessionIds(const M& record) {
  M out = M::Make();
  for (const auto& [key, value] : record.entries()) {
    if (key == "sessionid") continue;
    if (key == "description") {
      if (const std::string* text = value.AsString()) {
        Value parsed;
        // The text is written anew only if it decoded and something was masked. Plain text and
        // JSON without session keys fall through to the copy below and keep their exact spelling.
        if (!toolkit::Unjson(*text, parsed) && MaskSessions(parsed)) {
          out.Set(key, Value(toolkit::JsonString(parsed)));
          continue;
        }
      }
    }
    out.Set(key, value);
  }
  return out;
}

// ---- page ----

Value AnalyticsPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, AdminPage{{}, std::string("View Page"), true});
}

// ---- overview ----

Value ActionPerDate(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get action per date", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();

  // The window starts at the present time of day, not at midnight, so its first day is counted
  // only in part.
  const toolkit::Time since = DaysBefore(toolkit::Time::Now(), kWindowDays);
  List actions = List::Make();
  for (const char* a : {"Get Data", "Save Data", "Download Excel", "Search Data"}) {
    actions.push_back(Value(a));
  }
  List stages = List::Make();
  stages.push_back(Value(M{{"$match", Value(M{{"action", Value(M{{"$in", Value(actions)}})},
                                               {"time", Value(M{{"$gt", Value(since)}})}})}}));
  // Groups by action and day, the day being the first ten characters of the time's text. Three
  // "Save Data" records of one day become one row with Count 3; a day without records gets no row,
  // not a zero.
  stages.push_back(Value(M{
      {"$group",
       Value(M{{"_id", Value(M{{"action", Value("$action")},
                               {"day", Value(M{{"$substr", Value(List{Value("$time"), Value(0),
                                                                      Value(10)})}})}})},
               {"Count", Value(M{{"$sum", Value(1)}})}})}}));
  stages.push_back(Value(M{{"$sort", Value(M{{"_id.day", Value(-1)}})}}));

  Rows r = Pipe(base, stages);
  if (auto failed = AnalyticsReadFailure(route, r, true)) return *failed;

  // These keys must agree with the actions matched above and with the names given to asList below.
  // A row whose action has no list here is left out.
  std::map<std::string, std::vector<AnalyticUser>> lists = {
      {"Get Data", {}}, {"Save Data", {}}, {"Download Excel", {}}, {"Search Data", {}}};
  for (const M& row : r.rows) {
    M id = row.Get("_id").ToMap();
    AnalyticUser u;
    u.SortString = id.GetString("day");
    u.OtherInfo = id.GetString("action");
    u.Count = toolkit::ToInt(row.Get("Count"));
    auto it = lists.find(u.OtherInfo);
    if (it != lists.end()) it->second.push_back(std::move(u));
  }
  auto asList = [&](const char* action) {
    std::vector<AnalyticUser>& v = lists[action];
    if (Policy(base).ActionsNewestFirst) {
      // Swapping the arguments reverses the order and still gives false for equal entries, as
      // std::sort requires. Negating ByStrings would break that rule.
      std::sort(v.begin(), v.end(),
                [](const AnalyticUser& a, const AnalyticUser& b) { return ByStrings(b, a); });
    } else {
      std::sort(v.begin(), v.end(), ByStrings);
    }
    List out = List::Make();
    for (const AnalyticUser& u : v) out.push_back(Value(u));
    return Value(out);
  };
  M answer{{"Get", asList("Get Data")},
           {"Save", asList("Save Data")},
           {"Download", asList("Download Excel")},
           {"Search", asList("Search Data")}};
  return Succeed(route, Value(answer));
}

Value MostVisited(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get action per date", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();

  List stages = List::Make();
  stages.push_back(Value(M{{"$match", Value(M{{"action", Value("Access Page")},
                                               {"sessionid", Value(WithSession())},
                                               {"reference", Value(M{{"$ne", Value("/acluser/default")}})}})}}));
  stages.push_back(Value(
      M{{"$group", Value(M{{"_id", Value("$reference")}, {"Count", Value(M{{"$sum", Value(1)}})}})}}));
  stages.push_back(Value(M{{"$sort", Value(M{{"Count", Value(-1)}, {"_id", Value(1)}})}}));

  Rows r = Pipe(base, stages);
  if (auto failed = AnalyticsReadFailure(route, r, true)) return *failed;

  std::map<std::string, double> totals;
  std::map<std::string, std::string> references;
  std::vector<std::string> titles;
  for (const M& row : r.rows) {
    const std::string reference = row.GetString("_id");
    // The match stage excludes only the exact "/acluser/default"; this catches the login page
    // under an edition prefix or with a query.
    if (IsLoginPage(reference)) continue;
    const std::string title = PageTitle(Policy(base), reference);
    // Several references can share a title, such as a page logged with and without the edition
    // prefix. Counts of 4 and 3 for the two forms end as one entry of 7.
    totals[title] += row.GetFloat64("Count");
    references[title] += reference;
    titles.push_back(title);
  }
  DistinctArray(titles);
  List answer = List::Make();
  for (const std::string& title : titles) {
    answer.push_back(Value(
        M{{"_id", Value(title)}, {"Count", Value(totals[title])}, {"Title", Value(references[title])}}));
  }
  return Succeed(route, Value(answer));
}

Value MostUser(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get action per date", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();

  List stages = List::Make();
  // The profile names the one reference to leave out, compared exactly. Unlike MostVisited, this
  // route does not filter by action, so every other logged action of a user counts, not just page
  // visits.
  const Value skipped(Policy(base).MostUserSkippedReference);
  stages.push_back(Value(M{{"$match", Value(M{{"reference", Value(M{{"$ne", skipped}})},
                                               {"sessionid", Value(WithSession())}})}}));
  stages.push_back(Value(
      M{{"$group", Value(M{{"_id", Value("$loginid")}, {"Count", Value(M{{"$sum", Value(1)}})}})}}));
  // The key as second criterion gives users with equal counts a fixed order from one request to
  // the next.
  stages.push_back(Value(M{{"$sort", Value(M{{"Count", Value(-1)}, {"_id", Value(1)}})}}));

  Rows r = Pipe(base, stages);
  if (auto failed = AnalyticsReadFailure(route, r, true)) return *failed;

  List answer = List::Make();
  for (const M& row : r.rows) {
    answer.push_back(Value(M{{"_id", Value(row.GetString("_id"))}, {"Count", CountOf(row)}}));
  }
  return Succeed(route, Value(answer));
}

// ---- drill-down ----

Value ChartUser(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "chart most user", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();
  ChartUserRequest req;
  Value failed;
  if (!Decode(base, k, route, req, failed)) return failed;

  // The user's page visits per reference with the first visit of each; the
  // titles then stand in the order of their first visit.
  List stages = List::Make();
  stages.push_back(Value(M{{"$match", Value(M{{"loginid", Value(req.User)},
                                               {"sessionid", Value(WithSession())},
                                               {"action", Value("Access Page")}})}}));
  stages.push_back(Value(M{{"$group", Value(M{{"_id", Value("$reference")},
                                               {"Count", Value(M{{"$sum", Value(1)}})},
                                               {"First", Value(M{{"$min", Value("$time")}})}})}}));
  stages.push_back(Value(M{{"$sort", Value(M{{"First", Value(1)}, {"_id", Value(1)}})}}));

  Rows r = Pipe(base, stages);
  // This inner failed is an optional that hides the Value declared above; it is set only when the
  // read went wrong.
  if (auto failed = DrillDownFailure(base, route, r)) return *failed;

  std::map<std::string, std::int64_t> counts;
  std::vector<std::string> titles;
  for (const M& row : r.rows) {
    const std::string reference = row.GetString("_id");
    // Where the profile does not skip it, the login page has no row in the title table and is
    // counted under the empty title.
    if (Policy(base).ChartUserSkipsLoginPage && IsLoginPage(reference)) continue;
    const std::string title = PageTitle(Policy(base), reference);
    counts[title] += toolkit::ToInt(row.Get("Count"));
    titles.push_back(title);
  }
  DistinctArray(titles);
  List chart = List::Make();
  // The cut comes after the merge by title. A limit in the pipeline would count references
  // instead: 14 references sharing 9 titles would lose three of them before merging.
  for (std::size_t i = 0; i < titles.size() && i < kChartEntries; ++i) {
    chart.push_back(Value(M{{"_id", Value(titles[i])}, {"Count", Value(counts[titles[i]])}}));
  }
  return Succeed(route, Value(M{{"user", Value(req.User)}, {"chart", Value(chart)}}));
}

Value ChartMenu(const BaseController& base, wendle::WebContext& k) {
  auto route =
      base.Open(k, "Get Data", "chart most menu access by user", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();
  ChartMenuRequest req;
  Value failed;
  if (!Decode(base, k, route, req, failed)) return failed;

  // The users of the reference in the order of their first record.
  List stages = List::Make();
  // Refer must be spelled as the log has it, prefix included, since the comparison is exact. All
  // actions on that reference count, not only page visits.
  stages.push_back(Value(M{{"$match", Value(M{{"reference", Value(req.Refer)},
                                               {"sessionid", Value(WithSession())}})}}));
  stages.push_back(Value(M{{"$group", Value(M{{"_id", Value("$loginid")},
                                               {"Count", Value(M{{"$sum", Value(1)}})},
                                               {"First", Value(M{{"$min", Value("$time")}})}})}}));
  stages.push_back(Value(M{{"$sort", Value(M{{"First", Value(1)}, {"_id", Value(1)}})}}));
  // Here the database can do the cut, because each group is one user and becomes exactly one chart
  // entry.
  stages.push_back(Value(M{{"$limit", Value(std::int64_t(kChartEntries))}}));

  Rows r = Pipe(base, stages);
  if (auto failed = DrillDownFailure(base, route, r)) return *failed;

  List chart = List::Make();
  for (const M& row : r.rows) {
    chart.push_back(Value(M{{"_id", Value(row.GetString("_id"))}, {"Count", CountOf(row)}}));
  }
  return Succeed(route, Value(M{{"Title", Value(req.Title)}, {"chart", Value(chart)}}));
}

Value DetailUser(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "detail most user", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();
  DetailUserRequest req;
  Value failed;
  if (!Decode(base, k, route, req, failed)) return failed;
  return Detail(base, route, "loginid", req.User, req.Skip, req.Take);
}

Value DetailMenu(const BaseController& base, wendle::WebContext& k) {
  auto route =
      base.Open(k, "Get Data", "detail most menu access by user", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();
  DetailMenuRequest req;
  Value failed;
  if (!Decode(base, k, route, req, failed)) return failed;
  return Detail(base, route, "reference", req.Refer, req.Skip, req.Take);
}

}  // namespace edition::routes
