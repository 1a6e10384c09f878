#include "edition/base/routerights.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_set>

#include "acl/acl.h"

namespace edition {

namespace {

std::string LowerRoute(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view ControllerOf(std::string_view route) { return route.substr(0, route.find('/')); }

// Routes every signed-in user of either edition needs: the login, logout
// and account routes, the menu, the administrator check every page makes
// (aclsysadmin/getlisttab), the rights check of one entry, and the progress
// of an export any page may have started. The other routes of the user
// administration check the administrator themselves and answer their own
// refusal, which the gate leaves to them.
const std::vector<std::string_view> kEveryUser = {
    "acluser/*",
    "login/*",
    "logout/*",
    "aclsysadmin/*",
    "ocirtranchev2/getjobstatus",
    // The action log's record of a download: written for any signed-in user.
    "analyticuser/downloadlog",
};

// The routes outside its own controller each page calls, as the pages'
// scripts ask them ("controller/*": the page's scripts ask that whole route
// set). tests/failedreads/page_routes.txt holds what the pages ask on
// opening; tests/routerights holds this table against it.
// clang-format off
const std::vector<std::string_view> kAdministrationTabs = {
    "aclsysadmin/getdatauser", "aclsysadmin/getdataaccess", "aclsysadmin/getdatagroup",
    "aclsysadmin/getdatasession"};

// The dashboard's panels, with the receiver view's figures.
const std::vector<std::string_view> kDashboardPanels = {
    "dblanding/getdata", "ociranalysis/getassetsutilized", "receiverview/externalsummaryreceiver",
    "receiverview/summaryfteresource", "receiverview/summaryfteresourcedefault",
    "receiverview/summaryreceiverintragroup", "receiverview/summaryreceivernew"};

// The pages both editions have, alike.
const std::vector<PageRoutes> kBothEditions = {
    {"countryview/default", {}},
    {"categoryview/default", {}},
    {"serviceview/default", {}},
    {"receiverview/default", {}},
    {"supplierview/default", {}},
    {"ociranalysis/default", {}},
    {"upload/default", {}},
    {"generatedashboard/default", {"upload/getactivegenerate"}},
    {"aclsysadmin/default", {}},
    {"administration/default", kAdministrationTabs},
    {"analyticuser/default", {}},
    {"title/default", {}},
    {"dblanding/default", {}},
    {"googlemaps/default", {}},
    {"pirrel/default", {}},
    {"distributionlist/default", {}},
    {"settingassessmentdate/default", {}},
    {"saveconsider/default", {}},
    {"menusetting/default", {}},
    {"scenarios/default", {"ociranalysis/getcategory", "ociranalysis/getlegalentityreceiver",
                           "ociranalysis/getproductfunction", "ociranalysis/getreceivercountry"}},
    {"widgetanalysis/default", {"ociranalysis/*"}},
    {"ocirtranche/default", {}},
    {"ocirtranchev2/default", {}},
    {"cefassessment/default", {}},
    {"reportcontrolverification/default", {}},
    {"regulatoryreporting/default", {"statusreporting/getexcel"}},
    {"statusreporting/default", {"regulatoryreporting/getdatagridregulatory", "regulatoryreporting/getexcel"}},
    // The report PDFs' filter lists come from the report grids' routes.
    {"reportpdf/reportpdfcontroller", {"reportcontrolverification/getbusinessfunction",
                                       "reportcontrolverification/getcountry",
                                       "reportcontrolverification/getlegalentity",
                                       "reportcontrolverification/getproduct"}},
    {"rptpdfregulator/rptpdfregulatorcontroller", {"regulatoryreporting/getbusinessfunction",
                                                   "regulatoryreporting/getproduct",
                                                   "regulatoryreporting/getreceivercountry",
                                                   "regulatoryreporting/getreceiverlegalentity",
                                                   "regulatoryreporting/getsuppliercountry",
                                                   "regulatoryreporting/getsupplierlegalentity"}},
    {"rptpdfstatus/rptpdfstatuscontroller", {"statusreporting/getbusinessfunction",
                                             "statusreporting/getproduct",
                                             "statusreporting/getreceivercountry",
                                             "statusreporting/getreceiverlegalentity",
                                             "statusreporting/getsuppliercountry",
                                             "statusreporting/getsupplierlegalentity",
                                             "statusreporting/getsuppliertype"}},
};

std::vector<PageRoutes> With(std::vector<PageRoutes> own) {
  own.insert(own.end(), kBothEditions.begin(), kBothEditions.end());
  return own;
}

std::vector<std::string_view> Plus(std::vector<std::string_view> a, std::vector<std::string_view> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const RouteRightsTable kLive = {
    kEveryUser,
    With({
        {"dashboard/default", Plus(kDashboardPanels, {"receiverview/summaryfmi"})},
        {"monitoringserver/default", {}},
        {"configcolor/default", {}},
        {"emailscheduller/default", {"distributionlist/gettemplatename"}},
        {"fmi/default", {}},
        {"fmi/cmgcountrycrud", {}},
        {"initiative/default", {}},
        {"initiativeb/default", {"initiative/*"}},
        {"widgetduplicate/default", {"ociranalysis/*", "widgetanalysis/*"}},
        {"dailystats/default", {"cpo/*", "distributionlist/getdistributionlist", "ociranalysis/getcategory",
                                "ociranalysis/getlegalentityreceiver", "ociranalysis/getreceivercountry",
                                "ociranalysis/getregion"}},
    }),
};

const RouteRightsTable k2016 = {
    kEveryUser,
    With({
        {"dashboard/default", kDashboardPanels},
    }),
};
// clang-format on

const RouteRightsTable kNone = {};

// The table indexed: every page, and for each route of another controller
// the pages that call it.
struct Index {
  std::unordered_set<std::string> everyUser;
  std::unordered_set<std::string> everyUserControllers;
  std::unordered_set<std::string> pages;
  std::map<std::string, std::vector<std::string>, std::less<>> callers;
  // "controller/*" rows: the controller and the pages that ask all of it.
  std::map<std::string, std::vector<std::string>, std::less<>> wholeCallers;
};

bool IsWhole(const std::string& route) {
  return route.size() > 2 && route.compare(route.size() - 2, 2, "/*") == 0;
}

Index MakeIndex(const RouteRightsTable& t) {
  Index ix;
  for (std::string_view r : t.EveryUser) {
    std::string l = LowerRoute(r);
    if (IsWhole(l)) {
      ix.everyUserControllers.insert(l.substr(0, l.size() - 2));
    } else {
      ix.everyUser.insert(l);
    }
  }
  for (const PageRoutes& p : t.Pages) {
    std::string page = LowerRoute(p.Page);
    ix.pages.insert(page);
    for (std::string_view r : p.Routes) {
      std::string l = LowerRoute(r);
      if (IsWhole(l)) {
        ix.wholeCallers[l.substr(0, l.size() - 2)].push_back(page);
      } else {
        ix.callers[l].push_back(page);
      }
    }
  }
  return ix;
}

// The edition tables' indexes, made once; null for a table made elsewhere.
const Index* KnownIndex(const RouteRightsTable& t) {
  static const Index live = MakeIndex(kLive);
  static const Index y2016 = MakeIndex(k2016);
  static const Index none = MakeIndex(kNone);
  if (&t == &kLive) return &live;
  if (&t == &k2016) return &y2016;
  if (&t == &kNone) return &none;
  return nullptr;
}

bool OpenIn(const Index& ix, std::string_view route, const Grants& grants) {
  const std::string r = LowerRoute(route);
  const std::string controller(ControllerOf(r));
  if (ix.everyUser.count(r) || ix.everyUserControllers.count(controller)) return true;
  // A page renders for every signed-in user; its data asks for the grant.
  if (ix.pages.count(r)) return true;
  for (const std::string& page : grants.Pages) {
    if (ControllerOf(page) == controller) return true;
  }
  auto granted = [&](const std::vector<std::string>& pages) {
    return std::any_of(pages.begin(), pages.end(),
                       [&](const std::string& page) { return grants.Pages.count(page) > 0; });
  };
  auto callers = ix.callers.find(r);
  if (callers != ix.callers.end() && granted(callers->second)) return true;
  auto whole = ix.wholeCallers.find(controller);
  return whole != ix.wholeCallers.end() && granted(whole->second);
}

}  // namespace

const RouteRightsTable& RouteRightsOf(std::string_view edition) {
  if (edition == "live") return kLive;
  if (edition == "2016") return k2016;
  return kNone;
}

bool RouteOpen(const RouteRightsTable& table, std::string_view route, const Grants& grants) {
  if (grants.Administrator) return true;
  if (const Index* known = KnownIndex(table)) return OpenIn(*known, route, grants);
  return OpenIn(MakeIndex(table), route, grants);
}

std::string PageOfMenuUrl(std::string_view url, std::string_view prefix) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string l = LowerRoute(url);
  const std::string p = LowerRoute(prefix);
  if (l.size() <= p.size() || l.compare(0, p.size(), p) != 0) return "";
  std::string page = l.substr(p.size());
  while (!page.empty() && page.back() == '/') page.pop_back();
  if (page.find('/') == std::string::npos) return "";
  return page;
}

void AddMenuPages(const toolkit::List& tree, std::string_view prefix, std::set<std::string>& pages) {
  for (const toolkit::Value& v : tree.items()) {
    const toolkit::M* node = v.AsMap();
    if (!node) continue;
    std::string page = PageOfMenuUrl(node->GetString("url"), prefix);
    if (!page.empty()) pages.insert(std::move(page));
    const toolkit::Value sub = node->Get("submenu");
    if (const toolkit::List* l = sub.AsList()) AddMenuPages(*l, prefix, pages);
  }
}

toolkit::Outcome<bool> StoreAdministrator(const std::string& sessionId) {
  auto tabs = acl::GetListTabBySessionId(toolkit::Value(sessionId), kAdministratorTabGroup);
  if (tabs.err) return {false, tabs.err};
  return {!tabs.value.empty(), {}};
}

toolkit::Outcome<Grants> StoreGrants(const std::string& sessionId, std::string_view prefix) {
  Grants g;
  auto admin = StoreAdministrator(sessionId);
  if (admin.err) return {g, admin.err};
  g.Administrator = admin.value;
  auto menu = acl::GetListMenuBySessionId(toolkit::Value(sessionId));
  if (menu.err) return {g, menu.err};
  AddMenuPages(menu.value, prefix, g.Pages);
  return {g, {}};
}

toolkit::Outcome<Grants> GrantCache::Get(const std::string& key, const Reader& read) {
  const std::uint64_t changes = acl::RightsChanges();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.changes == changes && now - it->second.read < maxAge_) {
      return {it->second.grants, {}};
    }
  }
  toolkit::Outcome<Grants> got = read();
  std::lock_guard<std::mutex> lock(mu_);
  ++reads_;
  if (got.err) return got;
  if (entries_.size() >= maxEntries_ && !entries_.count(key)) {
    // Full: the entries read longest ago go (those that are stale anyway
    // first, since they are the oldest).
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> byAge;
    byAge.reserve(entries_.size());
    for (const auto& [k, e] : entries_) byAge.emplace_back(e.read, k);
    std::sort(byAge.begin(), byAge.end());
    const std::size_t drop = std::max<std::size_t>(1, entries_.size() / 4);
    for (std::size_t i = 0; i < drop && i < byAge.size(); ++i) entries_.erase(byAge[i].second);
  }
  entries_[key] = Entry{got.value, changes, now};
  return got;
}

std::uint64_t GrantCache::Reads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reads_;
}

}  // namespace edition
