// The data routes the settings, administration, analytics, distribution-list,
// upload, scenario and widget pages call when they open, walked under a
// memory ceiling in each edition: every one answers what it answers with
// room, or a failure the page sees (refused for memory, or IsError with the
// failure's text and no data), never a success with fewer rows, zeros or
// empty lists, nor the rows read beside an IsError.
//
// Each edition's controllers are served in-process over one embedded
// database (the access-control store's). The action log of the calls goes
// through the edition's connection, whose writes into "acl_logs" are refused
// (a failed log write is ignored by every route), so the usage figures read
// from that log stay the same from one call to the next.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "2016/controllers/aclsysadmin.h"
#include "2016/controllers/acluser.h"
#include "2016/controllers/analyticuser.h"
#include "2016/controllers/distributionlist.h"
#include "2016/controllers/googlemaps.h"
#include "2016/controllers/menu.h"
#include "2016/controllers/menusetting.h"
#include "2016/controllers/reportcontrolverification.h"
#include "2016/controllers/saveconsider.h"
#include "2016/controllers/scenarios.h"
#include "2016/controllers/settingassessmentdate.h"
#include "2016/controllers/upload.h"
#include "2016/controllers/widgetanalysis.h"
#include "2016/webext/profile.h"
#include "edition/routes/access.h"
#include "edition/routes/owned.h"
#include "faultconn.h"
#include "live/controllers/aclsysadmin.h"
#include "live/controllers/acluser.h"
#include "live/controllers/analyticuser.h"
#include "live/controllers/configcolor.h"
#include "live/controllers/cpo.h"
#include "live/controllers/dailystats.h"
#include "live/controllers/distributionlist.h"
#include "live/controllers/googlemaps.h"
#include "live/controllers/menu.h"
#include "live/controllers/menusetting.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/saveconsider.h"
#include "live/controllers/scenarios.h"
#include "live/controllers/settingassessmentdate.h"
#include "live/controllers/upload.h"
#include "live/controllers/widgetanalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "live/webext/profile.h"
#include "editionseam.h"
#include "routefixture.h"
#include "toolkit/convert.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kChief = "chief";

class CeilingPagesTest : public failedreads::EditionSeamTest {
 protected:
  void SetUp() override {
    StartEdition(kChief, true);
    const wendle::ResponseConfig cfg = AppConfig();
    if (Is2016()) {
      Reg(std::make_shared<ed2016::AclSysAdminController>(base_), cfg);
      Reg(std::make_shared<ed2016::AclUserController>(base_), cfg);
      Reg(std::make_shared<ed2016::AnalyticUserController>(base_), cfg);
      Reg(std::make_shared<ed2016::DistributionListController>(base_), cfg);
      Reg(std::make_shared<ed2016::GooglemapsController>(base_), cfg);
      Reg(std::make_shared<ed2016::MenuSettingController>(base_), cfg);
      Reg(std::make_shared<ed2016::ReportControlVerificationController>(base_), cfg);
      Reg(std::make_shared<ed2016::SaveConsiderController>(base_), cfg);
      Reg(std::make_shared<ed2016::ScenariosController>(base_), cfg);
      Reg(std::make_shared<ed2016::SettingAssessmentDateController>(base_), cfg);
      Reg(std::make_shared<ed2016::UploadController>(base_), cfg);
      Reg(std::make_shared<ed2016::WidgetAnalysisController>(base_), cfg);
    } else {
      Reg(std::make_shared<live::AclSysAdminController>(base_), cfg);
      Reg(std::make_shared<live::AclUserController>(base_), cfg);
      Reg(std::make_shared<live::AnalyticUserController>(base_), cfg);
      Reg(std::make_shared<live::ConfigColorController>(base_), cfg);
      Reg(std::make_shared<live::CPOController>(base_), cfg);
      Reg(std::make_shared<live::DailyStatsController>(base_), cfg);
      Reg(std::make_shared<live::DistributionListController>(base_), cfg);
      Reg(std::make_shared<live::GooglemapsController>(base_), cfg);
      Reg(std::make_shared<live::MenuSettingController>(base_), cfg);
      Reg(std::make_shared<live::ReportControlVerificationController>(base_), cfg);
      Reg(std::make_shared<live::SaveConsiderController>(base_), cfg);
      Reg(std::make_shared<live::ScenariosController>(base_), cfg);
      Reg(std::make_shared<live::SettingAssessmentDateController>(base_), cfg);
      Reg(std::make_shared<live::UploadController>(base_), cfg);
      Reg(std::make_shared<live::WidgetAnalysisController>(base_), cfg);
      Reg(std::make_shared<live::WidgetDuplicateController>(base_), cfg);
    }
    MakeUser(kChief, "pw-chief", true, "chief@example.com");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, Is2016() ? ed2016::Menu() : live::Menu()));
    user_ = Session(kChief, "pw-chief");
  }

};

// The request bodies the pages send on opening.
const std::string kAnalysisLists =
    R"("ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
    R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
    R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[])";
std::string BoxBody(const std::string& box) { return "{" + kAnalysisLists + R"(,"BoxType":")" + box + "\"}"; }
const std::string kScenarioGrid =
    R"({"ReceivingCountry":[],"ReceiverCountry":[],"SupplierCountry":[],"ReceiverLegalEntity":[],)"
    R"("SupplierLegalEntity":[],"Business":[],"Product":[],"Critical":[],"Flag":"sla"})";
const std::string kScenarioLegal =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"Categoryname":[],"Productfunction":[]})";

struct PageRoute {
  std::string route, body;
  bool live = true, in2016 = true;
};

std::vector<PageRoute> PageRoutes() {
  std::vector<PageRoute> all = {
      // user administration and the top menu of every page
      {"aclsysadmin/getdatauser", "{}"},
      {"acluser/getlisttopmenu", "{}"},
      // usage analytics
      {"analyticuser/actionperdate", "{}"},
      {"analyticuser/mostvisited", "{}"},
      {"analyticuser/mostuser", "{}"},
      // settings reads
      {"configcolor/getconfigcolor", "{}", true, false},
      {"menusetting/getselectmenu", R"({"Id":""})"},
      {"saveconsider/getmastersettingcef", "{}"},
      {"settingassessmentdate/getlistcountry", "{}"},
      {"settingassessmentdate/getsettingassessmentdate", "{}"},
      {"googlemaps/getcountrylocation", "{}"},
      // distribution lists
      {"distributionlist/getdistributionlist", "{}"},
      {"distributionlist/getmembername", "{}"},
      {"distributionlist/gettemplatename", "{}"},
      // intake, daily statistics, CPO status
      {"upload/getuploadlog", "{}"},
      {"dailystats/getdailystats", "{}", true, false},
      {"cpo/statusdefault", R"({"Region":[],"ReceiverCountry":[],"Categoryname":[],"ReceiverLegalEntity":[],"Skip":0,"Take":15})",
       true, false},
      // scenarios
      {"scenarios/getscenarios", "{}"},
      {"scenarios/getdatagrid", kScenarioGrid},
      {"scenarios/getsupplierlegal", kScenarioLegal},
  };
  // The widget analysis page and (live) its copy.
  for (const std::string page : {"widgetanalysis/", "widgetduplicate/"}) {
    const bool in2016 = page == "widgetanalysis/";
    all.push_back({page + "getlistsummarybox", "{}", true, in2016});
    all.push_back({page + "gettemplatename", "{}", true, in2016});
    all.push_back({page + "getlistemail", "{}", true, in2016});
    all.push_back({page + "getdategenerate", "{}", true, false});
    for (const char* box : {"CEF|necessary", "SumOfFTE", "UniqueLevel1Process", "UniqueOfSLA"}) {
      all.push_back({page + "getwidgetsummarybox", BoxBody(box), true, in2016});
    }
  }
  all.push_back({"widgetduplicate/barriersbar", "{" + kAnalysisLists + R"(,"Flag":"barriertype"})", true, false});
  return all;
}

// The collections the routes read, each filled with records large enough
// that reading one anew meets the ceiling.
struct Filled {
  std::string name;
  M (*record)(int i);
};

std::string N(int i) { return std::to_string(i); }

const std::vector<Filled>& Collections() {
  static const std::vector<Filled> all = {
      {"acl_users",
       [](int i) {
         return M{{"_id", Value("u" + N(i))}, {"id", Value("u" + N(i))}, {"loginid", Value("user" + N(i))},
                  {"fullname", Value("User " + N(i))}, {"email", Value("user" + N(i) + "@example.com")},
                  {"enable", Value(true)}};
       }},
      {"acl_logs",
       [](int i) {
         const char* pages[] = {"/live/dashboard/default", "/live/upload/default", "/2016/dashboard/default",
                                "/2016/upload/default"};
         return M{{"_id", Value("log" + N(i))}, {"sessionid", Value("s" + N(i % 5))},
                  {"loginid", Value("user" + N(i % 4))}, {"action", Value(i % 2 ? "Get Data" : "Access Page")},
                  {"reference", Value(pages[i % 4])}, {"time", Value(toolkit::Time::Now())}};
       }},
      {"configcolor", [](int i) { return M{{"_id", Value("c" + N(i))}, {"red", Value(10)}, {"green", Value(90)}}; }},
      {"TopMenu",
       [](int i) {
         return M{{"_id", Value("tm" + N(i))}, {"Title", Value("Entry " + N(i))}, {"Url", Value("/x/" + N(i))},
                  {"IndexMenu", Value(std::int64_t(i))}, {"Enable", Value(i % 2 == 0)}, {"Parent", Value("")}};
       }},
      {"settingcef", [](int i) { return M{{"_id", Value("Cat" + N(i))}, {"businessfunction", Value("BF" + N(i))}}; }},
      {"rawcefreport", [](int i) { return M{{"_id", Value("r" + N(i))}, {"countryname", Value("C" + N(i % 7))}}; }},
      {"settingassessmentdate",
       [](int i) { return M{{"_id", Value("sad" + N(i))}, {"country", Value("C" + N(i))}, {"day", Value(i % 28)}}; }},
      {"CountryLocation",
       [](int i) {
         return M{{"_id", Value("cl" + N(i))}, {"country", Value("C" + N(i))}, {"latitude", Value(1.5 * i)},
                  {"longitude", Value(2.5 * i)}, {"zoom", Value(4)}};
       }},
      {"distributionlist",
       [](int i) {
         return M{{"_id", Value("DL" + N(i))}, {"DLName", Value("DL" + N(i))}, {"owned", Value(kChief)},
                  {"status", Value("Active")},
                  {"members", Value(List{Value(M{{"email", Value("user" + N(i) + "@example.com")},
                                                 {"fullname", Value("User " + N(i))}})})}};
       }},
      {"widgettemplate",
       [](int i) {
         return M{{"_id", Value(edition::routes::OwnedKey(kChief, "T" + N(i)))}, {"TemplateName", Value("T" + N(i))},
                  {"username", Value(kChief)}, {"status", Value("Active")}};
       }},
      {"scenariosbuilder",
       [](int i) {
         return M{{"_id", Value(edition::routes::OwnedKey(kChief, "S" + N(i)))}, {"scenarioname", Value("S" + N(i))},
                  {"username", Value(kChief)}};
       }},
      {"dailystatsreport",
       [](int i) {
         return M{{"_id", Value(edition::routes::OwnedKey(kChief, "R" + N(i)))}, {"ReportName", Value("R" + N(i))},
                  {"username", Value(kChief)}};
       }},
      {"UploadLog",
       [](int i) {
         return M{{"_id", Value("up" + N(i))}, {"filename", Value("file" + N(i) + ".csv")},
                  {"uploaddate", Value(toolkit::Time::FromUnixNano(std::int64_t(1600000000 + i) * 1000000000LL))},
                  {"status", Value(3)}};
       }},
      {"AutoLoaderLog",
       [](int i) {
         return M{{"_id", Value("al" + N(i))},
                  {"timestamp", Value(toolkit::Time::FromUnixNano(std::int64_t(1600000000 + i) * 1000000000LL))}};
       }},
      {"SummaryCPO",
       [](int i) {
         return M{{"_id", Value("cpo" + N(i))}, {"country", Value("C" + N(i % 9))}, {"gpo", Value("G" + N(i % 3))},
                  {"mapping", Value("M")}, {"l1process", Value("P" + N(i % 5))}, {"businessfunction", Value("Cat")}};
       }},
      {"dataocirtrancesummarybox",
       [](int i) {
         const char* boxes[] = {"CEF", "SumOfFTE", "UniqueLevel1Process", "UniqueOfSLA"};
         return M{{"_id", Value("sb" + N(i))},
                  {"key", Value(M{{"sbox", Value(boxes[i % 4])}, {"active", Value("Y")}, {"receivercountry", Value("R" + N(i % 6))},
                                  {"suppliercountry", Value("S" + N(i % 5))}})},
                  {"necessary", Value(List{Value("N" + N(i % 11))})},
                  {"notnecessary", Value(List{Value("X" + N(i % 13))})},
                  {"value", i % 4 == 1 ? Value(0.5 + i) : Value(List{Value("V" + N(i % 17))})}};
       }},
      {"dataocirtrancereport",
       [](int i) {
         const char* types[] = {"No SLA", "No Contract", "Non-compliant SLA"};
         return M{{"_id", Value("rep" + N(i))}, {"barriertype", Value(types[i % 3])},
                  {"receivercountry", Value("R" + N(i % 6))}, {"suppliercountry", Value("S" + N(i % 5))}};
       }},
      {"RawOCIRTranche",
       [](int i) {
         return M{{"_id", Value("raw" + N(i))}, {"active", Value("Y")}, {"suppliertype", Value("IGS")},
                  {"receivercountry", Value("R" + N(i % 6))}, {"suppliercountry", Value("S" + N(i % 5))},
                  {"receiverlegalentity", Value("RLE" + N(i % 4))}, {"supplierlegalentity", Value("SLE" + N(i % 7))},
                  {"categoryname_", Value("Cat")}, {"productfunction", Value("PF" + N(i % 3))},
                  {"slaid", Value("SLA" + N(i % 10))}, {"sladescription", Value("SLA " + N(i % 10))},
                  {"slaocircompliant", Value(i % 2 ? "Y" : "N")}, {"cefcritical", Value("Y")}};
       }},
  };
  return all;
}

// An answer that holds something: a non-empty list, map or text, or a
// number other than zero (nested lists and maps: at least one filled part).
bool HoldsSomething(const Value& v) {
  if (const List* l = v.AsList()) {
    for (const Value& item : l->items()) {
      if (HoldsSomething(item)) return true;
    }
    return false;
  }
  if (const M* m = v.AsMap()) {
    if (m->IsNil()) return false;
    for (const std::string& k : m->Keys()) {
      if (HoldsSomething(m->Get(k))) return true;
    }
    return false;
  }
  if (const std::string* t = v.AsString()) return !t->empty();
  if (v.IsNumber()) return toolkit::ToFloat64(v, -1, "") != 0;
  return v.AsBool() && *v.AsBool();
}

// Every page route of the edition under ceilings from one no read fits in
// to one where the first reads of a route fit and a later one is refused.
TEST_P(CeilingPagesTest, PageRoutesAnswerWholeOrTheirFailureUnderAMemoryCeiling) {
  const std::string pad(1500, 'p');
  std::vector<std::string> names;
  for (const Filled& c : Collections()) {
    names.push_back(c.name);
    std::vector<M> rows;
    for (int i = 0; i < 200; ++i) {
      M r = c.record(i);
      r.Set("note", Value(pad));
      rows.push_back(r);
    }
    ASSERT_FALSE(Raw()->InsertMany(DbName(), c.name, rows)) << c.name;
  }
  // The pick lists of mail recipients make a fresh key for every entry: they
  // are compared without it, every other answer as it stands.
  std::vector<std::pair<std::string, std::string>> routes, picks;
  for (const PageRoute& r : PageRoutes()) {
    if (!(Is2016() ? r.in2016 : r.live)) continue;
    (r.route.ends_with("/getlistemail") ? picks : routes).emplace_back(r.route, r.body);
  }
  // Each route has something to answer with room: an empty answer would
  // prove nothing under the ceiling.
  for (const auto& list : {routes, picks}) {
    for (const auto& [route, body] : list) {
      const Answer a = Call(route, body);
      EXPECT_TRUE(HoldsSomething(a.json.AsMap() && a.Map().Has("IsError") ? a.Map().Get("Data") : a.json))
          << route << " " << body << ": " << a.body.substr(0, 300);
    }
  }
  // Each route walked on its own, so that every one that reads the store is
  // seen refused at least once.
  const std::vector<std::int64_t> rooms = {16, 128, 256, 384, 512, 768, 1024};
  CeilingWalk walk;
  std::set<std::string> neverRefused;
  auto each = [&](const std::vector<std::pair<std::string, std::string>>& list) {
    for (const auto& r : list) {
      const CeilingWalk one = WalkUnderCeilings({r}, names, rooms);
      walk.whole += one.whole;
      walk.refused += one.refused;
      walk.refusedAtFirst += one.refusedAtFirst;
      if (one.refused == 0) neverRefused.insert(r.first);
    }
  };
  each(routes);
  walkFreshKeys_ = {"_id"};
  each(picks);
  walkFreshKeys_.clear();
  const int count = int(routes.size() + picks.size());
  std::cout << GetParam() << ": " << count << " calls, " << walk.refused << " refused ("
            << walk.refusedAtFirst << " at the tightest room), " << walk.whole << " whole\n";
  // The ceiling bit: the tightest room refused most routes, the rooms
  // between let the first reads of some through; only the catalogue of the
  // boxes, which reads nothing stored, always answers whole.
  EXPECT_GT(walk.refusedAtFirst, count / 2) << walk.refused << " refused, " << walk.whole << " whole";
  EXPECT_GT(walk.whole, 0);
  std::set<std::string> catalogue = {"widgetanalysis/getlistsummarybox"};
  if (!Is2016()) catalogue.insert("widgetduplicate/getlistsummarybox");
  EXPECT_EQ(neverRefused, catalogue);
}

// The control-verification grid dates each row from the assessment-date
// settings: a read of them that fails (at once or part-way) is the grid's
// failure, never rows without their next day as if no setting were stored.
TEST_P(CeilingPagesTest, TheVerificationGridFailsWithItsSettingsRead) {
  for (int i = 0; i < 3; ++i) {
    Put("datacefreport", M{{"_id", Value("cef" + N(i))}, {"countryname", Value("C" + N(i))},
                           {"receiverlegalentity", Value("LE" + N(i))}, {"categoryname", Value("Cat")},
                           {"subgroupname", Value("SG" + N(i))},
                           {"lastcefassmtdate", Value(toolkit::Time::FromUnixNano(1600000000LL * 1000000000LL))}});
  }
  Put("settingassessmentdate", M{{"_id", Value("all")}, {"countryname", Value("ALL")},
                                 {"recurrencepattern", Value(std::int64_t(6))},
                                 {"basedofrecurrence", Value("lastcefassmtdate")}});
  const std::string route = "reportcontrolverification/getdatacontrolverification";
  const Answer whole = Call(route, "{}");
  ASSERT_EQ(whole.status, 200);
  ASSERT_FALSE(whole.IsError()) << whole.body;
  ASSERT_EQ(whole.Rows().size(), 3u) << whole.body;
  for (const Value& row : whole.Rows().items()) {
    EXPECT_EQ(row.ToMap().GetString("nextcefassmtdate").substr(2), "-03-2021") << whole.body;
  }
  for (bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "no cursor" : "fetch failing");
    faulty_->Clear();
    faulty_->FailWrites("acl_logs");
    if (atOnce) {
      faulty_->NoCursor("settingassessmentdate");
    } else {
      faulty_->FailFetchAfter("settingassessmentdate", 0);
    }
    const Answer failed = Call(route, "{}");
    EXPECT_EQ(failed.status, 200);
    EXPECT_TRUE(failed.IsError()) << failed.body;
    EXPECT_FALSE(failed.Message().empty()) << failed.body;
    EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, CeilingPagesTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "Edition" + info.param; });

}  // namespace
