// The settings routes both editions serve from one body (menu settings,
// distribution lists, assessment dates, CEF consider list), run once through
// each edition's own route table, profile and database: the live edition
// over the access-control store's database, the 2016 edition over a database
// of its own that holds its own copy of "acl_users" and its own "acl_logs".
// Where the editions differ the case tables carry one expectation per
// edition; everything else is expected alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "2016/controllers/distributionlist.h"
#include "2016/controllers/menusetting.h"
#include "2016/controllers/saveconsider.h"
#include "2016/controllers/settingassessmentdate.h"
#include "2016/controllers/widgetanalysis.h"
#include "2016/webext/profile.h"
#include "edition/routes/access.h"
#include "edition/routes/owned.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "live/controllers/distributionlist.h"
#include "live/controllers/menusetting.h"
#include "live/controllers/saveconsider.h"
#include "live/controllers/settingassessmentdate.h"
#include "live/controllers/widgetanalysis.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The fixture behind the cases below, each run once per edition name. SetUp picks the edition's
// profile, connection, database name and views folder, registers its five controllers over the
// shared base_, then makes an administrator (chief) and a plain user (pat) and logs both in. A
// case sends requests with At and judges the JSON answer, then checks what was really stored
// through EdDocs and EdDoc, which read the database directly and not through the controllers.
// EdPut seeds documents the same way. The helpers follow edConn_ and edDb_, so a case body needs
// no knowledge of which database it runs on.
class EditionSettingsTest : public testsupport::RouteTest,
                            public ::testing::WithParamInterface<std::string> {
 protected:
  bool Is2016() const { return GetParam() == "2016"; }

  // The store's SetUp is called by name, so a SetUp of RouteTest's own would not run here. The
  // routes are started further down by StartEditionRoutes, because the profile depends on the test
  // parameter.
  void SetUp() override {
    StoreTest::SetUp();
    wendle::ResponseConfig cfg;
    if (Is2016()) {
      // The 2016 database: same engine folder, a database of its own.
      auto info = db_->Info();
      info->Database = "ocir2016";
      auto made = holdra::NewConnection("mongo", info);
      ASSERT_FALSE(made.err) << made.err.Text();
      edConn_ = made.value;
      // Connect returns an error value that is false on success. The 2016 connection has to be
      // open before the routes are started on it.
      ASSERT_FALSE(edConn_->Connect());
      // Must stay the same name as the one put into the connection info above: the controllers
      // work through the connection, while EdDocs and EdPut name the database explicitly. If the
      // two differed, the checks would look into an empty database.
      edDb_ = "ocir2016";
      StartEditionRoutes(ed2016::Profile(), edConn_, "");
      cfg = AppConfig();
      cfg.ViewsPath = SETTINGS_2016_VIEWS_DIR;
    } else {
      // Live borrows the connection that the base fixture opened, so this is a second reference
      // and not a connection of its own. TearDown relies on that and leaves it open.
      edConn_ = conn_;
      edDb_ = DbName();
      StartEditionRoutes(live::Profile(), conn_, "");
      cfg = AppConfig();
      cfg.ViewsPath = SETTINGS_LIVE_VIEWS_DIR;
    }
    cfg.LayoutTemplate = "_layout.html";
    // Names the account made below as the default administrator. It has to be set before the
    // profile is handed to ProvisionAdministrators.
    profile_.DefaultAdminLogin = "chief";
    if (Is2016()) {
      Reg(std::make_shared<ed2016::MenuSettingController>(base_), cfg);
      Reg(std::make_shared<ed2016::DistributionListController>(base_), cfg);
      Reg(std::make_shared<ed2016::SettingAssessmentDateController>(base_), cfg);
      Reg(std::make_shared<ed2016::SaveConsiderController>(base_), cfg);
      Reg(std::make_shared<ed2016::WidgetAnalysisController>(base_), cfg);
    } else {
      Reg(std::make_shared<live::MenuSettingController>(base_), cfg);
      Reg(std::make_shared<live::DistributionListController>(base_), cfg);
      Reg(std::make_shared<live::SettingAssessmentDateController>(base_), cfg);
      Reg(std::make_shared<live::SaveConsiderController>(base_), cfg);
      Reg(std::make_shared<live::WidgetAnalysisController>(base_), cfg);
    }
    // The order matters: the account is created first, then provisioned as administrator, and only
    // then logged in, so the session starts with the right in place. Pat is created after the
    // provisioning and stays a plain user.
    Account("chief", "Chief Admin", "chief@example.com");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = Session("chief", "pw-chief");
    Account("pat", "Pat Lee", "pat@example.com");
    user_ = Session("pat", "pw-pat");
  }

  // Closes the 2016 connection, which this fixture opened itself; live's belongs to the base
  // fixture. The null check covers a SetUp that failed before edConn_ was set. The reference is
  // dropped before the base tears down the store beneath it.
  void TearDown() override {
    if (Is2016() && edConn_) edConn_->Close();
    edConn_.reset();
    RouteTest::TearDown();
  }

  // One template serves the controller types of both editions. It returns void because the ASSERT
  // macros leave the function with a plain return.
  template <class C>
  void Reg(std::shared_ptr<C> c, const wendle::ResponseConfig& cfg) {
    ASSERT_NO_FATAL_FAILURE(Register(std::move(c), cfg));
  }

  // A user of the access-control store and, for 2016, its copy in the
  // edition's own "acl_users" (as the start-up provisions it).
  void Account(const std::string& login, const std::string& fullname, const std::string& email) {
    // The id that MakeUser returns is reused as the key of the 2016 copy, so a user has the same
    // id in both databases. The password is derived from the login, which is why Session is called
    // with "pw-" and the login throughout.
    const std::string id = MakeUser(login, "pw-" + login, true, email);
    Set("acl_users", id, M{{"fullname", fullname}});
    if (Is2016()) {
      // The copy holds the identity fields alone and no password. The routes that list users read
      // their names and logins from it in the 2016 edition.
      EdPut("acl_users", M{{"_id", id},
                           {"id", id},
                           {"loginid", login},
                           {"fullname", fullname},
                           {"email", email},
                           {"enable", true}});
    }
  }

  // Gives the raw database session beneath the edition's connection. It needs edConn_ to be an
  // open mongo connection, since the result of the cast is used directly.
  std::shared_ptr<docstore::Session> EdRaw() {
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(edConn_)->SharedSession();
  }
  // Without a filter this returns the whole collection. No sort is asked for, so rows come in the
  // store's own order and cases sort them where order is not the point. A failed find marks the
  // test as failed before the empty result is returned, so that a check for "nothing stored"
  // cannot pass on a read error.
  std::vector<M> EdDocs(const std::string& coll, const M& filter = M()) {
    docstore::FindOptions def;
    def.filter = filter;
    auto cur = EdRaw()->Find(edDb_, coll, def);
    std::vector<M> out;
    if (cur.err) {
      ADD_FAILURE() << cur.err.Text();
      return out;
    }
    M d;
    while (cur.value->Next(d)) out.push_back(d);
    cur.value->Close();
    return out;
  }
  // A missing document comes back as an empty map, whose texts read as "" and numbers as 0. To
  // tell a missing document from one with empty fields, check Keys() or the count from EdDocs.
  M EdDoc(const std::string& coll, const std::string& id) {
    auto docs = EdDocs(coll, M{{"_id", id}});
    return docs.empty() ? M() : docs.front();
  }
  // Writes past the controllers, so a case can store what the routes would not write for its
  // caller, such as a list owned by somebody else.
  void EdPut(const std::string& coll, const M& doc) {
    ASSERT_FALSE(EdRaw()->Save(edDb_, coll, doc));
  }

  // The route may carry a query string. Note that Call takes the body before the cookie, the
  // reverse of the order here; an empty cookie stands for a caller without a session.
  Answer At(const std::string& route, const std::string& cookie, const std::string& body = "") {
    return Call("/" + profile_.Name + "/" + route, body, cookie);
  }
  // The action records of a route, in the edition's own log.
  std::vector<M> Logs(const std::string& route) {
    // The reference is matched exactly, query string included: a page requested with "?from=test"
    // is found only when the same suffix is passed here.
    return EdDocs("acl_logs", M{{"reference", "/" + profile_.Name + "/" + route}});
  }
  static bool Err(const Answer& a) { return a.IsError(); }
  // Keeps the order of the rows, so a comparison with the result also checks the order unless the
  // caller sorts it first.
  static std::vector<std::string> Keys(const List& rows, const char* key) {
    std::vector<std::string> out;
    for (const Value& r : rows.items()) out.push_back(toolkit::ToString(r.ToMap().Get(key)));
    return out;
  }
  // Answers an empty list when Data is null or no list at all, so callers check Err first to tell
  // a failure from no rows. The value is kept in a local because AsList points into it; the rows
  // are copied out before it goes away.
  static List DataRows(const Answer& a) {
    const Value data = a.Map().Get("Data");
    const List* l = data.AsList();
    return l ? *l : List();
  }

  std::shared_ptr<holdra::IConnection> edConn_;
  std::string edDb_;
  // The session cookie of chief, the administrator. Its counterpart for pat is user_, which comes
  // from the base fixture.
  std::string admin_;
};

INSTANTIATE_TEST_SUITE_P(Editions, EditionSettingsTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "ed" + info.param; });

// ---- gate, rights and pages ----

TEST_P(EditionSettingsTest, EveryRouteNeedsAnActiveSessionAndLeavesNoTrace) {
  // The list is kept by hand: a new settings route is covered by the gate check only once it is
  // added here. With 22 routes and two cookies the loop makes 44 calls.
  const std::vector<std::string> routes = {
      "menusetting/default",         "menusetting/getmenutop",
      "menusetting/getaccessmenu",   "menusetting/getselectmenu",
      "menusetting/savemenutop",     "menusetting/updatemenutop",
      "menusetting/deletemenutop",   "distributionlist/default",
      "distributionlist/savedistributionlist", "distributionlist/getdistributionlist",
      "distributionlist/getmembername",        "distributionlist/editdistributionlist",
      "distributionlist/getowned",             "distributionlist/getmembernameedit",
      "distributionlist/gettemplatename",      "settingassessmentdate/default",
      "settingassessmentdate/getlistcountry",  "settingassessmentdate/getsettingassessmentdate",
      "settingassessmentdate/savesettingassessmentdate", "saveconsider/default",
      "saveconsider/getmastersettingcef",      "saveconsider/savemastersettingcef"};
  // A cookie that is present in the session table but whose session id was not issued by a login.
  // It shows that the gate looks behind the entry and does not accept its mere presence.
  const std::string forged = toolkit::RandomString(32);
  wendle::SessionTable().Set(forged, "sessionid", Value("forged"));
  // One body with fields that several of the routes read, so that a call slipping past the gate
  // would have something to store and would show up in the collection checks below.
  const std::string body = R"({"Id":"m1","DLName":"x","countryname":"ALL","Data":[]})";
  for (const std::string& cookie : {std::string(), forged}) {
    for (const std::string& route : routes) {
      Answer a = At(route, cookie, body);
      EXPECT_EQ(a.status, 307) << route;
      EXPECT_EQ(a.location, profile_.LoginRedirect) << route;
      EXPECT_TRUE(a.json.IsNil()) << route << ": " << a.body;
    }
  }
  // A refused caller leaves neither an action record nor a document. Both are checked after the
  // whole loop, so one stray write by either cookie is enough to fail.
  EXPECT_TRUE(EdDocs("acl_logs").empty());
  for (const char* coll : {"TopMenu", "distributionlist", "settingassessmentdate", "settingcef"}) {
    EXPECT_TRUE(EdDocs(coll).empty()) << coll;
  }
}

TEST_P(EditionSettingsTest, ChangesNeedAnAdministrator) {
  // Seeds a document for the refused calls to spoil: m1 is the target of the update and the
  // delete, and Cards would vanish if the empty Data list were accepted as a new consider list.
  EdPut("TopMenu", M{{"_id", "m1"}, {"Title", "Home"}, {"Enable", true}});
  EdPut("settingcef", M{{"_id", "Cards"}, {"businessfunction", "keep"}});
  struct Case {
    std::string route, body, message;
    // Whether the refusal leaves an action record. The assessment date and consider list saves log
    // it under their usual message; the menu routes answer the administrator text and log nothing.
    bool logged;
  };
  const std::vector<Case> cases = {
      {"settingassessmentdate/savesettingassessmentdate", R"({"countryname":"ALL"})",
       "Save Setting Assessment Date", true},
      {"saveconsider/savemastersettingcef", R"({"Data":[]})", "SaveMasterSettingCEF", true},
      {"menusetting/getselectmenu", R"({"Id":""})", edition::routes::kAdministratorRequired, false},
      {"menusetting/savemenutop", R"({"Id":"m2","Title":"x"})",
       edition::routes::kAdministratorRequired, false},
      {"menusetting/updatemenutop", R"({"Id":"m1","Title":"x"})",
       edition::routes::kAdministratorRequired, false},
      {"menusetting/deletemenutop", R"({"Id":"m1"})", edition::routes::kAdministratorRequired,
       false},
  };
  for (const Case& c : cases) {
    Answer a = At(c.route, user_, c.body);
    // A missing right is answered with status 200 and an error envelope, unlike a missing session,
    // which is redirected to the login.
    ASSERT_EQ(a.status, 200) << c.route;
    EXPECT_TRUE(Err(a)) << c.route << ": " << a.body;
    EXPECT_EQ(a.Message(), c.message) << c.route;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.route;
    auto logs = Logs(c.route);
    ASSERT_EQ(logs.size(), c.logged ? 1u : 0u) << c.route;
    if (c.logged) {
      // rfind with position 0 can match at the very start only, so comparing it with 0 means
      // "starts with". The same idiom is used for message and body prefixes in the cases below.
      EXPECT_EQ(logs[0].GetString("description").rfind(
                    R"({"iserror":true,"message":")" + c.message + "\"", 0),
                0u)
          << logs[0].GetString("description");
    }
  }
  EXPECT_TRUE(EdDocs("settingassessmentdate").empty());
  // One document left shows both that m2 was not created and that m1 was not deleted; its
  // unchanged title shows that the update did not reach it.
  ASSERT_EQ(EdDocs("TopMenu").size(), 1u);
  EXPECT_EQ(EdDoc("TopMenu", "m1").GetString("Title"), "Home");
  EXPECT_EQ(EdDoc("settingcef", "Cards").GetString("businessfunction"), "keep");
}

TEST_P(EditionSettingsTest, PagesRenderInTheEditionsLayoutAndLogTheirViews) {
  struct Case {
    // The marker is an element id from the page's own body, which proves that the right view was
    // rendered inside the layout. An empty logMessage means that the page view is not logged.
    std::string route, logMessage, marker;
  };
  const std::vector<Case> cases = {
      {"distributionlist/default", "View Page", "id=\"dl-form\""},
      {"settingassessmentdate/default", "View Page Setting Assessment Date", "id=\"ad-form\""},
      {"saveconsider/default", "View Page", "id=\"cef-table\""},
      {"menusetting/default", "", "id=\"menu-form\""},
  };
  for (const Case& c : cases) {
    Answer a = At(c.route + "?from=test", user_);
    EXPECT_EQ(a.status, 200) << c.route << ": " << a.body.substr(0, 300);
    EXPECT_NE(a.body.find(c.marker), std::string::npos) << c.route;
    EXPECT_NE(a.body.find("data-base=\"/" + profile_.Name + "/\""), std::string::npos)
        << c.route << ": not the edition's layout";
    // The page calls its own edition's routes only.
    const std::string other = Is2016() ? "/live/" : "/2016/";
    // The search for the other edition's path starts at the page's marker, so links in the layout
    // above it do not count. If the marker is missing the search starts at npos and finds nothing;
    // the marker check above has already failed by then.
    const std::size_t layoutEnd = a.body.find(c.marker);
    EXPECT_EQ(a.body.find(other, layoutEnd), std::string::npos) << c.route;
    auto logs = Logs(c.route + "?from=test");
    if (c.logMessage.empty()) {
      EXPECT_TRUE(logs.empty()) << c.route;
      continue;
    }
    ASSERT_EQ(logs.size(), 1u) << c.route;
    EXPECT_EQ(logs[0].GetString("action"), "Access Page");
    EXPECT_EQ(logs[0].GetString("description"),
              R"({"iserror":false,"message":")" + c.logMessage + R"(","payload":{}})")
        << c.route;
  }
}

// ---- menu settings ----

TEST_P(EditionSettingsTest, MenuEntriesAreKeptAndOfferedByTheSessionsFirstRole) {
  // The steps run in order and build on each other. C is sent to the update route without having
  // been stored, and the update creates it; its lower-case field names are accepted like the
  // capitalised ones. The last step saves A a second time.
  struct Save {
    std::string route, body, message;
  };
  for (const Save& s : std::vector<Save>{
           {"savemenutop", R"({"Id":"A","Title":"Home","Url":"/x","IndexMenu":2,"Enable":true})",
            "Menu has been successfully created."},
           {"savemenutop", R"({"Id":"B","Title":"Off","Enable":false})",
            "Menu has been successfully created."},
           {"updatemenutop", R"({"id":"C","title":"Reports","enable":true})",
            "Menu has been successfully update."},
           {"savemenutop", R"({"Id":"A","Title":"Start","Enable":true})",
            "Menu has been successfully created."}}) {
    Answer a = At("menusetting/" + s.route, admin_, s.body);
    EXPECT_EQ(a.body.rfind(R"({"IsError":false,"Message":")" + s.message + R"(","Total":0,)", 0),
              0u)
        << s.body << ": " << a.body;
  }
  // A save over an existing key replaces it wholly; Haschild is false.
  EdPut("TopMenu", M{{"_id", "D"}, {"Title", "Kids"}, {"Enable", true}, {"haschild", true}});
  At("menusetting/savemenutop", admin_, R"({"Id":"D","Title":"Kids","Enable":true})");
  EXPECT_EQ(*EdDoc("TopMenu", "D").Get("haschild").AsBool(), false);
  M a = EdDoc("TopMenu", "A");
  // The first save of A gave it a Url and IndexMenu 2, the second named neither. Reading "" and 0
  // shows that fields left out are reset and not carried over from the stored entry.
  EXPECT_EQ(a.GetString("Title"), "Start");
  EXPECT_EQ(a.GetString("Url"), "");
  EXPECT_EQ(a.GetInt("IndexMenu"), 0);
  EXPECT_TRUE(Logs("menusetting/savemenutop").empty());

  struct Select {
    std::string body;
    std::vector<std::string> ids;
  };
  // An empty Id selects the whole menu, disabled entries such as B included. An unknown Id is no
  // error but an empty list with Count 0. The ids are sorted first, so the order of the answer is
  // left open.
  for (const Select& c : std::vector<Select>{{R"({"Id":""})", {"A", "B", "C", "D"}},
                                             {R"({"Id":"B"})", {"B"}},
                                             {R"({"Id":"nosuch"})", {}}}) {
    Answer sel = At("menusetting/getselectmenu", admin_, c.body);
    ASSERT_FALSE(Err(sel)) << sel.body;
    M d = sel.Map().Get("Data").ToMap();
    std::vector<std::string> got = Keys(*d.Get("Records").AsList(), "Id");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.ids) << c.body;
    EXPECT_EQ(d.GetInt("Count"), static_cast<std::int64_t>(c.ids.size())) << c.body;
  }

  // First role: access on A and B (B disabled), none on C; the second
  // role's access on C does not count.
  const std::string self = "/" + profile_.Name + "/menusetting/getaccessmenu";
  // Three entries for the first role: A with view on the plain address, B with view and edit on
  // the address with "?tab=2", and C without access. The addresses matter to getaccessmenu, which
  // looks up the rights by the address requested.
  edition::SysRolesModel role;
  edition::Detailsmenu dA;
  dA.Menuid = "A";
  dA.Access = true;
  dA.View = true;
  dA.Url = self;
  edition::Detailsmenu dB = dA;
  dB.Menuid = "B";
  dB.Edit = true;
  dB.Url = self + "?tab=2";
  edition::Detailsmenu dC;
  dC.Menuid = "C";
  role.Menu = {dA, dB, dC};
  edition::SysRolesModel second;
  // Grants access to C under the same address as A. If roles beyond the first were read, C would
  // appear in the top menu and a second row in the rights.
  edition::Detailsmenu d2 = dC;
  d2.Access = true;
  d2.Url = self;
  second.Menu = {d2};
  // The roles are written straight into pat's session entry, which is where the two routes take
  // them from. The administrator's session is left without roles.
  wendle::SessionTable().Set(user_, "roles", Value(List{Value(role), Value(second)}));

  struct Top {
    std::string cookie, body;
    bool isError;
    std::vector<std::string> ids;
  };
  // Pat gets A alone: B is granted but disabled, C is enabled but granted by the second role only,
  // and D has no entry in a role. The Id in the body has no effect, yet the body must decode, so
  // an empty one is an error.
  for (const Top& c : std::vector<Top>{{user_, R"({"Id":"ignored"})", false, {"A"}},
                                       {admin_, "{}", false, {}},  // no role in the session
                                       {user_, "", true, {}}}) {
    Answer top = At("menusetting/getmenutop", c.cookie, c.body);
    EXPECT_EQ(Err(top), c.isError) << c.body << ": " << top.body;
    if (c.isError) {
      EXPECT_EQ(top.Message().rfind("Payload Decode Error", 0), 0u) << top.body;
      continue;
    }
    M d = top.Map().Get("Data").ToMap();
    EXPECT_EQ(Keys(*d.Get("Records").AsList(), "Id"), c.ids) << c.body;
    EXPECT_EQ(d.GetInt("Count"), static_cast<std::int64_t>(c.ids.size()));
  }

  struct Rights {
    std::string query, cookie, body;
  };
  // The whole address is compared, query included: the plain one finds A's rights, "?tab=2" finds
  // B's, and "?tab=3" finds none. B's rights are answered although its menu entry is disabled. The
  // answer is a bare array without the usual envelope, and it stays an array when there is nothing
  // to list.
  for (const Rights& c : std::vector<Rights>{
           {"", user_,
            R"([{"approve":false,"create":false,"delete":false,"edit":false,"process":false,"view":true}])"},
           {"?tab=2", user_,
            R"([{"approve":false,"create":false,"delete":false,"edit":true,"process":false,"view":true}])"},
           {"?tab=3", user_, "[]"},
           {"", admin_, "[]"}}) {
    EXPECT_EQ(At("menusetting/getaccessmenu" + c.query, c.cookie).body, c.body) << c.query;
  }

  Answer del = At("menusetting/deletemenutop", admin_, R"({"Id":"B"})");
  EXPECT_FALSE(Err(del)) << del.body;
  EXPECT_EQ(del.Message(), "Menu has been successfully created.");
  // The key is gone after the first delete, so repeating it is an error and not a silent success.
  Answer missing = At("menusetting/deletemenutop", admin_, R"({"Id":"B"})");
  EXPECT_TRUE(Err(missing));
  const std::string text = missing.Message();
  // Guards the substr below: for a text shorter than nine characters the unsigned subtraction
  // would wrap round.
  ASSERT_GE(text.size(), 9u);
  EXPECT_EQ(text.substr(text.size() - 9), "Not found") << text;
  EXPECT_EQ(EdDocs("TopMenu").size(), 3u);
  // Sent as the administrator, so that the call gets past the check of rights and reaches the
  // decoding of the body.
  for (const char* route : {"savemenutop", "updatemenutop", "deletemenutop", "getselectmenu"}) {
    Answer junk = At(std::string("menusetting/") + route, admin_, "[");
    EXPECT_TRUE(Err(junk)) << route;
    EXPECT_EQ(junk.Message().rfind("Payload Decode Error", 0), 0u) << route << junk.body;
  }
  EXPECT_EQ(EdDocs("TopMenu").size(), 3u);
}

// ---- distribution lists ----

TEST_P(EditionSettingsTest, DistributionListSaveSetsItsKeysAndKeepsTheOwnersList) {
  Account("sam", "Sam Roe", "sam@example.com");
  const std::string sam = Session("sam", "pw-sam");
  const std::string route = "distributionlist/savedistributionlist";

  // Without an _id the list takes its name as key. The member count and the two user fields are
  // set by the route; the body does not send them. The user fields hold login ids, not full names.
  Answer a = At(route, user_,
                R"({"DLName":"Ops","members":[{"email":"ann@example.com"},{"email":"bob@x"}],)"
                R"("status":"Active","templates":[{"templateName":"T1"}]})");
  ASSERT_FALSE(Err(a)) << a.body;
  EXPECT_EQ(a.Message(), "Save Data Success");
  M d = a.Map().Get("Data").ToMap();
  EXPECT_EQ(d.GetString("_id"), "Ops");
  EXPECT_EQ(d.GetInt("noofmembers"), 2);
  EXPECT_EQ(d.GetString("owned"), "pat");
  EXPECT_EQ(d.GetString("lastmodifiedby"), "pat");
  M stored = EdDoc("distributionlist", "Ops");
  // AsTime gives null for anything but a time value, so this checks that the moment is stored as a
  // time and not as text.
  EXPECT_NE(stored.Get("lastmodifiedon").AsTime(), nullptr);
  EXPECT_EQ(stored.GetString("status"), "Active");

  struct Case {
    std::string who, cookie, body;
    bool isError;
    std::string message;
    // The stored list to look at after the call and what it must hold then, whether the call was
    // accepted or refused. For a refused save these are the values from before it.
    std::string id, owned, lastmodifiedby;
    std::int64_t members;
  };
  const std::vector<Case> cases = {
      // Another user can replace neither by name nor by key, owner named or not.
      {"sam by name", sam, R"({"DLName":"Ops","members":[]})", true,
       edition::routes::kListOfAnotherUser, "Ops", "pat", "pat", 2},
      {"sam by key", sam, R"({"_id":"Ops","DLName":"Mine","owned":"pat"})", true,
       edition::routes::kListOfAnotherUser, "Ops", "pat", "pat", 2},
      // The owner replaces it by name; members that are no list count 0.
      {"pat by name", user_, R"({"DLName":"Ops","members":"none"})", false, "Save Data Success",
       "Ops", "pat", "pat", 0},
      // Full names are no proof of ownership: a list stored under sam's full
      // name is not sam's to replace.
      {"sam by full name", sam, R"({"_id":"Team","DLName":"Team","members":[{}]})", true,
       edition::routes::kListOfAnotherUser, "Team", "Sam Roe", "", 0},
      // An empty _id keys by name; an owner named in the body is ignored.
      {"pat gives owner", user_, R"({"_id":"","DLName":"Crew","owned":"sam"})", false,
       "Save Data Success", "Crew", "pat", "pat", 0},
      // An undecodable body stores a list under the empty key.
      {"junk", sam, "not json", false, "Save Data Success", "", "sam", "sam", 0},
  };
  EdPut("distributionlist", M{{"_id", "Team"}, {"owned", "Sam Roe"}});
  // The cases share one collection and depend on their order. Ops keeps the 2 members of the first
  // save through both of sam's attempts and drops to 0 when pat replaces it, because "none" is no
  // list.
  for (const Case& c : cases) {
    Answer r = At(route, c.cookie, c.body);
    EXPECT_EQ(Err(r), c.isError) << c.who << ": " << r.body;
    EXPECT_EQ(r.Message(), c.message) << c.who;
    EXPECT_EQ(r.Map().Get("Data").IsNil(), c.isError) << c.who;
    M s = EdDoc("distributionlist", c.id);
    EXPECT_EQ(s.GetString("owned"), c.owned) << c.who;
    EXPECT_EQ(s.GetString("lastmodifiedby"), c.lastmodifiedby) << c.who;
    EXPECT_EQ(s.GetInt("noofmembers"), c.members) << c.who;
  }
  EXPECT_FALSE(EdDoc("distributionlist", "Ops").Has("status"));  // replaced wholly
  // The four are Ops, Team, Crew and the list under the empty key. No list called Mine exists: an
  // _id in the body decides the key, and the name beside it does not.
  EXPECT_EQ(EdDocs("distributionlist").size(), 4u);
  auto logs = Logs(route);
  // Refused saves are logged as well: six cases and the first save make seven records.
  ASSERT_EQ(logs.size(), cases.size() + 1);
  EXPECT_EQ(logs[0].GetString("action"), "Save Data");

  // A store that refuses the document: a failure, never "success".
  Answer refused = At(route, user_, R"({"DLName":"Bad","$set":{"x":1}})");
  EXPECT_TRUE(Err(refused)) << refused.body;
  EXPECT_EQ(refused.Message().rfind("save unsuccess", 0), 0u) << refused.body;
  // The refused document must not be stored in part either; an empty map from EdDoc means there is
  // none under that key.
  EXPECT_TRUE(EdDoc("distributionlist", "Bad").Keys().empty());
}

// The list save's write replaces a stored list only while it is still the
// saving user's: a list another user saved under the key after the owner
// check is kept.
TEST_P(EditionSettingsTest, DistributionListWriteRechecksTheOwner) {
  EdPut("distributionlist", M{{"_id", "Ops"}, {"owned", "ann"}, {"v", 1}});
  struct Case {
    std::string id;
    std::vector<std::string> owners;  // the saving user's names
    bool fails;
    std::string owned;  // the stored list's owner afterwards
  };
  // The cases run in order. Ops belongs to ann, so pat's write fails and her list stays. New is
  // not stored yet, so pat's write inserts it, and sam's write to it then fails. In the last case
  // ann is among the accepted owners, so Ops is replaced and passes to bob, the first name.
  for (const Case& c : std::vector<Case>{{"Ops", {"pat", "Pat Lee"}, true, "ann"},
                                         {"New", {"pat"}, false, "pat"},
                                         {"New", {"sam"}, true, "pat"},
                                         {"Ops", {"bob", "ann"}, false, "bob"}}) {
    std::vector<Value> owners(c.owners.begin(), c.owners.end());
    M doc{{"_id", c.id}, {"owned", c.owners.front()}, {"v", 2}};
    // Calls the write step directly, without the owner check that precedes it in the route. That
    // puts the store in the state of a list saved by someone else in between, with no need for
    // real concurrency. The filters tie the replacement to the key and to the accepted owners.
    toolkit::Error e = edition::routes::settings_detail::SaveDocument(
        *base_, "distributionlist", doc,
        {holdra::Filter{"_id", "$eq", Value(c.id)}, holdra::In("owned", owners)});
    EXPECT_EQ(static_cast<bool>(e), c.fails) << c.id << " " << c.owners.front() << ": " << e.Text();
    EXPECT_EQ(EdDoc("distributionlist", c.id).GetString("owned"), c.owned) << c.id;
  }
  EXPECT_EQ(EdDocs("distributionlist").size(), 2u);
}

// Covers the read routes as pat and as the administrator. With the two accounts added here there
// are four users: ann, bob, chief and pat.
TEST_P(EditionSettingsTest, DistributionListLookUpsReadTheEditionsOwnUsers) {
  Account("ann", "Ann", "ann@example.com");
  Account("bob", "Bob", "bob@example.com");
  // The number among the members is no map and must be skipped without failing the read. Members
  // are matched to users by email, so for this list getmembernameedit leaves out ann and pat and
  // offers bob and chief.
  EdPut("distributionlist",
        M{{"_id", "Ops"},
          {"DLName", "Ops"},
          {"owned", "pat"},
          {"members", List{Value(M{{"email", "ann@example.com"}}), Value(3),
                           Value(M{{"email", "pat@example.com"}})}}});
  EdPut("distributionlist", M{{"_id", "Audit"}, {"DLName", "Audit"}, {"owned", "pat"}});
  // Another user's list: read by the administrator only.
  EdPut("distributionlist", M{{"_id", "Board"}, {"DLName", "Board"}, {"owned", "sam"},
                              {"members", List{Value(M{{"email", "bob@example.com"}})}}});
  EdPut("widgettemplate", M{{"_id", "T2"}, {"username", "sam"}});
  EdPut("widgettemplate", M{{"_id", "T1"}, {"username", "pat"}});
  // Stored under a key that OwnedKey builds from owner and name, while T1 has a plain key. The
  // answer must list both by their plain names, so this one comes back as T0.
  EdPut("widgettemplate", M{{"_id", edition::routes::OwnedKey("pat", "T0")}, {"username", "pat"}});

  struct Read {
    std::string who;  // "user" or "admin"
    std::string route, body, action, message;
    std::string key;  // the key listed of each row
    std::vector<std::string> values;
    bool sorted;  // the answer's own order is checked
  };
  // Ops was stored before Audit but is expected after it, so the lists are checked to come ordered
  // by key. An unknown id and an undecodable body leave nobody out of the member choice and are
  // not reported as errors.
  const std::vector<Read> reads = {
      {"user", "getdistributionlist", "", "Get Data", "Get Data Success", "_id", {"Audit", "Ops"}, true},
      {"admin", "getdistributionlist", "", "Get Data", "Get Data Success", "_id", {"Audit", "Board", "Ops"}, true},
      // The caller's own templates, by name (sam's T2 is not listed).
      {"user", "gettemplatename", "", "Search Data", "Get Data Success", "_id", {"T0", "T1"}, true},
      {"user", "getowned", "", "Get Data", "Get Data Success", "fullname", {"Pat Lee"}, true},
      {"user", "getmembername", "", "Get Data", "Get Data Success", "loginid",
       {"ann", "bob", "chief", "pat"}, false},
      {"user", "getmembernameedit", R"({"Id":"Ops"})", "Get Data", "Get Data Success", "loginid",
       {"bob", "chief"}, false},
      {"user", "getmembernameedit", R"({"Id":"Audit"})", "Get Data", "Get Data Success", "loginid",
       {"ann", "bob", "chief", "pat"}, false},
      // Another user's list is not read: as if there were none.
      {"user", "getmembernameedit", R"({"Id":"Board"})", "Get Data", "Get Data Success", "loginid",
       {"ann", "bob", "chief", "pat"}, false},
      {"admin", "getmembernameedit", R"({"Id":"Board"})", "Get Data", "Get Data Success", "loginid",
       {"ann", "chief", "pat"}, false},
      {"user", "getmembernameedit", R"({"Id":"nosuch"})", "Get Data", "Get Data Success", "loginid",
       {"ann", "bob", "chief", "pat"}, false},
      {"user", "getmembernameedit", "garbage", "Get Data", "Get Data Success", "loginid",
       {"ann", "bob", "chief", "pat"}, false},
  };
  for (const Read& c : reads) {
    Answer a = At("distributionlist/" + c.route, c.who == "admin" ? admin_ : user_, c.body);
    ASSERT_FALSE(Err(a)) << c.route << ": " << a.body;
    EXPECT_EQ(a.Message(), c.message);
    std::vector<std::string> got = Keys(DataRows(a), c.key.c_str());
    if (!c.sorted) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.values) << c.route << " " << c.body;
    // The user rows are built from account documents, so the password field must have been removed
    // before they are answered.
    for (const Value& r : DataRows(a).items()) {
      EXPECT_FALSE(r.ToMap().Has("password")) << c.route;
    }
    // Several reads go to the same route, so the last record is taken as the one of this call.
    EXPECT_EQ(Logs("distributionlist/" + c.route).back().GetString("action"), c.action);
  }
  // A session user without an account row: an empty list, no failure.
  const std::string ghost = toolkit::RandomString(32);
  // Borrows pat's valid session id under a new cookie, so the gate lets it pass, but carries a
  // user name that has no account. The look-up then finds no row to answer.
  wendle::SessionTable().Set(ghost, "sessionid",
                             wendle::SessionTable().Get(user_, "sessionid", Value()));
  wendle::SessionTable().Set(ghost, "username", Value("ghost"));
  Answer none = At("distributionlist/getowned", ghost);
  EXPECT_FALSE(Err(none)) << none.body;
  EXPECT_TRUE(DataRows(none).empty()) << none.body;

  struct Edit {
    std::string body;
    bool isError;
    std::string messagePrefix, id;
    bool byAdmin = false;
  };
  // An empty id answers the first of the caller's lists in key order: Audit, although Ops was
  // stored earlier. The administrator flag defaults to false, so only the row that needs it names
  // it.
  for (const Edit& c : std::vector<Edit>{{R"({"Id":"Ops"})", false, "Get Data Success", "Ops"},
                                         {R"({"id":""})", false, "Get Data Success", "Audit"},
                                         {R"({"Id":"nosuch"})", true, "115. ", ""},
                                         // another user's list, as if there were none
                                         {R"({"Id":"Board"})", true, "115. ", ""},
                                         {R"({"Id":"Board"})", false, "Get Data Success", "Board", true},
                                         {"", true, "Payload Decode Error", ""},
                                         {"[1]", true, "Payload Decode Error", ""}}) {
    Answer a = At("distributionlist/editdistributionlist", c.byAdmin ? admin_ : user_, c.body);
    EXPECT_EQ(Err(a), c.isError) << c.body << ": " << a.body;
    EXPECT_EQ(a.Message().rfind(c.messagePrefix, 0), 0u) << a.body;
    if (c.isError) {
      EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.body;
    } else {
      EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), c.id) << c.body;
    }
  }
  EXPECT_EQ(Logs("distributionlist/editdistributionlist")[0].GetString("action"), "Edit Data");
}

// The widget mail's recipient picker and its template's list names offer the
// caller's own active lists (with their members) only; an administrator is
// offered every active list.
TEST_P(EditionSettingsTest, TheMailPickerOffersTheCallersOwnLists) {
  // The same template is bound to three lists, so what is offered differs by owner and status
  // alone. Idle is pat's own but inactive and must be missing for pat and for the administrator.
  const List alpha{Value(M{{"templateName", "Alpha"}})};
  EdPut("distributionlist", M{{"_id", "Ops"}, {"DLName", "Ops"}, {"owned", "pat"}, {"status", "Active"},
                              {"members", List{Value(M{{"email", "ann@example.com"}})}},
                              {"templates", alpha}});
  EdPut("distributionlist", M{{"_id", "Board"}, {"DLName", "Board"}, {"owned", "sam"}, {"status", "Active"},
                              {"members", List{Value(M{{"email", "board@example.com"}})}},
                              {"templates", alpha}});
  EdPut("distributionlist", M{{"_id", "Idle"}, {"DLName", "Idle"}, {"owned", "pat"}, {"status", "Inactive"},
                              {"templates", alpha}});
  struct Case {
    std::string who;
    std::vector<std::string> lists;  // offered by the picker and by the template alike
  };
  for (const Case& c : std::vector<Case>{{"user", {"Ops"}}, {"admin", {"Board", "Ops"}}}) {
    const std::string& cookie = c.who == "admin" ? admin_ : user_;
    Answer a = At("widgetanalysis/getlistemail", cookie);
    ASSERT_FALSE(Err(a)) << a.body;
    std::vector<std::string> names;
    for (const Value& r : DataRows(a).items()) {
      // The rows with status 1 carry a list's name in fullname; other rows are passed over here.
      // Names are collected in the answer's order, so Board before Ops is checked too, although
      // Ops was stored first.
      if (r.ToMap().GetInt("status") == 1) names.push_back(r.ToMap().GetString("fullname"));
    }
    EXPECT_EQ(names, c.lists) << c.who << ": " << a.body;
    if (c.who == "user") {
      // Searches the raw body and not just the list rows, so that the members of another user's
      // list cannot show up in some other field.
      EXPECT_EQ(a.body.find("board@example.com"), std::string::npos) << a.body;
    }
    // The Id is the name of a template, and the answer holds the names of the lists bound to it as
    // plain texts, not as maps.
    Answer named = At("widgetanalysis/getdlname", cookie, R"({"Id":"Alpha"})");
    ASSERT_FALSE(Err(named)) << named.body;
    std::vector<std::string> bound;
    for (const Value& n : DataRows(named).items()) bound.push_back(toolkit::ToString(n));
    EXPECT_EQ(bound, c.lists) << c.who << ": " << named.body;
  }
}

// ---- assessment dates ----

TEST_P(EditionSettingsTest, AssessmentDateRulesAreSavedAndQueried) {
  const std::string save = "settingassessmentdate/savesettingassessmentdate";
  const std::string rule =
      R"({"countryname":"ALL","basedofrecurrence":"lastcefassmtdate","recurrencepattern":12})";
  // The same rule is saved twice without an _id. Each save gets a new 32-character key, so two
  // documents result and equal rules are not merged.
  for (int i = 0; i < 2; ++i) {
    Answer a = At(save, admin_, rule);
    EXPECT_EQ(
        a.body.rfind(
            R"({"IsError":false,"Message":"Save Setting Assessment Date","Total":0,"Data":null,)",
            0),
        0u)
        << a.body;
  }
  auto stored = EdDocs("settingassessmentdate");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].GetString("_id").size(), 32u);
  EXPECT_NE(stored[0].GetString("_id"), stored[1].GetString("_id"));
  EXPECT_NE(stored[0].Get("recurrencepattern").AsDouble(), nullptr);  // numbers as stored

  // A save that names its _id writes to that key. The second one leaves out recurrencepattern, and
  // the field must be gone afterwards, so the total is the two ALL rules plus this one.
  At(save, admin_,
     R"({"_id":"ke","countryname":"KE","basedofrecurrence":"01-02-2024","recurrencepattern":6,)"
     R"("active":true})");
  EXPECT_TRUE(EdDoc("settingassessmentdate", "ke").Has("recurrencepattern"));
  At(save, admin_,
     R"({"_id":"ke","countryname":"KE","basedofrecurrence":"01-02-2024","active":true})");
  EXPECT_FALSE(EdDoc("settingassessmentdate", "ke").Has("recurrencepattern"));  // replaced
  EXPECT_EQ(EdDocs("settingassessmentdate").size(), 3u);

  struct Query {
    std::string body;
    std::size_t live, ed2016;  // rows answered
  };
  // A condition whose value is a map is dropped and not run as an operator. The rule ke has no
  // recurrencepattern any more, so a real "greater than 0" would match two rules; three rows show
  // that no condition was left. The text "12" finds nothing, because the stored value is a number.
  // A key or type that 2016 ignores still counts for live, as "note" does: 0 rows against 2.
  for (const Query& q : std::vector<Query>{
           {"{}", 3, 3},
           {R"({"countryname":"ALL"})", 2, 2},
           {R"({"countryname":"ALL","recurrencepattern":12})", 2, 2},
           {R"({"recurrencepattern":"12"})", 0, 0},
           {R"({"_id":"ke"})", 1, 1},
           {R"({"countryname":"KE","$where":"true","basedofrecurrence":{"$ne":"x"}})", 1, 1},
           {R"({"recurrencepattern":{"$gt":0}})", 3, 3},
           {R"({"countryname":"UG"})", 0, 0},
           // Only 2016 limits the conditions to the four rule keys ...
           {R"({"countryname":"ALL","note":"x"})", 0, 2},
           // ... and to texts and numbers.
           {R"({"countryname":"KE","active":false})", 0, 1}}) {
    Answer a = At("settingassessmentdate/getsettingassessmentdate", user_, q.body);
    EXPECT_FALSE(Err(a)) << q.body << ": " << a.body;
    EXPECT_EQ(a.Message(), "Setting Assessment Date");
    EXPECT_EQ(DataRows(a).size(), Is2016() ? q.ed2016 : q.live) << q.body;
  }

  const std::string query = "settingassessmentdate/getsettingassessmentdate";
  // Both routes take an object only: an empty body and an array are decode errors. The
  // administrator sends them, so the save is not refused for lack of rights first, and the count
  // afterwards shows that nothing was written.
  for (const std::string& route : {save, query}) {
    for (const char* body : {"", "[1]"}) {
      Answer a = At(route, admin_, body);
      EXPECT_TRUE(Err(a)) << route;
      EXPECT_EQ(a.Message().rfind("Payload Decode Error", 0), 0u) << a.body;
    }
  }
  EXPECT_EQ(EdDocs("settingassessmentdate").size(), 3u);

  Answer empty = At("settingassessmentdate/getlistcountry", user_);
  // With no reports stored the answer is an empty array, not null and not an envelope.
  EXPECT_EQ(empty.body, "[]");
  EdPut("rawcefreport", M{{"_id", "r1"}, {"countryname", "KE"}});
  EdPut("rawcefreport", M{{"_id", "r2"}, {"countryname", "KE"}});
  EdPut("rawcefreport", M{{"_id", "r3"}, {"countryname", "UG"}});
  Answer countries = At("settingassessmentdate/getlistcountry", user_);
  std::vector<std::string> names;
  // Three reports give two rows, since KE is listed once. A row has the single field _id, which is
  // itself a map holding countryname.
  for (const Value& r : countries.Rows().items()) {
    EXPECT_EQ(r.ToMap().Keys().size(), 1u) << countries.body;
    names.push_back(r.ToMap().Get("_id").ToMap().GetString("countryname"));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KE", "UG"})) << countries.body;
  auto logs = Logs("settingassessmentdate/getlistcountry");
  // The read that found nothing is logged as well as the one that found two countries.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].GetString("description"),
            R"({"iserror":false,"message":"Get List Country","payload":{}})");
}

// ---- CEF consider list ----

TEST_P(EditionSettingsTest, ConsiderListIsReadAndReplacedWhole) {
  // Payments is stored before Cards on purpose: sorting by category then gives a different order
  // from the store's, so the two expectations below can be told apart.
  EdPut("settingcef", M{{"_id", "Payments"}, {"businessfunction", ""}});
  EdPut("settingcef", M{{"_id", "Cards"}, {"businessfunction", "yes"}});
  const std::string get = "saveconsider/getmastersettingcef";
  const std::string save = "saveconsider/savemastersettingcef";
  // Live orders by category; 2016 answers the store's own order.
  EXPECT_EQ(At(get, user_).body,
            Is2016()
                ? R"([{"Id":"Payments","Businessfunction":""},{"Id":"Cards","Businessfunction":"yes"}])"
                : R"([{"Id":"Cards","Businessfunction":"yes"},{"Id":"Payments","Businessfunction":""}])");

  // Loans is named twice and the later value, "b", wins. Field names are accepted in either case.
  // Payments is not in the new list and must be gone afterwards, which leaves Cards, Loans and
  // Zeta.
  Answer saved =
      At(save, admin_,
         R"({"data":[{"id":"Loans","businessfunction":"a"},{"Id":"Zeta","Businessfunction":"z"},)"
         R"({"Id":"Loans","Businessfunction":"b"},{"Id":"Cards","Businessfunction":"no"}]})");
  EXPECT_FALSE(Err(saved)) << saved.body;
  EXPECT_EQ(saved.Message(), "SaveMasterSettingCEF");
  // The envelope's Data holds a result object of its own, answered with empty fields on success.
  // On an undecodable body that inner form is answered without the envelope, with its Status set.
  EXPECT_EQ(
      toolkit::JsonString(saved.Map().Get("Data")),
      R"({"Data":null,"Duration":0,"DurationTxt":"","EncoderID":"","Message":"","Status":""})");
  std::vector<std::string> ids = Keys(At(get, user_).Rows(), "Id");
  if (!Is2016()) {
    EXPECT_EQ(ids, (std::vector<std::string>{"Cards", "Loans", "Zeta"}));
  } else {
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"Cards", "Loans", "Zeta"}));
  }
  EXPECT_EQ(EdDoc("settingcef", "Loans").GetString("businessfunction"), "b");

  // Undecodable bodies answer the failed result alone and change nothing.
  for (const char* body : {R"({"Data":"x"})", "", "[1]"}) {
    Answer bad = At(save, admin_, body);
    EXPECT_EQ(bad.Map().GetString("Status"), "NOK") << body << ": " << bad.body;
    EXPECT_FALSE(bad.Map().GetString("Message").empty()) << body;
    EXPECT_FALSE(bad.Map().Has("IsError")) << body;
  }
  // The stored list must survive a body that cannot be read, so decoding has to come before the
  // old entries are removed.
  EXPECT_EQ(EdDocs("settingcef").size(), 3u);
  auto logs = Logs(save);
  // One good save and three bad ones. The second record is the first failure, logged as an error
  // although its answer has no IsError field.
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[1].GetString("description").rfind(
                R"({"iserror":true,"message":"SaveMasterSettingCEF")", 0),
            0u);

  // An empty list is a valid new list and clears the collection, in contrast to the undecodable
  // bodies above, which leave it as it was.
  Answer cleared = At(save, admin_, R"({"Data":[]})");
  EXPECT_FALSE(Err(cleared)) << cleared.body;
  EXPECT_TRUE(EdDocs("settingcef").empty());
  EXPECT_EQ(At(get, user_).body, "[]");
}

// Swaps the connection that the controllers share for an unusable one, makes two reads, and puts
// the real one back.
TEST_P(EditionSettingsTest, ConsiderListAndCountryReadFailuresAnswerTheFailure) {
  // A connection that was never opened: every read of the edition fails.
  auto info = db_->Info();
  info->Database = "unopened";
  auto made = holdra::NewConnection("mongo", info);
  // Creating a connection does not open it, and Connect is left out here on purpose; SetUp calls
  // it for the 2016 one.
  ASSERT_FALSE(made.err);
  auto kept = base_->Ctx.Connection;
  base_->Ctx.Connection = made.value;
  Answer a = At("saveconsider/getmastersettingcef", user_);
  Answer c = At("settingassessmentdate/getlistcountry", user_);
  // Restored before the first check, so a failing assertion cannot end the test with the unusable
  // connection still in place.
  base_->Ctx.Connection = kept;
  EXPECT_EQ(a.status, 200);
  // Both editions answer the failure, never an empty (or null) list that
  // reads as nothing stored.
  for (const Answer* x : {&a, &c}) {
    // On success these two routes answer a bare array; here the answer must be a map, the error
    // envelope.
    const M env = x->json.ToMap();
    // AsBool gives null when the field is missing or no boolean, so the pointer is tested before
    // it is read.
    EXPECT_TRUE(env.Get("IsError").AsBool() && *env.Get("IsError").AsBool()) << x->body;
    EXPECT_NE(env.GetString("Message").find("Connection is not open"), std::string::npos) << x->body;
    EXPECT_TRUE(env.Get("Data").IsNil()) << x->body;
  }
  if (!Is2016()) {
    // Live's action log is the store's: it shows the failure.
    auto logs = Docs("acl_logs", M{{"reference", "/live/saveconsider/getmastersettingcef"}});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].GetString("description").rfind(R"({"iserror":true,)", 0), 0u)
        << logs[0].GetString("description");
  }
}

}  // namespace
