// The 2016 CEF assessment chart (compared with a fold of the same CEF report
// rows made here) and menu.
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "2016/generate/summaries.h"
#include "2016/generate/summaries_testdb.h"

namespace ed2016::generate {
namespace {

using testing::List;
using testing::M;
using testing::Value;

// Runs the chart and menu steps on small sets of made-up rows in a test database and compares what
// they store with expected records. For the chart, the expectation comes from a second,
// independent grouping in FoldChart, fed with the same rows as the step. For the menu it is
// written out by hand, and the stored records are flattened into nested maps first. The remaining
// tests cover input without matching rows and a connection that cannot be opened. The field lists
// here are positional: FoldChart relies on their order.
const std::vector<std::string> kTexts = {"firmspecificestimatedmarketforretailfunctions",
                                         "firmspecificestimatedmarketfornonretailfunctions",
                                         "firmspecificliabilities",
                                         "natureoffunctionimpact#ofcustomeraccounts",
                                         "natureoffunctionimpact#ofcustomerscounterparties",
                                         "natureoffunctionsupplyside#alternativeproviders"};
const std::vector<std::string> kAmounts = {"firmspecificassets", "firmspecificcommittedfacilitiesvalue",
                                           "firmspecifictradevolume", "firmspecifictradevalue",
                                           "firmspecificnotionaloutstandinginbookinglocation"};

// A CEF report row as the import stores it (all texts), overridden.
M Cef(std::initializer_list<M::Entry> overrides) {
  // The defaults make an active, non-critical Transaction Banking row, so a test names just the
  // fields that matter to it.
  M row{{"regionname", Value("AME")},
        {"countryname", Value("KENYA")},
        {"receiverlegalentity", Value("LE-KE")},
        {"categoryname", Value("Transaction Banking")},
        {"subgroupname", Value("Trade Finance")},
        {"subgroupid", Value("5")},
        {"isactive", Value("Y")},
        {"criticalind", Value("N")},
        {"ceo", Value("CEO1")},
        {"delegate", Value("DEL1")}};
  for (const std::string& t : kTexts) row.Set(t, Value("High"));
  for (const std::string& a : kAmounts) row.Set(a, Value("1"));
  // Overrides go in last so that they win over the defaults, and they keep their own value type: a
  // test can put an int64 or a double where the import would store text.
  for (const M::Entry& e : overrides) row.Set(e.first, e.second);
  return row;
}

// Cuts at the first " - " and trims spaces at both ends, so "Payments - Cash Management" and
// "Payments - Collections" both become "Payments". Without a separator, find gives npos and substr
// keeps the whole name.
std::string Short(const std::string& name) {
  std::string s = name.substr(0, name.find(" - "));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// Reads an amount that may be an integer, a double or text, and rounds the last two to cents
// before anything is summed. Integers need no rounding and return early.
double Amount(const M& row, const std::string& f) {
  const Value v = row.Get(f);
  if (const std::int64_t* i = v.AsInt64()) return static_cast<double>(*i);
  if (const std::int32_t* i = v.AsInt32()) return *i;
  double x = 0;
  if (const double* d = v.AsDouble()) {
    x = *d;
  } else if (const std::string* s = v.AsString()) {
    char* end = nullptr;
    x = std::strtod(s->c_str(), &end);
    // The text must be a number to its last character: "abc" and the empty string count as 0
    // rather than failing.
    if (s->empty() || *end != '\0') x = 0;
  }
  // Halves round away from zero, which takes a branch per sign: 0.125 gives floor(13.0) / 100 =
  // 0.13 and -0.125 gives -0.13. The double 1.005 lies just below its decimal value, so it becomes
  // 1.00.
  return x >= 0 ? std::floor(x * 100 + 0.5) / 100 : std::ceil(x * 100 - 0.5) / 100;
}

// Builds the expected chart: the first row of a key creates the record, and that row and later
// ones add their amounts and overwrite the sub-group id, CEO and delegate. Row order therefore
// matters for those three fields.
std::vector<M> FoldChart(const std::vector<M>& rows) {
  std::vector<std::vector<std::string>> order;
  std::map<std::vector<std::string>, M> recs;
  for (const M& r : rows) {
    const std::string cat = r.GetString("categoryname");
    // The match is exact and case-sensitive, so "transaction banking" is left out just as "Other"
    // is.
    if (cat != "Transaction Banking" && cat != "Retail Products") continue;
    // The key stays a vector compared part by part. Joined into one string with "~", the pairs
    // "X~A", "B" and "X", "A~B" would become the same key.
    std::vector<std::string> key{r.GetString("countryname"), r.GetString("receiverlegalentity"), cat,
                                 Short(r.GetString("subgroupname"))};
    // The texts land at key[4] to key[9] in the order of kTexts; reordering that list would shift
    // the fields set below.
    for (const std::string& t : kTexts) key.push_back(r.GetString(t));
    auto [it, added] = recs.try_emplace(key, M::Make());
    M& d = it->second;
    if (added) {
      d.Set("receivercountry", Value(key[0]));
      d.Set("receiverlegalentity", Value(key[1]));
      d.Set("categoryname", Value(key[2]));
      d.Set("retailfunctions", Value(key[4]));
      d.Set("nonretailfunctions", Value(key[5]));
      d.Set("liabilities", Value(key[6]));
      d.Set("customeraccounts", Value(key[7]));
      d.Set("customerscounterparties", Value(key[8]));
      d.Set("alternativeproviders", Value(key[9]));
      d.Set("subgroupname", Value(key[3]));
      // Totals start as doubles, because the summing loop dereferences AsDouble on them.
      d.Set("assets", Value(0.0));
      d.Set("committedfacilities", Value(0.0));
      d.Set("tradevolume", Value(0.0));
      d.Set("tradevalue", Value(0.0));
      d.Set("notionaloutstandingbookinglocation", Value(0.0));
    }
    // Runs parallel to kAmounts: the amount read at index i is added to the target at index i.
    const std::vector<std::string> target = {"assets", "committedfacilities", "tradevolume", "tradevalue",
                                             "notionaloutstandingbookinglocation"};
    for (std::size_t i = 0; i < kAmounts.size(); ++i) {
      d.Set(target[i], Value(*d.Get(target[i]).AsDouble() + Amount(r, kAmounts[i])));
    }
    // The stored field really is spelled "sbgroupid", and the key list in the chart test expects
    // it so. The text id becomes a number here.
    d.Set("sbgroupid", Value(static_cast<std::int64_t>(std::atoll(r.GetString("subgroupid").c_str()))));
    d.Set("ceo", Value(r.GetString("ceo")));
    d.Set("delegate", Value(r.GetString("delegate")));
  }
  std::vector<M> out;
  for (auto& [k, d] : recs) out.push_back(d);
  return out;
}

// Nine rows that end as five records: two fall outside the categories, the two Payments rows
// merge, and so do the two Retail Products rows.
std::vector<M> ChartRows() {
  return {
      Cef({{"subgroupname", Value("Payments - Cash Management")}, {"firmspecificassets", Value("10")}}),
      Cef({{"subgroupname", Value("Payments - Collections")},
           {"firmspecificassets", Value("2.5")},
           {"subgroupid", Value("6")},
           {"ceo", Value("CEO2")},
           {"delegate", Value("DEL2")}}),                // same key
      Cef({{"firmspecificliabilities", Value("Low")}}),  // another key
      Cef({{"categoryname", Value("Retail Products")},
           {"firmspecificassets", Value("0.125")},
           {"firmspecificcommittedfacilitiesvalue", Value("-0.125")},
           {"firmspecifictradevolume", Value("3.14159")},
           {"firmspecifictradevalue", Value("abc")},
           {"firmspecificnotionaloutstandinginbookinglocation", Value("")}}),
      Cef({{"categoryname", Value("Retail Products")},
           {"firmspecificassets", Value(std::int64_t{7})},
           {"firmspecifictradevalue", Value(1.005)}}),
      Cef({{"categoryname", Value("Other")}}),
      Cef({{"categoryname", Value("transaction banking")}}),
      // A "~" inside a value does not make two keys one.
      Cef({{"countryname", Value("X~A")}, {"receiverlegalentity", Value("B")}}),
      Cef({{"countryname", Value("X")}, {"receiverlegalentity", Value("A~B")}}),
  };
}

class Cef2016 : public testing::StepDatabase {};

TEST_F(Cef2016, ChartHasOneRecordPerDistinctKeyEqualToAFold) {
  Insert("rawcefreport", ChartRows());
  ASSERT_FALSE(CEFAssessment(Base()));
  const std::vector<M> got = All("CEFAssessmentChart");
  const std::vector<M> want = FoldChart(ChartRows());
  // The fold returns records in key order while the step saves them in the order of first
  // appearance, so both sides are sorted before comparing.
  EXPECT_EQ(testing::Sorted(got), testing::Sorted(want));
  EXPECT_EQ(got.size(), 5u);
  std::set<std::string> distinct;
  for (const M& d : got) distinct.insert(testing::Canon(d));
  EXPECT_EQ(distinct.size(), got.size());
  // Shows that the Payments record was met; without this flag the checks inside the loop would
  // pass unnoticed if it were missing.
  bool payments = false;
  for (const M& d : got) {
    EXPECT_FALSE(d.Has("status"));
    if (d.GetString("subgroupname") == "Payments") {
      payments = true;
      // 10 + 2.5 from the two merged rows, while the id and CEO come from the later one.
      EXPECT_EQ(d.GetFloat64("assets"), 12.5);
      EXPECT_EQ(d.GetInt("sbgroupid"), 6);
      EXPECT_EQ(d.GetString("ceo"), "CEO2");
    }
    if (d.GetString("categoryname") == "Retail Products") {  // 0.125 read as 0.13, and 7
      EXPECT_DOUBLE_EQ(d.GetFloat64("assets"), 7.13);
    }
  }
  EXPECT_TRUE(payments);
  // Comparing vectors pins the order of the stored fields as well as their names.
  EXPECT_EQ(got.front().Keys(),
            (std::vector<std::string>{"_id", "receivercountry", "receiverlegalentity", "categoryname", "sbgroupid",
                                      "retailfunctions", "nonretailfunctions", "assets", "committedfacilities",
                                      "tradevolume", "tradevalue", "customeraccounts", "alternativeproviders",
                                      "liabilities", "notionaloutstandingbookinglocation", "customerscounterparties",
                                      "subgroupname", "ceo", "delegate"}));
}

// Finding nothing to group is a success, not an error, and leaves the target collection empty.
TEST_F(Cef2016, ChartWithNoRowsOfTheCategoriesSavesNothing) {
  Insert("rawcefreport", {Cef({{"categoryname", Value("Other")}})});
  EXPECT_FALSE(CEFAssessment(Base()));
  EXPECT_TRUE(All("CEFAssessmentChart").empty());
}

// What the menu says of one entity: per category, the product marks by
// listed name and the two counts.
struct Category {
  std::map<std::string, std::string> marks;
  std::int64_t cef = 0, noncef = 0;
  // EXPECT_EQ on two Menu maps needs this comparison for their innermost values.
  bool operator==(const Category& o) const { return marks == o.marks && cef == o.cef && noncef == o.noncef; }
};
using Menu = std::map<std::string, std::map<std::string, Category>>;  // "country|legal|region" -> category

// The expected marks are "v" for an active critical product, "x" for an active one that is not
// critical, and "-" for one that is inactive or has no row in that entity. An inactive product
// that has a row still adds to noncef, as Cards does for UGANDA. The lower-case "y" does not count
// as active. ZAMBIA has no row in the two categories and gets no record.
TEST_F(Cef2016, MenuListsEveryCategoryAndProductForEveryEntity) {
  Insert("rawcefreport",
         {Cef({{"subgroupname", Value("Payments - Cash Management")}, {"criticalind", Value("Y")}}),
          Cef({{"subgroupname", Value("Payments - Collections")}, {"criticalind", Value("Y")}}),  // counted once
          Cef({}),                                                                                // Trade Finance x
          Cef({{"ceo", Value("other")}}),  // differs outside the grouped fields
          Cef({{"countryname", Value("UGANDA")},
               {"receiverlegalentity", Value("LE-UG")},
               {"categoryname", Value("Retail Products")},
               {"subgroupname", Value("Cards")},
               {"isactive", Value("N")},
               {"criticalind", Value("Y")}}),
          Cef({{"regionname", Value("EUR")}, {"isactive", Value("y")}}),  // another entity; not active
          Cef({{"countryname", Value("ZAMBIA")}, {"categoryname", Value("Other")}})});
  ASSERT_FALSE(CEFAssessmentMenu(Base()));

  Menu got;
  for (const M& rec : All("CEFAssessmentMenu")) {
    auto& entity = got[rec.GetString("country") + "|" + rec.GetString("legal") + "|" + rec.GetString("region")];
    // AsList gives a pointer, so the value it came from is held in a local for as long as the list
    // is walked.
    const Value detailsValue = rec.Get("details");
    const List* details = detailsValue.AsList();
    ASSERT_NE(details, nullptr);
    for (const Value& dv : details->items()) {
      const M d = dv.ToMap();
      Category& c = entity[d.GetString("categoryname")];
      c.cef = d.GetInt("cef");
      c.noncef = d.GetInt("noncef");
      const Value productsValue = d.Get("detailsproduct");
      const List* products = productsValue.AsList();
      ASSERT_NE(products, nullptr);
      for (const Value& pv : products->items()) c.marks[pv.ToMap().GetString("field")] = pv.ToMap().GetString("status");
    }
  }
  const std::string tb = "Transaction Banking", rp = "Retail Products";
  Menu want;
  want["KENYA|LE-KE|AME"][tb] = {{{"Payments", "v"}, {"Trade Finance", "x"}}, 1, 1};
  // KENYA has no Cards row; the product is listed because UGANDA has one, with a "-" and zero
  // counts.
  want["KENYA|LE-KE|AME"][rp] = {{{"Cards", "-"}}, 0, 0};
  want["UGANDA|LE-UG|AME"][tb] = {{{"Payments", "-"}, {"Trade Finance", "-"}}, 0, 0};
  want["UGANDA|LE-UG|AME"][rp] = {{{"Cards", "-"}}, 0, 1};
  want["KENYA|LE-KE|EUR"][tb] = {{{"Payments", "-"}, {"Trade Finance", "-"}}, 0, 1};
  want["KENYA|LE-KE|EUR"][rp] = {{{"Cards", "-"}}, 0, 0};
  EXPECT_EQ(got, want);
  // The map would fold two records of one entity together, so the record count is checked
  // separately.
  EXPECT_EQ(All("CEFAssessmentMenu").size(), 3u);
}

TEST_F(Cef2016, AConnectionThatCannotBeMadeIsAnErrorAndWritesNothing) {
  // This row would give a chart record and a menu record, so the empty collections below result
  // from the failed connection and not from a lack of input.
  Insert("rawcefreport", {Cef({})});
  // /dev/null is not a directory, so no database folder can exist beneath it.
  WriteConfig("embedded:/dev/null/not-a-folder");
  EXPECT_TRUE(CEFAssessment(Base()));
  EXPECT_TRUE(CEFAssessmentMenu(Base()));
  EXPECT_TRUE(All("CEFAssessmentChart").empty());
  EXPECT_TRUE(All("CEFAssessmentMenu").empty());
}

}  // namespace
}  // namespace ed2016::generate
