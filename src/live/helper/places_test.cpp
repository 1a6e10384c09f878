/*
 * Checks the place helpers without a database: name translation, placeholder names, the GeoJSON
 * answer and the location tables. Structured results are compared as encoded JSON text, so key
 * order and number format matter as well as content.
 */
#include "live/helper/places.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/bytes.h"

namespace live {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::string Json(const Value& v) {
  std::string out;
  // An encoding failure is reported here, and the caller's comparison still runs on whatever text
  // was produced.
  EXPECT_FALSE(toolkit::JsonEncode(v, out));
  return out;
}

TEST(Places, FmiCountryTranslatesTheSevenNamesExactlyOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES"},
      {"NEW YORK", "UNITED STATES"},
      {"INDIA - SCOPE", "INDIA"},
      {"FALKLAND ISLANDS FLK", "FALKLAND ISLANDS"},
      {"JERSEY", "JERSEY C.I."},
      {"KOREA, REPUBLIC OF", "KOREA REPUBLIC OF"},
      {"TANZANIA, UNITED REPUBLIC OF", "TANZANIA"},
      // Not translated: other case, blanks, the target itself, the empty text.
      {"Jersey", "Jersey"},
      {" JERSEY", " JERSEY"},
      {"JERSEY ", "JERSEY "},
      {"UNITED STATES", "UNITED STATES"},
      {"JERSEY C.I.", "JERSEY C.I."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FmiCountry(c.in), c.out) << c.in;
}

TEST(Places, PlaceholdersAreTheThreeTestCountries) {
  EXPECT_TRUE(IsPlaceholder("Dummy Country"));
  EXPECT_TRUE(IsPlaceholder("Dummy Country Offshore"));
  EXPECT_TRUE(IsPlaceholder("Dummy Country created by Tarvo"));
  EXPECT_FALSE(IsPlaceholder("dummy country"));
  EXPECT_FALSE(IsPlaceholder(""));
  EXPECT_EQ(Json(NotPlaceholder()),
            R"({"$nin":["Dummy Country created by Tarvo","Dummy Country","Dummy Country Offshore"]})");
}

TEST(Places, FeatureCollectionIsCrs84WithFeaturesNeverNull) {
  const M empty = FeatureCollection(List::Make());
  EXPECT_EQ(Json(Value(empty)),
            R"({"crs":{"properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"},"type":"name"},)"
            R"("features":[],"type":"FeatureCollection"})");
  List f = List::Make();
  // The arguments go longitude first, then latitude, which is also the order of GeoJSON
  // coordinates: 78.5 and 21.25 become [78.5,21.25].
  f.push_back(Value(PointFeature(M{{"SecondaryID", Value("INDIA")}}, 78.5, 21.25)));
  const M one = FeatureCollection(f, Value(2.5));
  EXPECT_EQ(Json(Value(one.Get("features"))),
            R"([{"geometry":{"coordinates":[78.5,21.25],"type":"Point"},)"
            R"("properties":{"SecondaryID":"INDIA"},"type":"Feature"}])");
  EXPECT_EQ(one.GetFloat64("TotalCount"), 2.5);
  // The total appears only when a second argument is given; it is left out, not written as 0.
  EXPECT_FALSE(empty.Has("TotalCount"));
}

TEST(Places, CountryLocationsIgnoreLetterCaseAndReadZeroForUnknown) {
  CountryLocations loc;
  // The tables are filled under lower-case names, and a lookup matches whatever the case of the
  // name asked for. Blanks are not trimmed, so "INDIA " below is unknown and reads 0.
  loc.zoom["india"] = 5;
  loc.longitude["india"] = 78.9;
  loc.latitude["india"] = 20.6;
  EXPECT_EQ(loc.Zoom("INDIA"), 5);
  EXPECT_EQ(loc.Longitude("India"), 78.9);
  EXPECT_EQ(loc.Latitude("iNDIA"), 20.6);
  EXPECT_EQ(loc.Zoom("INDIA "), 0);
  EXPECT_EQ(loc.Longitude("ATLANTIS"), 0);
}

}  // namespace
}  // namespace live
