// The summary boxes, barriers, FTE charts, donuts and asset charts of the
// OCIR analysis page and their widget copies through the framework's route
// table over an embedded database. Expected answers are folded here from
// the stored documents with plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <tuple>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "acl/testing_store.h"
#include "config/config.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/base/base.h"
#include "edition/routes/breakdown.h"
#include "edition/routes/charts.h"
#include "edition/routes/detailgrid.h"
#include "edition/routes/widgets.h"
#include "chart_fixture.h"
#include "faultconn.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

using chartstest::kLogin;
using chartstest::L;
using chartstest::Num;
using chartstest::RawDoc;
using chartstest::Round6;
using ChartsTest = chartstest::ChartsTest;

// Every chart route of the analysis page (40) and whether its widget copy
// exists (37 do); a missing copy answers 404.
struct GateRow {
  std::string route;
  bool copy;
};
// The gate test takes its whole coverage from this table, in both of its loops. A route added to
// the page belongs here with its copy flag; with false the test expects the copy's path to be
// unknown.
const std::vector<GateRow> kGateRoutes = {
    {"servicefte", true},           {"ftebycountry", true},
    {"ftebycountrylegal", true},    {"getsummarybox", true},
    {"getsummaryboxrev01", true},   {"barriersbar", true},
    {"popupbarrier", true},         {"getdonutservicesfte", true},
    {"modalforfte", true},          {"getdonutl3processes", true},
    {"getdonutl3processes2", false}, {"getdonutservices", true},
    {"getassetsutilized", true},    {"getdetailassetutilized", true},
    {"modalassetsutilized", true},  {"cefassessmentchart", true},
    {"getcriticalprovider", true},  {"getcriticalproviderfte", true},
    {"getlocationfte", true},       {"processbygbs", true},
    {"processbygbs2", false},       {"buildingbycountry", true},
    {"systemsperbusiness", true},   {"tpsbybusiness", true},
    {"tpsbycountry", true},         {"suppliercountries", true},
    {"suppliertype", false},        {"summary", true},
    {"processnamesuppliertype", true}, {"suppliernamesuppliertype", true},
    {"getdetailchart", true},       {"modalprocessname", true},
    {"modalthirdlevel", true},      {"modalsla", true},
    {"modalcontract", true},        {"receivercategory", true},
    {"levelbycountry", true},       {"receivercategoryproduct", true},
    {"getproductnamecef", true},    {"getproductnamecefdetail", true}};

// One table over every route of both sets: without a session each answers
// 307 to the login page and writes nothing; with one, each first-set route
// writes exactly one action record (none for the two unlogged routes), a
// copy writes none.
TEST_F(ChartsTest, SessionGateAndActionRecordsOverEveryRoute) {
  for (const GateRow& r : kGateRoutes) {
    // This first pass runs without a session. The missing copies are the exception: they are asked
    // with the visitor's cookie, so their 404 means an unknown route and cannot be mixed up with
    // the redirect to the login page.
    for (const std::string set : {"ociranalysis/", "widgetduplicate/"}) {
      if (set == "widgetduplicate/" && !r.copy) {
        EXPECT_EQ(Call(set + r.route, "{}").status, 404) << r.route;
        continue;
      }
      const Answer a = Call(set + r.route, "{}", "");
      EXPECT_EQ(a.status, 307) << set << r.route;
      EXPECT_EQ(a.location, kLogin) << set << r.route;
    }
  }
  // Checked between the two loops, while nothing but refused and unknown calls has been made.
  // After the next loop the collection holds the records of the answered calls.
  EXPECT_TRUE(Docs("acl_logs").empty());
  for (const GateRow& r : kGateRoutes) {
    // One call per route, because the record count below is exact. A second call to the same route
    // in this loop would make the expected 1 a 2.
    EXPECT_EQ(Call("ociranalysis/" + r.route, "{}").status, 200) << r.route;
    if (r.copy) {
      EXPECT_EQ(Call("widgetduplicate/" + r.route, "{}").status, 200) << r.route;
    }
    const bool unlogged = r.route == "summary" || r.route == "getsummarybox";
    EXPECT_EQ(Logs("ociranalysis/" + r.route).size(), unlogged ? 0u : 1u) << r.route;
    EXPECT_TRUE(Logs("widgetduplicate/" + r.route).empty()) << r.route;
  }
  // The loop above looks up the copies' records by their full path. This search matches the set's
  // name anywhere in the reference, so a record written under another form of the path is found
  // too.
  EXPECT_TRUE(
      Docs("acl_logs", M{{"reference", Value(M{{"$regex", Value("widgetduplicate")}})}}).empty());
  // The record carries the action and the final status.
  for (const char* r : {"servicefte", "levelbycountry"}) {
    const auto logs = Logs(std::string("ociranalysis/") + r);
    ASSERT_EQ(logs.size(), 1u) << r;
    EXPECT_NE(logs[0].GetString("description").find(R"("message":"Get Data Success")"),
              std::string::npos) << r;
    EXPECT_EQ(logs[0].GetString("action"), "Get Data") << r;
  }
}

TEST_F(ChartsTest, FailurePoliciesPerRouteAndSet) {
  // Without a connection no query gives a cursor.
  base_->Ctx.Connection.reset();
  // Every route answers the failure: no null, no empty list, no zero shape
  // that the page would take for "no rows".
  const std::vector<std::string> routes = {
      "ociranalysis/servicefte",          "widgetduplicate/servicefte",
      "ociranalysis/ftebycountry",        "widgetduplicate/ftebycountry",
      "ociranalysis/ftebycountrylegal",   "widgetduplicate/ftebycountrylegal",
      "ociranalysis/getdonutservicesfte", "widgetduplicate/getdonutservicesfte",
      "ociranalysis/modalforfte",         "widgetduplicate/modalforfte",
      "ociranalysis/getdonutl3processes", "widgetduplicate/getdonutl3processes",
      "ociranalysis/getdonutl3processes2", "ociranalysis/getdonutservices",
      "widgetduplicate/getdonutservices", "ociranalysis/getassetsutilized",
      "widgetduplicate/getassetsutilized", "ociranalysis/getdetailassetutilized",
      "widgetduplicate/getdetailassetutilized", "ociranalysis/modalassetsutilized",
      "widgetduplicate/modalassetsutilized", "ociranalysis/popupbarrier",
      "widgetduplicate/popupbarrier",
  };
  for (const std::string& route : routes) {
    // One body serves the whole list: the asset modal chooses by Flag, the barrier grid needs a
    // page size, and the other routes get along with both fields present.
    Answer a = Call(route, R"({"Flag":"Buildings","Take":10})");
    EXPECT_EQ(a.status, 200) << route;
    const M env = a.json.ToMap();
    // AsBool gives a pointer that is null when the field is missing or no boolean. Testing it
    // first turns an answer without IsError into a failed check instead of a null dereference.
    EXPECT_TRUE(env.Get("IsError").AsBool() && *env.Get("IsError").AsBool()) << route << " " << a.body;
    // A search and not an equality, since the routes differ in the prefix: servicefte says "109.
    // Cursor Not initialized..", popupbarrier the same text without a number.
    EXPECT_NE(env.GetString("Message").find("Cursor Not initialized.."), std::string::npos)
        << route << " " << a.body;
    EXPECT_TRUE(env.Get("Data").IsNil()) << route << " " << a.body;
  }
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    M env = Map(std::string(set) + "barriersbar", R"({"Flag":"barriertype"})");
    EXPECT_TRUE(env.Get("IsError").AsBool() && *env.Get("IsError").AsBool()) << set;
    EXPECT_EQ(env.GetString("Message"), "Cursor Not initialized..") << set;
    EXPECT_EQ(env.GetString("Action"), "Get Data") << set;
    // The failure alone, never an empty list of bars beside it.
    EXPECT_TRUE(env.Get("Data").IsNil()) << set;
    // The two routes fill the envelope differently. The bars give the bare text with the action
    // "Get Data"; the summary box gives the text with its "109. " number and an empty action. Code
    // reading these envelopes cannot count on one form.
    M box = Map(std::string(set) + "getsummarybox", "{}");
    EXPECT_EQ(box.GetString("Message"), "109. Cursor Not initialized..") << set;
    EXPECT_EQ(box.GetString("Action"), "") << set;
  }
  // The first set's records keep the failures.
  for (const char* r : {"ociranalysis/servicefte", "ociranalysis/getassetsutilized"}) {
    const auto logs = Logs(r);
    ASSERT_EQ(logs.size(), 1u) << r;
    EXPECT_NE(logs[0].GetString("description").find("109. Cursor Not initialized.."),
              std::string::npos);
  }
  EXPECT_NE(Logs("ociranalysis/popupbarrier")[0].GetString("description").find(
                R"("message":"Cursor Not initialized..")"),
            std::string::npos);
  // The connection comes back before the bad bodies are tried, so that a failure from here on can
  // come from the body alone.
  base_->Ctx.Connection = conn_;

  // A body that is not JSON.
  Answer a = Call("ociranalysis/popupbarrier", "not json");
  // The barrier grid answers a bad body with a plain JSON text, not with an envelope, hence the
  // check for a string. The rfind with position 0 asks whether the text starts with the prefix.
  ASSERT_TRUE(a.json.AsString()) << a.body;
  EXPECT_EQ(a.json.AsString()->rfind("Payload Decode Error: ", 0), 0u);
  a = Call("widgetduplicate/popupbarrier", "not json");
  ASSERT_TRUE(a.json.AsString()) << a.body;
  M env = Map("ociranalysis/getsummarybox", "not json");
  EXPECT_EQ(env.GetString("Message").rfind("Payload Decode Error: ", 0), 0u);
  EXPECT_TRUE(env.Get("Data").IsNil());
  // The other routes go on with no filter; the record keeps the failure.
  EXPECT_EQ(Rows("ociranalysis/getassetsutilized", "not json").size(), 4u);
  const auto logs = Logs("ociranalysis/getassetsutilized");
  // The first record is from the call without a connection in the loop above, the second from the
  // body that is not JSON. A further call to this route earlier in the test would shift the index
  // used below.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[1].GetString("description").find("Payload Decode Error: "), std::string::npos);
}

TEST_F(ChartsTest, FetchFailuresAndRefusedLists) {
  // Five records go into each of three collections, more than any of the fault limits set below,
  // so that a read broken after two or three rows has really lost some. A collection with fewer
  // records than its limit would be read to the end and hide the failure.
  for (int i = 0; i < 5; ++i) {
    Put("RawOCIRTranche", RawDoc(i, {{"suppliercountry", Value("C" + std::to_string(i))},
                                     {"servicefte", Value(double(i + 1))},
                                     {"buildingname", Value("B" + std::to_string(i))},
                                     {"pfpcritical", Value("Y")}}));
    Put("_assetsutilized", M{{"_id", Value(M{{"buildingid", Value("b" + std::to_string(i))}})}});
    Put("dataocirtrancereport", M{{"_id", Value("p" + std::to_string(i))}, {"barriertype", Value("No SLA")}});
  }
  // The wrapper passes reads on to the real connection and breaks those of a named collection
  // after the given number of rows. The limits are chosen per collection: 2 of 5 raw records, no
  // asset at all, 3 of 5 report rows.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  faulty->FailFetchAfter("RawOCIRTranche", 2);
  faulty->FailFetchAfter("_assetsutilized", 0);
  faulty->FailFetchAfter("dataocirtrancereport", 3);
  const std::string injected = testsupport::kInjectedFetch;

  // Rows read before a failure are no answer: the failure envelope ("115. "
  // and the error, no data), which the first set's record keeps.
  auto failed = [&](const std::string& route, const std::string& body, const std::string& text) {
    const M e = Map(route, body);
    EXPECT_TRUE(e.Get("IsError").AsBool() && *e.Get("IsError").AsBool()) << route;
    EXPECT_EQ(e.GetString("Message"), text) << route;
    EXPECT_TRUE(e.Get("Data").IsNil()) << route;
  };
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    failed(std::string(set) + "ftebycountry", "{}", "115. " + injected);
    // No zero bars for a read that failed at once.
    failed(std::string(set) + "getassetsutilized", "{}", "115. " + injected);
  }
  EXPECT_NE(Logs("ociranalysis/ftebycountry")[0].GetString("description").find("115. "),
            std::string::npos);
  // The boxes of part of the rows are no boxes: the error envelope says why.
  M boxes = Map("ociranalysis/getsummarybox", "{}");
  EXPECT_TRUE(boxes.Get("IsError").AsBool() && *boxes.Get("IsError").AsBool());
  EXPECT_EQ(boxes.GetString("Message"), "115. " + injected);
  // On success the boxes stand at the top level of this answer and not under Data, so a fold of
  // the two rows that were read would show up as a Buildings field.
  EXPECT_TRUE(boxes.Get("Buildings").IsNil());
  // Barriers: the failure's text without a number.
  faulty->FailFetchAfter("dataocirtrancereport", 0);
  M env = Map("ociranalysis/barriersbar", R"({"Flag":"barriertype"})");
  EXPECT_TRUE(*env.Get("IsError").AsBool());
  EXPECT_NE(env.GetString("Message").find(injected), std::string::npos);
  EXPECT_EQ(env.GetString("Message").rfind("115. ", 0), std::string::npos);
  faulty->FailFetchAfter("dataocirtrancereport", 3);
  failed("ociranalysis/popupbarrier", R"({"Take":10})", injected);
  const auto logs = Logs("ociranalysis/popupbarrier");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].GetString("description").find(R"("iserror":true)"), std::string::npos);
  // With the faults gone, the refusal tested next can only come from the check of the filter
  // itself and not from an injected error.
  faulty->Clear();

  // An operator document in a list never reaches the database.
  const int before = faulty->Queries("RawOCIRTranche");
  failed("ociranalysis/servicefte", R"({"ReceiverCountry":[{"$ne":""}]})",
         "115. cannot nest $ under $in");
  EXPECT_EQ(faulty->Queries("RawOCIRTranche"), before);
  EXPECT_NE(Logs("ociranalysis/servicefte")[0].GetString("description").find("115. cannot nest $ under $in"),
            std::string::npos);
  base_->Ctx.Connection = conn_;
}

TEST_F(ChartsTest, SummaryBoxesFromRawRecords) {
  // Resolution counts per supplier type: IGS not compliant (necessary),
  // FMI_TPS with a non-critical contract and IGS compliant (not necessary).
  Put("RawOCIRTranche",
      RawDoc(1, {{"suppliertype", Value("IGS")}, {"slainplace", Value("Y")}, {"slaocircompliant", Value("N")},
              {"pfpcritical", Value("Y")}, {"buildingname", Value("B1")}, {"servicefte", Value(1.25)},
              {"categoryname_", Value("Transaction Banking")}, {"cefcritical", Value("Y")},
              {"subgroupid", Value(7)}, {"slaid", Value("S1")}, {"supplierlegalentity", Value("LE1")}}));
  // The lower-case "y" in pfpcritical does not count as critical: this record's FTE goes to the
  // notnecessary side below. Its servicefte is the text "2.5" and is summed as a number all the
  // same.
  Put("RawOCIRTranche",
      RawDoc(2, {{"suppliertype", Value("FMI_TPS")}, {"contractresolutioncritical", Value("N")},
              {"pfpcritical", Value("y")}, {"buildingname", Value("B1")}, {"servicefte", Value("2.5")},
              {"categoryname_", Value("Transaction Banking")}, {"cefcritical", Value("N")},
              {"subgroupid", Value(7)}, {"supplierlegalentity", Value("LE2")}}));
  Put("RawOCIRTranche",
      RawDoc(3, {{"suppliertype", Value("IGS")}, {"slainplace", Value("Y")}, {"slaocircompliant", Value("Y")},
              {"pfpcritical", Value("N")}, {"buildingname", Value("B2")}, {"servicefte", Value(0.1234567)},
              {"categoryname_", Value("retail products")}, {"supplierlegalentity", Value("LE1")}}));
  // An inactive record with a building of its own. Were it folded in, B9 would make the
  // notnecessary side of Buildings 2 instead of 1. RawDoc sets active to "Y", so the value is
  // replaced afterwards.
  M inactive = RawDoc(4, {{"suppliertype", Value("IGS")}, {"buildingname", Value("B9")}});
  inactive.Set("active", Value("N"));
  Put("RawOCIRTranche", inactive);

  M got = Map("ociranalysis/getsummarybox", "{}");
  EXPECT_EQ(toolkit::JsonString(got.Get("Resolution")), R"({"necessary":1,"notnecessary":2})");
  // B1 seen on a pfp row; B2 never.
  EXPECT_EQ(toolkit::JsonString(got.Get("Buildings")), R"({"necessary":1,"notnecessary":1})");
  // LE1 occurs on the critical record 1 and on record 3, which is not critical. It counts as
  // necessary only, which leaves LE2 alone on the other side.
  EXPECT_EQ(toolkit::JsonString(got.Get("Suppliers")), R"({"necessary":1,"notnecessary":1})");
  // The same CEF item critical on one row, not on the other.
  EXPECT_EQ(toolkit::JsonString(got.Get("CEF")), R"({"necessary":1,"notnecessary":1})");
  // slaid|S1, iscrefid|, contractid| on the pfp row; slaid| on the others.
  EXPECT_EQ(toolkit::JsonString(got.Get("Contract")), R"({"necessary":3,"notnecessary":1})");
  const M fte = got.Get("FTE").ToMap();
  EXPECT_DOUBLE_EQ(Num(fte.Get("necessary")), 1.25);
  // Records 2 and 3 together: 2.5 + 0.123457 = 2.623457, the six-decimal form of 2.6234567.
  EXPECT_DOUBLE_EQ(Num(fte.Get("notnecessary")), Round6(2.5 + 0.123457));
  EXPECT_EQ(toolkit::JsonString(got.Get("FMIS")), R"({"necessary":0,"notnecessary":0})");
  // The copy answers the same.
  EXPECT_EQ(toolkit::JsonString(Json("widgetduplicate/getsummarybox", "{}")),
            toolkit::JsonString(Value(got)));

  // Teams under a Teams request: every row on the notnecessary side.
  Put("RawOCIRTranche", RawDoc(5, {{"suppliertype", Value("Teams")}}));
  // This record has an agreement in place, compliant and with doi set, while record 5 has none of
  // these fields. Both land on the same side, so under a Teams request the fields have no say.
  Put("RawOCIRTranche", RawDoc(6, {{"suppliertype", Value("Teams")}, {"slainplace", Value("Y")},
                               {"slaocircompliant", Value("Y")}, {"doi", Value("Y")}}));
  got = Map("ociranalysis/getsummarybox", R"({"Suppliertype":"Teams"})");
  EXPECT_EQ(toolkit::JsonString(got.Get("Resolution")), R"({"necessary":0,"notnecessary":2})");

  // Empty scope: zeros, Resolution nulls.
  got = Map("ociranalysis/getsummarybox", R"({"ReceiverCountry":["NOWHERE"]})");
  // The whole answer is compared as text, so a box that is added, dropped or given another zero
  // form changes the result. Note the one difference between the boxes: Resolution has nulls where
  // the others have zeros.
  EXPECT_EQ(toolkit::JsonString(Value(got)),
            R"({"Buildings":{"necessary":0,"notnecessary":0},"CEF":{"necessary":0,"notnecessary":0},)"
            R"("Contract":{"necessary":0,"notnecessary":0},"FMIS":{"necessary":0,"notnecessary":0},)"
            R"("FTE":{"necessary":0,"notnecessary":0},"Level1Process":{"necessary":0,"notnecessary":0},)"
            R"("Resolution":{"necessary":null,"notnecessary":null},"Suppliers":{"necessary":0,"notnecessary":0}})");
  // A list under Suppliertype is a decode failure: the error envelope.
  got = Map("ociranalysis/getsummarybox", R"({"Suppliertype":["IGS"]})");
  EXPECT_TRUE(got.Get("IsError").AsBool() && *got.Get("IsError").AsBool());
  EXPECT_EQ(got.GetString("Message").rfind("Payload Decode Error: ", 0), 0u);
}

// The boxes kept for the raw records' contents are, byte for byte, the boxes
// folded anew for the same request, each request its own; after a write they
// are the new records' boxes. Records with fields missing, null and of mixed
// kinds.
TEST_F(ChartsTest, SummaryBoxesKeptUntilTheRecordsChange) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // The kept answers are shared by the whole process. Clearing them first keeps answers left by an
  // earlier test from being taken for this one's.
  kept.Clear();
  // Ten values that are easily confused: 1, 1.0, "1" and true, null and the empty text. A fold
  // that treats two of them alike on one path and apart on another would give differing bytes.
  const Value kinds[] = {Value("Y"), Value(), Value(1), Value(1.0), Value("1"), Value(true),
                         Value(std::int64_t(7)), Value("N"), Value(""), Value(2.5)};
  const char* fields[] = {"pfpcritical", "cefcritical", "buildingname", "supplierlegalentity",
                          "parentprocessname", "slaid", "contractid", "servicefte",
                          "slainplace", "slaocircompliant", "doi", "systemexternalyn",
                          "contractresolutioncritical", "subgroupid", "receivercountry"};
  const char* types[] = {"IGS", "Systems", "Teams", "FMI_TPS", "TPS"};
  const char* categories[] = {"Transaction Banking", "Retail Products", "Other"};
  auto put = [&](int i) {
    M doc = RawDoc(i, {{"suppliertype", Value(types[i % 5])},
                       {"categoryname_", Value(categories[i % 3])}});
    for (std::size_t f = 0; f < std::size(fields); ++f) {
      // Spreads the ten kinds and "missing" over the fields without chance. For record 1, field 0
      // gives 7 % 11 = 7, so pfpcritical is "N"; field 1 gives 10, past the last kind, so
      // cefcritical is left out. As 7 and 11 share no factor, eleven records in a row bring each
      // field through all eleven cases.
      const std::size_t pick = (std::size_t(i) * 7 + f * 3) % (std::size(kinds) + 1);
      if (pick < std::size(kinds)) doc.Set(fields[f], kinds[pick]);  // else missing
    }
    // Overwrites the country the loop above gave, so that ten of the forty records answer to "C1".
    // Of the rest, records 9 and 31 keep the number 7, which is what makes the filter with "C1"
    // and 7 differ from the one with "C1" alone.
    if (i % 4 == 0) doc.Set("receivercountry", Value("C1"));
    Put("RawOCIRTranche", doc);
  };
  for (int i = 1; i <= 40; ++i) put(i);

  // Seven requests that each need an answer of their own. Two of them differ just in how a number
  // is written, 1 against 1.0, and each is held to the answer that was folded for it with nothing
  // kept.
  const char* bodies[] = {"{}", R"({"Suppliertype":"Teams"})", R"({"Suppliertype":"IGS"})",
                          R"({"ReceiverCountry":["C1"]})", R"({"ReceiverCountry":["C1",7]})",
                          R"({"ReceiverCountry":[1]})", R"({"ReceiverCountry":[1.0]})"};
  const char* routes[] = {"ociranalysis/getsummarybox", "widgetduplicate/getsummarybox"};
  // Folded with nothing kept.
  auto fresh = [&](const std::string& route, const std::string& body) {
    kept.Clear();
    const Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  };
  // Runs in three rounds: fold each body with nothing kept and note the bytes, ask them one after
  // the other while the kept answers gather, then ask all again on both route sets. It returns the
  // noted bytes for comparison with later stages.
  auto check = [&](const std::string& stage) {
    std::map<std::string, std::string> made;
    for (const char* body : bodies) made[body] = fresh(routes[0], body);
    // The fold of one request answers it alone: each kept in turn, then all
    // asked again from what was kept.
    kept.Clear();
    for (const char* body : bodies) EXPECT_EQ(Call(routes[0], body).body, made[body]) << stage << body;
    const std::uint64_t hits = kept.Counts().hits;
    for (const char* route : routes) {
      for (const char* body : bodies) {
        EXPECT_EQ(Call(route, body).body, made[body]) << stage << " " << route << " " << body;
      }
    }
    // Two route sets by seven bodies make 14 asks, and each has to be a hit. The kept answers were
    // made through the first set alone, so this also shows that the copies are served from the
    // same ones.
    EXPECT_EQ(kept.Counts().hits, hits + 2 * std::size(bodies)) << stage;
    return made;
  };
  const auto before = check("first records");
  // Guards against a test that proves nothing. If these requests happened to share an answer,
  // handing out the wrong kept one would go unnoticed above.
  EXPECT_NE(before.at("{}"), before.at(R"({"Suppliertype":"Teams"})"));
  EXPECT_NE(before.at("{}"), before.at(R"({"ReceiverCountry":["C1"]})"));
  EXPECT_NE(before.at(R"({"ReceiverCountry":["C1"]})"), before.at(R"({"ReceiverCountry":["C1",7]})"));

  // Any write makes the next ask fold the records anew: an added record, a
  // changed one, a removed one.
  for (const char* body : bodies) Call(routes[0], body);
  Put("RawOCIRTranche", RawDoc(41, {{"suppliertype", Value("IGS")}, {"pfpcritical", Value("Y")},
                                   {"buildingname", Value("a new building")}, {"servicefte", Value(1.5)}}));
  for (const char* body : bodies) {
    // The answer is taken before fresh() is called, since fresh() clears what is kept. In the
    // other order there would be no old answer left to meet.
    const std::string got = Call(routes[1], body).body;
    EXPECT_EQ(got, fresh(routes[1], body)) << "after the insert " << body;
  }
  EXPECT_NE(Call(routes[0], "{}").body, before.at("{}"));
  const std::string afterInsert = Call(routes[0], "{}").body;
  // The update changes just the FTE, from 1.5 to 4, on a record that is already there. The number
  // of records stays the same, so a check of the count alone would miss this write.
  Set("RawOCIRTranche", "r41", M{{"servicefte", Value(4.0)}});
  EXPECT_NE(Call(routes[0], "{}").body, afterInsert);
  const std::string afterUpdate = Call(routes[0], "{}").body;
  EXPECT_EQ(afterUpdate, fresh(routes[0], "{}"));
  // A false result means no error. With r41 gone the records are those of the first stage, and the
  // answer has to return to the bytes noted then.
  ASSERT_FALSE(Raw()->RemoveOne(DbName(), "RawOCIRTranche", M{{"_id", Value("r41")}}));
  EXPECT_EQ(Call(routes[0], "{}").body, before.at("{}"));
}

// The boxes of both kinds' collections (the raw records, the run's summary-box
// rows) made once and asked again.
struct KeptBoxRoute {
  const char* route;
  const char* body;
  // The collection the answer is read from, which the tests unload or break. It is left empty
  // where a test just needs the ask itself.
  const char* collection;
  int reads = 1;  // the kept reads of one ask
};
// Two rows read the raw records and two the summary-box rows, and PutKeptBoxRecords fills both
// collections, so one seeding serves the whole table.
const KeptBoxRoute kKeptBoxRoutes[] = {
    {"ociranalysis/getsummarybox", "{}", "RawOCIRTranche"},
    {"widgetduplicate/getsummarybox", R"({"Suppliertype":"IGS"})", "RawOCIRTranche"},
    {"widgetduplicate/getwidgetsummarybox", R"({"BoxType":"UniqueOfSLA"})", "dataocirtrancesummarybox"},
    {"widgetduplicate/getwidgetsummarybox", R"({"BoxType":"Level1Process"})", "dataocirtrancesummarybox"},
};

// The store's line for a collection in its memory account ("" without one).
std::string AccountLine(const std::string& coll) {
  const std::string all = docstore::embedded::MemoryAccount();
  // The leading spaces and the colon are part of the search, so that a collection whose name is
  // contained in a longer one is not found on the wrong line. The cut ends at the line break.
  const std::size_t at = all.find("   " + coll + ": ");
  return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
}

// The indexes an analyst's first pick meets are made ahead: two counts that
// match nothing have the store build a declared index over the collection's
// state, while a path no index leads with builds none; the documents and
// their answers stay as they were.
TEST_F(ChartsTest, QueryIndexesAreMadeAheadOfTheFirstPick) {
  // The index is declared before the records are put. Declaring it does not build it for queries:
  // the account still shows none after the first count below.
  docstore::IndexDef ix;
  ix.name = "indexwidgetcountry";
  ix.keys = {"_id.receivercountry"};
  ASSERT_FALSE(Raw()->EnsureIndex(DbName(), "_tpsbycountry", ix));
  // Numbers 0, 3, and so on up to 39 are 14 records for UG, which leaves 26 of the 40 for KE.
  for (int i = 0; i < 40; ++i) {
    Put("_tpsbycountry", M{{"_id", Value(M{{"receivercountry", Value(i % 3 ? "KE" : "UG")},
                                           {"supplierid", Value("s" + std::to_string(i))}})}});
  }
  const M ke{{"_id.receivercountry", Value("KE")}};
  // A real count with the filter runs before the account is looked at. It shows that one ask is
  // not enough for the store to build the index, which is why the warm-up is needed.
  ASSERT_EQ(Raw()->Count(DbName(), "_tpsbycountry", ke).value, 26);
  ASSERT_NE(AccountLine("_tpsbycountry").find(" 0 query indexes"), std::string::npos)
      << AccountLine("_tpsbycountry");
  // The call reports success although no index starts with this path. Its result therefore does
  // not tell whether something was built; the account line does. The space before the 0 keeps a
  // count such as 10 from matching.
  EXPECT_TRUE(edition::analysis::WarmQueryIndexes(conn_.get(), "_tpsbycountry", {"_id.supplierid"}));
  EXPECT_NE(AccountLine("_tpsbycountry").find(" 0 query indexes"), std::string::npos)
      << "no index leads with it: " << AccountLine("_tpsbycountry");
  EXPECT_TRUE(edition::analysis::WarmQueryIndexes(conn_.get(), "_tpsbycountry", {"_id.receivercountry"}));
  EXPECT_NE(AccountLine("_tpsbycountry").find(" 1 query indexes"), std::string::npos)
      << AccountLine("_tpsbycountry");
  // The same count as before, now with the index in place, and a count without a filter. An index
  // that lost or doubled a record would show in the first, a record written by the warm-up in the
  // second.
  EXPECT_EQ(Raw()->Count(DbName(), "_tpsbycountry", ke).value, 26);
  EXPECT_EQ(Raw()->Count(DbName(), "_tpsbycountry", M()).value, 40);
}

// Adds an ask whose answers can be compared as text, and records for both collections behind the
// summary boxes.
class KeptBoxesTest : public ChartsTest {
 protected:
  // The answer but the widget envelope's start time.
  std::string Ask(const KeptBoxRoute& r) {
    const Answer a = Call(r.route, r.body);
    EXPECT_EQ(a.status, 200) << a.body;
    // The start time differs between two calls that are otherwise equal, so an answer that has one
    // is copied without it and written out again. An answer without it is returned as its raw
    // bytes. Both forms are fit for comparing asks of the same route.
    if (const M* env = a.json.AsMap(); env && env->Find("StartTime")) {
      M copy = M::Make();
      for (const auto& [k, v] : env->entries()) {
        if (k != "StartTime") copy.Set(k, v);
      }
      return toolkit::JsonString(Value(copy));
    }
    return a.body;
  }
  // Writes the records from up to but not including to, so (1, 31) gives thirty in each collection
  // and (31, 40) nine more. The contents depend on the number alone: after a drop, the same call
  // restores the same records. Odd numbers make IGS and UniqueOfSLA rows, even ones Teams and
  // Level1Process rows.
  void PutKeptBoxRecords(int from, int to) {
    for (int i = from; i < to; ++i) {
      Put("RawOCIRTranche", RawDoc(i, {{"suppliertype", Value(i % 2 ? "IGS" : "Teams")},
                                       {"pfpcritical", Value(i % 3 ? "Y" : "N")},
                                       {"buildingname", Value("b" + std::to_string(i % 7))},
                                       {"slaid", Value("s" + std::to_string(i))}}));
      // The list mixes a text with a number, as the distinct count behind these boxes has to cope
      // with both kinds.
      List sla{Value("s" + std::to_string(i)), Value(std::int64_t(i % 5))};
      M key{{"sbox", Value(i % 2 ? "UniqueOfSLA" : "Level1Process")}, {"active", Value("Y")},
            {"receivercountry", Value("KE")}, {"suppliercountry", Value("UG")}};
      Put("dataocirtrancesummarybox", M{{"_id", Value("b" + std::to_string(i))},
                                        {"key", Value(key)},
                                        {"value", Value(sla)},
                                        {"necessary", Value(List{Value("p" + std::to_string(i % 4))})},
                                        {"notnecessary", Value(sla)}});
    }
  }
};

// A kept answer stays through an unload and reload of its unchanged records
// (the store's memory budget letting them go) and is made anew after a write,
// or after the collection is dropped and made again by as many writes.
TEST_F(KeptBoxesTest, KeptThroughAnUnloadOfUnchangedRecords) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutKeptBoxRecords(1, 31);
  for (const KeptBoxRoute& r : kKeptBoxRoutes) {
    SCOPED_TRACE(std::string(r.route) + " " + r.body);
    kept.Clear();
    // The first ask folds the records and leaves its answer kept. The later steps compare with
    // this text, so it must not be a failure, which the next line makes sure of.
    const std::string made = Ask(r);
    ASSERT_EQ(made.find("\"IsError\":true"), std::string::npos) << made;
    std::uint64_t hits = kept.Counts().hits;
    // The result is the number of collections let go. Asking for exactly 1 proves that the records
    // had been in memory and now are not; otherwise the next ask would say nothing about an
    // unload.
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {r.collection}), 1u);
    EXPECT_EQ(Ask(r), made);
    // The check moves the local count on with each expected hit. When it later stays put, as after
    // the drop, the meaning is that the answer was folded again.
    EXPECT_EQ(kept.Counts().hits, ++hits) << "folded again after an unload";
    EXPECT_EQ(Ask(r), made);
    EXPECT_EQ(kept.Counts().hits, ++hits);
    // Dropped and made again by the same writes: the same records, but
    // nothing kept is taken for them.
    ASSERT_FALSE(Raw()->DropCollection(DbName(), "RawOCIRTranche"));
    ASSERT_FALSE(Raw()->DropCollection(DbName(), "dataocirtrancesummarybox"));
    PutKeptBoxRecords(1, 31);
    EXPECT_EQ(Ask(r), made);
    EXPECT_EQ(kept.Counts().hits, hits) << "kept over other contents";
    // A write to the unloaded records: folded anew.
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {r.collection}), 1u);
    PutKeptBoxRecords(31, 40);
    const std::string after = Ask(r);
    EXPECT_EQ(kept.Counts().hits, hits) << "kept over older contents";
    EXPECT_NE(after, made);
    // The answer after the write may not lean on anything kept. Folding it once more from nothing
    // has to give the same bytes.
    kept.Clear();
    EXPECT_EQ(Ask(r), after);
    // Back to the first thirty records, so that the next route starts from the same contents.
    ASSERT_FALSE(Raw()->DropCollection(DbName(), "RawOCIRTranche"));
    ASSERT_FALSE(Raw()->DropCollection(DbName(), "dataocirtrancesummarybox"));
    PutKeptBoxRecords(1, 31);
  }
}

// A read that breaks part-way, on the database's own connection, answers its
// failure and leaves nothing kept: the next ask answers the whole boxes.
TEST_F(KeptBoxesTest, NothingKeptOfAReadBrokenPartWay) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutKeptBoxRecords(1, 31);
  for (const KeptBoxRoute& r : kKeptBoxRoutes) {
    SCOPED_TRACE(std::string(r.route) + " " + r.body);
    kept.Clear();
    const std::string whole = Ask(r);
    ASSERT_EQ(whole.find("\"IsError\":true"), std::string::npos) << whole;
    kept.Clear();
    {
      // The returned object holds the fault for as long as it lives, and the inner braces end it
      // before the next ask. The read breaks after five rows, so the fold already has part of its
      // input.
      auto broken = docstore::embedded::FailReadsPartWay(r.collection, 5);
      const std::string broke = Ask(r);
      EXPECT_NE(broke.find("\"IsError\":true"), std::string::npos) << broke;
      EXPECT_NE(broke, whole);
    }
    EXPECT_EQ(Ask(r), whole);
    // Exactly one: the whole answer just made. A kept failure, or boxes of the five rows, would
    // have raised the count or been served in its place.
    EXPECT_EQ(kept.Counts().entries, 1u);
  }
}

// The boxes of the page's first ask, made after a run before anyone asks:
// that ask is answered from them on both route sets, with the bytes a fresh
// fold gives.
TEST_F(KeptBoxesTest, DefaultBoxesMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutKeptBoxRecords(1, 31);
  // The body the page itself sends first, with its lists empty and its supplier type an empty
  // text. It has to lead to the same kept answer as a body with no fields.
  const std::string page =
      R"({"ReceiverCountry":[],"SupplierCountry":[],"ReceiverLegalEntity":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":"","Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[],"Parentprocessname":[],"GPO":[]})";
  kept.Clear();
  const std::string fresh = Call("ociranalysis/getsummarybox", page).body;
  ASSERT_EQ(fresh.find("\"IsError\":true"), std::string::npos) << fresh;
  kept.Clear();
  // True says that the boxes were made by this call. The second call finds them kept for unchanged
  // records and returns false, so running the preparation twice costs no second fold.
  ASSERT_TRUE(edition::routes::KeepDefaultSummaryBoxes(conn_.get()));
  EXPECT_FALSE(edition::routes::KeepDefaultSummaryBoxes(conn_.get())) << "made twice";
  const std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(Call("ociranalysis/getsummarybox", page).body, fresh);
  EXPECT_EQ(Call("widgetduplicate/getsummarybox", "{}").body, fresh);
  // Both asks were hits: the page's long body on one route set and the empty object on the other.
  // The filtered ask after them adds none, which shows that the prepared boxes are not handed to a
  // request they do not fit.
  EXPECT_EQ(kept.Counts().hits, hits + 2);
  EXPECT_NE(Call("ociranalysis/getsummarybox", R"({"Suppliertype":"IGS"})").body, fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 2);
}

// The widget pages' first boxes (their first picks, every list empty), made
// after a run before anyone asks: both route sets' first ask is answered
// from them, with the bytes a fresh fold gives; a filtered ask is not.
TEST_F(KeptBoxesTest, DefaultWidgetBoxesMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutKeptBoxRecords(1, 31);
  // Twelve rows for each of three more boxes, with ids led by f, c and l so they do not clash with
  // the b ids of the seeding above. Numbers 0, 3, 6 and 9 are SG rows, for the filtered ask at the
  // end.
  for (int i = 0; i < 12; ++i) {
    M key{{"active", Value("Y")}, {"receivercountry", Value(i % 3 ? "KE" : "SG")}, {"suppliercountry", Value("UG")}};
    key.Set("sbox", Value("SumOfFTE"));
    // Each value carries a part below the sixth decimal, so the prepared and the fresh sums are
    // compared on numbers that are not round.
    Put("dataocirtrancesummarybox",
        M{{"_id", Value("f" + std::to_string(i))}, {"key", Value(key)}, {"value", Value(0.1 * i + 1e-9)}});
    key.Set("sbox", Value("CEF"));
    Put("dataocirtrancesummarybox", M{{"_id", Value("c" + std::to_string(i))},
                                      {"key", Value(key)},
                                      {"necessary", Value(List{Value("n" + std::to_string(i % 5)), Value(i)})},
                                      {"notnecessary", Value(List{Value("x")})}});
    key.Set("sbox", Value("UniqueLevel1Process"));
    Put("dataocirtrancesummarybox", M{{"_id", Value("l" + std::to_string(i))},
                                      {"key", Value(key)},
                                      {"value", Value(List{Value("p" + std::to_string(i % 4))})}});
  }
  // The text stops inside the BoxType value on purpose. Each ask adds the name of a box, a quote
  // and the closing brace.
  const std::string lists =
      R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[],"BoxType":")";
  const char* first[] = {"UniqueLevel1Process", "UniqueOfSLA", "SumOfFTE", "CEF|necessary"};
  auto ask = [this](const std::string& body) {
    // The route struct holds bare pointers. The body's text outlives the call it is used in, and
    // the struct is not kept afterwards.
    return Ask(KeptBoxRoute{"widgetduplicate/getwidgetsummarybox", body.c_str(), ""});
  };
  std::vector<std::string> fresh;
  for (const char* box : first) {
    kept.Clear();
    fresh.push_back(ask(lists + box + "\"}"));
    ASSERT_EQ(fresh.back().find("\"IsError\":true"), std::string::npos) << fresh.back();
  }
  // The sum and the CEF box have to differ, or a mix-up between two prepared boxes could pass
  // unseen.
  EXPECT_NE(fresh[2], fresh[3]);
  kept.Clear();
  ASSERT_TRUE(edition::routes::KeepDefaultWidgetBoxes(conn_.get()));
  EXPECT_FALSE(edition::routes::KeepDefaultWidgetBoxes(conn_.get())) << "made twice";
  // One kept answer per first pick, four in all. This ties the list in this test to what the
  // preparation makes: a pick added to one of them alone breaks the check.
  EXPECT_EQ(kept.Counts().entries, std::size(first));
  const std::uint64_t hits = kept.Counts().hits;
  for (std::size_t i = 0; i < std::size(first); ++i) {
    EXPECT_EQ(ask(lists + first[i] + "\"}"), fresh[i]) << first[i];
    EXPECT_EQ(ask(std::string(R"({"BoxType":")") + first[i] + "\"}"), fresh[i]) << first[i];
  }
  // Four boxes, each asked with the full body of empty lists and again with nothing but its name,
  // are eight hits.
  EXPECT_EQ(kept.Counts().hits, hits + 2 * std::size(first));
  // Limited to SG the sum takes in four of the twelve rows, so it must differ, and it is read anew
  // instead of being served from the prepared box.
  EXPECT_NE(ask(R"({"ReceiverCountry":["SG"],"BoxType":"SumOfFTE"})"), fresh[2]);
  EXPECT_EQ(kept.Counts().hits, hits + 2 * std::size(first));
}

// The detailed grid's first ask on the analysis page.
constexpr const char* kGridBoxBody =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
    R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
    R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[],)"
    R"("Defaultfilter":["Receiver","Supplier"],"Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"],)"
    R"("Skip":0,"Take":10,"Sort":[],"Filter":{"Logic":"","Filters":[]}})";

// Chart routes whose rows are kept for their collection's contents: the
// run's grouped collections and the raw records, asked with the page's first
// (empty) filter and with lists.
const KeptBoxRoute kKeptRowRoutes[] = {
    {"ociranalysis/tpsbycountry", "{}", "_tpsbycountry"},
    {"widgetduplicate/tpsbycountry", "{}", "_tpsbycountry"},
    {"ociranalysis/tpsbycountry", R"({"Suppliertype":["FMI_TPS","IGS"]})", "_tpsbycountry"},
    {"ociranalysis/tpsbybusiness", "{}", "RawOCIRTranche"},
    {"widgetduplicate/tpsbybusiness", R"({"ReceiverCountry":["KE",null,7]})", "RawOCIRTranche"},
    {"ociranalysis/getdonutl3processes", "{}", "_donut_byservicetype"},
    {"widgetduplicate/getdonutl3processes", R"({"Suppliertype":["IGS"]})", "_donut_byservicetype"},
    {"ociranalysis/getdonutl3processes2", "{}", "_donut_byservicetype"},
    {"ociranalysis/getdonutservices", "{}", "_donut_byservicetype"},
    // Answers kept whole (their rows are about one per record).
    {"ociranalysis/suppliercountries", "{}", "RawOCIRTranche"},
    {"widgetduplicate/suppliercountries", R"({"ReceiverCountry":["KE",7]})", "RawOCIRTranche"},
    {"ociranalysis/processnamesuppliertype", R"({"LevelProcess":"bylevel2"})", "RawOCIRTranche"},
    {"ociranalysis/processbygbs", "{}", "RawOCIRTranche"},
    {"widgetduplicate/processbygbs", R"({"SupplierCountry":["SG"]})", "RawOCIRTranche"},
    {"ociranalysis/getcriticalprovider", "{}", "_processcriticalserviceprovider"},
    {"widgetduplicate/getcriticalprovider", R"({"Suppliertype":["IGS","Teams"]})",
     "_processcriticalserviceprovider"},
    // The filter panel's drop-downs (whole collection, the page's first ask
    // and with lists) and the figures beside them.
    {"ociranalysis/getlegalentityreceiver", "{}", "MasterFilter"},
    {"ociranalysis/getlegalentityreceiver", R"({"SupplierCountry":["SG",3]})", "MasterFilter"},
    {"ociranalysis/getcategory", "{}", "MasterFilter"},
    {"ociranalysis/getsuppliercountry", "{}", "MasterFilter"},
    {"ociranalysis/getregion", R"({"Categoryname":["Cat1","Cat41",7]})", "MasterFilter"},
    {"ociranalysis/getlegalsignatory", "{}", "RawOCIRTranche"},
    {"widgetduplicate/getlegalsignatory", R"({"Suppliertype":"FMI_TPS"})", "RawOCIRTranche"},
    {"ociranalysis/getparentprocess", "{}", "RawOCIRTranche"},
    {"ociranalysis/summary", "{}", "RawOCIRTranche"},
    {"widgetduplicate/summary", R"({"ReceiverCountry":["KE",7]})", "RawOCIRTranche"},
    // The rest of the pages' first asks, made after a run (and with lists).
    {"ociranalysis/getdonutservicesfte", "{}", "_donut_servicefte"},
    {"widgetduplicate/getdonutservicesfte", R"({"ReceiverCountry":["SG",3]})", "_donut_servicefte"},
    {"ociranalysis/getassetsutilized", "{}", "_assetsutilized"},
    {"ociranalysis/getproductnamecef", "{}", "_productnamecef"},
    {"widgetduplicate/getproductnamecef", R"({"ReceiverCountry":["UK",null,3]})", "_productnamecef"},
    {"ociranalysis/levelbycountry", "{}", "_biggestsupplier_levelprocess"},
    {"widgetduplicate/levelbycountry", R"({"SupplierCountry":["SG",3,"C41"]})", "_biggestsupplier_levelprocess"},
    {"ociranalysis/receivercategory", "{}", "MasterFilter"},
    {"widgetduplicate/receivercategory", R"({"ReceiverLegalEntity":[7,"7",null]})", "MasterFilter"},
    {"ociranalysis/processnamesummarybox", kGridBoxBody, "RCV_SPL"},
    // The default view's page and count.
    {"ociranalysis/processnamesummary", kGridBoxBody, "RCV_SPL", 2},
    {"widgetduplicate/processnamesummary", kGridBoxBody, "RCV_SPL", 2},
    {"widgetduplicate/processnamesummarybox", kGridBoxBody, "RCV_SPL"},
    {"ociranalysis/suppliertype", "{}", "RawOCIRTranche"},
    {"ociranalysis/getdetailchart", "{}", "RawOCIRTranche"},
    {"widgetduplicate/getdetailchart", R"({"ReceiverCountry":["KE",7]})", "RawOCIRTranche"},
    {"ociranalysis/ftebycountrylegal", "{}", "RawOCIRTranche"},
};

// Fills the collections behind the chart routes with untidy records. The tests below ask for the
// same bytes whether an answer comes from kept rows or from a fresh read, and untidy values are
// where the two would part.
class KeptRowsTest : public KeptBoxesTest {
 protected:
  // Documents with missing fields, nulls and values of mixed kinds where the
  // routes group and match.
  void PutMixed(int from, int to) {
    // Four ways to write seven, a null and an eight. Grouping has to treat them the same way on
    // kept rows as on a fresh read.
    const Value ids[] = {Value(7), Value(std::int64_t(7)), Value(7.0), Value("7"), Value(), Value(8)};
    const Value countries[] = {Value("SG"), Value("UK"), Value(), Value(3), Value("SG")};
    const char* types[] = {"FMI_TPS", "IGS", "Teams", "TPS", "Systems", "FMI"};
    // The remainders decide which record lacks a field or has a null in it, so the same range
    // gives the same contents. Numbers below 40 are the first batch; from 40 on the values are new
    // ones, because the tests need a later batch to change the answer of each route they ask.
    for (int i = from; i < to; ++i) {
      // Later writes bring suppliers of their own.
      const Value id = i < 40 ? ids[i % 6] : Value(i);
      // Two records in three are FMI_TPS and the third is IGS, so the third-party charts have rows
      // to count and rows to leave out.
      M tps = M{{"supplierid", id}, {"suppliertype", Value(types[i % 3 == 2 ? 1 : 0])}};
      if (i % 4) tps.Set("suppliercountry", countries[i % 5]);
      Put("_tpsbycountry", M{{"_id", Value(tps)}, {"n", Value(i)}});
      M donut{{"suppliertype", i % 7 == 6 ? Value() : Value(types[i % 6])}};
      if (i % 5) donut.Set("receivercountry", countries[i % 5]);
      Put("_donut_byservicetype", M{{"_id", Value(donut)}, {"n", Value(i)}});
      // The raw records serve the widest range of routes, so many of their fields are left out in
      // turn. The country is the text "KE" on odd numbers and the number 7 on even ones, which the
      // filters with a mixed list rely on.
      M raw = RawDoc(i, {{"suppliertype", Value(i % 3 ? "FMI_TPS" : "IGS")},
                         {"categoryname_", i % 4 ? Value("Cat" + std::to_string(i % 3)) : Value()},
                         {"receivercountry", i % 2 ? Value("KE") : Value(7)}});
      if (i % 5) raw.Set("supplierid", id);
      if (i % 3) raw.Set("parentprocessname", i < 40 ? ids[i % 6] : Value("P" + std::to_string(i)));
      raw.Set("suppliercountry", countries[i % 5]);
      if (i % 6) raw.Set("legalcontractsignatory", i < 40 ? ids[i % 6] : Value("LS" + std::to_string(i)));
      raw.Set("servicefte", i % 4 ? Value(0.5 * i) : Value(i));
      if (i % 4) raw.Set("supplierlegalentity", i < 40 ? ids[(i + 2) % 6] : Value("SLE" + std::to_string(i)));
      Put("RawOCIRTranche", raw);
      // One record in nine is inactive. The drop-downs read this collection, and from number 40 on
      // most values are new names, so that each drop-down in the table gains an entry with the
      // second batch.
      M master{{"_id", Value("m" + std::to_string(i))}, {"active", Value(i % 9 ? "Y" : "N")},
               {"categoryname_", i % 4 ? Value("Cat" + std::to_string(i < 40 ? i % 3 : i)) : Value()}};
      if (i % 5) master.Set("receiverlegalentity", i < 40 ? ids[i % 6] : Value("RLE" + std::to_string(i)));
      if (i % 3) master.Set("suppliercountry", i < 40 ? countries[i % 5] : Value(i % 2 ? "SG" : "C" + std::to_string(i)));
      master.Set("region", i < 40 ? countries[(i + 1) % 5] : Value("R" + std::to_string(i)));
      if (i % 3) master.Set("parentprocessname", i < 40 ? ids[i % 6] : Value("P" + std::to_string(i)));
      Put("MasterFilter", master);
      // Later records bring process names of their own, which changes the provider counts. Every
      // third record lacks the legal entity, and some of the others have it as a null.
      M critical{{"suppliertype", Value(types[i % 6])}, {"categoryname_", Value("Cat" + std::to_string(i % 3))},
                 {"parentprocessname", i < 40 ? ids[i % 6] : Value("P" + std::to_string(i))}};
      if (i % 4) critical.Set("suppliercountry", countries[i % 5]);
      if (i % 3) critical.Set("supplierlegalentity", i % 2 ? Value("SLE") : Value());
      Put("_processcriticalserviceprovider", M{{"_id", Value(critical)}, {"n", Value(i)}});
      // The FTE donut's, the assets', the CEF products' and the level
      // chart's grouped records.
      M fte{{"suppliertype", i % 7 == 6 ? Value() : Value(types[i % 6])},
            {"servicefte", i % 4 ? Value(0.25 * i) : Value(i)}};
      if (i % 5) fte.Set("receivercountry", countries[i % 5]);
      Put("_donut_servicefte", M{{"_id", Value(fte)}, {"n", Value(i)}});
      // The building id is missing on every third record and the hub on every fourth, so the asset
      // bars have to tell a missing id from a stored null.
      M asset{{"suppliertype", Value(types[i % 6])}, {"supplierid", id},
              {"systemexternalyn", Value(i % 2 ? "Y" : "N")}};
      if (i % 3) asset.Set("buildingid", i < 40 ? ids[i % 6] : Value("B" + std::to_string(i)));
      if (i % 4) asset.Set("systemshublocation", countries[i % 5]);
      Put("_assetsutilized", M{{"_id", Value(asset)}, {"n", Value(i)}});
      // One record in five is no product, and the product list has to leave it out. The CEF mark
      // is a null on every third record and the subgroup is missing on every fourth.
      M product{{"functiontype", Value(i % 5 ? "Product" : "Support")}, {"receivercountry", countries[i % 5]},
                {"productfunction", i < 40 ? ids[i % 6] : Value("PF" + std::to_string(i))},
                {"cefcritical", i % 3 ? Value("Y") : Value()}};
      if (i % 4) product.Set("subgroupid", Value(i % 3));
      if (i % 6) product.Set("categoryname_", Value("Cat" + std::to_string(i % 2)));
      Put("_productnamecef", M{{"_id", Value(product)}, {"n", Value(i)}});
      M level{{"parentprocessname", i < 40 ? ids[i % 6] : Value("P" + std::to_string(i))}};
      if (i % 4) level.Set("suppliercountry", i < 40 ? countries[i % 5] : Value("C" + std::to_string(i)));
      Put("_biggestsupplier_levelprocess", M{{"_id", Value(level)}, {"n", Value(i)}});
      // The grid's default view: level-1 rows of receivers and suppliers;
      // the later writes bring the first third-party and FMI counts.
      M view{{"_id", Value("v" + std::to_string(i))}, {"key5Type", Value(i % 5 ? "L1" : "L2")}};
      // Multiples of 7 have no process name, and multiples of 11 among the rest have the text
      // "NULL", which is a different thing from the null that ids[4] brings.
      if (i % 7) view.Set("parentprocessname", i % 11 ? ids[i % 6] : Value("NULL"));
      for (const char* code : {"BDG", "CTR", "SLA", "L1"}) view.Set(code, Value(i % 3));
      // The first batch has no third-party count and a null for FMI; the second has 1 and 2.
      // Columns that were empty at first thus get figures, which is one way the grid's answer
      // changes after the write.
      view.Set("TPV", Value(i < 40 ? 0 : 1));
      view.Set("FMI", i < 40 ? Value() : Value(std::int64_t(2)));
      Put("RCV_SPL", view);
      // The report program's rows the barrier bars count, the two excluded
      // types among them.
      const char* barriers[] = {"No DOI and SLA", "Contract", "No DOI and Non-Compliant SLA", "SLA"};
      // Multiples of 9 have a null type. Of the four names two are the excluded ones, at the
      // remainders 0 and 2, so the bars have both rows to count and rows to pass over.
      M report{{"barriertype", i % 9 ? Value(barriers[i % 4]) : Value()}};
      if (i % 5) report.Set("receivercountry", countries[i % 5]);
      Put("dataocirtrancereport", report);
    }
  }
  // Has to name each collection that PutMixed writes. The tests drop these before they seed again,
  // and a collection left out would keep its second batch and spoil the routes that follow.
  static constexpr const char* kMixedCollections[] = {
      "_tpsbycountry",     "_donut_byservicetype", "RawOCIRTranche", "_processcriticalserviceprovider",
      "MasterFilter",      "_donut_servicefte",    "_assetsutilized", "_productnamecef",
      "_biggestsupplier_levelprocess", "RCV_SPL", "dataocirtrancereport"};
};

// Asked again, also after the collection was let go under the memory budget,
// a route answers the bytes of a fresh read from the rows kept, without
// loading the collection; after a write it reads the records anew.
TEST_F(KeptRowsTest, KeptRowsAnswerTheBytesOfAFreshRead) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutMixed(1, 40);
  for (const KeptBoxRoute& r : kKeptRowRoutes) {
    SCOPED_TRACE(std::string(r.route) + " " + r.body);
    kept.Clear();
    const std::string fresh = Ask(r);
    ASSERT_EQ(fresh.find("\"IsError\":true"), std::string::npos) << fresh;
    // An empty chart would also be equal to itself on each ask. The length asks for an answer with
    // something in it, so the comparisons below mean something.
    ASSERT_GT(fresh.size(), 30u) << fresh;
    std::uint64_t hits = kept.Counts().hits;
    // The collection was loaded for the first ask, so exactly one is let go.
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {r.collection}), 1u);
    EXPECT_EQ(Ask(r), fresh);
    EXPECT_EQ(kept.Counts().hits, hits += r.reads);
    // Letting the collection go a second time frees nothing, because the ask in between did not
    // bring it back. This is the actual proof that the kept rows were enough.
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {r.collection}), 0u) << "loaded for a kept answer";
    EXPECT_EQ(Ask(r), fresh);
    EXPECT_EQ(kept.Counts().hits, hits += r.reads);
    // A write: the records are read again, and the answer is a fresh one's.
    PutMixed(40, 52);
    const std::string after = Ask(r);
    EXPECT_EQ(kept.Counts().hits, hits) << "kept over older contents";
    EXPECT_NE(after, fresh);
    // Clearing and asking again compares the answer after the write with a read that had nothing
    // kept to lean on.
    kept.Clear();
    EXPECT_EQ(Ask(r), after);
    // Dropping and seeding anew gives the next route the first batch alone. Without it the records
    // 40 to 51 would be there already and the write would change nothing.
    for (const char* c : kMixedCollections) ASSERT_FALSE(Raw()->DropCollection(DbName(), c));
    PutMixed(1, 40);
  }
}

// A read that breaks keeps nothing: the next ask answers the whole.
TEST_F(KeptRowsTest, NothingKeptOfARowReadThatBreaks) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutMixed(1, 40);
  for (const KeptBoxRoute& r : kKeptRowRoutes) {
    SCOPED_TRACE(std::string(r.route) + " " + r.body);
    kept.Clear();
    const std::string whole = Ask(r);
    kept.Clear();
    {
      // A limit of 0 breaks the read before its first row. The answer then has to differ from the
      // whole one; what it looks like is left to the route.
      auto broken = docstore::embedded::FailReadsPartWay(r.collection, 0);
      const std::string broke = Ask(r);
      EXPECT_NE(broke, whole);
    }
    // Nothing at all may be kept here. An empty result kept from the broken read would be served
    // as the chart of an empty collection.
    EXPECT_EQ(kept.Counts().entries, 0u);
    EXPECT_EQ(Ask(r), whole);
    // Most routes keep one read per ask; the grid keeps two, its page and its count, and the table
    // says so in reads.
    EXPECT_EQ(kept.Counts().entries, std::size_t(r.reads));
  }
}

// The rows the supplier charts and the service-type donuts read for the
// pages' first ask, made after a run before anyone asks: that ask is answered
// from them on both route sets, with the bytes of a fresh read.
TEST_F(KeptRowsTest, DefaultChartsMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutMixed(1, 40);
  const std::string page =
      R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Suppliertype":[],"Categoryname":[],"Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[]})";
  // The closing brace is cut off and the flag added with a new one, so the bars get the same empty
  // lists as the other charts.
  const std::string bars = page.substr(0, page.size() - 1) + R"(,"Flag":"barriertype"})";
  // The breakdown charts' own first body (texts where the others send lists).
  const std::string texts =
      R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":"","SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Suppliertype":"","Categoryname":"","Parentprocessname":[],"GPO":[],)"
      R"("Critical":"","Pfpcritical":"","Cefcritical":"","Productfunction":[],"Region":[],"Functiontype":[]})";
  // The process matrix's (its receiving country a text).
  const std::string matrix =
      R"({"ReceiverCountry":"","ReceiverLegalEntity":[],"SupplierCountry":"","SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Suppliertype":"","Categoryname":"","Parentprocessname":[],"GPO":[],"Critical":"",)"
      R"("Pfpcritical":"","Cefcritical":"","Productfunction":[],"LevelProcess":""})";
  // One row per route that the preparation should cover. The flag says whether an empty object is
  // the same request; the grid and the bars need their further fields, so for them it is not.
  struct First {
    std::string route, body;
    bool alsoEmpty;  // "{}" asks the same
    int reads = 1;   // the kept reads of one ask
  };
  const std::vector<First> routes = {
      {"ociranalysis/tpsbycountry", page, true},          {"widgetduplicate/tpsbycountry", page, true},
      {"ociranalysis/tpsbybusiness", page, true},         {"widgetduplicate/tpsbybusiness", page, true},
      {"ociranalysis/getdonutl3processes", page, true},   {"widgetduplicate/getdonutl3processes", page, true},
      {"ociranalysis/getdonutl3processes2", page, true},  {"ociranalysis/getdonutservicesfte", page, true},
      {"widgetduplicate/getdonutservicesfte", page, true}, {"ociranalysis/getassetsutilized", page, true},
      {"widgetduplicate/getassetsutilized", page, true},  {"ociranalysis/getproductnamecef", page, true},
      {"widgetduplicate/getproductnamecef", page, true},  {"ociranalysis/getcriticalprovider", page, true},
      {"widgetduplicate/getcriticalprovider", page, true}, {"ociranalysis/levelbycountry", page, true},
      {"widgetduplicate/levelbycountry", page, true},     {"ociranalysis/receivercategory", texts, true},
      {"widgetduplicate/receivercategory", texts, true},  {"ociranalysis/processnamesummarybox", kGridBoxBody, false},
      {"ociranalysis/servicefte", page, true},            {"widgetduplicate/servicefte", page, true},
      {"ociranalysis/ftebycountry", page, true},          {"ociranalysis/ftebycountrylegal", page, true},
      {"widgetduplicate/ftebycountrylegal", page, true},  {"ociranalysis/suppliertype", texts, true},
      {"ociranalysis/getdetailchart", page, true},        {"widgetduplicate/getdetailchart", page, true},
      {"ociranalysis/processnamesuppliertype", matrix, true},
      {"widgetduplicate/processnamesuppliertype", matrix, true},
      {"ociranalysis/summary", texts, true},              {"widgetduplicate/summary", texts, true},
      {"ociranalysis/buildingbycountry", page, true},     {"widgetduplicate/buildingbycountry", page, true},
      {"ociranalysis/systemsperbusiness", page, true},    {"widgetduplicate/systemsperbusiness", page, true},
      {"ociranalysis/getcriticalproviderfte", page, true}, {"widgetduplicate/getlocationfte", page, true},
      {"ociranalysis/processbygbs", page, true},          {"widgetduplicate/processbygbs", page, true},
      {"ociranalysis/getdonutservices", page, true},      {"widgetduplicate/getdonutservices", page, true},
      {"ociranalysis/barriersbar", bars, false},          {"widgetduplicate/barriersbar", bars, false},
      // The grid's first page (its page and count) on both pages, and the
      // widget page copy's box flags.
      {"ociranalysis/processnamesummary", kGridBoxBody, false, 2},
      {"widgetduplicate/processnamesummary", kGridBoxBody, false, 2},
      {"widgetduplicate/processnamesummarybox", kGridBoxBody, false}};
  // Fresh reads through a connection that keeps nothing (it wraps the
  // database's own).
  std::vector<std::string> fresh;
  // The wrapper still reads the real records, but answers made through it are not kept. That
  // yields bytes to compare with that owe nothing to the code under test, and the check for 0
  // entries after the loop confirms it.
  base_->Ctx.Connection = std::make_shared<testsupport::FaultConnection>(conn_);
  kept.Clear();
  for (const First& r : routes) {
    fresh.push_back(Ask({r.route.c_str(), r.body.c_str(), ""}));
    ASSERT_EQ(fresh.back().find("\"IsError\":true"), std::string::npos) << r.route << fresh.back();
    ASSERT_GT(fresh.back().size(), 30u) << r.route << fresh.back();
  }
  ASSERT_EQ(kept.Counts().entries, 0u);
  // The real connection has to be back before the preparation, since what is made through the
  // wrapper would not be kept.
  base_->Ctx.Connection = conn_;
  kept.Clear();
  // The figures are the numbers of reads newly made. A chart added to the preparation, or two that
  // come to share a read, changes them, so they have to be kept in step with the routes' own code.
  EXPECT_EQ(edition::routes::KeepDefaultProviderCharts(conn_.get()), 14);
  EXPECT_EQ(edition::routes::KeepDefaultDonuts(conn_.get()), 10);
  EXPECT_EQ(edition::routes::KeepDefaultBreakdowns(conn_.get()), 7);
  EXPECT_EQ(edition::routes::KeepDefaultBarriers(conn_.get()), 2);
  // The grid's parts and the summary are prepared from the whole base controller, while the charts
  // above need just the connection.
  EXPECT_TRUE(edition::routes::KeepDefaultGridBoxes(*base_));
  EXPECT_EQ(edition::routes::KeepDefaultGridRows(*base_), 5);
  // A repeat makes nothing new while the records are unchanged. The sum further down checks the
  // same for the four chart groups in one go.
  EXPECT_EQ(edition::routes::KeepDefaultGridRows(*base_), 0) << "made twice";
  EXPECT_TRUE(edition::routes::KeepDefaultSummary(*base_));
  EXPECT_FALSE(edition::routes::KeepDefaultSummary(*base_)) << "made twice";
  EXPECT_EQ(edition::routes::KeepDefaultProviderCharts(conn_.get()) +
                edition::routes::KeepDefaultDonuts(conn_.get()) +
                edition::routes::KeepDefaultBreakdowns(conn_.get()) +
                edition::routes::KeepDefaultBarriers(conn_.get()),
            0)
      << "made twice";
  const std::size_t entries = kept.Counts().entries;
  // Answered from what was made, without loading anything.
  for (const char* c : kMixedCollections) (void)docstore::embedded::Unload(DbName(), {c});
  std::uint64_t hits = kept.Counts().hits;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(Ask({routes[i].route.c_str(), routes[i].body.c_str(), ""}), fresh[i]) << routes[i].route;
    // Hits go up by the number of reads behind the route, so the grid adds two. A route that had
    // to read for itself would fall short here even if its bytes were right.
    EXPECT_EQ(kept.Counts().hits, hits += routes[i].reads) << routes[i].route;
    if (!routes[i].alsoEmpty) continue;
    EXPECT_EQ(Ask({routes[i].route.c_str(), "{}", ""}), fresh[i]) << routes[i].route;
    // A plain step of one is enough, because the routes that allow the empty body have a single
    // kept read each.
    EXPECT_EQ(kept.Counts().hits, ++hits) << routes[i].route;
  }
  for (const char* c : kMixedCollections) {
    // Zero means the collection was not in memory, so none of the asks above had loaded it.
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {c}), 0u) << c << " loaded for a prepared answer";
  }
  // The number of kept answers has not grown either: each ask found what had been prepared and did
  // not add an entry under a request of its own.
  EXPECT_EQ(kept.Counts().entries, entries);
}

// The dashboard's assets, made on their own ahead of the other charts'
// rows: its first ask on either route set is answered from them with the
// bytes of a fresh read, and the charts' preparation then reads them no more.
TEST_F(KeptRowsTest, TheDashboardsAssetsAreMadeOnTheirOwnBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutMixed(1, 40);
  const char* kRoutes[] = {"ociranalysis/getassetsutilized", "widgetduplicate/getassetsutilized"};
  std::vector<std::string> fresh;
  base_->Ctx.Connection = std::make_shared<testsupport::FaultConnection>(conn_);  // keeps nothing
  kept.Clear();
  for (const char* route : kRoutes) {
    fresh.push_back(Ask({route, "{}", ""}));
    ASSERT_EQ(fresh.back().find("\"IsError\":true"), std::string::npos) << route << fresh.back();
  }
  // The bars have to be there in the fresh answer. Equal but empty answers would pass the
  // comparisons without showing anything.
  ASSERT_NE(fresh[0].find("\"Count\":"), std::string::npos) << fresh[0];
  base_->Ctx.Connection = conn_;
  kept.Clear();
  EXPECT_EQ(edition::routes::KeepDefaultAssets(conn_.get()), 1);
  EXPECT_EQ(edition::routes::KeepDefaultAssets(conn_.get()), 0) << "made twice";
  // The same call makes 10 in the test above, where the assets had not been made beforehand. Here
  // it makes 9, because it finds the assets kept and passes them over.
  EXPECT_EQ(edition::routes::KeepDefaultDonuts(conn_.get()), 9) << "the assets read again";
  // The preparation had loaded the collection, so one is let go. The asks that follow have to
  // manage without it.
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"_assetsutilized"}), 1u);
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    const std::uint64_t hits = kept.Counts().hits;
    EXPECT_EQ(Ask({kRoutes[i], "{}", ""}), fresh[i]) << kRoutes[i];
    // The count is taken anew for each route, so a miss is reported for the route that had it and
    // not for the next one as well.
    EXPECT_EQ(kept.Counts().hits, hits + 1) << kRoutes[i] << ": not served prepared";
  }
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"_assetsutilized"}), 0u) << "loaded for a prepared answer";
}

// One read in flight per kept answer: an ask that meets its answer being
// read (by another ask, or by the after-run preparation) waits for that read
// and answers its bytes, the store read once; when that read fails, the
// waiting ask reads for itself and answers rightly.
TEST_F(KeptRowsTest, AnAskMeetingItsAnswerBeingReadWaitsForThatRead) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  PutMixed(1, 40);
  // One row per meeting of two readers. The reads column is the heart of it: 1 where the second
  // ask shares the first read, 5 where the preparation makes its five, 2 where the first read
  // breaks and the waiting ask has to read for itself.
  struct Case {
    const char* what;
    const char* route;
    const char* body;
    const char* collection;
    bool preparation;  // the first reader is the after-run preparation
    bool failFirst;    // the first read breaks
    int reads;         // the store's reads of the collection in all
  };
  const Case cases[] = {
      {"two asks of kept rows", "ociranalysis/processnamesummarybox", kGridBoxBody, "RCV_SPL", false, false, 1},
      {"two asks of a kept answer", "ociranalysis/getcriticalprovider", "{}", "_processcriticalserviceprovider",
       false, false, 1},
      // The preparation reads the grids' five default reads; the ask none.
      {"an ask meeting the preparation", "ociranalysis/processnamesummary", kGridBoxBody, "RCV_SPL", true, false,
       5},
      {"kept rows whose first read breaks", "ociranalysis/processnamesummarybox", kGridBoxBody, "RCV_SPL", false,
       true, 2},
      {"a kept answer whose first read breaks", "ociranalysis/getcriticalprovider", "{}",
       "_processcriticalserviceprovider", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KeptBoxRoute r{c.route, c.body, c.collection};
    // A fresh read through a connection that keeps nothing.
    base_->Ctx.Connection = std::make_shared<testsupport::FaultConnection>(conn_);
    const std::string fresh = Ask(r);
    base_->Ctx.Connection = conn_;
    ASSERT_EQ(fresh.find("\"IsError\":true"), std::string::npos) << fresh;
    kept.Clear();

    // The first read is held at the store until the second ask waits (or,
    // were it not to wait, reads beside it).
    std::mutex mu;
    std::condition_variable cv;
    int reads = 0;
    bool go = false;
    // Called at each read of the collection. The first caller is held until go is set; waiting on
    // the condition releases the lock, so a second reader can still get in and be counted.
    // Returning true breaks the read, which happens to the first one in the failing cases.
    auto watch = docstore::embedded::WatchReads(c.collection, [&] {
      std::unique_lock lk(mu);
      const int n = ++reads;
      cv.notify_all();
      if (n == 1) cv.wait(lk, [&] { return go; });
      return n == 1 && c.failFirst;
    });
    // The total of waits so far belongs to the process and only grows, so the value before the
    // meeting is needed to see that this case added one.
    const std::uint64_t waited = edition::analysis::KeptReadWaits().waited;
    std::string first, second;
    bool oneDone = false;
    // The first reader. In the preparation case it leaves first empty, and the checks at the end
    // pass that string over. Setting oneDone under the lock lets the main thread see a reader that
    // ended without reaching the store.
    std::thread one([&] {
      if (c.preparation) {
        // Of its five reads, the ask that waited for the first may go on to
        // claim one of the later ones itself (made once all the same: the
        // count of reads below).
        const int made = edition::routes::KeepDefaultGridRows(*base_);
        EXPECT_GE(made, 1);
        EXPECT_LE(made, 5);
      } else {
        first = Ask(r);
      }
      std::lock_guard lk(mu);
      oneDone = true;
      cv.notify_all();
    });
    {
      std::unique_lock lk(mu);
      // The second ask may not start before the first read is held at the store, or it could
      // become the first reader itself. The other half of the condition prevents an endless wait
      // if no read happens.
      cv.wait(lk, [&] { return reads >= 1 || oneDone; });
    }
    std::thread two([&] { second = Ask(r); });
    // Waits until the second ask is seen waiting. The loop also ends when a second read starts or
    // the first reader is done, so code that does not wait fails the checks below instead of
    // hanging the test.
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (reads >= 2 || oneDone) break;
      }
      // Looked up outside the lock, as the watcher needs that lock to let a second read in and
      // count it.
      if (edition::analysis::KeptReadWaits().waiting > 0) break;
      std::this_thread::yield();
    }
    {
      std::lock_guard lk(mu);
      // Set under the lock and announced afterwards, so the held reader cannot miss the change
      // between its check and its wait.
      go = true;
    }
    cv.notify_all();
    one.join();
    two.join();
    // Both threads have ended by now, so the two texts and the count can be read without the lock.
    // The watch is removed before the last ask, and reads is left as the meeting made it.
    watch.reset();
    EXPECT_GE(edition::analysis::KeptReadWaits().waited, waited + 1) << "the second ask did not wait";
    EXPECT_EQ(reads, c.reads);
    // Holds in the failing cases too: the second ask must not be given the first one's failure,
    // which first does carry there.
    EXPECT_EQ(second, fresh);
    if (c.failFirst) {
      EXPECT_NE(first, fresh);
    } else if (!c.preparation) {
      EXPECT_EQ(first, fresh);
    }
    // Kept after all: asked again, the answer without a read.
    const std::uint64_t hits = kept.Counts().hits;
    // Also after a broken first read something has been kept in the end, namely what the waiting
    // ask read for itself.
    EXPECT_EQ(Ask(r), fresh);
    EXPECT_GT(kept.Counts().hits, hits);
  }
}

TEST_F(ChartsTest, SummaryBoxFromTheCollection) {
  // Stores one summary-box row. The defaults make it an active IGS row; the inactive row 3 and the
  // Teams row 6 name their own values. The two sides may be lists, to be counted without repeats,
  // or numbers, to be summed.
  auto box = [&](int i, const char* sbox, Value nec, Value notnec, const char* type = "IGS",
                 const char* active = "Y") {
    Put("dataocirtrancesummarybox",
        M{{"_id", Value("s" + std::to_string(i))},
          {"key", Value(M{{"sbox", Value(sbox)}, {"active", Value(active)},
                          {"suppliertype", Value(type)}, {"receivercountry", Value("SG")}})},
          {"necessary", nec},
          {"notnecessary", notnec}});
  };
  box(1, "Level1Process", Value(List{Value("P1"), Value("P2"), Value("P3")}), Value(List{Value("P1")}));
  box(2, "Level1Process", Value(List{Value("P1"), Value(1)}), Value(List{Value("1"), Value("P9")}));
  box(3, "Level1Process", Value(List{Value("PX")}), Value(List{Value("PY")}), "IGS", "N");
  box(4, "FTE", Value(1.5), Value(2.0000004));
  box(5, "FTE", Value(0.25), Value(1));
  box(6, "Resolution", Value(3), Value(4), "Teams");
  box(7, "Resolution", Value(5), Value(6), "IGS");
  box(8, "CEF", Value(List{Value("a"), Value("b")}), Value(List{Value("a")}));

  // Net distinct: necessary {P1,P2,P3,1} = 4; notnecessary {P1,1,P9} = 3 - 4.
  EXPECT_EQ(toolkit::JsonString(Json("ociranalysis/getsummaryboxrev01", R"({"BoxType":"Level1Process"})")),
            R"({"necessary":4,"notnecessary":-1})");
  const M fte = Map("widgetduplicate/getsummaryboxrev01", R"({"BoxType":"FTE"})");
  EXPECT_DOUBLE_EQ(Num(fte.Get("necessary")), 1.75);
  // The sum 2.0000004 + 1 is 3 at six decimals.
  EXPECT_DOUBLE_EQ(Num(fte.Get("notnecessary")), 3.0);
  EXPECT_TRUE(fte.Get("necessary").AsDouble());
  // With Teams as the one type asked for, both sides of its row count as not necessary: 3 + 4 = 7.
  // With a second type beside it the sides stay apart: 3 + 5 = 8 and 4 + 6 = 10.
  EXPECT_EQ(toolkit::JsonString(Json("ociranalysis/getsummaryboxrev01",
                                     R"({"BoxType":"Resolution","Suppliertype":["Teams"]})")),
            R"({"necessary":0,"notnecessary":7})");
  EXPECT_EQ(toolkit::JsonString(Json("ociranalysis/getsummaryboxrev01",
                                     R"({"BoxType":"Resolution","Suppliertype":["Teams","IGS"]})")),
            R"({"necessary":8,"notnecessary":10})");
  // In contrast to Level1Process the sides are counted independently here: a and b make 2, and a
  // on the other side makes 1 although it was seen before.
  EXPECT_EQ(toolkit::JsonString(Json("ociranalysis/getsummaryboxrev01", R"({"BoxType":"CEF"})")),
            R"({"necessary":2,"notnecessary":1})");
  EXPECT_EQ(toolkit::JsonString(Json("ociranalysis/getsummaryboxrev01", R"({"BoxType":""})")),
            R"({"necessary":0,"notnecessary":0})");
  const auto logs = Logs("ociranalysis/getsummaryboxrev01");
  // Five asks went to the first set; the FTE ask went to the copy and left no record.
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_NE(logs[0].GetString("description").find("Get Data Success"), std::string::npos);
}

TEST_F(ChartsTest, BarriersBarsAndPagedGrid) {
  // "No SLA" stands in the list twice, so that forty rows give it 16 and the other names 8 each,
  // and the order of the bars by size is certain.
  const char* types[] = {"No DOI and SLA", "No DOI and Non-Compliant SLA", "No SLA", "No Contract",
                         "No SLA"};
  for (int i = 0; i < 40; ++i) {
    M row{{"_id", Value(toolkit::ObjectId::New())},
          {"barriertype", Value(types[i % 5])},
          {"receivercountry", Value(std::string(i % 2 ? "SG" : "IN"))},
          {"processname", Value("proc" + std::to_string(i))},
          {"slaid", Value(i % 3 == 0 ? std::string("NULL") : "S" + std::to_string(i))},
          {"contractid", Value(std::string(i % 3 == 0 ? "" : "NULL"))},
          {"teamcostcentre", Value("")},
          {"buildingname", Value(std::string(i % 4 == 0 ? "NULL" : "B"))}};
    // One id is stored as a number. The grid has to show it as the text "12".
    if (i == 7) row.Set("slaid", Value(12));
    Put("dataocirtrancereport", row);
  }
  // Bars: the two excluded types never show; No SLA (16) before No Contract (8).
  M env = Map("ociranalysis/barriersbar", R"({"Flag":"barriertype"})");
  EXPECT_FALSE(*env.Get("IsError").AsBool());
  List bars = L(env.Get("Data"));
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars.at(0).ToMap().GetString("_id"), "No SLA");
  EXPECT_EQ(bars.at(0).ToMap().GetInt("Count"), 16);
  // The page marks its bars with cnt set to true. The copy has no such field and gives its Count
  // as a floating number, so the two sets are checked for different shapes.
  EXPECT_EQ(bars.at(0).ToMap().Get("cnt").AsBool() != nullptr && *bars.at(0).ToMap().Get("cnt").AsBool(), true);
  env = Map("widgetduplicate/barriersbar", R"({"Flag":"barriertype"})");
  bars = L(env.Get("Data"));
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_TRUE(bars.at(1).ToMap().Get("Count").AsDouble());
  EXPECT_FALSE(bars.at(1).ToMap().Has("cnt"));

  // Summary-box mode: zero bars dropped by the copy for categoryname_ only.
  auto res = [&](int i, const char* cat, const char* pf, int nec) {
    Put("dataocirtrancesummarybox",
        M{{"_id", Value("b" + std::to_string(i))},
          {"key", Value(M{{"sbox", Value("Resolution")}, {"active", Value("Y")},
                          {"categoryname_", Value(cat)}, {"productfunction", Value(pf)}})},
          {"necessary", Value(nec)},
          {"notnecessary", Value(1)}});
  };
  res(1, "Cards", "P1", 3);
  res(2, "Cards", "P2", 2);
  res(3, "Loans", "P3", 0);
  // Cards adds up to 5 and Loans to 0. The page shows both; the copy drops Loans here but keeps
  // the zero bar P3 when it groups by productfunction.
  EXPECT_EQ(L(Map("ociranalysis/barriersbar", R"({"Flag":"categoryname_"})").Get("Data")).size(), 2u);
  bars = L(Map("widgetduplicate/barriersbar", R"({"Flag":"categoryname_"})").Get("Data"));
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars.at(0).ToMap().GetString("_id"), "Cards");
  EXPECT_EQ(L(Map("widgetduplicate/barriersbar", R"({"Flag":"productfunction"})").Get("Data")).size(), 3u);
  // Another name the database takes as a path: the one null bar (5).
  bars = L(Map("ociranalysis/barriersbar", R"({"Flag":"Barriertype"})").Get("Data"));
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_TRUE(bars.at(0).ToMap().Get("_id").IsNil());
  EXPECT_EQ(bars.at(0).ToMap().GetInt("Count"), 5);
  // An empty flag is refused by the database.
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    env = Map(std::string(set) + "barriersbar", R"({"Flag":""})");
    EXPECT_TRUE(*env.Get("IsError").AsBool()) << set;
    EXPECT_EQ(env.GetString("Message").rfind("115. ", 0), std::string::npos) << env.GetString("Message");
  }

  // The grid: 24 rows outside the excluded types. The analysis page sorts
  // them (on the column asked for, ascending, whatever the direction) before
  // it cuts the page, so the pages in a row give every row once, in order.
  std::vector<std::string> byName;
  std::map<std::string, std::string> countryOf;
  for (int i = 0; i < 40; ++i) {
    // The first two names of the list are the excluded ones, so a remainder of 0 or 1 leaves the
    // row out: 40 - 16 = 24.
    if (i % 5 < 2) continue;
    byName.push_back("proc" + std::to_string(i));
    countryOf[byName.back()] = i % 2 ? "SG" : "IN";
  }
  // Sorted as text, as the grid does it, so "proc12" comes before "proc2".
  std::sort(byName.begin(), byName.end());
  auto names = [](const M& page) {
    std::vector<std::string> out;
    for (const Value& v : L(page.Get("Records")).items()) out.push_back(v.ToMap().GetString("processname"));
    return out;
  };
  M page = Map("ociranalysis/popupbarrier", R"({"Take":10,"Skip":20,"Sort":[{"field":"ProcessName","dir":"desc"}]})");
  EXPECT_EQ(page.GetInt("Count"), 24);
  // Skipping 20 of 24 leaves four rows on the page. They are the last four in rising order
  // although "desc" was asked for, and the field is found although it is written "ProcessName".
  EXPECT_EQ(names(page), std::vector<std::string>(byName.begin() + 20, byName.end()));
  struct Walk {
    const char* sort;
    bool byProcess;
  };
  for (const Walk& w : {Walk{R"([{"field":"processname"}])", true}, Walk{"[]", false}}) {
    std::vector<std::string> walked;
    // Pages of 7 start at 0, 7, 14 and 21, the last with three rows. Since 24 does not divide by
    // 7, a row lost or repeated at a page's edge shows up in the joined list.
    for (int skip = 0; skip < 24; skip += 7) {
      const M p = Map("ociranalysis/popupbarrier", std::string(R"({"Take":7,"Skip":)") + std::to_string(skip) +
                                                       R"(,"Sort":)" + w.sort + "}");
      for (const std::string& n : names(p)) walked.push_back(n);
    }
    if (w.byProcess) {
      EXPECT_EQ(walked, byName);
    } else {
      // By receiving country: every row once, "IN" rows before "SG" rows.
      ASSERT_EQ(walked.size(), byName.size());
      // Without a sort only the order of the countries is promised, not the order within one. So
      // the names are compared as sets, and the size check before it catches repeats that a set
      // would swallow.
      EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()),
                std::set<std::string>(byName.begin(), byName.end()));
      for (std::size_t j = 1; j < walked.size(); ++j) {
        EXPECT_LE(countryOf[walked[j - 1]], countryOf[walked[j]]) << j;
      }
    }
  }
  List recs;
  page = Map("widgetduplicate/popupbarrier", R"({"Take":10,"Skip":0})");
  recs = L(page.Get("Records"));
  ASSERT_EQ(recs.size(), 10u);
  for (const Value& v : recs.items()) {
    const M r = v.ToMap();
    // The record's number is read back from the name "proc12", from the fifth character on, and
    // tells which values were stored for it.
    const int i = std::stoi(r.GetString("processname").substr(4));
    EXPECT_EQ(r.size(), 17u);
    EXPECT_EQ(r.GetString("buildingname"), i % 4 == 0 ? "Not Available" : "B") << i;
    // The text "NULL" becomes "Not Available" while an empty text stays empty. The rows divisible
    // by 3 have the one in slaid and the other in contractid, so both rules are seen on the same
    // row.
    if (i % 3 == 0) {
      EXPECT_EQ(r.GetString("slaid"), "Not Available");
      EXPECT_EQ(r.GetString("contractid"), "");
    } else {
      EXPECT_EQ(r.GetString("slaid"), i == 7 ? "12" : "S" + std::to_string(i));
      EXPECT_EQ(r.GetString("contractid"), "Not Available");
      EXPECT_EQ(r.GetString("teamcostcentre"), "");
    }
  }
  // One excluded type asked for: counted, never listed.
  page = Map("ociranalysis/popupbarrier", R"({"Take":50,"Barriertype":"No DOI and SLA"})");
  EXPECT_EQ(page.GetInt("Count"), 8);
  EXPECT_TRUE(L(page.Get("Records")).empty());
  // Pages the database refuses, or past 64 bits: the failure envelope (no
  // rows, no total that reads as a page of none), the failure kept.
  for (const char* body : {R"({"Take":0,"Skip":0})", R"({"Take":-1,"Skip":0})",
                           R"({"Take":4611686018427387904,"Skip":4611686018427387904})"}) {
    page = Map("ociranalysis/popupbarrier", body);
    EXPECT_TRUE(page.Get("IsError").AsBool() && *page.Get("IsError").AsBool()) << body;
    EXPECT_FALSE(page.GetString("Message").empty()) << body;
    EXPECT_TRUE(page.Get("Data").IsNil()) << body;
    const auto logs = Logs("ociranalysis/popupbarrier");
    EXPECT_NE(logs.back().GetString("description").find(R"("iserror":true)"), std::string::npos) << body;
  }
}

TEST_F(ChartsTest, FteDonutsAndAssets) {
  // Product functions of one family merge once categories are chosen.
  const char* products[] = {"AB - x", "AB - y", " CD ", "EF-z", "-lead"};
  const double ftes[] = {3.0, 1.1234567, 2.0, 0.5, 0.25};
  for (int i = 0; i < 5; ++i) {
    Put("RawOCIRTranche",
        RawDoc(i, {{"categoryname_", Value("Cat - " + std::to_string(i % 2))},
                {"productfunction", Value(products[i])}, {"servicefte", Value(ftes[i])},
                {"suppliercountry", Value("C" + std::to_string(i))}, {"region", Value("R")},
                {"functionname", Value(i < 2 ? "F1" : "F2")}}));
  }
  List rows = Rows("ociranalysis/servicefte", R"({"Categoryname":["Cat - 0","Cat - 1"]})");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.at(0).ToMap().GetString("_id"), "AB");
  // The two merged functions come first with 4.123457, ahead of " CD " with 2.
  EXPECT_DOUBLE_EQ(Num(rows.at(0).ToMap().Get("Count")), 3.0 + 1.123457);
  EXPECT_EQ(rows.at(1).ToMap().GetString("_id"), " CD ");
  std::set<std::string> names;
  for (const Value& v : rows.items()) names.insert(v.ToMap().GetString("_id"));
  EXPECT_EQ(names, (std::set<std::string>{"AB", " CD ", "EF", ""}));
  // Without categories the category names stay whole.
  rows = Rows("ociranalysis/servicefte", "{}");
  // The categories also contain a hyphen, yet "Cat - 0" and "Cat - 1" stay two rows. Cutting them
  // would merge both into "Cat".
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(0).ToMap().GetString("_id"), "Cat - 0");
  EXPECT_EQ(Rows("ociranalysis/modalforfte", R"({"Functionname":"F1"})").size(), 1u);

  // Twelve supplier countries: the copy stops at 10.
  for (int i = 5; i < 17; ++i) {
    Put("RawOCIRTranche", RawDoc(i, {{"suppliercountry", Value("C" + std::to_string(i))},
                                  {"servicefte", Value(double(i))}}));
  }
  // Five countries from the first loop and twelve from the second make 17. The page lists them in
  // full.
  EXPECT_EQ(Rows("ociranalysis/ftebycountry", "{}").size(), 17u);
  EXPECT_EQ(Rows("widgetduplicate/ftebycountry", "{}").size(), 10u);
  EXPECT_EQ(Rows("ociranalysis/ftebycountrylegal", "{}").size(), 1u);  // all without an entity

  // The FTE donut: Total is the sum of the rounded values.
  auto donutFte = [&](int i, const char* type, double fte) {
    Put("_donut_servicefte", M{{"_id", Value(M{{"suppliertype", Value(type)},
                                               {"receivercountry", Value("R" + std::to_string(i))},
                                               {"servicefte", Value(fte)}})}});
  };
  donutFte(1, "IGS", 0.1111114);
  donutFte(2, "IGS", 0.1111114);
  donutFte(3, "Teams", 0.3333336);
  M d = Map("ociranalysis/getdonutservicesfte", "{}");
  List donut = L(d.Get("Donut"));
  ASSERT_EQ(donut.size(), 2u);
  double sum = 0;
  for (const Value& v : donut.items()) sum += Num(v.ToMap().Get("value"));
  // Rounding comes before the total. The slices are 0.222223 and 0.333334, together 0.555557,
  // whereas the stored values add up to 0.5555564 and would show as 0.555556.
  EXPECT_DOUBLE_EQ(Num(d.Get("Total")), sum);
  // Within a slice it is the other way round: the values are added first. Twice 0.1111114 is
  // 0.2222228, shown as 0.222223; rounding each before adding would give 0.222222.
  EXPECT_DOUBLE_EQ(Num(donut.at(1).ToMap().Get("value")), 0.222223);

  // Service-type donuts.
  const char* stypes[] = {"IGS", "IGS", "IGS", "Teams", "TPS", "TPS", "Systems", "Odd"};
  for (int i = 0; i < 8; ++i) {
    Put("_donut_byservicetype",
        M{{"_id", Value(M{{"suppliertype", Value(stypes[i])}, {"receivercountry", Value("R" + std::to_string(i))}})}});
  }
  d = Map("ociranalysis/getdonutl3processes", R"({"Suppliertype":["IGS"]})");
  // Six kinds are listed whether they have rows or not, the larger ones first. The slices add up
  // to 5 and the Total is 6, so the total must not be worked out from the slices.
  EXPECT_EQ(toolkit::JsonString(d.Get("Donut")),
            R"([{"category":"IGS","value":3},{"category":"Systems","value":1},{"category":"Teams","value":1},)"
            R"({"category":"FMI_System","value":0},{"category":"FMI_TPS","value":0},{"category":"FMI","value":0}])");
  EXPECT_EQ(d.GetInt("Total"), 6);
  d = Map("widgetduplicate/getdonutl3processes", "{}");
  // Without a filter the total takes in all eight rows, the type "Odd" with no slice of its own
  // among them.
  EXPECT_EQ(d.GetInt("Total"), 8);
  EXPECT_EQ(L(d.Get("Donut")).size(), 6u);
  EXPECT_EQ(L(Map("ociranalysis/getdonutl3processes2", "{}").Get("Donut")).size(), 4u);
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    d = Map(std::string(set) + "getdonutservices", "{}");
    // Unasked, this donut shows Teams and IGS alone. A type in the request replaces that pair, so
    // TPS then appears with its two rows and nothing beside it.
    EXPECT_EQ(toolkit::JsonString(d.Get("Donut")),
              R"([{"category":"Teams","value":1},{"category":"IGS","value":3}])") << set;
    EXPECT_EQ(d.GetInt("Total"), 4);
    d = Map(std::string(set) + "getdonutservices", R"({"Suppliertype":["TPS"]})");
    EXPECT_EQ(toolkit::JsonString(d.Get("Donut")), R"([{"category":"TPS","value":2}])") << set;
  }

  // Assets: a supplier id with Y and N counts in both system bars.
  auto asset = [&](int i, const char* b, const char* hub, int sid, const char* type, const char* ext) {
    Put("_assetsutilized", M{{"_id", Value(M{{"buildingid", Value(b)}, {"systemshublocation", Value(hub)},
                                               {"supplierid", Value(sid)}, {"suppliertype", Value(type)},
                                               {"systemexternalyn", Value(ext)},
                                               {"receivercountry", Value("R" + std::to_string(i))}})}});
  };
  asset(1, "b1", "h1", 5, "Systems", "Y");
  asset(2, "b1", "h2", 5, "Systems", "N");
  asset(3, "b2", "h2", 6, "Systems", "y");
  asset(4, "", "h3", 7, "Teams", "Y");
  // Ids are counted once each. The empty building id counts as one of the three. Supplier 5 has a
  // "Y" and an "N" row and is in both system bars; supplier 6 with its lower-case "y" is in
  // neither, and the Teams row is in none of them.
  EXPECT_EQ(toolkit::JsonString(Json("ociranalysis/getassetsutilized", "{}")),
            R"([{"Count":3,"_id":"Buildings"},{"Count":3,"_id":"Data Centers"},)"
            R"({"Count":1,"_id":"External Systems"},{"Count":1,"_id":"Internal Systems"}])");
  EXPECT_EQ(toolkit::JsonString(Json("widgetduplicate/getassetsutilized", "{}")),
            toolkit::JsonString(Json("ociranalysis/getassetsutilized", "{}")));
  // The detail route ignores Region; the modal applies it.
  Put("RawOCIRTranche", RawDoc(50, {{"buildingid", Value("b7")}, {"buildingname", Value("Seven")},
                                {"region", Value("EU")}, {"suppliertype", Value("Systems")},
                                {"systemexternalyn", Value("Y")}, {"supplierid", Value(9)}}));
  EXPECT_EQ(Rows("ociranalysis/getdetailassetutilized", R"({"Typebar":"ES","Region":["NOWHERE"]})").size(), 1u);
  EXPECT_EQ(Rows("ociranalysis/modalassetsutilized", R"({"Flag":"External System","Region":["NOWHERE"]})").size(), 0u);
  // The copy's modal finds the Systems row although the request names Teams, so the supplier type
  // has no effect on this flag.
  EXPECT_EQ(Rows("widgetduplicate/modalassetsutilized", R"({"Flag":"External System","Suppliertype":["Teams"]})").size(), 1u);
  // The flag has to match to the letter: with the plural the modal finds no row at all, while the
  // singular two lines up does.
  EXPECT_EQ(Rows("ociranalysis/modalassetsutilized", R"({"Flag":"External Systems"})").size(), 0u);
}

}  // namespace

namespace {

class ProvidersTest : public ChartsTest {};

// Builds a record of the grouped collections, whose fields sit inside _id and not beside it.
M Id(std::initializer_list<std::pair<const std::string, Value>> fields) {
  M m = M::Make();
  for (const auto& [k, v] : fields) m.Set(k, v);
  return M{{"_id", Value(m)}};
}

TEST_F(ProvidersTest, ScopesThresholdsAndCounts) {
  // Critical providers: one process counted once per scope.
  int n = 0;
  auto provider = [&](const char* cat, const char* le, const char* type, const char* country,
                      const char* process) {
    // The running number makes each _id different, so rows that agree in their other fields could
    // be stored side by side.
    M doc = Id({{"categoryname_", Value(cat)}, {"supplierlegalentity", Value(le)},
                {"suppliertype", Value(type)}, {"suppliercountry", Value(country)},
                {"parentprocessname", Value(process)}, {"n", Value(n++)}});
    Put("_processcriticalserviceprovider", doc);
  };
  provider("Retail Products", "Aldermoor Global Business Services", "IGS", "INDIA", "P1");
  provider("Retail Products", "Team A", "Teams", "INDIA", "P1");
  provider("Retail Products", "Team B", "Teams", "INDIA", "P1");
  provider("Transaction Banking", "Aldermoor Bank", "IGS", "SINGAPORE", "P2");
  provider("Transaction Banking", "Aldermoor Bank", "IGS", "INDIA", "P3");
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    const M got = Map(std::string(set) + "getcriticalprovider", "{}");
    // Each scope has the same two categories, also where its own count is zero. Value is the total
    // over the scopes: Retail Products has P1 once under gbs and once under inentity, which makes
    // 2.
    for (const char* scope : {"gbs", "intra", "inentity", "other"}) {
      const List l = L(got.Get(scope));
      ASSERT_EQ(l.size(), 2u) << set << scope;
      // Equal totals: the greater name first.
      EXPECT_EQ(l.at(0).ToMap().GetString("Country"), "Transaction Banking");
      EXPECT_EQ(l.at(1).ToMap().GetFloat64("Value"), 2);
    }
    EXPECT_EQ(L(got.Get("gbs")).at(1).ToMap().GetFloat64("Count"), 1);
    // Two entities of type Teams share the process P1 and together count 1 in this scope.
    EXPECT_EQ(L(got.Get("inentity")).at(1).ToMap().GetFloat64("Count"), 1);
    // The two Transaction Banking records differ in their country, which puts one under intra and
    // the other under other, with one process each.
    EXPECT_EQ(L(got.Get("intra")).at(0).ToMap().GetFloat64("Count"), 1);
    EXPECT_EQ(L(got.Get("other")).at(0).ToMap().GetFloat64("Count"), 1);
  }
  EXPECT_EQ(Logs("ociranalysis/getcriticalprovider").size(), 1u);

  // FTE above 0.44 after the six-decimal rounding.
  auto raw = [&](int i, const char* cat, const char* le, const char* type, const char* country,
                 double fte) {
    Put("RawOCIRTranche", RawDoc(i, {{"categoryname_", Value(cat)}, {"supplierlegalentity", Value(le)},
                                     {"suppliertype", Value(type)}, {"suppliercountry", Value(country)},
                                     {"servicefte", Value(fte)}}));
  };
  // The limit is exclusive and is applied after rounding. So 0.44 is out, 0.4400004 becomes 0.44
  // and is out as well, and 0.45 is in, which leaves two categories on the chart.
  raw(1, "At", "X", "IGS", "INDIA", 0.44);
  raw(2, "Above", "X", "IGS", "INDIA", 0.45);
  raw(3, "Rounded", "X", "IGS", "INDIA", 0.4400004);
  // Both records are of type Teams, but the first counts under gbs for its legal entity. The
  // category thus has 3 there, 2 under inentity and a Value of 5.
  raw(4, "Mixed", "Zediv Ops", "Teams", "INDIA", 3);
  raw(5, "Mixed", "Team", "Teams", "INDIA", 2);
  const M fte = Map("ociranalysis/getcriticalproviderfte", "{}");
  const List gbs = L(fte.Get("gbs"));
  ASSERT_EQ(gbs.size(), 2u);
  EXPECT_EQ(gbs.at(0).ToMap().GetString("Country"), "Mixed");
  EXPECT_EQ(gbs.at(0).ToMap().GetFloat64("Value"), 5);
  EXPECT_EQ(gbs.at(0).ToMap().GetFloat64("Count"), 3);
  EXPECT_EQ(L(fte.Get("inentity")).at(0).ToMap().GetFloat64("Count"), 2);
  EXPECT_EQ(gbs.at(1).ToMap().GetString("Country"), "Above");
  // By location: GBS entities under their own key.
  const M loc = Map("widgetduplicate/getlocationfte", "{}");
  std::set<std::string> keys;
  const List rows1 = L(loc.Get("other"));

  for (const Value& v : rows1.items()) keys.insert(v.ToMap().GetString("Country"));
  EXPECT_EQ(keys, (std::set<std::string>{"INDIA", "GBS INDIA"}));
}

TEST_F(ProvidersTest, GbsProcessesBuildingsSystemsAndThirdParties) {
  auto raw = [&](int i, std::initializer_list<std::pair<const std::string, Value>> f) {
    Put("RawOCIRTranche", RawDoc(i, f));
  };
  // The first two records repeat one process in one entity and must count once. Records 3 and 4
  // are the same country outside GBS, with two processes.
  raw(1, {{"suppliercountry", Value("INDIA")}, {"supplierlegalentity", Value("Zediv One")}, {"parentprocessname", Value("P1")}});
  raw(2, {{"suppliercountry", Value("INDIA")}, {"supplierlegalentity", Value("Zediv One")}, {"parentprocessname", Value("P1")}});
  raw(3, {{"suppliercountry", Value("INDIA")}, {"supplierlegalentity", Value("Other")}, {"parentprocessname", Value("P1")}});
  raw(4, {{"suppliercountry", Value("INDIA")}, {"supplierlegalentity", Value("Other")}, {"parentprocessname", Value("P2")}});
  raw(5, {{"suppliercountry", Value("UK")}, {"supplierlegalentity", Value("Other")}, {"parentprocessname", Value("P2")}});
  std::map<std::string, std::int64_t> first;
  const List rows2 = Rows("ociranalysis/processbygbs", "{}");

  for (const Value& v : rows2.items()) {
    const M r = v.ToMap();
    // The counts are noted by name, since the second form of the chart is checked against them
    // further down.
    first[r.GetString("_id")] = r.GetInt("Count");
    EXPECT_EQ(r.GetString("Color"), r.GetString("_id").find("GBS") == 0 ? "gbs" : "other");
  }
  EXPECT_EQ(first, (std::map<std::string, std::int64_t>{{"GBS INDIA", 1}, {"INDIA", 2}, {"UK", 1}}));
  const List rows3 = Rows("ociranalysis/processbygbs2", "{}");

  for (const Value& v : rows3.items()) {
    const M r = v.ToMap();
    const std::string c = r.GetString("_id");
    // The second form joins the GBS bar with its country's: India has 2 + 1 = 3, with P1 counted
    // in both parts. For a country without a GBS bar the map adds a zero, so the UK stays at 1.
    EXPECT_EQ(r.GetInt("Count"), first[c] + first["GBS " + c]) << c;
  }
  // Legal-entity level leaves GBS entities out.
  const List le = Rows("widgetduplicate/processbygbs", R"({"SupplierCountry":["INDIA"]})");
  ASSERT_EQ(le.size(), 1u);
  EXPECT_EQ(le.at(0).ToMap().GetString("_id"), "Other");

  // Buildings, systems and third parties: the copy counts what the page counts.
  raw(10, {{"suppliercountry", Value("SG")}, {"buildingid", Value("b1")}, {"buildingname", Value("One")}});
  raw(11, {{"suppliercountry", Value("SG")}, {"buildingid", Value("b2")}, {"buildingname", Value("Two")}});
  raw(12, {{"suppliercountry", Value("SG")}, {"buildingid", Value("b2")}, {"buildingname", Value("Two")}});
  // Turns the rows into a map from name to count, so two routes can be compared whatever their
  // order. The name field is passed in because tpsbybusiness calls it _id on the page and Country
  // in the copy.
  auto counts = [&](const std::string& route, const char* key) {
    std::map<std::string, double> m;
    const List rows4 = Rows(route, "{}");

    for (const Value& v : rows4.items()) m[v.ToMap().GetString(key)] = v.ToMap().GetFloat64("Count");
    return m;
  };
  EXPECT_EQ(counts("ociranalysis/buildingbycountry", "Country"), counts("widgetduplicate/buildingbycountry", "Country"));
  // Three records with two different buildings, b2 being there twice.
  EXPECT_EQ(counts("ociranalysis/buildingbycountry", "Country")["SG"], 2);

  // Supplier 1 is marked both external and not; supplier 2 has the text "NULL" for it and another
  // spelling of the register's name. The page and its copy class these differently, so their
  // figures are checked apart: 1 external and none under review on the page, the reverse in the
  // copy.
  raw(20, {{"suppliertype", Value("Systems")}, {"itameuc", Value("ITAM")}, {"categoryname_", Value("Cards")},
           {"supplierid", Value(1)}, {"systemexternalyn", Value("Y")}});
  raw(21, {{"suppliertype", Value("Systems")}, {"itameuc", Value("ITAM")}, {"categoryname_", Value("Cards")},
           {"supplierid", Value(1)}, {"systemexternalyn", Value("N")}});
  raw(22, {{"suppliertype", Value("Systems")}, {"itameuc", Value("Itam")}, {"categoryname_", Value("Cards")},
           {"supplierid", Value(2)}, {"systemexternalyn", Value("NULL")}});
  M sys = Map("ociranalysis/systemsperbusiness", "{}");
  EXPECT_EQ(L(sys.Get("external")).at(0).ToMap().GetFloat64("Count"), 1);
  EXPECT_EQ(L(sys.Get("internal")).at(0).ToMap().GetFloat64("Value"), 2);
  EXPECT_EQ(L(sys.Get("underreview")).at(0).ToMap().GetFloat64("Count"), 0);
  sys = Map("widgetduplicate/systemsperbusiness", "{}");
  EXPECT_EQ(L(sys.Get("underreview")).at(0).ToMap().GetFloat64("Count"), 1);
  EXPECT_EQ(L(sys.Get("external")).at(0).ToMap().GetFloat64("Count"), 0);
  // A request for IGS leaves no systems at all, and the list is empty instead of holding a
  // category with zeros.
  sys = Map("ociranalysis/systemsperbusiness", R"({"Suppliertype":["IGS"]})");
  EXPECT_TRUE(L(sys.Get("external")).empty());

  raw(30, {{"suppliertype", Value("FMI_TPS")}, {"categoryname_", Value("Cards")}, {"supplierid", Value(7)}});
  raw(31, {{"suppliertype", Value("FMI_TPS")}, {"categoryname_", Value("Cards")}, {"supplierid", Value(7)}});
  raw(32, {{"suppliertype", Value("FMI_TPS")}, {"categoryname_", Value("Cards")}, {"supplierid", Value(8)}});
  Put("_tpsbycountry", Id({{"suppliercountry", Value("SG")}, {"supplierid", Value(7)}, {"suppliertype", Value("FMI_TPS")}}));
  Put("_tpsbycountry", Id({{"suppliercountry", Value("SG")}, {"supplierid", Value(8)}, {"suppliertype", Value("FMI_TPS")}}));
  // A row of type IGS. The chart shows third parties alone, so this row gives no bar even when its
  // own type is asked for, as the last check of this test shows.
  Put("_tpsbycountry", Id({{"suppliercountry", Value("UK")}, {"supplierid", Value(8)}, {"suppliertype", Value("IGS")}}));
  EXPECT_EQ(counts("ociranalysis/tpsbybusiness", "_id"), (std::map<std::string, double>{{"Cards", 2}}));
  EXPECT_EQ(counts("widgetduplicate/tpsbybusiness", "Country"), (std::map<std::string, double>{{"Cards", 2}}));
  EXPECT_EQ(counts("ociranalysis/tpsbycountry", "Country"), counts("widgetduplicate/tpsbycountry", "Country"));
  EXPECT_TRUE(Rows("ociranalysis/tpsbycountry", R"({"Suppliertype":["IGS"]})").empty());
}

TEST_F(ProvidersTest, CefCriteriaChart) {
  auto cef = [&](int i, const char* cat, const char* sub, double notional, const char* accounts) {
    Put("CEFAssessmentChart", M{{"_id", Value("c" + std::to_string(i))}, {"categoryname", Value(cat)},
                                {"subgroupname", Value(sub)}, {"notionaloutstandingbookinglocation", Value(notional)},
                                {"customeraccounts", Value(accounts)}});
  };
  // Two records of one subgroup to be added up, and one of another category that stays out unless
  // the request names it.
  cef(1, "Retail Products", "Deposits", 1.23456789, "12");
  cef(2, "Retail Products", "Deposits", 1, "3");
  cef(3, "Other", "Loans", 5, "1");
  List rows = Rows("ociranalysis/cefassessmentchart", R"({"Flag":"Notional Outstanding in Booking Location"})");
  ASSERT_EQ(rows.size(), 1u);
  // 1.23456789 + 1 = 2.23456789, shown at six decimals.
  EXPECT_DOUBLE_EQ(rows.at(0).ToMap().GetFloat64("Count"), 2.234568);
  // Text criteria chart 0.
  rows = Rows("widgetduplicate/cefassessmentchart", R"({"Flag":"Impact - # of Customer Accounts"})");
  ASSERT_EQ(rows.size(), 1u);
  // The accounts are stored as texts. They are not turned into numbers, so "12" and "3" give a bar
  // of 0 and not 15.
  EXPECT_EQ(rows.at(0).ToMap().GetFloat64("Count"), 0);
  EXPECT_EQ(Rows("ociranalysis/cefassessmentchart", R"({"Flag":"Notional Outstanding in Booking Location","Categoryname":["Other"]})").size(), 1u);
  // A flag that names no known criterion gives no rows and no failure, even though assets is a
  // field name elsewhere in these collections.
  EXPECT_TRUE(Rows("ociranalysis/cefassessmentchart", R"({"Flag":"assets"})").empty());
}

}  // namespace

namespace {

class CefProductsTest : public ChartsTest {
 protected:
  // Stored dates are read in the server's local zone: one far from UTC.
  void SetUp() override {
    ChartsTest::SetUp();
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    // The value is copied before the variable is set, because the pointer from getenv may not
    // outlive that call.
    if (tz) savedTz_ = tz;
    setenv("TZ", "Asia/Tokyo", 1);
    // The new zone takes effect for the C time functions with this call. It applies to the whole
    // process, which is why TearDown has to undo it.
    tzset();
  }
  void TearDown() override {
    // A variable that was not set is removed again and not set to an empty text, which would mean
    // something else to the time functions.
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1); else unsetenv("TZ");
    tzset();
    ChartsTest::TearDown();
  }
  bool hadTz_ = false;
  std::string savedTz_;
};

// The table below fills this by position, so the order of the members must stay: the first four
// and the subgroup are the values shown in the list, type and supplier are just filtered or
// ignored.
struct Product {
  std::string category, function, country, cef, type, supplier;
  std::int64_t subgroup;
};

TEST_F(CefProductsTest, ProductListFiltersProductsAndSortsPerSet) {
  const std::vector<Product> products = {
      {"Transaction Banking", "Payments", "SINGAPORE", "Y", "Product", "IGS", 2107},
      {"Transaction Banking", "Payments", "SINGAPORE", "Y", "Product", "TPS", 2107},  // same five values
      {"Retail Products", "Mortgages", "INDIA", "N", "Product", "IGS", 2114},
      {"Retail Products", "Credit Cards", "HONG KONG", "Y", "Product", "Teams", 2121},
      {"Retail Products", "Credit Cards", "CHINA", "N", "Product", "Teams", 2121},
      {"Support Functions", "Payroll", "SINGAPORE", "N", "Function", "IGS", 2128},
  };
  for (const Product& p : products) {
    M id{{"receivercountry", Value(p.country)}, {"suppliertype", Value(p.supplier)},
         {"categoryname_", Value(p.category)}, {"cefcritical", Value(p.cef)},
         {"productfunction", Value(p.function)}, {"functiontype", Value(p.type)},
         {"subgroupid", Value(p.subgroup)}};
    Put("_productnamecef", M{{"_id", Value(id)}});
  }
  // Expected: the distinct five values of the products, in the set's order.
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::int64_t>;
  // Works out the expected rows with plain loops: products only, each set of five values once in
  // order of appearance, then sorted. The second record differs from the first in its supplier
  // alone, so it adds no row.
  auto expected = [&](const std::string& country, bool four) {
    std::set<Key> seen;
    std::vector<Key> out;
    for (const Product& p : products) {
      if (p.type != "Product" || (!country.empty() && p.country != country)) continue;
      Key k{p.category, p.function, p.country, p.cef, p.subgroup};
      if (seen.insert(k).second) out.push_back(k);
    }
    // The page sorts on category, function, country and CEF mark, the copy on function and
    // country. std::sort does not keep equal rows in order, so each product added to the table
    // needs a pair of function and country of its own.
    std::sort(out.begin(), out.end(), [&](const Key& x, const Key& y) {
      if (four) return std::tie(std::get<0>(x), std::get<1>(x), std::get<2>(x), std::get<3>(x)) <
                       std::tie(std::get<0>(y), std::get<1>(y), std::get<2>(y), std::get<3>(y));
      return std::tie(std::get<1>(x), std::get<2>(x)) < std::tie(std::get<1>(y), std::get<2>(y));
    });
    return out;
  };
  auto keys = [](const List& rows) {
    std::vector<Key> out;
    for (const Value& v : rows.items()) {
      const M id = v.ToMap().Get("_id").ToMap();
      // Five fields and no more: a supplier or function type left in the group would split the
      // first two products into two rows.
      EXPECT_EQ(id.size(), 5u);
      out.push_back(Key{id.GetString("categoryname_"), id.GetString("productfunction"),
                        id.GetString("receivercountry"), id.GetString("cefcritical"),
                        id.GetInt("subgroupid")});
    }
    return out;
  };
  struct Case {
    const char* body;
    bool all;  // every product; else none
  };
  // The filter narrows the fixed condition on "Product" and cannot replace it. Asking for
  // "Function" gives nothing although such a record is stored, and "product" or the number 5 do
  // not match either.
  const Case cases[] = {
      {"{}", true},
      {R"({"Functiontype":[]})", true},
      {R"({"Functiontype":["Product"]})", true},
      {R"({"Functiontype":["Function","Product"]})", true},
      {R"({"Functiontype":["Function"]})", false},
      {R"({"Functiontype":["product"]})", false},
      {R"({"Functiontype":[5]})", false},
  };
  for (const Case& c : cases) {
    const List first = Rows("ociranalysis/getproductnamecef", c.body);
    const List copy = Rows("widgetduplicate/getproductnamecef", c.body);
    if (!c.all) {
      EXPECT_TRUE(first.empty()) << c.body;
      EXPECT_TRUE(copy.empty()) << c.body;
      continue;
    }
    EXPECT_EQ(keys(first), expected("", true)) << c.body;
    EXPECT_EQ(keys(copy), expected("", false)) << c.body;
  }
  EXPECT_EQ(keys(Rows("ociranalysis/getproductnamecef", R"({"ReceiverCountry":["SINGAPORE"]})")),
            expected("SINGAPORE", true));
  // The subgroup number comes back as stored (a whole number).
  const Answer india = Call("ociranalysis/getproductnamecef", R"({"ReceiverCountry":["INDIA"]})");
  const std::size_t at = india.body.find(R"("subgroupid":2114)");
  ASSERT_NE(at, std::string::npos) << india.body;
  // The searched text is 17 characters long, so this is the character right after the number. A
  // point there would mean the subgroup came back as 2114.0.
  EXPECT_NE(india.body[at + 17], '.') << india.body;
}

TEST_F(CefProductsTest, AssessmentDetailWithValidationDates) {
  // The collection calls its key sbgroupid, while the report collection below has subgroupid. Both
  // spellings are what the route reads, so neither can be tidied here alone.
  auto assessment = [&](const char* id, const char* country, std::int64_t sg) {
    Put("CEFAssessmentChart",
        M{{"_id", Value(id)}, {"receivercountry", Value(country)}, {"sbgroupid", Value(sg)},
          {"subgroupname", Value("Payments")}, {"customeraccounts", Value("12.3456789")},
          {"liabilities", Value("n/a")}, {"assets", Value(1.5)}});
  };
  assessment("a1", "SINGAPORE", 7);
  assessment("a2", "KOREA", 8);
  assessment("a3", "CHINA", 9);
  // 2017-03-14T20:00Z is 15 March in Tokyo.
  Put("datacefreport", M{{"_id", Value("r1")}, {"subgroupid", Value(std::int64_t{7})},
                         {"countryname", Value("SINGAPORE")},
                         {"lastcefassmtdate", Value(toolkit::Time::FromCivil(2017, 3, 14, 20))}});
  Put("datacefreport", M{{"_id", Value("r2")}, {"subgroupid", Value(std::int64_t{8})},
                         {"countryname", Value("KOREA")}, {"lastcefassmtdate", Value("NULL")}});
  Put("datacefreport", M{{"_id", Value("r3")}, {"subgroupid", Value(std::int64_t{9})},
                         {"countryname", Value("CHINA")}, {"lastcefassmtdate", Value()}});
  Put("settingassessmentdate", M{{"_id", Value("s1")}, {"countryname", Value("SINGAPORE")},
                                 {"basedofrecurrence", Value("lastcefassmtdate")},
                                 {"recurrencepattern", Value(std::int64_t{12})}});
  // The setting for countries without one of their own. Its base is a date written day first: six
  // months after 1 April 2018 is 1 October 2018, the next date expected for Korea and China.
  Put("settingassessmentdate", M{{"_id", Value("s2")}, {"countryname", Value("ALL")},
                                 {"basedofrecurrence", Value("01-04-2018")},
                                 {"recurrencepattern", Value(std::int64_t{6})}});

  struct Case {
    const char* body;
    const char* last;
    const char* next;
  };
  // The keys of the body are accepted in other letter cases, and the subgroup is read as a number,
  // so "007" and "+7" mean 7. For Singapore the setting of 12 months is counted from the last
  // date, 15 March 2017, to 15 March 2018.
  const Case cases[] = {
      // Own setting: from the last date.
      {R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"7"})", "15-03-2017", "15-03-2018"},
      {R"({"receivercountry":"SINGAPORE","subgroupid":"007"})", "15-03-2017", "15-03-2018"},
      {R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"+7","ProductFunction":"x"})", "15-03-2017", "15-03-2018"},
      // Only the "ALL" setting: the fixed base date, whatever the last date.
      {R"({"ReceiverCountry":"KOREA","SubGroupid":"8"})", "", "01-10-2018"},
      // A null last date shows empty, never year 1.
      {R"({"ReceiverCountry":"CHINA","SubGroupid":"9"})", "", "01-10-2018"},
  };
  for (const Case& c : cases) {
    const M first = Map("ociranalysis/getproductnamecefdetail", c.body);
    EXPECT_EQ(first.GetString("lastvalidation"), c.last) << c.body;
    EXPECT_EQ(first.GetString("nextvalidation"), c.next) << c.body;
    // The page turns the figures into numbers: "12.3456789" becomes 12.345679 and "n/a" becomes 0.
    // The copy, checked below, hands out the stored texts as they are.
    ASSERT_TRUE(first.Get("customeraccounts").AsDouble()) << c.body;
    EXPECT_DOUBLE_EQ(*first.Get("customeraccounts").AsDouble(), 12.345679);
    ASSERT_TRUE(first.Get("liabilities").AsDouble()) << c.body;
    EXPECT_EQ(*first.Get("liabilities").AsDouble(), 0);
    EXPECT_FALSE(first.Has("retailfunctions"));  // not stored, not added
    EXPECT_DOUBLE_EQ(first.GetFloat64("assets"), 1.5);
    const M copy = Map("widgetduplicate/getproductnamecefdetail", c.body);
    EXPECT_EQ(copy.GetString("lastvalidation"), c.last) << c.body;
    EXPECT_EQ(copy.GetString("nextvalidation"), c.next) << c.body;
    EXPECT_EQ(copy.GetString("customeraccounts"), "12.3456789");
    EXPECT_EQ(copy.GetString("liabilities"), "n/a");
  }
  const auto logs = Logs("ociranalysis/getproductnamecefdetail");
  // One record for each case, from the page's calls. The copy was asked just as often and has
  // none.
  ASSERT_EQ(logs.size(), std::size(cases));
  EXPECT_NE(logs[0].GetString("description").find(R"("message":"Get Data Success")"), std::string::npos);
  EXPECT_TRUE(Logs("widgetduplicate/getproductnamecefdetail").empty());

  // No assessment: the two empty dates, a success (no record is no failure).
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    // A negative subgroup is a valid number that matches no record. It takes the way of a search
    // without a result and not that of a refused request.
    const Answer a = Call(std::string(set) + "getproductnamecefdetail",
                          R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"-3"})");
    EXPECT_EQ(a.body, R"({"lastvalidation":"","nextvalidation":""})") << set;
  }
  EXPECT_NE(Logs("ociranalysis/getproductnamecefdetail").back().GetString("description").find(
                R"("message":"Get Data Success")"),
            std::string::npos);

  // A missing country or subgroup: the failure envelope, no read.
  const char* refused[] = {
      R"({"ReceiverCountry":"","SubGroupid":"7"})",   R"({"ReceiverCountry":"SINGAPORE"})",
      R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"0"})",
      R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"abc"})",
      R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"12a"})",
      R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"99999999999999999999"})",
      R"({"ReceiverCountry":"SINGAPORE","SubGroupid":7})",  // a number: the text stays empty
      "not json",
  };
  for (const char* body : refused) {
    for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
      const M env = Map(std::string(set) + "getproductnamecefdetail", body);
      ASSERT_TRUE(env.Get("IsError").AsBool()) << set << body;
      EXPECT_TRUE(*env.Get("IsError").AsBool());
      EXPECT_EQ(env.GetString("Message"), "receivercountry or subgroupid, cannot be null") << body;
      EXPECT_EQ(env.GetInt("Total"), 0);
      EXPECT_TRUE(env.Get("Data").IsNil());
      EXPECT_EQ(env.GetString("Action"), "");
    }
  }
  // The caller sees the same message for each refused body. The record keeps the real cause, here
  // that the body could not be decoded.
  const std::string last = Logs("ociranalysis/getproductnamecefdetail").back().GetString("description");
  EXPECT_NE(last.find("Payload Decode Error: "), std::string::npos) << last;
  EXPECT_NE(last.find(R"("iserror":true)"), std::string::npos) << last;
}

TEST_F(CefProductsTest, NoCursorAnswers) {
  base_->Ctx.Connection.reset();
  // The failure envelope, never an empty list or two empty dates.
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    // The detail route gets a country and a subgroup, because without them it would refuse the
    // request before it came to the missing connection.
    for (const auto& [route, body] : std::vector<std::pair<std::string, std::string>>{
             {"getproductnamecef", "{}"},
             {"getproductnamecefdetail", R"({"ReceiverCountry":"SINGAPORE","SubGroupid":"7"})"}}) {
      const M env = Map(std::string(set) + route, body);
      EXPECT_TRUE(env.Get("IsError").AsBool() && *env.Get("IsError").AsBool()) << set << route;
      EXPECT_EQ(env.GetString("Message"), "109. Cursor Not initialized..") << set << route;
      EXPECT_TRUE(env.Get("Data").IsNil()) << set << route;
    }
  }
  EXPECT_NE(Logs("ociranalysis/getproductnamecef")[0].GetString("description").find(
                "109. Cursor Not initialized.."),
            std::string::npos);
  EXPECT_EQ(Logs("ociranalysis/getproductnamecef").size(), 1u);
  EXPECT_TRUE(Logs("widgetduplicate/getproductnamecef").empty());
  base_->Ctx.Connection = conn_;
}

}  // namespace
