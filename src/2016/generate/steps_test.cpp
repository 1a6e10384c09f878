// The first six steps of the 2016 run over the embedded engine, each
// collection compared with a fold of the same rows computed here.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "2016/generate/steps.h"
#include "2016/generate/steps_testdb.h"
#include "edition/generate/steps.h"
#include "toolkit/bytes.h"

namespace ed2016::generate {
namespace {

using testing::Dv;
using testing::DvColumns;
using edition::testing::Canon;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Steps2016 = testing::StepDatabase;

const std::vector<std::string> kStepPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                                "Dummy Country Offshore"};
// The match is exact and case-sensitive: "Dummy Country" is a placeholder, "dummy country" is an
// ordinary name that the tests expect to survive.
bool Placeholder(const std::string& c) {
  return std::find(kStepPlaceholders.begin(), kStepPlaceholders.end(), c) != kStepPlaceholders.end();
}


// Compares collections without regard to document order, which the database does not promise; a
// multiset, unlike a set, still shows a document stored twice.
std::multiset<std::string> CanonAll(const std::vector<M>& docs) {
  std::multiset<std::string> out;
  for (const M& d : docs) out.insert(Canon(d));
  return out;
}

// Keyed by the text _id the test gave each row, so a row can be compared with itself before and
// after a step. Two rows with the same _id would collapse into one, so the ids in a test must
// differ.
std::map<std::string, M> ById(const std::vector<M>& docs) {
  std::map<std::string, M> out;
  for (const M& d : docs) out[d.GetString("_id")] = d;
  return out;
}

// ---- the receiver-country join ----

TEST_F(Steps2016, JoinReceiverCountryRewritesTheThreePlacesOnceAndOnlyThem) {
  // Three rows hold places that move under the Emirates and one holds New York; the other four are
  // near misses (letter case, a trailing blank) or places outside the 2016 list. "difc-nole" has
  // its legal entity removed, to test the join on a row without that key.
  Insert("RawOCIRTranche",
         {Dv({{"_id", Value("difc")}, {"receivercountry", Value("DUBAI INT FIN CENTRE (DIFC)")},
              {"receiverlegalentity", Value("Aldermoor Bank")}}),
          Dv({{"_id", Value("difc-nole")}, {"receivercountry", Value("DUBAI INT FIN CENTRE (DIFC)")},
              {"receiverlegalentity", Value()}, {"active", Value("N")}}),
          Dv({{"_id", Value("uae")}, {"receivercountry", Value("UNITED ARAB EMIRATES")},
              {"receiverlegalentity", Value("Aldermoor Bank")}}),
          Dv({{"_id", Value("ny")}, {"receivercountry", Value("NEW YORK")}, {"receiverlegalentity", Value("L-NY")}}),
          Dv({{"_id", Value("ny-lower")}, {"receivercountry", Value("new york")}}),
          Dv({{"_id", Value("ny-blank")}, {"receivercountry", Value("NEW YORK ")}}),
          Dv({{"_id", Value("ksa")}, {"receivercountry", Value("SAUDI ARABIA")}, {"receiverlegalentity", Value("L-SA")}}),
          Dv({{"_id", Value("ke")}, {"receivercountry", Value("KENYA")}})});
  const std::map<std::string, M> before = ById(All("RawOCIRTranche"));

  ASSERT_FALSE(JoinReceiverCountry(Base()));

  struct Want {
    std::string id, country, legal, original;
  };
  // Rows joined under the Emirates get " ~ " and the old country added to the legal entity, and a
  // missing entity counts as empty text, giving " ~ DUBAI INT FIN CENTRE (DIFC)". The New York row
  // changes its country but keeps "L-NY" as it was. "uae" keeps its country and still gets the
  // suffix.
  const std::vector<Want> joined = {
      {"difc", "UNITED ARAB EMIRATES", "Aldermoor Bank ~ DUBAI INT FIN CENTRE (DIFC)", "DUBAI INT FIN CENTRE (DIFC)"},
      {"difc-nole", "UNITED ARAB EMIRATES", " ~ DUBAI INT FIN CENTRE (DIFC)", "DUBAI INT FIN CENTRE (DIFC)"},
      {"uae", "UNITED ARAB EMIRATES", "Aldermoor Bank ~ UNITED ARAB EMIRATES", "UNITED ARAB EMIRATES"},
      {"ny", "UNITED STATES OF AMERICA", "L-NY", "NEW YORK"},
  };
  std::map<std::string, M> after = ById(All("RawOCIRTranche"));
  // The join rewrites rows in place, so it may neither add nor lose one.
  ASSERT_EQ(after.size(), before.size());
  for (const Want& w : joined) {
    SCOPED_TRACE(w.id);
    const M& row = after.at(w.id);
    EXPECT_EQ(row.GetString("receivercountry"), w.country);
    EXPECT_EQ(row.GetString("receiverlegalentity"), w.legal);
    EXPECT_EQ(row.GetString("originalreceivercountry"), w.original);
    // Every other key is saved back as it was.
    M expected = before.at(w.id);
    // Starts from the row as it was and sets the three joined keys, so comparing the whole row
    // also catches a key that was lost, added or altered by the save.
    expected.Set("receivercountry", Value(w.country));
    expected.Set("receiverlegalentity", Value(w.legal));
    expected.Set("originalreceivercountry", Value(w.original));
    EXPECT_EQ(Canon(row), Canon(expected));
  }
  // Other places (letter case, blanks, a place only live joins) untouched.
  for (const char* id : {"ny-lower", "ny-blank", "ksa", "ke"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(after.at(id).Has("originalreceivercountry"));
    EXPECT_EQ(Canon(after.at(id)), Canon(before.at(id)));
  }

  // A second run without a new import changes nothing.
  const std::multiset<std::string> once = CanonAll(All("RawOCIRTranche"));
  // After the first run the difc and uae rows all hold "UNITED ARAB EMIRATES", which is itself one
  // of the joined places. A repeat that took them for new rows would append a second suffix to the
  // legal entity and overwrite the original country.
  ASSERT_FALSE(JoinReceiverCountry(Base()));
  EXPECT_EQ(CanonAll(All("RawOCIRTranche")), once);
}

TEST_F(Steps2016, JoinReceiverCountryWithNothingToJoinSucceeds) {
  // The default row's receiver country is KENYA, which is not on the list, so the join finds no
  // row to change and must still answer nil.
  Insert("RawOCIRTranche", {Dv({{"_id", Value("ke")}})});
  const std::multiset<std::string> before = CanonAll(All("RawOCIRTranche"));
  EXPECT_FALSE(JoinReceiverCountry(Base()));
  EXPECT_EQ(CanonAll(All("RawOCIRTranche")), before);
}

// ---- the de-duplicated tranche groups ----

TEST_F(Steps2016, GroupRawFieldsAreTheImportColumnsWithTheJoinedCountryAndRegion) {
  const std::vector<std::string>& keys = edition::generate::GroupRawFields();
  std::set<std::string> want(DvColumns().begin(), DvColumns().end());
  want.insert("originalreceivercountry");
  want.insert("region");
  // The 85 import columns plus the two added keys make 87; a lower number would mean that an added
  // key is already an import column.
  ASSERT_EQ(want.size(), 87u);
  // The size is checked apart from the set comparison below, because building a set would hide a
  // key listed twice.
  EXPECT_EQ(keys.size(), 87u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), want);
}

TEST_F(Steps2016, OCIRGroupKeepsOneDocumentPerDistinctRow) {
  // Seven rows make six groups: a1 and a2 differ just in "file", which is not a grouped key, while
  // each of the others differs from a1 in a grouped one.
  Insert("RawOCIRTranche",
         {Dv({{"_id", Value("a1")}}),
          Dv({{"_id", Value("a2")}, {"file", Value("DV_2016_Q2.txt")}}),  // same content, other file
          Dv({{"_id", Value("inactive")}, {"active", Value("N")}}),
          Dv({{"_id", Value("fte")}, {"servicefte", Value(2.25)}}),
          Dv({{"_id", Value("dummy")}, {"receivercountry", Value("Dummy Country")}}),
          Dv({{"_id", Value("short")}, {"buildingid", Value()}}),
          Dv({{"_id", Value("ny")}, {"receivercountry", Value("NEW YORK")}})});
  // The join runs first in the run: its key is grouped too.
  ASSERT_FALSE(JoinReceiverCountry(Base()));

  // The fold: the rows' values under the 87 keys they hold, each set once.
  const std::vector<std::string>& keys = edition::generate::GroupRawFields();
  std::set<std::string> want;
  for (const M& row : All("RawOCIRTranche")) {
    M g = M::Make();
    for (const std::string& k : keys) {
      // A key the row lacks stays out of the group instead of being stored as null, so "short",
      // without its buildingid, forms a group of its own.
      if (row.Has(k)) g.Set(k, row.Get(k));
    }
    want.insert(Canon(g));
  }
  ASSERT_EQ(want.size(), 6u);

  ::testing::internal::CaptureStdout();
  // The step prints to standard output while it runs, so the output is captured around the call
  // and checked for its "masuk" line afterwards.
  const toolkit::Error e = OCIRGroup(Base());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(e) << e.Text();
  EXPECT_NE(printed.find("masuk\n"), std::string::npos);

  const std::vector<M> out = All("GroupRawOCIRTranche");
  const std::multiset<std::string> got = CanonAll(out);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  // The set comparison above would pass with a group written twice; equal sizes rule that out.
  EXPECT_EQ(got.size(), want.size());
  std::set<std::string> ids;
  for (const M& d : out) {
    // A document whose _id is not an object id adds the marker text instead, which the last check
    // then finds.
    ids.insert(d.Get("_id").AsObjectId() ? d.Get("_id").AsObjectId()->Hex() : std::string("not an object id"));
    EXPECT_FALSE(d.Has("file"));
    EXPECT_FALSE(d.Has("region"));  // the 2016 extract has none
  }
  // As many distinct ids as documents shows that no two groups share an _id.
  EXPECT_EQ(ids.size(), out.size());
  EXPECT_EQ(ids.count("not an object id"), 0u);
}

// ---- the master filter ----

const std::vector<std::string> kFilterKeys = {
    "region", "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "categoryname_", "productfunction", "cefcritical", "suppliertype", "legalcontractsignatory",
    "functionname", "parentprocessname", "pfpcritical", "active", "functiontype"};

TEST_F(Steps2016, MasterFilterGroupsEveryRowByFifteenFieldsWithAnIntegerCount) {
  // Six rows make five groups. P1 and P2 agree in all fifteen fields and fall together with fte
  // 1.25 + 2.5 = 3.75 and count 2. The inactive row and the two with placeholder countries must
  // appear too, since the master filter has no condition.
  Insert("RawOCIRTranche",
         {Dv({{"processname", Value("P1")}, {"servicefte", Value(1.25)}}),
          Dv({{"processname", Value("P2")}, {"servicefte", Value(2.5)}}),  // same 15 fields
          Dv({{"active", Value("N")}}),
          Dv({{"receivercountry", Value("Dummy Country created by Tarvo")}}),
          Dv({{"suppliercountry", Value("Dummy Country Offshore")}, {"suppliertype", Value("TPS")}}),
          Dv({{"suppliertype", Value("Teams")}, {"servicefte", Value()}})});
  const std::vector<M> raw = All("RawOCIRTranche");

  struct Sum {
    double fte = 0;
    std::int64_t count = 0;
  };
  std::map<std::string, Sum> fold;
  for (const M& row : raw) {
    M key = M::Make();
    // Builds the expected group key with absent fields left out, the same shape the stored
    // documents are reduced to further down.
    for (const std::string& k : kFilterKeys) {
      if (row.Has(k)) key.Set(k, row.Get(k));
    }
    Sum& s = fold[Canon(key)];
    const Value fte = row.Get("servicefte");
    // A row without a numeric servicefte adds nothing to the sum but is still counted, so the
    // "Teams" group expects fte 0 and count 1.
    if (const double* d = fte.AsDouble()) s.fte += *d;
    ++s.count;
  }
  ASSERT_EQ(fold.size(), 5u);

  ASSERT_FALSE(MasterFilter(Base()));
  const std::vector<M> out = All("MasterFilter");
  ASSERT_EQ(out.size(), fold.size());
  for (const M& d : out) {
    M key = M::Make();
    for (const std::string& k : d.Keys()) {
      // Whatever is left after _id and the two totals is taken as the group key. A field that
      // should not have been stored would change this key and make the lookup below fail.
      if (k != "_id" && k != "fte" && k != "count") key.Set(k, d.Get(k));
    }
    SCOPED_TRACE(Canon(key));
    auto it = fold.find(Canon(key));
    ASSERT_NE(it, fold.end());
    const Value count = d.Get("count");
    // Either integer width is accepted, but a count stored as a double fails.
    ASSERT_TRUE(count.AsInt32() || count.AsInt64()) << "count is not an integer";
    EXPECT_EQ(count.AsInt32() ? *count.AsInt32() : *count.AsInt64(), it->second.count);
    const Value fte = d.Get("fte");
    // $sum answers an integer 0 when a group has no numeric value, as for the "Teams" row, so fte
    // may be an integer here as well as a double.
    ASSERT_TRUE(fte.AsDouble() || fte.AsInt32());
    EXPECT_DOUBLE_EQ(fte.AsDouble() ? *fte.AsDouble() : double(*fte.AsInt32()), it->second.fte);
    // region and functiontype are grouped, but these rows have neither, so no key may be stored
    // for them, not even a null one. processname is not a grouped field and must not leak through.
    EXPECT_FALSE(d.Has("region"));
    EXPECT_FALSE(d.Has("functiontype"));
    EXPECT_FALSE(d.Has("processname"));
    EXPECT_TRUE(d.Get("_id").AsObjectId());
  }
}

TEST_F(Steps2016, MasterFilterOnReplacesTheCollectionOverAGivenConnection) {
  Insert("RawOCIRTranche", {Dv({})});
  // Two old documents against one raw row: if the rebuild added to the collection instead of
  // replacing it, three documents would be left.
  Insert("MasterFilter", {M{{"stale", Value(true)}}, M{{"stale", Value(true)}}});
  auto conn = edition::PrepareConnection(Base().Profile());
  ASSERT_FALSE(conn.err) << conn.err.Text();
  // Called without a target, so it writes to "MasterFilter" itself.
  EXPECT_FALSE(MasterFilterOn(*conn.value));
  // MasterFilterOn borrows the connection and leaves it open, so whoever opened it has to close
  // it.
  conn.value->Close();
  const std::vector<M> out = All("MasterFilter");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].Has("stale"));
  // KENYA is the default receiver country of a Dv row, which shows that the new content was built
  // from the raw row.
  EXPECT_EQ(out[0].GetString("receivercountry"), "KENYA");
}

// ---- master country and category lists ----

TEST_F(Steps2016, MasterCountryListsReceiverThenFTECountriesOnceWithoutPlaceholders) {
  // The distinct receivers are KENYA, GHANA, "dummy country" and the row without a country, which
  // is listed as empty text; "Dummy Country" is dropped as an exact placeholder.
  Insert("RawOCIRTranche",
         {Dv({{"receivercountry", Value("KENYA")}}), Dv({{"receivercountry", Value("KENYA")}, {"active", Value("N")}}),
          Dv({{"receivercountry", Value("GHANA")}}), Dv({{"receivercountry", Value("Dummy Country")}}),
          Dv({{"receivercountry", Value("dummy country")}}), Dv({{"receivercountry", Value()}})});
  // Of the FTE countries just INDIA is new: GHANA is listed already, the offshore placeholder is
  // dropped, and the row without a country adds no further entry.
  Insert("FTEResource", {M{{"country", Value("GHANA")}, {"fte", Value(3)}}, M{{"country", Value("INDIA")}},
                         M{{"country", Value("Dummy Country Offshore")}}, M{{"fte", Value(1)}}});

  ASSERT_FALSE(MasterCountry(Base()));
  const std::vector<M> out = All("MasterCountry");
  std::vector<std::string> got;
  for (const M& d : out) {
    EXPECT_TRUE(d.Get("_id").AsObjectId());
    got.push_back(d.GetString("country"));
  }
  // Receiver countries (in the database's group order) come first, then the
  // FTE countries not listed yet.
  const std::set<std::string> receivers = {"KENYA", "GHANA", "dummy country", ""};
  // Four receivers and INDIA make five. The size is asserted first because the next two checks
  // reach up to got[4] and would run past the end of a shorter list.
  ASSERT_EQ(got.size(), 5u);
  // The first four are compared as a set, since the order within the receiver group is left to the
  // database; what is fixed is that INDIA comes after them.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 4), receivers);
  EXPECT_EQ(got[4], "INDIA");
}

TEST_F(Steps2016, MasterCategoryListsCategoriesOfActiveRowsOutsideThePlaceholders) {
  // Three categories should remain: "Transaction Banking" (from two rows), the text "NULL" and a
  // real null from the row without a category. The inactive row and both "Markets" rows, one with
  // a placeholder supplier and one with a placeholder receiver, fall out.
  Insert("RawOCIRTranche",
         {Dv({{"categoryname_", Value("Transaction Banking")}}),
          Dv({{"categoryname_", Value("Retail Products")}, {"active", Value("N")}}),
          Dv({{"categoryname_", Value("Markets")}, {"suppliercountry", Value("Dummy Country")}}),
          Dv({{"categoryname_", Value("Markets")}, {"receivercountry", Value("Dummy Country created by Tarvo")}}),
          Dv({{"categoryname_", Value("NULL")}}), Dv({{"categoryname_", Value()}}),
          Dv({{"categoryname_", Value("Transaction Banking")}, {"receivercountry", Value("GHANA")}})});
  std::set<std::string> fold;
  for (const M& r : All("RawOCIRTranche")) {
    if (r.GetString("active") != "Y" || Placeholder(r.GetString("receivercountry")) ||
        Placeholder(r.GetString("suppliercountry")))
      continue;
    // Categories are compared in their JSON form, which keeps the text "NULL" (in quotes) apart
    // from a missing value (null).
    fold.insert(toolkit::JsonString(r.Get("categoryname_")));
  }
  ASSERT_FALSE(MasterCategory(Base()));
  std::multiset<std::string> got;
  for (const M& d : All("MasterCategory")) {
    // The category is the document's _id and no other key is stored beside it.
    EXPECT_EQ(d.Keys().size(), 1u);
    got.insert(toolkit::JsonString(d.Get("_id")));
  }
  // got is a multiset, so a category listed twice would fail here although the expected side holds
  // each one once.
  EXPECT_EQ(got, std::multiset<std::string>(fold.begin(), fold.end()));
  // A missing category is not filtered out: it gives one entry with a null _id.
  EXPECT_EQ(got.count("null"), 1u);
}

// ---- the CEF consider setting ----

TEST_F(Steps2016, SaveConsiderWritesOneEmptySettingPerCategory) {
  // Four categories should remain: "Transaction Banking", "Retail Products", "retail products" and
  // "Retail Products " with its trailing blank, because names are matched exactly. "Retail
  // Products" comes from an inactive row, so unlike the master category list this step does not
  // ask for active rows. Placeholder countries, "NULL" and empty names are left out.
  Insert("RawOCIRTranche",
         {Dv({{"categoryname_", Value("Transaction Banking")}}),
          Dv({{"categoryname_", Value("Transaction Banking")}, {"active", Value("N")}}),
          Dv({{"categoryname_", Value("Retail Products")}, {"active", Value("N")}}),
          Dv({{"categoryname_", Value("retail products")}}), Dv({{"categoryname_", Value("Retail Products ")}}),
          Dv({{"categoryname_", Value("Markets")}, {"suppliercountry", Value("Dummy Country")}}),
          Dv({{"categoryname_", Value("Lending")}, {"receivercountry", Value("Dummy Country Offshore")}}),
          Dv({{"categoryname_", Value("NULL")}}), Dv({{"categoryname_", Value("")}})});
  // A setting saved on the page before the run is replaced.
  Insert("settingcef", {M{{"_id", Value("Transaction Banking")}, {"businessfunction", Value("Payments")}}});
  std::set<std::string> fold;
  for (const M& r : All("RawOCIRTranche")) {
    const std::string c = r.GetString("categoryname_");
    // Follows the step's filter: no test of "active", but the text "NULL" and the empty name are
    // skipped, which the category list keeps in part.
    if (c == "NULL" || c.empty() || Placeholder(r.GetString("receivercountry")) ||
        Placeholder(r.GetString("suppliercountry")))
      continue;
    fold.insert(c);
  }
  ASSERT_EQ(fold.size(), 4u);

  ASSERT_FALSE(SaveConsider(Base()));
  std::set<std::string> got;
  const std::vector<M> out = All("settingcef");
  for (const M& d : out) {
    EXPECT_EQ(d.Keys().size(), 2u);
    // The type is checked as well as the text, so a missing or null value cannot pass for an empty
    // setting.
    EXPECT_TRUE(d.Get("businessfunction").AsString());
    EXPECT_EQ(d.GetString("businessfunction"), "");
    got.insert(d.GetString("_id"));
  }
  // With equal sizes and equal sets there is exactly one setting per category.
  EXPECT_EQ(out.size(), fold.size());
  EXPECT_EQ(got, fold);
}

// ---- empty sources and failed connections ----

TEST_F(Steps2016, EmptySourcesSucceedAndLeaveEmptyTargets) {
  Insert("RawOCIRTranche", {});
  Insert("FTEResource", {});
  // An empty source is not a missing cursor: the steps must answer nil here, not NoCursorError().
  EXPECT_FALSE(JoinReceiverCountry(Base()));
  EXPECT_FALSE(OCIRGroup(Base()));
  EXPECT_FALSE(MasterFilter(Base()));
  EXPECT_FALSE(MasterCountry(Base()));
  EXPECT_FALSE(MasterCategory(Base()));
  EXPECT_FALSE(SaveConsider(Base()));
  for (const char* c : {"GroupRawOCIRTranche", "MasterFilter", "MasterCountry", "MasterCategory", "settingcef"}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(All(c).empty());
  }
}

TEST_F(Steps2016, AFailedConnectionEndsEachStepWithItsErrorAndWritesNothing) {
  // NEW YORK is a place the join would rewrite, so an unchanged row afterwards shows that the join
  // did not get as far as the data.
  Insert("RawOCIRTranche", {Dv({{"receivercountry", Value("NEW YORK")}})});
  const std::multiset<std::string> before = CanonAll(All("RawOCIRTranche"));
  // /dev/null is not a folder, so no database can be opened beneath it. The row is inserted before
  // this, and the steps meet the new setting when they open their own connections.
  WriteConfig("embedded:/dev/null/not-a-folder");
  using Step = toolkit::Error (*)(const edition::BaseController&, const Into&);
  // Default arguments do not belong to a function pointer's type, so Into{} has to be passed by
  // hand in the call below.
  for (Step step : {JoinReceiverCountry, OCIRGroup, MasterFilter, MasterCountry, MasterCategory, SaveConsider}) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const toolkit::Error e = step(Base(), Into{});
    (void)::testing::internal::GetCapturedStdout();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(e);
    EXPECT_FALSE(e.Text().empty());
    // The text answered to the caller must also be in the log, which is written to standard error.
    EXPECT_NE(logged.find(e.Text()), std::string::npos);
  }
  EXPECT_EQ(CanonAll(All("RawOCIRTranche")), before);
  for (const char* c : {"GroupRawOCIRTranche", "MasterFilter", "MasterCountry", "MasterCategory", "settingcef"}) {
    // The targets must not even exist, so a step may not create or clear its collection before it
    // has a connection.
    EXPECT_FALSE(Exists(c)) << c;
  }
}

}  // namespace
}  // namespace ed2016::generate

namespace ed2016::generate {
namespace {

// What the hand-run route tells apart: a query that gives no cursor and a
// fetch that fails.
TEST_F(Steps2016, MasterFilterOnTellsNoCursorFromAFailedFetch) {
  Insert("RawOCIRTranche", {Dv({})});
  // A marker document that a successful rebuild would replace; it must outlive both failures
  // below.
  Insert("MasterFilter", {M{{"kept", Value(true)}}});

  auto info = std::make_shared<holdra::ConnectionInfo>();
  // This connection is created but never connected, so the query yields no cursor and the rebuild
  // answers the shared error.
  auto unconnected = holdra::NewConnection("mongo", info);
  ASSERT_FALSE(unconnected.err) << unconnected.err.Text();
  const toolkit::Error noCursor = MasterFilterOn(*unconnected.value);
  EXPECT_TRUE(noCursor.Is(NoCursorError())) << noCursor.Text();

  auto closed = edition::PrepareConnection(Base().Profile());
  ASSERT_FALSE(closed.err) << closed.err.Text();
  // Closing a connection that had been opened gives the other case: the rebuild fails with an
  // error of its own, which Is() must not match to the no-cursor one.
  closed.value->Close();
  const toolkit::Error failed = MasterFilterOn(*closed.value);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(failed.Is(NoCursorError())) << failed.Text();

  // Read after both attempts: neither of them may have emptied or replaced the old content.
  const std::vector<M> kept = All("MasterFilter");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].Has("kept"));
}

}  // namespace
}  // namespace ed2016::generate
