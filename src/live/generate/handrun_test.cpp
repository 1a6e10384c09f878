// The hand-run forms of the steps against the run's steps on the same rows:
// equal output up to "_id", target and the key differences of each form.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "holdra/connection.h"
#include "live/generate/steps.h"
#include "live/generate/testenv.h"
#include "toolkit/bytes.h"

namespace live::generate {
namespace {

using testing::FteRow;
using testing::Raw;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Fixture that adds a connection of its own to the step database, because the hand-run forms take
// their connection from the caller, while the run's steps are called with collection names only.
class HandRun : public testing::StepDatabase {
 protected:
  void SetUp() override {
    testing::StepDatabase::SetUp();
    // Opened after the base SetUp and closed before the base TearDown, so the connection lives
    // wholly inside the base fixture's own set-up.
    auto c = config::PrepareConnection("live", 60);
    ASSERT_FALSE(c.err) << c.err.Text();
    conn_ = c.value;
  }
  void TearDown() override {
    // googletest runs TearDown even after a failed SetUp, when conn_ may still be null.
    if (conn_) conn_->Close();
    testing::StepDatabase::TearDown();
  }
  // The documents as sorted texts of the given keys (missing keys as "-").
  std::vector<std::string> Rows(const std::string& coll, const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const M& d : All(coll)) {
      std::string t;
      // The "|" after each value keeps neighbours apart: "AB" and "C" give "AB|C|", while "A" and
      // "BC" give "A|BC|".
      for (const auto& k : keys) t += (d.Has(k) ? d.GetString(k) : "-") + "|";
      out.push_back(t);
    }
    // Sorted so that two collections compare equal whatever order their documents have. Duplicates
    // are kept, and a caller that wants them gone can rely on equal texts being neighbours.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<holdra::IConnection> conn_;
};

// The fields the route and the step have in common: twenty group fields and classification.
// Leaving out processname is what lets the route's groups be folded onto the step's.
const std::vector<std::string> kFilterKeys = {
    "region", "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "categoryname_", "productfunction", "cefcritical", "suppliertype", "legalcontractsignatory",
    "functionname", "parentprocessname", "pfpcritical", "active", "suppliername", "functiontype",
    "Global_Process_Owner", "FMI_CATEGORY_NAME", "FMI_Access_Type", "pfpprocessowner", "classification"};

TEST_F(HandRun, MasterFilterAddsProcessNameAndDropsTheSums) {
  Insert("RawOCIRTranche", {
      Raw({}), Raw({{"processname", Value("Other")}}),  // one step group, two route groups
      Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Third Party")}}),
      Raw({{"active", Value("N")}}),
  });
  ASSERT_EQ(MasterFilter("RawOCIRTranche"), "success");
  StepOutput out{*conn_, "Route", {}};
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(MasterFilterOn(out, "RawOCIRTranche"), "success");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Three groups give three lines, numbered from 2 on. The run's step is called before the capture
  // starts, so anything it prints stays out of this text.
  EXPECT_EQ(printed, "2 +++\n3 +++\n4 +++\n");
  EXPECT_FALSE(out.firstSaveError);

  std::vector<std::string> withProcess = kFilterKeys;
  withProcess.push_back("processname");
  auto route = Rows("Route", withProcess);
  ASSERT_EQ(route.size(), 3u);
  for (const M& d : All("Route")) {
    EXPECT_FALSE(d.Has("fte"));
    EXPECT_FALSE(d.Has("count"));
    EXPECT_EQ(d.Keys().size(), 23u);  // _id, 21 fields, classification
  }
  // Without processname the route's groups fall onto the step's.
  auto step = Rows("MasterFilter_temp", kFilterKeys);
  auto folded = Rows("Route", kFilterKeys);
  // std::unique drops only equal neighbours, which is enough because Rows sorts. The three route
  // rows become two, since the default row and the one with process "Other" differ in processname
  // alone. The step's rows are not reduced, so a duplicate there would fail the comparison.
  folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
  EXPECT_EQ(folded, step);
}

TEST_F(HandRun, MasterCountryKeepsPlaceholdersAndPrintsEachDocument) {
  Insert("RawOCIRTranche", {Raw({}), Raw({{"receivercountry", Value("Dummy Country")}}),
                            Raw({{"receivercountry", Value("CHILE")}})});
  // CHILE is in both sources and must come out once, while PERU is known from this collection
  // alone.
  Insert("FTEResource", {M{{"country", Value("CHILE")}}, M{{"country", Value("PERU")}}});
  ASSERT_EQ(MasterCountry("RawOCIRTranche", "FTEResource"), "success");
  StepOutput out{*conn_, "MasterCountryTest", {}};
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(MasterCountryOn(out, "RawOCIRTranche", "FTEResource"), "success");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Dummy Country"), std::string::npos);
  auto step = Rows("MasterCountry_temp", {"country"});
  auto route = Rows("MasterCountryTest", {"country"});
  EXPECT_EQ(step, (std::vector<std::string>{"CHILE|", "KENYA|", "PERU|"}));
  EXPECT_EQ(route, (std::vector<std::string>{"CHILE|", "Dummy Country|", "KENYA|", "PERU|"}));
}

TEST_F(HandRun, InentitySummaryIsTheStepsOverTheGivenConnection) {
  Insert("RawOCIRTranche", {Raw({{"suppliertype", Value("Teams")}}), Raw({{"suppliertype", Value("Teams")}}),
                            Raw({{"suppliertype", Value("Teams")}, {"active", Value("N")}, {"doi", Value("Y")}}),
                            Raw({{"suppliertype", Value("IGS")}})});
  ASSERT_EQ(SummaryInentity("RawOCIRTranche"), "success");
  ASSERT_EQ(SummaryInentityOn(*conn_, "RawOCIRTranche", "Route"), "success");
  const std::vector<std::string> keys = {"receivercountry", "receiverlegalentity", "suppliertype", "doi",
                                         "servicerefid", "fte", "count"};
  EXPECT_EQ(Rows("Route", keys), Rows("SummaryInentity_temp", keys));
  // Two empty collections would also compare equal, so the count shows that groups were written:
  // the four source rows come down to two.
  EXPECT_EQ(Rows("Route", keys).size(), 2u);
}

// A connection that passes everything to the real one without being it, so
// that the steps read their rows as maps through the query layer.
class Passing : public holdra::IConnection {
 public:
  explicit Passing(std::shared_ptr<holdra::IConnection> real) : real_(std::move(real)) {}
  // Does nothing, because the fixture closes the real connection in TearDown and the test still
  // reads through it until then. Connect likewise just reports no error, as the real connection is
  // already open.
  void Close() override {}
  toolkit::Error Connect() override { return {}; }
  std::shared_ptr<holdra::IFilterBuilder> Fb() override { return real_->Fb(); }
  std::shared_ptr<holdra::ConnectionInfo> Info() override { return real_->Info(); }
  std::shared_ptr<holdra::IQuery> NewQuery() override { return real_->NewQuery(); }
  std::vector<std::string> ObjectNames(holdra::ObjTypeEnum obj) override { return real_->ObjectNames(obj); }
  // Ignored, like SetInfo, so a caller of the wrapper can't change the connection it shares with
  // the test.
  void SetFb(std::shared_ptr<holdra::IFilterBuilder>) override {}
  void SetInfo(std::shared_ptr<holdra::ConnectionInfo>) override {}

 private:
  std::shared_ptr<holdra::IConnection> real_;
};

// The grouped rows read in place on the database's own connection give the
// very documents that reading them as maps gives, over key values of every
// kind (texts, numbers, flags, nested values, absent and null) and sums of
// odd values.
TEST_F(HandRun, GroupedRowsReadInPlaceEqualRowsReadAsMaps) {
  const auto fmi = [](std::initializer_list<M::Entry> more) {
    M r = Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Direct")}});
    for (const auto& e : more) r.Set(e.first, e.second);
    return r;
  };
  // The first twelve rows are FMI rows. Three of them differ only in servicefte, which isn't part
  // of the key, so they make one group and the other nine make one each: ten in all. The last two
  // rows are of other supplier types and give no document.
  Insert("RawOCIRTranche",
         {fmi({}), fmi({{"servicefte", Value(0.1)}}), fmi({{"servicefte", Value(std::int64_t(3))}}),
          fmi({{"receivercountry", Value(std::int32_t(5))}}), fmi({{"receivercountry", Value(2.5)}}),
          fmi({{"receivercountry", Value(true)}}), fmi({{"receivercountry", Value()}}),
          fmi({{"supplierlegalentity", Value(M{{"a", Value(1)}})}}),
          fmi({{"supplierlegalentity", Value(List{Value("x")})}}),
          fmi({{"slaid", Value("")}, {"servicefte", Value("7.25")}}),
          fmi({{"supplierid", Value(toolkit::ObjectId::New())}, {"servicefte", Value(1.0000004)}}),
          fmi({{"FMI_Access_Type", Value("Third Party")}, {"slainplace", Value("Y")}}),
          Raw({{"suppliertype", Value("FMI_TPS")}, {"subgroupid", Value("S1")}, {"suppliername", Value("V")}}),
          Raw({})});
  auto texts = [&](const std::string& coll) {
    std::vector<std::string> out;
    for (M d : All(coll)) {
      d.Unset("_id");
      // JSON text need not show whether a number is an integer or a double, so the kinds of both
      // sums are appended. The texts are not sorted, so the two forms must also write their
      // documents in the same order.
      out.push_back(toolkit::JsonString(Value(d)) + "|" + std::string(toolkit::KindName(d.Get("fte").kind())) +
                    std::string(toolkit::KindName(d.Get("count").kind())));
    }
    return out;
  };
  Passing passing(conn_);
  StepOutput inPlace{*conn_, "InPlace", {}};
  StepOutput maps{passing, "Maps", {}};
  ASSERT_EQ(SummaryFMIOn(inPlace, "RawOCIRTranche"), "success");
  ASSERT_EQ(SummaryFMIOn(maps, "RawOCIRTranche"), "success");
  const auto want = texts("Maps");
  EXPECT_EQ(want.size(), 10u);
  EXPECT_EQ(texts("InPlace"), want);
}

}  // namespace
}  // namespace live::generate

namespace live::generate {
namespace {

// The FMI groups of the run and of the hand-run route: vendor names from
// the FMI_TPS rows, barrier types, and the access classification.
TEST_F(HandRun, FmiGroupsCarryVendorAndBarrier) {
  auto fmi = [](std::initializer_list<M::Entry> more) {
    M r = Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Direct")},
               {"supplierid", Value("77")}, {"FMi_Country_name", Value("BELGIUM")}});
    for (const auto& e : more) r.Set(e.first, e.second);
    return r;
  };
  // Supplier 77 gets its vendor name through the FMI_TPS row whose subgroupid is 77; supplier 78
  // has no such row and ends with an empty name.
  Insert("RawOCIRTranche", {
      Raw({{"suppliertype", Value("FMI_TPS")}, {"subgroupid", Value("77")}, {"suppliername", Value("Clear Co")},
           {"active", Value("N")}}),
      fmi({{"servicefte", Value(0.1)}}), fmi({{"servicefte", Value(0.2)}}), fmi({}),
      // "AB"+"C" receives from "A"+"BC": the joined texts are equal.
      fmi({{"receivercountry", Value("AB")}, {"receiverlegalentity", Value("C")}, {"suppliercountry", Value("A")},
           {"supplierlegalentity", Value("BC")}, {"slaocircompliant", Value("N")}}),
      fmi({{"supplierid", Value("78")}, {"slainplace", Value("y")}}),
  });
  ASSERT_EQ(SummaryFMI("RawOCIRTranche"), "success");
  std::map<std::string, M> by;
  for (const M& d : All("SummaryFMI_temp")) by[d.GetString("receivercountry") + "/" + d.GetString("supplierid")] = d;
  ASSERT_EQ(by.size(), 3u);
  EXPECT_EQ(by["KENYA/77"].GetString("vendorname"), "Clear Co");  // inactive FMI_TPS rows name vendors
  EXPECT_DOUBLE_EQ(by["KENYA/77"].GetFloat64("count"), 3);
  // Three rows share this key: 0.1 + 0.2 plus the 1 that Raw sets by default gives 1.3.
  EXPECT_DOUBLE_EQ(by["KENYA/77"].GetFloat64("fte"), 1.3);
  EXPECT_EQ(by["KENYA/77"].GetString("barriertype"), "");
  EXPECT_EQ(by["KENYA/77"].GetString("FMi_Country_name"), "BELGIUM");
  // Receiver and supplier are compared as joined texts of country and entity. "AB" + "C" and "A" +
  // "BC" both read "ABC", so the row counts as internal, unlike in the FTE match, which keeps such
  // pairs apart.
  EXPECT_EQ(by["AB/77"].GetString("classification"), "Internal Direct");
  EXPECT_EQ(by["AB/77"].GetString("barriertype"), "Non-Compliant SLA");
  EXPECT_EQ(by["KENYA/78"].GetString("vendorname"), "");
  // A lower-case "y" in slainplace isn't taken as a yes, so the barrier is "No SLA".
  EXPECT_EQ(by["KENYA/78"].GetString("barriertype"), "No SLA");

  // The route's form over a connection gives the same groups.
  StepOutput out{*conn_, "Route", {}};
  ASSERT_EQ(SummaryFMIOn(out, "RawOCIRTranche"), "success");
  const std::vector<std::string> keys = {"receivercountry", "supplierid", "vendorname", "barriertype",
                                         "classification", "fte", "count"};
  EXPECT_EQ(Rows("Route", keys), Rows("SummaryFMI_temp", keys));
}

// A save that fails is kept for the route, which then publishes nothing.
TEST_F(HandRun, FailedSavesAreKeptForTheRoute) {
  Insert("RawOCIRTranche", {Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Direct")}}),
                            Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Third Party")}})});
  StepOutput out{*conn_, "", {}};  // a save without a collection fails
  ::testing::internal::CaptureStdout();
  // The step returns "success" even when its saves fail, so the returned text says nothing about
  // the stored rows; a caller has to look at firstSaveError before it publishes.
  EXPECT_EQ(SummaryFMIOn(out, "RawOCIRTranche"), "success");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out.firstSaveError);
  // The error is printed as well as kept, so its text must be found in the captured output.
  EXPECT_NE(printed.find(out.firstSaveError.Text()), std::string::npos);
}

}  // namespace
}  // namespace live::generate
