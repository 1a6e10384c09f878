// The 2016 edition's extracts: their layouts, the same rows as live's of the
// same seed, and the cases its pages and run need.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demogen/demogen.h"

namespace demogen {
namespace {

// Tests the 2016 edition by generating extracts in memory, splitting them back into tables and
// comparing those with the declared layouts, with the live edition and with expected values.
// Gen2016 makes the files, Of2016 picks one by kind, and Parse2016 uses Split2016 to build a
// Table2016 that is read by row number and column key. The tests cover the column lists, the line
// shape under four delimiters, equality with live row by row, the values that must occur, and the
// files on disk. Fixed seeds make the outcomes repeatable.
std::vector<std::string> Split2016(const std::string& line, const std::string& delim) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = line.find(delim, start);
    // The rest of the line is always pushed, even when empty, so "a||" split at "|" gives "a", ""
    // and "". An empty line therefore gives one empty field, not none.
    if (pos == std::string::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, pos - start));
    // delim must not be empty: find would then match at start itself and the loop would never move
    // on.
    start = pos + delim.size();
  }
}

// One parsed extract. col maps a header key to its index in a row, so tests do not depend on
// column positions.
struct Table2016 {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::map<std::string, std::size_t> col;
  // An unknown key throws std::out_of_range from col.at, while r and the width of the row are not
  // checked.
  const std::string& At(std::size_t r, const std::string& key) const { return rows[r][col.at(key)]; }
  // Gives the distinct values of a column, so it shows whether a value occurs but not how often.
  std::set<std::string> Values(const std::string& key) const {
    std::set<std::string> v;
    for (std::size_t r = 0; r < rows.size(); ++r) v.insert(At(r, key));
    return v;
  }
};

Table2016 Parse2016(const std::string& content, const std::string& delim) {
  Table2016 t;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto fields = Split2016(line, delim);
    // An empty header marks the first line. Split2016 returns at least one field, so later lines
    // go to the rows.
    if (t.header.empty()) {
      t.header = std::move(fields);
    } else {
      t.rows.push_back(std::move(fields));
    }
  }
  // If a key stood twice in the header, the later index would win, which is one reason the layout
  // test asks for distinct keys.
  for (std::size_t i = 0; i < t.header.size(); ++i) t.col[t.header[i]] = i;
  return t;
}

// Serves both editions despite its name. The check is an EXPECT because gtest's ASSERT macros need
// a function returning void; after an error the caller still gets whatever is in files.
std::vector<File> Gen2016(Edition e, std::int64_t rows, std::uint64_t seed, std::string delim = "|") {
  Options o;
  o.rows = rows;
  o.seed = seed;
  o.delimiter = std::move(delim);
  o.edition = e;
  std::vector<File> files;
  const toolkit::Error err = Generate(o, files);
  EXPECT_FALSE(err) << err.Text();
  return files;
}

// The result refers into files, so the vector must outlive it. With an absent kind the test is
// marked failed and the first file stands in, which needs a vector that is not empty.
const File& Of2016(const std::vector<File>& files, Kind k) {
  for (const File& f : files)
    if (f.kind == k) return f;
  ADD_FAILURE() << "no file of kind " << Prefix(k);
  return files.front();
}

TEST(Demogen2016Layouts, KindsFileNamesColumnCountsAndPositions) {
  // Must be fatal: std::equal below walks four entries of the second range without knowing where
  // it ends.
  ASSERT_EQ(KindsOf(Edition::Y2016).size(), 4u);
  EXPECT_TRUE(std::equal(k2016Kinds.begin(), k2016Kinds.end(), KindsOf(Edition::Y2016).begin()));
  EXPECT_EQ(KindsOf(Edition::Live).size(), kAllKinds.size());
  struct Case {
    Kind kind;
    const char* file;
    std::size_t columns;
    std::vector<std::pair<std::size_t, const char*>> at;  // 1-based position, key
  };
  const Case cases[] = {
      {Kind::DV, "DV_2016_demo.txt", 85,
       {{1, "receivercountry"}, {3, "categoryname_"}, {8, "suppliertype"}, {12, "teamunitheadname"},
        {15, "igsunitheadname"}, {16, "psgid"}, {26, "itbusiness"}, {27, "itameuc"}, {28, "globalteamname"},
        {41, "teamtotal"}, {42, "ftepercentage"}, {50, "Slaparentreference"}, {58, "servicefte"},
        {59, "active"}, {60, "status"}, {80, "functionname"}, {81, "systemexternalyn"},
        {85, "Global_Process_Owner"}}},
      {Kind::CEF, "CEF_2016_demo.txt", 33,
       {{1, "subgroupid"}, {6, "categoryname"}, {7, "countryname"}, {8, "receiverlegalentity"},
        {9, "isactive"}, {21, "regionname"}, {30, "natureoffunctionimpact#ofcustomeraccounts"},
        {33, "isfunctionmandatedascritical"}}},
      {Kind::FTE, "FTE_2016_demo.txt", 7,
       {{1, "teamfunctionname"}, {2, "teamlocationbuilding"}, {5, "country"}, {6, "legalentity"}, {7, "fte"}}},
      {Kind::PFP, "PFP_2016_demo.txt", 13, {{1, "Country_ID"}, {11, "PSG_ID"}, {13, "Mappings(Y/N)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(FileName(c.kind, Edition::Y2016), c.file);
    EXPECT_EQ(FileName(c.kind, Edition::Live), FileName(c.kind));
    const auto& cols = Columns(c.kind, Edition::Y2016);
    // Stops here on a wrong count, because the position checks index the list directly: position
    // 85 reads cols[84].
    ASSERT_EQ(cols.size(), c.columns);
    EXPECT_EQ(std::set<std::string>(cols.begin(), cols.end()).size(), cols.size()) << "keys are distinct";
    for (const auto& [pos, key] : c.at) EXPECT_EQ(cols[pos - 1], key) << "position " << pos;
  }
  // The DV layout has none of live's region, function type, product level,
  // e-mail and FMI columns.
  for (const std::string& key : Columns(Kind::DV, Edition::Y2016)) {
    // The search is case-sensitive, hence a second line for the spelling "FMi".
    EXPECT_EQ(key.find("FMI"), std::string::npos) << key;
    EXPECT_EQ(key.find("FMi"), std::string::npos) << key;
    EXPECT_EQ(key.find("mail"), std::string::npos) << key;
    EXPECT_NE(key, "region");
    EXPECT_NE(key, "functiontype");
    EXPECT_NE(key, "It_Business");
  }
  // The same column sets as live's for CEF and PFP; FTE a part of live's.
  for (Kind k : {Kind::CEF, Kind::PFP, Kind::FTE}) {
    // Membership is checked in one direction: a 2016 key must exist in live's layout, whatever its
    // position there.
    const auto& live = Columns(k);
    for (const std::string& key : Columns(k, Edition::Y2016))
      EXPECT_NE(std::find(live.begin(), live.end(), key), live.end()) << Prefix(k) << " " << key;
  }
  // Stronger than the loop above, as vector equality also covers the order and the number of
  // columns.
  EXPECT_EQ(Columns(Kind::PFP, Edition::Y2016), Columns(Kind::PFP));
  for (Kind k : {Kind::MPP, Kind::STA, Kind::SYS}) EXPECT_TRUE(Columns(k, Edition::Y2016).empty());
}

// The parameter is the delimiter, so the shape test runs once for each value in the list below.
class Demogen2016Shape : public ::testing::TestWithParam<std::string> {};

TEST_P(Demogen2016Shape, ExactHeaderAndColumnCountOnEveryLine) {
  const std::string delim = GetParam();
  const auto files = Gen2016(Edition::Y2016, 1500, 3, delim);
  ASSERT_EQ(files.size(), 4u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.kind, k2016Kinds[i]);
    EXPECT_EQ(f.name, FileName(f.kind, Edition::Y2016));
    const auto& cols = Columns(f.kind, Edition::Y2016);
    std::string header;
    // The delimiter goes before each key but the first, so three keys give a|b|c with no trailing
    // delimiter.
    for (std::size_t c = 0; c < cols.size(); ++c) header += (c ? delim : "") + cols[c];
    // The compared length includes the line end, so an extra column after the expected last one
    // fails as well.
    ASSERT_EQ(f.content.compare(0, header.size() + 1, header + "\n"), 0) << "exact header line";
    EXPECT_EQ(f.content.back(), '\n');
    EXPECT_EQ(f.content.find('\r'), std::string::npos);
    EXPECT_EQ(f.content.find("\n\n"), std::string::npos) << "no blank line: it would stop the import";
    const Table2016 t = Parse2016(f.content, delim);
    ASSERT_EQ(static_cast<std::int64_t>(t.rows.size()), f.rows);
    EXPECT_GT(f.rows, 0);
    for (std::size_t r = 0; r < t.rows.size(); ++r)
      ASSERT_EQ(t.rows[r].size(), cols.size()) << "line " << r + 2;
  }
  // The requested row count applies to DV; the other kinds only have to hold at least one row.
  EXPECT_EQ(Of2016(files, Kind::DV).rows, 1500);
}

INSTANTIATE_TEST_SUITE_P(Delimiters, Demogen2016Shape, ::testing::Values("|", ";", ",", "\t"),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the delimiters themselves cannot serve.
                           return info.param == "|"   ? std::string("Pipe")
                                  : info.param == ";" ? std::string("Semicolon")
                                  : info.param == "," ? std::string("Comma")
                                                      : std::string("Tab");
                         });

// Both editions' extracts of one seed hold the same rows: every column the
// two layouts share has the same value, row by row, but for the supplier
// types 2016 does not know and the technology entities' names.
TEST(Demogen2016Rows, SameRowsAsLiveOfTheSameSeed) {
  const auto live = Gen2016(Edition::Live, 1200, 11);
  const auto y2016 = Gen2016(Edition::Y2016, 1200, 11);
  // Turns live's entity name into the 2016 one. Only the first occurrence is replaced, and values
  // without it come back unchanged.
  auto tamsel = [](std::string v) {
    const auto at = v.find("Zediv");
    if (at != std::string::npos) v.replace(at, 5, "Tamsel");
    return v;
  };
  for (Kind k : k2016Kinds) {
    SCOPED_TRACE(Prefix(k));
    const Table2016 a = Parse2016(Of2016(live, k).content, "|");
    const Table2016 b = Parse2016(Of2016(y2016, k).content, "|");
    // The rows are paired by index from here on, so unequal counts must end the test.
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
      for (const std::string& key : b.header) {
        // This column has another key in live's layout, and without the translation it would be
        // skipped as missing.
        const std::string liveKey = key == "itbusiness" ? "It_Business" : key;
        // Columns live lacks cannot be compared here; the values test below looks at those of the
        // DV layout.
        if (!a.col.count(liveKey)) continue;
        std::string want = tamsel(a.At(r, liveKey));
        // Live's "FMI_TPS" is expected as "TPS" and "FMI_System" as "Systems". Plain "FMI" passes
        // unchanged and is the stray type that the values test expects.
        if (key == "suppliertype") want = want == "FMI_TPS" ? "TPS" : want == "FMI_System" ? "Systems" : want;
        ASSERT_EQ(b.At(r, key), want) << "row " << r << " column " << key;
      }
    }
  }
  // Same seed, same bytes; another seed, other bytes.
  const auto again = Gen2016(Edition::Y2016, 1200, 11);
  const auto other = Gen2016(Edition::Y2016, 1200, 12);
  for (std::size_t i = 0; i < y2016.size(); ++i) {
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole extracts on a mismatch.
    EXPECT_TRUE(y2016[i].content == again[i].content) << y2016[i].name;
    EXPECT_FALSE(y2016[i].content == other[i].content) << y2016[i].name;
  }
}

TEST(Demogen2016Values, TheCasesOfTheRunAndPagesArePresent) {
  // Rare values must turn up among these rows, so changing the seed or the row count can fail the
  // checks below without any change of layout.
  const auto files = Gen2016(Edition::Y2016, 5000, 1);
  const Table2016 dv = Parse2016(Of2016(files, Kind::DV).content, "|");
  const Table2016 cef = Parse2016(Of2016(files, Kind::CEF).content, "|");
  const Table2016 fte = Parse2016(Of2016(files, Kind::FTE).content, "|");
  const Table2016 pfp = Parse2016(Of2016(files, Kind::PFP).content, "|");

  // Statuses, exact letters and stray spellings.
  const auto statuses = dv.Values("status");
  // Asks only that these occur, so further spellings would pass. The empty text and "NULL" are two
  // different values here.
  for (const char* s : {"V", "E", "C", "I", "", "v", "VC", "NULL"}) EXPECT_TRUE(statuses.count(s)) << "status " << s;
  // The four supplier types and one stray.
  EXPECT_EQ(dv.Values("suppliertype"), (std::set<std::string>{"IGS", "Teams", "TPS", "Systems", "FMI"}));
  // Flags of systems and inventory marks.
  const auto ext = dv.Values("systemexternalyn");
  for (const char* s : {"Y", "N", "NULL", ""}) EXPECT_TRUE(ext.count(s)) << "systemexternalyn " << s;
  const auto itam = dv.Values("itameuc");
  for (const char* s : {"Itam", "ITAM", "EUC"}) EXPECT_TRUE(itam.count(s)) << "itameuc " << s;
  EXPECT_EQ(dv.Values("itbusiness"), (std::set<std::string>{"IT", "Business", "NULL"}));
  // Missing ids are "NULL".
  for (const char* key : {"slaid", "contractid", "iscrefid", "psgid"})
    EXPECT_TRUE(dv.Values(key).count("NULL")) << key;

  std::map<std::string, int> receivers;  // receiving country -> rows
  std::set<std::string> gbsSuppliers, bankSupplierCountries, entities;
  std::map<std::string, int> psgRows;
  bool productWithBlankHyphen = false, productWithLeadingHyphen = false, categoryWithHyphen = false;
  for (std::size_t r = 0; r < dv.rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const std::string& type = dv.At(r, "suppliertype");
    const bool team = type == "IGS" || type == "Teams";
    ++receivers[dv.At(r, "receivercountry")];
    // A second counter under a prefixed key records the bank's rows per country. One such row for
    // NEW YORK raises both "NEW YORK" and "bank in NEW YORK".
    if (dv.At(r, "receiverlegalentity") == "Aldermoor Bank") ++receivers["bank in " + dv.At(r, "receivercountry")];
    const std::string& supplier = dv.At(r, "supplierlegalentity");
    // Entities from both sides of the row go into one set, which the CEF check below looks names
    // up in.
    entities.insert(supplier);
    entities.insert(dv.At(r, "receiverlegalentity"));
    if (supplier.find("Tamsel") != std::string::npos || supplier.find("Global Business Services") != std::string::npos)
      gbsSuppliers.insert(supplier);
    if (type == "IGS" && supplier == "Aldermoor Bank") bankSupplierCountries.insert(dv.At(r, "suppliercountry"));
    // Rows without an id are left out, or two of them would look like one process id used twice.
    if (dv.At(r, "psgid") != "NULL") ++psgRows[dv.At(r, "psgid")];
    const std::string& product = dv.At(r, "productfunction");
    productWithBlankHyphen |= product.find(" - ") != std::string::npos;
    // rfind with position 0 can match only at the start, so this is a test for a leading hyphen.
    productWithLeadingHyphen |= product.rfind("-", 0) == 0;
    categoryWithHyphen |= dv.At(r, "categoryname_").find(" - ") != std::string::npos;
    // The 2016 columns of its own: the IGS unit head on IGS rows, a team
    // name and an FTE percentage on team rows, "NULL" elsewhere.
    EXPECT_EQ(dv.At(r, "igsunitheadname") != "NULL", type == "IGS");
    // Comparing two truth values checks both directions: team rows must have a name, and other
    // rows must not.
    EXPECT_EQ(dv.At(r, "globalteamname") != "NULL", team);
    if (team) {
      // stoi throws on text such as "NULL", which gtest reports as a failure of this test.
      const int pct = std::stoi(dv.At(r, "ftepercentage"));
      EXPECT_TRUE(pct >= 10 && pct <= 100) << pct;
    } else {
      EXPECT_EQ(dv.At(r, "ftepercentage"), "NULL");
    }
  }
  // Test countries, and the three places the run's first step rewrites,
  // with the branch "Aldermoor Bank" received there.
  for (const char* c : {"Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore",
                        "DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES", "NEW YORK",
                        "bank in DUBAI INT FIN CENTRE (DIFC)", "bank in UNITED ARAB EMIRATES", "bank in NEW YORK"})
    EXPECT_GT(receivers[c], 0) << c;
  // Technology and shared-services entities; none under live's name.
  EXPECT_TRUE(std::any_of(gbsSuppliers.begin(), gbsSuppliers.end(),
                          [](const std::string& e) { return e.find("Tamsel") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(gbsSuppliers.begin(), gbsSuppliers.end(), [](const std::string& e) {
    return e.find("Global Business Services") != std::string::npos;
  }));
  // Searches the raw text of all four files, so the name is caught in whatever column it might
  // appear.
  for (const File& f : files) EXPECT_EQ(f.content.find("Zediv"), std::string::npos) << f.name;
  // "Aldermoor Bank" supplying from hub countries and from a country that is no hub.
  EXPECT_TRUE(bankSupplierCountries.count("SINGAPORE"));
  EXPECT_TRUE(bankSupplierCountries.count("INDIA"));
  // A process id on several rows.
  EXPECT_TRUE(std::any_of(psgRows.begin(), psgRows.end(), [](const auto& p) { return p.second > 1; }));
  // Labels with " - " and a leading "-".
  EXPECT_TRUE(productWithBlankHyphen);
  EXPECT_TRUE(productWithLeadingHyphen);
  EXPECT_TRUE(categoryWithHyphen);
  bool cefBlankHyphen = false;
  for (const std::string& n : cef.Values("subgroupname")) cefBlankHyphen |= n.find(" - ") != std::string::npos;
  EXPECT_TRUE(cefBlankHyphen);
  // The CEF rows name receiving entities of the service rows; both CEF
  // categories the run reads are there.
  for (const std::string& e : cef.Values("receiverlegalentity")) EXPECT_TRUE(entities.count(e)) << e;
  const auto cefCategories = cef.Values("categoryname");
  EXPECT_TRUE(cefCategories.count("Transaction Banking"));
  EXPECT_TRUE(cefCategories.count("Retail Products"));
  // FTE: whole numbers, as the import keeps them.
  ASSERT_FALSE(fte.Values("fte").empty());
  // Only digits are accepted, so "1.5", "-1" and "NULL" all fail.
  for (const std::string& v : fte.Values("fte"))
    EXPECT_TRUE(!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) << "fte " << v;
  EXPECT_EQ(pfp.Values("Mappings(Y/N)"), (std::set<std::string>{"Y", "N"}));
}

TEST(Demogen2016Disk, WritesTheFourFilesWithTheMemoryBytes) {
  // The process id in the folder name keeps test processes running at the same time apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("demogen2016_test_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since the folder's entries
  // are counted at the end.
  std::filesystem::remove_all(dir);
  Options o;
  o.rows = 700;
  o.seed = 4;
  o.edition = Edition::Y2016;
  std::vector<Written> written;
  const toolkit::Error e = GenerateToDir(o, dir.string(), written);
  ASSERT_FALSE(e) << e.Text();
  // Uses the rows and seed set in o, and the default "|" matches the delimiter o was left with, so
  // the bytes must be equal.
  const auto files = Gen2016(Edition::Y2016, 700, 4);
  // Fatal because the loop runs over files and uses the same index into written.
  ASSERT_EQ(written.size(), 4u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(written[i].kind, files[i].kind);
    EXPECT_EQ(std::filesystem::path(written[i].path).filename(), files[i].name);
    EXPECT_EQ(written[i].rows, files[i].rows);
    // Binary mode keeps the line ends as written, so the comparison is byte for byte.
    std::ifstream in(written[i].path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(ss.str() == files[i].content);
  }
  std::size_t inFolder = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++inFolder;
  EXPECT_EQ(inFolder, 4u) << "only the 2016 kinds are written";
  std::filesystem::remove_all(dir);

  // Zero rows: header lines only.
  for (const File& f : Gen2016(Edition::Y2016, 0, 1)) {
    EXPECT_EQ(f.rows, 0) << f.name;
    // One line end means the header is written even when there are no data rows.
    EXPECT_EQ(std::count(f.content.begin(), f.content.end(), '\n'), 1) << f.name;
  }
  // The CEF report rows are live's only.
  std::string json;
  // o still has the 2016 edition, so an error is expected, and json must stay empty.
  EXPECT_TRUE(CefReportJson(o, json));
  EXPECT_TRUE(json.empty());
}

}  // namespace
}  // namespace demogen
