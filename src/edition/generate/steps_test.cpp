// The shared step bodies over the embedded engine, once with what the live
// edition passes and once with what the 2016 edition passes.
#include "edition/generate/steps.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docstore/testing.h"
#include "holdra/dbc/mongo/testenv.h"
#include "toolkit/bytes.h"

namespace edition::generate {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// What each edition hands the bodies (its step code holds the same values).
struct EditionArgs {
  // Ends up in the printed test name after "ed" ("edlive", "ed2016"), so it must differ between
  // the entries and hold just letters, digits and underscores.
  std::string name;
  // Passed as the locations of the join. The first test looks for "SAUDI ARABIA" in it to choose
  // what it expects, so the two lists may differ there.
  std::vector<std::string> joinLocations;
  std::string source, fteSource, groupTarget, countryTarget, categoryTarget, considerTarget;
};

// A function-local static, so the list is built on first use; the suite is instantiated during
// static initialization, when a global in another place might not be ready.
const std::vector<EditionArgs>& Editions() {
  static const std::vector<EditionArgs> e = {
      {"live",
       {"DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES", "NEW YORK", "SAUDI ARABIA"},
       "RawOCIRTranche_temp", "FTEResource_temp", "GroupRawOCIRTranche_temp", "MasterCountry_temp",
       "MasterCategory_temp", "settingcef_temp"},
      {"2016",
       {"DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES", "NEW YORK"},
       "RawOCIRTranche", "FTEResource", "GroupRawOCIRTranche", "MasterCountry", "MasterCategory",
       "settingcef"},
  };
  return e;
}

// Gives a test the embedded connection of the base class and, as GetParam(), the values of one
// edition; the session below serves to fill and read the collections around the step.
class SharedSteps : public holdra::mongo::testing::EmbeddedConnectionTest<::testing::TestWithParam<EditionArgs>> {
 protected:
  // A failed ASSERT in the base SetUp just returns from that function, hence the explicit check
  // before conn_ is used.
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    if (HasFatalFailure()) return;
    session_ = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn_)->SharedSession();
    ASSERT_TRUE(session_);
  }
  // The ASSERT leaves this helper and not the calling test, which runs on with the failure
  // recorded.
  void Insert(const std::string& coll, const std::vector<M>& docs) {
    ASSERT_FALSE(session_->InsertMany(db_->Database(), coll, docs));
  }
  // Uses EXPECT because ASSERT needs a function returning void; after a failed read the caller
  // still gets whatever the result holds.
  std::vector<M> All(const std::string& coll) {
    auto r = docstore::testing::FindAll(*session_, db_->Database(), coll);
    EXPECT_FALSE(r.err) << r.err.Text();
    return r.value;
  }
  // Keyed by the id read as text, so it suits rows made by Row() with distinct ids; two documents
  // with the same text would collapse into the later one.
  std::map<std::string, M> ById(const std::string& coll) {
    std::map<std::string, M> out;
    for (const M& d : All(coll)) out[d.GetString("_id")] = d;
    return out;
  }

  std::shared_ptr<docstore::Session> session_;
};

// The defaults pass the active and supplier conditions of the steps, so a test names those
// arguments just for rows meant to fail them.
M Row(const std::string& id, const std::string& country, const std::string& legal, const std::string& category,
      const std::string& active = "Y", const std::string& supplier = "INDIA") {
  return M{{"_id", Value(id)},           {"receivercountry", Value(country)}, {"receiverlegalentity", Value(legal)},
           {"categoryname_", Value(category)}, {"active", Value(active)},     {"suppliercountry", Value(supplier)},
           {"file", Value("f.txt")},    {"servicefte", Value(1.0)}};
}

TEST_P(SharedSteps, JoinRewritesTheEditionsPlacesOnceAndNothingElse) {
  const EditionArgs& ed = GetParam();
  // Five rows stay below kJoinTogetherFrom (64), so this test goes through the one-after-the-other
  // path.
  Insert(ed.source, {Row("difc", "DUBAI INT FIN CENTRE (DIFC)", "L", "TB"), Row("uae", "UNITED ARAB EMIRATES", "L", "TB"),
                     Row("ny", "NEW YORK", "L", "TB"), Row("ksa", "SAUDI ARABIA", "L", "TB"),
                     Row("ke", "KENYA", "L", "TB")});
  // After the first pass "difc" has the country "UNITED ARAB EMIRATES", itself a listed location,
  // so the second pass selects the row again. The uploaded country it now carries is what stops
  // the legal entity from growing to "L ~ DUBAI INT FIN CENTRE (DIFC) ~ UNITED ARAB EMIRATES".
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(JoinReceiverCountryOn(*conn_, ed.source, ed.joinLocations), kSuccess);
    std::map<std::string, M> rows = ById(ed.source);
    EXPECT_EQ(rows["difc"].GetString("receiverlegalentity"), "L ~ DUBAI INT FIN CENTRE (DIFC)");
    EXPECT_EQ(rows["difc"].GetString("receivercountry"), "UNITED ARAB EMIRATES");
    EXPECT_EQ(rows["uae"].GetString("receiverlegalentity"), "L ~ UNITED ARAB EMIRATES");
    // New York changes its country but, unlike the other locations, appends nothing to the legal
    // entity.
    EXPECT_EQ(rows["ny"].GetString("receivercountry"), "UNITED STATES OF AMERICA");
    EXPECT_EQ(rows["ny"].GetString("receiverlegalentity"), "L");
    EXPECT_EQ(rows["ny"].GetString("originalreceivercountry"), "NEW YORK");
    // Saudi Arabia is joined only where the edition lists it.
    const bool ksa = std::count(ed.joinLocations.begin(), ed.joinLocations.end(), "SAUDI ARABIA") > 0;
    EXPECT_EQ(rows["ksa"].GetString("receivercountry"), ksa ? "UNITED ARAB EMIRATES" : "SAUDI ARABIA");
    EXPECT_EQ(rows["ksa"].GetString("receiverlegalentity"), ksa ? "L ~ SAUDI ARABIA" : "L");
    EXPECT_EQ(rows["ksa"].Has("originalreceivercountry"), ksa);
    EXPECT_FALSE(rows["ke"].Has("originalreceivercountry"));
  }
}

// The join as it was first written: every matching row read at once, then
// saved back together. The step must leave what this leaves (the rules of
// one row are tested above).
void JoinHeldWhole(holdra::IConnection& conn, const std::string& source, const std::vector<std::string>& locations) {
  std::vector<Value> names(locations.begin(), locations.end());
  auto q = conn.NewQuery();
  q->Where(holdra::And(holdra::In("receivercountry", names)))->From(source);
  Rows read = Fetch(q);
  std::vector<M> joined;
  for (M& row : read.rows) {
    if (JoinRow(row, locations)) joined.push_back(row);
  }
  Saver save(conn, source);
  for (const M& row : joined) (void)save.Save(Value(row));
}

// A catalogue of n rows of every kind the join meets: the places as texts,
// inside lists and as other kinds, legal entities missing, null or numbers,
// rows joined before, ids of several kinds (numbers among them with
// numberIds, else texts and object ids only).
std::vector<M> OddCatalogue(std::size_t n, unsigned seed, bool numberIds) {
  // The "$in" read also matches a list with a location among its elements. JoinRow reads such a
  // country as the empty text, so the row keeps its list and gets "" as its uploaded country.
  const std::vector<Value> countries = {
      Value("DUBAI INT FIN CENTRE (DIFC)"), Value("UNITED ARAB EMIRATES"), Value("NEW YORK"), Value("SAUDI ARABIA"),
      Value("KENYA"), Value(), Value(std::int32_t{7}), Value(List{Value("NEW YORK"), Value("KENYA")}),
      Value(List{Value("SAUDI ARABIA")}), Value("")};
  const std::vector<Value> legals = {Value("Bank"), Value("Bank ~ X"), Value(), Value(2.5), Value(std::int64_t{3}),
                                     Value("")};
  std::uint64_t state = seed * 2654435761u + 1;
  // A pseudo-random number from 0 to k - 1, with k above zero. The multiplication wraps at 64 bits
  // by design, and the shift drops the low bits, which are the least random in such a generator.
  auto next = [&state](std::size_t k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return std::size_t((state >> 33) % k);
  };
  std::vector<M> rows;
  for (std::size_t i = 0; i < n; ++i) {
    M row = M::Make();
    // Drawn whether or not numberIds is set, so the later draws stay in step: for the same n and
    // seed both settings give the same rows apart from their ids.
    const std::size_t idKind = next(20);
    if (idKind == 0 && numberIds) {
      row.Set("_id", Value(std::int64_t(i)));
    } else if (idKind == 1) {
      row.Set("_id", Value(toolkit::ObjectId::New()));
    } else {
      row.Set("_id", Value("r" + std::to_string(i)));
    }
    if (next(5) != 0) row.Set("file", Value("f.txt"));
    // One more than the list's size: with ten countries a draw of 10 leaves the field out, which
    // differs from storing a null.
    const std::size_t c = next(countries.size() + 1);
    if (c < countries.size()) row.Set("receivercountry", countries[c]);
    const std::size_t l = next(legals.size() + 1);
    if (l < legals.size()) row.Set("receiverlegalentity", legals[l]);
    // About one row in ten counts as joined before, half of them with a null there, since JoinRow
    // asks whether the field is present and not what it holds.
    if (next(10) == 0) row.Set("originalreceivercountry", next(2) ? Value("KENYA") : Value());
    // Mixes doubles and 32-bit integers so that the byte comparison notices a stored type changed
    // by the rewrite.
    row.Set("servicefte", next(2) ? Value(1.5) : Value(std::int32_t{1}));
    rows.push_back(row);
  }
  return rows;
}

TEST_P(SharedSteps, JoinLeavesWhatTheJoinHeldWholeLeaves) {
  const EditionArgs& ed = GetParam();
  // Few rows, one after the other; many, on several writers (only where no
  // id is a number); then once more over joined rows.
  const struct {
    // The row count, which also seeds the catalogue. Of 5000 rows about 2450 are left to join with
    // four locations and about 1640 with three, so slices of 256 give 8 and 7 writers.
    std::size_t n;
    bool numberIds;
  } cases[] = {{40, true}, {5000, true}, {5000, false}};
  for (const auto& [n, numberIds] : cases) {
    SCOPED_TRACE(std::to_string(n) + (numberIds ? " with number ids" : ""));
    // The cases share one database, so the count and the "n" keep their collections apart.
    const std::string streamed = ed.source + std::to_string(n) + (numberIds ? "n" : ""),
                      whole = streamed + "_whole";
    // Built once and stored twice: a second call would make other object ids and the two
    // collections could not match.
    const std::vector<M> rows = OddCatalogue(n, unsigned(n), numberIds);
    Insert(streamed, rows);
    Insert(whole, rows);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      ::testing::internal::CaptureStdout();
      ASSERT_EQ(JoinReceiverCountryOn(*conn_, streamed, ed.joinLocations), kSuccess);
      JoinHeldWhole(*conn_, whole, ed.joinLocations);
      // Ends the capture, which must happen before the next pass can start another.
      const std::string printed = ::testing::internal::GetCapturedStdout();
      // Compared by position below, so the join must also leave the rows in the order they were
      // in.
      const std::vector<M> got = All(streamed), want = All(whole);
      ASSERT_EQ(got.size(), want.size());
      std::size_t joined = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        // Encoded bytes show differences of type, such as an integer 1 turned into a double 1,
        // that a comparison of texts could miss.
        std::vector<std::uint8_t> a, b;
        ASSERT_FALSE(toolkit::ToBson(got[i], a));
        ASSERT_FALSE(toolkit::ToBson(want[i], b));
        ASSERT_EQ(a, b) << i << ": " << toolkit::JsonString(Value(got[i])) << " against " << toolkit::JsonString(Value(want[i]));
        joined += got[i].Has("originalreceivercountry");
      }
      // Most rows of the places are joined, some were before.
      EXPECT_GT(joined, n / 3);
    }
  }
}

TEST_P(SharedSteps, ListsAndGroupsGoToTheEditionsTargets) {
  const EditionArgs& ed = GetParam();
  Insert(ed.source, {Row("a", "KENYA", "L", "TB"), Row("b", "KENYA", "L", "TB"),  // same but _id
                     Row("c", "GHANA", "L", "RP", "N"), Row("d", "Dummy Country", "L", "MK"),
                     Row("e", "INDIA", "L", "NULL"), Row("f", "INDIA", "L", "LN", "Y", "Dummy Country Offshore")});
  // "GHANA" is also a receiver country and must be listed once; the last name is a placeholder and
  // must be left out.
  Insert(ed.fteSource, {M{{"country", Value("GHANA")}}, M{{"country", Value("UGANDA")}},
                        M{{"country", Value("Dummy Country created by Tarvo")}}});

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(OCIRGroupOn(*conn_, ed.source, ed.groupTarget), kSuccess);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "masuk\n");
  // Six rows give five groups: "a" and "b" differ just in "_id", which is not part of the grouping
  // key.
  EXPECT_EQ(All(ed.groupTarget).size(), 5u);

  StepOutput out{*conn_, ed.countryTarget, {}};
  EXPECT_EQ(MasterCountryOn(out, ed.source, ed.fteSource, MasterCountryForm::Step), kSuccess);
  std::vector<std::string> countries;
  for (const M& d : All(ed.countryTarget)) countries.push_back(d.GetString("country"));
  ASSERT_EQ(countries.size(), 4u);
  // The order in which a group stage returns its countries is not fixed, so the first three are
  // compared as a set; "UGANDA" must follow them because the countries of fteSource are added
  // last.
  EXPECT_EQ(std::set<std::string>(countries.begin(), countries.begin() + 3),
            (std::set<std::string>{"KENYA", "GHANA", "INDIA"}));
  EXPECT_EQ(countries[3], "UGANDA");

  EXPECT_EQ(MasterCategoryOn(*conn_, ed.source, ed.categoryTarget), kSuccess);
  std::set<std::string> categories;
  for (const M& d : All(ed.categoryTarget)) categories.insert(d.GetString("_id"));
  // "RP" drops out as inactive, "MK" and "LN" through a placeholder receiver or supplier; the text
  // "NULL" stays because this step puts no condition on the category.
  EXPECT_EQ(categories, (std::set<std::string>{"TB", "NULL"}));

  EXPECT_EQ(SaveConsiderOn(*conn_, ed.source, ed.considerTarget), kSuccess);
  std::set<std::string> settings;
  for (const M& d : All(ed.considerTarget)) {
    EXPECT_EQ(d.GetString("businessfunction"), "");
    settings.insert(d.GetString("_id"));
  }
  // Here "RP" stays, as the active flag is not looked at, while "NULL" is excluded by name.
  EXPECT_EQ(settings, (std::set<std::string>{"TB", "RP"}));
}

TEST_P(SharedSteps, HandRunCountryListKeepsPlaceholdersAndPrintsEachDocument) {
  const EditionArgs& ed = GetParam();
  Insert(ed.source, {Row("a", "KENYA", "L", "TB"), Row("d", "Dummy Country", "L", "MK")});
  Insert(ed.fteSource, {M{{"country", Value("KENYA")}}});
  StepOutput out{*conn_, "MasterCountryTest", {}};
  for (int call = 1; call <= 2; ++call) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(MasterCountryOn(out, ed.source, ed.fteSource, MasterCountryForm::HandRun), kSuccess);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // "KENYA" stands in both sources but is listed once, so with the placeholder two documents are
    // printed, one line each.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2);
    EXPECT_EQ(All("MasterCountryTest").size(), 2u * call);  // appended at every call
  }
  EXPECT_FALSE(out.firstSaveError);
}

TEST_P(SharedSteps, NoCursorWithoutASourceName) {
  const EditionArgs& ed = GetParam();
  EXPECT_EQ(JoinReceiverCountryOn(*conn_, "", ed.joinLocations), kNoCursor);
  EXPECT_EQ(OCIRGroupOn(*conn_, "", ed.groupTarget), kNoCursor);
  EXPECT_EQ(MasterCategoryOn(*conn_, "", ed.categoryTarget), kNoCursor);
  EXPECT_EQ(SaveConsiderOn(*conn_, "", ed.considerTarget), kNoCursor);
  StepOutput out{*conn_, ed.countryTarget, {}};
  // The read of the receiver countries comes first and ends the step, so nothing reaches the
  // target even though fteSource is named.
  EXPECT_EQ(MasterCountryOn(out, "", ed.fteSource, MasterCountryForm::Step), kNoCursor);
  EXPECT_TRUE(All(ed.countryTarget).empty());
}

INSTANTIATE_TEST_SUITE_P(BothEditions, SharedSteps, ::testing::ValuesIn(Editions()),
                         [](const ::testing::TestParamInfo<EditionArgs>& i) { return "ed" + i.param.name; });

}  // namespace
}  // namespace edition::generate
