/*
 * Checks the folds behind the summary boxes and the widget page by feeding them rows and comparing
 * the figures, mostly as JSON text so that number types and missing keys show. Small hand-made
 * rows pin the arithmetic. Generated rows with awkward values compare one way of folding with
 * another: maps against BSON bytes, and several threads against one pass. In those comparisons the
 * expected text comes from a plain fold of the same rows, so the generators must be deterministic
 * within a test, and extra checks make sure that the compared figures are neither empty nor blind
 * to the row order.
 */
#include "edition/analysis/summarybox.h"
#include "toolkit/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace edition::analysis {
namespace {

TEST(SummaryBoxNames, CollectionAndSubtraction) {
  struct Case {
    const char* box;
    const char* collection;
    bool subtracts;
  };
  // The near misses matter as much as the hits: "resolution" in lower case and "Buildings " with a
  // trailing blank must both fall back to the plain collection name, and "Buildings " must not
  // subtract although "Buildings" does.
  const Case cases[] = {
      {"Resolution", "dataocirtrancesummarybox_Resolution", false},
      {"resolution", "dataocirtrancesummarybox", false},
      {"", "dataocirtrancesummarybox", false},
      {"Contract", "dataocirtrancesummarybox_Contract", true},
      {"Level1Process", "dataocirtrancesummarybox_Level1Process", true},
      {"CEF", "dataocirtrancesummarybox_CEF", false},
      {"FTE", "dataocirtrancesummarybox_FTE", false},
      {"FMIS", "dataocirtrancesummarybox_FMIS", false},
      {"Buildings ", "dataocirtrancesummarybox", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summaryBoxCollection(c.box), c.collection) << c.box;
    EXPECT_EQ(subtractsNecessary(c.box), c.subtracts) << c.box;
  }
}

// The first row has no flags and must leave both counters untouched. The second, external with a
// resolution flag of "N", lands on the notnecessary side.
TEST(SummaryBoxFolds, SystemsRowsWithoutAFlagCountNowhere) {
  RawSummaryFold f("");
  f.Add(toolkit::M{{"suppliertype", toolkit::Value("Systems")}});
  f.Add(toolkit::M{{"suppliertype", toolkit::Value("Systems")},
                   {"systemexternalyn", toolkit::Value("Y")},
                   {"contractresolutioncritical", toolkit::Value("N")}});
  const toolkit::M res = f.Result().Get("Resolution").ToMap();
  // A side that no row reached is nil rather than 0, which is why the fold keeps the Resolution
  // figures as optionals. Starting them at 0 would change the answer sent for such a box.
  EXPECT_TRUE(res.Get("necessary").IsNil());
  EXPECT_EQ(res.GetInt("notnecessary"), 1);
}

// Trace for "Suppliers": the lone "A" counts like a list of one, and the 0 of the first row is
// skipped. The number 2 and the text "2" share one text form, so notnecessary has 1 distinct
// member against 2 on the necessary side.
TEST(SummaryBoxFolds, DistinctBoxesTakeLoneValuesAndSkipEmptyFigures) {
  CollectionBoxFold f("Suppliers", false);
  f.Add(toolkit::M{{"necessary", toolkit::Value("A")}, {"notnecessary", toolkit::Value(0)}});
  f.Add(toolkit::M{{"necessary", toolkit::Value(toolkit::List{toolkit::Value("A"), toolkit::Value("")})},
                   {"notnecessary", toolkit::Value(toolkit::List{toolkit::Value(2), toolkit::Value("2")})}});
  const toolkit::M r = f.Result();
  EXPECT_EQ(r.GetInt("necessary"), 2);
  // "Suppliers" is a subtracting box, so the figure is 1 - 2 = -1: the difference is not held at
  // zero. The 99 only makes the check fail when the figure is not a whole number.
  EXPECT_EQ(r.Get("notnecessary").AsInt64() ? *r.Get("notnecessary").AsInt64() : 99, -1);
}

// A row given in BSON form folds, byte for byte, as its map does: rows with
// fields missing, null and of every kind a stored record may hold, under the
// live and the 2016 rules and several supplier-type requests.
// Service rows whose fold fields are missing, null and of every kind a
// stored record may hold; `large` is the largest number among them.
std::vector<toolkit::M> SummaryOddRows(int n, double large = 1e300) {
  using toolkit::List;
  using toolkit::M;
  using toolkit::Value;
  const Value kinds[] = {Value("Y"), Value(), Value(std::int32_t(1)), Value(1.0), Value("1"),
                         Value(true), Value(std::int64_t(7)), Value("N"), Value(""), Value(2.5),
                         Value(0.1234567), Value(toolkit::ObjectId::New()),
                         Value(toolkit::Time::FromUnixMilli(86400000)),
                         Value(List{Value("Y")}), Value(M{{"a", Value("Y")}}), Value(false),
                         Value(std::int64_t(-3)), Value("2.75"), Value(large), Value("x|y")};
  const char* fields[] = {"pfpcritical", "cefcritical", "buildingname", "supplierlegalentity",
                          "parentprocessname", "slaid", "iscrefid", "contractid", "servicefte",
                          "slainplace", "slaocircompliant", "doi", "systemexternalyn",
                          "contractavailable", "contractresolutioncritical",
                          "contractresolutionlangproofed", "contractmeetspra", "subgroupid",
                          "receivercountry", "receiverlegalentity", "productfunction"};
  const char* types[] = {"IGS", "Systems", "Teams", "FMI_TPS", "TPS", ""};
  const char* categories[] = {"Transaction Banking", "Retail Products", "Other"};
  std::vector<M> rows;
  for (int i = 0; i < n; ++i) {
    M row = M::Make();
    // The gaps come every 7 rows here and every 5 rows below, periods that share no factor with
    // the 6 types and 3 categories, so in a long enough run each type and each category takes its
    // turn at being left out.
    if (i % 7 != 3) row.Set("suppliertype", Value(types[i % 6]));
    if (i % 5 != 1) row.Set("categoryname_", Value(categories[i % 3]));
    for (std::size_t f = 0; f < std::size(fields); ++f) {
      // There are 20 kinds and one extra pick for "missing", 21 in all. For a given field i * 7
      // reaches only three picks modulo 21; the i / 20 term shifts them by one every 20 rows, so
      // after 140 rows each field has had every kind and has been missing too. Shorter runs cover
      // less.
      const std::size_t pick = (std::size_t(i) * 7 + f * 3 + std::size_t(i / 20)) % (std::size(kinds) + 1);
      if (pick < std::size(kinds)) row.Set(fields[f], kinds[pick]);  // else missing
    }
    rows.push_back(row);
  }
  return rows;
}

// The 2016 edition's rules.
ResolutionRules Summary2016Rules() {
  // All four fields are set away from their defaults, so a fold that ignored the rules it was
  // given would be judging by the live ones.
  ResolutionRules r;
  r.sharedCounters = true;
  r.teamsReversed = false;
  r.contractType = "TPS";
  r.contractReversed = false;
  return r;
}

TEST(SummaryBoxFolds, BsonRowsFoldAsTheirMaps) {
  using toolkit::M;
  using toolkit::Value;
  const std::vector<M> rows = SummaryOddRows(300);
  const ResolutionRules old2016 = Summary2016Rules();
  for (const ResolutionRules& rules : {ResolutionRules{}, old2016}) {
    for (const char* request : {"", "Teams", "IGS"}) {
      // Both folds see the rows in the same order, so they must agree even under the 2016 rules
      // with "Teams", where the Resolution figures depend on that order.
      RawSummaryFold maps(request, rules), bson(request, rules);
      // One buffer serves all rows and is overwritten by the next one, so the fold may not hold on
      // to the bytes after Add returns.
      std::vector<std::uint8_t> bytes;
      for (const M& row : rows) {
        maps.Add(row);
        ASSERT_FALSE(toolkit::ToBson(row, bytes));
        bson.Add(toolkit::BsonRef{bytes.data(), bytes.size()});
      }
      const std::string want = toolkit::JsonString(Value(maps.Result()));
      EXPECT_EQ(toolkit::JsonString(Value(bson.Result())), want)
          << "request " << request << (rules.sharedCounters ? " (2016 rules)" : "");
      // Not the boxes of no rows.
      EXPECT_NE(want, toolkit::JsonString(Value(RawSummaryFold(request, rules).Result())));
    }
  }
}

// The boxes folded on several threads are, byte for byte, those of one
// pass over the rows in order, over several batches of odd rows; the FTE
// sums are those of the running sum kept in a map, row after row, and where
// the Resolution figures depend on the order the rows fold in one pass.
TEST(SummaryBoxFolds, ThreadedFoldGivesTheBoxesOfOnePass) {
  using toolkit::M;
  using toolkit::Value;
  // Sums that stay finite over this many rows.
  const std::vector<M> rows = SummaryOddRows(9000, 98765432109.87654);
  // The rows are encoded once and kept for the whole test; each BsonRef below points into these
  // buffers.
  std::vector<std::vector<std::uint8_t>> bson(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_FALSE(toolkit::ToBson(rows[i], bson[i]));
  // The FTE figures as a map's running sums give them, in the rows' order
  // and the other way round: the order shows in the figures.
  auto mapSums = [&rows](bool reversed) {
    M fte = M::Make();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const M& row = rows[reversed ? rows.size() - 1 - k : k];
      // Only the exact text "Y" makes a row necessary. A missing, null or differently typed flag
      // puts the FTE on the other side, so no row drops out of the sums.
      const char* side = row.GetString("pfpcritical") == "Y" ? "necessary" : "notnecessary";
      // The sum goes back into the map after each row on purpose: that is the rounding the fold
      // has to reproduce. Adding up in a local double and storing it once could end in different
      // digits.
      fte.Set(side, Value(fte.GetFloat64(side) + row.GetFloat64("servicefte")));
    }
    M box = M::Make();
    box.Set("notnecessary", Value(fte.GetFloat64("notnecessary")));
    box.Set("necessary", Value(fte.GetFloat64("necessary")));
    return toolkit::JsonString(Value(box));
  };
  const std::string fte = mapSums(false);
  // Guards the test itself: if both directions gave the same digits, FTE sums made in the wrong
  // order would go unnoticed below.
  ASSERT_NE(fte, mapSums(true));
  ResolutionRules ordered = Summary2016Rules();
  // Shared counters together with reversed team rows make the last value written depend on the row
  // order, even with no "Teams" request.
  ordered.teamsReversed = true;
  struct Case {
    ResolutionRules rules;
    const char* request;
    bool mergeable;
  };
  // "Teams" can be merged under the live rules, where each supplier type has its own counts, but
  // not under the 2016 rules, where one pair of counters is shared.
  const Case cases[] = {{ResolutionRules{}, "", true},      {ResolutionRules{}, "Teams", true},
                        {Summary2016Rules(), "", true},     {Summary2016Rules(), "IGS", true},
                        {Summary2016Rules(), "Teams", false}, {ordered, "", false}};
  for (const Case& c : cases) {
    RawSummaryFold one(c.request, c.rules);
    for (const auto& b : bson) one.Add(toolkit::BsonRef{b.data(), b.size()});
    const std::string want = toolkit::JsonString(Value(one.Result()));
    // Ties the single pass to the sums made from the maps. Without it, the threaded and the plain
    // fold could agree on the same wrong FTE figures.
    EXPECT_EQ(toolkit::JsonString(one.Result().Get("FTE")), fte);
    for (unsigned threads : {1u, 2u, 3u, 5u}) {
      ThreadedSummaryFold t(c.request, c.rules, threads);
      // Where the order matters the fold must drop to one thread whatever was asked for; elsewhere
      // it must really use the number given, or the comparison would prove nothing about merging.
      EXPECT_EQ(t.Threads(), c.mergeable ? threads : 1u) << c.request;
      for (const auto& b : bson) t.Add(toolkit::BsonRef{b.data(), b.size()});
      EXPECT_EQ(toolkit::JsonString(Value(t.Result())), want)
          << "request " << c.request << ", " << threads << " threads";
    }
  }
  // Rows added and never asked for: the threads end with the fold.
  ThreadedSummaryFold unasked("", ResolutionRules{}, 3);
  for (std::size_t i = 0; i < 5000; ++i) unasked.Add(toolkit::BsonRef{bson[i].data(), bson[i].size()});
}

// ---- the widget page's boxes ----

using toolkit::List;
using toolkit::M;
using toolkit::Value;

Value Texts(std::initializer_list<const char*> items) {
  List l = List::Make();
  for (const char* i : items) l.push_back(Value(i));
  return Value(l);
}

// The figure of a box over records, as JSON text.
std::string Figure(const char* box, const std::vector<M>& rows, bool teams = false) {
  WidgetBoxFold f(box, teams);
  for (const M& r : rows) f.Add(r);
  return toolkit::JsonString(f.Result());
}

TEST(WidgetBoxes, CatalogueOrderGroupsAndIdentifiers) {
  const auto& c = WidgetBoxCatalogue();
  // An assertion that stops the test, because the fixed positions read further down would lie past
  // the end of a shorter catalogue.
  ASSERT_EQ(c.size(), 48u);
  std::map<std::string, int> groups;
  std::set<std::string> ids;
  for (const auto& e : c) {
    ++groups[std::string(e.type)];
    ids.insert(std::string(e.id));
    EXPECT_TRUE(e.desc.rfind("# of", 0) == 0 || e.desc.rfind("%", 0) == 0) << e.desc;
  }
  // A set as large as the catalogue means that no identifier occurs twice.
  EXPECT_EQ(ids.size(), 48u);
  EXPECT_EQ(groups, (std::map<std::string, int>{{"processes", 5}, {"documents", 11}, {"assets", 3},
                                                {"dependencies", 4}, {"resources", 5}, {"others", 20}}));
  // Positions count from 0. These entries pin the order of the catalogue, which the group counts
  // above cannot see.
  EXPECT_EQ(c[30].id, "FTE|necessary");
  EXPECT_EQ(c[28].desc, "# of Team Cost Centre");
  EXPECT_EQ(c[10].desc, "% No Contract");
  const WidgetBoxId a = SplitWidgetBoxId("DonutIntraGroup|PercentOfNon-ComplaintSLA");
  EXPECT_EQ(a.base, "DonutIntraGroup");
  EXPECT_EQ(*a.variant, "PercentOfNon-ComplaintSLA");
  EXPECT_FALSE(SplitWidgetBoxId("UniqueOfES").variant);
  // A trailing bar gives an empty variant, which is not the same as having none. With more than
  // one bar only the second part is kept: "a|b|c" gives "b" and drops "c".
  EXPECT_EQ(*SplitWidgetBoxId("Level1Process|").variant, "");
  EXPECT_EQ(*SplitWidgetBoxId("a|b|c").variant, "b");
}

// Every box folds its rows in BSON form as it folds them as maps, whole or
// cut down to the fields it says it reads (what the route reads), on rows
// with fields missing, null, not lists, lists of mixed kinds and sums of
// every kind; the same bytes answered.
TEST(WidgetBoxes, BsonRowsFoldAsTheirMaps) {
  // The number 1 in three types stands beside the text "1" because sets hold text forms: both ways
  // of reading must make the same text of each, or the distinct counts drift apart.
  const Value members[] = {Value("a"), Value("b"), Value(std::int32_t(1)), Value(std::int64_t(1)), Value(1.0),
                           Value("1"), Value(""), Value(true), Value(), Value(toolkit::ObjectId::New()),
                           Value(toolkit::Time::FromUnixMilli(86400000)), Value(Texts({"a"})),
                           Value(M{{"a", Value("b")}}), Value(2.75), Value(1e300), Value("x|y"), Value("c")};
  const Value scalars[] = {Value(std::int32_t(3)), Value(std::int64_t(5)), Value(2.5), Value("4.5"), Value("x"),
                           Value(true), Value(), Value(-1.25), Value(std::int64_t(1) << 40)};
  const char* fields[] = {"necessary", "notnecessary", "value", "count", "validated", "enriched", "totalall",
                          "PercentOfNoContract", "PercentOfNotCriticalContracts",
                          "PercentOfContractsReadyForResolution", "PercentOfContractsNotReadyForResolution",
                          "PercentOfOCIRComplaintSLA", "PercentOfNoSLA", "PercentOfNon-ComplaintSLA",
                          "PercentOfTeamsWithDOI", "PercentOfTeamsWithoutDOI", "other"};
  std::vector<M> rows;
  for (int i = 0; i < 200; ++i) {
    M row{{"key", Value(M{{"sbox", Value("any")}})}};
    for (std::size_t f = 0; f < std::size(fields); ++f) {
      // 0 is missing, 1 a scalar, and 2 to 4 a list. A field keeps its pick for 13 rows and then
      // moves on: field 1 has 3 in rows 0 to 12, 4 in rows 13 to 25 and 0 from row 26.
      const std::size_t pick = (std::size_t(i) * 5 + f * 3 + std::size_t(i / 13)) % 5;
      if (pick == 0) continue;  // missing
      if (pick == 1) {
        row.Set(fields[f], scalars[(std::size_t(i) + f) % std::size(scalars)]);
        continue;
      }
      List l = List::Make();
      // Lengths run from 0 to 5, so empty lists occur. The step of 7 through 17 members never
      // takes the same one twice within a list.
      for (std::size_t m = 0; m < (std::size_t(i) + f) % 6; ++m) {
        l.push_back(members[(std::size_t(i) * 3 + f + m * 7) % std::size(members)]);
      }
      row.Set(fields[f], Value(l));
    }
    rows.push_back(row);
  }
  std::vector<std::string> boxes;
  for (const WidgetBoxEntry& e : WidgetBoxCatalogue()) boxes.emplace_back(e.id);
  for (const char* odd : {"UniqueOfValidated", "UniqueOfValidated|necessary", "UniqueOfValidated|other",
                          "UniqueOfValidated|validated", "UniqueOfValidated|enriched", "UniqueOfValidated|totalall",
                          "FTE", "Resolution", "Level1Process", "CEF|necessary", "nothing"}) {
    boxes.emplace_back(odd);
  }
  int projected = 0;
  for (const std::string& box : boxes) {
    for (bool teams : {false, true}) {
      WidgetBoxFold maps(box, teams), bson(box, teams), cut(box, teams);
      // Asked before any row is added, as the answer is needed to cut the rows down. No value
      // means that any field may be read, and the loop below then keeps the row whole.
      const auto read = maps.Fields();
      projected += read.has_value();
      std::vector<std::uint8_t> bytes;
      for (const M& row : rows) {
        maps.Add(row);
        ASSERT_FALSE(toolkit::ToBson(row, bytes));
        ASSERT_TRUE(bson.Add(toolkit::BsonRef{bytes.data(), bytes.size()})) << box;
        M part = M::Make();
        for (const std::string& f : read ? *read : row.Keys()) {
          // A field missing from the row stays missing in the cut row instead of turning into a
          // null, so the two remain comparable.
          if (const Value* v = row.Find(f)) part.Set(f, *v);
        }
        ASSERT_FALSE(toolkit::ToBson(part, bytes));
        ASSERT_TRUE(cut.Add(toolkit::BsonRef{bytes.data(), bytes.size()})) << box;
      }
      const std::string want = toolkit::JsonString(maps.Result());
      EXPECT_EQ(toolkit::JsonString(bson.Result()), want) << box << (teams ? " teams" : "");
      EXPECT_EQ(toolkit::JsonString(cut.Result()), want) << box << (teams ? " teams" : "") << " cut";
    }
  }
  // 59 boxes, each with and without teams, make 118 folds. The bound catches a Fields() that gives
  // up on naming fields, which would let the cut comparison pass without cutting anything.
  EXPECT_GT(projected, 90);  // all but the variants named by the request
}

// Every box folded on 1, 2, 3 and 5 threads gives, byte for byte, the
// figure of its rows folded in one pass, on rows with fields missing, null,
// not lists, lists of mixed kinds and floating figures whose sums show the
// order of the rows; the batches were folded on the threads. A row that
// cannot be read as its map gives no figure (the route folds maps then).
TEST(WidgetBoxes, ThreadedFoldGivesTheFigureOfOnePass) {
  const Value members[] = {Value("a"), Value(std::int32_t(1)), Value(std::int64_t(1)), Value(1.0), Value("1"),
                           Value(""), Value(true), Value(), Value(M{{"a", Value("b")}}), Value(2.75)};
  // The magnitudes lie far apart, from 1e-7 to 1.3e7, so that adding them in another order rounds
  // differently.
  const Value scalars[] = {Value(std::int32_t(3)), Value(std::int64_t(5)), Value(0.1), Value("4.5"), Value("x"),
                           Value(true), Value(), Value(-1.3e7), Value(123456.789012), Value(1e-7)};
  const char* fields[] = {"necessary", "notnecessary", "value", "count", "validated", "enriched", "totalall",
                          "PercentOfNoContract", "PercentOfContractsReadyForResolution",
                          "PercentOfOCIRComplaintSLA", "PercentOfNoSLA", "PercentOfTeamsWithDOI", "other"};
  constexpr std::size_t kRows = 4500;  // three batches of the fold, the last short
  std::vector<std::vector<std::uint8_t>> bson(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    M row = M::Make();
    for (std::size_t f = 0; f < std::size(fields); ++f) {
      const std::size_t pick = (i * 7 + f * 3 + i / 11) % 5;
      if (pick == 0) continue;  // missing
      if (pick <= 2) {
        row.Set(fields[f], scalars[(i * 3 + f) % std::size(scalars)]);
        continue;
      }
      List l = List::Make();
      for (std::size_t m = 0; m < (i + f) % 4; ++m) {
        // Members spread wide enough that the threads' sets overlap only in part.
        l.push_back(m == 0 ? Value("m" + std::to_string(i % 997)) : members[(i + f + m * 3) % std::size(members)]);
      }
      row.Set(fields[f], Value(l));
    }
    ASSERT_FALSE(toolkit::ToBson(row, bson[i]));
  }
  auto onePass = [&bson](const std::string& box, bool teams, bool batchesReversed) {
    WidgetBoxFold f(box, teams);
    // 4500 rows make batches of 2048, 2048 and 404, in line with the 3 that BatchesFolded is
    // expected to report below.
    constexpr std::size_t kBatch = 2048;
    const std::size_t batches = (bson.size() + kBatch - 1) / kBatch;
    for (std::size_t k = 0; k < batches; ++k) {
      // Only the batches change places; rows inside a batch keep their order. That imitates a
      // merge that takes the batches as they finish rather than as they came.
      const std::size_t b = batchesReversed ? batches - 1 - k : k;
      for (std::size_t i = b * kBatch; i < std::min(bson.size(), (b + 1) * kBatch); ++i) {
        // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and
        // cannot be used in a lambda that returns a string.
        EXPECT_TRUE(f.Add(toolkit::BsonRef{bson[i].data(), bson[i].size()}));
      }
    }
    return toolkit::JsonString(f.Result());
  };
  // Batches merged in the wrong order show in the floating sums.
  for (const char* box : {"SumOfFTE", "FTE"}) {
    EXPECT_NE(onePass(box, false, false), onePass(box, false, true)) << box;
  }
  std::vector<std::string> boxes;
  for (const WidgetBoxEntry& e : WidgetBoxCatalogue()) boxes.emplace_back(e.id);
  for (const char* odd : {"UniqueOfValidated", "UniqueOfValidated|other", "UniqueOfValidated|totalall", "FTE",
                          "Resolution", "Level1Process", "DonutExternal", "nothing"}) {
    boxes.emplace_back(odd);
  }
  for (const std::string& box : boxes) {
    // These two read no field at all, so there is nothing to share out: the fold stays on one
    // thread and hands over no batches.
    const bool foldsNothing = box == "nothing" || box == "UniqueOfValidated";
    for (bool teams : {false, true}) {
      const std::string want = onePass(box, teams, false);
      for (unsigned threads : {1u, 2u, 3u, 5u}) {
        ThreadedWidgetFold t(box, teams, threads);
        const unsigned apart = foldsNothing ? 1u : threads;
        EXPECT_EQ(t.Threads(), apart) << box;
        for (const auto& b : bson) ASSERT_TRUE(t.Add(toolkit::BsonRef{b.data(), b.size()})) << box;
        const std::optional<Value> got = t.Result();
        ASSERT_TRUE(got) << box;
        EXPECT_EQ(toolkit::JsonString(*got), want) << box << (teams ? " teams, " : ", ") << threads << " threads";
        // Read after Result, when the threads are done and the short last batch has been folded
        // too. On one thread rows are folded as they come, so the count stays 0.
        EXPECT_EQ(t.BatchesFolded(), apart > 1 ? 3u : 0u) << box << ", " << threads << " threads";
      }
    }
  }
  // A list member FromBson refuses (a min key): no figure, on threads or not.
  const std::uint8_t minKey[] = {20, 0, 0, 0, 0x04, 'v', 'a', 'l', 'u', 'e', 0,  // "value": [
                                 8, 0, 0, 0, 0xFF, '0', 0, 0,                    // min key ]
                                 0};
  const toolkit::BsonRef bad{minKey, sizeof minKey};
  {
    WidgetBoxFold plain("UniqueOfSLA", false);
    ASSERT_FALSE(plain.Add(bad)) << "the min key reads";
  }
  for (unsigned threads : {1u, 3u}) {
    ThreadedWidgetFold t("UniqueOfSLA", false, threads);
    bool ok = true;
    for (std::size_t i = 0; i < kRows && ok; ++i) {
      // Row 2100 lies in the second batch. On one thread Add refuses it at once; with several the
      // refusal may show some rows later or not before the end, so the test relies on Result alone
      // and not on when ok turns false.
      ok = t.Add(i == 2100 ? bad : toolkit::BsonRef{bson[i].data(), bson[i].size()});
    }
    EXPECT_FALSE(t.Result()) << threads << " threads";
  }
  // Rows added and never asked for: the threads end with the fold.
  ThreadedWidgetFold unasked("UniqueOfSLA", false, 3);
  for (std::size_t i = 0; i < kRows; ++i) unasked.Add(toolkit::BsonRef{bson[i].data(), bson[i].size()});
}

TEST(WidgetBoxes, FiguresOfTheBoxKinds) {
  // Distinct members: notnecessary has a to j, 10 with "f" counted once, and necessary has a, b, g
  // and h, 4. Level1Process therefore answers 10 - 4 = 6, while CEF does not subtract and answers
  // 10.
  const std::vector<M> sides = {
      M{{"notnecessary", Texts({"a", "b", "c", "d", "e", "f"})}, {"necessary", Texts({"a", "b"})}},
      M{{"notnecessary", Texts({"f", "g", "h", "i", "j"})}, {"necessary", Texts({"g", "h"})}},
  };
  // The text "7" and the number 7 are one member, and the empty row adds none, which leaves 2.
  const std::vector<M> sla = {M{{"value", Texts({"x", "7"})}},
                              M{{"value", Value(List{Value(std::int64_t(7))})}}, M{}};
  // The lists hold 3, 1 and 4 members, 8 in all: 1 of 8 is 12.5 percent and is answered as 12, 4
  // of 8 as 50.
  const std::vector<M> donut = {M{{"PercentOfOCIRComplaintSLA", Texts({"a", "b", "c"})},
                                  {"PercentOfNoSLA", Texts({"d"})},
                                  {"PercentOfNon-ComplaintSLA", Texts({"e", "f", "g", "h"})}}};
  // One distinct validated member out of three in totalall gives 33.3 percent, with 2 pending. The
  // text under "enriched" is not a list and counts as no members.
  const std::vector<M> validated = {
      M{{"validated", Texts({"a"})}, {"totalall", Texts({"a", "b"})}, {"enriched", Value("not a list")}},
      M{{"validated", Texts({"a"})}, {"totalall", Texts({"c"})}}};
  // The necessary sum is 2.5. The single figure is rounded to a whole number, with the half going
  // up to 3, while the map form keeps 2.5. The second row lacks notnecessary and adds nothing to
  // it.
  const std::vector<M> fte = {M{{"necessary", Value(1.25)}, {"notnecessary", Value(1.0)}},
                              M{{"necessary", Value(1.25)}}};
  // Whole, floating and text numbers all add up: 2 + 4.0 = 6 and 3 + "5" = 8. For teams both sides
  // go into notnecessary, 14, and the map has no necessary entry.
  const std::vector<M> resolution = {M{{"necessary", Value(2)}, {"notnecessary", Value(3)}},
                                     M{{"necessary", Value(4.0)}, {"notnecessary", Value("5")}}};
  struct Case {
    const char* box;
    const std::vector<M>* rows;
    bool teams;
    std::string want;
  };
  const std::vector<M> none;
  const std::vector<Case> cases = {
      {"Level1Process|necessary", &sides, false, "4"},
      {"Level1Process|unnecessary", &sides, false, "6"},
      {"Level1Process", &sides, false, R"({"necessary":4,"notnecessary":6})"},
      {"CEF|necessary", &sides, false, "4"},
      {"CEF|x", &sides, false, "10"},
      {"CEF", &sides, false, R"({"necessary":4,"notnecessary":10})"},
      {"UniqueOfSLA", &sla, false, "2"},
      {"UniqueOfSLA|whatever", &sla, false, "2"},
      {"DonutIntraGroup|PercentOfNoSLA", &donut, false, "12"},
      {"DonutIntraGroup|PercentOfNon-ComplaintSLA", &donut, false, "50"},
      {"DonutIntraGroup", &donut, false, "100"},
      {"DonutIntraGroup|PercentOfNoSLA", &none, false, "0"},
      {"DonutExternal|", &none, false, "0"},
      {"UniqueOfValidated|percentvalidated", &validated, false, "33.33333333333333"},
      {"UniqueOfValidated|pendingpercentvalidated", &validated, false, "66.66666666666667"},
      {"UniqueOfValidated|pendingvalidated", &validated, false, "2"},
      {"UniqueOfValidated|validated", &validated, false, "1"},
      {"UniqueOfValidated|enriched", &validated, false, "0"},
      {"UniqueOfValidated|percentenriched", &none, false, "0"},
      {"UniqueOfValidated", &validated, false, "{}"},
      {"UniqueOfValidated|other", &validated, false, R"({"other":{},"totalall":{"a":1,"b":1,"c":1}})"},
      {"FTE|necessary", &fte, false, "3"},
      {"FTE|unnecessary", &fte, false, "1"},
      {"FTE", &fte, false, R"({"necessary":2.5,"notnecessary":1})"},
      {"FTE", &none, false, "{}"},
      {"Resolution|necessary", &resolution, true, "0"},
      {"Resolution|unnecessary", &resolution, true, "14"},
      {"Resolution", &resolution, true, R"({"notnecessary":14})"},
      {"Resolution", &resolution, false, R"({"necessary":6,"notnecessary":8})"},
      {"SumOfFTE|x", &fte, false, "0"},
      {"", &sides, false, "{}"},
      {"Nothing", &sides, false, "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Figure(c.box, *c.rows, c.teams), c.want) << c.box;
  // 3 + 4 over 4 + 5 is 77.7 percent, and the fraction is dropped rather than rounded up.
  EXPECT_EQ(Figure("PercentOfCriticalServices", {M{{"value", Value(3)}, {"count", Value(4)}},
                                                 M{{"value", Value(4)}, {"count", Value(5)}}}),
            "77");
  // With no rows the total is 0, and the answer must be 0 instead of a division by it.
  EXPECT_EQ(Figure("PercentOfCriticalServices", {}), "0");
  // In doubles 1.1 + 2.2 is 3.3000000000000003, so the expected text also shows that the sum is
  // rounded. The text "2.2" counts as a number.
  EXPECT_EQ(Figure("SumOfCriticalFTE", {M{{"value", Value(1.1)}}, M{{"value", Value("2.2")}}}), "3.3");
  // Plain numbers are summed here, not counted as members: 1 of 1 + 2 gives 33, where counting one
  // member for each field would give 50.
  EXPECT_EQ(Figure("DonutExternal|PercentOfNoContract",
                   {M{{"PercentOfNoContract", Value(1)}, {"PercentOfNotCriticalContracts", Value(2)}}}),
            "33");
}

}  // namespace
}  // namespace edition::analysis
