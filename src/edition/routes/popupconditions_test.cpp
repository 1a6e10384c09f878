/*
 * Checks the filter builders by turning each filter into a short text and comparing the whole
 * list, so a missing, extra or reordered condition fails a case. The tables hold one row per
 * combination of inputs, and SCOPED_TRACE names the row that failed. The values inside an "$in"
 * list are not compared, only their number.
 */
#include "edition/routes/popupconditions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/convert.h"

namespace {

using edition::routes::SliceSideConditions;
using edition::routes::SliceSides;
using toolkit::Value;

// A condition as "field op value" ("$nin" shows its first element, "$in"
// its size).
std::string Shown(const holdra::Filter& f) {
  // at(0) needs a "$nin" list with at least one element. An "$in" of L2 and L3 shows as "$in 2",
  // which tells two lists on one field apart by their sizes.
  std::string v;
  if (const toolkit::List* l = f.Value.AsList()) {
    v = f.Op == "$nin" ? toolkit::ToString(l->items().at(0)) : std::to_string(l->size());
  } else {
    v = toolkit::ToString(f.Value);
  }
  return f.Field + " " + f.Op + " " + v;
}

TEST(SliceSideConditions, CountryAndLegalEntityStandOnTheSidesFlagAndPosisiName) {
  // The element expected first in the placeholder list; putting another value in front of it fails
  // each row that shows a "$nin".
  const std::string ph = "Dummy Country created by Tarvo";
  struct Case {
    const char* posisi;
    const char* flag;
    bool group;
    SliceSides sides;
    std::vector<std::string> want;
  } cases[] = {
      {"receiverview", "receiver", true, {"KE", "IN", "", "", {Value("L1")}, {Value("L2"), Value("L3")}},
       {"suppliercountry $nin " + ph, "receivercountry $eq KE", "receiverlegalentity $in 1",
        "receiverlegalentity $in 2"}},
      // The supplying side of the receiver page: the contract signatory outside the groups.
      {"receiverview", "supplier", false, {"KE", "", "", "", {Value("L1")}, {}},
       {"receivercountry $nin " + ph, "suppliercountry $eq KE", "legalcontractsignatory $in 1"}},
      {"receiverview", "supplier", true, {"", "IN", "", "", {}, {Value("L2")}},
       {"receivercountry $eq IN", "receiverlegalentity $in 1", "suppliercountry $nin " + ph}},
      // A receiving row from the supplier page: group suppliers leave placeholders out.
      {"supplierview", "receiver", true, {"KE", "IN", "", "", {}, {Value("L2")}},
       {"suppliercountry $nin " + ph, "receivercountry $eq KE", "suppliercountry $eq IN",
        "supplierlegalentity $in 1"}},
      {"supplierview", "receiver", false, {"KE", "IN", "", "", {}, {}},
       {"receivercountry $eq KE", "suppliercountry $eq IN"}},
      {"supplierview", "supplier", false, {"", "", "", "", {Value("A")}, {Value("B")}},
       {"receivercountry $nin " + ph, "suppliercountry $nin " + ph, "legalcontractsignatory $in 1",
        "legalcontractsignatory $in 1"}},
  };
  // Each case is copied, because the loop writes Posisi and Flag into its sides. The table leaves
  // those two texts empty and gives them as posisi and flag, which also label the trace.
  for (Case c : cases) {
    c.sides.Posisi = c.posisi;
    c.sides.Flag = c.flag;
    SCOPED_TRACE(std::string(c.posisi) + "/" + c.flag + (c.group ? " group" : ""));
    std::vector<std::string> got;
    for (const holdra::Filter& f : SliceSideConditions(c.sides, c.group)) got.push_back(Shown(f));
    EXPECT_EQ(got, c.want);
  }
}

TEST(EntityPopUpConditions, TeamsOfTheCountryTheListsGivenAndTheDoiSplit) {
  const std::string ph = "Dummy Country created by Tarvo";
  struct Case {
    const char* country;
    const char* doi;
    std::vector<Value> legal;
    std::vector<std::string> want;
  } cases[] = {
      {"KE", "Y", {Value("L1"), Value("L2")},
       {"suppliertype $in 1", "receivercountry $eq KE", "receiverlegalentity $in 2", "doi $eq Y"}},
      // "N" takes every row whose doi is not "Y"; an empty country leaves the placeholders out.
      {"", "N", {}, {"suppliertype $in 1", "receivercountry $nin " + ph, "doi $ne Y"}},
      {"KE", "", {}, {"suppliertype $in 1", "receivercountry $eq KE"}},
      {"KE", "n", {}, {"suppliertype $in 1", "receivercountry $eq KE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.country) + "/" + c.doi);
    std::vector<std::string> got;
    // The second list is empty in each case, so no "categoryname_" text may appear in the result.
    // With "KE" and "Y" the expected order is supplier type, country, legal entity, doi.
    for (const holdra::Filter& f : edition::routes::EntityPopUpConditions(
             c.country, {{"receiverlegalentity", c.legal}, {"categoryname_", {}}}, c.doi))
      got.push_back(Shown(f));
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
