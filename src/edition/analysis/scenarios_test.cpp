/*
 * Pins the scenario tables and the functions over them to literal expectations: sheet names and
 * headers, the documents a sheet takes, cells, row keys, the grid's rows and the scope's
 * conditions. Several tests address a sheet by its position in ScenarioSheets(), from 0 for SLAs
 * to 11 for Buildings, so moving a sheet in the table shifts what they check. The splitter is
 * tested against a second count built here from the table's columns and extra keys, with the
 * documents in both orders.
 */
#include "edition/analysis/scenarios.h"
#include "edition/helper/partskey.h"

#include <gtest/gtest.h>

#include <set>

namespace edition::analysis {
namespace {

using toolkit::M;
using toolkit::Value;

// Looks the sheet up by exact name. An unknown name gives an empty list, so a renamed sheet shows
// up as a failed comparison of headers.
std::vector<std::string> Headers(std::string_view sheet) {
  for (const ScenarioSheet& s : ScenarioSheets()) {
    if (s.name != sheet) continue;
    std::vector<std::string> out;
    for (const SheetColumn& c : s.columns) out.emplace_back(c.header);
    return out;
  }
  return {};
}

TEST(ScenarioSheets, NamesInOrderAndHeadersAsTheWorkbookShowsThem) {
  std::vector<std::string> names;
  for (const ScenarioSheet& s : ScenarioSheets()) names.emplace_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"SLAs", "Contract", "MSAs", "Level 1", "Level 2",
                                             "Level 3", "Teams (IGS and Teams)",
                                             "Third Party Vendors", "Internal Systems",
                                             "External Systems", "Data Centers", "Buildings"}));
  // Header texts are compared letter by letter: any change to a text in the table, even of one
  // letter, has to be made here too.
  EXPECT_EQ(Headers("Contract"),
            (std::vector<std::string>{"Contract ID", "Supplier Legal Entity",
                                      "Contract Description", "Legal Contract Signatory",
                                      "Contract Available", "Global Contract", "Contract Library",
                                      "Perpeptual Contract", "Contract Expirty",
                                      "Contract Resolution Critical", "Contract Meet PRA",
                                      "Cotract Resolution lang Profed"}));
  EXPECT_EQ(Headers("External Systems"),
            (std::vector<std::string>{"Vendor Name", "System Name",
                                      "IT Product or Business Service", "System Description",
                                      "ITAM/EUC", "Contracts", "SLAs"}));
}

// Sheets 0, 2 to 5, 10 and 11 take every document tried here. Sheet 1 takes FMI_TPS and Systems, 6
// takes IGS and Teams, 7 takes FMI_TPS. Systems go to 9 when systemexternalyn is exactly "Y" and
// to 8 otherwise. The last case, "systems", shows that the type is compared with its case.
TEST(ScenarioSheets, WhichDocumentsEachSheetTakes) {
  // Sheet index -> taken, per (suppliertype, systemexternalyn).
  struct Case {
    const char* type;
    const char* ext;  // nullptr: field absent
    std::vector<int> taken;
  };
  const std::vector<Case> cases = {
      {"IGS", nullptr, {0, 2, 3, 4, 5, 6, 10, 11}},
      {"Teams", "Y", {0, 2, 3, 4, 5, 6, 10, 11}},
      {"FMI_TPS", nullptr, {0, 1, 2, 3, 4, 5, 7, 10, 11}},
      {"Systems", "Y", {0, 1, 2, 3, 4, 5, 9, 10, 11}},
      {"Systems", "y", {0, 1, 2, 3, 4, 5, 8, 10, 11}},
      {"Systems", "", {0, 1, 2, 3, 4, 5, 8, 10, 11}},
      {"Systems", nullptr, {0, 1, 2, 3, 4, 5, 8, 10, 11}},
      {"systems", "Y", {0, 2, 3, 4, 5, 10, 11}},
  };
  for (const Case& c : cases) {
    M doc{{"suppliertype", Value(c.type)}};
    // Leaving the field out is a case of its own beside the empty text; for Systems both must land
    // on sheet 8.
    if (c.ext) doc.Set("systemexternalyn", Value(c.ext));
    std::vector<int> taken;
    for (std::size_t i = 0; i < ScenarioSheets().size(); ++i) {
      if (SheetTakesRow(ScenarioSheets()[i], doc)) taken.push_back(int(i));
    }
    EXPECT_EQ(taken, c.taken) << c.type << " " << (c.ext ? c.ext : "(absent)");
  }
}

TEST(ScenarioSheets, CellsKeysAndTheSplitter) {
  const ScenarioSheet& internal = ScenarioSheets()[8];
  const ScenarioSheet& teams = ScenarioSheets()[6];
  M doc{{"suppliertype", Value("Systems")}, {"suppliercountry", Value("KE")},
        {"supplierlegalentity", Value("LE1")}, {"suppliername", Value("Ledger")},
        {"checker", Value("c1")}};
  const std::vector<std::string> cells = SheetCells(internal, doc);
  ASSERT_EQ(cells.size(), 6u);
  // A column of two fields joins their texts with " - ".
  EXPECT_EQ(cells[0], "KE - LE1");
  EXPECT_EQ(cells[5], "");  // slaid absent: an empty cell, not a missing one
  // The key holds the key fields' texts, not the cells, kept apart.
  // The same record with its country and legal entity split differently (a
  // fresh map: copies of an M share it).
  M resplit{{"suppliertype", Value("Systems")}, {"suppliercountry", Value("KEL")},
            {"supplierlegalentity", Value("E1")}, {"suppliername", Value("Ledger")},
            {"checker", Value("c1")}};
  // Joined without a boundary, "KE" + "LE1" and "KEL" + "E1" are both "KELE1", and one of the two
  // records would be lost as a repeat.
  EXPECT_NE(SheetRowKey(internal, doc), SheetRowKey(internal, resplit));
  // Floating numbers with six decimals, whole numbers in digits.
  M team{{"suppliertype", Value("IGS")}, {"servicefte", Value(2.5)},
         {"teamcostcentre", Value(std::int64_t(4711))}};
  // Cell 3 of the teams sheet is servicefte and cell 5 is teamcostcentre; the fields left out of
  // this document do not shift the positions.
  EXPECT_EQ(SheetCells(teams, team)[3], "2.500000");
  EXPECT_EQ(SheetCells(teams, team)[5], "4711");

  SheetSplitter split;
  auto first = split.Add(doc);
  // The document is of type Systems without systemexternalyn, so it is a row of Internal Systems
  // (8) and not of External Systems (9).
  EXPECT_FALSE(first[8].empty());
  EXPECT_FALSE(first[1].empty());  // Contract
  EXPECT_TRUE(first[9].empty());
  // Another checker: a new row on Contract (checker keyed), none on Internal Systems.
  M other = doc;
  // A whole new map is assigned, since setting the checker on the copy would change doc as well.
  other = M{{"suppliertype", Value("Systems")}, {"suppliercountry", Value("KE")},
            {"supplierlegalentity", Value("LE1")}, {"suppliername", Value("Ledger")},
            {"checker", Value("c2")}};
  auto second = split.Add(other);
  EXPECT_FALSE(second[1].empty());
  EXPECT_TRUE(second[8].empty());
  // SLAs takes this document too, yet adds no row: the checker is not part of its key, so the
  // document repeats the first one there.
  EXPECT_TRUE(second[0].empty());
}

TEST(ScenarioSheets, RowsWhoseFieldsOnlySplitDifferentlyStayTwoRowsInEitherOrder) {
  // Rows that a plain concatenation of the key fields merges: SLA "AB"+"C"
  // and "A"+"BC"; internal systems "KE"+"LE1"+"Ledger" and "KEL"+"E1"+...
  const std::vector<M> docs = {
      M{{"slaid", Value("AB")}, {"sladescription", Value("C")}},
      M{{"slaid", Value("A")}, {"sladescription", Value("BC")}},
      M{{"suppliertype", Value("Systems")}, {"systemexternalyn", Value("N")},
        {"suppliercountry", Value("KE")}, {"supplierlegalentity", Value("LE1")},
        {"suppliername", Value("Ledger")}},
      M{{"suppliertype", Value("Systems")}, {"systemexternalyn", Value("N")},
        {"suppliercountry", Value("KEL")}, {"supplierlegalentity", Value("E1")},
        {"suppliername", Value("Ledger")}},
      M{{"slaid", Value("AB")}, {"sladescription", Value("C")}},  // a true repeat
  };
  // The rows each sheet gets, as sorted cell texts (an independent count:
  // distinct cell lists, which here tell the rows apart exactly).
  auto split = [](const std::vector<M>& in, std::string_view tps) {
    // A splitter remembers its keys from one Add to the next, so each run needs a new one.
    SheetSplitter s(tps);
    // A multiset, so that a row written twice counts twice and fails the comparison; a plain set
    // would hide it.
    std::vector<std::multiset<std::string>> rows(ScenarioSheets().size());
    for (const M& d : in) {
      const auto out = s.Add(d);
      for (std::size_t i = 0; i < out.size(); ++i) {
        std::string line;
        for (const std::string& c : out[i]) line += c + "\t";
        if (!out[i].empty()) rows[i].insert(line);
      }
    }
    return rows;
  };
  auto oracle = [](const std::vector<M>& in) {
    std::vector<std::multiset<std::string>> rows(ScenarioSheets().size());
    // The key is a list with one element per field, so the boundaries between fields do not rest
    // on SheetRowKey, the function being tested.
    std::vector<std::set<std::vector<std::string>>> seen(ScenarioSheets().size());
    for (const M& d : in) {
      for (std::size_t i = 0; i < ScenarioSheets().size(); ++i) {
        const ScenarioSheet& sheet = ScenarioSheets()[i];
        if (!SheetTakesRow(sheet, d)) continue;
        std::vector<std::string> key;
        for (const SheetColumn& c : sheet.columns)
          for (std::string_view f : c.fields) key.push_back(d.GetString(f));
        for (std::string_view f : sheet.extraKeys) key.push_back(d.GetString(f));
        // The first document of a key gives the row. Since the key holds the texts of all the
        // columns' fields, a later repeat would have given the same cells.
        if (!seen[i].insert(key).second) continue;
        std::string line;
        for (const std::string& c : SheetCells(sheet, d)) line += c + "\t";
        rows[i].insert(line);
      }
    }
    return rows;
  };
  // Reversed, the repeated SLA record comes first and its twin last, so the other one of the two
  // supplies the row.
  const std::vector<M> reversed(docs.rbegin(), docs.rend());
  const auto want = oracle(docs);
  // Either edition's outside-vendor type: the rows here are none of those.
  for (std::string_view tps : {kDefaultThirdPartyType, std::string_view("TPS")}) {
    EXPECT_EQ(split(docs, tps), want) << tps;
    EXPECT_EQ(split(reversed, tps), want) << tps;
  }
  // The count itself must not depend on the order either, or comparing the reversed split with it
  // would show nothing.
  EXPECT_EQ(oracle(reversed), want);
}

TEST(ScenarioKinds, ExactFlagsElseBuildings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sla", "slaid"},          {"SLA", "buildingname"},    {" sla", "buildingname"},
      {"", "buildingname"},      {"building", "buildingname"}, {"tpv", "supplierlegalentity"},
      {"data", "hublocationcountry"}, {"level3", "parentprocessname"},
  };
  // The first field stands for the whole row of the table. "SLA" and " sla" land on the buildings
  // row, so neither case nor blanks are evened out before the comparison.
  for (const auto& [flag, first] : cases) {
    EXPECT_EQ(ScenarioKindFor(flag).fields.front(), first) << "'" << flag << "'";
  }
  EXPECT_EQ(ScenarioKindFor("external").fields.size(), 9u);
  EXPECT_EQ(ScenarioKindFor("external").fields.back(), "contractid");
  EXPECT_EQ(ScenarioKindFor("internal").fields.size(), 8u);
}

TEST(ScenarioScope, CountrySidesAlwaysConditionedOtherListsOnlyWhenGiven) {
  ScenarioScope s;
  s.receiverCountry = {Value("Dummy Country")};
  s.critical = {Value("Y")};
  // Criticality is given but withCritical is false, so only the two country sides remain. The
  // receiver side has a list and uses $in, though its one element looks like a placeholder; the
  // empty supplier side uses $nin.
  M m = ScopeMatch(s, false);
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"receivercountry", "suppliercountry"}));
  EXPECT_TRUE(m.Get("receivercountry").ToMap().Has("$in"));
  // The value stays in a local of its own because the list pointer taken from it is used further
  // down.
  const Value ninHeld = m.Get("suppliercountry").ToMap().Get("$nin");
  const toolkit::List* nin = ninHeld.AsList();
  ASSERT_TRUE(nin);
  ASSERT_EQ(nin->size(), 3u);
  EXPECT_EQ(*nin->items()[0].AsString(), "Dummy Country created by Tarvo");
  std::vector<holdra::Filter> f = ScopeFilters(s, true);
  // Two country sides and the criticality list: the other lists are empty and add nothing, which
  // puts cefcritical at position 2.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2].Field, "cefcritical");
}

}  // namespace
}  // namespace edition::analysis
