#include "edition/analysis/validation.h"

#include <gtest/gtest.h>

#include "toolkit/bytes.h"

namespace edition::analysis {
namespace {

using toolkit::M;
using toolkit::Value;
using S = StatusClass;

std::string ValidationJson(const Value& v) { return toolkit::JsonString(v); }

TEST(ValidationRules, ChartKindsPickClassFieldAndOrder) {
  struct Case {
    const char* kind;
    S chart;
    bool descending;
    const char* withCategory;
    const char* without;
  };
  const Case cases[] = {
      {"validated", S::Validated, false, "receivercountry", "receivercountry"},
      {"enriched", S::Enriched, false, "receivercountry", "receivercountry"},
      {"businnessvalidated", S::Validated, false, "productfunction", "categoryname_"},
      {"businnessenriched", S::Enriched, false, "productfunction", "categoryname_"},
      {"pendingbestvalidated", S::PendingValidated, true, "receivercountry", "receivercountry"},
      {"pendingworstvalidated", S::PendingValidated, false, "receivercountry", "receivercountry"},
      {"pendingbestenriched", S::PendingEnriched, true, "receivercountry", "receivercountry"},
      {"pendingworstenriched", S::PendingEnriched, false, "receivercountry", "receivercountry"},
      {"ownervalidated", S::Validated, false, "pfpprocessowner", "pfpprocessowner"},
      {"validatedenriched", S::Validated, false, "receivercountry", "receivercountry"},
      {"bestvalidated", S::Validated, true, "receivercountry", "receivercountry"},
      {"businessvalidated", S::Validated, false, "receivercountry", "receivercountry"},
      {"pendingvalidated", S::None, false, "receivercountry", "receivercountry"},
      {"Validated", S::None, false, "receivercountry", "receivercountry"},
      {"", S::None, false, "receivercountry", "receivercountry"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChartClass(c.kind), c.chart) << c.kind;
    EXPECT_EQ(Descending(c.kind), c.descending) << c.kind;
    EXPECT_EQ(RankedField(c.kind, true), c.withCategory) << c.kind;
    EXPECT_EQ(RankedField(c.kind, false), c.without) << c.kind;
  }
  // Whole-value kinds of the comparison, the percent chart and the grid.
  EXPECT_EQ(ExactClass("validated"), S::Validated);
  EXPECT_EQ(ExactClass("enriched"), S::Enriched);
  EXPECT_EQ(ExactClass("businnessvalidated"), S::None);
  EXPECT_EQ(GridClass("countrybusinnessenriched"), S::Enriched);
  EXPECT_EQ(GridClass("validated"), S::None);
  // Only the two whole businness values shorten, and only with a category.
  EXPECT_TRUE(Shortens("businnessenriched", true));
  EXPECT_FALSE(Shortens("businnessenriched", false));
  EXPECT_FALSE(Shortens("bestbusinnessvalidated", true));
}

TEST(ValidationRules, StatusClassesMatchWholeCapitalLettersOnly) {
  struct Case {
    const char* status;
    bool validated, enriched;
  };
  const Case cases[] = {{"V", true, false}, {"E", true, false}, {"C", true, true},
                        {"I", false, false}, {"", false, false}, {"v", false, false},
                        {"VC", false, false}, {"c", false, false}, {"NULL", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(InClass(S::Validated, c.status), c.validated) << c.status;
    EXPECT_EQ(InClass(S::Enriched, c.status), c.enriched) << c.status;
    EXPECT_EQ(InClass(S::PendingValidated, c.status), !c.validated) << c.status;
    EXPECT_EQ(InClass(S::PendingEnriched, c.status), !c.enriched) << c.status;
    EXPECT_FALSE(InClass(S::None, c.status));
    EXPECT_EQ(Reached(S::PendingValidated, c.status), c.validated) << c.status;
    EXPECT_EQ(Reached(S::Enriched, c.status), c.enriched) << c.status;
    EXPECT_FALSE(Reached(S::None, c.status));
  }
}

TEST(ValidationRules, ShortNamesCategoryKeysAndTitleCase) {
  EXPECT_EQ(ShortName("Ops - North"), "Ops");
  EXPECT_EQ(ShortName("  Ops-South - x"), "Ops");
  EXPECT_EQ(ShortName("-lead"), "");
  EXPECT_EQ(ShortName(" Whole "), " Whole ");
  // The second piece of a split at every "-": the text between the first
  // two dashes, trimmed; one piece only: the label unchanged.
  struct Piece {
    const char* in;
    const char* before;
    const char* second;
  };
  const Piece pieces[] = {
      {"PF01 - Cards", "PF01", "Cards"},    {"A-B-C", "A", "B"},
      {"-lead", "", "lead"},                {"trail- ", "trail", ""},
      {" Whole ", " Whole ", " Whole "},    {"x -  y  - z", "x", "y"},
  };
  for (const Piece& p : pieces) {
    EXPECT_EQ(ShortenLabel(p.in, LabelRule::BeforeFirstDash), p.before) << p.in;
    EXPECT_EQ(ShortenLabel(p.in, LabelRule::SecondPiece), p.second) << p.in;
  }

  EXPECT_EQ(CategoryKey("Cash & Trade, Ops's", false), "CashTradeOpss");
  EXPECT_EQ(CategoryKey("Cash & Trade, Ops's", true), "Cash&TradeOpss");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case titles[] = {
      {"cash/management", "Cash/Management"}, {"UNITED KINGDOM", "UNITED KINGDOM"},
      {"côte d'ivoire", "Côte D'Ivoire"},     {"snake_case word", "Snake_case Word"},
      {"a1b 2c", "A1b 2c"},                   {"x\xC2\xA0y", "X\xC2\xA0Y"},
      {"", ""},
  };
  for (const Case& c : titles) EXPECT_EQ(TitleCase(c.in), c.out) << c.in;
}

TEST(ValidationRules, FiltersTakeTheListsTheirRouteAdmits) {
  FilterValidation f;
  EXPECT_EQ(ValidationJson(Value(ValidationMatch(f, "_id.", {}))), "{}");
  f.ReceiverCountry = {Value("KENYA")};
  f.ReceiverLegalEntity = {Value("E1")};
  f.GPO = {Value("Ann"), Value(3)};
  f.Pfpprocessowner = {Value("Bob")};
  EXPECT_EQ(ValidationJson(Value(ValidationMatch(f, "_id.", {false, true}))),
            R"({"_id.Global_Process_Owner":{"$in":["Ann",3]},"_id.receiverlegalentity":{"$in":["E1"]}})");
  EXPECT_EQ(ValidationMatch(f, "_id.", {}).size(), 3u);
  EXPECT_EQ(ValidationJson(Value(RawPopupMatch(f, true))),
            R"({"Global_Process_Owner":{"$in":["Ann",3]},"active":"Y",)"
            R"("pfpprocessowner":{"$in":["Bob"]},"receivercountry":{"$in":["KENYA"]},)"
            R"("receiverlegalentity":{"$in":["E1"]}})");
  EXPECT_EQ(RawPopupMatch(f, false).size(), 4u);
  f.Global = "Y";
  EXPECT_EQ(ValidationJson(Value(RawPopupMatch(f, true))), R"({"active":"Y"})");
  f.Global = "y";
  EXPECT_EQ(RawPopupMatch(f, true).size(), 5u);

  struct Case {
    const char* flag;
    const char* cond;  // "" none
  };
  const Case flags[] = {{"pendingvalidated", R"({"$in":["V","E","C"]})"},
                        {"enriched", R"({"$in":["C"]})"},
                        {"pendingvalid", R"({"$nin":["V","E","C"]})"},
                        {"pendingenriched", R"({"$nin":["C"]})"},
                        {"pending", ""},
                        {"", ""}};
  for (const Case& c : flags) {
    auto got = FlagTabCondition(c.flag);
    EXPECT_EQ(got ? ValidationJson(*got) : "", c.cond) << c.flag;
  }
  const Case mapping[] = {{"ownervalidated", R"({"$in":["V","E","C"]})"},
                          {"businnessenriched", R"("C")"},
                          {"pendingworstvalidated", R"({"$nin":["V","E","C"]})"},
                          {"pendingbestenriched", R"({"$ne":"C"})"},
                          {"owner", ""}};
  for (const Case& c : mapping) {
    auto got = MappingStatusCondition(c.flag);
    EXPECT_EQ(got ? ValidationJson(*got) : "", c.cond) << c.flag;
  }
}

TEST(ValidationRules, OrderDenseRanksPositionsAndWindows) {
  std::vector<WorstValidatedStruct> rows = {
      {"b", 50, 1}, {"Z", 100, 2}, {"a", 50, 1}, {"c", 12.5, 1}, {"A", 100, 1}};
  SortRanked(rows, false);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.Country);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "A", "Z"}));
  EXPECT_EQ(DenseRanks(rows, false), (std::vector<std::int64_t>{3, 2, 2, 1, 1}));
  SortRanked(rows, true);
  order.clear();
  for (const auto& r : rows) order.push_back(r.Country);
  EXPECT_EQ(order, (std::vector<std::string>{"Z", "A", "b", "a", "c"}));
  EXPECT_EQ(DenseRanks(rows, true), (std::vector<std::int64_t>{1, 1, 2, 2, 3}));
  EXPECT_TRUE(DenseRanks({}, true).empty());

  const std::vector<double> pct = {10, 20, 20, 30};
  EXPECT_EQ(Position(pct, 20.0, false), 3);
  EXPECT_EQ(Position(pct, 20.0, true), 3);
  EXPECT_EQ(Position(pct, 5.0, false), 0);
  EXPECT_EQ(Position(pct, 5.0, true), 4);
  EXPECT_EQ(Position(pct, std::nullopt, false), 0);

  const Window w = ClipWindow(-3, 9, 5);
  EXPECT_EQ(w.from, 0);
  EXPECT_EQ(w.to, 4);
  const Window empty = ClipWindow(7, 9, 5);
  EXPECT_GT(empty.from, empty.to);
}

}  // namespace
}  // namespace edition::analysis
