// The settings routes of the live edition through the framework's route
// table: session gate, administrator and owner checks, payload errors, the
// exact answers and what they store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acl/testing_store.h"
#include "config/config.h"
#include "docstore/docstore.h"
#include "edition/base/base.h"
#include "edition/engines/import.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "live/controllers/acluser.h"
#include "live/controllers/configcolor.h"
#include "live/controllers/dblanding.h"
#include "live/controllers/distributionlist.h"
#include "live/controllers/emailscheduller.h"
#include "live/controllers/googlemaps.h"
#include "live/controllers/menu.h"
#include "live/controllers/menusetting.h"
#include "live/controllers/monitoringserver.h"
#include "live/controllers/pirrel.h"
#include "live/controllers/saveconsider.h"
#include "live/controllers/settingassessmentdate.h"
#include "live/controllers/title.h"
#include "live/controllers/upload_kinds.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The address that the session gate tests compare with the Location of a redirected call. Calls
// that are let through are checked by status and body instead.
constexpr const char* kLogin = "/live/acluser/default";

// Every test starts from the state SetUp builds: the settings controllers registered on one route
// table, "chief" provisioned as administrator and "pat" as an ordinary user, both logged in. The
// tests then call routes by their path, passing one of the two sessions, and read the store
// directly to see what a call left behind.
class SettingsTest : public testsupport::RouteTest {
 protected:
  // The order matters. DefaultAdminLogin is set before the profile is used, the controllers are
  // registered before any call, and "chief" exists before ProvisionAdministrators runs. The
  // sessions are opened last, once both the users and the routes are there.
  void SetUp() override {
    StoreTest::SetUp();
    profile_.DefaultAdminLogin = "chief";
    StartRoutes(nullptr, "");
    wendle::ResponseConfig cfg = LiveConfig();
    cfg.ViewsPath = SETTINGS_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    // A failed ASSERT inside Register returns from Register alone. The wrapper makes SetUp stop as
    // well, so that no test runs against a route table that is half filled.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ConfigColorController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DistributionListController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::EmailSchedullerController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::SettingAssessmentDateController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::SaveConsiderController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::MenuSettingController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::MonitoringServerController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::TitleController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DBlandingController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::PirrelController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::GooglemapsController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::AclUserController>(base_), cfg));

    // The password follows the "pw-" + login pattern that LoggedIn uses. LoggedIn finds this user
    // already present and does not make it again, so a different password here would leave the
    // administrator without a session.
    MakeUser("chief", "pw-chief");
    // An Error converts to true when it holds a failure, so ASSERT_FALSE on a call means that the
    // call succeeded. The same reading applies to the store calls further down.
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = LoggedIn("chief");
    user_ = LoggedIn("pat", "pat@example.com");
  }

  // A browser session of a logged-in user (made when missing).
  std::string LoggedIn(const std::string& login, const std::string& email = "") {
    // FindUserByLoginID returns an error for an unknown login, and that error is what triggers
    // MakeUser. For a user who already exists the email argument has no effect, and the stored
    // password must be "pw-" + login for the session to open.
    acl::User u;
    if (acl::FindUserByLoginID(u, Value(login))) MakeUser(login, "pw-" + login, true, email);
    return Session(login, "pw-" + login);
  }

  // Calls carry the whole target (and its query) and a chosen session.
  Answer Call(const std::string& target, const std::string& cookie, const std::string& body = "") {
    // The order of arguments differs from the base class: here the cookie comes before the body,
    // there the body comes before the cookie. Both are strings, so a swapped pair compiles without
    // a warning. This overload also hides the Call of the base class within the tests.
    return RouteTest::Call(target, body, cookie);
  }

  // The action-log records of one route.
  std::vector<M> Logs(const std::string& route) {
    // The match is on the exact reference, query included. A page called as
    // "/live/title/default?from=test" is found under that whole text and not under the path alone.
    return Docs("acl_logs", M{{"reference", route}});
  }

  // The log description of the only record of route.
  std::string OnlyLog(const std::string& route) {
    // EXPECT is used because ASSERT needs a function that returns void. With no record the result
    // is an empty text, so the caller's comparison fails too instead of reading past the end of an
    // empty vector. With several records the count fails and the first description is returned.
    auto logs = Logs(route);
    EXPECT_EQ(logs.size(), 1u) << route;
    return logs.empty() ? "" : logs[0].GetString("description");
  }

  // Takes one field of each row as text and keeps the order of the answer, so a comparison also
  // checks the sorting. Tests that accept any order sort the result first. The key is case
  // sensitive: stored names such as "_id" and answered names such as "Country" both occur.
  std::vector<std::string> Ids(const List& rows, const char* key = "_id") {
    std::vector<std::string> out;
    for (const Value& r : rows.items()) out.push_back(toolkit::ToString(r.ToMap().Get(key)));
    return out;
  }

  // The session of "chief". The session of "pat" goes into user_, which is inherited and not
  // declared here.
  std::string admin_;
};

// ---- session gate and administrator ----

TEST_F(SettingsTest, EveryRouteWithoutActiveSessionIsRedirectedAndLeavesNoTrace) {
  // The list is kept by hand, so a route added to one of these controllers is covered here only
  // once its path is added. Paths are relative to "/live/".
  const std::vector<std::string> routes = {"configcolor/default",
                                           "configcolor/saveconfigcolor",
                                           "configcolor/getconfigcolor",
                                           "distributionlist/default",
                                           "distributionlist/savedistributionlist",
                                           "distributionlist/getdistributionlist",
                                           "distributionlist/getmembername",
                                           "distributionlist/editdistributionlist",
                                           "distributionlist/getowned",
                                           "distributionlist/getmembernameedit",
                                           "distributionlist/gettemplatename",
                                           "emailscheduller/default",
                                           "emailscheduller/saveemailsetting",
                                           "emailscheduller/getemailscheduller",
                                           "settingassessmentdate/default",
                                           "settingassessmentdate/getlistcountry",
                                           "settingassessmentdate/getsettingassessmentdate",
                                           "settingassessmentdate/savesettingassessmentdate",
                                           "saveconsider/default",
                                           "saveconsider/getmastersettingcef",
                                           "saveconsider/savemastersettingcef",
                                           "menusetting/default",
                                           "menusetting/getmenutop",
                                           "menusetting/getaccessmenu",
                                           "menusetting/getselectmenu",
                                           "menusetting/savemenutop",
                                           "menusetting/updatemenutop",
                                           "menusetting/deletemenutop",
                                           "monitoringserver/default",
                                           "monitoringserver/getdata",
                                           "title/default",
                                           "title/getdata",
                                           "title/getall",
                                           "dblanding/default",
                                           "dblanding/getallcolumn",
                                           "dblanding/getdata",
                                           "pirrel/default",
                                           "pirrel/getdata",
                                           "pirrel/getfunct",
                                           "pirrel/getall",
                                           "pirrel/getcountrywithoutdistinct",
                                           "pirrel/getgeomap",
                                           "googlemaps/default",
                                           "googlemaps/getcountrylocation"};
  const std::string forged = toolkit::RandomString(32);
  // This cookie has an entry in the session table, but its sessionid names no session that a login
  // opened. The gate must therefore look behind the entry; finding one under the cookie is not
  // enough.
  wendle::SessionTable().Set(forged, "sessionid", Value("forged"));
  const std::string body = R"([{"_id":"Validated","Red":1}])";
  // An empty cookie stands for a browser without a session, the second value for one whose session
  // is not active. Both must get the same answer on each route.
  for (const std::string& cookie : {std::string(), forged}) {
    for (const std::string& route : routes) {
      Answer a = Call("/live/" + route, cookie, body);
      // Status 307 makes the browser repeat the request with the same method. The JSON must be
      // absent altogether, so that a refused call does not carry an answer envelope beside the
      // redirect.
      EXPECT_EQ(a.status, 307) << route;
      EXPECT_EQ(a.location, kLogin) << route;
      EXPECT_TRUE(a.json.IsNil()) << route << ": " << a.body;
    }
  }
  // The body sent to each route is a valid list of colour rows. If the handler of
  // configcolor/saveconfigcolor ran before the gate, its row would turn up in the collection here.
  EXPECT_TRUE(Docs("acl_logs").empty());
  EXPECT_TRUE(Docs("configcolor").empty());
}

TEST_F(SettingsTest, AdministrationRoutesRefuseOtherUsersAndChangeNothing) {
  // Both documents are seeded so that a refused update, delete or replacement would show as a
  // changed title, a missing entry or a lost category at the end of the test.
  Put("TopMenu", M{{"_id", "m1"}, {"Title", "Home"}, {"Enable", true}});
  Put("settingcef", M{{"_id", "Cards"}, {"businessfunction", "keep"}});
  struct Case {
    std::string route;
    std::string body;
    std::string message;  // the answer's Message
    bool logged;          // the refusal is in the action log
  };
  // Two kinds of refusal are pinned. The first four routes answer with their own message and log
  // the refusal; the menu routes answer with the shared administrator text and leave no log entry.
  const std::vector<Case> cases = {
      {"configcolor/saveconfigcolor", R"([{"_id":"Validated","Red":1}])", "save config color",
       true},
      {"settingassessmentdate/savesettingassessmentdate", R"({"countryname":"ALL"})",
       "Save Setting Assessment Date", true},
      {"saveconsider/savemastersettingcef", R"({"Data":[]})", "SaveMasterSettingCEF", true},
      {"monitoringserver/getdata", "", "get data monitoring server", true},
      {"menusetting/getselectmenu", R"({"Id":""})", edition::routes::kAdministratorRequired, false},
      {"menusetting/savemenutop", R"({"Id":"m2","Title":"x"})",
       edition::routes::kAdministratorRequired, false},
      {"menusetting/updatemenutop", R"({"Id":"m1","Title":"x"})",
       edition::routes::kAdministratorRequired, false},
      {"menusetting/deletemenutop", R"({"Id":"m1"})", edition::routes::kAdministratorRequired,
       false},
  };
  for (const Case& c : cases) {
    Answer a = Call("/live/" + c.route, user_, c.body);
    ASSERT_EQ(a.status, 200) << c.route;
    // AsBool gives a pointer that is null when the value is no boolean. A missing IsError
    // therefore counts as false and fails the expectation, instead of dereferencing null.
    EXPECT_EQ(a.Map().Get("IsError").AsBool() ? *a.Map().Get("IsError").AsBool() : false, true)
        << c.route << ": " << a.body;
    EXPECT_EQ(a.Map().GetString("Message"), c.message) << c.route;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.route;
    if (c.logged) {
      // The logged payload is the body only when the body is an object. An empty body and a list
      // are both logged as {}: the colour rows give "payload":{}, while {"countryname":"ALL"}
      // appears as sent. The || binds tighter than the ?:, so both conditions select the {}
      // branch.
      EXPECT_EQ(OnlyLog("/live/" + c.route),
                R"({"iserror":true,"message":")" + c.message + R"(","payload":)" +
                    (c.body.empty() || c.body[0] == '[' ? std::string("{}") : c.body) + "}")
          << c.route;
    } else {
      EXPECT_TRUE(Logs("/live/" + c.route).empty()) << c.route;
    }
  }
  EXPECT_TRUE(Docs("configcolor").empty());
  EXPECT_TRUE(Docs("settingassessmentdate").empty());
  auto menus = Docs("TopMenu");
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].GetString("Title"), "Home");
  auto cef = Docs("settingcef");
  ASSERT_EQ(cef.size(), 1u);
  EXPECT_EQ(cef[0].GetString("businessfunction"), "keep");
}

TEST_F(SettingsTest, PagesRenderInTheLayoutAndLogTheirViews) {
  struct Case {
    std::string route;
    std::string logMessage;  // empty: the view leaves no action-log entry
    std::string marker;      // a text of the page's own view
  };
  // Each marker is an element id expected from the page's own view. An empty message marks the
  // three pages that write no action-log entry: menusetting, pirrel and googlemaps.
  const std::vector<Case> cases = {
      {"configcolor/default", "View Page config color", "id=\"color-grid\""},
      {"distributionlist/default", "View Page", "id=\"dl-form\""},
      {"emailscheduller/default", "View Page", "id=\"schedule-form\""},
      {"settingassessmentdate/default", "View Page Setting Assessment Date", "id=\"ad-form\""},
      {"saveconsider/default", "View Page", "id=\"cef-table\""},
      {"menusetting/default", "", "id=\"menu-form\""},
      {"monitoringserver/default", "View Page Monitoring Server", "id=\"stats\""},
      {"title/default", "View Page", "id=\"title-grid\""},
      {"dblanding/default", "View Page", "id=\"fte-grid\""},
      {"pirrel/default", "", "id=\"raw-grid\""},
      {"googlemaps/default", "", "id=\"map\""},
  };
  for (const Case& c : cases) {
    // The query makes the log reference differ from the bare path, which shows that the entry
    // records the whole target as it was called.
    const std::string url = "/live/" + c.route + "?from=test";
    Answer a = Call(url, user_);
    EXPECT_EQ(a.status, 200) << c.route << ": " << a.body.substr(0, 300);
    EXPECT_NE(a.body.find(c.marker), std::string::npos) << c.route;
    // The layout is checked apart from the view. A page whose own template renders without the
    // layout would pass the marker check above and fail here.
    EXPECT_NE(a.body.find("id=\"app-topmenu\""), std::string::npos) << c.route << ": no layout";
    if (c.logMessage.empty()) {
      EXPECT_TRUE(Logs(url).empty()) << c.route;
    } else {
      auto logs = Logs(url);
      // ASSERT is needed before logs[0] is read, since an empty vector has no first element.
      ASSERT_EQ(logs.size(), 1u) << c.route;
      EXPECT_EQ(logs[0].GetString("action"), "Access Page");
      EXPECT_EQ(logs[0].GetString("description"),
                R"({"iserror":false,"message":")" + c.logMessage + R"(","payload":{}})")
          << c.route;
    }
  }
}

// ---- colour thresholds ----

TEST_F(SettingsTest, ColourThresholdsAreSavedAsSentAndListed) {
  Answer empty = Call("/live/configcolor/getconfigcolor", user_);
  // The 62 characters are the exact length of the expected text, up to and including "Data" in
  // quotes. This pins the order of the fields as well as their values, and a longer or shorter
  // message would need another number.
  EXPECT_EQ(empty.body.substr(0, 62),
            R"({"IsError":false,"Message":"Get Data Success","Total":0,"Data")");
  // With nothing stored, Data is a list of no rows and not null. AsList would give a null pointer
  // for null.
  EXPECT_EQ(empty.Map().Get("Data").AsList()->size(), 0u);

  // An empty list is a valid save: it stores nothing, answers success and echoes the list. It also
  // writes a log entry, which is why two entries are counted after the next save.
  Answer none = Call("/live/configcolor/saveconfigcolor", admin_, "[]");
  EXPECT_FALSE(*none.Map().Get("IsError").AsBool());
  EXPECT_EQ(none.Map().GetString("Message"), "Save Data Success");
  EXPECT_EQ(toolkit::JsonString(none.Map().Get("Data")), "[]");

  // The rows carry a number sent as text ("70") and a field the colour thresholds do not use
  // elsewhere in this test ("Note"). Both must come back unchanged in the listing below, so the
  // save neither converts nor drops anything.
  Answer saved = Call("/live/configcolor/saveconfigcolor", admin_,
                      R"([{"_id":"Validated","Red":50,"Amber":"70","Green":80,"Note":"x"},)"
                      R"({"_id":"Signed","Red":10,"Amber":20,"Green":30}])");
  EXPECT_FALSE(*saved.Map().Get("IsError").AsBool()) << saved.body;
  EXPECT_EQ(saved.Map().GetString("Message"), "Save Data Success");
  EXPECT_EQ(saved.Map().Get("Data").AsList()->size(), 2u);
  auto saves = Logs("/live/configcolor/saveconfigcolor");
  ASSERT_EQ(saves.size(), 2u);
  // Index 1 is the second save, the one with two rows. Its payload is {} because the body was a
  // list.
  EXPECT_EQ(saves[1].GetString("description"),
            R"({"iserror":false,"message":"Save Data Success","payload":{}})");
  // A stored row is replaced as a whole.
  Call("/live/configcolor/saveconfigcolor", admin_, R"([{"_id":"Signed","Red":5}])");

  Answer list = Call("/live/configcolor/getconfigcolor", user_);
  EXPECT_EQ(list.Map().GetString("Message"), "Get Data Success");
  List rows = *list.Map().Get("Data").AsList();
  ASSERT_EQ(rows.size(), 2u);
  // The rows are compared as sorted JSON text, so their order in the answer does not matter. After
  // sorting, the row that starts with "Amber" comes before the one that starts with "Red". Inside
  // a row "_id" is last because the underscore sorts after capital letters.
  std::vector<std::string> texts;
  for (const Value& r : rows.items()) texts.push_back(toolkit::JsonString(r));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts[0], R"({"Amber":"70","Green":80,"Note":"x","Red":50,"_id":"Validated"})");
  EXPECT_EQ(texts[1], R"({"Red":5,"_id":"Signed"})");

  // Bodies that are not a list of keyed rows store nothing.
  struct Bad {
    const char* name;
    std::string body;
  };
  // In two of these bodies a good row "Late" comes before the bad element. The whole list has to
  // be checked before the first row is written; a save that went row by row would leave "Late"
  // behind.
  for (const Bad& b : std::vector<Bad>{{"object", R"({"_id":"Validated"})"},
                                       {"not JSON", "red=1"},
                                       {"empty body", ""},
                                       {"element not an object", R"([{"_id":"Late","Red":1},3])"},
                                       {"row without _id", R"([{"_id":"Late"},{"Red":1}])"},
                                       {"empty _id", R"([{"_id":""}])"},
                                       {"_id not text", R"([{"_id":7}])"}}) {
    Answer a = Call("/live/configcolor/saveconfigcolor", admin_, b.body);
    EXPECT_TRUE(*a.Map().Get("IsError").AsBool()) << b.name;
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with the prefix. The same test for a prefix is used throughout.
    EXPECT_EQ(a.Map().GetString("Message").rfind("save unsuccess: ", 0), 0u)
        << b.name << ": " << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << b.name;
  }
  // Still the two rows "Validated" and "Signed" from the saves above. A third row would mean that
  // part of a refused list was stored.
  EXPECT_EQ(Docs("configcolor").size(), 2u);
}

TEST_F(SettingsTest, SavesTheDatabaseRefusesAreAnsweredAsFailures) {
  // A document with an operator key is refused by the database.
  struct Case {
    std::string route;
    std::string body;
    std::string collection;
  };
  // The three bodies are well formed for their routes apart from the "$set" key, so they pass the
  // decoding and fail at the store itself. Each route writes to its own collection, which must
  // stay empty.
  for (const Case& c : std::vector<Case>{
           {"configcolor/saveconfigcolor", R"([{"_id":"Validated","$set":{"Red":1}}])", "configcolor"},
           {"distributionlist/savedistributionlist", R"({"DLName":"Ops","$set":{"a":1}})",
            "distributionlist"},
           {"emailscheduller/saveemailsetting", R"({"idtemplate":"T1","$set":{"a":1}})",
            "emailscheduller"}}) {
    Answer a = Call("/live/" + c.route, admin_, c.body);
    EXPECT_TRUE(*a.Map().Get("IsError").AsBool()) << c.route << ": " << a.body;
    EXPECT_EQ(a.Map().GetString("Message").rfind("save unsuccess: ", 0), 0u) << a.body;
    // The prefix "save unsuccess: " is 16 characters long, so a longer message proves that the
    // reason of the database follows it.
    EXPECT_GT(a.Map().GetString("Message").size(), 16u) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.route;
    EXPECT_TRUE(Docs(c.collection).empty()) << c.route;
    auto logs = Logs("/live/" + c.route);
    ASSERT_EQ(logs.size(), 1u) << c.route;
    // The failure is logged with the same message as it is answered, and exactly once for each
    // route.
    EXPECT_EQ(logs[0].GetString("description").rfind(R"({"iserror":true,"message":"save unsuccess: )", 0), 0u)
        << logs[0].GetString("description");
  }
}

// ---- distribution lists ----

TEST_F(SettingsTest, DistributionListSaveSetsItsKeysAndKeepsOwnership) {
  MakeUser("ann", "pw-ann", true, "ann@example.com");
  MakeUser("bob", "pw-bob", true, "bob@example.com");
  const std::string sam = LoggedIn("sam");

  // The body has no "_id", so the key is taken from DLName and becomes "Ops". The two members give
  // noofmembers 2, although the second one has no fullname.
  Answer a = Call(
      "/live/distributionlist/savedistributionlist", user_,
      R"({"DLName":"Ops","members":[{"email":"ann@example.com","fullname":"Ann"},)"
      R"({"email":"bob@example.com"}],"status":"Active","templates":[{"templateName":"T1"}]})");
  ASSERT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
  EXPECT_EQ(a.Map().GetString("Message"), "Save Data Success");
  M d = a.Map().Get("Data").ToMap();
  EXPECT_EQ(d.GetString("_id"), "Ops");
  EXPECT_EQ(d.GetInt("noofmembers"), 2);
  EXPECT_EQ(d.GetString("owned"), "pat");
  EXPECT_EQ(d.GetString("lastmodifiedby"), "pat");
  EXPECT_FALSE(d.GetString("lastmodifiedon").empty());
  M stored = Doc("distributionlist", "Ops");
  // The stored value is a real time, while the answer above carries the same field as text.
  EXPECT_NE(stored.Get("lastmodifiedon").AsTime(), nullptr);
  EXPECT_EQ(stored.GetString("status"), "Active");

  // Another user cannot replace it, with or without naming the owner.
  for (const std::string& body :
       {std::string(R"({"DLName":"Ops","members":[]})"),
        std::string(R"({"_id":"Ops","DLName":"Mine","owned":"pat","members":[]})")}) {
    // The first body reaches "Ops" through its DLName, the second through its "_id" under another
    // name and with "owned" set to the real owner. Both are refused, so the decision rests on the
    // owner in the stored list and not on the body.
    Answer refused = Call("/live/distributionlist/savedistributionlist", sam, body);
    EXPECT_TRUE(*refused.Map().Get("IsError").AsBool()) << body;
    EXPECT_EQ(refused.Map().GetString("Message"), edition::routes::kListOfAnotherUser);
    EXPECT_TRUE(refused.Map().Get("Data").IsNil());
  }
  // Both refused bodies had an empty member list. A count of 2 and "pat" as last modifier show
  // that neither of them touched the document.
  EXPECT_EQ(Doc("distributionlist", "Ops").GetInt("noofmembers"), 2);
  EXPECT_EQ(Doc("distributionlist", "Ops").GetString("lastmodifiedby"), "pat");

  // The owner replaces it wholly; members that are no list count 0.
  Answer again = Call("/live/distributionlist/savedistributionlist", user_,
                      R"({"_id":"Ops","DLName":"Ops","members":"none"})");
  EXPECT_FALSE(*again.Map().Get("IsError").AsBool()) << again.body;
  stored = Doc("distributionlist", "Ops");
  // "members" is the text "none" here and counts as 0 instead of failing the save. The status and
  // the templates of the first save are gone, because the document is replaced and not merged.
  EXPECT_EQ(stored.GetInt("noofmembers"), 0);
  EXPECT_FALSE(stored.Has("status"));
  EXPECT_FALSE(stored.Has("templates"));

  // Full names are no proof of ownership (they need not be unique): a list
  // stored under the user's full name is refused to the user.
  Put("distributionlist", M{{"_id", "Team"}, {"owned", "Pat Lee"}});
  acl::User pat;
  ASSERT_FALSE(acl::FindUserByLoginID(pat, Value("pat")));
  // After this the full name of pat equals the owner text of "Team". A check that compared names
  // instead of logins would let the next save through.
  Set("acl_users", pat.ID, M{{"fullname", "Pat Lee"}});
  Answer byName = Call("/live/distributionlist/savedistributionlist", user_,
                       R"({"_id":"Team","DLName":"Team"})");
  EXPECT_TRUE(*byName.Map().Get("IsError").AsBool()) << byName.body;
  EXPECT_EQ(Doc("distributionlist", "Team").GetString("owned"), "Pat Lee");
  // An owner named in the body is ignored: the saving user owns the list.
  Answer handed = Call("/live/distributionlist/savedistributionlist", user_,
                       R"({"_id":"Crew","DLName":"Crew","owned":"ann"})");
  EXPECT_FALSE(*handed.Map().Get("IsError").AsBool()) << handed.body;
  EXPECT_EQ(Doc("distributionlist", "Crew").GetString("owned"), "pat");
  EXPECT_EQ(Doc("distributionlist", "Crew").GetString("lastmodifiedby"), "pat");

  // An undecodable body stores a list under the empty key, owned by the user.
  Answer junk = Call("/live/distributionlist/savedistributionlist", sam, "not json");
  EXPECT_FALSE(*junk.Map().Get("IsError").AsBool()) << junk.body;
  // The list is read back under the empty key. It was saved by sam, so the user is taken from the
  // session even when the body gives nothing.
  M blank = Doc("distributionlist", "");
  EXPECT_EQ(blank.GetString("owned"), "sam");
  EXPECT_EQ(blank.GetInt("noofmembers"), 0);
}

TEST_F(SettingsTest, DistributionListLookUps) {
  MakeUser("ann", "pw-ann", true, "ann@example.com");
  MakeUser("bob", "pw-bob", true, "bob@example.com");
  // The caller's own lists (lists are read by their owner).
  Put("distributionlist", M{{"_id", "Ops"},
                            {"DLName", "Ops"},
                            {"owned", "pat"},
                            {"members", List{Value(M{{"email", "ann@example.com"}}), Value(3)}}});
  // "Ops" is stored before "Audit" on purpose for the order checks below. In "Ops" the member list
  // also holds the bare number 3, which has no email and must be passed over.
  Put("distributionlist", M{{"_id", "Audit"}, {"DLName", "Audit"}, {"owned", "pat"}});
  Put("widgettemplate", M{{"_id", "T2"}, {"username", "sam"}});
  Put("widgettemplate", M{{"_id", "T1"}, {"username", "pat"}});

  Answer lists = Call("/live/distributionlist/getdistributionlist", user_);
  EXPECT_EQ(lists.Map().GetString("Message"), "Get Data Success");
  // The lists come back ordered by "_id", not in the order they were stored.
  EXPECT_EQ(Ids(*lists.Map().Get("Data").AsList()), (std::vector<std::string>{"Audit", "Ops"}));

  Answer users = Call("/live/distributionlist/getmembername", user_);
  List userRows = *users.Map().Get("Data").AsList();
  ASSERT_EQ(userRows.size(), 4u);  // chief, pat, ann, bob
  for (const Value& r : userRows.items()) {
    // Each user row is cut down to four fields. The password is checked by name as well, since a
    // count alone would not tell which fields were sent.
    EXPECT_EQ(r.ToMap().Keys().size(), 4u) << toolkit::JsonString(r);
    EXPECT_FALSE(r.ToMap().Has("password"));
  }

  Answer templates = Call("/live/distributionlist/gettemplatename", user_);
  // The caller's own templates only.
  EXPECT_EQ(toolkit::JsonString(templates.Map().Get("Data")), R"([{"_id":"T1"}])");
  EXPECT_EQ(OnlyLog("/live/distributionlist/gettemplatename"),
            R"({"iserror":false,"message":"Get Data Success","payload":{}})");

  Answer owned = Call("/live/distributionlist/getowned", user_);
  // The look-up gives one row, that of the caller, although four users exist.
  List ownedRows = *owned.Map().Get("Data").AsList();
  ASSERT_EQ(ownedRows.size(), 1u);
  EXPECT_EQ(ownedRows.at(0).ToMap().GetString("fullname"), "pat");

  struct NotIn {
    std::string body;
    std::vector<std::string> logins;
  };
  // The route answers the users who are not yet in the list, matched by email. "Ops" holds ann, so
  // bob, chief and pat remain. "Audit" has no members, and an unknown list or an undecodable body
  // is treated like an empty one, so all four users are offered.
  for (const NotIn& c : std::vector<NotIn>{{R"({"Id":"Ops"})", {"bob", "chief", "pat"}},
                                           {R"({"Id":"Audit"})", {"ann", "bob", "chief", "pat"}},
                                           {R"({"Id":"nosuch"})", {"ann", "bob", "chief", "pat"}},
                                           {"garbage", {"ann", "bob", "chief", "pat"}}}) {
    Answer a = Call("/live/distributionlist/getmembernameedit", user_, c.body);
    EXPECT_EQ(a.Map().GetString("Message"), "Get Data Success") << c.body;
    std::vector<std::string> got = Ids(*a.Map().Get("Data").AsList(), "loginid");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.logins) << c.body;
  }

  struct Edit {
    std::string body;
    bool isError;
    std::string messagePrefix;
    std::string id;
  };
  // An empty id selects the first list by "_id", which is "Audit" although it was stored second;
  // the key is accepted in lower case too. An unknown id and an undecodable body fail with
  // different messages, and an array counts as undecodable.
  for (const Edit& c : std::vector<Edit>{{R"({"Id":"Ops"})", false, "Get Data Success", "Ops"},
                                         {R"({"id":""})", false, "Get Data Success", "Audit"},
                                         {R"({"Id":"nosuch"})", true, "115. ", ""},
                                         {"", true, "Payload Decode Error", ""},
                                         {"[1]", true, "Payload Decode Error", ""}}) {
    Answer a = Call("/live/distributionlist/editdistributionlist", user_, c.body);
    EXPECT_EQ(*a.Map().Get("IsError").AsBool(), c.isError) << c.body << ": " << a.body;
    EXPECT_EQ(a.Map().GetString("Message").rfind(c.messagePrefix, 0), 0u) << a.body;
    if (c.isError) {
      EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.body;
    } else {
      EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), c.id) << c.body;
    }
  }
  EXPECT_EQ(Logs("/live/distributionlist/editdistributionlist")[0].GetString("action"),
            "Edit Data");
}

// ---- mail schedules ----

TEST_F(SettingsTest, MailSchedulesAreAddedUnderNewIdsAndReadByTemplate) {
  Answer first =
      Call("/live/emailscheduller/saveemailsetting", user_, R"({"idtemplate":"T1","every":"day"})");
  // The "_id" in this body is not used. The schedule gets an id of its own like the first one, so
  // a client cannot overwrite an existing schedule by naming its key.
  Answer second = Call("/live/emailscheduller/saveemailsetting", user_,
                       R"({"_id":"mine","idtemplate":"T1","every":"week"})");
  for (const Answer& a : {first, second}) {
    EXPECT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
    EXPECT_EQ(a.Map().GetString("Message"), "Save Data Success");
    toolkit::ObjectId id;
    // The answer gives the id as text that must parse as an ObjectId. "mine" would not parse, so
    // this also proves that the id from the body was dropped.
    EXPECT_TRUE(toolkit::ObjectId::FromHex(a.Map().Get("Data").ToMap().GetString("_id"), id))
        << a.body;
  }
  auto stored = Docs("emailscheduller");
  ASSERT_EQ(stored.size(), 2u);
  // In the store the id is an ObjectId value and not its text form, so a look-up by the text from
  // the answer would have to convert it first.
  for (const M& d : stored) EXPECT_NE(d.Get("_id").AsObjectId(), nullptr);

  struct Read {
    std::string body;
    bool isError;
    std::string messagePrefix;
  };
  // Both schedules use template T1, so an empty Id may give either of them and the check on
  // idtemplate still holds. T9 exists for no user and is answered as an error.
  for (const Read& c : std::vector<Read>{{R"({"Id":"T1"})", false, "Get Data Success"},
                                         {R"({"Id":""})", false, "Get Data Success"},
                                         {R"({"Id":"T9"})", true, "115. "},
                                         {"", true, "Payload Decode Error"}}) {
    Answer a = Call("/live/emailscheduller/getemailscheduller", user_, c.body);
    EXPECT_EQ(*a.Map().Get("IsError").AsBool(), c.isError) << c.body << ": " << a.body;
    EXPECT_EQ(a.Map().GetString("Message").rfind(c.messagePrefix, 0), 0u) << a.body;
    if (!c.isError) {
      EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("idtemplate"), "T1");
    }
  }
  auto logs = Logs("/live/emailscheduller/getemailscheduller");
  // All four reads are logged, including the one that found nothing and the one whose body could
  // not be decoded.
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].GetString("action"), "Search Data");

  // Schedules belong to their saver: another user reads none of them, by
  // template or without one.
  for (const M& d : Docs("emailscheduller")) EXPECT_EQ(d.GetString("owned"), "pat");
  const std::string sam = LoggedIn("sam");
  for (const char* body : {R"({"Id":"T1"})", R"({"Id":""})"}) {
    Answer other = Call("/live/emailscheduller/getemailscheduller", sam, body);
    EXPECT_TRUE(*other.Map().Get("IsError").AsBool()) << body << ": " << other.body;
    EXPECT_TRUE(other.Map().Get("Data").IsNil()) << other.body;
  }
  // An owner named in the body is not taken.
  Answer forged = Call("/live/emailscheduller/saveemailsetting", sam, R"({"idtemplate":"T1","owned":"pat"})");
  // The saving user becomes the owner whatever the body says, so sam cannot put a schedule among
  // those of pat.
  EXPECT_EQ(forged.Map().Get("Data").ToMap().GetString("owned"), "sam");
}

// Every save makes a new schedule: one far larger than its fields, or past
// the number one user may keep, is refused and nothing is stored.
TEST_F(SettingsTest, MailSchedulesAreBoundedInSizeAndNumber) {
  const std::string sam = LoggedIn("sam");
  // These records go straight into the store, because saving 999 through the route would test
  // nothing more. With 999 kept, exactly one place is left below the limit of 1000.
  for (int i = 0; i < 999; ++i) {
    Put("emailscheduller", M{{"_id", "s" + std::to_string(i)}, {"owned", "pat"}, {"idtemplate", "T1"}});
  }
  struct Case {
    std::string name, cookie, body, message;
  };
  // The cases depend on their order. The large one comes first, while a place is still free, so
  // only its size can refuse it: 70 << 10 is 71680 characters, above 64 KB or 65536 bytes. The
  // next save takes place 1000 and the one after it is refused. The save by sam succeeds since
  // places are counted per user.
  const std::vector<Case> cases = {
      {"too large", user_, R"({"idtemplate":"T1","subject":")" + std::string(70 << 10, 's') + "\"}",
       "save unsuccess: the record is larger than 64 KB"},
      {"the last one kept", user_, R"({"idtemplate":"T1","subject":"daily"})", "Save Data Success"},
      {"one past the number", user_, R"({"idtemplate":"T1","subject":"daily"})",
       "save unsuccess: you keep 1000 mail schedules, the most one user may keep"},
      {"another user's own first", sam, R"({"idtemplate":"T1","subject":"daily"})", "Save Data Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Docs("emailscheduller").size();
    Answer a = Call("/live/emailscheduller/saveemailsetting", c.cookie, c.body);
    const bool saved = c.message == "Save Data Success";
    EXPECT_EQ(*a.Map().Get("IsError").AsBool(), !saved) << a.body.substr(0, 200);
    EXPECT_EQ(a.Map().GetString("Message"), c.message);
    // The number of documents is compared with the one just before the call. It covers both users
    // together, which is why a relative count is used instead of a fixed one.
    EXPECT_EQ(Docs("emailscheduller").size(), before + (saved ? 1 : 0));
  }
}

// ---- assessment dates ----

TEST_F(SettingsTest, AssessmentDateRulesAreSavedAndQueriedByPlainValues) {
  const std::string rule =
      R"({"countryname":"ALL","basedofrecurrence":"lastcefassmtdate","recurrencepattern":12})";
  // The same rule is sent twice without an "_id". Each save makes its own document with a new key
  // of 32 characters, so equal rules are not merged.
  for (int i = 0; i < 2; ++i) {
    Answer a = Call("/live/settingassessmentdate/savesettingassessmentdate", admin_, rule);
    EXPECT_EQ(
        a.body.rfind(
            R"({"IsError":false,"Message":"Save Setting Assessment Date","Total":0,"Data":null,)",
            0),
        0u)
        << a.body;
  }
  auto stored = Docs("settingassessmentdate");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].GetString("_id").size(), 32u);
  EXPECT_NE(stored[0].GetString("_id"), stored[1].GetString("_id"));

  // With an "_id" in the body the save goes to that key. The second save leaves out
  // recurrencepattern and the stored document loses it, so the document is replaced as a whole.
  // The queries below rely on "ke" lacking that field.
  Answer ke = Call(
      "/live/settingassessmentdate/savesettingassessmentdate", admin_,
      R"({"_id":"ke","countryname":"KE","basedofrecurrence":"01-02-2024","recurrencepattern":6})");
  EXPECT_FALSE(*ke.Map().Get("IsError").AsBool());
  Call("/live/settingassessmentdate/savesettingassessmentdate", admin_,
       R"({"_id":"ke","countryname":"KE","basedofrecurrence":"01-02-2024"})");
  EXPECT_FALSE(Doc("settingassessmentdate", "ke").Has("recurrencepattern"));

  struct Query {
    std::string body;
    std::size_t rows;
  };
  // Three rules are stored, two for ALL and one for KE. Filters with an operator are left out of
  // the query: {"$gt":0} on recurrencepattern gives all 3 rows, although "ke" has no such field
  // and would not match it. A plain 12 filters as expected and is matched by both ALL rules.
  for (const Query& q : std::vector<Query>{
           {"{}", 3},
           {R"({"countryname":"ALL"})", 2},
           {R"({"countryname":"ALL","recurrencepattern":12})", 2},
           {R"({"countryname":"KE","$where":"true","basedofrecurrence":{"$ne":"x"}})", 1},
           {R"({"recurrencepattern":{"$gt":0}})", 3},
           {R"({"countryname":"UG"})", 0}}) {
    Answer a = Call("/live/settingassessmentdate/getsettingassessmentdate", user_, q.body);
    EXPECT_FALSE(*a.Map().Get("IsError").AsBool()) << q.body << ": " << a.body;
    EXPECT_EQ(a.Map().GetString("Message"), "Setting Assessment Date");
    EXPECT_EQ(a.Map().Get("Data").AsList()->size(), q.rows) << q.body;
  }

  for (const char* route : {"getsettingassessmentdate", "savesettingassessmentdate"}) {
    Answer a = Call(std::string("/live/settingassessmentdate/") + route, admin_, "");
    EXPECT_TRUE(*a.Map().Get("IsError").AsBool()) << route;
    EXPECT_EQ(a.Map().GetString("Message").rfind("Payload Decode Error", 0), 0u) << a.body;
  }
  // The empty body sent to the save route stored nothing, so the three rules from above are all
  // there is.
  EXPECT_EQ(Docs("settingassessmentdate").size(), 3u);

  // Two reports for KE and one for UG must give each country once. In the answer the name sits
  // inside the "_id" of the row, as a grouping leaves it, hence the nested read below.
  Put("rawcefreport", M{{"_id", "r1"}, {"countryname", "KE"}});
  Put("rawcefreport", M{{"_id", "r2"}, {"countryname", "KE"}});
  Put("rawcefreport", M{{"_id", "r3"}, {"countryname", "UG"}});
  Answer countries = Call("/live/settingassessmentdate/getlistcountry", user_);
  std::vector<std::string> names;
  for (const Value& r : countries.Rows().items()) {
    names.push_back(r.ToMap().Get("_id").ToMap().GetString("countryname"));
  }
  // The order of the groups is not part of what is tested, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KE", "UG"})) << countries.body;
  EXPECT_EQ(OnlyLog("/live/settingassessmentdate/getlistcountry"),
            R"({"iserror":false,"message":"Get List Country","payload":{}})");
}

// ---- CEF consider list ----

TEST_F(SettingsTest, ConsiderListIsReadByCategoryAndReplacedWhole) {
  Put("settingcef", M{{"_id", "Payments"}, {"businessfunction", ""}});
  Put("settingcef", M{{"_id", "Cards"}, {"businessfunction", "yes"}});
  Answer list = Call("/live/saveconsider/getmastersettingcef", user_);
  // The route answers a bare list without the usual envelope. The entries are ordered by Id, so
  // "Cards" comes first although "Payments" was stored first, and an empty business function is
  // kept as empty text.
  EXPECT_EQ(list.body,
            R"([{"Id":"Cards","Businessfunction":"yes"},{"Id":"Payments","Businessfunction":""}])");

  // The keys are sent once in lower case and once capitalised, and both are read. "Loans" occurs
  // twice and the later entry wins, so its business function is "b". "Payments" is not in the body
  // and therefore disappears from the stored list.
  Answer saved = Call(
      "/live/saveconsider/savemastersettingcef", admin_,
      R"({"data":[{"id":"Loans","businessfunction":"a"},{"Id":"Loans","Businessfunction":"b"},)"
      R"({"Id":"Cards","Businessfunction":"no"}]})");
  EXPECT_EQ(saved.Map().GetString("Message"), "SaveMasterSettingCEF") << saved.body;
  EXPECT_FALSE(*saved.Map().Get("IsError").AsBool());
  EXPECT_EQ(
      toolkit::JsonString(saved.Map().Get("Data")),
      R"({"Data":null,"Duration":0,"DurationTxt":"","EncoderID":"","Message":"","Status":""})");
  // The new list holds exactly the entries of the body: "Cards" has its new value and "Loans" is
  // stored once.
  list = Call("/live/saveconsider/getmastersettingcef", user_);
  EXPECT_EQ(list.body,
            R"([{"Id":"Cards","Businessfunction":"no"},{"Id":"Loans","Businessfunction":"b"}])");

  // An undecodable body answers the failed result and changes nothing.
  Answer bad = Call("/live/saveconsider/savemastersettingcef", admin_, R"({"Data":"x"})");
  // Here the failed result itself is the answer, with its Status and Message at the top level,
  // while a good save above carries the result inside Data.
  EXPECT_EQ(bad.Map().GetString("Status"), "NOK") << bad.body;
  EXPECT_FALSE(bad.Map().GetString("Message").empty());
  auto logs = Logs("/live/saveconsider/savemastersettingcef");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1]
                .GetString("description")
                .rfind(R"({"iserror":true,"message":"SaveMasterSettingCEF")", 0),
            0u);
  EXPECT_EQ(Docs("settingcef").size(), 2u);

  // An object without Data decodes to a list of no entries and is a valid request: it empties the
  // stored list. This differs from the undecodable body above, which leaves the list alone.
  Answer cleared = Call("/live/saveconsider/savemastersettingcef", admin_, "{}");
  EXPECT_FALSE(*cleared.Map().Get("IsError").AsBool()) << cleared.body;
  EXPECT_TRUE(Docs("settingcef").empty());
  auto names = Raw()->CollectionNames(DbName());
  ASSERT_FALSE(names.err);
  // The replacement works through collections whose names carry this prefix. None of them may
  // remain after the saves, neither after the good ones nor after the refused one.
  for (const std::string& n : names.value)
    EXPECT_EQ(n.find("settingcef_save_"), std::string::npos) << n;
}

// A session that fails one chosen operation and passes the rest through.
class FailingSession : public docstore::Session {
 public:
  // op is the name of the operation to fail and at is the call that fails, counted from 1. Only
  // Save, CreateCollection and RenameCollection ask Trip, so any other name gives a session that
  // passes everything through.
  FailingSession(std::shared_ptr<docstore::Session> s, std::string op, int at)
      : s_(std::move(s)), op_(std::move(op)), at_(at) {}
  // The clone is one of the wrapped session, so calls made through it are neither counted nor
  // failed. Code under test has to use this object itself for the failure to occur.
  std::shared_ptr<Session> Clone() override { return s_->Clone(); }
  // Closing does nothing, because the wrapped session is shared with the test, which goes on
  // reading the store through it after the call.
  void Close() override {}
  bool Closed() const override { return s_->Closed(); }
  std::string DefaultDatabase() const override { return s_->DefaultDatabase(); }
  void SetMonotonic() override { s_->SetMonotonic(); }
  // Reads and the remaining writes are handed on unchanged. To make one of them fail as well, it
  // needs a call to Trip in front of the forwarded call, as in Save.
  toolkit::Outcome<std::unique_ptr<docstore::Cursor>> Find(
      const std::string& db, const std::string& coll, const docstore::FindOptions& def) override {
    return s_->Find(db, coll, def);
  }
  toolkit::Outcome<std::int64_t> Count(const std::string& db, const std::string& coll,
                                       const M& filter) override {
    return s_->Count(db, coll, filter);
  }
  toolkit::Outcome<std::unique_ptr<docstore::Cursor>> Aggregate(const std::string& db,
                                                                const std::string& coll,
                                                                const List& stages,
                                                                bool allowDiskUse) override {
    return s_->Aggregate(db, coll, stages, allowDiskUse);
  }
  toolkit::Outcome<List> Distinct(const std::string& db, const std::string& coll,
                                  const std::string& key, const M& filter) override {
    return s_->Distinct(db, coll, key, filter);
  }
  toolkit::Error Insert(const std::string& db, const std::string& coll, const M& doc) override {
    return s_->Insert(db, coll, doc);
  }
  toolkit::Error InsertMany(const std::string& db, const std::string& coll,
                            const std::vector<M>& docs) override {
    return s_->InsertMany(db, coll, docs);
  }
  toolkit::Error Save(const std::string& db, const std::string& coll, const M& doc) override {
    // Trip comes before the wrapped call, so a failed operation leaves no trace in the store, as
    // if the database had refused it.
    if (toolkit::Error e = Trip("Save")) return e;
    return s_->Save(db, coll, doc);
  }
  toolkit::Outcome<docstore::WriteResult> UpdateAll(const std::string& db, const std::string& coll,
                                                    const M& selector, const M& update) override {
    return s_->UpdateAll(db, coll, selector, update);
  }
  toolkit::Error ReplaceOne(const std::string& db, const std::string& coll, const M& selector,
                            const M& doc) override {
    return s_->ReplaceOne(db, coll, selector, doc);
  }
  toolkit::Outcome<docstore::WriteResult> Upsert(const std::string& db, const std::string& coll,
                                                 const M& selector, const M& doc) override {
    return s_->Upsert(db, coll, selector, doc);
  }
  toolkit::Outcome<docstore::WriteResult> RemoveAll(const std::string& db, const std::string& coll,
                                                    const M& selector) override {
    return s_->RemoveAll(db, coll, selector);
  }
  toolkit::Error RemoveOne(const std::string& db, const std::string& coll,
                           const M& selector) override {
    return s_->RemoveOne(db, coll, selector);
  }
  toolkit::Error CreateCollection(const std::string& db, const std::string& coll) override {
    // Failing here stands for the earliest stage of a replacement, before any entry could be
    // written.
    if (toolkit::Error e = Trip("CreateCollection")) return e;
    return s_->CreateCollection(db, coll);
  }
  toolkit::Error DropCollection(const std::string& db, const std::string& coll) override {
    return s_->DropCollection(db, coll);
  }
  toolkit::Error RenameCollection(const std::string& db, const std::string& from,
                                  const std::string& to, bool dropTarget) override {
    // Failing here stands for the latest stage: the new entries are written, but they have not yet
    // taken the place of the stored list.
    if (toolkit::Error e = Trip("RenameCollection")) return e;
    return s_->RenameCollection(db, from, to, dropTarget);
  }
  toolkit::Error EnsureIndex(const std::string& db, const std::string& coll,
                             const docstore::IndexDef& index) override {
    return s_->EnsureIndex(db, coll, index);
  }
  toolkit::Outcome<std::vector<docstore::IndexDef>> Indexes(const std::string& db,
                                                             const std::string& coll) override {
    return s_->Indexes(db, coll);
  }
  toolkit::Outcome<std::vector<std::string>> CollectionNames(const std::string& db) override {
    return s_->CollectionNames(db);
  }
  toolkit::Outcome<M> DbStats(const std::string& db) override { return s_->DbStats(db); }

 private:
  toolkit::Error Trip(const std::string& op) {
    // The || stops at a different operation, so calls_ counts only calls of the chosen one. For
    // "Save" with at_ 3 the first two calls make calls_ 1 and 2 and return no error, and the third
    // fails. A fourth would pass again, since the count must equal at_ exactly.
    if (op != op_ || ++calls_ != at_) return {};
    // The text names the operation, so the test can tell the injected failure from any other error
    // that the code might return.
    return toolkit::Error::New("injected failure of " + op);
  }
  // Shared ownership keeps the wrapped session alive for as long as this object exists, whatever
  // the caller does with its own pointer.
  std::shared_ptr<docstore::Session> s_;
  std::string op_;
  // Counted from 1. With 0 nothing would ever fail, because the count is raised before it is
  // compared.
  int at_;
  // Not reset after the failure. Each case of a test therefore makes a new session of this type.
  int calls_ = 0;
};

TEST_F(SettingsTest, ConsiderListFailurePartWayKeepsTheStoredList) {
  Put("settingcef", M{{"_id", "Cards"}, {"businessfunction", "keep"}});
  // Three entries allow a failure on the first and on the last Save. In the second case two new
  // entries are already written when the error comes, and that is where a replacement in place
  // would damage the list.
  std::vector<edition::SettingCEFModel> entries(3);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].Id = "C" + std::to_string(i);
    entries[i].Businessfunction = "new";
  }
  struct Case {
    std::string op;
    int at;
  };
  for (const Case& c : std::vector<Case>{
           {"CreateCollection", 1}, {"Save", 1}, {"Save", 3}, {"RenameCollection", 1}}) {
    FailingSession s(Raw(), c.op, c.at);
    // The function is called directly and not through its route, because this way the failing
    // session can be handed in.
    toolkit::Error e = edition::routes::settings_detail::ReplaceConsiderList(s, DbName(), entries);
    // The error returned must be the injected one. If removing the unfinished work replaced it
    // with an error of its own, the cause would be lost.
    EXPECT_NE(e.Text().find("injected failure of " + c.op), std::string::npos) << c.op << c.at;
    auto docs = Docs("settingcef");
    // The old document must be the only one, with its old value. A mixture of old and new entries,
    // or an empty list, would fail here.
    ASSERT_EQ(docs.size(), 1u) << c.op << c.at;
    EXPECT_EQ(docs[0].GetString("businessfunction"), "keep");
    auto names = Raw()->CollectionNames(DbName());
    ASSERT_FALSE(names.err);
    for (const std::string& n : names.value) {
      // A failed replacement has to remove what it began. Otherwise each failed save would leave
      // another collection behind.
      EXPECT_EQ(n.find("settingcef_save_"), std::string::npos) << c.op << c.at << ": " << n;
    }
  }
  // No operation is called "none", so this session passes everything through. The same entries now
  // replace the list: three documents, and "Cards" is no longer among them. This shows that the
  // failures above came from the injected errors and not from the entries.
  FailingSession passing(Raw(), "none", 1);
  EXPECT_FALSE(edition::routes::settings_detail::ReplaceConsiderList(passing, DbName(), entries));
  EXPECT_EQ(Docs("settingcef").size(), 3u);
}

// ---- top menu ----

TEST_F(SettingsTest, MenuEntriesAreKeptByAdministratorsAndOfferedByRole) {
  struct Save {
    std::string route;
    std::string body;
    std::string message;
  };
  // Updating "m3", which does not exist yet, creates it, and its keys are read in lower case too.
  // The update of "m1" leaves out Url and IndexMenu, which the checks after the loop rely on.
  for (
      const Save& s : std::vector<Save>{
          {"savemenutop",
           R"({"Id":"m1","Title":"Home","Url":"/live/dashboard/default","IndexMenu":1,"Enable":true})",
           "Menu has been successfully created."},
          {"savemenutop", R"({"Id":"m2","Title":"Off","Enable":false})",
           "Menu has been successfully created."},
          {"updatemenutop", R"({"id":"m3","title":"Reports","enable":true})",
           "Menu has been successfully update."},
          {"updatemenutop", R"({"Id":"m1","Title":"Start","Enable":true})",
           "Menu has been successfully update."}}) {
    Answer a = Call("/live/menusetting/" + s.route, admin_, s.body);
    // The 40 characters are the fixed text around the message: 28 before it, from the opening
    // brace to the quote that starts the message, and 12 after it, from its closing quote to the
    // comma behind the total.
    EXPECT_EQ(a.body.substr(0, 40 + s.message.size()),
              R"({"IsError":false,"Message":")" + s.message + R"(","Total":0,)")
        << a.body;
  }
  M m1 = Doc("TopMenu", "m1");
  EXPECT_EQ(m1.GetString("Title"), "Start");
  EXPECT_EQ(m1.GetString("Url"), "");  // replaced wholly
  // The update had no IndexMenu, so the stored value falls back from 1 to 0. Missing fields take
  // the zero value of their type and do not keep what was stored.
  EXPECT_EQ(m1.GetInt("IndexMenu"), 0);
  // The field is stored under the name "haschild", while the answers further down show it as
  // "Haschild". Reading the stored document with the answered name would find nothing.
  EXPECT_EQ(*m1.Get("haschild").AsBool(), false);
  EXPECT_TRUE(Logs("/live/menusetting/savemenutop").empty());

  Answer all = Call("/live/menusetting/getselectmenu", admin_, R"({"Id":""})");
  // An empty Id selects all entries, disabled ones included: m1, m2 and m3. The menu offered to
  // users further down leaves out disabled ones.
  EXPECT_EQ(all.Map().Get("Data").ToMap().GetInt("Count"), 3);
  Answer one = Call("/live/menusetting/getselectmenu", admin_, R"({"Id":"m2"})");
  List oneRows = *one.Map().Get("Data").ToMap().Get("Records").AsList();
  ASSERT_EQ(oneRows.size(), 1u);
  EXPECT_EQ(
      toolkit::JsonString(oneRows.at(0)),
      R"({"Enable":false,"Haschild":false,"Id":"m2","IndexMenu":0,"PageId":"","Parent":"","Title":"Off","Url":""})");

  // The role in the session decides what GetMenuTop and GetAccessMenu give.
  edition::SysRolesModel role;
  edition::Detailsmenu d1;
  d1.Menuid = "m1";
  d1.Access = true;
  d1.View = true;
  // The address carries its query because the rights route compares it with the whole target of
  // the call. It is this address, and not the menu entry, that decides which rights are answered.
  d1.Url = "/live/menusetting/getaccessmenu?tab=2";
  // A copy of d1 with the same address but another menu and the extra right to edit. Two grants
  // for one address must give two rows of rights.
  edition::Detailsmenu d2 = d1;
  d2.Menuid = "m2";
  d2.Edit = true;
  // Access stays unset here, so this grant lists m3 without giving it.
  edition::Detailsmenu d3;
  d3.Menuid = "m3";
  role.Menu = {d1, d2, d3};
  edition::SysRolesModel other;
  edition::Detailsmenu d4;
  d4.Menuid = "m3";
  d4.Access = true;
  // The second role does grant m3. The count of 1 below shows that this grant does not bring the
  // entry into the menu.
  other.Menu = {d4};
  // The roles are written straight into the session of pat. The session of chief is left without
  // any, which the calls with admin_ below depend on.
  wendle::SessionTable().Set(user_, "roles", Value(List{Value(role), Value(other)}));

  Answer top = Call("/live/menusetting/getmenutop", user_, R"({"Id":"ignored"})");
  M topData = top.Map().Get("Data").ToMap();
  EXPECT_EQ(topData.GetInt("Count"), 1) << top.body;  // m2 is disabled, m3 not granted
  EXPECT_EQ(Ids(*topData.Get("Records").AsList(), "Id"), (std::vector<std::string>{"m1"}));
  // Being the administrator does not help here: without roles in the session no entry is offered.
  Answer noRole = Call("/live/menusetting/getmenutop", admin_, "{}");
  EXPECT_EQ(noRole.Map().Get("Data").ToMap().GetInt("Count"), 0);
  EXPECT_TRUE(*Call("/live/menusetting/getmenutop", user_, "").Map().Get("IsError").AsBool());

  // The target matches the address of d1 and d2 with its query, so two rows come back in the order
  // of the grants. Without "?tab=2" nothing matches and the answer is an empty list, the same as
  // for a session without roles.
  Answer rights = Call("/live/menusetting/getaccessmenu?tab=2", user_);
  EXPECT_EQ(
      rights.body,
      R"([{"approve":false,"create":false,"delete":false,"edit":false,"process":false,"view":true},)"
      R"({"approve":false,"create":false,"delete":false,"edit":true,"process":false,"view":true}])");
  EXPECT_EQ(Call("/live/menusetting/getaccessmenu", user_).body, "[]");
  EXPECT_EQ(Call("/live/menusetting/getaccessmenu?tab=2", admin_).body, "[]");

  Answer del = Call("/live/menusetting/deletemenutop", admin_, R"({"Id":"m2"})");
  EXPECT_EQ(del.Map().GetString("Message"), "Menu has been successfully created.");
  EXPECT_FALSE(*del.Map().Get("IsError").AsBool());
  // Deleting the same entry a second time is an error, so a caller can tell that nothing was
  // removed.
  Answer missing = Call("/live/menusetting/deletemenutop", admin_, R"({"Id":"m2"})");
  EXPECT_TRUE(*missing.Map().Get("IsError").AsBool());
  const std::string text = missing.Map().GetString("Message");
  // Nine characters is the length of "Not found". Only the end of the message is pinned, whatever
  // stands before it.
  EXPECT_EQ(text.substr(text.size() - 9), "Not found") << text;
  // m1 and m3 remain. The failed second delete did not take another entry with it.
  EXPECT_EQ(Docs("TopMenu").size(), 2u);
  Answer junk = Call("/live/menusetting/savemenutop", admin_, "[");
  EXPECT_TRUE(*junk.Map().Get("IsError").AsBool());
  EXPECT_EQ(junk.Map().GetString("Message").rfind("Payload Decode Error", 0), 0u);
}

// ---- database statistics ----

TEST(DbStatsTest, StatisticsTextIsScaledForDisplay) {
  M out;
  // The fields are separated by "$$$" and read by position, and the eleventh, "x", is ignored.
  // Numbers from 1000 up are divided by 1024 until they are small and rounded up to four places:
  // 1000 gives 0.9766, 1500 gives 1.4649, 2000000 is divided twice and gives 1.9074, and 3e12 is
  // divided four times and gives 2.7285. 999 stays as it is.
  ASSERT_TRUE(live::DbStatsFromText(
      "0$$$2048$$$5$$$1000$$$1500$$$999$$$ocir$$$1$$$2000000$$$3e12$$$x", out));
  EXPECT_EQ(toolkit::JsonString(Value(out)),
            R"({"avgObjSize":1.9074,"collections":5,"dataSize":2.7285,"db":"ocir","indexSize":999,)"
            R"("indexes":2,"numExtents":0,"objects":0.9766,"ok":1,"storageSize":1.4649})");
  M bad;
  EXPECT_FALSE(live::DbStatsFromText("no reachable server", bad));
  // Nine fields are one too few. The text is refused as a whole, just like an error message that
  // holds no separators.
  EXPECT_FALSE(live::DbStatsFromText("1$$$2$$$3$$$4$$$5$$$6$$$db$$$1$$$9", bad));
  // Text made only of separators is accepted: empty fields read as 0 or as empty text instead of
  // failing.
  ASSERT_TRUE(live::DbStatsFromText("$$$$$$$$$$$$$$$$$$$$$$$$$$$", out));
  EXPECT_EQ(out.GetFloat64("objects"), 0);
  EXPECT_EQ(out.GetString("db"), "");
}

TEST_F(SettingsTest, DatabaseStatisticsOfTheConfiguredDatabase) {
  // The route reads the live configuration beside the executable anew.
  const std::filesystem::path conf = config::ConfigPath("live");
  std::filesystem::create_directories(conf.parent_path());
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("settings-stats-" + toolkit::RandomString(8));
  std::filesystem::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the route reads it.
  std::ofstream(conf) << "host=embedded:" << folder.string() << "\ndatabase=statsdb\n";
  {
    docstore::DialInfo info;
    info.host = "embedded:" + folder.string();
    info.database = "statsdb";
    // The database is filled through a session of its own, opened with the same folder and name
    // that the configuration gives. The store of the fixture is not involved, so the figures below
    // cannot come from it.
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    ASSERT_FALSE(s.value->Insert("statsdb", "a", M{{"n", 1}}));
    ASSERT_FALSE(s.value->Insert("statsdb", "b", M{{"n", 2}}));
    // Closed before the call, since the route opens the same folder itself.
    s.value->Close();
  }
  Answer a = Call("/live/monitoringserver/getdata", admin_);
  // The file and the folder are removed before the first check on the answer. A failed ASSERT
  // returns at once, and a configuration left behind would be found by whatever reads it next.
  std::filesystem::remove(conf);
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
  EXPECT_EQ(a.Map().GetString("Message"), "Get Data Success");
  List rows = *a.Map().Get("Data").AsList();
  ASSERT_EQ(rows.size(), 1u);
  M stats = rows.at(0).ToMap();
  EXPECT_EQ(stats.GetString("db"), "statsdb");
  // Two collections, "a" and "b", with one document each. All the figures compared here are below
  // 1000 and so appear unscaled.
  EXPECT_EQ(stats.GetFloat64("collections"), 2);
  EXPECT_EQ(stats.GetFloat64("objects"), 2);
  EXPECT_EQ(stats.GetFloat64("ok"), 1);
  EXPECT_EQ(OnlyLog("/live/monitoringserver/getdata"),
            R"({"iserror":false,"message":"Get Data Success","payload":{}})");
}

// ---- grids ----

TEST_F(SettingsTest, FteResourceGridPagesAndCounts) {
  // With no records the answer holds a count of 0 and an empty list, not null, so a grid can bind
  // to it as it stands.
  Answer empty = Call("/live/dblanding/getdata", user_, "{}");
  EXPECT_EQ(toolkit::JsonString(empty.Map().Get("Data")), R"({"Count":0,"Records":[]})")
      << empty.body;

  // The countries get fte values of 10, 20, 30 and 40 in this order. Neither the alphabetical
  // order nor its reverse equals the order by fte, so the sort cases below cannot pass by
  // accident.
  const char* countries[] = {"KE", "AE", "UG", "IN"};
  for (int i = 0; i < 4; ++i) {
    Put("FTEResource", M{{"_id", Value(toolkit::ObjectId::New())},
                         {"country", countries[i]},
                         {"fte", Value(std::int64_t(10 * (i + 1)))}});
  }
  Put("MasterTitleFTE", M{{"_id", Value(toolkit::ObjectId::New())},
                          {"title", "Z"},
                          {"field", "fte"},
                          {"database", "x"}});
  Put("MasterTitleFTE",
      M{{"_id", Value(toolkit::ObjectId::New())}, {"title", "A"}, {"field", "country"}});

  struct Case {
    std::string body;
    std::vector<std::string> countries;
  };
  // Without a sort the rows are ordered by country. Only "asc" in lower case sorts upwards: "ASC"
  // gives the same order as "desc". Take 2 with Skip 1 picks the second and third of AE, IN, KE,
  // UG. Negative numbers and a sort field that is no text are ignored and the default order
  // applies.
  for (const Case& c : std::vector<Case>{
           {"{}", {"AE", "IN", "KE", "UG"}},
           {R"({"Sort":[{"field":"Fte","dir":"desc"}]})", {"IN", "UG", "AE", "KE"}},
           {R"({"Sort":[{"field":"Fte","dir":"ASC"}]})", {"IN", "UG", "AE", "KE"}},
           {R"({"Sort":[{"field":"fte","dir":"asc"},{"field":"country","dir":"desc"}]})",
            {"KE", "AE", "UG", "IN"}},
           {R"({"Take":2,"Skip":1})", {"IN", "KE"}},
           {R"({"Take":-1,"Skip":-5,"Sort":[{"field":7}]})", {"AE", "IN", "KE", "UG"}}}) {
    Answer a = Call("/live/dblanding/getdata", user_, c.body);
    EXPECT_EQ(a.Map().GetString("Message"), "GetData") << c.body << ": " << a.body;
    M data = a.Map().Get("Data").ToMap();
    // The count covers all matching records and not the page, so it stays 4 when only two rows are
    // sent.
    EXPECT_EQ(data.GetInt("Count"), 4) << c.body;
    EXPECT_EQ(Ids(*data.Get("Records").AsList(), "Country"), c.countries) << c.body;
  }
  Answer row = Call("/live/dblanding/getdata", user_, R"({"Take":1})");
  M first = row.Map().Get("Data").ToMap().Get("Records").AsList()->at(0).ToMap();
  EXPECT_EQ(first.GetString("_id").size(), 24u);
  // The first row by country is AE, whose fte was stored as 20. The "_id" above is answered as the
  // 24 hexadecimal digits of an ObjectId.
  EXPECT_EQ(first.GetInt("Fte"), 20);
  Answer bad = Call("/live/dblanding/getdata", user_, "");
  EXPECT_TRUE(*bad.Map().Get("IsError").AsBool());
  EXPECT_EQ(bad.Map().GetString("Message").rfind("Payload Decode Error", 0), 0u);

  Answer columns = Call("/live/dblanding/getallcolumn", user_);
  List cols = columns.Rows();
  // The columns come back ordered by title, so "A" precedes "Z" although it was stored second. The
  // "database" field of a title is not sent.
  ASSERT_EQ(cols.size(), 2u) << columns.body;
  EXPECT_EQ(cols.at(0).ToMap().GetString("title"), "A");
  EXPECT_FALSE(cols.at(0).ToMap().Has("database"));
  EXPECT_EQ(OnlyLog("/live/dblanding/getallcolumn"),
            R"({"iserror":false,"message":"Get Data Success","payload":{}})");

  live::DBlandingController controller(base_);
  // This method has no route of its own, so it is called on a controller made here. It gives the
  // same titles keyed by their field name.
  auto byField = controller.GetDescColumn();
  ASSERT_EQ(byField.size(), 2u);
  EXPECT_EQ(byField["fte"].Title, "Z");
}

TEST_F(SettingsTest, TitleGridCountsRawRecordsPerField) {
  Answer none = Call("/live/title/getdata", user_, "{}");
  // Unlike the FTE grid, this answer has no count, only the records.
  EXPECT_EQ(toolkit::JsonString(none.Map().Get("Data")), R"({"Records":[]})") << none.body;
  Put("MasterTitle", M{{"_id", Value(toolkit::ObjectId::New())},
                       {"title", "Country"},
                       {"database", "raw"},
                       {"field", "ReceiverCountry"}});
  Put("MasterTitle", M{{"_id", Value(toolkit::ObjectId::New())},
                       {"title", "Supplier"},
                       {"database", "raw"},
                       {"field", "suppliername"}});
  Put("MasterTitle", M{{"_id", Value(toolkit::ObjectId::New())},
                       {"title", "Team"},
                       {"database", "fte"},
                       {"field", "nosuchfield"}});

  // There are no raw records yet. The value is compared as JSON text because a missing or null
  // field would then differ from a real 0.
  Answer zero = Call("/live/title/getdata", user_, R"({"Title":["Team"]})");
  EXPECT_EQ(
      toolkit::JsonString(zero.Map().Get("Data").ToMap().Get("Records").AsList()->at(0).ToMap().Get(
          "Totalrecords")),
      "0");

  // The raw records hold "receivercountry", while the title names "ReceiverCountry". The count
  // works only if the field name is put into lower case first.
  for (const char* c : {"KE", "KE", "UG"}) {
    Put("RawOCIRTranche",
        M{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", c}, {"suppliername", "S"}});
  }
  struct Case {
    std::string body;
    std::vector<std::string> titles;
  };
  // The default order is by title downwards, and an empty sort field still means the title. The
  // filters on title and database must both hold: "Team" is asked for by name but belongs to
  // "fte", so only "Country" remains.
  for (const Case& c : std::vector<Case>{
           {"{}", {"Team", "Supplier", "Country"}},
           {R"({"Sort":[{"field":"","dir":"asc"}]})", {"Country", "Supplier", "Team"}},
           {R"({"Take":1,"Skip":1})", {"Supplier"}},
           {R"({"Title":["Team","Country"],"Database":["raw"]})", {"Country"}}}) {
    Answer a = Call("/live/title/getdata", user_, c.body);
    EXPECT_EQ(a.Map().GetString("Message"), "GetData") << a.body;
    EXPECT_EQ(Ids(*a.Map().Get("Data").ToMap().Get("Records").AsList(), "Title"), c.titles)
        << c.body;
  }
  Answer all = Call("/live/title/getdata", user_, R"({"Sort":[{"field":"title","dir":"asc"}]})");
  List rows = *all.Map().Get("Data").ToMap().Get("Records").AsList();
  ASSERT_EQ(rows.size(), 3u);
  struct Want {
    std::int64_t total, unique;
  };
  // In title order: Country has three records with two values, KE and UG; Supplier has the one
  // value "S". No record has the field of Team, and these missing values count together as one.
  const Want want[] = {{3, 2}, {3, 1}, {3, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    M r = rows.at(i).ToMap();
    EXPECT_EQ(r.GetInt("Totalrecords"), want[i].total) << i;
    EXPECT_EQ(r.GetInt("Uniquerecords"), want[i].unique) << i;
    EXPECT_EQ(r.GetString("Id").size(), 24u);
  }
  Answer titles = Call("/live/title/getall", user_);
  EXPECT_EQ(titles.Map().GetString("Message"), "GetAll");
  EXPECT_EQ(Ids(*titles.Map().Get("Data").AsList(), "Title"),
            (std::vector<std::string>{"Country", "Supplier", "Team"}));
  EXPECT_TRUE(*Call("/live/title/getdata", user_, "").Map().Get("IsError").AsBool());
}

// Each title's unique count is the number of groups a grouping of the raw
// records by its field makes, where values could part a set from a grouping:
// null beside missing, one number in three kinds, arrays, nested fields.
TEST_F(SettingsTest, TitleGridUniqueCountsAreTheGroupingsOfEachField) {
  // Besides a plain and a nested field there is one that no record has, a blank name, and "K",
  // which has to be counted as "k".
  const char* fields[] = {"k", "nested.x", "nosuch", " ", "K"};
  for (const char* f : fields) {
    Put("MasterTitle", M{{"_id", Value(toolkit::ObjectId::New())},
                         {"title", std::string("T ") + f},
                         {"database", "raw"},
                         {"field", f}});
  }
  const std::vector<Value> odd = {Value(),  Value(1), Value(std::int64_t(1)), Value(1.0),
                                  Value(List{Value(1), Value(2)}), Value("1"),
                                  Value(M{{"x", Value(2)}}), Value(M{{"x", Value(2.0)}})};
  // Three times the eight odd values makes 24 records. Because 3 and 8 share no divisor, each
  // value meets each remainder of i by 3 once: every value is stored twice under "k", and the
  // other eight records have no "k" at all.
  for (std::size_t i = 0; i < 3 * odd.size(); ++i) {
    M d{{"_id", Value(toolkit::ObjectId::New())}};
    if (i % 3 != 2) d.Set("k", odd[i % odd.size()]);
    // Set on odd i only, so (i * 5) % 8 reaches the indexes 1, 3, 5 and 7. Of those only index 7
    // is a document with an "x", and in the others the path "nested.x" leads nowhere.
    if (i % 2) d.Set("nested", odd[(i * 5) % odd.size()]);
    Put("RawOCIRTranche", d);
  }
  // Counts the groups in the store itself, as the reference that the answer is compared with. The
  // first stage makes one group per value and the second counts the groups.
  auto groups = [&](const std::string& field) {
    M id = M::Make();
    std::string key = field;
    // A name inside a group key may not contain a dot, so "nested.x" becomes "nested_x". The value
    // still refers to the path with its dot.
    std::replace(key.begin(), key.end(), '.', '_');
    // The key is a document and not the bare field, which keeps null apart from missing:
    // {"k":null} and {} are two groups. A blank field name leaves the document empty, and the
    // constant "" used instead puts all records into one group.
    if (field.find_first_not_of(' ') != std::string::npos) id.Set(key, Value("$" + field));
    List stages{Value(M{{"$group", Value(M{{"_id", id.empty() ? Value("") : Value(id)}})}}),
                Value(M{{"$count", Value("n")}})};
    return StoredCount("RawOCIRTranche", stages);
  };
  Answer a = Call("/live/title/getdata", user_, "{}");
  ASSERT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
  List rows = *a.Map().Get("Data").ToMap().Get("Records").AsList();
  ASSERT_EQ(rows.size(), std::size(fields));
  for (const Value& r : rows.items()) {
    const M m = r.ToMap();
    std::string field = m.GetString("Field");
    // The answer keeps the field as the title spells it, so "K" has to be lowered before the
    // grouping. The cast is needed because tolower is undefined for negative values of char.
    for (char& c : field) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(m.GetInt("Totalrecords"), std::int64_t(3 * odd.size()));
    EXPECT_EQ(m.GetInt("Uniquerecords"), groups(field)) << field;
  }
  // k: missing and null apart (a key document), 1 in three kinds, [1, 2], "1", {x: 2} in two kinds.
  EXPECT_EQ(groups("k"), 6);
}

// ---- developer scratch routes ----

TEST_F(SettingsTest, ScratchRoutesBrowseRawRecordsAndWriteNoLog) {
  for (const char* c : {"KE", "UG", "KE"}) {
    Put("RawOCIRTranche", M{{"_id", Value(toolkit::ObjectId::New())},
                            {"receivercountry", c},
                            {"productfunctionid", 1},
                            {"productfunction", "Pay"}});
  }
  // Both records share country, latitude and longitude and so form one group. Their amounts are
  // added up: 10 + 5 = 15 and 1 + 2 = 3, with a count of 2.
  Put("Heterogen", M{{"_id", "h1"},
                     {"Country", "KE"},
                     {"Latitude", 1.5},
                     {"Longitude", 2.5},
                     {"ColTotalAmountUSD", 10},
                     {"TrxTotalAmountUSD", 1}});
  Put("Heterogen", M{{"_id", "h2"},
                     {"Country", "KE"},
                     {"Latitude", 1.5},
                     {"Longitude", 2.5},
                     {"ColTotalAmountUSD", 5},
                     {"TrxTotalAmountUSD", 2}});

  struct Case {
    std::string body;
    std::vector<std::string> countries;
    std::int64_t count;
  };
  // The default order is by receiver country downwards. With KE and Take 1 a single row is sent
  // while the count stays 2, the number of all matches. An Id that matches nothing gives an empty
  // page and no error.
  for (const Case& c : std::vector<Case>{
           {"{}", {"UG", "KE", "KE"}, 3},
           {R"({"Sort":[{"field":"ReceiverCountry","dir":"asc"}]})", {"KE", "KE", "UG"}, 3},
           {R"({"Country":["KE"],"Take":1})", {"KE"}, 2},
           {R"({"Id":"abc"})", {}, 0}}) {
    Answer a = Call("/live/pirrel/getdata", admin_, c.body);
    EXPECT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
    EXPECT_EQ(a.Map().GetString("Message"), "");
    EXPECT_EQ(a.Map().GetString("Action"), "");
    M data = a.Map().Get("Data").ToMap();
    EXPECT_EQ(Ids(*data.Get("Records").AsList(), "Receivercountry"), c.countries) << c.body;
    EXPECT_EQ(data.GetInt("Count"), c.count) << c.body;
  }
  EXPECT_TRUE(*Call("/live/pirrel/getdata", admin_, "").Map().Get("IsError").AsBool());

  Answer funct = Call("/live/pirrel/getfunct", admin_);
  // All three raw records have the same function and id, so they give one row.
  EXPECT_EQ(funct.body, R"([{"_id":{"productfunction":"Pay","productfunctionid":1}}])");
  Answer all = Call("/live/pirrel/getall", admin_);
  EXPECT_EQ(Ids(*all.Map().Get("Data").AsList(), "Receivercountry"),
            (std::vector<std::string>{"KE", "KE", "UG"}));
  Answer countries = Call("/live/pirrel/getcountrywithoutdistinct", admin_);
  EXPECT_EQ(Ids(countries.Rows(), "receivercountry"), (std::vector<std::string>{"KE", "KE", "UG"}));
  // Each row is cut down to two fields. The repeated KE above shows that the countries are not
  // made distinct.
  EXPECT_EQ(countries.Rows().at(0).ToMap().Keys().size(), 2u);
  Answer geo = Call("/live/pirrel/getgeomap", admin_);
  EXPECT_EQ(
      geo.body,
      R"([{"ColTotalAmountUSD":15,"Count":2,"TrxTotalAmountUSD":3,"_id":{"Country":"KE","Latitude":1.5,"Longitude":2.5}}])");
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// Imported raw records hold every column as text, also the ids and counts
// the raw record declares as whole numbers: the developer routes answer them
// as stored (not as 0, not as a decode failure), and a value stored as a
// number still reads as the record declares it.
TEST_F(SettingsTest, ScratchRoutesAnswerImportedRawRecordsAsStored) {
  const edition::engines::ImportSettings& s = live::LiveImportSettings();
  // The kind of upload is found from the file name, and its columns decide the layout of the rows
  // built below.
  const edition::engines::UploadKind* dv = edition::engines::FindKind(s, "DV_demo.txt");
  ASSERT_NE(dv, nullptr);
  struct Row {
    std::string country, servicerefid, supplierid, psgid, teamtotal, subgroupid, fte;
  };
  // "NULL" is ordinary text in these columns. It must come back as "NULL" and become neither null
  // nor 0.
  const std::vector<Row> rows = {{"KE", "SRV101210", "LE0122", "PSG10087", "NULL", "12", "0.5"},
                                 {"UG", "SRV101211", "LE0007", "PSG10001", "3", "NULL", "1.25"}};
  for (const Row& r : rows) {
    // All other columns get the filler "x", which is read back further down as the process name.
    // Only the columns under test get values of their own.
    std::vector<std::string> fields(dv->columns.size(), "x");
    // Puts a value at the position of its column. A failed ASSERT in a lambda leaves the lambda
    // alone, so an unknown column is reported and the other columns are still filled.
    auto set = [&](const std::string& column, const std::string& v) {
      auto at = std::find(dv->columns.begin(), dv->columns.end(), column);
      ASSERT_NE(at, dv->columns.end()) << column;
      fields[std::size_t(at - dv->columns.begin())] = v;
    };
    set("receivercountry", r.country);
    set("servicerefid", r.servicerefid);
    set("supplierid", r.supplierid);
    set("psgid", r.psgid);
    set("teamtotal", r.teamtotal);
    set("subgroupid", r.subgroupid);
    set("servicefte", r.fte);
    // The views point into the strings of fields, so that vector must stay alive and unchanged
    // until BuildRow has returned.
    std::vector<std::string_view> views(fields.begin(), fields.end());
    Put("RawOCIRTranche", edition::engines::BuildRow(s, dv->columns, "DV_demo.txt", views));
  }
  // A record written by another way, with numbers where the record has them.
  Put("RawOCIRTranche", M{{"_id", Value(toolkit::ObjectId::New())},
                          {"receivercountry", "TZ"},
                          {"servicerefid", std::int64_t(42)},
                          {"teamtotal", 7}});

  Answer page = Call("/live/pirrel/getdata", admin_, R"({"Sort":[{"field":"receivercountry","dir":"asc"}]})");
  ASSERT_FALSE(*page.Map().Get("IsError").AsBool()) << page.body;
  M data = page.Map().Get("Data").ToMap();
  EXPECT_EQ(data.GetInt("Count"), 3);
  List got = *data.Get("Records").AsList();
  ASSERT_EQ(got.size(), 3u);
  // In receiver-country order: KE, TZ, UG.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The record of TZ sorts between the two imported ones, so KE is found at 0 and UG at 2.
    M r = got.at(i == 0 ? 0 : 2).ToMap();
    EXPECT_EQ(r.GetString("Receivercountry"), rows[i].country);
    EXPECT_EQ(r.GetString("Servicerefid"), rows[i].servicerefid) << page.body;
    EXPECT_EQ(r.GetString("Supplierid"), rows[i].supplierid);
    EXPECT_EQ(r.GetString("Psgid"), rows[i].psgid);
    EXPECT_EQ(r.GetString("Teamtotal"), rows[i].teamtotal);
    EXPECT_EQ(r.GetString("Subgroupid"), rows[i].subgroupid);
    EXPECT_EQ(r.GetString("Processname"), "x");
    // This column is answered as a number and not as text: "0.5" reads as 0.5. The -1 stands for a
    // value that is no number and fails the comparison.
    EXPECT_EQ(r.Get("Servicefte").AsDouble() ? *r.Get("Servicefte").AsDouble() : -1,
              std::stod(rows[i].fte));
    EXPECT_FALSE(r.Has("ftepercentage"));
  }
  M tz = got.at(1).ToMap();
  for (const auto& [field, want] : std::vector<std::pair<std::string, std::int64_t>>{
           {"Servicerefid", 42}, {"Teamtotal", 7},
           // A field the document lacks reads as the record's zero value.
           {"Psgid", 0}}) {
    // AsString is null for anything that is no text. Without this check a value of "42" could not
    // be told from 42 by a reading that converts.
    EXPECT_EQ(tz.Get(field).AsString(), nullptr) << field << " is a number";
    EXPECT_EQ(tz.GetInt(field), want) << field;
  }
  EXPECT_EQ(tz.GetString("Processname"), "");

  // With no sort given the order is downwards, so UG comes before TZ and is the one row of the
  // page. The count still includes both.
  Answer paged = Call("/live/pirrel/getdata", admin_, R"({"Country":["UG","TZ"],"Take":1})");
  M pd = paged.Map().Get("Data").ToMap();
  EXPECT_EQ(pd.GetInt("Count"), 2) << paged.body;
  ASSERT_EQ(pd.Get("Records").AsList()->size(), 1u);
  EXPECT_EQ(pd.Get("Records").AsList()->at(0).ToMap().GetString("Psgid"), "PSG10001");

  Answer all = Call("/live/pirrel/getall", admin_);
  ASSERT_FALSE(*all.Map().Get("IsError").AsBool()) << all.body;
  List everything = *all.Map().Get("Data").AsList();
  ASSERT_EQ(everything.size(), 3u);
  // This route answers in ascending order of the country, so KE is at 0 and UG at 2.
  EXPECT_EQ(everything.at(0).ToMap().GetString("Servicerefid"), "SRV101210");
  EXPECT_EQ(everything.at(0).ToMap().GetString("Teamtotal"), "NULL");
  EXPECT_EQ(everything.at(2).ToMap().GetString("Psgid"), "PSG10001");
}

// The developer routes that answer every record stream them, in the text a
// page of the same records answers whole.
TEST_F(SettingsTest, ScratchWholeCollectionAnswersAreStreamedInTheirWholeText) {
  profile_.ScratchStreamsWholeAnswers = true;  // as the live edition's
  // KE comes up twice in every five records and the other countries repeat as well, so many
  // records tie in the sort. Equal bodies below therefore also require ties to be broken in the
  // same way. The lower-case "ug" is a value of its own.
  const char* countries[] = {"KE", "UG", "TZ", "KE", "ug"};
  for (int i = 0; i < 40; ++i) {
    M d{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", countries[i % 5]},
        {"servicerefid", i % 3 ? Value("SRV" + std::to_string(i)) : Value(std::int64_t(i))},
        {"servicefte", 0.5 * i}};
    if (i % 7 == 0) d.Set("processname", Value());
    Put("RawOCIRTranche", d);
  }
  const std::string asc = R"("Sort":[{"field":"receivercountry","dir":"asc"}])";
  // Without an index on the receiver country and with one, whose order the
  // records are then read in as they are sent.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    if (indexed) {
      docstore::IndexDef ix;
      ix.keys = {"receivercountry"};
      // The index stays for the rest of the test, so the pass without it has to come first in the
      // loop.
      ASSERT_FALSE(Raw()->EnsureIndex(DbName(), "RawOCIRTranche", ix));
    }
    for (const std::string& where : {std::string(), std::string(R"("Country":["KE","TZ"],)")}) {
      SCOPED_TRACE(where);
      // Take 0 asks for all records and is streamed. Take 10000 is far above the 40 stored, so it
      // holds the same records but is answered in one piece. The two bodies can therefore be
      // compared byte for byte.
      Answer streamed = Call("/live/pirrel/getdata", admin_, "{" + where + R"("Take":0,)" + asc + "}");
      Answer whole = Call("/live/pirrel/getdata", admin_, "{" + where + R"("Take":10000,)" + asc + "}");
      EXPECT_TRUE(streamed.streamed);
      EXPECT_FALSE(streamed.cut);
      EXPECT_FALSE(whole.streamed);
      EXPECT_EQ(streamed.body, whole.body);
      EXPECT_EQ(streamed.headers.Get("Content-Type"), whole.headers.Get("Content-Type"));
    }
    // Every record, in receiver-country order: the page's list as it stands.
    Answer all = Call("/live/pirrel/getall", admin_);
    Answer page = Call("/live/pirrel/getdata", admin_, "{" + asc + "}");
    EXPECT_TRUE(all.streamed);
    const std::string records = toolkit::JsonString(page.Map().Get("Data").ToMap().Get("Records"));
    ASSERT_EQ(page.Map().Get("Data").ToMap().Get("Records").AsList()->size(), 40u);
    // The list is looked for in the raw text of the answer, so differences in spacing or in the
    // writing of numbers would show, which parsing could hide. The parsed form is compared after
    // it.
    EXPECT_NE(all.body.find("\"Data\":" + records + ","), std::string::npos) << all.body.substr(0, 300);
    EXPECT_EQ(toolkit::JsonString(all.Map().Get("Data")), records);
  }
}

// A grid page holds at most 10,000 records, however many it asks for: the
// count still counts them all.
TEST_F(SettingsTest, AGridPageNeverHoldsMoreThanTheLimit) {
  // Three records more than the limit, so a page cut at 10000 and a count of 10003 can be told
  // apart.
  for (int i = 0; i < 10003; ++i) {
    Put("RawOCIRTranche", M{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", "KE"}});
  }
  // The first value is huge and written with an exponent, the second is just one above the limit.
  // Both are cut to 10000 without an error.
  for (const char* take : {"1e15", "10001"}) {
    SCOPED_TRACE(take);
    Answer a = Call("/live/pirrel/getdata", admin_, std::string(R"({"Take":)") + take + "}");
    ASSERT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body.substr(0, 300);
    const M data = a.Map().Get("Data").ToMap();
    EXPECT_EQ(data.Get("Records").AsList()->size(), 10000u);
    EXPECT_EQ(data.GetInt("Count"), 10003);
  }
}

// ---- top menu provisioning and the map page ----

namespace {

// The entries of a menu tree as "parent>title=url" lines, depth first.
void Flatten(const List& tree, const std::string& parent, std::vector<std::string>& out) {
  // Each entry gives one line and its submenu follows directly. The parent is the title of the
  // entry above and not the whole path: an entry in the group "Data" reads
  // "Data>Upload=/live/upload/default", and an entry at the top starts with ">" because its parent
  // is empty.
  for (const Value& v : tree.items()) {
    M e = v.ToMap();
    out.push_back(parent + ">" + e.GetString("title") + "=" + e.GetString("url"));
    // The value is kept in a variable because AsList gives a pointer into it. A temporary would be
    // gone before the recursive call uses the list. An entry whose submenu is no list ends the
    // recursion.
    const Value submenu = e.Get("submenu");
    if (const List* sub = submenu.AsList()) Flatten(*sub, e.GetString("title"), out);
  }
}

// The whole line has to match, so a check covers the title, the address and the group of an entry
// at once.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST_F(SettingsTest, MenuProvisioningReachesEveryPageOnceAndKeepsAdministratorEdits) {
  const auto& menu = live::Menu();
  ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, menu));

  // Fetches the menu as the given session sees it and flattens it. It is asked for anew each time,
  // so changes made to the store in between show up under the same session.
  auto tree = [&](const std::string& cookie) {
    Answer a = Call("/live/acluser/getlisttopmenu", cookie);
    EXPECT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
    std::vector<std::string> lines;
    const Value data = a.Map().Get("Data");
    if (const List* l = data.AsList()) Flatten(*l, "", lines);
    return lines;
  };
  // The administrator reaches every page of the table, each once.
  std::vector<std::string> admin = tree(admin_);
  // The tree has one line for each entry of the table, groups included, so equal sizes mean that
  // nothing is missing and nothing is repeated.
  EXPECT_EQ(admin.size(), menu.size());
  for (const auto& m : menu) {
    // Entries without a route are the groups, which lead to no page of their own.
    if (m.Route.empty()) continue;
    // The "=" in front ties the match to the whole address, so a route cannot match as the tail of
    // a longer one.
    const std::string end = "=/live/" + m.Route;
    EXPECT_EQ(std::count_if(admin.begin(), admin.end(),
                            [&](const std::string& l) { return l.ends_with(end); }),
              1)
        << m.Route;
  }
  EXPECT_TRUE(Holds(admin, "Data>Upload=/live/upload/default"));
  EXPECT_TRUE(Holds(admin, "Administration>Map=/live/googlemaps/default"));
  EXPECT_TRUE(Holds(admin, "Settings>Colour thresholds=/live/configcolor/default"));
  // A user of no group has no entries; one of "USERS" only those for users.
  EXPECT_TRUE(tree(user_).empty());
  acl::User pat;
  ASSERT_FALSE(acl::FindUserByLoginID(pat, Value("pat")));
  // Membership of the group is all that changes. The session of pat stays the same, and its next
  // menu already holds the entries for users.
  pat.Groups.push_back(edition::routes::kUserGroupID);
  ASSERT_FALSE(acl::Save(pat));
  std::vector<std::string> users = tree(user_);
  EXPECT_TRUE(Holds(users, "Data>Upload=/live/upload/default"));
  EXPECT_TRUE(Holds(users, "Administration>Map=/live/googlemaps/default"));
  EXPECT_FALSE(Holds(users, "Administration>User Management=/live/aclsysadmin/default"));
  EXPECT_FALSE(Holds(users, "Settings>Top menu=/live/menusetting/default"));

  // An existing install: an administrator renamed an entry and took the map
  // from the administrators; an older install lacks the developer entry.
  Set("acl_access", "menu-upload", M{{"title", "Extracts"}});
  M group = Doc("acl_groups", "SYSADMIN");
  // Copies the grants of the administrators without the map and the developer entry. The entry of
  // the map itself stays in the store, while that of the developer page is removed below, and
  // provisioning tells the two cases apart by this difference.
  List kept = List::Make();
  for (const Value& g : group.Get("grants").AsList()->items()) {
    const std::string id = g.ToMap().GetString("accessid");
    if (id != "menu-map" && id != "menu-developer") kept.push_back(g);
  }
  Set("acl_groups", "SYSADMIN", M{{"grants", Value(kept)}});
  ASSERT_FALSE(Raw()->RemoveOne(DbName(), "acl_access", M{{"_id", "menu-developer"}}));
  const std::size_t grants = kept.size();

  // Run twice, because provisioning must be repeatable: a second run may add no further entry and
  // no further grant.
  ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, menu));
  ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, menu));
  EXPECT_EQ(Docs("acl_access", M{{"category", 2}}).size(), menu.size());
  EXPECT_EQ(Doc("acl_access", "menu-upload").GetString("title"), "Extracts");
  // Exactly one grant is added, the one for the developer entry that had to be made again. The map
  // entry was still there, so its missing grant counts as the administrator's decision and is not
  // restored.
  EXPECT_EQ(Doc("acl_groups", "SYSADMIN").Get("grants").AsList()->size(), grants + 1);
  admin = tree(admin_);
  EXPECT_TRUE(Holds(admin, "Data>Extracts=/live/upload/default"));
  EXPECT_FALSE(Holds(admin, "Administration>Map=/live/googlemaps/default"));
  EXPECT_TRUE(Holds(admin, "Administration>Developer=/live/pirrel/default"));
}

// The records saved on the top-menu settings page reach the menu: a record
// keyed as an entry renames, moves or withdraws it for those granted it; a
// new key adds an entry for every user, under its parent or at the top.
TEST_F(SettingsTest, MenuRecordsSavedOnTheSettingsPageReachTheMenu) {
  ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, live::Menu()));
  acl::User pat;
  ASSERT_FALSE(acl::FindUserByLoginID(pat, Value("pat")));
  pat.Groups.push_back(edition::routes::kUserGroupID);
  ASSERT_FALSE(acl::Save(pat));
  auto tree = [&](const std::string& cookie) {
    Answer a = Call("/live/acluser/getlisttopmenu", cookie);
    EXPECT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
    std::vector<std::string> lines;
    const Value data = a.Map().Get("Data");
    if (const List* l = data.AsList()) Flatten(*l, "", lines);
    return lines;
  };
  // Gives the position of a line, or the number of lines when it is absent. The result means a
  // place in the menu only for a line that is known to be there, hence the Holds checks beside its
  // uses.
  auto index = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const std::vector<std::string> before = tree(admin_);
  ASSERT_TRUE(Holds(before, "Data>Upload=/live/upload/default"));
  // Records the order before any edit. The comparison after the saves shows it reversed, which
  // proves that the position of a saved record moves an entry.
  ASSERT_LT(index(before, "Data>Upload=/live/upload/default"),
            index(before, "Data>Hand-run generation=/live/generatedashboard/default"));

  struct Record {
    const char *id, *parent, *title, *url;
    int position;
    bool enabled;
  };
  // The first three records use keys of entries that exist: one renames and moves its entry, one
  // withdraws it by being disabled, one renames it. The last three keys are new: one goes under
  // "Data", one to the top, and one is disabled and must not appear.
  for (const Record& r : std::vector<Record>{
           {"menu-upload", "menu-data", "Extracts", "/live/upload/default", 5, true},
           {"menu-map", "menu-administration", "Map", "/live/googlemaps/default", 7, false},
           {"menu-usermanagement", "menu-administration", "Users", "/live/aclsysadmin/default", 1, true},
           {"extra-help", "menu-data", "Help", "/live/help", 0, true},
           {"extra-wiki", "", "Wiki", "/live/wiki", 95, true},
           {"extra-old", "", "Old page", "/live/old", 96, false},
       }) {
    SCOPED_TRACE(r.id);
    const std::string body = toolkit::JsonString(Value(M{{"Id", r.id}, {"Parent", r.parent}, {"Title", r.title},
                                                         {"Url", r.url}, {"IndexMenu", r.position},
                                                         {"Enable", r.enabled}, {"PageId", r.id}}));
    Answer a = Call("/live/menusetting/savemenutop", admin_, body);
    EXPECT_EQ(a.Map().GetString("Message"), "Menu has been successfully created.") << a.body;
  }

  const std::vector<std::string> admin = tree(admin_);
  EXPECT_TRUE(Holds(admin, "Data>Extracts=/live/upload/default"));
  EXPECT_FALSE(Holds(admin, "Data>Upload=/live/upload/default"));
  // Upload stood before the hand-run generation; saved with position 5 it now stands behind it.
  EXPECT_GT(index(admin, "Data>Extracts=/live/upload/default"),
            index(admin, "Data>Hand-run generation=/live/generatedashboard/default"));
  // "Help" was saved with position 0 and so comes before all other entries of its group.
  const auto firstOfData = std::find_if(admin.begin(), admin.end(), [](const std::string& l) { return l.starts_with("Data>"); });
  ASSERT_NE(firstOfData, admin.end());
  EXPECT_EQ(*firstOfData, "Data>Help=/live/help");
  EXPECT_FALSE(Holds(admin, "Administration>Map=/live/googlemaps/default"));
  EXPECT_TRUE(Holds(admin, "Administration>Users=/live/aclsysadmin/default"));
  // Without a parent the entry stands at the top level, and position 95 puts it behind everything
  // else.
  EXPECT_EQ(admin.back(), ">Wiki=/live/wiki");
  EXPECT_FALSE(Holds(admin, ">Old page=/live/old"));
  EXPECT_EQ(admin.size(), before.size() + 1);  // Help and Wiki in, Map out

  // The user's menu: the new entries and the edits of its own; the entries
  // of pages it is not granted stay out whatever their records say.
  const std::vector<std::string> user = tree(user_);
  // Renaming applies to all who hold the entry, so pat sees "Extracts" as well. "Users" stays out,
  // because a saved record changes an entry but does not grant it.
  EXPECT_TRUE(Holds(user, "Data>Extracts=/live/upload/default"));
  EXPECT_TRUE(Holds(user, "Data>Help=/live/help"));
  EXPECT_TRUE(Holds(user, ">Wiki=/live/wiki"));
  EXPECT_FALSE(Holds(user, "Administration>Map=/live/googlemaps/default"));
  EXPECT_FALSE(Holds(user, "Administration>Users=/live/aclsysadmin/default"));

  // Deleted on the page: the menu is as built again.
  for (const char* id : {"menu-upload", "menu-map", "menu-usermanagement", "extra-help", "extra-wiki", "extra-old"}) {
    Answer a = Call("/live/menusetting/deletemenutop", admin_, std::string(R"({"Id":")") + id + "\"}");
    EXPECT_FALSE(*a.Map().Get("IsError").AsBool()) << a.body;
  }
  // The whole list is compared, order included. Deleting the records therefore brings back the old
  // titles, the old places and the withdrawn map entry, with nothing left of the new ones.
  EXPECT_EQ(tree(admin_), before);
}

TEST_F(SettingsTest, MapPageAndItsLocationsNeedASession) {
  Put("CountryLocation", M{{"_id", Value(toolkit::ObjectId::New())},
                           {"country", "SINGAPORE"},
                           {"latitude", 1.35},
                           {"longitude", 103.8},
                           {"zoom", 10}});
  Put("CountryLocation", M{{"_id", Value(toolkit::ObjectId::New())},
                           {"country", "INDIA"},
                           {"latitude", 20.6},
                           {"longitude", 79.0},
                           {"zoom", 4}});
  // The page and the data behind it are both tried without a session. Even the reference to the
  // map library must be absent from the refused answers.
  for (const char* route : {"/live/googlemaps/default", "/live/googlemaps/getcountrylocation"}) {
    Answer a = Call(route, "");
    EXPECT_EQ(a.location, kLogin) << route;
    EXPECT_EQ(a.body.find("leaflet"), std::string::npos) << route;
  }
  Answer page = Call("/live/googlemaps/default", user_);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<h1"), std::string::npos);
  EXPECT_NE(page.body.find("vendor/leaflet.js"), std::string::npos);
  Answer rows = Call("/live/googlemaps/getcountrylocation", user_);
  EXPECT_FALSE(*rows.Map().Get("IsError").AsBool()) << rows.body;
  EXPECT_EQ(rows.Map().GetInt("Total"), 2);
  // The rows are ordered by country, so INDIA is first although it was stored second. The latitude
  // of the first row below is therefore the 20.6 of INDIA.
  EXPECT_EQ(Ids(*rows.Map().Get("Data").AsList(), "country"),
            (std::vector<std::string>{"INDIA", "SINGAPORE"}));
  EXPECT_DOUBLE_EQ(rows.Map().Get("Data").AsList()->at(0).ToMap().GetFloat64("latitude"), 20.6);
}

}  // namespace
