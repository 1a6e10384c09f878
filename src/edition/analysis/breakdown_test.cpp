#include "edition/analysis/breakdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/bytes.h"

namespace edition::analysis {
namespace {

using toolkit::M;
using toolkit::Value;

std::string Json(const M& m) { return toolkit::JsonString(Value(m)); }

// The filter list as "field op value" lines.
std::string Lines(const std::vector<holdra::Filter>& fs) {
  std::string out;
  for (const holdra::Filter& f : fs) {
    out += f.Field + " " + f.Op + " " + toolkit::JsonString(f.Value) + "\n";
  }
  return out;
}

TEST(BreakdownConditions, MatchFormRulesOnTheSupplierRecord) {
  struct Case {
    std::string name;
    FilterSupplierBreakdown req;
    std::string want;
  };
  FilterSupplierBreakdown empty;
  FilterSupplierBreakdown yes;
  yes.Pfpcritical = "Y";
  FilterSupplierBreakdown no;
  no.Pfpcritical = "N";
  no.Cefcritical = "y";
  FilterSupplierBreakdown critical;
  critical.Pfpcritical = "N";
  critical.Critical = "N";
  FilterSupplierBreakdown lists;
  lists.ReceiverCountry = {Value("")};
  lists.GPO = {Value("Owner A"), Value(7)};
  lists.SupplierCountry = " KENYA";
  lists.Categoryname = "Retail Products";
  lists.Suppliertype = "IGS";
  const std::vector<Case> cases = {
      {"empty body: the active term alone", empty, R"({"active":"Y"})"},
      {"flag Y", yes, R"({"active":"Y","pfpcritical":"Y"})"},
      {"other flag texts: not Y", no,
       R"({"active":"Y","cefcritical":{"$ne":"Y"},"pfpcritical":{"$ne":"Y"}})"},
      {"Critical replaces the flag terms", critical,
       R"({"active":"Y","cefcritical":"Y","pfpcritical":"Y"})"},
      {"lists unchanged, texts with their blanks", lists,
       R"({"Global_Process_Owner":{"$in":["Owner A",7]},"active":"Y","categoryname_":"Retail Products","receivercountry":{"$in":[""]},"suppliercountry":" KENYA","suppliertype":"IGS"})"},
  };
  for (const Case& c : cases) {
    for (const BreakdownTerms* t : {&kSupplierCountriesTerms, &kSupplierTypeTerms}) {
      const BreakdownConditions got = BuildBreakdown(*t, Fields(c.req));
      EXPECT_EQ(Json(got.match), c.want) << c.name;
      EXPECT_TRUE(got.filters.empty());
    }
  }
}

TEST(BreakdownConditions, FilterFormOfTheFiguresAndModals) {
  FilterSupplierBreakdown fig;
  fig.Pfpcritical = "N";
  fig.Cefcritical = "Y";
  fig.Critical = "x";
  fig.Categoryname = "Retail Products";
  fig.SupplierCountry = "INDIA";
  EXPECT_EQ(Lines(BuildBreakdown(kSummaryTerms, Fields(fig)).filters),
            "active $eq \"Y\"\ncefcritical $eq \"Y\"\npfpcritical $eq \"Y\"\ncefcritical $eq "
            "\"Y\"\nsuppliercountry $eq \"INDIA\"\ncategoryname_ $eq \"Retail Products\"\n");

  FilterModalProcessName pn;
  pn.ReceiverCountry = {Value("KENYA")};
  pn.LegalSignatory = "Signer";
  pn.Pfpcritical = "y";
  pn.Productfunction = {Value("Cash")};
  EXPECT_EQ(Lines(BuildBreakdown(kModalProcessNameTerms, Fields(pn)).filters),
            "active $eq \"Y\"\nproductfunction $in [\"Cash\"]\nreceivercountry $in "
            "[\"KENYA\"]\nlegalcontractsignatory $eq \"Signer\"\n");

  FilterModalThirdLevel tl;
  tl.ReceivingCountry = "KENYA";
  tl.Business = "Retail Products";
  tl.Levelone = "P1";
  tl.Leveltwo = "P1.1";
  EXPECT_EQ(Lines(BuildBreakdown(kModalThirdLevelTerms, Fields(tl)).filters),
            "active $eq \"Y\"\nreceivercountry $eq \"KENYA\"\ncategoryname_ $eq \"Retail "
            "Products\"\nparentprocessname $eq \"P1\"\nprocessname $eq \"P1.1\"\n");

  FilterModalSLAContract sla;
  EXPECT_EQ(Lines(BuildBreakdown(kModalSLATerms, Fields(sla)).filters),
            "active $eq \"Y\"\nslaid $ne \"NULL\"\n");
  sla.Levelthree = "S1";
  sla.GPO = "Owner";
  EXPECT_EQ(Lines(BuildBreakdown(kModalContractTerms, Fields(sla)).filters),
            "active $eq \"Y\"\ncontractid $ne \"NULL\"\nservicedescription $eq "
            "\"S1\"\nGlobal_Process_Owner $eq \"Owner\"\n");
}

TEST(BreakdownConditions, LevelCollectionsTakeThePrefixAndNoActiveTerm) {
  FilterLevelProcess lp;
  EXPECT_EQ(Json(BuildBreakdown(kLevelProcessTerms, Fields(lp)).match), "{}");
  lp.Pfpcritical = {Value("Y"), Value("N")};
  lp.GPO = {Value("O")};
  EXPECT_EQ(Json(BuildBreakdown(kLevelProcessTerms, Fields(lp)).match),
            R"({"_id.Global_Process_Owner":{"$in":["O"]},"_id.pfpcritical":{"$in":["Y","N"]}})");

  FilterReceiverCategory rc;
  rc.Region = {Value("EMEA")};
  rc.Functiontype = {Value("Ops")};
  rc.Cefcritical = "N";
  EXPECT_EQ(Json(BuildBreakdown(kReceiverCategoryTerms, Fields(rc)).match),
            R"({"active":"Y","cefcritical":{"$ne":"Y"},"functiontype":{"$in":["Ops"]},"region":{"$in":["EMEA"]}})");
}

TEST(BreakdownConditions, DetailChartPrefixIsTheLastElementQuoted) {
  struct Case {
    std::vector<Value> product;
    std::string want;  // the productfunction condition; "" : none
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{Value("Cash"), Value("AB (x")}, R"({"$regex":"^AB \\(x"})"},
      {{Value("a.b[c]*")}, R"({"$regex":"^a\\.b\\[c\\]\\*"})"},
      {{Value(12)}, R"({"$regex":"^12"})"},
      {{Value(1.5)}, R"({"$regex":"^1\\.500000"})"},
      {{Value(true)}, R"({"$regex":"^"})"},
  };
  for (const Case& c : cases) {
    FilterDetailChart d;
    d.Productfunction = c.product;
    d.Functionname = "Payments Team";
    d.Pfpcritical = {Value("Y")};
    const BreakdownConditions got = BuildBreakdown(kDetailChartTerms, Fields(d));
    EXPECT_TRUE(got.refused.empty());
    EXPECT_EQ(got.match.GetString("functionname"), "Payments Team");
    EXPECT_EQ(Json(got.match.Get("pfpcritical").ToMap()), R"({"$in":["Y"]})");
    const Value* pf = got.match.Find("productfunction");
    EXPECT_EQ(pf ? toolkit::JsonString(*pf) : "", c.want);
  }
  FilterDetailChart longer;
  longer.Productfunction = {Value(std::string(513, 'a'))};
  const BreakdownConditions got = BuildBreakdown(kDetailChartTerms, Fields(longer));
  EXPECT_FALSE(got.refused.empty());
  EXPECT_FALSE(got.match.Has("productfunction"));
  longer.Productfunction = {Value(std::string(512, 'a'))};
  EXPECT_TRUE(BuildBreakdown(kDetailChartTerms, Fields(longer)).refused.empty());
}

TEST(BreakdownConditions, ShortHeads) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{{"AB - Cash Management", "AB"},
                                         {"Transaction Banking", "Transaction Banking"},
                                         {"  Trade  ", "Trade"},
                                         {"-lead", ""},
                                         {"", ""},
                                         {"A-B-C", "A"}}) {
    EXPECT_EQ(ShortHead(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace edition::analysis
