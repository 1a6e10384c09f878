// The scenario builder and the FMI initiative matrix through the
// framework's route tables over an embedded database. Expected answers are
// worked out here from the stored fixture documents with plain loops.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "edition/analysis/kept.h"
#include "acl/testing_store.h"
#include "child.h"
#include "edition/base/base.h"
#include "edition/routes/scenarios.h"
#include "edition/routes/owned.h"
#include "faultconn.h"
#include "live/controllers/initiative.h"
#include "live/controllers/scenarios.h"
#include "live/controllers/widgetanalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kLogin = "/live/acluser/default";

std::vector<Value> L(const Value& v) {
  const List* l = v.AsList();
  return l ? l->items() : std::vector<Value>{};
}

// A value as comparable text (JSON; absent as "<absent>").
std::string Text(const Value& v) { return toolkit::JsonString(v); }

class ScenariosTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_);
    wendle::ResponseConfig cfg = LiveConfig();
    cfg.ViewsPath = SCENARIOS_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ScenariosController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::InitiativeController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::InitiativeBController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetAnalysisController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetDuplicateController>(base_), cfg));
    pat_ = NewSession("pat", "pw-pat");
    bob_ = NewSession("bob", "pw-bob");
  }
  void TearDown() override {
    server_.reset();
    base_.reset();
    faulty_.reset();
    RouteTest::TearDown();
  }

  Answer Pat(const std::string& route, const std::string& body = "{}") {
    return Call(route, body, pat_);
  }
  std::vector<M> Logs(const std::string& route) {
    return Docs("acl_logs", M{{"reference", Value("/live/" + route)}});
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::string pat_, bob_;
};

// ---- the gate and the action records ----

TEST_F(ScenariosTest, SessionGateAndActionRecordsOfEveryRoute) {
  struct Route {
    std::string path;
    bool logged;
  };
  const std::vector<Route> routes = {
      {"scenarios/default", true},           {"scenarios/savescenarios", true},
      {"scenarios/getscenarios", true},      {"scenarios/getdetailsscenarios", true},
      {"scenarios/getdatagrid", true},       {"scenarios/getexcelgrid", true},
      {"scenarios/getsuppliercountry", false}, {"scenarios/getsupplierlegal", false},
      {"initiative/default", true},          {"initiative/getdata", false},
      {"initiative/getcolumn", false},       {"initiative/getrowname", false},
      {"initiative/filterreceivercountry", true}, {"initiative/filterreceiverlegal", true},
      {"initiative/filtersuppliercountry", true}, {"initiative/filtersupplierlegal", true},
      {"initiative/filterclassification", true},  {"initiativeb/default", true},
  };
  for (const Route& r : routes) {
    Answer a = Call(r.path, R"({"scenarioname":"x"})", "");
    EXPECT_EQ(a.status, 307) << r.path;
    EXPECT_EQ(a.location, kLogin) << r.path;
  }
  EXPECT_TRUE(Docs("acl_logs").empty());
  EXPECT_TRUE(Docs("scenariosbuilder").empty());
  for (const Route& r : routes) {
    Answer a = Pat(r.path);
    EXPECT_EQ(a.status, 200) << r.path << " " << a.body;
    EXPECT_EQ(Logs(r.path).size(), r.logged ? 1u : 0u) << r.path;
  }
  // The records carry each route's action and final message.
  struct Want {
    std::string path, action, message;
  };
  const std::vector<Want> wants = {
      {"scenarios/default", "Access Page", "View Page"},
      {"scenarios/getscenarios", "Get Data", "Get Data Success"},
      {"scenarios/savescenarios", "Save Data", "Save Data Success"},
      {"scenarios/getexcelgrid", "Get Data", "get excel name"},
      {"initiative/default", "Access Page", "View Page Initiative"},
      {"initiativeb/default", "Access Page", "View Page Initiative"},
      {"initiative/filterclassification", "Search Data", "Get Data Success"},
  };
  for (const Want& w : wants) {
    const auto logs = Logs(w.path);
    ASSERT_EQ(logs.size(), 1u) << w.path;
    const std::string d = logs[0].GetString("description");
    EXPECT_NE(d.find("\"message\":\"" + w.message + "\""), std::string::npos) << w.path << " " << d;
    EXPECT_EQ(logs[0].GetString("action"), w.action) << w.path << " " << Text(Value(logs[0]));
  }
}

// ---- owned scenarios ----

TEST_F(ScenariosTest, ScenariosBelongToTheirOwner) {
  Answer a = Pat("scenarios/savescenarios", R"({"scenarioname":"S1","ReceiverCountry":["KE"],"keep":1})");
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "Save Data Success");
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("username"), "pat");
  const M stored = Doc("scenariosbuilder", "S1");
  EXPECT_EQ(stored.GetString("username"), "pat");

  // Bob cannot take the name; Pat's record stays as it was.
  a = Call("scenarios/savescenarios", R"({"scenarioname":"S1","ReceiverCountry":["XX"]})", bob_);
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message(), "save unsuccess");
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  EXPECT_EQ(Text(Value(Doc("scenariosbuilder", "S1"))), Text(Value(stored)));
  a = Call("scenarios/getscenarios", "{}", bob_);
  EXPECT_EQ(Text(a.Map().Get("Data")), "[]");
  EXPECT_EQ(a.Message(), "Get Data Success");
  a = Call("scenarios/getdetailsscenarios", R"({"Id":"S1"})", bob_);
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message().rfind("115. ", 0), 0u) << a.body;

  // A resave replaces whole: "keep" goes; a forged _id and username are overwritten.
  a = Pat("scenarios/savescenarios", R"({"scenarioname":"S1","_id":"other","username":"bob","x":[1]})");
  ASSERT_FALSE(a.IsError()) << a.body;
  const M again = Doc("scenariosbuilder", "S1");
  EXPECT_FALSE(again.Has("keep"));
  EXPECT_FALSE(again.Has("ReceiverCountry"));
  EXPECT_EQ(again.GetString("username"), "pat");
  EXPECT_TRUE(Doc("scenariosbuilder", "other").empty());

  // A number names "7.000000" and keeps the number; no name is the empty name.
  a = Pat("scenarios/savescenarios", R"({"scenarioname":7})");
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), "7.000000");
  EXPECT_EQ(Text(Doc("scenariosbuilder", "7.000000").Get("scenarioname")), "7");
  a = Pat("scenarios/savescenarios", R"([1,2])");
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(Doc("scenariosbuilder", "").Keys(), (std::vector<std::string>{"_id", "username"}));

  // Keys the database would refuse are refused with nothing stored.
  for (const char* body : {R"({"scenarioname":"bad1","$set":{"a":1}})",
                           R"({"scenarioname":"bad2","a.b":1})",
                           R"({"scenarioname":"bad3","deep":[{"x":{"$gt":1}}]})"}) {
    a = Pat("scenarios/savescenarios", body);
    EXPECT_TRUE(a.IsError()) << body;
    EXPECT_EQ(a.Message(), "save unsuccess") << body;
  }
  EXPECT_TRUE(Doc("scenariosbuilder", "bad1").empty());
  EXPECT_TRUE(Doc("scenariosbuilder", "bad2").empty());
  EXPECT_TRUE(Doc("scenariosbuilder", "bad3").empty());

  // The list is in byte order; details with "" answer the first.
  Pat("scenarios/savescenarios", R"({"scenarioname":"abc"})");
  Pat("scenarios/savescenarios", R"({"scenarioname":"Zed"})");
  Call("scenarios/savescenarios", R"({"scenarioname":"Bobs"})", bob_);
  a = Pat("scenarios/getscenarios");
  std::vector<std::string> ids;
  for (const Value& v : L(a.Map().Get("Data"))) {
    EXPECT_EQ(v.ToMap().Keys(), std::vector<std::string>{"_id"});
    ids.push_back(v.ToMap().GetString("_id"));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"", "7.000000", "S1", "Zed", "abc"}));
  a = Pat("scenarios/getdetailsscenarios", R"({"Id":""})");
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), "");
  a = Pat("scenarios/getdetailsscenarios", R"({"Id":"Zed"})");
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("scenarioname"), "Zed");
  a = Pat("scenarios/getdetailsscenarios", R"({"Id":"nope"})");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message().rfind("115. ", 0), 0u);
  a = Pat("scenarios/getdetailsscenarios", R"({"Id":[1]})");
  EXPECT_TRUE(a.IsError());
  EXPECT_FALSE(a.Message().empty());

  // Failures of the data layer.
  faulty_->NoCursor("scenariosbuilder");
  a = Pat("scenarios/getdetailsscenarios", R"({"Id":"Zed"})");
  EXPECT_EQ(a.Message(), "109. Cursor Not initialized..");
  a = Pat("scenarios/getscenarios");
  EXPECT_TRUE(a.IsError());
  EXPECT_NE(a.Message().find(testsupport::kInjectedNoCursor), std::string::npos) << a.body;
  faulty_->Clear();
  faulty_->FailWrites("scenariosbuilder");
  a = Pat("scenarios/savescenarios", R"({"scenarioname":"new"})");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message(), std::string(edition::routes::kSaveStoreFailed) + testsupport::kInjectedWrite);
  EXPECT_TRUE(Doc("scenariosbuilder", "new").empty());
}

// A scope no page makes (megabytes of picked values) only fills the disk: it
// is refused and nothing is stored; one of a megabyte is kept.
// A scenario saved with secrets in it: the process log prints the saved
// record as the action log keeps it, masked.
TEST_F(ScenariosTest, SavedScenariosReachNoLogWithTheirSecrets) {
  testing::internal::CaptureStdout();
  const Answer a = Pat("scenarios/savescenarios",
                       R"({"scenarioname":"S","pwd":"one-secret","inner":[{"APIKEY":"two-secret"}],)"
                       R"("Authorization":"Bearer three-secret","link":"mongodb://u:four-secret@db.test/x"})");
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_NE(log.find("*****"), std::string::npos) << log;
  EXPECT_NE(log.find("db.test"), std::string::npos) << log;
  std::string records;
  for (const M& l : Logs("scenarios/savescenarios")) records += toolkit::JsonString(Value(l));
  EXPECT_FALSE(records.empty());
  for (const char* secret : {"one-secret", "two-secret", "three-secret", "four-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    EXPECT_EQ(records.find(secret), std::string::npos) << secret << " in " << records;
  }
}

TEST_F(ScenariosTest, AScenarioLargerThanAPageMakesIsRefused) {
  for (const auto& [name, bytes, kept] : std::vector<std::tuple<std::string, std::size_t, bool>>{
           {"huge", std::size_t(3) << 20, false}, {"wide", std::size_t(1) << 20, true}}) {
    Answer a = Pat("scenarios/savescenarios",
                   R"({"scenarioname":")" + name + R"(","ReceiverCountry":[")" + std::string(bytes, 'x') + R"("]})");
    EXPECT_EQ(a.IsError(), !kept) << name;
    EXPECT_EQ(a.Message(), kept ? "Save Data Success" : "save unsuccess: the record is larger than 2048 KB");
    EXPECT_EQ(Doc("scenariosbuilder", name).empty(), !kept) << name;
  }
}

TEST_F(ScenariosTest, ConcurrentSavesOfOneNewNameLeaveOneOwner) {
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::vector<Answer> answers(2 * kEach);
  for (int i = 0; i < 2 * kEach; ++i) {
    threads.emplace_back([this, i, &answers] {
      answers[i] = Call("scenarios/savescenarios",
                        R"({"scenarioname":"race","n":)" + std::to_string(i) + "}",
                        i % 2 ? bob_ : pat_);
    });
  }
  for (auto& t : threads) t.join();
  const auto docs = Docs("scenariosbuilder");
  ASSERT_EQ(docs.size(), 1u);
  const std::string owner = docs[0].GetString("username");
  ASSERT_TRUE(owner == "pat" || owner == "bob");
  for (int i = 0; i < 2 * kEach; ++i) {
    const bool mine = (i % 2 ? "bob" : "pat") == owner;
    EXPECT_EQ(answers[i].IsError(), !mine) << i << " " << answers[i].body;
    if (!mine) {
      EXPECT_EQ(answers[i].Message(), "save unsuccess");
    }
  }
}

// ---- the dependency grid ----

// The raw records of the grid fixture: every supplier type, placeholder
// countries on both sides, missing fields, inactive records.
std::vector<M> RawFixture() {
  const char* receivers[] = {"KE", "SG", "Dummy Country", "IN"};
  const char* suppliers[] = {"IN", "UK", "Dummy Country Offshore"};
  const char* types[] = {"IGS", "Teams", "Systems", "FMI_TPS", "FMI"};
  const char* ext[] = {"Y", "y", "", "-", "N"};
  std::vector<M> out;
  for (int i = 0; i < 60; ++i) {
    M m{{"_id", Value("r" + std::to_string(i))}, {"active", Value(i % 7 == 3 ? "N" : "Y")}};
    if (i % 11 != 5) m.Set("receivercountry", Value(receivers[i % 4]));
    if (i % 13 != 6) m.Set("suppliercountry", Value(suppliers[(i / 4) % 3]));
    m.Set("receiverlegalentity", Value("RLE" + std::to_string(i % 3)));
    m.Set("supplierlegalentity", Value("SLE" + std::to_string(i % 4)));
    m.Set("categoryname_", Value(i % 2 ? "Retail" : "Markets"));
    m.Set("productfunction", Value(i % 3 ? "Cards" : "Loans"));
    m.Set("cefcritical", Value(i % 5 < 2 ? "Y" : "N"));
    m.Set("suppliertype", Value(types[i % 5]));
    if (std::string(ext[(i / 5) % 5]) != "-") m.Set("systemexternalyn", Value(ext[(i / 5) % 5]));
    auto put = [&](const char* f, int mod) {
      if ((i + mod) % 9 != 0) m.Set(f, Value(std::string(f).substr(0, 3) + std::to_string(i % mod)));
    };
    for (const char* f : {"slaid", "sladescription", "Slaparentreference", "slamanagername",
                          "slaocircompliant", "armslengthchargingstructure", "slabasisforrecharge",
                          "contractid", "contractdescription", "legalcontractsignatory",
                          "contractavailable", "iscontractglobal", "contractlibrary",
                          "perpetualcontractresolution", "contractexpiry",
                          "contractresolutioncritical", "contractmeetspra",
                          "contractresolutionlangproofed", "iscrefid", "iscdescription",
                          "parentprocessname", "processname", "servicedescription", "functionname",
                          "suppliername", "buildingname", "vendorid", "servicetype", "itbusiness",
                          "itameuc", "hublocationcountry", "systemshublocation",
                          "qvtownindbuilding", "sharedindbuilding", "entitynamebuilding",
                          "buildingid", "buildingownerid"}) {
      put(f, 3 + int(std::string(f).size()) % 4);
    }
    if (i % 4) m.Set("checker", Value(i % 8 < 4 ? "c1" : "c2"));
    m.Set("servicefte", Value(i % 2 ? 2.5 : 1.0));
    m.Set("teamcostcentre", Value(double(100 + i % 3)));
    m.Set("suppliercount", Value(double(i % 2)));
    m.Set("receivercount", Value(double(i % 3)));
    out.push_back(m);
  }
  return out;
}

struct KindWant {
  std::string flag;
  std::vector<std::string> fields;
  std::function<bool(const M&)> takes;
};

std::vector<KindWant> KindWants() {
  auto type = [](const M& m) { return m.GetString("suppliertype"); };
  auto any = [](const M&) { return true; };
  const std::vector<std::string> internal = {"suppliercountry", "supplierlegalentity", "suppliername",
                                             "itbusiness", "checker", "servicedescription", "slaid",
                                             "itameuc"};
  std::vector<std::string> external = internal;
  external.push_back("contractid");
  const std::vector<std::string> buildings = {"buildingname", "buildingid", "hublocationcountry",
                                              "qvtownindbuilding", "sharedindbuilding",
                                              "buildingownerid", "contractid"};
  return {
      {"sla", {"slaid", "sladescription", "Slaparentreference", "slamanagername", "slaocircompliant",
               "armslengthchargingstructure", "slabasisforrecharge", "iscrefid"}, any},
      {"contract", {"contractid", "contractdescription", "supplierlegalentity", "legalcontractsignatory",
                    "contractavailable", "iscontractglobal", "contractlibrary",
                    "perpetualcontractresolution", "contractexpiry", "contractresolutioncritical",
                    "checker", "contractmeetspra", "contractresolutionlangproofed"},
       [=](const M& m) { return type(m) == "FMI_TPS" || type(m) == "Systems"; }},
      {"msa", {"iscrefid", "iscdescription", "suppliercount", "receivercount", "slaid"}, any},
      {"level1", {"parentprocessname", "contractid", "iscrefid", "slaid"}, any},
      {"level2", {"parentprocessname", "processname", "contractid", "iscrefid", "slaid"}, any},
      {"level3", {"parentprocessname", "processname", "servicedescription", "contractid", "iscrefid", "slaid"}, any},
      {"teams", {"suppliercountry", "supplierlegalentity", "functionname", "suppliername", "checker",
                 "servicefte", "buildingname", "teamcostcentre", "iscrefid", "slaid"},
       [=](const M& m) { return type(m) == "IGS" || type(m) == "Teams"; }},
      {"tpv", {"supplierlegalentity", "vendorid", "servicetype", "checker", "contractid"},
       [=](const M& m) { return type(m) == "FMI_TPS"; }},
      {"internal", internal,
       [=](const M& m) { return type(m) == "Systems" && m.GetString("systemexternalyn") != "Y"; }},
      {"external", external,
       [=](const M& m) { return type(m) == "Systems" && m.GetString("systemexternalyn") == "Y"; }},
      {"data", {"hublocationcountry", "systemshublocation", "qvtownindbuilding", "sharedindbuilding",
                "entitynamebuilding"}, any},
      {"", buildings, any},
      {"SLA", buildings, any},
      {"sla ", buildings, any},
      {"building", buildings, any},
  };
}

bool InList(const M& doc, const char* field, const std::vector<std::string>& list) {
  if (!doc.Has(field)) return false;
  const Value v = doc.Get(field);
  const std::string* s = v.AsString();
  return s && std::find(list.begin(), list.end(), *s) != list.end();
}

bool Placeholder(const M& doc, const char* field) {
  return InList(doc, field, {"Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore"});
}

struct Scope {
  std::vector<std::string> rc, sc, business, critical;
  std::string Json() const {
    auto list = [](const std::vector<std::string>& l) {
      List out = List::Make();
      for (const auto& s : l) out.push_back(Value(s));
      return Value(out);
    };
    return Text(Value(M{{"ReceivingCountry", list(rc)}, {"ReceiverCountry", list(rc)},
                        {"SupplierCountry", list(sc)}, {"Business", list(business)},
                        {"Critical", list(critical)}}));
  }
  bool Takes(const M& d, bool withCritical) const {
    if (rc.empty() ? Placeholder(d, "receivercountry") : !InList(d, "receivercountry", rc)) return false;
    if (sc.empty() ? Placeholder(d, "suppliercountry") : !InList(d, "suppliercountry", sc)) return false;
    if (!business.empty() && !InList(d, "categoryname_", business)) return false;
    if (withCritical && !critical.empty() && !InList(d, "cefcritical", critical)) return false;
    return true;
  }
};

std::string Tuple(const M& doc, const std::vector<std::string>& fields) {
  M t = M::Make();
  for (const std::string& f : fields) {
    if (doc.Has(f)) t.Set(f, doc.Get(f));
  }
  return Text(Value(t));
}

TEST_F(ScenariosTest, DependencyGridIsTheDistinctTuplesOfTheScope) {
  const std::vector<M> raw = RawFixture();
  for (const M& d : raw) Put("RawOCIRTranche", d);
  const std::vector<Scope> scopes = {
      {},
      {{"Dummy Country", "KE"}, {}, {"Retail"}, {"Y"}},
      {{}, {"UK", "Dummy Country Offshore"}, {}, {}},
      {{"nowhere"}, {}, {}, {}},
  };
  for (const Scope& scope : scopes) {
    for (const KindWant& k : KindWants()) {
      std::multiset<std::string> want;
      std::set<std::string> seen;
      for (const M& d : raw) {
        if (scope.Takes(d, true) && k.takes(d) && seen.insert(Tuple(d, k.fields)).second) {
          want.insert(Tuple(d, k.fields));
        }
      }
      std::string req = scope.Json();
      req.insert(req.size() - 1, ",\"Flag\":" + Text(Value(k.flag)));
      Answer a = Pat("scenarios/getdatagrid", req);
      ASSERT_FALSE(a.IsError()) << a.body;
      EXPECT_EQ(a.Message(), "Get Data Success");
      std::multiset<std::string> got;
      for (const Value& row : L(a.Map().Get("Data"))) {
        EXPECT_EQ(row.ToMap().Keys(), std::vector<std::string>{"_id"});
        got.insert(Tuple(row.ToMap().Get("_id").ToMap(), k.fields));
      }
      EXPECT_EQ(got, want) << "flag '" << k.flag << "' scope " << scope.Json();
    }
  }
  // Failures: a bad body, an operator document, no cursor, a failed fetch.
  Answer a = Pat("scenarios/getdatagrid", R"({"Flag":7})");
  EXPECT_TRUE(a.IsError());
  EXPECT_FALSE(a.Message().empty());
  a = Pat("scenarios/getdatagrid", R"({"Business":[{"$gt":""}],"Flag":"sla"})");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message(), "cannot nest $ under $in");
  faulty_->NoCursor("RawOCIRTranche");
  a = Pat("scenarios/getdatagrid", R"({"Flag":"sla"})");
  EXPECT_TRUE(a.IsError());
  EXPECT_NE(a.Message().find(testsupport::kInjectedNoCursor), std::string::npos) << a.body;
  faulty_->Clear();
  faulty_->FailFetchAfter("RawOCIRTranche", 1);
  a = Pat("scenarios/getdatagrid", R"({"Flag":"sla"})");
  EXPECT_TRUE(a.IsError());
  EXPECT_NE(a.Message().find(testsupport::kInjectedFetch), std::string::npos) << a.body;
  const auto logs = Logs("scenarios/getdatagrid");
  EXPECT_NE(logs.back().GetString("description").find(testsupport::kInjectedFetch), std::string::npos);
}

TEST_F(ScenariosTest, SupplierLookUpsOfTheScope) {
  const std::vector<M> raw = RawFixture();
  for (const M& d : raw) Put("RawOCIRTranche", d);
  struct Case {
    std::string route, field, body;
    std::function<bool(const M&)> takes;
  };
  const std::vector<Case> cases = {
      {"scenarios/getsuppliercountry", "suppliercountry", "{}",
       [](const M& d) { return !Placeholder(d, "receivercountry") && !Placeholder(d, "suppliercountry"); }},
      {"scenarios/getsupplierlegal", "supplierlegalentity",
       R"({"receivercountry":["Dummy Country"],"Suppliertype":"Systems","categoryname":["Retail"]})",
       [](const M& d) {
         return InList(d, "receivercountry", {"Dummy Country"}) && !Placeholder(d, "suppliercountry") &&
                d.GetString("suppliertype") == "Systems" && d.GetString("categoryname_") == "Retail";
       }},
      {"scenarios/getsupplierlegal", "supplierlegalentity", R"({"SupplierLegalEntity":["SLE1","zz"]})",
       [](const M& d) {
         return !Placeholder(d, "receivercountry") && !Placeholder(d, "suppliercountry") &&
                d.GetString("supplierlegalentity") == "SLE1";
       }},
      {"scenarios/getsuppliercountry", "suppliercountry", R"({"Productfunction":["none"]})",
       [](const M&) { return false; }},
  };
  for (const Case& c : cases) {
    std::set<std::string> values;
    bool missing = false;
    for (const M& d : raw) {
      if (!c.takes(d)) continue;
      if (d.Has(c.field)) values.insert(d.GetString(c.field));
      else missing = true;
    }
    std::string want = "[";
    if (missing) want += R"({"_id":null})";
    for (const std::string& v : values) want += std::string(want.size() > 1 ? "," : "") + R"({"_id":")" + v + "\"}";
    want += "]";
    Answer a = Pat(c.route, c.body);
    EXPECT_EQ(a.body, want) << c.route << " " << c.body;
  }
  // Failure answers are objects with a zero time.
  Answer a = Pat("scenarios/getsuppliercountry", R"({"Categoryname":"x"})");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().GetString("Action"), "");
  faulty_->NoCursor("RawOCIRTranche");
  a = Pat("scenarios/getsupplierlegal");
  EXPECT_EQ(a.Message(), "109. Cursor Not initialized..");
  faulty_->Clear();
  faulty_->FailFetchAfter("RawOCIRTranche", 0);
  a = Pat("scenarios/getsuppliercountry");
  EXPECT_EQ(a.Message().rfind("115. ", 0), 0u) << a.body;
  EXPECT_NE(a.Message().find(testsupport::kInjectedFetch), std::string::npos) << a.body;
  faulty_->Clear();
  a = Pat("scenarios/getsuppliercountry", R"({"SupplierCountry":[{"$ne":1}]})");
  EXPECT_EQ(a.Message(), "115. cannot nest $ under $in");
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// ---- the workbook ----

struct SheetWant {
  std::string name;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> cells;  // per column: the fields (two joined by " - ")
  std::vector<std::string> extraKeys;
  std::function<bool(const M&)> takes;
};

std::vector<SheetWant> SheetWants() {
  auto type = [](const M& m) { return m.GetString("suppliertype"); };
  auto any = [](const M&) { return true; };
  using V = std::vector<std::vector<std::string>>;
  return {
      {"SLAs", {"SLA ID", "SLA Description", "SLA Parent Reference", "Manager Name", "SLA Compliant",
                "Arm Length Charging Structure", "SLA Basis for Recharge", "MSA"},
       V{{"slaid"}, {"sladescription"}, {"Slaparentreference"}, {"slamanagername"}, {"slaocircompliant"},
         {"armslengthchargingstructure"}, {"slabasisforrecharge"}, {"iscrefid"}}, {}, any},
      {"Contract", {"Contract ID", "Supplier Legal Entity", "Contract Description", "Legal Contract Signatory",
                    "Contract Available", "Global Contract", "Contract Library", "Perpeptual Contract",
                    "Contract Expirty", "Contract Resolution Critical", "Contract Meet PRA",
                    "Cotract Resolution lang Profed"},
       V{{"contractid"}, {"supplierlegalentity"}, {"contractdescription"}, {"legalcontractsignatory"},
         {"contractavailable"}, {"iscontractglobal"}, {"contractlibrary"}, {"perpetualcontractresolution"},
         {"contractexpiry"}, {"contractresolutioncritical"}, {"contractmeetspra"},
         {"contractresolutionlangproofed"}},
       {"checker"}, [=](const M& m) { return type(m) == "FMI_TPS" || type(m) == "Systems"; }},
      {"MSAs", {"MSAs ID", "MSAs Description", "Supplier Count", "Receiver Count", "SLAs"},
       V{{"iscrefid"}, {"iscdescription"}, {"suppliercount"}, {"receivercount"}, {"slaid"}}, {}, any},
      {"Level 1", {"Level 1 Processes", "Contracts", "SLAs", "MSAs"},
       V{{"parentprocessname"}, {"contractid"}, {"slaid"}, {"iscrefid"}}, {}, any},
      {"Level 2", {"Level 1 Processes", "Level 2 Processes", "Contracts", "SLAs", "MSAs"},
       V{{"parentprocessname"}, {"processname"}, {"contractid"}, {"slaid"}, {"iscrefid"}}, {}, any},
      {"Level 3", {"Level 1 Processes", "Level 2 Processes", "Level 3 Processes", "Contracts", "SLAs", "MSAs"},
       V{{"parentprocessname"}, {"processname"}, {"servicedescription"}, {"contractid"}, {"slaid"}, {"iscrefid"}},
       {}, any},
      {"Teams (IGS and Teams)", {"Supplier", "Function Name", "Team Name", "Total FTE", "Building Name",
                                 "Cost Center", "SLAs", "MSAs"},
       V{{"suppliercountry"}, {"functionname"}, {"suppliername"}, {"servicefte"}, {"buildingname"},
         {"teamcostcentre"}, {"slaid"}, {"iscrefid"}},
       {"checker"}, [=](const M& m) { return type(m) == "IGS" || type(m) == "Teams"; }},
      {"Third Party Vendors", {"External Vendor ID", "Supplier Legal Entity", "Service Type", "Contracts"},
       V{{"vendorid"}, {"supplierlegalentity"}, {"servicetype"}, {"contractid"}}, {"checker"},
       [=](const M& m) { return type(m) == "FMI_TPS"; }},
      {"Internal Systems", {"Vendor Name", "System Name", "IT Product or Business Service", "System Description",
                            "ITAM/EUC", "SLAs"},
       V{{"suppliercountry", "supplierlegalentity"}, {"suppliername"}, {"itbusiness"}, {"servicedescription"},
         {"itameuc"}, {"slaid"}},
       {}, [=](const M& m) { return type(m) == "Systems" && m.GetString("systemexternalyn") != "Y"; }},
      {"External Systems", {"Vendor Name", "System Name", "IT Product or Business Service", "System Description",
                            "ITAM/EUC", "Contracts", "SLAs"},
       V{{"suppliercountry", "supplierlegalentity"}, {"suppliername"}, {"itbusiness"}, {"servicedescription"},
         {"itameuc"}, {"contractid"}, {"slaid"}},
       {"checker"}, [=](const M& m) { return type(m) == "Systems" && m.GetString("systemexternalyn") == "Y"; }},
      {"Data Centers", {"Location Country", "Hub Location", "QVT Owned", "Share with Another Party", "Data Centres"},
       V{{"hublocationcountry"}, {"systemshublocation"}, {"qvtownindbuilding"}, {"sharedindbuilding"},
         {"entitynamebuilding"}}, {}, any},
      {"Buildings", {"Building ID", "Building Name", "Building Country", "QVT Owned", "Share with Another Party",
                     "Building Owner", "Contracts"},
       V{{"buildingid"}, {"buildingname"}, {"hublocationcountry"}, {"qvtownindbuilding"}, {"sharedindbuilding"},
         {"buildingownerid"}, {"contractid"}}, {}, any},
  };
}

// The texts the workbook shows for a stored value: decimals with six
// places, zero and absent as nothing.
std::string Cell(const M& d, const std::string& f) {
  if (!d.Has(f)) return "";
  const Value v = d.Get(f);
  if (const double* x = v.AsDouble()) {
    if (*x == 0) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", *x);
    return buf;
  }
  if (const std::string* s = v.AsString()) return *s;
  return toolkit::ToString(v);
}

// Every sheet of the workbook as openpyxl reads it: {"names": [...],
// "rows": {sheet: [[cell, ...], ...]}, "font": [name, size, bold, italic]}.
Value ReadWorkbook(const std::string& path) {
  static const char* kScript = R"PY(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"names": wb.sheetnames, "rows": {}, "font": None}
for ws in wb.worksheets:
    rows = []
    for row in ws.iter_rows():
        rows.append(["" if c.value is None else str(c.value) for c in row])
    out["rows"][ws.title] = rows
    if out["font"] is None and ws.max_row >= 1 and ws.cell(1, 1).value is not None:
        f = ws.cell(1, 1).font
        out["font"] = [f.name, f.sz, bool(f.b), bool(f.i)]
print(json.dumps(out))
)PY";
  const std::string log = path + ".json";
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", kScript, path}, log);
  int status = 0;
  Value v;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "read-back failed: " << testsupport::ReadAll(log);
    return v;
  }
  EXPECT_FALSE(toolkit::Unjson(testsupport::ReadAll(log), v));
  std::filesystem::remove(log);
  return v;
}

TEST_F(ScenariosTest, WorkbookSheetsHeadersAndRowsFromTheLastRun) {
  const std::string folder = edition::routes::ScenariosGridFolder(*base_);
  std::filesystem::remove_all(folder);
  // The run's collection holds top-level fields; the workbook ignores "Critical".
  std::vector<M> docs = RawFixture();
  // AB+C against A+BC: two rows on the SLA sheet (the key fields stay apart).
  docs.push_back(M{{"_id", Value("j1")}, {"receivercountry", Value("KE")}, {"suppliercountry", Value("IN")},
                   {"slaid", Value("AB")}, {"sladescription", Value("C")}, {"suppliertype", Value("IGS")}});
  docs.push_back(M{{"_id", Value("j2")}, {"receivercountry", Value("KE")}, {"suppliercountry", Value("IN")},
                   {"slaid", Value("A")}, {"sladescription", Value("BC")}, {"suppliertype", Value("IGS")}});
  for (const M& d : docs) Put("ScenariosExcel", d);

  auto rowsOf = [&](const Scope& scope, const SheetWant& s) {
    std::vector<std::vector<std::string>> rows;
    std::set<std::vector<std::string>> keys;
    for (const M& d : docs) {
      if (!scope.Takes(d, false) || !s.takes(d)) continue;
      std::vector<std::string> key;
      std::vector<std::string> cells;
      for (const auto& col : s.cells) {
        std::string cell;
        for (std::size_t i = 0; i < col.size(); ++i) {
          key.push_back(Cell(d, col[i]));
          cell += (i ? " - " : "") + Cell(d, col[i]);
        }
        cells.push_back(cell);
      }
      for (const std::string& f : s.extraKeys) key.push_back(Cell(d, f));
      if (keys.insert(key).second) rows.push_back(cells);
    }
    return rows;
  };

  const std::vector<Scope> scopes = {
      {},
      {{"Dummy Country", "KE"}, {}, {"Retail"}, {"Y"}},
      {{"KE"}, {"IN"}, {}, {}},  // the two joined records among them
      {{"nowhere"}, {}, {}, {}},
  };
  std::set<std::string> names;
  for (const Scope& scope : scopes) {
    Answer a = Pat("scenarios/getexcelgrid", scope.Json());
    ASSERT_EQ(a.Map().Keys(), (std::vector<std::string>{"Success", "error", "msg", "path"})) << a.body;
    const std::string msg = a.Map().GetString("msg");
    EXPECT_EQ(a.Map().GetString("path"), folder + "/");
    // "ScenariosGrid", 14 digits, "_", 16 hex digits, ".xlsx".
    ASSERT_EQ(msg.size(), 13u + 14 + 1 + 16 + 5) << msg;
    EXPECT_EQ(msg.substr(0, 13), "ScenariosGrid");
    EXPECT_TRUE(std::all_of(msg.begin() + 13, msg.begin() + 27, ::isdigit)) << msg;
    EXPECT_EQ(msg[27], '_');
    EXPECT_TRUE(std::all_of(msg.begin() + 28, msg.begin() + 44, ::isxdigit)) << msg;
    EXPECT_EQ(msg.substr(44), ".xlsx");
    names.insert(msg);

    const Value book = ReadWorkbook(folder + "/" + msg);
    const M b = book.ToMap();
    std::vector<std::string> sheetNames;
    for (const Value& n : L(b.Get("names"))) sheetNames.push_back(toolkit::ToString(n));
    std::vector<std::string> wantNames;
    for (const SheetWant& s : SheetWants()) wantNames.push_back(s.name);
    EXPECT_EQ(sheetNames, wantNames);
    const bool anyDoc = std::any_of(docs.begin(), docs.end(), [&](const M& d) { return scope.Takes(d, false); });
    for (const SheetWant& s : SheetWants()) {
      std::vector<std::vector<std::string>> got;
      for (const Value& row : L(b.Get("rows").ToMap().Get(s.name))) {
        std::vector<std::string> cells;
        for (const Value& c : L(row)) cells.push_back(toolkit::ToString(c));
        got.push_back(cells);
      }
      std::vector<std::vector<std::string>> want;
      if (anyDoc) {
        want.push_back(s.headers);
        for (auto& r : rowsOf(scope, s)) want.push_back(r);
      }
      EXPECT_EQ(got, want) << s.name << " scope " << scope.Json();
    }
    if (anyDoc) {
      EXPECT_EQ(Text(b.Get("font")), R"(["Arial Black",10,false,false])");
    }
  }
  EXPECT_EQ(names.size(), scopes.size());
  // The log keeps the opening message after a success.
  auto logs = Logs("scenarios/getexcelgrid");
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().GetString("description").find("\"message\":\"get excel name\""), std::string::npos);

  // Two exports at once: two files.
  const auto before = std::distance(std::filesystem::directory_iterator(folder), {});
  Answer x, y;
  std::thread t1([&] { x = Pat("scenarios/getexcelgrid", "{}"); });
  std::thread t2([&] { y = Pat("scenarios/getexcelgrid", "{}"); });
  t1.join();
  t2.join();
  EXPECT_NE(x.Map().GetString("msg"), y.Map().GetString("msg"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before + 2);

  // A fetch failure after rows: no file stays; no cursor: none made.
  faulty_->FailFetchAfter("ScenariosExcel", 5);
  Answer f = Pat("scenarios/getexcelgrid", "{}");
  EXPECT_TRUE(f.IsError());
  EXPECT_NE(f.Message().find(testsupport::kInjectedFetch), std::string::npos);
  EXPECT_EQ(f.Message().rfind("115. ", 0), 0u);
  faulty_->Clear();
  faulty_->NoCursor("ScenariosExcel");
  f = Pat("scenarios/getexcelgrid", "{}");
  EXPECT_EQ(f.Message(), "109. Cursor Not initialized..");
  faulty_->Clear();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before + 2);

  // The workbook cannot be written: the fresh failure envelope, no success keys.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
  std::ofstream(folder) << "not a folder";
  f = Pat("scenarios/getexcelgrid", "{}");
  EXPECT_TRUE(f.IsError()) << f.body;
  EXPECT_FALSE(f.Message().empty());
  EXPECT_FALSE(f.Map().Has("Success"));
  EXPECT_FALSE(f.Map().Has("msg"));
  EXPECT_EQ(f.Map().GetString("Action"), "");
  logs = Logs("scenarios/getexcelgrid");
  EXPECT_NE(logs.back().GetString("description").find("\"message\":\"get excel name\""), std::string::npos);
  std::filesystem::remove(folder);
}

// ---- the FMI initiative matrix ----

std::vector<M> InitiativeFixture() {
  const char* cats[] = {"Payments", "Securities", "Clearing"};
  const char* business[] = {"Retail", "Markets"};
  const char* pf[] = {"Cards", "Loans", "Bonds"};
  const char* cls[] = {"Internal Direct", "External Indirect", ""};
  std::vector<M> out;
  for (int i = 0; i < 30; ++i) {
    M m{{"_id", Value("i" + std::to_string(i))}};
    m.Set("suppliertype", Value(i % 10 == 9 ? "Other" : "FMI"));
    if (i % 7 != 3) m.Set("receivercountry", Value(i % 2 ? "KE" : "SG"));
    m.Set("receiverlegalentity", Value("RLE" + std::to_string(i % 3)));
    m.Set("suppliercountry", Value(i % 4 == 0 ? "UK" : "US"));
    m.Set("supplierlegalentity", Value("SLE" + std::to_string(i % 2)));
    m.Set("categoryname_", Value(i == 29 ? "Treasury" : business[i % 2]));
    if (i != 29) m.Set("productfunction", Value(pf[i % 3]));
    m.Set("suppliername", Value("Sup" + std::to_string(i % 5)));
    m.Set("FMI_CATEGORY_NAME", Value(cats[i % 3]));
    m.Set("classification", Value(cls[i % 3]));
    out.push_back(m);
  }
  return out;
}

TEST_F(ScenariosTest, InitiativeMatrixAndLookUps) {
  const std::vector<M> docs = InitiativeFixture();
  for (const M& d : docs) Put("InitiativeFMI", d);

  struct Filter {
    std::string body;
    std::function<bool(const M&)> takes;
  };
  const std::vector<Filter> filters = {
      {"{}", [](const M&) { return true; }},
      {R"({"Receivercountry":["KE"],"Classification":["","Internal Direct"],"FMI_CATEGORY_NAME":["Payments"]})",
       [](const M& d) {
         return InList(d, "receivercountry", {"KE"}) && InList(d, "classification", {"", "Internal Direct"});
       }},
      {R"({"Categoryname_":["Treasury"]})", [](const M& d) { return InList(d, "categoryname_", {"Treasury"}); }},
      {R"({"Supplierlegalentity":["none"]})", [](const M&) { return false; }},
  };
  for (const Filter& f : filters) {
    for (bool matrix : {false, true}) {
      std::vector<const M*> in;
      for (const M& d : docs) {
        if (d.GetString("suppliertype") == "FMI" && f.takes(d)) in.push_back(&d);
      }
      std::set<std::string> cols;
      std::map<std::string, std::vector<std::string>> rows;
      std::set<std::vector<std::string>> cells;
      for (const M* d : in) {
        cols.insert(d->GetString("FMI_CATEGORY_NAME"));
        auto& fns = rows[d->GetString("categoryname_")];
        if (d->Has("productfunction") &&
            std::find(fns.begin(), fns.end(), d->GetString("productfunction")) == fns.end()) {
          fns.push_back(d->GetString("productfunction"));
        }
        std::vector<std::string> c = {d->GetString("FMI_CATEGORY_NAME"), d->GetString("suppliername"),
                                      d->GetString("suppliercountry")};
        if (matrix) {
          c.push_back(d->GetString("productfunction"));
          c.push_back(d->GetString("categoryname_"));
        }
        cells.insert(c);
      }
      std::string body = f.body;
      body.insert(body.size() - 1, std::string(body.size() > 2 ? "," : "") + "\"MatrixForm\":" + (matrix ? "true" : "false"));
      Answer a = Pat("initiative/getdata", body);
      const M m = a.Map();
      EXPECT_EQ(m.Get("IsError").AsBool() ? *m.Get("IsError").AsBool() : true, false) << a.body;
      EXPECT_EQ(m.GetString("ErrorMsg"), "");
      std::vector<std::string> gotCols;
      for (const Value& c : L(m.Get("Columns"))) gotCols.push_back(toolkit::ToString(c));
      EXPECT_EQ(gotCols, std::vector<std::string>(cols.begin(), cols.end())) << body;
      const M rc = m.Get("RowCategory").ToMap();
      EXPECT_EQ(rc.size(), rows.size()) << body;
      for (const auto& [cat, fns] : rows) {
        std::multiset<std::string> got, want(fns.begin(), fns.end());
        for (const Value& v : L(rc.Get(cat))) got.insert(toolkit::ToString(v));
        EXPECT_EQ(got, want) << cat;
      }
      // Data sorted by category, supplier name, country (then function, business).
      std::vector<std::vector<std::string>> got;
      for (const Value& v : L(m.Get("Data"))) {
        const M e = v.ToMap();
        EXPECT_EQ(e.Keys(), (std::vector<std::string>{"Categoryname_", "FMI_CATEGORY_NAME", "Productfunction",
                                                      "SupplierCountry", "SupplierName"}));
        std::vector<std::string> c = {e.GetString("FMI_CATEGORY_NAME"), e.GetString("SupplierName"),
                                      e.GetString("SupplierCountry")};
        if (matrix) {
          c.push_back(e.GetString("Productfunction"));
          c.push_back(e.GetString("Categoryname_"));
        } else {
          EXPECT_EQ(e.GetString("Categoryname_"), "");
        }
        got.push_back(c);
      }
      EXPECT_EQ(got, std::vector<std::vector<std::string>>(cells.begin(), cells.end())) << body;
      EXPECT_EQ(Text(m.Get("MatrixForm")), "{}");
    }
  }
  // Columns and row names read every document, whatever its type.
  Answer a = Pat("initiative/getcolumn", R"({"Receivercountry":["KE"]})");
  EXPECT_EQ(Text(a.Map().Get("Columns")), R"(["Clearing","Payments","Securities"])");
  EXPECT_TRUE(a.Map().Get("RowCategory").IsNil());
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  a = Pat("initiative/getrowname");
  EXPECT_EQ(a.Map().Get("RowCategory").ToMap().Keys(),
            (std::vector<std::string>{"Markets", "Retail", "Treasury"}));
  EXPECT_EQ(Text(a.Map().Get("RowCategory").ToMap().Get("Treasury")), "[]");
  EXPECT_TRUE(a.Map().Get("Columns").IsNil());

  // Look-ups: their own list ignored, the others applied, null first.
  struct Look {
    std::string route, field, body;
    std::function<bool(const M&)> takes;
  };
  const std::vector<Look> looks = {
      {"initiative/filterreceivercountry", "receivercountry", R"({"Receivercountry":["KE"]})",
       [](const M&) { return true; }},
      {"initiative/filterclassification", "classification", R"({"Receivercountry":["SG"],"Classification":["x"]})",
       [](const M& d) { return InList(d, "receivercountry", {"SG"}); }},
      {"initiative/filtersupplierlegal", "supplierlegalentity",
       R"({"Suppliercountry":["UK"],"Receiverlegalentity":["RLE1","RLE2"]})",
       [](const M& d) {
         return InList(d, "suppliercountry", {"UK"}) && InList(d, "receiverlegalentity", {"RLE1", "RLE2"});
       }},
      {"initiative/filtersuppliercountry", "suppliercountry", R"({"Classification":["nope"]})",
       [](const M&) { return false; }},
  };
  for (const Look& l : looks) {
    std::set<std::string> values;
    bool missing = false;
    for (const M& d : docs) {
      if (!l.takes(d)) continue;
      if (d.Has(l.field)) values.insert(d.GetString(l.field));
      else missing = true;
    }
    std::string want = "[";
    if (missing) want += R"({"_id":null})";
    for (const std::string& v : values) want += std::string(want.size() > 1 ? "," : "") + R"({"_id":")" + v + "\"}";
    want += "]";
    EXPECT_EQ(Pat(l.route, l.body).body, want) << l.route;
  }
  // A bad body goes on with nothing decoded, and the log keeps the error.
  a = Pat("initiative/filterreceiverlegal", "not json");
  EXPECT_EQ(L(a.json).size(), 3u) << a.body;
  auto logs = Logs("initiative/filterreceiverlegal");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetString("description").find("Get Data Success"), std::string::npos);

  // Failures: no cursor answers the failure (the log keeps 109); getdata says so.
  faulty_->NoCursor("InitiativeFMI");
  a = Pat("initiative/filterreceivercountry");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "109. Cursor Not initialized..");
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  logs = Logs("initiative/filterreceivercountry");
  EXPECT_NE(logs.back().GetString("description").find("109. Cursor Not initialized.."), std::string::npos);
  a = Pat("initiative/getdata");
  EXPECT_TRUE(a.IsError());
  EXPECT_NE(a.Map().GetString("ErrorMsg").find(testsupport::kInjectedNoCursor), std::string::npos);
  EXPECT_TRUE(a.Map().Get("Columns").IsNil());
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  faulty_->Clear();
  faulty_->FailFetchAfter("InitiativeFMI", 1);
  a = Pat("initiative/getdata");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_NE(a.Map().GetString("ErrorMsg").find(testsupport::kInjectedFetch), std::string::npos);
  // The failure alone, never the columns read before it.
  EXPECT_TRUE(a.Map().Get("Columns").IsNil()) << a.body;
  EXPECT_TRUE(a.Map().Get("RowCategory").IsNil());
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  for (const char* part : {"getcolumn", "getrowname"}) {
    a = Pat(std::string("initiative/") + part);
    EXPECT_TRUE(a.IsError()) << part << " " << a.body;
    EXPECT_TRUE(a.Map().Get("Columns").IsNil() && a.Map().Get("RowCategory").IsNil()) << part << " " << a.body;
  }
  // A list read part-way is the failure, never the names read before it.
  a = Pat("initiative/filtersuppliercountry");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_NE(a.Message().find(testsupport::kInjectedFetch), std::string::npos) << a.body;
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  faulty_->Clear();
  a = Pat("initiative/getdata", R"({"Classification":[{"$exists":true}]})");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Map().GetString("ErrorMsg"), "cannot nest $ under $in");
  // A bad body: the error with the whole matrix.
  a = Pat("initiative/getdata", R"({"MatrixForm":"yes"})");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(L(a.Map().Get("Columns")).size(), 3u);
}

// ---- widget analysis ----

TEST_F(ScenariosTest, WidgetRoutesGateAndActionRecords) {
  const std::vector<std::string> copies = {"getlistsummarybox", "getwidgetsummarybox", "savewidgettemplate",
                                           "gettemplatename",   "getdetailstemplatename", "getlistemail",
                                           "getdlname",         "getdategenerate"};
  std::vector<std::string> first = copies;
  first.push_back("getmapper");
  first.push_back("default");
  for (const std::string& r : first) {
    EXPECT_EQ(Call("widgetanalysis/" + r, "{}", "").status, 307) << r;
  }
  for (const std::string& r : copies) {
    EXPECT_EQ(Call("widgetduplicate/" + r, "{}", "").status, 307) << r;
  }
  EXPECT_TRUE(Docs("acl_logs").empty());
  for (const std::string& r : first) {
    EXPECT_EQ(Pat("widgetanalysis/" + r).status, 200) << r;
    EXPECT_EQ(Logs("widgetanalysis/" + r).size(), 1u) << r;
  }
  for (const std::string& r : copies) {
    EXPECT_EQ(Pat("widgetduplicate/" + r).status, 200) << r;
    EXPECT_TRUE(Logs("widgetduplicate/" + r).empty()) << r;
  }
  // The second set's own routes: only its page keeps an action record.
  const std::vector<std::string> own = {"dynamicnewline",          "getlistbarchart",
                                        "getlegalsignatory",       "sendemailwidget",
                                        "processnamesummary",      "processnamesummaryfield",
                                        "processnamesummarybox",   "processnamesummarydetail"};
  for (const std::string& r : own) {
    EXPECT_EQ(Call("widgetduplicate/" + r, "{}", "").status, 307) << r;
    EXPECT_EQ(Pat("widgetduplicate/" + r).status, 200) << r;
    EXPECT_TRUE(Logs("widgetduplicate/" + r).empty()) << r;
  }
  EXPECT_EQ(Call("widgetduplicate/default", "", "", "GET").status, 307);
  EXPECT_TRUE(Logs("widgetduplicate/default").empty());
  Answer page = Call("widgetduplicate/default", "", pat_, "GET");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("App.useRouteSet(\"widgetduplicate\""), std::string::npos);
  const auto pageLogs = Logs("widgetduplicate/default");
  ASSERT_EQ(pageLogs.size(), 1u);
  EXPECT_EQ(pageLogs[0].GetString("action"), "Access Page");
  EXPECT_NE(pageLogs[0].GetString("description").find("\"message\":\"View Page\""), std::string::npos);
  Answer a = Pat("widgetanalysis/getlistsummarybox", R"({"ReceiverCountry":["KE"]})");
  const auto rows = L(a.Map().Get("Data"));
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(a.Message(), "get list summary box available");
  EXPECT_EQ(a.Map().GetString("Action"), "Get Data");
  EXPECT_EQ(Text(rows[0]), R"({"desc":"# of Level 1 Processes","id":"UniqueLevel1Process","type":"processes"})");
  EXPECT_EQ(Text(rows[47]),
            R"({"desc":"% of Pending Confirmed","id":"UniqueOfValidated|pendingpercentenriched","type":"others"})");
  EXPECT_EQ(Text(rows[31]), R"({"desc":"# of Unnecessary FTE","id":"FTE|unnecessary","type":"resources"})");
  EXPECT_EQ(Text(a.Map().Get("Data")), Text(Pat("widgetduplicate/getlistsummarybox").Map().Get("Data")));
}

// Summary-box records over a few scopes: placeholder countries, inactive
// records, every kind of measure.
std::vector<M> BoxFixture() {
  const char* rc[] = {"KE", "SG", "Dummy Country"};
  const char* kinds[] = {"UniqueOfSLA", "Level1Process", "CEF", "DonutIntraGroup", "SumOfFTE", "UniqueOfValidated"};
  std::vector<M> out;
  for (int i = 0; i < 48; ++i) {
    M key{{"sbox", Value(kinds[i % 6])}, {"active", Value(i % 11 == 7 ? "N" : "Y")},
          {"receivercountry", Value(rc[i % 3])}, {"suppliercountry", Value(i % 4 ? "IN" : "Dummy Country Offshore")},
          {"categoryname_", Value(i % 2 ? "Retail" : "Markets")}};
    auto ids = [&](int n, int mod) {
      List l = List::Make();
      for (int j = 0; j < n; ++j) l.push_back(Value("m" + std::to_string((i + j * 3) % mod)));
      return Value(l);
    };
    M doc{{"_id", Value("b" + std::to_string(i))}, {"key", Value(key)}};
    doc.Set("value", std::string(kinds[i % 6]) == "SumOfFTE" ? Value(0.5 * (i % 5)) : ids(3, 13));
    doc.Set("notnecessary", ids(4, 17));
    doc.Set("necessary", ids(2, 17));
    doc.Set("PercentOfOCIRComplaintSLA", ids(2, 9));
    doc.Set("PercentOfNoSLA", ids(1, 7));
    doc.Set("PercentOfNon-ComplaintSLA", ids(3, 5));
    doc.Set("validated", ids(1, 10));
    doc.Set("enriched", ids(2, 10));
    doc.Set("totalall", ids(3, 19));
    out.push_back(doc);
  }
  return out;
}

// The widget boxes kept for the stored records' contents are, byte for byte,
// the boxes folded anew for the same request, until the records change.
TEST_F(ScenariosTest, WidgetBoxesKeptUntilTheStoredRecordsChange) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;  // kept only over the database's own connection
  std::vector<M> docs = BoxFixture();
  for (const M& d : docs) Put("dataocirtrancesummarybox", d);
  std::vector<std::string> bodies;
  for (const Value& e : L(Pat("widgetanalysis/getlistsummarybox").Map().Get("Data"))) {
    for (const char* scope : {"", R"("ReceiverCountry":["KE"],"Suppliertype":["Teams"],)"}) {
      bodies.push_back(std::string("{") + scope + "\"BoxType\":\"" + e.ToMap().GetString("id") + "\"}");
    }
  }
  ASSERT_GT(bodies.size(), 10u);
  // The answer but its start time.
  auto ask = [&](const std::string& route, const std::string& body) {
    M env = Pat(route + "/getwidgetsummarybox", body).Map();
    EXPECT_FALSE(env.Get("StartTime").IsNil());
    env.Unset("StartTime");
    return toolkit::JsonString(Value(env));
  };
  auto fresh = [&](const std::string& body) {
    kept.Clear();
    return ask("widgetanalysis", body);
  };
  auto check = [&](const char* stage) {
    std::map<std::string, std::string> made;
    for (const std::string& body : bodies) made[body] = fresh(body);
    kept.Clear();
    for (const std::string& body : bodies) EXPECT_EQ(ask("widgetanalysis", body), made[body]);
    const std::uint64_t hits = kept.Counts().hits;
    for (const std::string& body : bodies) {
      EXPECT_EQ(ask("widgetanalysis", body), made[body]) << stage << body;
      EXPECT_EQ(ask("widgetduplicate", body), made[body]) << stage << body;
    }
    EXPECT_EQ(kept.Counts().hits, hits + 2 * bodies.size()) << stage;
    return made;
  };
  const auto before = check("first records");
  for (const std::string& body : bodies) ask("widgetanalysis", body);
  // Another member in every record's lists.
  for (const M& d : docs) {
    M copy = M::Make();
    for (const std::string& k : d.Keys()) copy.Set(k, d.Get(k));
    for (const char* f : {"value", "necessary", "notnecessary", "validated", "totalall"}) {
      List l = List::Make();
      for (const Value& v : L(copy.Get(f))) l.push_back(v);
      l.push_back(Value("another member"));
      copy.Set(f, Value(l));
    }
    Put("dataocirtrancesummarybox", copy);
  }
  // Asked before the records are folded anew: what was kept is not answered.
  std::map<std::string, std::string> asked;
  for (const std::string& body : bodies) asked[body] = ask("widgetanalysis", body);
  const auto after = check("changed records");
  for (const std::string& body : bodies) EXPECT_EQ(asked[body], after.at(body)) << body;
  std::size_t changed = 0;
  for (const std::string& body : bodies) changed += before.at(body) != after.at(body);
  EXPECT_GT(changed, 0u);
  base_->Ctx.Connection = faulty_;
}

TEST_F(ScenariosTest, WidgetBoxValuesFoldTheStoredRecordsOfTheScope) {
  const std::vector<M> docs = BoxFixture();
  for (const M& d : docs) Put("dataocirtrancesummarybox", d);
  struct Scope {
    std::string body;
    std::function<bool(const M&)> takes;
  };
  auto notPlaceholder = [](const M& k) {
    return k.GetString("receivercountry") != "Dummy Country" &&
           k.GetString("suppliercountry") != "Dummy Country Offshore";
  };
  const std::vector<Scope> scopes = {
      {"{}", notPlaceholder},
      {R"({"ReceiverCountry":["Dummy Country","KE"],"Categoryname":["Retail"]})",
       [](const M& k) {
         return (k.GetString("receivercountry") == "Dummy Country" || k.GetString("receivercountry") == "KE") &&
                k.GetString("suppliercountry") != "Dummy Country Offshore" && k.GetString("categoryname_") == "Retail";
       }},
      {R"({"SupplierCountry":["nowhere"]})", [](const M&) { return false; }},
  };
  for (const Scope& scope : scopes) {
    // The oracle: member sets and sums per base code over the records in scope.
    std::map<std::string, std::map<std::string, std::set<std::string>>> sets;
    std::map<std::string, double> sums;
    for (const M& d : docs) {
      const M k = d.Get("key").ToMap();
      if (k.GetString("active") != "Y" || !scope.takes(k)) continue;
      const std::string box = k.GetString("sbox");
      for (const char* f : {"value", "notnecessary", "necessary", "PercentOfOCIRComplaintSLA", "PercentOfNoSLA",
                            "PercentOfNon-ComplaintSLA", "validated", "enriched", "totalall"}) {
        for (const Value& v : L(d.Get(f))) sets[box][f].insert(toolkit::ToString(v));
      }
      if (box == "SumOfFTE") sums[box] += d.GetFloat64("value");
    }
    auto n = [&](const char* box, const char* f) { return std::int64_t(sets[box][f].size()); };
    auto pct = [](std::int64_t part, std::int64_t total) {
      return total > 0 ? Text(Value(double(part * 100 / total))) : std::string("0");
    };
    const std::int64_t donut = n("DonutIntraGroup", "PercentOfOCIRComplaintSLA") + n("DonutIntraGroup", "PercentOfNoSLA") +
                               n("DonutIntraGroup", "PercentOfNon-ComplaintSLA");
    const double s = double(n("UniqueOfValidated", "validated")), t = double(n("UniqueOfValidated", "totalall"));
    const std::vector<std::pair<std::string, std::string>> want = {
        {"UniqueOfSLA", std::to_string(n("UniqueOfSLA", "value"))},
        {"Level1Process|necessary", std::to_string(n("Level1Process", "necessary"))},
        {"Level1Process|unnecessary",
         std::to_string(n("Level1Process", "notnecessary") - n("Level1Process", "necessary"))},
        {"CEF|unnecessary", std::to_string(n("CEF", "notnecessary"))},
        {"DonutIntraGroup|PercentOfNoSLA", pct(n("DonutIntraGroup", "PercentOfNoSLA"), donut)},
        {"DonutIntraGroup", "100"},
        {"SumOfFTE", Text(Value(sums["SumOfFTE"]))},
        {"UniqueOfValidated|pendingvalidated",
         std::to_string(n("UniqueOfValidated", "totalall") - n("UniqueOfValidated", "validated"))},
        {"UniqueOfValidated|percentvalidated", t > 0 ? Text(Value(s / t * 100)) : "0"},
        {"UniqueOfContracts", "0"},
    };
    for (const auto& [box, figure] : want) {
      std::string body = scope.body;
      body.insert(body.size() - 1, std::string(body.size() > 2 ? "," : "") + "\"BoxType\":\"" + box + "\"");
      Answer a = Pat("widgetanalysis/getwidgetsummarybox", body);
      EXPECT_FALSE(a.IsError()) << a.body;
      EXPECT_EQ(a.Message(), "get summary box by widget");
      EXPECT_EQ(Text(a.Map().Get("Data")), figure) << box << " " << scope.body;
    }
    // Every catalogue box answers alike through both sets, with no NaN.
    for (const Value& e : L(Pat("widgetanalysis/getlistsummarybox").Map().Get("Data"))) {
      std::string body = scope.body;
      body.insert(body.size() - 1, std::string(body.size() > 2 ? "," : "") + "\"BoxType\":\"" +
                                       e.ToMap().GetString("id") + "\"");
      Answer a = Pat("widgetanalysis/getwidgetsummarybox", body);
      Answer b = Pat("widgetduplicate/getwidgetsummarybox", body);
      EXPECT_FALSE(a.IsError()) << body;
      EXPECT_EQ(Text(a.Map().Get("Data")), Text(b.Map().Get("Data"))) << body;
      EXPECT_EQ(a.body.find("NaN"), std::string::npos);
      EXPECT_EQ(a.body.find("nf"), std::string::npos);
    }
  }
  // Failures.
  Answer a = Pat("widgetanalysis/getwidgetsummarybox", R"({"BoxType":5})");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Map().GetString("Action"), "");
  a = Pat("widgetanalysis/getwidgetsummarybox", R"({"BoxType":"UniqueOfSLA","GPO":[{"$ne":""}]})");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message(), "115. cannot nest $ under $in");
  faulty_->NoCursor("dataocirtrancesummarybox");
  a = Pat("widgetanalysis/getwidgetsummarybox", R"({"BoxType":"UniqueOfSLA"})");
  EXPECT_EQ(a.Message(), "109. Cursor Not initialized..");
  EXPECT_EQ(a.Map().GetString("Action"), "Get Data");
  faulty_->Clear();
  faulty_->FailFetchAfter("dataocirtrancesummarybox", 1);
  a = Pat("widgetanalysis/getwidgetsummarybox", R"({"BoxType":"UniqueOfSLA"})");
  EXPECT_TRUE(a.IsError());
  EXPECT_NE(a.Message().find(testsupport::kInjectedFetch), std::string::npos);
}

TEST_F(ScenariosTest, WidgetTemplatesRecipientsDatesAndOwners) {
  // Templates: saved through one set, listed and opened through the other.
  Answer a = Pat("widgetanalysis/savewidgettemplate", R"({"TemplateName":"Alpha","status":"Active","boxes":["CEF"]})");
  ASSERT_FALSE(a.IsError()) << a.body;
  a = Pat("widgetduplicate/savewidgettemplate", R"({"TemplateName":"Zeta"})");
  ASSERT_FALSE(a.IsError()) << a.body;
  // Names are per owner: Bob keeps an Alpha of his own beside Pat's.
  a = Call("widgetduplicate/savewidgettemplate", R"({"TemplateName":"Alpha"})", bob_);
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), "Alpha");
  a = Pat("widgetduplicate/savewidgettemplate", R"({"TemplateName":"Bad","x":{"$set":1}})");
  EXPECT_EQ(a.Message(), "save unsuccess");
  a = Pat("widgetanalysis/savewidgettemplate", R"({"TemplateName":)");
  EXPECT_TRUE(a.IsError());
  EXPECT_NE(a.Message(), "save unsuccess");
  EXPECT_TRUE(Doc("widgettemplate", "").empty());
  a = Pat("widgetduplicate/gettemplatename");
  EXPECT_EQ(Text(a.Map().Get("Data")), R"([{"_id":"Alpha","status":"Active"},{"_id":"Zeta"}])");
  a = Pat("widgetanalysis/gettemplatename");
  EXPECT_EQ(Text(a.Map().Get("Data")), R"([{"_id":"Alpha","status":"Active"},{"_id":"Zeta"}])");
  a = Pat("widgetanalysis/getdetailstemplatename", R"({"id":"Zeta"})");
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("TemplateName"), "Zeta");
  a = Call("widgetduplicate/getdetailstemplatename", R"({"Id":"Alpha"})", bob_);
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(Text(a.Map().Get("Data")), Text(Value(M{{"TemplateName", Value("Alpha")}, {"_id", Value("Alpha")},
                                                     {"username", Value("bob")}})));
  a = Call("widgetanalysis/gettemplatename", "", bob_);
  EXPECT_EQ(Text(a.Map().Get("Data")), R"([{"_id":"Alpha"}])");
  a = Call("widgetduplicate/getdetailstemplatename", R"({"Id":"Zeta"})", bob_);
  EXPECT_EQ(a.Message().rfind("115. ", 0), 0u);
  // A template stored under its bare name before stays its owner's, listed
  // by name and replaced in place.
  Put("widgettemplate", M{{"_id", Value("Legacy")}, {"TemplateName", Value("Legacy")}, {"username", Value("pat")}});
  a = Pat("widgetanalysis/savewidgettemplate", R"({"TemplateName":"Legacy","status":"Active"})");
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(Doc("widgettemplate", "Legacy").GetString("status"), "Active");
  a = Pat("widgetanalysis/gettemplatename");
  EXPECT_EQ(Text(a.Map().Get("Data")),
            R"([{"_id":"Alpha","status":"Active"},{"_id":"Legacy","status":"Active"},{"_id":"Zeta"}])");
  a = Call("widgetanalysis/savewidgettemplate", R"({"TemplateName":"Legacy"})", bob_);
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(Doc("widgettemplate", "Legacy").GetString("status"), "Active");

  // Recipients: users first, then the caller's active lists with their members.
  Put("distributionlist", M{{"_id", Value("d2")}, {"DLName", Value("Ops")}, {"owned", Value("pat")},
                            {"status", Value("Active")},
                            {"members", Value(List{Value(M{{"email", Value("a@x.test")}, {"fullname", Value("A")}}),
                                                   Value("stray"), Value(M{{"email", Value("b@x.test")}})})},
                            {"templates", Value(List{Value(M{{"templateName", Value("Alpha")}})})}});
  Put("distributionlist", M{{"_id", Value("d1")}, {"DLName", Value("Old")}, {"owned", Value("pat")},
                            {"status", Value("active")},
                            {"templates", Value(List{Value(M{{"templateName", Value("Alpha")}})})}});
  Put("distributionlist", M{{"_id", Value("d3")}, {"DLName", Value("Empty")}, {"owned", Value("pat")},
                            {"status", Value("Active")},
                            {"templates", Value(List{Value(M{{"templateName", Value("Zeta")}}),
                                                     Value(M{{"templateName", Value("Alpha")}})})}});
  a = Pat("widgetanalysis/getlistemail");
  const auto entries = L(a.Map().Get("Data"));
  auto users = Docs("acl_users");
  std::sort(users.begin(), users.end(),
            [](const M& x, const M& y) { return x.GetString("_id") < y.GetString("_id"); });
  ASSERT_EQ(entries.size(), users.size() + 2) << a.body;
  for (std::size_t i = 0; i < users.size(); ++i) {
    EXPECT_EQ(entries[i].ToMap().GetString("fullname"), users[i].GetString("fullname"));
    EXPECT_EQ(entries[i].ToMap().GetInt("status"), 0);
    EXPECT_EQ(entries[i].ToMap().GetString("_id").size(), 32u);
  }
  const M ops = entries[users.size()].ToMap();
  EXPECT_EQ(ops.GetString("fullname"), "Ops");
  EXPECT_EQ(ops.GetString("email"), "Distribution List");
  EXPECT_EQ(Text(ops.Get("member")), R"([{"email":"a@x.test","fullname":"A"},{"email":"b@x.test","fullname":""}])");
  EXPECT_EQ(Text(entries[users.size() + 1].ToMap().Get("member")), "[]");
  EXPECT_NE(entries[0].ToMap().GetString("_id"),
            L(Pat("widgetduplicate/getlistemail").Map().Get("Data"))[0].ToMap().GetString("_id"));
  EXPECT_EQ(Text(Pat("widgetanalysis/getdlname", R"({"Id":"Alpha"})").Map().Get("Data")), R"(["Ops","Empty"])");
  EXPECT_EQ(Text(Pat("widgetduplicate/getdlname", R"({"Id":"none"})").Map().Get("Data")), "[]");

  // Data dates in local time (the zone pinned for the test).
  ::setenv("TZ", "Asia/Singapore", 1);
  ::tzset();
  a = Pat("widgetanalysis/getdategenerate");
  EXPECT_EQ(Text(a.Map().Get("Data")), R"(["Viz Data as of -","Mapping Process Data as of -"])");
  // 2019-03-05 06:07:09 UTC is 14:07:09 in Singapore.
  Put("AutoLoaderLog", M{{"_id", Value("l1")}, {"timestamp", Value(toolkit::Time::FromUnixNano(1551766029LL * 1000000000LL))}});
  Put("AutoLoaderLog", M{{"_id", Value("l2")}, {"timestamp", Value(toolkit::Time::FromUnixNano(1451766029LL * 1000000000LL))}});
  a = Pat("widgetduplicate/getdategenerate");
  EXPECT_EQ(Text(a.Map().Get("Data")),
            R"(["Viz Data as of 05 Mar 2019 14:07:09","Mapping Process Data as of 05 Mar 2019 14:07:09"])");
  ::unsetenv("TZ");
  ::tzset();

  // Process owners of the scope, null first.
  const std::vector<M> raw = RawFixture();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    M d = raw[i];
    if (i % 6) d.Set("pfpprocessowner", Value("Owner " + std::to_string(i % 4)));
    Put("RawOCIRTranche", d);
  }
  for (const std::string& body : {std::string("{}"), std::string(R"({"Categoryname":["Retail"],"Cefcritical":["Y"]})")}) {
    std::set<std::string> owners;
    bool missing = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const M& d = raw[i];
      if (d.GetString("active") != "Y") continue;
      if (body != "{}" && (d.GetString("categoryname_") != "Retail" || d.GetString("cefcritical") != "Y")) continue;
      if (i % 6) owners.insert("Owner " + std::to_string(i % 4));
      else missing = true;
    }
    std::string want = "[";
    if (missing) want += R"({"_id":null})";
    for (const std::string& o : owners) want += std::string(want.size() > 1 ? "," : "") + R"({"_id":")" + o + "\"}";
    want += "]";
    EXPECT_EQ(Pat("widgetanalysis/getmapper", body).body, want) << body;
  }
  faulty_->NoCursor("RawOCIRTranche");
  const Answer nc = Pat("widgetanalysis/getmapper");
  EXPECT_TRUE(nc.IsError()) << nc.body;
  EXPECT_EQ(nc.Message(), "109. Cursor Not initialized..");
  EXPECT_TRUE(nc.Map().Get("Data").IsNil());
  EXPECT_NE(Logs("widgetanalysis/getmapper").back().GetString("description").find("109. Cursor"), std::string::npos);
}

}  // namespace
