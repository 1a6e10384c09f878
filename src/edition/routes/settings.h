// Route bodies of the settings area: colour thresholds, distribution lists,
// mail schedules, assessment dates, the CEF consider list, top-menu entries,
// the FTE resource and master title grids and the developer's scratch
// routes, with the page routes of these screens. Each body takes the
// edition's controller base and the request; an edition's route table points
// its methods at them.
//
// Who may do what:
//   - every route runs the session gate first (a visitor without an active
//     session is redirected to the login page and nothing else happens);
//   - changing the colour thresholds, the assessment dates, the CEF consider
//     list or the top-menu entries, and reading the database statistics,
//     also require an administrator (access.h). A refused logged route
//     answers its envelope as first built (IsError true, its starting
//     message) and logs it; a refused route without an action log answers
//     IsError true with kAdministratorRequired;
//   - a distribution list is changed only by its owner (the stored list's
//     "owned" is the session's login id or that user's full name);
//   - a save that fails answers IsError true with the failure.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// Message of a refused administration route that has no envelope of its own.
inline constexpr const char* kAdministratorRequired = "Administrator rights required";
// Message of a distribution-list save refused by the owner rule.
inline constexpr const char* kListOfAnotherUser =
    "save unsuccess: the distribution list belongs to another user";

// ---- page routes (rendered in the layout behind the session gate) ----
toolkit::Value ConfigColorPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value DistributionListPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value EmailSchedullerPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value DBlandingPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value MenuSettingPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value MonitoringServerPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value PirrelPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value SaveConsiderPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value SettingAssessmentDatePage(const BaseController& base, wendle::WebContext& k);
toolkit::Value TitlePage(const BaseController& base, wendle::WebContext& k);
// /<edition>/googlemaps/default: the map of the country locations.
toolkit::Value GooglemapsPage(const BaseController& base, wendle::WebContext& k);
// The country locations of "CountryLocation" (country, latitude, longitude,
// zoom), ordered by country, for the map page.
toolkit::Value GetCountryLocations(const BaseController& base, wendle::WebContext& k);

// ---- colour thresholds ("configcolor") ----
// Administrator. Body: a list of objects, each with a non-empty text "_id";
// anything else stores nothing.
toolkit::Value SaveConfigColor(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetConfigColor(const BaseController& base, wendle::WebContext& k);

// ---- distribution lists ("distributionlist") ----
toolkit::Value SaveDistributionList(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDistributionList(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetMemberName(const BaseController& base, wendle::WebContext& k);
toolkit::Value EditDistributionList(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetOwned(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetMemberNameEdit(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetTemplateNAme(const BaseController& base, wendle::WebContext& k);

// ---- mail schedules ("emailscheduller") ----
toolkit::Value SaveEmailSetting(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetEmailScheduller(const BaseController& base, wendle::WebContext& k);

// ---- assessment dates ("settingassessmentdate") ----
// A bare list of the distinct "countryname" of "rawcefreport".
toolkit::Value GetListCountry(const BaseController& base, wendle::WebContext& k);
// Equality conditions from the body's plain keys and plain values (which
// keys and kinds: the profile's AssessmentDateQuery fields).
toolkit::Value GetSettingAssessmentDate(const BaseController& base, wendle::WebContext& k);
// Administrator.
toolkit::Value SaveSettingAssessmentDate(const BaseController& base, wendle::WebContext& k);

// ---- CEF consider list ("settingcef") ----
// Every stored entry, ascending by category name or in the store's own
// order (profile ConsiderListByCategory).
toolkit::Outcome<std::vector<SettingCEFModel>> FetchMasterSettingCEF(const BaseController& base);
// A bare list of the entries; a failed read answers the envelope with its
// failure.
toolkit::Value GetMasterSettingCEF(const BaseController& base, wendle::WebContext& k);
// Administrator. Replaces the whole list at once: the new list is written
// into a staging collection and put in place by one rename, so a failure
// part-way leaves the stored list as it was.
toolkit::Value SaveMasterSettingCEF(const BaseController& base, wendle::WebContext& k);

// ---- top menu ("TopMenu") ----
// The enabled entries the first session role may see, and the rights of that
// role on the request's own URL: for every user.
toolkit::Value GetMenuTop(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetAccessMenu(const BaseController& base, wendle::WebContext& k);
// Administrator.
toolkit::Value GetSelectMenu(const BaseController& base, wendle::WebContext& k);
toolkit::Value SaveMenuTop(const BaseController& base, wendle::WebContext& k);
toolkit::Value UpdateMenuTop(const BaseController& base, wendle::WebContext& k);
toolkit::Value DeleteMenuTop(const BaseController& base, wendle::WebContext& k);
// The pages' top menu `menu` (nodes "_id", "title", "url", "index",
// "submenu", as the menu routes build them) with the "TopMenu" records put
// in: a record keyed as one of its entries gives that entry its title,
// address and position, or takes it out when the record is not enabled; an
// enabled record whose key names no access entry at all is a new entry, put
// under the entry its parent key names (at the top when that is no entry
// here that holds entries).
// Siblings end by position. Answers a failed read; menu is then unchanged.
toolkit::Error ApplyMenuRecords(const BaseController& base, toolkit::List& menu);

// ---- FTE resource grid and master titles ----
// A bare list of the "MasterTitleFTE" records by title.
toolkit::Value GetAllColumn(const BaseController& base, wendle::WebContext& k);
// One page of "FTEResource" with the count of all its records.
toolkit::Value GetFTEResourceData(const BaseController& base, wendle::WebContext& k);
// Every "MasterTitleFTE" record by its field (a later one with the same
// field replaces an earlier one); empty when they cannot be read.
std::map<std::string, TitleFTEModel> GetDescColumn(const BaseController& base);
// One page of "MasterTitle" with the raw-record counts of each title's field.
toolkit::Value GetTitleData(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetAllTitles(const BaseController& base, wendle::WebContext& k);

// ---- developer scratch routes over the raw records and "Heterogen" ----
toolkit::Value PirrelGetData(const BaseController& base, wendle::WebContext& k);
toolkit::Value PirrelGetFunct(const BaseController& base, wendle::WebContext& k);
toolkit::Value PirrelGetAll(const BaseController& base, wendle::WebContext& k);
toolkit::Value PirrelGetCountryWithoutDistinct(const BaseController& base, wendle::WebContext& k);
toolkit::Value PirrelGetGeomap(const BaseController& base, wendle::WebContext& k);

// The sort key of a grid request's "Sort" list: the first element's "field"
// in lower case (defaultKey when empty or other than letters, digits and
// "_"), prefixed with "-" for descending.
// With emptyDirAscending an empty or absent "dir" sorts ascending; otherwise
// only the exact text "asc" does.
std::string GridSortKey(const toolkit::Value& sort, const std::string& defaultKey,
                        bool emptyDirAscending);

}  // namespace edition::routes
