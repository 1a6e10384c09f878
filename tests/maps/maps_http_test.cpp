// The master title grid, the FTE resource grid, the map page and the
// developer's trial routes, run once through each edition's own route table
// and profile: the answers both editions share, and the two places where the
// 2016 edition answers a failed read as a failure.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "2016/controllers/dblanding.h"
#include "2016/controllers/googlemaps.h"
#include "2016/controllers/pirrel.h"
#include "2016/controllers/title.h"
#include "2016/webext/profile.h"
#include "faultconn.h"
#include "live/controllers/dblanding.h"
#include "live/controllers/googlemaps.h"
#include "live/controllers/pirrel.h"
#include "live/controllers/title.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// One edition as a test parameter. The name also becomes the base of the URLs and picks the
// controllers. The profile is held as a function, so it is fetched in SetUp and not while the
// parameters are being built before main.
struct Edition {
  std::string name;
  std::function<const edition::EditionProfile&()> profile;
  std::string viewsDir;
};

// GoogleTest finds this by argument lookup and prints the name in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const Edition& e, std::ostream* os) { *os << e.name; }

std::string PrintEdition(const ::testing::TestParamInfo<Edition>& p) {
  return p.param.name == "2016" ? std::string("ed2016") : p.param.name;
}

// Starts the routes of one edition on a connection that can be told to fail, registers that
// edition's four controllers and logs in a plain user. A test stores records, calls routes and
// then sets faults to see how the same routes answer a broken read.
class MapsTest : public testsupport::RouteTest, public ::testing::WithParamInterface<Edition> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // conn_ must be set up before it can be wrapped. The routes are started on the wrapper, so a
    // fault set on faulty_ reaches their reads.
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartEditionRoutes(GetParam().profile(), faulty_, "/" + GetParam().name + "/");
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = GetParam().viewsDir;
    cfg.LayoutTemplate = "_layout.html";
    if (Is2016()) {
      // A fatal assertion inside a helper leaves only that helper; this wrapper ends SetUp as
      // well, so no test runs with a route missing.
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::TitleController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::DBlandingController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::PirrelController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::GooglemapsController>(base_), cfg));
    } else {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::TitleController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DBlandingController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::PirrelController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::GooglemapsController>(base_), cfg));
    }
    // A user without administrator rights, which is enough for the title, FTE and map routes.
    user_ = NewSession("pat", "pw-pat");
  }

  bool Is2016() const { return GetParam().name == "2016"; }

  // The developer routes read every raw record: a plain user is refused
  // each one, and the calls that follow go as an administrator.
  void DeveloperRoutesNeedAnAdministrator() {
    // Call this after storing raw records: the search for "Records" then shows that none of them
    // got out, and the second check that the refusal was for the missing right.
    for (const char* route : {"pirrel/getdata", "pirrel/getfunct", "pirrel/getall",
                              "pirrel/getcountrywithoutdistinct", "pirrel/getgeomap"}) {
      Answer a = Call(route, "{}");
      EXPECT_EQ(a.body.find("Records"), std::string::npos) << route << ": " << a.body;
      EXPECT_NE(a.body.find(edition::routes::kAdministratorRequired), std::string::npos) << route << ": " << a.body;
    }
    // The order matters: the profile names the login, the user is created, provisioning makes it
    // an administrator, and only then does the session start.
    profile_.DefaultAdminLogin = "chief";
    MakeUser("chief", "pw-chief");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    user_ = Session("chief", "pw-chief");
  }

  // The action-log records of one route (its full request URI).
  std::vector<M> Logs(const std::string& route) {
    // The match is on the whole text, so a query string counts: "title/default?from=test" and
    // "title/default" are different references.
    return Docs("acl_logs", M{{"reference", prefix_ + route}});
  }

  // Reads one column from top to bottom, so one comparison checks the values, their order and the
  // number of rows. Anything that is not a list gives an empty result, which fails the comparison
  // instead of crashing the test.
  static std::vector<std::string> Texts(const Value& rows, const char* key) {
    std::vector<std::string> out;
    if (const List* l = rows.AsList()) {
      for (const Value& r : l->items()) out.push_back(toolkit::ToString(r.ToMap().Get(key)));
    }
    return out;
  }

  // The same for whole numbers, used for the counts in the title grid.
  static std::vector<std::int64_t> Ints(const Value& rows, const char* key) {
    std::vector<std::int64_t> out;
    if (const List* l = rows.AsList()) {
      for (const Value& r : l->items()) out.push_back(r.ToMap().GetInt(key));
    }
    return out;
  }

  // Stores the field names in lower case. The function id is a Value, so it stays a number and can
  // be checked as 1 and not "1" in the answer.
  void PutRaw(const std::string& country, const std::string& entity, const Value& functionId,
              const std::string& function) {
    Put("RawOCIRTranche", M{{"_id", Value(toolkit::ObjectId::New())},
                            {"receivercountry", country},
                            {"receiverlegalentity", entity},
                            {"productfunctionid", functionId},
                            {"productfunction", function}});
  }

  // Held by the test as well as the routes, so a test can set a fault on one collection between
  // two calls, clear it, or ask how many queries a collection has had.
  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

// ---- session gate and pages ----

TEST_P(MapsTest, EveryRouteWithoutActiveSessionIsRedirectedAndLeavesNoTrace) {
  for (const char* route :
       {"title/default", "title/getdata", "title/getall", "dblanding/default",
        "dblanding/getallcolumn", "dblanding/getdata", "googlemaps/default",
        "googlemaps/getcountrylocation", "pirrel/default", "pirrel/getdata", "pirrel/getfunct",
        "pirrel/getall", "pirrel/getcountrywithoutdistinct", "pirrel/getgeomap"}) {
    // The empty third argument sends the call without a session.
    Answer a = Call(route, "{}", "");
    EXPECT_EQ(a.location, profile_.LoginRedirect) << route;
    EXPECT_EQ(a.body.find("Records"), std::string::npos) << route;
  }
  // Looks at the whole collection, so a log entry from any of the routes above would show up.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

TEST_P(MapsTest, PagesRenderInTheLayoutAndLogTheirViews) {
  struct Case {
    std::string route;
    std::string logMessage;  // empty: the view leaves no action-log entry
    std::string marker;      // a text of the page's own view
  };
  for (const Case& c : std::vector<Case>{{"title/default", "View Page", "id=\"title-grid\""},
                                         {"dblanding/default", "View Page", "id=\"fte-grid\""},
                                         {"pirrel/default", "", "id=\"raw-grid\""},
                                         {"googlemaps/default", "", "vendor/leaflet.js"}}) {
    // The added query shows that the log keeps the full request URI, since Logs looks for it with
    // the query included.
    const std::string route = c.route + "?from=test";
    Answer a = Call(route);
    EXPECT_EQ(a.status, 200) << c.route << ": " << a.body.substr(0, 300);
    EXPECT_NE(a.body.find(c.marker), std::string::npos) << c.route;
    EXPECT_NE(a.body.find("id=\"app-topmenu\""), std::string::npos) << c.route << ": no layout";
    // The page scripts call the routes below the edition's own base.
    EXPECT_NE(a.body.find("data-base=\"" + prefix_ + "\""), std::string::npos) << c.route;
    auto logs = Logs(route);
    // The raw grid and the map page are expected to leave no entry, so there is no text to
    // compare.
    if (c.logMessage.empty()) {
      EXPECT_TRUE(logs.empty()) << c.route;
      continue;
    }
    ASSERT_EQ(logs.size(), 1u) << c.route;
    EXPECT_EQ(logs[0].GetString("action"), "Access Page");
    // The description is compared as exact JSON text, so a change in the order of the keys fails
    // here too.
    EXPECT_EQ(logs[0].GetString("description"),
              R"({"iserror":false,"message":")" + c.logMessage + R"(","payload":{}})");
  }
}

// ---- FTE resource grid ----

TEST_P(MapsTest, FteResourceGridPagesAndCounts) {
  // With nothing stored, Records must be an empty list and not null.
  Answer empty = Call("dblanding/getdata", "{}");
  EXPECT_FALSE(empty.IsError()) << empty.body;
  EXPECT_EQ(toolkit::JsonString(empty.Map().Get("Data")), R"({"Count":0,"Records":[]})");

  // Gives KE 10, AE 20, UG 30 and IN 40. Sorting by country, by fte and by order of storage then
  // gives three different results, so a sort that is ignored or uses the wrong field is noticed.
  const char* countries[] = {"KE", "AE", "UG", "IN"};
  for (int i = 0; i < 4; ++i) {
    Put("FTEResource", M{{"_id", Value(toolkit::ObjectId::New())},
                         {"country", countries[i]},
                         {"fte", Value(std::int64_t(10 * (i + 1)))}});
  }
  struct Case {
    std::string body;
    std::vector<std::string> countries;
  };
  // Field names match in any case. In the default order AE, IN, KE, UG, a Skip of 1 and a Take of
  // 2 leave IN and KE. The last row shows that negative paging values and a field that is not text
  // act as if they had not been given.
  for (const Case& c : std::vector<Case>{
           // No sort, or an empty "dir": ascending by country.
           {"{}", {"AE", "IN", "KE", "UG"}},
           {R"({"Sort":[{"field":"","dir":""}]})", {"AE", "IN", "KE", "UG"}},
           {R"({"Sort":[{"field":"Fte","dir":"desc"}]})", {"IN", "UG", "AE", "KE"}},
           // Only the exact "asc" is ascending.
           {R"({"Sort":[{"field":"Fte","dir":"ASC"}]})", {"IN", "UG", "AE", "KE"}},
           {R"({"Sort":[{"field":"fte","dir":"asc"},{"field":"country","dir":"desc"}]})",
            {"KE", "AE", "UG", "IN"}},
           {R"({"Take":2,"Skip":1})", {"IN", "KE"}},
           {R"({"Take":2,"Skip":20})", {}},
           {R"({"Take":-1,"Skip":-5,"Sort":[{"field":7}]})", {"AE", "IN", "KE", "UG"}}}) {
    Answer a = Call("dblanding/getdata", c.body);
    EXPECT_FALSE(a.IsError()) << c.body << ": " << a.body;
    EXPECT_EQ(a.Message(), "GetData") << c.body;
    M data = a.Map().Get("Data").ToMap();
    // Count covers all the rows and not the page, so it stays 4 even when Skip 20 leaves no
    // records.
    EXPECT_EQ(data.GetInt("Count"), 4) << c.body;
    EXPECT_EQ(Texts(data.Get("Records"), "Country"), c.countries) << c.body;
  }
  // The first row by country is AE, stored second, hence 10 * 2 = 20. The object id is given as 24
  // hex digits.
  M first = Data("dblanding/getdata", R"({"Take":1})").Get("Records").AsList()->at(0).ToMap();
  EXPECT_EQ(first.GetString("_id").size(), 24u);
  EXPECT_EQ(first.GetInt("Fte"), 20);

  // An empty body is not JSON. Searching with rfind from position 0 tests that the message starts
  // with this text, whatever the decoder adds after it.
  Answer bad = Call("dblanding/getdata", "");
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.Message().rfind("Payload Decode Error", 0), 0u) << bad.body;
  EXPECT_TRUE(bad.Map().Get("Data").IsNil());

  // The rows cannot be read: a failure in both editions.
  faulty_->FailFetchAfter("FTEResource", 2);
  // Two fetches succeed first: enough to get the count, too few for the four rows.
  Answer cut = Call("dblanding/getdata", "{}");
  EXPECT_TRUE(cut.IsError()) << cut.body;
  EXPECT_EQ(cut.Message(), testsupport::kInjectedFetch);

  // The count cannot be read: both editions answer the failure at once,
  // reading nothing more (never "Count" 0).
  faulty_->Clear();
  faulty_->FailFetchAfter("FTEResource", 0);
  // The calls above have already queried this collection, so only the difference counts. A
  // difference of 1 means that the query for the rows was not sent after the count failed.
  const int before = faulty_->Queries("FTEResource");
  Answer count = Call("dblanding/getdata", "{}");
  EXPECT_TRUE(count.IsError()) << count.body;
  EXPECT_EQ(count.Message(), testsupport::kInjectedFetch);
  EXPECT_TRUE(count.Map().Get("Data").IsNil());
  EXPECT_EQ(faulty_->Queries("FTEResource") - before, 1);
}

TEST_P(MapsTest, FteGridColumnsAreABareListByTitle) {
  // Stored with "Z" first, so the ascending order below cannot come from the order of storage. The
  // extra "database" value is there to be left out of the answer.
  Put("MasterTitleFTE", M{{"_id", Value(toolkit::ObjectId::New())},
                          {"title", "Z"},
                          {"field", "fte"},
                          {"database", "x"}});
  Put("MasterTitleFTE",
      M{{"_id", Value(toolkit::ObjectId::New())}, {"title", "A"}, {"field", "country"}});
  Answer columns = Call("dblanding/getallcolumn");
  // Here the list is the whole answer, with no Data around it.
  List cols = columns.Rows();
  ASSERT_EQ(cols.size(), 2u) << columns.body;
  EXPECT_EQ(Texts(columns.json, "title"), (std::vector<std::string>{"A", "Z"}));
  // Row 1 is "Z", the record stored with a "database" value, so this shows that only the three
  // listed fields are answered.
  EXPECT_EQ(cols.at(1).ToMap().Keys(), (std::vector<std::string>{"_id", "field", "title"}));
  auto logs = Logs("dblanding/getallcolumn");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetString("description"),
            R"({"iserror":false,"message":"Get Data Success","payload":{}})");

  faulty_->NoCursor("MasterTitleFTE");
  Answer failed = Call("dblanding/getallcolumn");
  EXPECT_TRUE(failed.IsError()) << failed.body;
  EXPECT_EQ(failed.Message(), testsupport::kInjectedNoCursor);
  // The failed call is logged too, next to the successful one.
  EXPECT_EQ(Logs("dblanding/getallcolumn").size(), 2u);
}

// ---- master titles ----

TEST_P(MapsTest, TitleGridCountsRawRecordsPerField) {
  // Unlike the FTE grid, this answer has no Count beside Records.
  Answer none = Call("title/getdata", "{}");
  EXPECT_EQ(toolkit::JsonString(none.Map().Get("Data")), R"({"Records":[]})") << none.body;
  auto title = [&](const char* t, const char* db, const char* field) {
    Put("MasterTitle", M{{"_id", Value(toolkit::ObjectId::New())},
                         {"title", t},
                         {"database", db},
                         {"field", field}});
  };
  // "Country" is in both data sets, so the title and database filters can be told apart.
  // "ReceiverCountry" differs in case from the stored "receivercountry", and no raw record has
  // "country" or "nosuchfield".
  title("Country", "raw", "ReceiverCountry");
  title("Supplier", "raw", "suppliername");
  title("Team", "fte", "nosuchfield");
  title("Country", "fte", "country");

  // No raw record at all: both counts are 0.
  Answer zero = Call("title/getdata", R"({"Title":["Team"]})");
  ASSERT_FALSE(zero.IsError()) << zero.body;
  // The title filter leaves just "Team", so each list below holds one number.
  const Value zeroRows = zero.Map().Get("Data").ToMap().Get("Records");
  EXPECT_EQ(Ints(zeroRows, "Totalrecords"), std::vector<std::int64_t>{0}) << zero.body;
  EXPECT_EQ(Ints(zeroRows, "Uniquerecords"), std::vector<std::int64_t>{0}) << zero.body;

  // Three raw records: two distinct countries and one supplier. The expected counts further down
  // come from these.
  for (const char* c : {"KE", "KE", "UG"}) {
    Put("RawOCIRTranche",
        M{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", c}, {"suppliername", "S"}});
  }
  struct Case {
    std::string body;
    std::vector<std::string> titles;
    std::vector<std::string> databases;
  };
  // An empty field falls back to the title but keeps its direction, so "asc" with no field still
  // turns the order round. An empty Database list filters nothing. "Team" belongs to "fte", so
  // asking for Team and Country in "raw" leaves one Country.
  for (const Case& c : std::vector<Case>{
           // No sort, an empty "dir" or one not exactly "asc": descending.
           {"{}", {"Team", "Supplier", "Country", "Country"}, {}},
           {R"({"Sort":[{"field":"title","dir":"ASC"}]})",
            {"Team", "Supplier", "Country", "Country"},
            {}},
           {R"({"Sort":[{"field":"","dir":"asc"}]})", {"Country", "Country", "Supplier", "Team"}, {}},
           {R"({"Sort":[{"field":"Database","dir":"asc"}],"Take":1})", {}, {"fte"}},
           {R"({"Take":1,"Skip":1})", {"Supplier"}, {}},
           // Titles of every data set, or of the ones named.
           {R"({"Title":["Country"],"Database":[]})", {"Country", "Country"}, {}},
           {R"({"Title":["Team","Country"],"Database":["raw"]})", {"Country"}, {"raw"}}}) {
    Answer a = Call("title/getdata", c.body);
    EXPECT_FALSE(a.IsError()) << c.body << ": " << a.body;
    EXPECT_EQ(a.Message(), "GetData") << a.body;
    const Value rows = a.Map().Get("Data").ToMap().Get("Records");
    // An empty list means the column is not compared. In the row sorted by Database with Take 1,
    // Team and Country tie on "fte", so only the data set can be predicted.
    if (!c.titles.empty()) {
      EXPECT_EQ(Texts(rows, "Title"), c.titles) << c.body;
    }
    if (!c.databases.empty()) {
      EXPECT_EQ(Texts(rows, "Database"), c.databases) << c.body;
    }
  }

  // Per title: all raw records, and the distinct values of its field in
  // lower case (records without the field form one group).
  Answer all = Call("title/getdata", R"({"Sort":[{"field":"field","dir":"asc"}]})");
  const Value rows = all.Map().Get("Data").ToMap().Get("Records");
  // The order is by character code, in which capitals come first, so "ReceiverCountry" stands
  // before "country".
  EXPECT_EQ(Texts(rows, "Field"),
            (std::vector<std::string>{"ReceiverCountry", "country", "nosuchfield", "suppliername"}));
  EXPECT_EQ(Ints(rows, "Totalrecords"), (std::vector<std::int64_t>{3, 3, 3, 3}));
  // In the order of the fields above: KE and UG make 2; "country" and "nosuchfield" are in no
  // record, so all three records fall into one group each; the single supplier makes 1.
  EXPECT_EQ(Ints(rows, "Uniquerecords"), (std::vector<std::int64_t>{2, 1, 1, 1}));
  M row = rows.AsList()->at(0).ToMap();
  EXPECT_EQ(row.GetString("Id").size(), 24u);
  EXPECT_EQ(row.Keys(), (std::vector<std::string>{"Database", "Field", "Id", "Title", "Totalrecords",
                                                  "Uniquerecords"}));

  EXPECT_TRUE(Call("title/getdata", "").IsError());

  // A count that cannot be read fails the whole answer.
  faulty_->NoCursor("RawOCIRTranche");
  // The titles can still be read here; only the raw records behind the counts cannot. Even so no
  // rows are answered, since their counts would be wrong.
  Answer failed = Call("title/getdata", "{}");
  EXPECT_TRUE(failed.IsError());
  EXPECT_EQ(failed.Message(), testsupport::kInjectedNoCursor);
  EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
  // Removes the first fault, so that the failure below can only come from the fetch.
  faulty_->Clear();
  faulty_->FailFetchAfter("MasterTitle", 1);
  // One title of four is read before the failure, and it is not answered. The title/getall route
  // treats the same kind of failure differently.
  Answer cut = Call("title/getdata", "{}");
  EXPECT_TRUE(cut.IsError());
  EXPECT_EQ(cut.Message(), testsupport::kInjectedFetch);
}

// The titles are stored as b, c, a, so neither the storage order nor its reverse is the sorted
// order.
TEST_P(MapsTest, AllTitlesAscendingAndAPartReadIsAnswered) {
  for (const char* t : {"b", "c", "a"}) {
    Put("MasterTitle", M{{"_id", Value(toolkit::ObjectId::New())}, {"title", t}, {"field", t}});
  }
  Answer titles = Call("title/getall");
  EXPECT_FALSE(titles.IsError());
  EXPECT_EQ(titles.Message(), "GetAll");
  EXPECT_EQ(Texts(titles.Map().Get("Data"), "Title"), (std::vector<std::string>{"a", "b", "c"}));
  // A fetch failing part-way is not reported in either edition.
  faulty_->FailFetchAfter("MasterTitle", 2);
  // The records arrive sorted, so two successful fetches give "a" and "b" and lose "c", with no
  // error to show for it.
  Answer part = Call("title/getall");
  EXPECT_FALSE(part.IsError()) << part.body;
  EXPECT_EQ(Texts(part.Map().Get("Data"), "Title"), (std::vector<std::string>{"a", "b"}));
  // A finder that cannot open is.
  faulty_->NoCursor("MasterTitle");
  // The fetch fault needs no clearing first: a cursor that does not open fails before anything is
  // fetched.
  Answer failed = Call("title/getall");
  EXPECT_TRUE(failed.IsError());
  EXPECT_EQ(failed.Message(), testsupport::kInjectedNoCursor);
}

// ---- the map page's locations ----

TEST_P(MapsTest, CountryLocationsByCountry) {
  // SINGAPORE is stored before INDIA, so the order expected below has to come from sorting by
  // country.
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
  Answer rows = Call("googlemaps/getcountrylocation");
  EXPECT_FALSE(rows.IsError()) << rows.body;
  EXPECT_EQ(rows.Map().GetInt("Total"), 2);
  EXPECT_EQ(Texts(rows.Map().Get("Data"), "country"),
            (std::vector<std::string>{"INDIA", "SINGAPORE"}));
  // Row 0 is INDIA after sorting; its latitude shows that the numbers stay with their own country.
  EXPECT_DOUBLE_EQ(rows.Map().Get("Data").AsList()->at(0).ToMap().GetFloat64("latitude"), 20.6);
  faulty_->NoCursor("CountryLocation");
  Answer failed = Call("googlemaps/getcountrylocation");
  EXPECT_TRUE(failed.IsError());
  EXPECT_EQ(failed.Message(), testsupport::kInjectedNoCursor);
}

// ---- trial routes ----

TEST_P(MapsTest, TrialGridPagesFiltersAndCounts) {
  // Stored before the check of rights, so that the refused calls have records they could give
  // away. Each bank name occurs once and so identifies its record.
  PutRaw("KE", "B-bank", Value(1), "Pay");
  PutRaw("UG", "A-bank", Value(1), "Pay");
  PutRaw("KE", "C-bank", Value(2), "Lend");
  PutRaw("TZ", "D-bank", Value(2), "Lend");
  ASSERT_NO_FATAL_FAILURE(DeveloperRoutesNeedAnAdministrator());

  struct Case {
    std::string body;
    std::vector<std::string> entities;
    std::int64_t count;
  };
  // Descending by country gives UG, TZ, KE, KE, so A-bank and D-bank lead and the two KE banks may
  // come either way round. Take 0 sets no limit. Of D, C, B, A, a Skip of 1 and a Take of 2 leave
  // C and B. Count follows the filter but not the page: KE and UG have 3 records although Take 1
  // shows one.
  for (const Case& c : std::vector<Case>{
           // No sort: descending by receiver country.
           {"{}", {"A-bank", "D-bank", "?", "?"}, 4},
           {R"({"Take":2})", {"A-bank", "D-bank"}, 4},
           {R"({"Take":0})", {"A-bank", "D-bank", "?", "?"}, 4},
           {R"({"Sort":[{"field":"ReceiverLegalEntity","dir":"asc"}]})",
            {"A-bank", "B-bank", "C-bank", "D-bank"},
            4},
           {R"({"Sort":[{"field":"ReceiverLegalEntity","dir":"ASC"}]})",
            {"D-bank", "C-bank", "B-bank", "A-bank"},
            4},
           {R"({"Sort":[{"field":"receiverlegalentity","dir":"desc"}],"Skip":1,"Take":2})",
            {"C-bank", "B-bank"},
            4},
           {R"({"Country":["KE","UG"],"Take":1,"Sort":[{"field":"receiverlegalentity","dir":"asc"}]})",
            {"A-bank"},
            3},
           // "Id" is compared as a whole number: "abc" is 0, which no object id equals.
           {R"({"Id":"abc"})", {}, 0}}) {
    Answer a = Call("pirrel/getdata", c.body);
    EXPECT_FALSE(a.IsError()) << a.body;
    // These answers carry no message and no action name, unlike the title grid with its "GetData".
    EXPECT_EQ(a.Message(), "");
    EXPECT_EQ(a.Map().GetString("Action"), "");
    M data = a.Map().Get("Data").ToMap();
    std::vector<std::string> got = Texts(data.Get("Records"), "Receiverlegalentity");
    // The two KE records have no order between them.
    for (std::size_t i = 0; i < c.entities.size() && i < got.size(); ++i) {
      // Hides the name only where the case leaves it open. The loop stops at the shorter list, so
      // a wrong number of rows still fails the comparison below.
      if (c.entities[i] == "?") got[i] = "?";
    }
    EXPECT_EQ(got, c.entities) << c.body;
    EXPECT_EQ(data.GetInt("Count"), c.count) << c.body;
  }
  Answer bad = Call("pirrel/getdata", "");
  EXPECT_TRUE(bad.IsError());
  EXPECT_TRUE(bad.Map().Get("Data").IsNil());
  faulty_->NoCursor("RawOCIRTranche");
  Answer failed = Call("pirrel/getdata", "{}");
  EXPECT_TRUE(failed.IsError());
  EXPECT_EQ(failed.Message(), testsupport::kInjectedNoCursor);
  // Covers the refused, the successful and the failed calls above: none of them writes to the
  // action log.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// The three raw records share one function, and two share a country. Grouping by function must
// give one row, while the country list must keep the repeated KE.
TEST_P(MapsTest, TrialLookUpsAndGeomap) {
  PutRaw("KE", "B", Value(1), "Pay");
  PutRaw("UG", "A", Value(1), "Pay");
  PutRaw("KE", "C", Value(1), "Pay");
  ASSERT_NO_FATAL_FAILURE(DeveloperRoutesNeedAnAdministrator());

  // Asked before any Heterogen record is stored: the answer is an empty list and not null or an
  // error.
  EXPECT_EQ(Call("pirrel/getgeomap").body, "[]");
  // Same country and position as the next record, so the two become one group: 10 + 5 = 15, 1 + 2
  // = 3, and Count 2.
  Put("Heterogen", M{{"_id", "h1"}, {"Country", "KE"}, {"Latitude", 1.5}, {"Longitude", 2.5},
                     {"ColTotalAmountUSD", 10}, {"TrxTotalAmountUSD", 1}});
  Put("Heterogen", M{{"_id", "h2"}, {"Country", "KE"}, {"Latitude", 1.5}, {"Longitude", 2.5},
                     {"ColTotalAmountUSD", 5}, {"TrxTotalAmountUSD", 2}});

  // Three records with the same id and name give one row. The id appears as the number 1, as it
  // was stored.
  EXPECT_EQ(Call("pirrel/getfunct").body,
            R"([{"_id":{"productfunction":"Pay","productfunctionid":1}}])");
  Answer all = Call("pirrel/getall");
  EXPECT_FALSE(all.IsError());
  EXPECT_EQ(all.Message(), "");
  // Under Data the keys start with a capital; the bare list of the next route keeps the stored
  // lower-case names.
  EXPECT_EQ(Texts(all.Map().Get("Data"), "Receivercountry"),
            (std::vector<std::string>{"KE", "KE", "UG"}));
  Answer countries = Call("pirrel/getcountrywithoutdistinct");
  EXPECT_EQ(Texts(countries.json, "receivercountry"), (std::vector<std::string>{"KE", "KE", "UG"}));
  // Each row holds two fields and not the whole raw record.
  EXPECT_EQ(countries.Rows().at(0).ToMap().Keys().size(), 2u);
  EXPECT_EQ(
      Call("pirrel/getgeomap").body,
      R"([{"ColTotalAmountUSD":15,"Count":2,"TrxTotalAmountUSD":3,"_id":{"Country":"KE","Latitude":1.5,"Longitude":2.5}}])");

  // Failures: every route answers the failure, never the records read
  // before it or [] (both editions). Live streams GetAll as it reads: a read
  // failing once the answer has begun cuts the answer off (the client sees
  // a broken answer, never a shorter list).
  faulty_->FailFetchAfter("RawOCIRTranche", 1);
  if (!Is2016()) {
    const Answer streamed = Call("pirrel/getall");
    // Both flags are needed: streamed shows that the answer had begun, and cut that it was broken
    // off and not closed as a complete one.
    EXPECT_TRUE(streamed.streamed && streamed.cut) << streamed.body;
  }
  for (const char* route : {"pirrel/getcountrywithoutdistinct", "pirrel/getall"}) {
    // Live's streamed answer was checked just above and has no error message to read.
    if (!Is2016() && std::string(route) == "pirrel/getall") continue;
    // One record was fetched before the failure; Data must still be nil, so that a partial list is
    // not taken for a full one.
    Answer part = Call(route);
    EXPECT_TRUE(part.IsError()) << route << " " << part.body;
    EXPECT_EQ(part.Message(), testsupport::kInjectedFetch) << route;
    EXPECT_TRUE(part.Map().Get("Data").IsNil()) << route;
  }
  faulty_->NoCursor("RawOCIRTranche");
  for (const char* route : {"pirrel/getfunct", "pirrel/getcountrywithoutdistinct"}) {
    Answer none = Call(route);
    EXPECT_TRUE(none.IsError()) << route << " " << none.body;
    EXPECT_EQ(none.Message(), testsupport::kInjectedNoCursor) << route;
  }
  // Here live gives an ordinary error as well: the cursor fails to open before any part of the
  // answer has been sent, so there is nothing to cut off.
  Answer none = Call("pirrel/getall");
  EXPECT_TRUE(none.IsError());
  EXPECT_EQ(none.Message(), testsupport::kInjectedNoCursor);
  // The geomap reads Heterogen and not the raw records, so it needs a fault of its own.
  faulty_->NoCursor("Heterogen");
  Answer geo = Call("pirrel/getgeomap");
  EXPECT_TRUE(geo.IsError()) << geo.body;
  EXPECT_EQ(geo.Message(), testsupport::kInjectedNoCursor);
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// Runs each test once per edition. The name "2016" must stay as it is: Is2016 compares against it
// to pick the controllers, and PrintEdition to form the test name.
INSTANTIATE_TEST_SUITE_P(
    Editions, MapsTest,
    ::testing::Values(Edition{"live", []() -> const edition::EditionProfile& { return live::Profile(); },
                              MAPS_LIVE_VIEWS_DIR},
                      Edition{"2016",
                              []() -> const edition::EditionProfile& { return ed2016::Profile(); },
                              MAPS_2016_VIEWS_DIR}),
    PrintEdition);

}  // namespace
