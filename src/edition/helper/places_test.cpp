#include "edition/helper/places.h"

#include <gtest/gtest.h>

#include "toolkit/value.h"

namespace edition::helper {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

List ColorRows() {
  List rows = List::Make();
  auto add = [&](const char* country, const char* legal, const char* color) {
    rows.push_back(Value(M{{"suppliercountry", Value(country)},
                           {"supplierlegalentity", Value(legal)},
                           {"color", Value(color)}}));
  };
  // Two entities whose fields read alike joined ("UKABANK"), the default,
  // and a later record of the first entity replacing its colour.
  add("UK", "ABANK", "red");
  add("UKA", "BANK", "blue");
  add("", "", "grey");
  add("IN", "BANKI", "green");
  add("IN", "BANKI", "olive");
  return rows;
}

TEST(LineColors, EntitiesKeepTheirFieldsApart) {
  const LineColors colors = LineColors::From(ColorRows());
  struct Case {
    const char *country, *legal, *want;
  };
  const Case cases[] = {
      {"UK", "ABANK", "red"},  // joined plainly, "blue" replaced it
      {"UKA", "BANK", "blue"}, {"IN", "BANKI", "olive"}, {"INB", "ANKI", ""}, {"", "", "grey"},
      {"UKAB", "ANK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.country) + " / " + c.legal);
    EXPECT_EQ(colors.Of(c.country, c.legal), c.want);
  }
  EXPECT_EQ(colors.fallback, "grey");
}

TEST(ColorWalk, AGroupTakesTheColourOfItsOwnEntities) {
  const LineColors colors = LineColors::From(ColorRows());
  ColorWalk walk(colors);
  walk.Add("UK", "UK", "ABANK");
  walk.Add("UKA", "UKA", "BANK");
  walk.Add("FR", "FR", "NONE");  // no colour of its own: the default
  EXPECT_EQ(walk.Color("UK"), "red");
  EXPECT_EQ(walk.Color("UKA"), "blue");
  EXPECT_EQ(walk.Color("FR"), "grey");
  EXPECT_EQ(walk.Color("DE"), "grey");
}

}  // namespace
}  // namespace edition::helper
