/*
 * Runs the demo data generator with fixed row counts and seeds and checks the extracts it returns,
 * both in memory and on disk. Gen calls Generate, Of picks one extract out of the result, and
 * Parse turns its text into a Table whose fields the tests look up by row number and column key.
 * On top of these helpers the tests check the header and line format, the keys that tie the
 * extracts together, the value shares and the special values in the service rows. The last tests
 * cover writing to a folder, rejected options and the JSON of the CEF report. The tests share no
 * state, so each one generates its own files and can run alone.
 */
#include "demogen/demogen.h"

#include "toolkit/bytes.h"
#include "toolkit/value.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace demogen {
namespace {

// Cuts a line at each occurrence of delim and keeps empty fields, so "a||b" cut at "|" gives "a",
// "" and "b", and an empty line gives one empty field. The result thus has one field more than the
// line has delimiters, which the column counts below rely on. delim must not be empty: find would
// then return start itself and the loop would never move on.
std::vector<std::string> Split(const std::string& line, const std::string& delim) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = line.find(delim, start);
    if (pos == std::string::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, pos - start));
    start = pos + delim.size();
  }
}

// A parsed extract: rows as maps from column key to field.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // Maps each header key to its position in a row. Should a key occur twice, the later column
  // would win, which is why the column test insists on distinct keys.
  std::map<std::string, std::size_t> col;
  // An unknown key throws std::out_of_range from the map, but the row number and the row's length
  // are not checked, so a row shorter than the header must not be read through here. The reference
  // stays valid only as long as the table does.
  const std::string& At(std::size_t r, const std::string& key) const { return rows[r][col.at(key)]; }
};

// Takes the first line as the header and the others as rows. There is no quoting, so a delimiter
// inside a value would add a field. All text is copied, so the table may outlive the file it came
// from.
Table Parse(const File& f, const std::string& delim) {
  Table t;
  std::size_t start = 0;
  bool first = true;
  while (start < f.content.size()) {
    std::size_t end = f.content.find('\n', start);
    // A last line without a newline is still taken, up to the end of the text.
    if (end == std::string::npos) end = f.content.size();
    auto fields = Split(f.content.substr(start, end - start), delim);
    if (first)
      t.header = fields;
    else
      t.rows.push_back(std::move(fields));
    first = false;
    start = end + 1;
  }
  // Built after the loop because the header is known only once the first line is read; for empty
  // content the header and the map both stay empty.
  for (std::size_t i = 0; i < t.header.size(); ++i) t.col[t.header[i]] = i;
  return t;
}

// Generates one full set of extracts for the given options, with "|" as the delimiter unless a
// test asks for another.
std::vector<File> Gen(std::int64_t rows, std::uint64_t seed, std::string delim = "|") {
  Options o;
  o.rows = rows;
  o.seed = seed;
  o.delimiter = std::move(delim);
  std::vector<File> files;
  toolkit::Error e = Generate(o, files);
  // An Error that converts to true means failure. EXPECT rather than ASSERT is needed here, since
  // ASSERT returns without a value and this function has to return the files; a caller therefore
  // goes on with whatever was filled in.
  EXPECT_FALSE(e) << e.Text();
  return files;
}

// Uses the enumerator's number as the index, so the files must come back in the order of the Kind
// values. A set that is too short throws from at instead of reading past its end.
const File& Of(const std::vector<File>& files, Kind k) { return files.at(static_cast<std::size_t>(k)); }

TEST(DemogenColumns, KindsNamesAndColumnLists) {
  struct Case {
    Kind kind;
    const char* file;
    std::size_t columns;
    const char* firstKey;
    const char* lastKey;
  };
  const Case cases[] = {
      {Kind::DV, "DV_demo.txt", 102, "receivercountry", "global_process_owner_email"},
      {Kind::CEF, "CEF_demo.txt", 33, "subgroupid", "isfunctionmandatedascritical"},
      {Kind::FTE, "FTE_demo.txt", 10, "teamid", "teamfunctionname"},
      {Kind::MPP, "MPP_demo.txt", 13, "Region_Name", "Review_Ind"},
      {Kind::PFP, "PFP_demo.txt", 13, "Country_ID", "Mappings(Y/N)"},
      {Kind::STA, "STA_demo.txt", 17, "Bank_Id", "Country_Process_Owner"},
      {Kind::SYS, "SYS_demo.txt", 19, "No", "Sla_Id"},
  };
  // Must be an ASSERT: the loop indexes kAllKinds with the positions of this table, and the equal
  // sizes also mean that a newly added kind fails here until it gets its row.
  ASSERT_EQ(std::size(cases), kAllKinds.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    EXPECT_EQ(kAllKinds[i], c.kind);
    EXPECT_EQ(FileName(c.kind), c.file);
    EXPECT_EQ(std::string(Prefix(c.kind)) + "_demo.txt", c.file);
    const auto& cols = Columns(c.kind);
    ASSERT_EQ(cols.size(), c.columns);
    EXPECT_EQ(cols.front(), c.firstKey);
    EXPECT_EQ(cols.back(), c.lastKey);
    // A set drops duplicates, so its size equals the list's only if no key repeats. Parse depends
    // on this to find each column by its key.
    EXPECT_EQ(std::set<std::string>(cols.begin(), cols.end()).size(), cols.size()) << "keys are distinct";
  }
  // Positions that the import converts or that the run's steps read.
  const auto& dvCols = Columns(Kind::DV);
  const std::pair<std::size_t, const char*> positions[] = {
      {3, "categoryname_"},  {4, "subgroupid"},     {8, "suppliertype"},   {15, "psgid"},
      {46, "Slaparentreference"}, {54, "servicefte"}, {55, "active"},     {56, "status"},
      {76, "functionname"},  {82, "FMi_Country_name"}, {83, "FMI_Transaction_Volume"},
      {85, "FMI_Access_Type"}, {87, "functiontype"}, {101, "FMI_CATEGORY_NAME"}};
  // The positions in the table count from 1, so 3 stands for dvCols[2]. The three checks after
  // this loop index from 0 instead.
  for (const auto& [pos, key] : positions) EXPECT_EQ(dvCols[pos - 1], key) << "position " << pos;
  EXPECT_EQ(Columns(Kind::CEF)[29], "natureoffunctionimpact#ofcustomeraccounts");
  EXPECT_EQ(Columns(Kind::FTE)[5], "fte");
  EXPECT_EQ(Columns(Kind::MPP)[8], "PSG_Id");
}

TEST(DemogenDeterminism, SameSeedSameBytesOtherSeedOtherBytes) {
  const auto a = Gen(1500, 7);
  const auto b = Gen(1500, 7);
  const auto c = Gen(1500, 8);
  ASSERT_EQ(a.size(), kAllKinds.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].name);
    EXPECT_EQ(a[i].name, b[i].name);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both file texts in
    // full.
    EXPECT_TRUE(a[i].content == b[i].content);
    EXPECT_EQ(a[i].rows, b[i].rows);
    EXPECT_FALSE(a[i].content == c[i].content);
  }
  // A larger set starts differently too: the rows are not a prefix stream.
  EXPECT_NE(Of(Gen(200, 7), Kind::DV).content, Of(Gen(200, 9), Kind::DV).content);
}

// The parameter is the delimiter, so each check of this suite runs once for each delimiter listed
// in the instantiation below.
class DemogenShape : public ::testing::TestWithParam<std::string> {};

TEST_P(DemogenShape, HeaderColumnCountAndLineRulesOnEveryLine) {
  const std::string delim = GetParam();
  const auto files = Gen(2000, 3, delim);
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const auto& cols = Columns(f.kind);
    std::string header;
    // Joins the keys with the delimiter between them: no delimiter goes before the first key,
    // hence the test on i.
    for (std::size_t i = 0; i < cols.size(); ++i) header += (i ? delim : "") + cols[i];
    // Comparing the header's length plus one also takes in the newline, so an extra column after
    // the last expected one fails as well.
    ASSERT_EQ(f.content.compare(0, header.size() + 1, header + "\n"), 0) << "exact header line";
    ASSERT_FALSE(f.content.empty());
    EXPECT_EQ(f.content.back(), '\n');
    EXPECT_EQ(f.content.find('\r'), std::string::npos);
    EXPECT_EQ(f.content.find("\n\n"), std::string::npos) << "no blank line";
    std::int64_t lines = 0;
    std::size_t start = 0;
    while (start < f.content.size()) {
      const std::size_t end = f.content.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      const std::string line = f.content.substr(start, end - start);
      // The added one counts the newline, so a line with its newline may take up to 65535 bytes.
      ASSERT_LT(line.size() + 1, 65536u);
      const auto fields = Split(line, delim);
      // An exact count also shows that no value contains the delimiter: one stray comma in a comma
      // file would give a field too many.
      ASSERT_EQ(fields.size(), cols.size()) << "line " << lines << ": " << line;
      // A few stray empty statuses, and the case rows' texts left empty.
      static const std::set<std::string> mayBeEmpty = {
          "status", "slaid", "doi", "systemexternalyn", "pfpprocessowner", "processownerid",
          "PFP_Process_Owner_Email", "productfunction"};
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // The exemption holds for the service rows only; in the other extracts a missing value
        // must be written out, as an empty field fails the next check.
        if (f.kind == Kind::DV && mayBeEmpty.count(cols[i])) continue;
        ASSERT_FALSE(fields[i].empty()) << "line " << lines << " column " << cols[i] << " is empty";
      }
      ++lines;
      start = end + 1;
    }
    // The loop has counted the header line too, while File::rows counts data rows only. A file
    // with 2000 rows has 2001 lines.
    EXPECT_EQ(lines - 1, f.rows);
  }
  EXPECT_EQ(Of(files, Kind::DV).rows, 2000);
}

// The names are spelled out because GoogleTest accepts only letters, digits and underscores in the
// name of a parameterized test, and the delimiters are none of these.
INSTANTIATE_TEST_SUITE_P(Delimiters, DemogenShape, ::testing::Values("|", ";", ",", "\t"),
                         [](const auto& info) {
                           return info.param == "|" ? std::string("Pipe")
                                  : info.param == ";" ? std::string("Semicolon")
                                  : info.param == "," ? std::string("Comma")
                                                      : std::string("Tab");
                         });

TEST(DemogenJoins, SideExtractsMatchTheServiceRows) {
  const auto files = Gen(4000, 11);
  const Table dv = Parse(Of(files, Kind::DV), "|");
  const Table fte = Parse(Of(files, Kind::FTE), "|");
  const Table mpp = Parse(Of(files, Kind::MPP), "|");
  const Table cef = Parse(Of(files, Kind::CEF), "|");
  const Table pfp = Parse(Of(files, Kind::PFP), "|");
  const Table sta = Parse(Of(files, Kind::STA), "|");
  const Table sys = Parse(Of(files, Kind::SYS), "|");
  ASSERT_EQ(dv.rows.size(), 4000u);
  for (const Table* t : {&fte, &mpp, &cef, &pfp, &sta, &sys}) ASSERT_FALSE(t->rows.empty());

  // First pass: collect from the service rows the keys that the side extracts are later checked
  // against. Every key joins its parts with "|", which cannot occur inside a value here because it
  // is the delimiter of these files, so two different keys can never run together into one.
  std::set<std::string> teamKeys, teamBuildings, mppKeys, systems, staff;
  std::map<std::string, std::string> cefFlag;  // product key -> cefcritical of its service rows
  std::map<std::string, std::string> productOf;  // subgroupid -> productfunction
  for (std::size_t r = 0; r < dv.rows.size(); ++r) {
    const std::string type = dv.At(r, "suppliertype");
    const std::string supplier = dv.At(r, "suppliercountry") + "|" + dv.At(r, "supplierlegalentity") + "|" +
                                 dv.At(r, "functionname");
    if (type == "IGS" || type == "Teams") {
      teamKeys.insert(supplier);
      teamBuildings.insert(supplier + "|" + dv.At(r, "buildingid"));
    }
    mppKeys.insert(dv.At(r, "receivercountry") + "|" + dv.At(r, "receiverlegalentity") + "|" +
                   dv.At(r, "categoryname_") + "|" + dv.At(r, "psgid") + "|" + dv.At(r, "subgroupid") + "|" +
                   dv.At(r, "region"));
    if (dv.At(r, "functiontype") == "Product") {
      const std::string key = dv.At(r, "receivercountry") + "|" + dv.At(r, "receiverlegalentity") + "|" +
                              dv.At(r, "categoryname_") + "|" + dv.At(r, "subgroupid");
      // emplace stores the flag only for the first row of a key and otherwise returns the entry
      // already there. Each later row of the same receiver and product is thus compared with the
      // first one's flag.
      auto [it, fresh] = cefFlag.emplace(key, dv.At(r, "cefcritical"));
      EXPECT_EQ(it->second, dv.At(r, "cefcritical")) << "one CEF flag per receiver and product: " << key;
    }
    // The last row of a subgroup wins. The CEF names are compared with this value below, so all
    // rows of a subgroup are taken to carry the same product function.
    productOf[dv.At(r, "subgroupid")] = dv.At(r, "productfunction");
    if (type == "Systems") systems.insert(dv.At(r, "supplierid"));
    for (const char* k : {"pssheadname", "pfpprocessowner", "Global_Process_Owner", "teamunitheadname",
                          "mastercriticalpersonname", "contractmanagername"})
      if (dv.At(r, k) != "NULL" && !dv.At(r, k).empty()) staff.insert(dv.At(r, k));
  }

  // Every FTE team is an IGS or Teams supplier, in a building that supplier's rows name.
  std::set<std::string> fteTeamKeys;
  for (std::size_t r = 0; r < fte.rows.size(); ++r) {
    const std::string key = fte.At(r, "country") + "|" + fte.At(r, "legalentity") + "|" + fte.At(r, "teamfunctionname");
    EXPECT_TRUE(teamKeys.count(key)) << key;
    fteTeamKeys.insert(key);
  }
  // The other direction of the check above: together the two loops demand that the team extract
  // and the service rows name exactly the same teams.
  for (const auto& k : teamKeys) EXPECT_TRUE(fteTeamKeys.count(k)) << "supplier without FTE team: " << k;
  std::set<std::string> fteBuildings;
  for (std::size_t r = 0; r < fte.rows.size(); ++r)
    fteBuildings.insert(fte.At(r, "country") + "|" + fte.At(r, "legalentity") + "|" + fte.At(r, "teamfunctionname") +
                        "|" + fte.At(r, "teamlocationbuilding"));
  // Looks up each pair of team and building from the service rows among the team extract's rows,
  // so a service row's building can be found there.
  for (const auto& b : teamBuildings) EXPECT_TRUE(fteBuildings.count(b)) << b;

  // Every mapping-process row with a process id lists a receiver process of the service rows.
  std::size_t nullPsg = 0;
  std::set<std::string> mappedProcesses;
  for (std::size_t r = 0; r < mpp.rows.size(); ++r) {
    if (mpp.At(r, "PSG_Id") == "NULL") {
      ++nullPsg;
      continue;
    }
    // The parts must stand in the same order as in mppKeys above: country, entity, category,
    // process id, subgroup, region. The column names differ between the two extracts, the order
    // may not.
    const std::string key = mpp.At(r, "Receiving_Country") + "|" + mpp.At(r, "Legal_Entity_Name") + "|" +
                            mpp.At(r, "Category") + "|" + mpp.At(r, "PSG_Id") + "|" + mpp.At(r, "Sub_Group_Id") +
                            "|" + mpp.At(r, "Region_Name");
    EXPECT_TRUE(mppKeys.count(key)) << key;
    // A shorter key than the one checked above, since the process-owner rows below are looked up
    // by country, entity and process id alone. Rows without a process id have been skipped, so
    // they never count as a mapping.
    mappedProcesses.insert(mpp.At(r, "Receiving_Country") + "|" + mpp.At(r, "Legal_Entity_Name") + "|" +
                           mpp.At(r, "PSG_Id"));
  }
  EXPECT_GT(nullPsg, 0u) << "some mapping rows without process id";

  // Process-owner rows are marked mapped exactly when the mapping report lists them.
  std::size_t unmapped = 0;
  for (std::size_t r = 0; r < pfp.rows.size(); ++r) {
    const bool listed = mappedProcesses.count(pfp.At(r, "Country_Name") + "|" + pfp.At(r, "Legal_Entity_Name") +
                                              "|" + pfp.At(r, "PSG_ID")) > 0;
    // Checks both ways at once: a listed process marked "N" fails just as an unlisted one marked
    // "Y" does.
    EXPECT_EQ(pfp.At(r, "Mappings(Y/N)"), listed ? "Y" : "N");
    unmapped += listed ? 0 : 1;
  }
  EXPECT_GT(unmapped, 0u);

  // Every CEF row assesses a product that a receiver gets, and the service rows'
  // flag is set exactly for active critical assessments.
  std::size_t critical = 0;
  for (std::size_t r = 0; r < cef.rows.size(); ++r) {
    const std::string key = cef.At(r, "countryname") + "|" + cef.At(r, "receiverlegalentity") + "|" +
                            cef.At(r, "categoryname") + "|" + cef.At(r, "subgroupid");
    auto it = cefFlag.find(key);
    // Must stop the test, because the iterator is dereferenced just below.
    ASSERT_NE(it, cefFlag.end()) << key;
    const bool isCef = cef.At(r, "isactive") == "Y" && cef.At(r, "criticalind") == "Y";
    EXPECT_EQ(it->second, isCef ? "Y" : "N") << key;
    critical += isCef;
    const std::string name = cef.At(r, "subgroupname");
    // Compares the part of the name before the first " - " with the product function, so "Cash -
    // Retail" is compared as "Cash". Without that separator find returns npos and substr keeps the
    // whole name.
    EXPECT_EQ(name.substr(0, name.find(" - ")), productOf[cef.At(r, "subgroupid")]);
  }
  EXPECT_EQ(cef.rows.size(), cefFlag.size()) << "one CEF row per receiver and product";
  EXPECT_GT(critical, 0u);
  // With the check before it, this makes sure that both critical and other assessments occur;
  // otherwise the flag comparison in the loop would have tested one value only.
  EXPECT_LT(critical, cef.rows.size());

  std::set<std::string> systemIds, staffNames;
  for (std::size_t r = 0; r < sys.rows.size(); ++r) systemIds.insert(sys.At(r, "System_Id"));
  for (const auto& s : systems) EXPECT_TRUE(systemIds.count(s)) << s;
  for (std::size_t r = 0; r < sta.rows.size(); ++r) staffNames.insert(sta.At(r, "Staff_Name"));
  EXPECT_EQ(staffNames.size(), sta.rows.size()) << "staff names are unique";
  for (const auto& s : staff) EXPECT_TRUE(staffNames.count(s)) << s;
}

TEST(DemogenShares, CountsFollowTheSetShares) {
  const std::int64_t n = 20000;
  const auto files = Gen(n, 5);
  const Table dv = Parse(Of(files, Kind::DV), "|");
  ASSERT_EQ(dv.rows.size(), static_cast<std::size_t>(n));
  // Count the rows by value, over all service rows, placeholder receivers included.
  std::map<std::string, int> types, statuses, active;
  std::map<std::string, std::set<std::string>> regions;  // region -> receiving countries
  std::set<std::string> entities, fmiClasses;
  int placeholder = 0;
  const std::set<std::string> placeholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                              "Dummy Country Offshore"};
  for (std::size_t r = 0; r < dv.rows.size(); ++r) {
    ++types[dv.At(r, "suppliertype")];
    ++statuses[dv.At(r, "status")];
    ++active[dv.At(r, "active")];
    const std::string& country = dv.At(r, "receivercountry");
    // Placeholder receivers are counted on their own and leave the loop here, so they add nothing
    // to the regions, countries and entities, whose numbers are bounded below.
    if (placeholders.count(country)) {
      ++placeholder;
      continue;
    }
    regions[dv.At(r, "region")].insert(country);
    entities.insert(country + "|" + dv.At(r, "receiverlegalentity"));
    if (dv.At(r, "suppliertype") == "FMI") {
      const std::string access = dv.At(r, "FMI_Access_Type");
      // True when the receiver and the supplier are the same entity in the same country. Access
      // then decides between internal and external, and this flag between direct and indirect:
      // "Direct" access with the same entity on both sides is "Internal Direct".
      const bool same = country + dv.At(r, "receiverlegalentity") ==
                        dv.At(r, "suppliercountry") + dv.At(r, "supplierlegalentity");
      if (access == "Direct") fmiClasses.insert(same ? "Internal Direct" : "Internal Indirect");
      if (access == "Third Party") fmiClasses.insert(same ? "External Direct" : "External Indirect");
    }
  }
  // Compares the counted values with a table of target percentages, in both directions: each
  // listed value must occur near its share, and no other value may occur.
  auto check = [&](const char* what, std::span<const Share> shares, const std::map<std::string, int>& counts) {
    SCOPED_TRACE(what);
    std::size_t seen = 0;
    for (const Share& s : shares) {
      auto it = counts.find(std::string(s.value));
      // An ASSERT inside a lambda leaves only the lambda, so the tables after a failed one are
      // still checked.
      ASSERT_NE(it, counts.end()) << s.value;
      // The tolerance is in percentage points. A share of 25 percent of 20000 rows means 5000
      // rows, and 4700 to 5300 pass.
      EXPECT_NEAR(100.0 * it->second / n, s.percent, 1.5) << s.value;
      ++seen;
    }
    // seen equals the number of listed shares when the loop has run through, so a further value
    // among the rows makes counts larger and fails here.
    EXPECT_EQ(counts.size(), seen) << "no value outside the share table";
  };
  check("suppliertype", SupplierTypeShares(), types);
  check("status", StatusShares(), statuses);
  check("active", ActiveShares(), active);
  EXPECT_EQ(types.size(), 7u);
  // The bound is tighter than for the shares above: 0.3 points of 20000 rows are 60 rows either
  // way.
  EXPECT_NEAR(100.0 * placeholder / n, PlaceholderReceiverPercent(), 0.3);
  EXPECT_GT(placeholder, 0);

  EXPECT_EQ(regions.size(), 4u);
  std::set<std::string> countries;
  // Merges the regions' countries into one set, so a country that appears under two regions counts
  // once in the bounds below.
  for (const auto& [region, cs] : regions) countries.insert(cs.begin(), cs.end());
  EXPECT_GE(countries.size(), 28u);
  EXPECT_LE(countries.size(), 34u);
  EXPECT_GE(entities.size(), 24u);
  EXPECT_LE(entities.size(), 60u);
  for (const char* c : {"DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES", "SAUDI ARABIA", "NEW YORK",
                        "UNITED STATES OF AMERICA"})
    EXPECT_TRUE(countries.count(c)) << c;
  EXPECT_EQ(fmiClasses.size(), 4u) << "all four FMI classifications occur";
}

TEST(DemogenValues, NullMarksMissingValuesAndNumbersRead) {
  const auto files = Gen(3000, 21);
  const Table dv = Parse(Of(files, Kind::DV), "|");
  // Values that a kind of supplier does not have are "NULL".
  struct Case {
    const char* type;
    const char* key;
  };
  const Case missing[] = {{"Teams", "contractid"},      {"Teams", "FMI_Access_Type"}, {"TPS", "slaid"},
                          {"TPS", "buildingid"},        {"IGS", "systemshublocation"}, {"Systems", "teamsme"},
                          {"IGS", "FMI_CATEGORY_NAME"}, {"Teams", "FMI_Transaction_Volume"}};
  for (const Case& c : missing) {
    int seen = 0;
    for (std::size_t r = 0; r < dv.rows.size(); ++r) {
      if (dv.At(r, "suppliertype") != c.type) continue;
      ++seen;
      ASSERT_EQ(dv.At(r, c.key), "NULL") << c.type << " " << c.key;
    }
    // Without this check a supplier type that never occurs would pass, as the loop would have
    // compared nothing.
    EXPECT_GT(seen, 0) << c.type;
  }
  int nullFte = 0, nullPsg = 0, nullStatus = 0;
  for (std::size_t r = 0; r < dv.rows.size(); ++r) {
    const std::string& fte = dv.At(r, "servicefte");
    if (fte == "NULL") {
      ++nullFte;
    } else {
      std::size_t used = 0;
      // stod throws when the text does not start with a number, which also fails the test, and it
      // stops silently at the first character it cannot use. Comparing used with the length
      // catches that: "1.5x" gives 3 used of 4 characters.
      const double v = std::stod(fte, &used);
      EXPECT_EQ(used, fte.size()) << fte;
      EXPECT_GE(v, 0.0);
    }
    nullPsg += dv.At(r, "psgid") == "NULL";
    nullStatus += dv.At(r, "status") == "NULL";
    const std::string& type = dv.At(r, "suppliertype");
    // rfind with position 0 matches only at the start, so this takes in FMI, FMI_System and
    // FMI_TPS alike.
    if (type.rfind("FMI", 0) == 0) {
      EXPECT_NE(dv.At(r, "FMI_CATEGORY_NAME"), "NULL");
      const std::string& vol = dv.At(r, "FMI_Transaction_Volume");
      // A volume may consist of digits only, so "NULL", a sign or a decimal point fails.
      EXPECT_EQ(vol.find_first_not_of("0123456789"), std::string::npos) << vol;
    }
  }
  EXPECT_GT(nullFte, 0);
  EXPECT_GT(nullPsg, 0);
  EXPECT_GT(nullStatus, 0);

  const Table fte = Parse(Of(files, Kind::FTE), "|");
  for (std::size_t r = 0; r < fte.rows.size(); ++r) {
    for (const char* k : {"fte", "latitude", "longitude"}) {
      const std::string& v = fte.At(r, k);
      std::size_t used = 0;
      (void)std::stod(v, &used);
      EXPECT_EQ(used, v.size()) << k << " " << v;
    }
    // The import keeps whole FTE figures: the file holds what is kept.
    const std::string& v = fte.At(r, "fte");
    // Stricter than the number check above: "12" passes, while "12.0" is a number but fails
    // because of its point.
    EXPECT_TRUE(!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) << "fte " << v;
  }
  // The leading delimiter ties the search to the start of a field, so a NULL in the middle of a
  // value does not count.
  for (Kind k : {Kind::DV, Kind::CEF, Kind::MPP, Kind::SYS})
    EXPECT_NE(Of(files, k).content.find("|NULL"), std::string::npos) << Prefix(k);
}

// The awkward values the analysis views must cope with all occur in a demo-size set.
TEST(DemogenValues, AwkwardTextsAndPairingsOccur) {
  const auto files = Gen(2000, 1);
  const Table dv = Parse(Of(files, Kind::DV), "|");
  std::set<std::string> statuses, fmiIds;
  std::map<std::string, bool> seen;  // what -> found
  // Once a name is found it stays found, whatever later rows give. A name that is marked but never
  // hit is stored as false.
  auto mark = [&](const std::string& what, bool hit) { seen[what] = seen[what] || hit; };
  auto family = [](const std::string& v) {  // "<family> - <name>" with a non-empty family
    const auto d = v.find(" - ");
    // Position 0 means that nothing stands before the separator. "Ops - Pay" has it at 3 and
    // counts, " - Pay" at 0 and does not.
    return d != std::string::npos && d > 0;
  };
  for (std::size_t r = 0; r < dv.rows.size(); ++r) {
    statuses.insert(dv.At(r, "status"));
    const std::string& type = dv.At(r, "suppliertype");
    if (type == "FMI") fmiIds.insert(dv.At(r, "supplierid"));
    const std::string& owner = dv.At(r, "pfpprocessowner");
    const std::string& product = dv.At(r, "productfunction");
    const std::string& category = dv.At(r, "categoryname_");
    mark("owner family", family(owner));
    mark("owner dash first", !owner.empty() && owner[0] == '-');
    mark("product family", family(product));
    mark("product dash first", !product.empty() && product[0] == '-');
    mark("category comma", category.find(',') != std::string::npos);
    mark("category ampersand", category.find('&') != std::string::npos);
    mark("category apostrophe", category.find('\'') != std::string::npos);
    const auto slash = category.find('/');
    // The length test comes first so that a slash at the end of the category reads nothing behind
    // it. The cast is needed because islower is undefined for a negative char, which a byte above
    // 127 may be.
    mark("category slash lower", slash != std::string::npos && slash + 1 < category.size() &&
                                     std::islower(static_cast<unsigned char>(category[slash + 1])));
    mark("IGS slaid NULL", type == "IGS" && dv.At(r, "slaid") == "NULL");
    mark("IGS iscrefid NULL", type == "IGS" && dv.At(r, "iscrefid") == "NULL");
    mark("TPS contractid NULL", type == "TPS" && dv.At(r, "contractid") == "NULL");
    mark("Systems systemexternalyn NULL", type == "Systems" && dv.At(r, "systemexternalyn") == "NULL");
  }
  // FMI_System and FMI_TPS rows whose subgroup is an FMI's supplier id.
  for (std::size_t r = 0; r < dv.rows.size(); ++r) {
    // This needs a pass of its own, after fmiIds is complete: an FMI row may stand further down
    // than the row that refers to it.
    const std::string& type = dv.At(r, "suppliertype");
    if (type == "FMI_System" || type == "FMI_TPS")
      mark(type + " pairs", fmiIds.count(dv.At(r, "subgroupid")) > 0);
  }
  for (const char* what : {"owner family", "owner dash first", "product family", "product dash first",
                           "category comma", "category ampersand", "category apostrophe", "category slash lower",
                           "IGS slaid NULL", "IGS iscrefid NULL", "TPS contractid NULL",
                           "Systems systemexternalyn NULL", "FMI_System pairs", "FMI_TPS pairs"})
    EXPECT_TRUE(seen[what]) << what;
  // The comparison is exact, so "V" and "v" are two statuses and both must occur, as must the
  // empty one.
  for (const char* st : {"V", "E", "C", "I", "NULL", "v", "VC", ""}) EXPECT_TRUE(statuses.count(st)) << "status " << st;

  // Process ids repeat over rows; with "," as delimiter a comma inside a value never splits a line.
  std::map<std::string, int> psg;
  for (std::size_t r = 0; r < dv.rows.size(); ++r) ++psg[dv.At(r, "psgid")];
  // "NULL" is left out because it surely repeats; only a real process id on two or more rows
  // counts.
  EXPECT_TRUE(std::any_of(psg.begin(), psg.end(), [](const auto& kv) { return kv.first != "NULL" && kv.second > 1; }));
  // The generated files are temporaries that live until the end of this statement. That is long
  // enough, since Parse copies what it keeps.
  const Table comma = Parse(Of(Gen(300, 1, ","), Kind::DV), ",");
  for (const auto& row : comma.rows) ASSERT_EQ(row.size(), comma.header.size());
}

// The cases the analysis and view pages must show occur in every set of
// demo size, the browser walks' and the README's included.
TEST(DemogenValues, DemoSizeSetsCarryTheViewCases) {
  struct Set {
    std::int64_t rows;
    std::uint64_t seed;
  };
  // A fresh set of seen cases is built for each size, so even the 300 rows must carry every case
  // on their own.
  for (const Set& set : {Set{800, 3}, Set{5000, 1}, Set{300, 11}}) {
    SCOPED_TRACE("rows " + std::to_string(set.rows) + " seed " + std::to_string(set.seed));
    const Table dv = Parse(Of(Gen(set.rows, set.seed), Kind::DV), "|");
    ASSERT_EQ(dv.rows.size(), static_cast<std::size_t>(set.rows));
    std::set<std::string> seen;
    // Takes the hit first and the name second, the other way round from mark in the test above,
    // and stores only names that were hit.
    auto mark = [&](bool hit, const std::string& what) {
      if (hit) seen.insert(what);
    };
    std::map<std::string, double> fteByCategory, fteByLocation;
    std::map<std::string, std::set<std::string>> vendorOf;  // FMI_TPS subgroupid -> supplier names
    std::map<std::string, std::string> fmiName;             // FMI supplierid -> name
    std::map<std::string, std::set<std::string>> fmiProducts;  // category -> product functions of FMI rows
    std::set<std::string> contractCombos;
    const std::set<std::string> intra = {"HONG KONG", "SINGAPORE", "UNITED ARAB EMIRATES", "UNITED KINGDOM",
                                         "UNITED STATES OF AMERICA"};
    for (std::size_t r = 0; r < dv.rows.size(); ++r) {
      auto at = [&](const char* k) -> const std::string& { return dv.At(r, k); };
      const std::string& type = at("suppliertype");
      const bool active = at("active") == "Y";
      // Only a capital "Y" counts as yes. The lower-case "y" that some rows carry on purpose
      // therefore reads as no: an IGS row with "y" in slainplace has the barrier "No SLA".
      auto y = [&](const char* k) { return at(k) == "Y"; };
      // Barrier of the row by the report's rules.
      std::string barrier;
      if (type == "IGS" || type == "FMI") {
        // The first missing condition names the barrier: without an SLA in place compliance is not
        // looked at. "Y" and "N" give "Non-Compliant SLA", "Y" and "Y" give none.
        barrier = !y("slainplace") ? "No SLA" : !y("slaocircompliant") ? "Non-Compliant SLA" : "";
      } else if (type == "Teams") {
        // A DOI alone clears the barrier for Teams. Without one, an SLA that is both in place and
        // compliant gives "No DOI and SLA"; anything else, a missing SLA included, gives "No DOI
        // and Non-Compliant SLA".
        barrier = y("doi") ? "" : y("slainplace") && y("slaocircompliant") ? "No DOI and SLA" : "No DOI and Non-Compliant SLA";
      } else if (type == "TPS" || type == "FMI_TPS") {
        // Tests for other than "N", not for "Y", so "y", "NULL" and an empty value count as
        // critical too. A critical contract that is available and language-proofed but has "N" in
        // contractmeetspra ends up as "Contract Not Ready for Resolution".
        if (at("contractresolutioncritical") != "N")
          barrier = !y("contractavailable") ? "No Contract"
                    : y("contractresolutionlangproofed") && y("contractmeetspra") ? ""
                                                                                   : "Contract Not Ready for Resolution";
      }
      // Barriers count on active rows only, so a barrier found solely on inactive rows leaves its
      // case missing at the end.
      if (active && !barrier.empty()) seen.insert("barrier " + barrier);
      for (const char* k : {"doi", "slainplace", "slaocircompliant", "pfpcritical", "contractresolutioncritical",
                            "contractresolutionlangproofed", "systemexternalyn"})
        mark(at(k) == "y", std::string("lower-case y ") + k);
      // Empty and "NULL" are separate cases here, both for slaid and in the checks that follow.
      mark(at("slaid") == "" && type == "IGS", "slaid empty");
      mark(at("slaid") == "NULL" && type == "IGS", "slaid NULL");
      mark(at("doi") == "" && type == "Teams", "doi empty");
      // The in-entity summary's "TeamWithDOI" slice counts these.
      mark(at("doi") == "Y" && type == "Teams" && active, "active Teams with DOI");
      mark(at("systemexternalyn") == "" && type == "Systems", "systemexternalyn empty");
      mark(at("pfpprocessowner") == "" && active, "no process owner");
      mark(at("servicefte") == "2.5", "servicefte 2.5");
      const std::string& contract = at("contractid");
      if (contract != "NULL") {
        // Splits the contract ids into those made of digits alone and those with any other
        // character; both kinds must occur.
        mark(contract.find_first_not_of("0123456789") == std::string::npos, "numeric contract id");
        mark(contract.find_first_not_of("0123456789") != std::string::npos, "other contract id");
      }
      if (type == "TPS" || type == "FMI_TPS") {
        std::string combo;
        for (const char* k : {"contractresolutioncritical", "contractavailable", "contractresolutionlangproofed",
                              "contractmeetspra"})
          combo += at(k) == "Y" || at(k) == "N" ? at(k) : "?";
        if (combo.find('?') == std::string::npos) contractCombos.insert(combo);
      }
      const std::string& category = at("categoryname_");
      mark(category.find('-') != std::string::npos, "hyphenated category");
      mark(std::count(category.begin(), category.end(), '-') > 1, "category with several hyphens");
      const std::string& sc = at("suppliercountry");
      const std::string& sle = at("supplierlegalentity");
      if (type == "IGS" && sle == "Aldermoor Bank" && active) seen.insert("IGS Aldermoor Bank " + sc);
      const bool gbs = sle.find("Zediv") != std::string::npos || sle.find("Global Business Services") != std::string::npos;
      mark(sle.find("Zediv") != std::string::npos, "Zediv entity");
      mark(sle.find("Global Business Services") != std::string::npos, "Global Business Services entity");
      for (const char* k : {"receiverlegalentity", "supplierlegalentity"})
        EXPECT_EQ(at(k).find(" ~ "), std::string::npos) << at(k);
      if (at("receivercountry") == "JERSEY C.I.") seen.insert("received in JERSEY C.I. " + type);
      if (sc == "JERSEY C.I.") seen.insert("supplied from JERSEY C.I. " + type);
      // The "NULL" test has to come before stod, which would throw on that text. Inactive rows do
      // not enter the sums.
      if (active && at("servicefte") != "NULL") {
        const double fte = std::stod(at("servicefte"));
        fteByCategory[category] += fte;
        // The prefix keeps the business-service entities apart from the other suppliers of the
        // same country: "GBS INDIA" and "INDIA" are two locations with a sum each.
        fteByLocation[(gbs ? "GBS " : "") + sc] += fte;
      }
      if (type == "FMI_TPS") vendorOf[at("subgroupid")].insert(at("suppliername"));
      if (type == "FMI") {
        fmiName[at("supplierid")] = at("suppliername");
        fmiProducts[category].insert(at("productfunction"));
        // The same comparison of receiver and supplier as in the shares test, here combined with
        // the active flag, so eight cases arise: internal or external, direct or indirect, active
        // or not.
        const bool same = at("receivercountry") + at("receiverlegalentity") == sc + sle;
        const std::string access = at("FMI_Access_Type");
        const std::string amount = at("FMI_Transaction_Amount");
        if (access == "Direct" || access == "Third Party")
          seen.insert(std::string(access == "Direct" ? "internal" : "external") + (same ? " direct " : " indirect ") +
                      at("active"));
        // Needs a digit other than 0 after the point. In "1250.50" the point is at 4 and the last
        // such digit at 5, so it counts; in "1250.00" the last character that is not 0 is the
        // point itself, so it does not.
        mark(amount.find('.') != std::string::npos && amount.find_last_not_of('0') > amount.find('.'),
             "fractional FMI amount");
      }
    }
    // Vendor links: an FMI_TPS row names an FMI by its id, under one vendor's name.
    for (const auto& [subgroup, names] : vendorOf) {
      auto fmi = fmiName.find(subgroup);
      // A subgroup that is no FMI's supplier id is no vendor link and is left out of both checks
      // below.
      if (fmi == fmiName.end()) continue;
      EXPECT_EQ(names.size(), 1u) << "one supplier name per linked FMI: " << subgroup;
      // The link counts as a case only if the vendor's name differs from the FMI's own, so that a
      // page showing the wrong one of the two can be told apart.
      mark(*names.begin() != fmi->second, "FMI vendor link");
    }
    // Equality with a set holding just the empty string means that every FMI row of the category
    // lacks a product function; one filled row is enough to break it.
    for (const auto& [category, products] : fmiProducts)
      mark(products == std::set<std::string>{""}, "FMI category without product function");
    // FTE sums just at and just above the charts' bound of 0.44.
    for (const auto* sums : {&fteByCategory, &fteByLocation}) {
      const char* what = sums == &fteByCategory ? "category" : "location";
      for (const auto& [key, sum] : *sums) {
        // The sums are built from doubles, which cannot hold 0.44 exactly, so they are compared
        // within a tiny margin instead of with ==.
        mark(std::fabs(sum - 0.44) < 1e-9, std::string(what) + " at 0.44");
        mark(std::fabs(sum - 0.45) < 1e-9, std::string(what) + " at 0.45");
      }
    }
    std::vector<std::string> want = {"No SLA", "Non-Compliant SLA", "No DOI and SLA", "No DOI and Non-Compliant SLA",
                                     "No Contract", "Contract Not Ready for Resolution"};
    // Runs before the other names are added, because it puts the prefix before everything the list
    // holds at that moment.
    for (std::string& b : want) b = "barrier " + b;
    for (const char* k : {"doi", "slainplace", "slaocircompliant", "pfpcritical", "contractresolutioncritical",
                          "contractresolutionlangproofed", "systemexternalyn"})
      want.push_back(std::string("lower-case y ") + k);
    for (const char* c : {"HONG KONG", "SINGAPORE", "UNITED ARAB EMIRATES", "UNITED KINGDOM",
                          "UNITED STATES OF AMERICA", "INDIA"})
      want.push_back(std::string("IGS Aldermoor Bank ") + c);
    for (const char* t : {"Teams", "IGS", "FMI"}) {
      want.push_back(std::string("received in JERSEY C.I. ") + t);
      want.push_back(std::string("supplied from JERSEY C.I. ") + t);
    }
    for (const char* c : {"internal direct ", "internal indirect ", "external direct ", "external indirect "})
      for (const char* a : {"Y", "N"}) want.push_back(std::string(c) + a);
    for (const char* w : {"slaid empty", "slaid NULL", "doi empty", "active Teams with DOI", "systemexternalyn empty", "no process owner",
                          "servicefte 2.5", "numeric contract id", "other contract id", "hyphenated category",
                          "category with several hyphens", "Zediv entity", "Global Business Services entity",
                          "fractional FMI amount", "FMI vendor link", "FMI category without product function",
                          "category at 0.44", "category at 0.45", "location at 0.44", "location at 0.45"})
      want.push_back(w);
    // The names are matched as plain text, so a case renamed where it is marked must be renamed in
    // the list above as well. Each missing case is reported by its name.
    for (const std::string& w : want) EXPECT_TRUE(seen.count(w)) << w;
    // Four flags with two values each make 2 * 2 * 2 * 2 = 16 combinations.
    EXPECT_EQ(contractCombos.size(), 16u) << "every combination of the four contract flags";
  }
}

TEST(DemogenDisk, WritesTheSameBytesAsInMemoryAndReportsFailures) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("demogen_test_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left. It also means that neither
  // this folder nor "sub" exists, so GenerateToDir has to create both.
  std::filesystem::remove_all(dir);
  Options o;
  o.rows = 800;
  o.seed = 4;
  std::vector<Written> written;
  toolkit::Error e = GenerateToDir(o, (dir / "sub").string(), written);
  ASSERT_FALSE(e) << e.Text();
  // Must use the same rows, seed and delimiter as the options above, since the files on disk are
  // compared with these byte for byte.
  const auto files = Gen(800, 4);
  ASSERT_EQ(written.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(written[i].kind, files[i].kind);
    EXPECT_EQ(std::filesystem::path(written[i].path).filename(), files[i].name);
    EXPECT_EQ(written[i].rows, files[i].rows);
    EXPECT_EQ(written[i].bytes, files[i].content.size());
    // Binary mode stops the stream from translating line ends, which would hide a difference on
    // platforms that do so.
    std::ifstream in(written[i].path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(ss.str() == files[i].content);
  }

  // A folder below a regular file cannot be made.
  { std::ofstream(dir / "plain") << "x"; }
  // Dropping the results of the first call makes the check for an empty list below speak of the
  // failed call alone. The file written just before is closed by then, as its stream is a
  // temporary that ends with its statement.
  written.clear();
  e = GenerateToDir(o, (dir / "plain" / "out").string(), written);
  EXPECT_TRUE(e);
  EXPECT_TRUE(written.empty());
  std::filesystem::remove_all(dir);

  struct Bad {
    std::int64_t rows;
    const char* delim;
  };
  // Each entry breaks one rule: a negative row count, one row above the limit, and delimiters that
  // are empty, a letter or longer than one character.
  for (const Bad& b : {Bad{-1, "|"}, Bad{kMaxRows + 1, "|"}, Bad{10, ""}, Bad{10, "x"}, Bad{10, "||"}}) {
    Options bad;
    bad.rows = b.rows;
    bad.delimiter = b.delim;
    std::vector<File> out;
    EXPECT_TRUE(Validate(bad)) << b.rows << " " << b.delim;
    // Generate must refuse the options by itself, without the caller having run Validate, and must
    // leave the output empty.
    EXPECT_TRUE(Generate(bad, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(DemogenDisk, ZeroRowsGiveHeaderOnlyServiceAndMappingFiles) {
  const auto files = Gen(0, 1);
  // STA and SYS are not in the list, so this test says nothing about their rows when no service
  // rows are asked for.
  for (Kind k : {Kind::DV, Kind::CEF, Kind::FTE, Kind::MPP, Kind::PFP}) {
    const File& f = Of(files, k);
    EXPECT_EQ(f.rows, 0) << Prefix(k);
    // A single newline is the header's own, so the file has no line after it.
    EXPECT_EQ(std::count(f.content.begin(), f.content.end(), '\n'), 1) << Prefix(k);
  }
}

// The CEF report rows: one per receiving country and subgroup of the CEF
// extract (so the product detail finds them), a date or "NULL", and the
// same bytes for the same options.
TEST(DemogenCefReport, OneRowPerAssessedCountryAndSubgroup) {
  Options o;
  o.rows = 3000;
  o.seed = 5;
  const std::vector<File> files = Gen(o.rows, o.seed);
  const Table cef = Parse(Of(files, Kind::CEF), "|");
  // Pairs of country and subgroup. Two receiving entities of one country that are assessed for the
  // same subgroup give two CEF rows but one pair here, and so one report row.
  std::set<std::pair<std::string, std::int64_t>> want;
  for (std::size_t r = 0; r < cef.rows.size(); ++r) {
    // The id is text in the extract and a number in the JSON, so both sides are turned into an
    // integer before they are compared.
    want.insert({cef.At(r, "countryname"), std::stoll(cef.At(r, "subgroupid"))});
  }
  ASSERT_FALSE(want.empty());

  std::string json, again;
  // These calls return an Error, so false means success. The report is built from the options
  // alone, and the extract above matches it only because both use the same rows and seed.
  ASSERT_FALSE(CefReportJson(o, json));
  ASSERT_FALSE(CefReportJson(o, again));
  EXPECT_EQ(json, again);
  toolkit::Value v;
  ASSERT_FALSE(toolkit::Unjson(json, v));
  ASSERT_TRUE(v.AsList());
  std::set<std::pair<std::string, std::int64_t>> got;
  int dated = 0, none = 0;
  for (const toolkit::Value& row : v.AsList()->items()) {
    const toolkit::M m = row.ToMap();
    EXPECT_EQ(m.size(), 11u);
    EXPECT_FALSE(m.GetString("receiverlegalentity").empty());
    EXPECT_FALSE(m.GetString("subgroupname").empty());
    const toolkit::Value subgroup = m.Get("subgroupid");
    const double* id = subgroup.AsDouble();
    ASSERT_TRUE(id);
    // insert reports false when the pair is already there, so a country and subgroup listed twice
    // fails here; the comparison of the sets at the end could not show it.
    EXPECT_TRUE(got.insert({m.GetString("countryname"), static_cast<std::int64_t>(*id)}).second);
    const std::string last = m.GetString("lastcefassmtdate");
    toolkit::Time t;
    if (last == "NULL") {
      // A row that was never assessed holds the text "NULL" as its last date but a real JSON null
      // as its next one.
      EXPECT_TRUE(m.Get("nextcefassmtdate").IsNil());
      ++none;
    } else {
      EXPECT_TRUE(toolkit::Time::ParseRFC3339(last, t)) << last;
      // Dates written year first sort as text in the order of time, so plain string comparison is
      // enough. A time after the day does no harm: "2018-12-31T00:00:00Z" is still below
      // "2019-01-01".
      EXPECT_GE(last, "2016-01-01");
      EXPECT_LT(last, "2019-01-01");
      ++dated;
    }
  }
  // Equal sets mean that no assessed pair is missing from the report and none is added.
  EXPECT_EQ(got, want);
  EXPECT_GT(dated, none);
  EXPECT_GT(none, 0);

  o.rows = -1;
  EXPECT_TRUE(CefReportJson(o, json));
}

// The lists of last and next assessments: dated rows of the report, the
// newest last dates newest first, the latest-due next dates soonest first.
TEST(DemogenCefReport, ListsOfLastAndNextAssessments) {
  Options o;
  o.rows = 3000;
  o.seed = 5;
  std::string report, last, next;
  ASSERT_FALSE(CefReportJson(o, report));
  // The same options as for the report, because the expected lists are worked out from the
  // report's rows below.
  ASSERT_FALSE(CefReportJson(o, last, CefFile::LastList));
  ASSERT_FALSE(CefReportJson(o, next, CefFile::NextList));
  toolkit::Value r, l, n;
  ASSERT_FALSE(toolkit::Unjson(report, r));
  ASSERT_FALSE(toolkit::Unjson(last, l));
  ASSERT_FALSE(toolkit::Unjson(next, n));
  std::vector<std::string> lastDates, nextDates;
  for (const toolkit::Value& row : r.AsList()->items()) {
    const toolkit::M m = row.ToMap();
    // Undated rows belong in neither list, so they are left out before sorting; the text "NULL"
    // would otherwise sort above every date.
    if (m.GetString("lastcefassmtdate") == "NULL") continue;
    lastDates.push_back(m.GetString("lastcefassmtdate"));
    nextDates.push_back(m.GetString("nextcefassmtdate"));
  }
  // Sorting through reverse iterators puts the largest value first, so the newest date leads.
  std::sort(lastDates.rbegin(), lastDates.rend());
  std::sort(nextDates.rbegin(), nextDates.rend());
  // Keeps the 40 newest. The report must have at least 40 dated rows: with fewer, resize would add
  // empty strings and the comparison at the end would fail.
  lastDates.resize(40);
  nextDates.resize(40);
  // The 40 latest dates are chosen first and only then turned round. With January, February and
  // March and room for two, the last list would read March, February and the next list February,
  // March. Sorting upwards from the start would pick January and February instead.
  std::reverse(nextDates.begin(), nextDates.end());
  std::vector<std::string> gotLast, gotNext;
  for (const toolkit::Value& row : l.AsList()->items()) {
    // Each list carries only its own date: the field of the other one must be absent, not merely
    // null.
    EXPECT_FALSE(row.ToMap().Has("nextcefassmtdate"));
    gotLast.push_back(row.ToMap().GetString("lastcefassmtdate"));
  }
  for (const toolkit::Value& row : n.AsList()->items()) {
    EXPECT_FALSE(row.ToMap().Has("lastcefassmtdate"));
    gotNext.push_back(row.ToMap().GetString("nextcefassmtdate"));
  }
  // Compares order as well as content. Only dates are compared, so rows that share a date may
  // stand in either order.
  EXPECT_EQ(gotLast, lastDates);
  EXPECT_EQ(gotNext, nextDates);
}

}  // namespace
}  // namespace demogen
