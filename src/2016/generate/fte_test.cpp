// The 2016 FTE resource tables and FTE pop-up donut tables, each compared
// with a fold of the same FTEResource and raw rows made here.
#include <cmath>
#include <map>
#include <set>

#include "2016/generate/summaries.h"
#include "2016/generate/summaries_testdb.h"
#include "edition/models/models.h"
#include "edition/wiring/wiring.h"

namespace ed2016::generate {
namespace {

using testing::List;
using testing::M;
using testing::Value;

using testing::FteRow;
using testing::Raw;

// A row is dropped by each fold below when its receiver or its supplier carries one of these names
// (see Outside). Only "Dummy Country" as a receiver appears in Services.
const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};

// The two KENYA/Ops rows make one team of fte 8 in the donuts but a single look-up entry in the
// resource folds. AB/C stands against the supplier A/BC, which would look the same if the two
// texts were simply joined. The blank country and the zero fte of TANZANIA drive the unmatched and
// the division cases.
std::vector<M> Teams() {
  return {FteRow("KENYA", "LE-KE", "Ops", 5),   FteRow("KENYA", "LE-KE", "Ops", 3), FteRow("KENYA", "LE-KE", "Risk", 4),
          FteRow("UGANDA", "LE-UG", "Ops", 2),  FteRow("AB", "C", "X", 1),          FteRow("", "LE-EMPTY", "Ops", 1),
          FteRow("TANZANIA", "LE-TZ", "Ops", 0)};
}

// Each row starts from the defaults of Raw and changes the fields that decide one case. Eight of
// the thirteen pass the CEF filter; out are UGANDA with cefcritical N, UGANDA with category Other,
// the inactive row, the placeholder receiver and the TPS row. The amounts 100 and 50 sit on rows
// that no fold may count, so a missed filter shows in the sums; the 9 of the TPS row counts in the
// critical fold alone.
std::vector<M> Services() {
  return {
      Raw({}),  // IGS KENYA/LE-KE/Ops, 1
      Raw({{"suppliertype", Value("Teams")},
           {"categoryname_", Value("Retail Products")},
           {"subgroupid", Value(std::int64_t{7})}}),
      Raw({{"functionname", Value("Other")}, {"pfpcritical", Value("N")}}),
      Raw({{"suppliercountry", Value("A")}, {"supplierlegalentity", Value("BC")}, {"functionname", Value("X")}}),
      Raw({{"suppliercountry", Value("ZAMBIA")}, {"supplierlegalentity", Value("LE-ZM")}}),
      Raw({{"suppliercountry", Value("")}, {"supplierlegalentity", Value("LE-EMPTY")}}),
      Raw({{"suppliercountry", Value("UGANDA")},
           {"supplierlegalentity", Value("LE-UG")},
           {"cefcritical", Value("N")},
           {"servicefte", Value(0.5)}}),
      Raw({{"suppliercountry", Value("UGANDA")},
           {"supplierlegalentity", Value("LE-UG")},
           {"suppliertype", Value("Teams")},
           {"functionname", Value("Risk")},
           {"categoryname_", Value("Other")}}),
      Raw({{"active", Value("N")}, {"servicefte", Value(100.0)}}),
      Raw({{"receivercountry", Value("Dummy Country")}, {"servicefte", Value(50.0)}}),
      Raw({{"suppliertype", Value("TPS")}, {"servicefte", Value(9.0)}}),
      Raw({{"suppliercountry", Value("TANZANIA")},
           {"supplierlegalentity", Value("LE-TZ")},
           {"servicefte", Value(0.1234567)}}),
      Raw({{"suppliercountry", Value("TANZANIA")},
           {"supplierlegalentity", Value("LE-TZ")},
           {"suppliertype", Value("Teams")},
           {"servicefte", Value(0.25)}}),
  };
}

bool Outside(const M& r) {
  return !kPlaceholders.count(r.GetString("receivercountry")) && !kPlaceholders.count(r.GetString("suppliercountry"));
}

// ---- the folds ----

// Between the fields of a look-up key: suppliers whose texts run together
// ("A" + "BC", "AB" + "C") are different suppliers.
const std::string kApart = "\x1f";

// Gives one document for each service row that passes the filter, without grouping, so equal rows
// stay separate. The filter decides how many documents there are, the look-up only what they hold.
// With withFunction the function must match as well: KENYA/LE-KE with function Other finds its
// team without it, but not with it.
std::vector<M> FoldCef(const std::vector<M>& teams, const std::vector<M>& rows, bool withFunction) {
  std::map<std::string, std::pair<std::string, std::string>> lookup;
  for (const M& t : teams) {
    std::string key = t.GetString("country") + kApart + t.GetString("legalentity") +
                      (withFunction ? kApart + t.GetString("teamfunctionname") : "");
    // A repeated team overwrites its entry with equal values, so KENYA/Ops, listed twice, does not
    // double the service rows as a plain join would.
    lookup[key] = {t.GetString("country"), t.GetString("legalentity")};
  }
  std::vector<M> out;
  for (const M& r : rows) {
    const std::string cat = r.GetString("categoryname_"), type = r.GetString("suppliertype");
    if (!Outside(r) || (cat != "Transaction Banking" && cat != "Retail Products") ||
        (type != "IGS" && type != "Teams") || r.GetString("cefcritical") != "Y" || r.GetString("active") != "Y") {
      continue;
    }
    const std::string key = r.GetString("suppliercountry") + kApart + r.GetString("supplierlegalentity") +
                            (withFunction ? kApart + r.GetString("functionname") : "");
    auto it = lookup.find(key);
    const std::string country = it == lookup.end() ? "" : it->second.first;
    const std::string legal = it == lookup.end() ? "" : it->second.second;
    // Judged by the country, not by whether the key was found. For the team with the blank country
    // the key is found, so legal is LE-EMPTY, yet the row counts as unmatched.
    const bool matched = !country.empty();
    M doc{{"receivercountry", Value(country)}, {"receiverlegalentity", Value(legal)}};
    // An unmatched row gets these four fields as blanks when the function is not part of the key,
    // and does not get them at all when it is.
    if (matched || !withFunction) {
      doc.Set("categoryname_", Value(matched ? cat : ""));
      doc.Set("productfunction", Value(matched ? r.GetString("subgroupid") : ""));
      doc.Set("cefcritical", Value(matched ? r.GetString("cefcritical") : ""));
      doc.Set("teamfunctionname", Value(matched ? r.GetString("functionname") : ""));
    }
    out.push_back(doc);
  }
  return out;
}

// Sums servicefte per supplier, function and the two flags before looking up the team. Category
// and supplier type are not filtered, so KENYA/LE-KE/Ops collects 1 (IGS) + 1 (Teams) + 9 (TPS) =
// 11. Groups without a team give one blank document each and are not merged.
std::vector<M> FoldCritical(const std::vector<M>& teams, const std::vector<M>& rows) {
  std::map<std::string, std::pair<std::string, std::string>> lookup;
  for (const M& t : teams) {
    lookup[t.GetString("country") + kApart + t.GetString("legalentity") + kApart + t.GetString("teamfunctionname")] = {
        t.GetString("country"), t.GetString("legalentity")};
  }
  std::map<std::vector<std::string>, double> groups;
  for (const M& r : rows) {
    if (!Outside(r) || r.GetString("pfpcritical") != "Y" || r.GetString("cefcritical") != "Y" ||
        r.GetString("active") != "Y")
      continue;
    // After the filter both flags are Y in each group; they are in the key so that the output can
    // take them from it. The dereference needs a numeric servicefte in each row that gets here.
    groups[{r.GetString("suppliercountry"), r.GetString("supplierlegalentity"), r.GetString("cefcritical"),
            r.GetString("pfpcritical"), r.GetString("functionname")}] += *r.Get("servicefte").AsDouble();
  }
  std::vector<M> out;
  for (const auto& [k, fte] : groups) {
    auto it = lookup.find(k[0] + kApart + k[1] + kApart + k[4]);
    // A team found with a blank country is unmatched here too, and unlike in FoldCef its legal
    // entity is blanked as well.
    const bool matched = it != lookup.end() && !it->second.first.empty();
    // The amount is rounded to six decimals after the sum, not row by row: 0.1234567 + 0.25 =
    // 0.3734567 becomes 373456.7 + 0.5, floor 373457, so 0.373457.
    out.push_back(M{{"suppliercountry", Value(matched ? it->second.first : "")},
                    {"supplierlegalentity", Value(matched ? it->second.second : "")},
                    {"servicefte", Value(matched ? std::floor(fte * 1e6 + 0.5) / 1e6 : 0.0)},
                    {"pfpcritical", Value(matched ? k[3] : "")},
                    {"cefcritical", Value(matched ? k[2] : "")},
                    {"teamfunctionname", Value(matched ? k[4] : "")}});
  }
  return out;
}

// Starts from the teams, so a service row whose supplier and function are no team, such as
// UGANDA/Risk, is left out. perLegal puts the legal entity into the key on both sides; without it
// the fte of a country's entities is added up per function. Neither cefcritical nor the category
// matters here: the UGANDA row with cefcritical N still gives its 0.5.
std::vector<M> FoldDonut(const std::vector<M>& teams, const std::vector<M>& rows, bool perLegal) {
  std::map<std::vector<std::string>, double> fte;
  for (const M& t : teams) {
    std::vector<std::string> k{t.GetString("country")};
    if (perLegal) k.push_back(t.GetString("legalentity"));
    k.push_back(t.GetString("teamfunctionname"));
    fte[k] += static_cast<double>(t.GetInt("fte"));
  }
  std::map<std::string, double> igs, tms;  // supplier key (fields apart) -> sum
  for (const M& r : rows) {
    if (!Outside(r) || r.GetString("active") != "Y") continue;
    // Must put the fields in the same order and with the same separator as the key built from k
    // further down, or no team finds its sums.
    const std::string key = r.GetString("suppliercountry") + kApart +
                            (perLegal ? r.GetString("supplierlegalentity") + kApart : "") + r.GetString("functionname");
    const Value v = r.Get("servicefte");  // summed as stored, not rounded
    const double f = v.AsDouble() ? *v.AsDouble() : 0;
    // An entry is made even when f is 0, so a supplier type below means that a row exists, not
    // that its amount is above zero. The TPS row enters neither map, so its 9 is not taken off
    // KENYA/Ops.
    if (r.GetString("suppliertype") == "IGS") igs[key] += f;
    if (r.GetString("suppliertype") == "Teams") tms[key] += f;
  }
  std::vector<M> out;
  for (const auto& [k, f] : fte) {
    std::string key;
    for (std::size_t i = 0; i < k.size(); ++i) key += (i ? kApart : "") + k[i];
    const bool hasIgs = igs.count(key), hasTeams = tms.count(key);
    M doc{{"country", Value(k[0])}};
    if (perLegal) doc.Set("legalentity", Value(k[1]));
    doc.Set("teamfunctionname", Value(k.back()));
    const std::string type = hasIgs && hasTeams ? "BOTH" : hasIgs ? "IGS" : hasTeams ? "Teams" : "";
    doc.Set("suppliertype", Value(type));
    doc.Set("suppliertypeigs", Value(hasIgs ? "IGS" : ""));
    doc.Set("suppliertypeteams", Value(hasTeams ? "Teams" : ""));
    const double fi = hasIgs ? igs[key] : 0, ft = hasTeams ? tms[key] : 0;
    doc.Set("fte", Value(f));
    doc.Set("fteigs", Value(fi));
    doc.Set("fteteams", Value(ft));
    // Goes below zero when more is served than the team holds. For UGANDA/Ops it is 2 - 0.5 = 1.5,
    // which is 75 %.
    const double nm = type.empty() ? f : f - fi - ft;
    doc.Set("notmapped", Value(nm));
    // The unserved case comes first, so such a team is 100 % even with fte 0; the test of f then
    // keeps a served team with fte 0 from dividing by zero.
    doc.Set("notmappedprecentage", Value(type.empty() ? 100.0 : f != 0 ? nm / f * 100 : 0.0));
    out.push_back(doc);
  }
  return out;
}

// Puts both source tables in place before each test. The tests pass the same Teams() and
// Services() to the folds, so steps and folds work on equal input.
class Fte2016 : public testing::StepDatabase {
 protected:
  void SetUp() override {
    testing::StepDatabase::SetUp();
    Insert("FTEResource", Teams());
    Insert("RawOCIRTranche", Services());
  }
};

TEST_F(Fte2016, ResourceTablesEqualAFoldOfTheRows) {
  ASSERT_FALSE(CEFFTEResourceNEW(Base()));
  ASSERT_FALSE(CEFFTEResourceNEW2(Base()));
  ASSERT_FALSE(CriticalFTEResource(Base()));
  EXPECT_EQ(testing::Sorted(All("CEFFTEResource")), testing::Sorted(FoldCef(Teams(), Services(), false)));
  EXPECT_EQ(testing::Sorted(All("CEFFTEResource2")), testing::Sorted(FoldCef(Teams(), Services(), true)));
  EXPECT_EQ(testing::Sorted(All("CriticalFTEResource")), testing::Sorted(FoldCritical(Teams(), Services())));

  // Spot checks the fold must agree with: eight CEF rows; A/BC finds no
  // team (AB/C is another supplier); an empty FTE country never matches but
  // still names the legal entity; a whole-number sub-group id is written as
  // its digits.
  const std::vector<M> cef = All("CEFFTEResource");
  ASSERT_EQ(cef.size(), 8u);
  std::set<std::string> legal, products;
  for (const M& d : cef) {
    legal.insert(d.GetString("receiverlegalentity"));
    products.insert(d.GetString("productfunction"));
  }
  // With the fields simply joined, A + BC would find the team AB + C and the legal entity C would
  // turn up here.
  EXPECT_FALSE(legal.count("C"));
  EXPECT_TRUE(legal.count("LE-EMPTY"));
  EXPECT_TRUE(products.count("7"));
  for (const M& d : All("CEFFTEResource2")) {
    if (d.GetString("receivercountry").empty()) {
      // The three keys are _id, receivercountry and receiverlegalentity.
      EXPECT_EQ(d.Keys().size(), 3u);
    }
  }
  // Starts false so that a missing TANZANIA row fails too. The exact comparison holds for a sum
  // rounded as in FoldCritical: 373457 / 1e6 is the double nearest to 0.373457, the same as the
  // literal.
  bool rounded = false;
  for (const M& d : All("CriticalFTEResource")) {
    if (d.GetString("suppliercountry") == "TANZANIA")
      rounded = d.Get("servicefte").AsDouble() && *d.Get("servicefte").AsDouble() == 0.373457;  // 0.1234567 + 0.25
  }
  EXPECT_TRUE(rounded);
}

// In a run the FTE tables go into their twins and the summary is made from
// those twins (the tables the pages read still hold the previous run's rows),
// the same summary as from the tables themselves.
TEST_F(Fte2016, IntoTwinsTheSummaryReadsTheTwinsAndThePagesTablesStay) {
  const std::vector<const char*> tables = {"CEFFTEResource", "CEFFTEResource2", "CriticalFTEResource", "SummaryFTE"};
  // These marker rows stand for the previous run; a step that wrote to the plain name would
  // disturb them and fail the check of kept below.
  for (const char* t : tables) Insert(t, {M{{"_id", Value("previous")}}});
  auto shared = edition::PrepareConnection(Base().Profile());  // the summary's
  ASSERT_FALSE(shared.err) << shared.err.Text();
  base_->Ctx.Connection = shared.value;
  const Into twins{true};
  ASSERT_FALSE(CEFFTEResourceNEW(Base(), twins));
  ASSERT_FALSE(CEFFTEResourceNEW2(Base(), twins));
  ASSERT_FALSE(CriticalFTEResource(Base(), twins));
  const toolkit::Error summary = GenerateSummaryFTEResource(Base(), twins);
  ASSERT_FALSE(summary) << summary.Text();
  for (const char* t : tables) {
    const std::vector<M> kept = All(t);
    ASSERT_EQ(kept.size(), 1u) << t;
    EXPECT_EQ(kept[0].GetString("_id"), "previous") << t;
  }
  EXPECT_EQ(testing::Sorted(All("CEFFTEResource_next")), testing::Sorted(FoldCef(Teams(), Services(), false)));
  const std::vector<M> fromTwins = All("SummaryFTE_next");
  // Two empty lists would compare equal at the end, so the summary must first be shown to hold
  // rows.
  ASSERT_FALSE(fromTwins.empty());

  // The same steps into the tables themselves.
  for (const char* t : tables) ASSERT_FALSE(s_->RemoveAll(kDatabase, t, M::Make()).err);
  ASSERT_FALSE(CEFFTEResourceNEW(Base()));
  ASSERT_FALSE(CEFFTEResourceNEW2(Base()));
  ASSERT_FALSE(CriticalFTEResource(Base()));
  // Without twins the summary reads the plain tables, which now hold the rows just made instead of
  // the markers.
  const toolkit::Error again = GenerateSummaryFTEResource(Base());
  ASSERT_FALSE(again) << again.Text();
  EXPECT_EQ(testing::Sorted(fromTwins), testing::Sorted(All("SummaryFTE")));  // ids aside
  // This connection was opened by the test and not by the fixture, so it is closed and taken off
  // the controller here.
  shared.value->Close();
  base_->Ctx.Connection.reset();
}

TEST_F(Fte2016, DonutTablesEqualAFoldOfTheRows) {
  ASSERT_FALSE(PopUpDonut(Base()));
  ASSERT_FALSE(PopUpDonutCountry(Base()));
  const std::vector<M> perLegal = All("PopUpDonutFTE");
  EXPECT_EQ(testing::Sorted(perLegal), testing::Sorted(FoldDonut(Teams(), Services(), true)));
  EXPECT_EQ(testing::Sorted(All("PopUpDonutFTECountry")), testing::Sorted(FoldDonut(Teams(), Services(), false)));

  // fte 8, IGS 1, Teams 1: notmapped 6, 75 %; an unserved team 100 %; a
  // served team with fte 0: 0 % and minus the served FTE.
  std::map<std::string, M> by;
  // The legal entity is left out of this key, which loses nothing as long as each country and
  // function in Teams has a single legal entity.
  for (const M& d : perLegal) by[d.GetString("country") + "/" + d.GetString("teamfunctionname")] = d;
  ASSERT_TRUE(by.count("KENYA/Ops"));
  // The reference stays good while by[...] is used below, since inserting into a std::map does not
  // move its elements.
  const M& ops = by["KENYA/Ops"];
  EXPECT_EQ(ops.GetString("suppliertype"), "BOTH");
  EXPECT_EQ(ops.GetFloat64("fte"), 8);
  EXPECT_EQ(ops.GetFloat64("fteigs"), 1);
  EXPECT_EQ(ops.GetFloat64("fteteams"), 1);
  EXPECT_EQ(ops.GetFloat64("notmapped"), 6);
  EXPECT_EQ(ops.GetFloat64("notmappedprecentage"), 75);
  EXPECT_EQ(by["KENYA/Risk"].GetString("suppliertype"), "");
  EXPECT_EQ(by["KENYA/Risk"].GetFloat64("notmappedprecentage"), 100);
  EXPECT_EQ(by["UGANDA/Ops"].GetString("suppliertype"), "IGS");
  EXPECT_EQ(by["TANZANIA/Ops"].GetFloat64("notmappedprecentage"), 0);
  // 0 - 0.1234567 - 0.25 = -0.3734567, kept negative rather than cut off at 0.
  EXPECT_LT(by["TANZANIA/Ops"].GetFloat64("notmapped"), 0);
  // Stored in the model's key order.
  EXPECT_EQ(ops.Keys(), (std::vector<std::string>{"_id", "country", "legalentity", "teamfunctionname", "suppliertype",
                                                  "suppliertypeigs", "suppliertypeteams", "fte", "fteigs", "fteteams",
                                                  "notmapped", "notmappedprecentage"}));
}

// The donuts are built from the teams, so without FTEResource they have no rows. The CEF table is
// built from the service rows, so it keeps its eight, each with a blank country.
TEST_F(Fte2016, NoFteRowsNoDonutsAndEveryCefRowUnmatched) {
  ASSERT_FALSE(s_->DropCollection(kDatabase, "FTEResource"));
  ASSERT_FALSE(PopUpDonut(Base()));
  EXPECT_TRUE(All("PopUpDonutFTE").empty());
  ASSERT_FALSE(CEFFTEResourceNEW(Base()));
  const std::vector<M> cef = All("CEFFTEResource");
  EXPECT_EQ(cef.size(), 8u);
  for (const M& d : cef) EXPECT_EQ(d.GetString("receivercountry"), "");
}

TEST_F(Fte2016, AConnectionThatCannotBeMadeIsAnErrorAndWritesNothing) {
  // /dev/null is a device and not a folder, so no database can be opened or made below it.
  WriteConfig("embedded:/dev/null/not-a-folder");
  // Function pointers do not carry default arguments, so Into{} has to be passed here. The five
  // steps must share one signature to stand in one list.
  for (auto step : {&CEFFTEResourceNEW, &CEFFTEResourceNEW2, &CriticalFTEResource, &PopUpDonut, &PopUpDonutCountry}) {
    EXPECT_TRUE(step(Base(), Into{}));
  }
  for (const char* c :
       {"CEFFTEResource", "CEFFTEResource2", "CriticalFTEResource", "PopUpDonutFTE", "PopUpDonutFTECountry"}) {
    EXPECT_TRUE(All(c).empty()) << c;
  }
}

}  // namespace
}  // namespace ed2016::generate
