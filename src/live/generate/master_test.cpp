/*
 * Drives the generate steps against the fixture's database: a test inserts source rows, calls
 * steps by collection name, then reads the targets back and compares them. Raw and FteRow supply
 * default fields, so a test spells out what matters to it. The hand-written cases pin the
 * matching, placeholder and missing-field rules with small numbers. The last part generates rows
 * from a fixed seed, repeats the join and the grouping in plain C++ and expects the steps to
 * agree. The join has to run before the other steps there, because they group by the country names
 * it writes.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "live/generate/steps.h"
#include "live/generate/testenv.h"

namespace live::generate {
namespace {

using testing::FteRow;
using testing::Raw;
using GenerateSteps = testing::StepDatabase;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

using Key = std::vector<std::string>;

// ---- the receiver-country join ----

TEST_F(GenerateSteps, JoinReceiverCountryRewritesTheFourLocationsOnce) {
  // The ksa row has no legal entity, since Raw drops the nil entry, so its joined text starts with
  // the separator. The lower and blank rows differ from a listed location by case or by one
  // leading blank, and must not match.
  Insert("RawOCIRTranche", {
      Raw({{"_id", Value("difc")}, {"receivercountry", Value("DUBAI INT FIN CENTRE (DIFC)")}, {"receiverlegalentity", Value("LE1")}}),
      Raw({{"_id", Value("uae")}, {"receivercountry", Value("UNITED ARAB EMIRATES")}, {"receiverlegalentity", Value("LE2")}}),
      Raw({{"_id", Value("ksa")}, {"receivercountry", Value("SAUDI ARABIA")}, {"receiverlegalentity", Value()}}),
      Raw({{"_id", Value("ny")}, {"receivercountry", Value("NEW YORK")}, {"receiverlegalentity", Value("LE3")}}),
      Raw({{"_id", Value("lower")}, {"receivercountry", Value("new york")}}),
      Raw({{"_id", Value("blank")}, {"receivercountry", Value(" SAUDI ARABIA")}}),
      Raw({{"_id", Value("ke")}, {"receivercountry", Value("KENYA")}}),
  });

  ASSERT_EQ(JoinReceiverCountry("RawOCIRTranche"), "success");

  struct Want {
    std::string id, country, legal, original;
  };
  // The three Gulf rows end in one country, and the old name appended to the legal entity is what
  // still tells them apart: LE1 becomes LE1 ~ DUBAI INT FIN CENTRE (DIFC). New York changes its
  // country but keeps the legal entity as it was.
  const std::vector<Want> wants = {
      {"difc", "UNITED ARAB EMIRATES", "LE1 ~ DUBAI INT FIN CENTRE (DIFC)", "DUBAI INT FIN CENTRE (DIFC)"},
      {"uae", "UNITED ARAB EMIRATES", "LE2 ~ UNITED ARAB EMIRATES", "UNITED ARAB EMIRATES"},
      {"ksa", "UNITED ARAB EMIRATES", " ~ SAUDI ARABIA", "SAUDI ARABIA"},
      {"ny", "UNITED STATES OF AMERICA", "LE3", "NEW YORK"},
  };
  // Shared by both runs, so the second is held to the same end state as the first. A failed ASSERT
  // inside the lambda leaves the lambda, while the test itself goes on.
  auto check = [&](const std::vector<M>& rows) {
    ASSERT_EQ(rows.size(), 7u);
    for (const M& row : rows) {
      const std::string id = row.GetString("_id");
      auto w = std::find_if(wants.begin(), wants.end(), [&](const Want& x) { return x.id == id; });
      if (w == wants.end()) {
        // Other countries, and near misses in case or blanks, are not touched.
        EXPECT_FALSE(row.Has("originalreceivercountry")) << id;
        EXPECT_EQ(row.GetString("receiverlegalentity"), id == "ke" || id == "lower" || id == "blank" ? "LE-KE" : "") << id;
        continue;
      }
      EXPECT_EQ(row.GetString("receivercountry"), w->country) << id;
      EXPECT_EQ(row.GetString("receiverlegalentity"), w->legal) << id;
      EXPECT_EQ(row.GetString("originalreceivercountry"), w->original) << id;
      // The rest of the row is written back unchanged.
      EXPECT_EQ(row.GetString("suppliertype"), "IGS") << id;
      // Writing the whole row back must not turn the double into another number kind, which a
      // comparison of values alone could miss.
      EXPECT_EQ(row.Get("servicefte").kind(), toolkit::Kind::Double) << id;
    }
  };
  check(All("RawOCIRTranche"));

  // A second run over the rewritten rows changes nothing.
  ASSERT_EQ(JoinReceiverCountry("RawOCIRTranche"), "success");
  // The difc, uae and ksa rows now hold UNITED ARAB EMIRATES, itself a listed location, so
  // matching on the country alone would append a second suffix here. The stored
  // originalreceivercountry is what marks a row as done.
  check(All("RawOCIRTranche"));
}

// Rows of several legal entities per Gulf country, rows joined before (an
// uploaded country, even null) and odd rows (a Gulf row without a legal
// entity or with a number for one, an array of countries): each field of the
// join as the rules make it, the rest of the row and its field order kept.
TEST_F(GenerateSteps, JoinReceiverCountryRewritesPlainAndOddRowsAlike) {
  using Opt = std::optional<Value>;
  const Value none;  // an absent legal entity (Raw drops nil entries)
  // One input row with its expected state after the join. The uploaded country is optional on both
  // sides because a missing field and a stored null are different cases: an unset optional means
  // the field does not exist, Value(nullptr) means it exists and is null.
  struct Row {
    std::string id;
    Value country, entity;
    Opt original;  // the uploaded country stored before the join
    // After it: country, legal entity and uploaded country.
    Value wantCountry, wantEntity;
    Opt wantOriginal;
  };
  const Value uae("UNITED ARAB EMIRATES"), usa("UNITED STATES OF AMERICA");
  const Value difc("DUBAI INT FIN CENTRE (DIFC)"), ksa("SAUDI ARABIA"), ny("NEW YORK");
  // j1 and j2 pin what counts as already joined: the presence of the uploaded country, not its
  // value. j2 holds NEW YORK with a null upload and stays NEW YORK, while n1 without the field
  // becomes UNITED STATES OF AMERICA.
  const std::vector<Row> plain = {
      {"d1", difc, Value("LE1"), {}, uae, Value("LE1 ~ DUBAI INT FIN CENTRE (DIFC)"), difc},
      {"d2", difc, Value("LE9"), {}, uae, Value("LE9 ~ DUBAI INT FIN CENTRE (DIFC)"), difc},
      {"d3", difc, Value("LE1"), {}, uae, Value("LE1 ~ DUBAI INT FIN CENTRE (DIFC)"), difc},
      {"u1", uae, Value("LE2"), {}, uae, Value("LE2 ~ UNITED ARAB EMIRATES"), uae},
      {"k1", ksa, Value(""), {}, uae, Value(" ~ SAUDI ARABIA"), ksa},
      {"n1", ny, Value("LE3"), {}, usa, Value("LE3"), ny},
      {"n2", ny, none, {}, usa, none, ny},
      // Joined before (an uploaded country, even null): left alone.
      {"j1", uae, Value("LE4 ~ SAUDI ARABIA"), ksa, uae, Value("LE4 ~ SAUDI ARABIA"), ksa},
      {"j2", ny, Value("LE5"), Value(nullptr), ny, Value("LE5"), Value(nullptr)},
      {"ke", Value("KENYA"), Value("LE-KE"), {}, Value("KENYA"), Value("LE-KE"), {}},
  };
  std::vector<Row> odd = plain;
  // A Gulf row without a legal entity ends with the same text as k1, whose entity is empty, but
  // here the field has to be created.
  odd.push_back({"k2", ksa, none, {}, uae, Value(" ~ SAUDI ARABIA"), ksa});
  // A number is turned into text before the suffix is added, so 7 gives 7 ~ SAUDI ARABIA.
  odd.push_back({"k3", ksa, Value(7), {}, uae, Value("7 ~ SAUDI ARABIA"), ksa});
  const Value list(List{ny, Value("KENYA")});
  // The array holds NEW YORK as an element, yet country and legal entity stay as they are. The one
  // change is an uploaded country stored as empty text.
  odd.push_back({"a1", list, Value("LE6"), {}, list, Value("LE6"), Value("")});

  // Builds both the inserted row and the before state it is compared with, so the two cannot drift
  // apart.
  auto make = [](const Row& r) {
    M m = Raw({{"_id", Value(r.id)}, {"receivercountry", r.country}, {"receiverlegalentity", r.entity}});
    if (r.original) m.Set("originalreceivercountry", *r.original);
    return m;
  };
  int n = 0;
  // The cast gives both entries the same pointer type, which the braced list needs to deduce one
  // element type. The plain rows run once alone and once together with the odd ones, in
  // collections of their own, RawJoin0 and RawJoin1.
  for (const std::vector<Row>* rows : {&plain, const_cast<const std::vector<Row>*>(&odd)}) {
    const std::string coll = "RawJoin" + std::to_string(n++);
    std::vector<M> in;
    for (const Row& r : *rows) in.push_back(make(r));
    Insert(coll, in);
    for (int pass = 0; pass < 2; ++pass) {  // the second run changes nothing
      SCOPED_TRACE(coll + " pass " + std::to_string(pass));
      ASSERT_EQ(JoinReceiverCountry(coll), "success");
      const std::vector<M> out = All(coll);
      ASSERT_EQ(out.size(), rows->size());
      // Rows are paired by position, which relies on All returning them in insert order. The _id
      // check below shows at once if that does not hold.
      for (std::size_t i = 0; i < rows->size(); ++i) {
        const Row& r = (*rows)[i];
        const M before = make(r);
        const M& after = out[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(after.GetString("_id"), r.id);
        // The same fields in the same order, the uploaded country last when added.
        std::vector<std::string> keys = {"_id"};  // the store keeps "_id" first
        for (const std::string& k : before.Keys()) {
          if (k != "_id") keys.push_back(k);
        }
        // A legal entity given to a Gulf row without one comes last too.
        if (r.entity.IsNil() && !r.wantEntity.IsNil()) keys.push_back("receiverlegalentity");
        // The order matters for k2, which gains both fields: the legal entity is appended first
        // and the uploaded country after it. A row joined before has its original set, so this
        // adds nothing to its list.
        if (!r.original && r.wantOriginal) keys.push_back("originalreceivercountry");
        EXPECT_EQ(after.Keys(), keys);
        EXPECT_EQ(toolkit::JsonString(after.Get("receivercountry")), toolkit::JsonString(r.wantCountry));
        EXPECT_EQ(toolkit::JsonString(after.Get("receiverlegalentity")), toolkit::JsonString(r.wantEntity));
        // An absent field is compared as an empty Value here, so it is the key list above that
        // proves the field was not created.
        EXPECT_EQ(toolkit::JsonString(after.Get("originalreceivercountry")),
                  toolkit::JsonString(r.wantOriginal.value_or(Value())));
        // The three join fields were compared with their wanted values. What remains must equal
        // the input whatever its kind, and comparing JSON texts covers numbers, texts and lists
        // alike.
        for (const std::string& k : before.Keys()) {
          if (k == "receivercountry" || k == "receiverlegalentity" || k == "originalreceivercountry") continue;
          EXPECT_EQ(toolkit::JsonString(after.Get(k)), toolkit::JsonString(before.Get(k))) << k;
        }
      }
    }
  }
}

// ---- the step table ----

TEST_F(GenerateSteps, TheTableCallsEachStepWithTheRunsNames) {
  // AddMasterSteps maps a step name to a function that takes the run's collection names as a list.
  // The full set of names is compared, so a step that is added, dropped or renamed fails here
  // until the list is updated.
  StepTable table;
  AddMasterSteps(table);
  std::set<std::string> names;
  for (const auto& [name, fn] : table) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{
                       "JoinReceiverCountry", "OCIRGroup", "FTEResource", "MasterFilter", "MasterCountry",
                       "MasterCategory", "SaveConsider", "SummaryIntra", "SummaryExternal", "SummaryInentity",
                       "CEFFTEResourceNEW", "CEFFTEResourceNEW2", "CriticalFTEResource", "GenerateSummaryFTEResource", "SummaryFMI",
                       "PopUpDonut", "PopUpDonutCountry", "CEFAssessment", "CEFAssessmentMenu",
                       "ComparisonGlobal"}));

  // The call below goes through the table, so it also checks the order in which names are handed
  // on: swapped arguments would look for receivercountry in the FTE rows and break the expected
  // list.
  Insert("RawOCIRTranche_temp", {Raw({{"receivercountry", Value("UGANDA")}})});
  Insert("FTEResource_temp", {FteRow("GHANA", "L", "F", Value(1))});
  EXPECT_EQ(table.at("MasterCountry")({"RawOCIRTranche_temp", "FTEResource_temp"}), "success");
  std::vector<std::string> got;
  for (const M& d : All("MasterCountry_temp")) got.push_back(d.GetString("country"));
  EXPECT_EQ(got, (std::vector<std::string>{"UGANDA", "GHANA"}));
  // A name the run did not pass reads as no collection.
  EXPECT_EQ(table.at("MasterCountry")({"RawOCIRTranche_temp"}), "109. Cursor Not initialized..");
  EXPECT_EQ(table.at("CEFAssessmentMenu")({"RawOCIRTranche_temp"}), "oke");
  // With an empty list even the first name is missing, so the menu step ends like one without a
  // collection. The line above shows that a single name is enough for it.
  EXPECT_EQ(table.at("CEFAssessmentMenu")({}), "109. Cursor Not initialized..");
}

// ---- the frame: no cursor, empty sources, failed saves ----

TEST_F(GenerateSteps, StepsWithoutACursorWriteNothing) {
  // A query without a collection name yields no cursor.
  using Step1 = std::string (*)(const std::string&);
  // These steps have to notice the empty name before they touch their target. The look at the
  // collection names at the end of the test relies on that.
  for (Step1 step : {&JoinReceiverCountry, &OCIRGroup, &FTEResource, &MasterFilter, &MasterCategory,
                     &SaveConsider, &SummaryIntra, &SummaryExternal, &SummaryInentity,
                     &ComparisonGlobal}) {
    EXPECT_EQ(step(""), "109. Cursor Not initialized..");
  }
  // The FMI groups read the vendor names first; that read has its own text.
  EXPECT_EQ(SummaryFMI(""), "Cursor Not initialized..");
  using Step2 = std::string (*)(const std::string&, const std::string&);
  // Both sources hold a row, so in the calls below the empty name is the sole reason to fail, and
  // a step that checked just one of its sources would have data to write.
  Insert("RawOCIRTranche", {Raw({})});
  Insert("FTECore", {FteRow("KENYA", "LE-KE", "Ops", Value(3))});
  // Each two-source step is tried with either name empty, so neither cursor check can be left out.
  for (Step2 step : {&CEFFTEResourceNEW, &CEFFTEResourceNEW2, &CriticalFTEResource, &PopUpDonut,
                     &PopUpDonutCountry, &MasterCountry}) {
    EXPECT_EQ(step("RawOCIRTranche", ""), "109. Cursor Not initialized..");
    EXPECT_EQ(step("", "FTECore"), "109. Cursor Not initialized..");
  }
  // The store may hold nothing beyond the two collections inserted above. A target created before
  // the cursor check would show up here by name.
  auto names = s_->CollectionNames(kDatabase);
  ASSERT_FALSE(names.err);
  for (const std::string& n : names.value) {
    EXPECT_TRUE(n == "RawOCIRTranche" || n == "FTECore") << n << " was written";
  }
}

// Having no rows is a normal run and not an error. FTEResource is not inserted here at all, so the
// MasterCountry call also covers a collection that was never filled.
TEST_F(GenerateSteps, EmptySourcesSucceedAndLeaveEmptyTargets) {
  Insert("RawOCIRTranche", {});
  Insert("FTECore", {});
  Insert("rawcefreport", {});
  EXPECT_EQ(JoinReceiverCountry("RawOCIRTranche"), "success");
  EXPECT_EQ(OCIRGroup("RawOCIRTranche"), "success");
  EXPECT_EQ(FTEResource("FTECore"), "success");
  EXPECT_EQ(MasterFilter("RawOCIRTranche"), "success");
  EXPECT_EQ(MasterCountry("RawOCIRTranche", "FTEResource"), "success");
  EXPECT_EQ(MasterCategory("RawOCIRTranche"), "success");
  EXPECT_EQ(SaveConsider("RawOCIRTranche"), "success");
  EXPECT_EQ(SummaryIntra("RawOCIRTranche"), "success");
  EXPECT_EQ(SummaryExternal("RawOCIRTranche"), "success");
  EXPECT_EQ(SummaryInentity("RawOCIRTranche"), "success");
  EXPECT_EQ(CEFFTEResourceNEW("RawOCIRTranche", "FTECore"), "success");
  // This step reports success as an empty text, and the two assessment steps below report oke, so
  // a caller cannot test for the one word success across all steps.
  EXPECT_EQ(CEFFTEResourceNEW2("RawOCIRTranche", "FTECore"), "");
  EXPECT_EQ(CriticalFTEResource("RawOCIRTranche", "FTECore"), "success");
  EXPECT_EQ(SummaryFMI("RawOCIRTranche"), "success");
  EXPECT_EQ(PopUpDonut("RawOCIRTranche", "FTECore"), "success");
  EXPECT_EQ(PopUpDonutCountry("RawOCIRTranche", "FTECore"), "success");
  EXPECT_EQ(CEFAssessment(), "oke");
  EXPECT_EQ(CEFAssessmentMenu("RawOCIRTranche"), "oke");
  EXPECT_EQ(ComparisonGlobal("RawOCIRTranche"), "success");

  for (const char* t : {"GroupRawOCIRTranche_temp", "FTEResource_temp", "MasterFilter_temp",
                        "MasterCountry_temp", "MasterCategory_temp", "settingcef_temp",
                        "SummaryIntra_temp", "SummaryExternal_temp", "SummaryInentity_temp",
                        "CEFFTEResource_temp", "CEFFTEResource2_temp", "CriticalFTEResource_temp",
                        "SummaryFMI_temp", "PopUpDonutFTE_temp", "PopUpDonutFTECountry_temp",
                        "CEFAssessmentChart_temp", "CEFAssessmentMenu_temp"}) {
    EXPECT_TRUE(All(t).empty()) << t;
  }
  // The global comparison always writes its one document.
  auto g = All("GlobalComparison_temp");
  // Without rows there is still a document, with all equal to 0, so a reader finds exactly one in
  // either case.
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].GetInt("all"), 0);
}

TEST_F(GenerateSteps, AFailedSaveIsPrintedAndTheStepGoesOn) {
  // The middle row cannot be written back whole: the database refuses a
  // replacement with a top-level key that starts with "$".
  M bad = Raw({{"_id", Value("bad")}, {"receivercountry", Value("SAUDI ARABIA")}});
  // The key is added after Raw, and the row sits between two good ones: a is handled before the
  // failure and c after it.
  bad.Set("$weird", Value(1));
  Insert("RawOCIRTranche", {Raw({{"_id", Value("a")}, {"receivercountry", Value("NEW YORK")}}), bad,
                            Raw({{"_id", Value("c")}, {"receivercountry", Value("SAUDI ARABIA")}})});
  ::testing::internal::CaptureStdout();
  const std::string result = JoinReceiverCountry("RawOCIRTranche");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The result stays success although one row was not saved. The failure shows in the printed
  // text, which is why stdout is captured.
  EXPECT_EQ(result, "success");
  EXPECT_NE(out.find("Query.Exec.SAVE"), std::string::npos) << out;
  std::map<std::string, M> byId;
  for (const M& d : All("RawOCIRTranche")) byId[d.GetString("_id")] = d;
  EXPECT_EQ(byId["a"].GetString("receivercountry"), "UNITED STATES OF AMERICA");
  // The refused replacement leaves the stored row as it was, with neither the new country nor the
  // uploaded one, so it still counts as not joined.
  EXPECT_EQ(byId["bad"].GetString("receivercountry"), "SAUDI ARABIA");
  EXPECT_FALSE(byId["bad"].Has("originalreceivercountry"));
  // This row comes after the failing one and is rewritten all the same, so an error does not end
  // the loop.
  EXPECT_EQ(byId["c"].GetString("receivercountry"), "UNITED ARAB EMIRATES");
}

TEST_F(GenerateSteps, AFailedConnectionEndsTheStepWithItsError) {
  // /dev/null is a device and not a directory, so no database folder can be opened beneath it.
  WriteConfig("embedded:/dev/null/not-a-folder");
  Insert("RawOCIRTranche", {Raw({})});
  ::testing::internal::CaptureStderr();
  const std::string result = MasterFilter("RawOCIRTranche");
  (void)::testing::internal::GetCapturedStderr();
  // The wording of the error is left open. What counts is that the caller gets a text it cannot
  // take for success or for an empty result.
  EXPECT_NE(result, "success");
  EXPECT_FALSE(result.empty());
  EXPECT_FALSE(Exists("MasterFilter_temp"));
}

// ---- master lists ----

TEST_F(GenerateSteps, FTEResourceCopiesSevenFieldsUnderTheRowsOwnIds) {
  M row = FteRow("KENYA", "LE1", "Ops", Value(4));
  row.Set("_id", Value("fte-1"));
  // Not among the selected fields, so the projection has to leave it out of the copy.
  row.Set("extra", Value("dropped"));
  // Holds a country and nothing else besides its id, to show what happens to missing fields. Its
  // placeholder country is copied too, as this step does not filter rows.
  M partial{{"_id", Value("fte-2")}, {"country", Value("Dummy Country")}};
  Insert("FTECore", {row, partial});
  ASSERT_EQ(FTEResource("FTECore"), "success");
  ASSERT_EQ(FTEResource("FTECore"), "success");  // replaces, does not duplicate
  auto got = All("FTEResource_temp");
  ASSERT_EQ(got.size(), 2u);
  std::map<std::string, M> byId;
  for (const M& d : got) byId[d.GetString("_id")] = d;
  const M& a = byId["fte-1"];
  EXPECT_FALSE(a.Has("extra"));
  EXPECT_EQ(a.GetString("teamlocationbuilding"), "B1");
  // The number keeps its stored kind: an Int32 4 is not widened to a double on the way through.
  EXPECT_EQ(a.Get("fte").kind(), toolkit::Kind::Int32);
  EXPECT_EQ(a.GetInt("fte"), 4);
  const std::vector<std::string> keys = {"country"};
  // Six of the seven selected fields are absent in the source and must not turn up as null or as
  // empty text.
  EXPECT_EQ(testing::KeysBut_id(byId["fte-2"]), keys);
}

TEST_F(GenerateSteps, MasterCountryListsReceiverCountriesThenFTECountriesOnce) {
  // KENYA occurs twice and gives one entry, the inactive UGANDA row still counts, and the
  // placeholder is dropped.
  Insert("RawOCIRTranche", {Raw({{"receivercountry", Value("KENYA")}}),
                            Raw({{"receivercountry", Value("UGANDA")}, {"active", Value("N")}}),
                            Raw({{"receivercountry", Value("KENYA")}}),
                            Raw({{"receivercountry", Value("Dummy Country")}}),
                            Raw({{"receivercountry", Value()}})});
  // GHANA occurs twice but is listed once, KENYA is known from the receiver rows and the offshore
  // placeholder is dropped, so GHANA is the one addition from this side.
  Insert("FTEResource", {FteRow("GHANA", "L", "F", Value(1)), FteRow("KENYA", "L", "F", Value(1)),
                         FteRow("Dummy Country Offshore", "L", "F", Value(1)),
                         FteRow("GHANA", "L2", "F", Value(1))});
  ASSERT_EQ(MasterCountry("RawOCIRTranche", "FTEResource"), "success");
  auto got = All("MasterCountry_temp");
  std::vector<std::string> names;
  for (const M& d : got) {
    // The documents carry object ids instead of the country as their key, so the store itself
    // would not stop a country from being listed twice. The step has to do that.
    EXPECT_NE(d.Get("_id").AsObjectId(), nullptr);
    names.push_back(d.GetString("country"));
  }
  // Has to stop the test on a mismatch, because the range of three and names[3] below would read
  // past the end of a shorter list. The four are KENYA, UGANDA, the empty text and GHANA.
  ASSERT_EQ(names.size(), 4u);
  // Receiver countries (among them the empty text of a row without one)
  // first, in the database's order, then the FTE-only country.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 3),
            (std::set<std::string>{"KENYA", "UGANDA", ""}));
  EXPECT_EQ(names[3], "GHANA");
}

// The list is reduced in place and keeps its order. Comparison is exact, so a differs from A, and
// a text with a trailing blank differs from the same text without it.
TEST_F(GenerateSteps, DistinctArrayKeepsFirstOccurrences) {
  struct Case {
    std::vector<std::string> in, want;
  };
  for (const Case& c : std::vector<Case>{{{"A", "B", "A", "a", "B"}, {"A", "B", "a"}},
                                          {{}, {}},
                                          {{"x", "x", "x"}, {"x"}},
                                          {{"b ", "b", "b "}, {"b ", "b"}}}) {
    std::vector<std::string> l = c.in;
    DistinctArray(l);
    EXPECT_EQ(l, c.want);
  }
}

// Access type Direct gives the word Internal and Third Party gives External. The same country and
// legal entity on both sides then give Direct, and a different one gives Indirect. The access type
// must match to the letter: lower case, a trailing blank or an empty text leads to an empty
// classification.
TEST_F(GenerateSteps, FMIClassificationTable) {
  struct Case {
    std::string rc, rl, sc, sl, access, want;
  };
  for (const Case& c : std::vector<Case>{
           {"KE", "L1", "KE", "L1", "Direct", "Internal Direct"},
           {"KE", "L1", "KE", "L2", "Direct", "Internal Indirect"},
           {"KE", "L1", "KE", "L1", "Third Party", "External Direct"},
           {"KE", "L1", "UG", "L1", "Third Party", "External Indirect"},
           {"AB", "C", "A", "BC", "Direct", "Internal Direct"},  // joined texts compare
           {"KE", "L1", "KE", "L1", "direct", ""},
           {"KE", "L1", "KE", "L1", "Direct ", ""},
           {"KE", "L1", "KE", "L1", "", ""}}) {
    EXPECT_EQ(FMIClassification(c.rc, c.rl, c.sc, c.sl, c.access), c.want) << c.access;
  }
}

TEST_F(GenerateSteps, ComparisonGlobalCountsDistinctGroupsByStatus) {
  Insert("RawOCIRTranche", {
      Raw({{"status", Value("V")}}), Raw({{"status", Value("V")}, {"servicefte", Value(9.0)}}),  // one group
      Raw({{"status", Value("E")}}), Raw({{"status", Value("C")}}),
      Raw({{"status", Value("v")}}), Raw({{"status", Value("VC")}}), Raw({{"status", Value("")}}),
      Raw({{"status", Value("C")}, {"region", Value("ASA")}, {"active", Value("N")}}),
      Raw({{"status", Value("I")}, {"receivercountry", Value("Dummy Country")}}),
  });
  ASSERT_EQ(ComparisonGlobal("RawOCIRTranche"), "success");
  ASSERT_EQ(ComparisonGlobal("RawOCIRTranche"), "success");  // replaces its document
  auto got = All("GlobalComparison_temp");
  ASSERT_EQ(got.size(), 1u);
  // Nine rows make eight groups, as the two V rows differ just in servicefte, which is not part of
  // the group. The inactive row and the placeholder row count as well.
  EXPECT_EQ(got[0].GetInt("all"), 8);
  // These are V, E, C and the second C in another region. The statuses v, VC and the empty text do
  // not match.
  EXPECT_EQ(got[0].GetInt("validated"), 4);
  // The two C groups, which are counted under validated too.
  EXPECT_EQ(got[0].GetInt("enriched"), 2);
}

TEST_F(GenerateSteps, MasterCategoryAndSaveConsiderSelectTheirRows) {
  Insert("RawOCIRTranche", {
      Raw({{"categoryname_", Value("Retail")}}),
      Raw({{"categoryname_", Value("Markets")}, {"active", Value("N")}}),
      Raw({{"categoryname_", Value("NULL")}}),
      Raw({{"categoryname_", Value("")}}),
      Raw({{"categoryname_", Value("Custody")}, {"receivercountry", Value("Dummy Country created by Tarvo")}}),
      Raw({{"categoryname_", Value("Lending")}, {"suppliercountry", Value("Dummy Country")}}),
  });
  ASSERT_EQ(MasterCategory("RawOCIRTranche"), "success");
  ASSERT_EQ(SaveConsider("RawOCIRTranche"), "success");
  std::set<std::string> categories;
  for (const M& d : All("MasterCategory_temp")) categories.insert(d.GetString("_id"));
  // A category needs an active row, so Markets is out, while the text NULL and the empty name are
  // kept. Custody and Lending are dropped because one side is a placeholder country.
  EXPECT_EQ(categories, (std::set<std::string>{"Retail", "NULL", ""}));
  std::set<std::string> consider;
  for (const M& d : All("settingcef_temp")) {
    consider.insert(d.GetString("_id"));
    // The kind check rules out a null or a missing field: the setting has to start as a real empty
    // text.
    EXPECT_EQ(d.Get("businessfunction").kind(), toolkit::Kind::String);
    EXPECT_EQ(d.GetString("businessfunction"), "");
  }
  // The choice is the other way round here: the inactive Markets row counts, while NULL and the
  // empty name are left out. Rows with a placeholder country are dropped in both lists.
  EXPECT_EQ(consider, (std::set<std::string>{"Retail", "Markets"}));
}

// ---- grouping steps, edge cases ----

TEST_F(GenerateSteps, OCIRGroupKeepsOneDocumentPerDistinctRow) {
  Insert("RawOCIRTranche", {
      Raw({{"_id", Value("a")}}), Raw({{"_id", Value("b")}, {"functiontype", Value("Other")}}),  // one
      Raw({{"processname", Value("proc")}}), Raw({{"processname", Value("Proc ")}}),            // two more
      Raw({{"region", Value()}}),                                                               // no region
      Raw({{"active", Value("N")}, {"receivercountry", Value("Dummy Country")}}),
  });
  ASSERT_EQ(OCIRGroup("RawOCIRTranche"), "success");
  auto got = All("GroupRawOCIRTranche_temp");
  // Rows a and b collapse, since _id and functiontype are not part of the group. The two process
  // names differ in case and a blank and stay apart. With the row without a region and the
  // inactive placeholder row that makes 1 + 2 + 1 + 1 = 5.
  ASSERT_EQ(got.size(), 5u);
  int withoutRegion = 0;
  for (const M& d : got) {
    EXPECT_NE(d.Get("_id").AsObjectId(), nullptr);
    EXPECT_FALSE(d.Has("functiontype"));
    // A missing region stays missing in the group document instead of turning into an empty text.
    if (!d.Has("region")) ++withoutRegion;
    if (d.GetString("active") == "N") {
      EXPECT_EQ(d.GetString("receivercountry"), "Dummy Country");
    }
  }
  EXPECT_EQ(withoutRegion, 1);
}

TEST_F(GenerateSteps, MasterFilterGroupsActiveRowsWithClassification) {
  Insert("RawOCIRTranche", {
      Raw({{"servicefte", Value(0.5)}}), Raw({{"servicefte", Value(2.25)}}),
      Raw({{"active", Value("y")}}), Raw({{"active", Value()}}),
      Raw({{"receivercountry", Value("Dummy Country")}}),
      Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Direct")}}),
      Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Direct")}, {"supplierlegalentity", Value("LE-X")}}),
      Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("third party")}, {"servicefte", Value("x")}}),
  });
  ASSERT_EQ(MasterFilter("RawOCIRTranche"), "success");
  auto got = All("MasterFilter_temp");
  // The five groups are the two plain rows together, the placeholder row, and three FMI rows split
  // by legal entity or access type. The y row and the row without active are out, since active
  // must be exactly Y.
  ASSERT_EQ(got.size(), 5u);
  std::map<std::string, M> by;
  for (const M& d : got) {
    EXPECT_EQ(d.Keys().size(), 24u);
    EXPECT_EQ(d.GetString("active"), "Y");
    EXPECT_EQ(d.Get("count").kind(), toolkit::Kind::Double);
    by[d.GetString("receivercountry") + "|" + d.GetString("supplierlegalentity") + "|" +
       d.GetString("FMI_Access_Type")] = d;
  }
  // The two plain rows add up to 0.5 + 2.25 = 2.75.
  EXPECT_DOUBLE_EQ(by["KENYA|LE-KE|NULL"].GetFloat64("fte"), 2.75);
  EXPECT_DOUBLE_EQ(by["KENYA|LE-KE|NULL"].GetFloat64("count"), 2);
  EXPECT_EQ(by["KENYA|LE-KE|NULL"].GetString("classification"), "");
  EXPECT_TRUE(by.count("Dummy Country|LE-KE|NULL"));
  // Receiver and supplier are both KENYA with LE-KE here. LE-X on the supplier side, in the next
  // check, is enough to make the result Indirect.
  EXPECT_EQ(by["KENYA|LE-KE|Direct"].GetString("classification"), "Internal Direct");
  EXPECT_EQ(by["KENYA|LE-X|Direct"].GetString("classification"), "Internal Indirect");
  // The row is kept and grouped under its lower-case access type, but that spelling gets no
  // classification.
  EXPECT_EQ(by["KENYA|LE-KE|third party"].GetString("classification"), "");
  // The text x adds nothing to the sum, yet its row still forms a group.
  EXPECT_DOUBLE_EQ(by["KENYA|LE-KE|third party"].GetFloat64("fte"), 0);
}

TEST_F(GenerateSteps, SummaryFMISelectsActiveFMIAccessRows) {
  const auto fmi = [](std::initializer_list<M::Entry> more) {
    M r = Raw({{"suppliertype", Value("FMI")}, {"FMI_Access_Type", Value("Third Party")},
               {"suppliercountry", Value("UGANDA")}, {"FMI_CATEGORY_NAME", Value("CSD")}});
    // A nil value removes a field that Raw or the FMI defaults have filled, so a case can start
    // from a complete row and leave one thing out.
    for (const auto& e : more) e.second.IsNil() ? r.Unset(e.first) : (void)r.Set(e.first, e.second);
    return r;
  };
  Insert("RawOCIRTranche", {
      fmi({{"servicefte", Value(0.5)}}), fmi({{"servicefte", Value(0.25)}}), fmi({{"servicefte", Value(1)}}),
      fmi({{"active", Value("y")}}), fmi({{"active", Value("N")}}), fmi({{"suppliertype", Value("fmi")}}),
      fmi({{"FMI_Access_Type", Value("Indirect")}}), fmi({{"FMI_Access_Type", Value("")}}),
      fmi({{"FMI_Access_Type", Value("Direct")}, {"suppliercountry", Value("KENYA")}, {"servicefte", Value()}}),
      fmi({{"FMI_Access_Type", Value("Direct")}, {"suppliercountry", Value("KENYA")}, {"slaid", Value()}}),
      fmi({{"FMI_Access_Type", Value("Direct")}, {"suppliercountry", Value("KENYA")}, {"slaid", Value("")}}),
  });
  ASSERT_EQ(SummaryFMI("RawOCIRTranche"), "success");
  auto got = All("SummaryFMI_temp");
  // One Third Party group and three Direct ones. The rows with active y or N, lower-case fmi,
  // access type Indirect or an empty access type are filtered out.
  ASSERT_EQ(got.size(), 4u);
  int direct = 0;
  for (const M& d : got) {
    EXPECT_EQ(d.Keys().size(), 29u);  // _id, 23 keys, fte, count, classification, vendor, barrier
    EXPECT_EQ(d.GetString("suppliertype"), "FMI");
    EXPECT_TRUE(d.Has("FMi_Country_name"));
    EXPECT_TRUE(d.Has("supplierid"));
    if (d.GetString("FMI_Access_Type") == "Third Party") {
      // Three rows give 0.5 + 0.25 + 1 = 1.75. The supplier is in UGANDA and the receiver in
      // KENYA, hence External Indirect below.
      EXPECT_DOUBLE_EQ(d.GetFloat64("fte"), 1.75);
      EXPECT_EQ(d.Get("count").kind(), toolkit::Kind::Double);
      EXPECT_DOUBLE_EQ(d.GetFloat64("count"), 3);
      EXPECT_EQ(d.GetString("classification"), "External Indirect");
    } else {
      ++direct;
      EXPECT_EQ(d.GetString("classification"), "Internal Direct");
      EXPECT_EQ(d.Get("slaid").kind(), toolkit::Kind::String);  // absent reads as ""
    }
  }
  EXPECT_EQ(direct, 3);  // no fte, missing slaid and empty slaid stay apart
}

TEST_F(GenerateSteps, DependencySummariesKeepTheirFieldsAndCounts) {
  Insert("RawOCIRTranche", {
      Raw({{"servicefte", Value(1.5)}, {"status", Value("I")}}),
      Raw({{"servicefte", Value(2.0)}, {"active", Value("N")}}),
      Raw({{"servicefte", Value("text")}}),
      Raw({{"suppliercountry", Value("Dummy Country")}}),
      Raw({{"slaid", Value()}, {"servicefte", Value()}}),
      Raw({{"suppliertype", Value("TPS")}, {"servicefte", Value(7.0)}}),
      Raw({{"suppliertype", Value("TPS")}, {"slaid", Value("other")}}),
      Raw({{"suppliertype", Value("Teams")}, {"servicefte", Value(2)}}),
      Raw({{"suppliertype", Value("Teams")}, {"servicefte", Value(3)}}),
      Raw({{"suppliertype", Value("Teams")}, {"receivercountry", Value("Dummy Country Offshore")}}),
      Raw({{"suppliertype", Value("FMI_TPS")}}),
  });
  ASSERT_EQ(SummaryIntra("RawOCIRTranche"), "success");
  ASSERT_EQ(SummaryExternal("RawOCIRTranche"), "success");
  ASSERT_EQ(SummaryInentity("RawOCIRTranche"), "success");

  auto intra = All("SummaryIntra_temp");
  // The second document is the row without a slaid, which forms a group of its own. The row with
  // the placeholder supplier is in neither.
  ASSERT_EQ(intra.size(), 2u);
  for (const M& d : intra) {
    if (d.Has("slaid")) {
      EXPECT_EQ(d.Keys().size(), 21u);
      EXPECT_EQ(d.GetInt("count"), 3);
      EXPECT_DOUBLE_EQ(d.GetFloat64("fte"), 3.5);
    } else {
      EXPECT_EQ(d.GetInt("count"), 1);
      // With no number to add, the sum is an Int32 zero and not a double or a missing field.
      EXPECT_EQ(d.Get("fte").kind(), toolkit::Kind::Int32);
      EXPECT_EQ(d.GetInt("fte"), 0);
    }
  }
  auto external = All("SummaryExternal_temp");
  // The two TPS rows differ in slaid but share a document, as the external summary does not group
  // by that field. The supplier type is compared whole, so FMI_TPS is not taken for TPS.
  ASSERT_EQ(external.size(), 1u);
  EXPECT_EQ(external[0].Keys().size(), 24u);
  EXPECT_FALSE(external[0].Has("fte"));
  EXPECT_FALSE(external[0].Has("slaid"));
  EXPECT_EQ(external[0].GetInt("count"), 2);

  auto inentity = All("SummaryInentity_temp");
  ASSERT_EQ(inentity.size(), 1u);
  EXPECT_EQ(inentity[0].Keys().size(), 17u);
  EXPECT_FALSE(inentity[0].Has("suppliercountry"));
  // The third Teams row has a placeholder receiver and is left out, so the sum 2 + 3 = 5 comes
  // from two rows.
  EXPECT_EQ(inentity[0].GetInt("count"), 2);
  EXPECT_EQ(inentity[0].GetInt("fte"), 5);
}

// ---- a generated data set, checked against sums computed here ----

class Lcg {
 public:
  // The same seed gives the same sequence with any standard library, which the distributions of
  // <random> do not promise.
  explicit Lcg(std::uint64_t seed) : s_(seed) {}
  // Steps the state, where the unsigned overflow wraps modulo 2^64 by definition, and uses the
  // upper 31 bits, because the low bits of such a generator repeat after short periods. n must not
  // be zero.
  std::size_t Pick(std::size_t n) {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((s_ >> 33) % n);
  }
  // Returns a reference into v, so v has to outlive its use. v must not be empty, because Pick
  // takes the remainder by its size.
  template <class T>
  const T& Of(const std::vector<T>& v) { return v[Pick(v.size())]; }

 private:
  std::uint64_t s_;
};

// Builds n rows from seed 7, the same ones in each run. The entries of a braced list are evaluated
// from left to right, so the draws happen in the written order. Adding, removing or moving a field
// changes the values drawn after it.
std::vector<M> GeneratedRows(int n) {
  Lcg r(7);
  // NEW YORK and SAUDI ARABIA give the join something to rewrite, and Dummy Country exercises the
  // placeholder filters.
  const std::vector<std::string> rc = {"KENYA", "UGANDA", "GHANA", "NEW YORK", "Dummy Country", "SAUDI ARABIA"};
  const std::vector<std::string> sc = {"KENYA", "UGANDA", "GHANA", "Dummy Country Offshore"};
  const std::vector<std::string> le = {"LE1", "LE2"};
  // A repeated entry raises its share: IGS and Teams each take two of the eight places. Systems
  // and FMI_TPS belong to none of the summaries compared below, so a step that let them in would
  // show extra rows.
  const std::vector<std::string> types = {"IGS", "IGS", "TPS", "Teams", "Teams", "FMI", "Systems", "FMI_TPS"};
  const std::vector<std::string> access = {"Direct", "Third Party", "Indirect", "NULL"};
  const std::vector<std::string> status = {"V", "E", "C", "I", "NULL"};
  // Three of the four entries are Y, so about a quarter of the rows are inactive.
  const std::vector<std::string> active = {"Y", "Y", "Y", "N"};
  const std::vector<std::string> cat = {"Retail", "Markets", "NULL"};
  const std::vector<std::string> fn = {"Ops", "Risk"};
  // These fractions are exact in binary, so the sums of a few hundred of them do not depend on the
  // order of adding.
  const std::vector<double> fte = {0.25, 0.5, 1, 2};
  std::vector<M> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back(Raw({{"receivercountry", Value(r.Of(rc))}, {"receiverlegalentity", Value(r.Of(le))},
                        {"suppliercountry", Value(r.Of(sc))}, {"supplierlegalentity", Value(r.Of(le))},
                        {"suppliertype", Value(r.Of(types))}, {"FMI_Access_Type", Value(r.Of(access))},
                        {"status", Value(r.Of(status))}, {"active", Value(r.Of(active))},
                        {"categoryname_", Value(r.Of(cat))}, {"functionname", Value(r.Of(fn))},
                        {"region", Value(r.Pick(2) ? "AME" : "ASA")}, {"psgid", Value(r.Pick(2) ? "P1" : "P2")},
                        {"servicefte", Value(r.Of(fte))}}));
  }
  return rows;
}

// Whole names are compared, so another text that merely starts with Dummy Country does not count
// as a placeholder.
bool IsPlaceholder(const std::string& c) {
  return c == "Dummy Country created by Tarvo" || c == "Dummy Country" || c == "Dummy Country Offshore";
}

// Row count and fte sum of one group. Starting at zero matters, because GroupThere reads a count
// of 0 as a group not seen before.
struct Agg {
  std::int64_t count = 0;
  double fte = 0;
};

// Groups rows passing keep by fields, as computed here.
std::map<Key, Agg> GroupHere(const std::vector<M>& rows, const std::vector<std::string>& fields,
                             const std::function<bool(const M&)>& keep) {
  std::map<Key, Agg> out;
  for (const M& r : rows) {
    if (!keep(r)) continue;
    // The key holds the values in the order of fields, so both sides of a comparison have to be
    // built with the same field list.
    Key k;
    for (const auto& f : fields) k.push_back(r.GetString(f));
    // The first row of a group creates a zeroed entry here, and later rows add to it.
    Agg& a = out[k];
    ++a.count;
    a.fte += r.GetFloat64("servicefte");
  }
  return out;
}

// The documents are groups already, so each should give a key of its own. If a step also split by
// something that is not in fields, two documents would fall on one key and the check on count
// would report it.
std::map<Key, Agg> GroupThere(const std::vector<M>& docs, const std::vector<std::string>& fields) {
  std::map<Key, Agg> out;
  for (const M& d : docs) {
    Key k;
    for (const auto& f : fields) k.push_back(d.GetString(f));
    Agg& a = out[k];
    EXPECT_EQ(a.count, 0) << "two documents for one group";
    a.count = d.GetInt("count");
    a.fte = d.GetFloat64("fte");
  }
  return out;
}

// With equal sizes, finding each wanted key on the other side proves that the key sets are the
// same. A failed ASSERT ends this helper and not the test that called it.
void ExpectSameGroups(const std::map<Key, Agg>& want, const std::map<Key, Agg>& got, const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (const auto& [k, a] : want) {
    auto it = got.find(k);
    ASSERT_NE(it, got.end()) << what;
    EXPECT_EQ(it->second.count, a.count) << what;
    EXPECT_NEAR(it->second.fte, a.fte, 1e-9) << what;
  }
}

TEST_F(GenerateSteps, GeneratedRowsAgreeWithSumsComputedHere) {
  // This local copy keeps the rows as they were inserted, so the join can be repeated on it
  // without relying on what the step wrote.
  std::vector<M> rows = GeneratedRows(400);
  Insert("RawOCIRTranche_temp", rows);
  ASSERT_EQ(JoinReceiverCountry("RawOCIRTranche_temp"), "success");
  // The join, computed here.
  for (M& r : rows) {
    // Copied before the row changes, as the old country is still needed for the suffix. Two
    // locations are handled because the generator produces no others from the join's list.
    const std::string c = r.GetString("receivercountry");
    if (c == "SAUDI ARABIA") {
      r.Set("receiverlegalentity", Value(r.GetString("receiverlegalentity") + " ~ " + c));
      r.Set("receivercountry", Value("UNITED ARAB EMIRATES"));
    } else if (c == "NEW YORK") {
      r.Set("receivercountry", Value("UNITED STATES OF AMERICA"));
    }
  }
  const std::string src = "RawOCIRTranche_temp";
  // These steps take one source name and write to fixed targets, so they can all run before the
  // first target is read.
  for (auto* step : {&MasterFilter, &SummaryIntra, &SummaryExternal, &SummaryInentity, &SummaryFMI,
                     &ComparisonGlobal, &MasterCategory, &OCIRGroup}) {
    ASSERT_EQ(step(src), "success");
  }

  // Status and psgid vary in the generated rows too but are not listed, so a step that split by
  // them would give two documents for one key.
  const std::vector<std::string> filterFields = {
      "region", "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "categoryname_", "suppliertype", "functionname", "FMI_Access_Type"};
  // Placeholder countries are not excluded here, unlike in the summaries by supplier type.
  auto active = [](const M& r) { return r.GetString("active") == "Y"; };
  ExpectSameGroups(GroupHere(rows, filterFields, active), GroupThere(All("MasterFilter_temp"), filterFields),
                   "MasterFilter");
  // The stored classification has to follow from the document's own fields, whatever its supplier
  // type is.
  for (const M& d : All("MasterFilter_temp")) {
    EXPECT_EQ(d.GetString("classification"),
              FMIClassification(d.GetString("receivercountry"), d.GetString("receiverlegalentity"),
                                d.GetString("suppliercountry"), d.GetString("supplierlegalentity"),
                                d.GetString("FMI_Access_Type")));
  }

  const std::vector<std::string> pairFields = {"receivercountry", "receiverlegalentity", "suppliercountry", "categoryname_",
                                               "supplierlegalentity", "functionname"};
  // Returns a filter for one supplier type. The pointer is captured by value, and the string
  // literals passed in live as long as the program. The filter does not look at active, so
  // inactive rows count in these summaries.
  auto kind = [](const char* t) {
    return [t](const M& r) {
      return r.GetString("suppliertype") == t && !IsPlaceholder(r.GetString("receivercountry")) &&
             !IsPlaceholder(r.GetString("suppliercountry"));
    };
  };
  ExpectSameGroups(GroupHere(rows, pairFields, kind("IGS")), GroupThere(All("SummaryIntra_temp"), pairFields),
                   "SummaryIntra");
  // Region, function and the supplier side vary in the rows but must not split these documents.
  const std::vector<std::string> inFields = {"receivercountry", "receiverlegalentity", "categoryname_"};
  ExpectSameGroups(GroupHere(rows, inFields, kind("Teams")), GroupThere(All("SummaryInentity_temp"), inFields),
                   "SummaryInentity");
  // The external summary has counts only.
  const std::vector<std::string> extFields = {"receivercountry", "receiverlegalentity", "suppliercountry",
                                              "categoryname_", "functionname"};
  auto ext = GroupHere(rows, extFields, kind("TPS"));
  // GroupThere reads a missing fte as 0, so the sums computed here have to be cleared before the
  // two sides can agree.
  for (auto& [k, a] : ext) a.fte = 0;
  ExpectSameGroups(ext, GroupThere(All("SummaryExternal_temp"), extFields), "SummaryExternal");

  // Requires an active row but keeps placeholder countries, so it differs from the filter above in
  // both respects.
  auto fmi = [](const M& r) {
    const std::string a = r.GetString("FMI_Access_Type");
    return r.GetString("active") == "Y" && r.GetString("suppliertype") == "FMI" &&
           (a == "Direct" || a == "Third Party");
  };
  const std::vector<std::string> fmiFields = {"receivercountry", "receiverlegalentity", "suppliercountry",
                                              "supplierlegalentity", "categoryname_", "functionname",
                                              "FMI_Access_Type"};
  ExpectSameGroups(GroupHere(rows, fmiFields, fmi), GroupThere(All("SummaryFMI_temp"), fmiFields), "SummaryFMI");

  // The status is part of the key, so a group has a single status and can be placed in the sets by
  // it. C goes into both, which makes enriched a subset of validated.
  std::set<Key> groups;
  std::set<Key> validated, enriched;
  for (const M& r : rows) {
    Key k{r.GetString("suppliertype"), r.GetString("psgid"), r.GetString("status"), r.GetString("region"),
          r.GetString("receivercountry")};
    groups.insert(k);
    const std::string s = r.GetString("status");
    if (s == "V" || s == "E" || s == "C") validated.insert(k);
    if (s == "C") enriched.insert(k);
  }
  auto g = All("GlobalComparison_temp");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].GetInt("all"), static_cast<std::int64_t>(groups.size()));
  EXPECT_EQ(g[0].GetInt("validated"), static_cast<std::int64_t>(validated.size()));
  EXPECT_EQ(g[0].GetInt("enriched"), static_cast<std::int64_t>(enriched.size()));

  // The text NULL stays in the expected set, as the category list treats it like an ordinary name.
  std::set<std::string> cats;
  for (const M& r : rows) {
    if (active(r) && !IsPlaceholder(r.GetString("receivercountry")) && !IsPlaceholder(r.GetString("suppliercountry")))
      cats.insert(r.GetString("categoryname_"));
  }
  std::set<std::string> gotCats;
  for (const M& d : All("MasterCategory_temp")) gotCats.insert(d.GetString("_id"));
  EXPECT_EQ(gotCats, cats);

  // Distinct rows over the fields the generator varies (all others are equal).
  std::set<Key> distinct;
  const std::vector<std::string> varied = {"receivercountry", "receiverlegalentity", "suppliercountry",
                                           "supplierlegalentity", "suppliertype", "status", "active",
                                           "categoryname_", "functionname", "region", "psgid", "servicefte",
                                           "originalreceivercountry"};
  // Read back from the store, because the join added originalreceivercountry there and not to the
  // local rows. The marker keeps an absent field apart from an empty text.
  for (const M& r : All(src)) {
    Key k;
    for (const auto& f : varied) k.push_back(r.Has(f) ? r.GetString(f) : "<absent>");
    distinct.insert(k);
  }
  EXPECT_EQ(All("GroupRawOCIRTranche_temp").size(), distinct.size());
}

}  // namespace
}  // namespace live::generate
