#include "live/controllers/viewmaps.h"

#include <gtest/gtest.h>

namespace live::viewmaps {
namespace {

using toolkit::M;
using toolkit::Value;

// Each country counts its own values: a value of one country is never taken
// for another's whose texts read alike joined ("UK" + "ABANK", "UKA" + "BANK").
TEST(KindTally, CountriesAndValuesKeptApart) {
  KindTally tally("suppliercountry", {TallyCount{"SupplierName", "supplierlegalentity", "", true},
                                      TallyCount{"LevelOne", "parentprocessname"}});
  const char* rows[][3] = {{"UK", "ABANK", "P1"}, {"UKA", "BANK", "1"}, {"UK", "ABANK", "P2"}, {"UKP", "1", "1"}};
  for (const auto& r : rows) {
    tally.Add(M{{"suppliercountry", Value(r[0])}, {"supplierlegalentity", Value(r[1])}, {"parentprocessname", Value(r[2])}});
  }
  struct Case {
    const char* country;
    std::int64_t suppliers, levelOne;
  };
  const Case cases[] = {{"UK", 1, 2}, {"UKA", 1, 1}, {"UKP", 1, 1}, {"FR", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country);
    M props;
    tally.Properties(props, c.country);
    EXPECT_EQ(props.GetInt("SupplierName"), c.suppliers);
    EXPECT_EQ(props.GetInt("LevelOne"), c.levelOne);
  }
  M box;
  tally.Box(box);
  EXPECT_EQ(box.GetInt("SupplierName"), 3);  // by country: UK/ABANK, UKA/BANK, UKP/1
  EXPECT_EQ(box.GetInt("LevelOne"), 3);      // the values alone: P1, 1, P2
}

}  // namespace
}  // namespace live::viewmaps
