// The FTE resource look-ups of both editions' runs: a service row finds the
// team rows of its own supplier country, legal entity (and function), never
// those of another whose texts run together alike.
#include "edition/generate/fte.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "toolkit/bytes.h"

namespace edition::generate {
namespace {

using toolkit::M;
using toolkit::Value;

M Team(const char* country, const char* legal, const char* function) {
  return M{{"country", Value(country)}, {"legalentity", Value(legal)}, {"teamfunctionname", Value(function)}};
}

// A field of a made document: a plain map keeps the stored names, a record
// is read through its JSON text (field names capitalised).
std::string FieldOf(const Value& doc, std::string name) {
  Value v;
  EXPECT_FALSE(toolkit::Unjson(toolkit::JsonString(doc), v));
  const M m = v.ToMap();
  if (m.Has(name)) return m.GetString(name);
  name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
  return m.GetString(name);
}

M Service(const char* country, const char* legal, const char* function) {
  return M{{"suppliercountry", Value(country)}, {"supplierlegalentity", Value(legal)},
           {"functionname", Value(function)},   {"categoryname_", Value("Cash")},
           {"subgroupid", Value("SG1")},         {"cefcritical", Value("Y")}};
}

// Two suppliers whose country and legal entity (and function) read alike
// run together: "UK" + "BANKX" and "UKB" + "ANKX".
TEST(FteLookups, KeysKeepTheirFieldsApart) {
  const std::vector<M> teams = {Team("UK", "BANKX", "Ops"), Team("UKB", "ANKX", "Ops")};
  for (bool withFunction : {false, true}) {
    SCOPED_TRACE(withFunction ? "with function" : "without function");
    const FteLookup lookup(teams, withFunction);
    struct Case {
      M service;
      std::string country, legal;  // the team row matched ("" none)
    } cases[] = {
        {Service("UK", "BANKX", "Ops"), "UK", "BANKX"},
        {Service("UKB", "ANKX", "Ops"), "UKB", "ANKX"},
        {Service("UKBA", "NKX", "Ops"), "", ""},
    };
    for (const Case& c : cases) {
      const Value doc = CefFteDoc(c.service, lookup, withFunction);
      EXPECT_EQ(FieldOf(doc, "receivercountry"), c.country) << c.service.GetString("suppliercountry");
      EXPECT_EQ(FieldOf(doc, "receiverlegalentity"), c.legal) << c.service.GetString("suppliercountry");
    }
  }
  // The critical services' groups: country, legal entity and function.
  const FteLookup withFunction(
      {Team("UK", "BANK", "XOps"), Team("UK", "BANKX", "Ops")}, true);
  const M group{{"_id", Value(M{{"suppliercountry", Value("UK")},
                                {"supplierlegalentity", Value("BANK")},
                                {"functionname", Value("XOps")}})},
                {"fte", Value(2.0)}};
  EXPECT_EQ(FieldOf(CriticalFteDoc(group, withFunction), "supplierlegalentity"), "BANK");
}

TEST(FteLookups, DonutSumsOfSuppliersThatReadAlikeStayApart) {
  auto sum = [](const char* country, const char* legal, const char* function, const char* type, double fte) {
    return M{{"_id", Value(M{{"suppliercountry", Value(country)},
                             {"supplierlegalentity", Value(legal)},
                             {"suppliertype", Value(type)},
                             {"functionname", Value(function)}})},
             {"fte", Value(fte)}};
  };
  const KindSums igs({sum("UK", "BANKX", "Ops", "IGS", 1.0), sum("UKB", "ANKX", "Ops", "IGS", 4.0)}, true);
  const KindSums teams({}, true);
  auto donut = [&](const char* country, const char* legal) {
    const M row{{"_id", Value(M{{"country", Value(country)},
                                {"legalentity", Value(legal)},
                                {"teamfunctionname", Value("Ops")}})},
                {"fte", Value(5.0)}};
    return DonutDoc(row, igs, teams, true);
  };
  auto fteigs = [&](const char* country, const char* legal) {
    Value v;
    EXPECT_FALSE(toolkit::Unjson(toolkit::JsonString(donut(country, legal)), v));
    return v.ToMap().GetFloat64("Fteigs");
  };
  EXPECT_DOUBLE_EQ(fteigs("UK", "BANKX"), 1.0);
  EXPECT_DOUBLE_EQ(fteigs("UKB", "ANKX"), 4.0);
  EXPECT_EQ(FieldOf(donut("UKBA", "NKX"), "suppliertype"), "");
}

}  // namespace
}  // namespace edition::generate
