// The 2016 supplier view's bubble maps (getdetailssupplier,
// getdetailssupplierexternal, getdefaultsupplier) and the data browser's
// deepest grid page and full export (getdata, getexceldefault) at size,
// each through the framework's route table over generated raw service
// records, against a plain read of the same raw records in the same run
// (one cursor, every document fetched and let go; ratio printed); and the
// raw tranche page's grid pages and Excel export the same way
// (--gtest_filter=*RawTranche*). For each export: the rows written (from its
// job record), rows per second, the parts, and the resident memory at its
// start, its peak and what it added: the embedded database keeps the
// collection in this process, so the start grows with the rows, while what
// the export adds should stay flat.
// Run: supplierview2016_bench [raw records, default 100000] [repeats, default 2]
// Built with the project, never run as a test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "measure.h"
#include "2016/controllers/ocirtranche.h"
#include "2016/controllers/ocirtranchev2.h"
#include "2016/controllers/supplierview.h"
#include "2016/webext/profile.h"
#include "docstore/docstore.h"
#include "edition/engines/splitexport.h"
#include "routefixture.h"
#include "toolkit/bytes.h"

namespace {

using bench::Clock;
using bench::Seconds;
using bench::CpuSeconds;
using bench::StepMemory;

using toolkit::M;
using toolkit::Value;

std::int64_t gRows = 100000;
int gRepeats = 2;


class SupplierView2016Bench : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    StartEditionRoutes(ed2016::Profile(), conn_, "/2016/");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::SupplierViewController>(base_), AppConfig()));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::OcirTrancheV2Controller>(base_), AppConfig()));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::OcirTrancheController>(base_), AppConfig()));
    user_ = NewSession("bench", "pw-bench");
    folder_ = std::filesystem::temp_directory_path() / ("sv2016bench-" + toolkit::RandomString(8));
    std::filesystem::create_directories(folder_);
    base_->Path = folder_.string() + "/";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    RouteTest::TearDown();
  }
  // Reads every stored document of coll through one cursor, holding none;
  // how many there were.
  std::size_t PlainRead(const std::string& coll) {
    auto cur = Raw()->Find(DbName(), coll, docstore::FindOptions{});
    if (cur.err) {
      ADD_FAILURE() << cur.err.Text();
      return 0;
    }
    std::size_t n = 0;
    M d;
    while (cur.value->Next(d)) ++n;
    cur.value->Close();
    return n;
  }
  // Runs an export route, checks that it answered a file and prints its
  // figures; the rows come from the job record of the file it names.
  void Export(const char* route, const char* what, const std::string& body, double base) {
    const StepMemory mem;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    const Answer x = Call(route, body);
    const double took = Seconds(Clock::now() - t0);
    const double cpu = CpuSeconds() - cpu0;
    const long peak = mem.Peak(), added = mem.Added();
    ASSERT_EQ(x.status, 200) << route << " " << what;
    const std::string file = x.Map().GetString("msg");
    ASSERT_FALSE(file.empty()) << x.body.substr(0, 200);
    const auto jobs = Docs("Job_xls_generation", M{{"filename", Value(file)}});
    ASSERT_EQ(jobs.size(), 1u) << file;
    ASSERT_EQ(jobs[0].GetString("status"), "Done") << file;
    const std::int64_t rows = jobs[0].GetInt("rows");
    const bool zipped = file.size() > 4 && file.compare(file.size() - 4, 4, ".zip") == 0;
    std::printf("%-30s %-13s %8.3fs (cpu %.3fs)  x%.2f of the plain read  %lld rows  %.0f rows/s  %lld part(s)  "
                "resident at start %ld MB, peak %ld MB, added %ld MB  %s\n",
                route, what, took, cpu, took / base, static_cast<long long>(rows), double(rows) / took,
                static_cast<long long>(zipped ? edition::engines::PartCount(rows) : 1), mem.start, peak,
                added, file.c_str());
  }
  void Insert(const std::string& coll, std::vector<M>& docs) {
    if (docs.empty()) return;
    ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, docs));
    docs.clear();
  }
  std::filesystem::path folder_;
};

const char* const kCountries[] = {"KENYA", "INDIA", "SINGAPORE", "UNITED STATES", "JERSEY C.I.", "CHINA"};

// Generated raw record i (its service FTE left to the benchmark).
M RawRecord(std::int64_t i) {
  static const char* const types[] = {"IGS", "Teams", "TPS"};
  return M{{"_id", Value("r" + std::to_string(i))},
           {"active", Value(i % 9 ? "Y" : "N")},
           {"receivercountry", Value(kCountries[i % 6])},
           {"receiverlegalentity", Value("LE-" + std::to_string(i % 40))},
           {"suppliercountry", Value(kCountries[(i / 6) % 6])},
           {"supplierlegalentity", Value("SLE-" + std::to_string(i % 55))},
           {"legalcontractsignatory", Value("SIG-" + std::to_string(i % 17))},
           {"suppliertype", Value(types[i % 3])},
           {"suppliername", Value("Vendor " + std::to_string(i % 90))},
           {"functionname", Value("Function " + std::to_string(i % 12))},
           {"parentprocessname", Value("Process " + std::to_string(i % 30))},
           {"categoryname_", Value(i % 2 ? "Retail Products" : "Transaction Banking")},
           {"servicedescription", Value("Service " + std::to_string(i % 500))},
           {"subgroupid", Value(std::to_string(i % 25))}};
}

TEST_F(SupplierView2016Bench, MapsAndBrowserAgainstAPlainRead) {
  std::vector<M> raw, grouped;
  for (std::int64_t i = 0; i < gRows; ++i) {
    M d = RawRecord(i);
    d.Set("servicefte", Value(0.25 * double(i % 8)));
    raw.push_back(d);
    M g = d;
    g.Set("_id", Value("g" + std::to_string(i)));
    grouped.push_back(g);
    if (raw.size() == 5000 || i + 1 == gRows) {
      Insert("RawOCIRTranche", raw);
      Insert("GroupRawOCIRTranche", grouped);
    }
  }
  const char* titles[][2] = {{"Receiver country", "receivercountry"}, {"Supplier country", "suppliercountry"},
                             {"Supplier type", "suppliertype"},       {"Service", "servicedescription"},
                             {"Service FTE", "servicefte"},           {"Active", "active"}};
  int n = 0;
  for (const auto& t : titles) {
    Put("MasterTitle", M{{"_id", Value("t" + std::to_string(n++))}, {"title", Value(t[0])}, {"field", Value(t[1])}});
  }
  for (const char* c : kCountries) {
    Put("CountryLocation", M{{"_id", Value(std::string("l") + c)}, {"country", Value(c)}, {"latitude", Value(1.0)},
                             {"longitude", Value(2.0)}});
  }

  const std::string deep = R"({"Take":100,"Skip":)" + std::to_string(gRows * 8 / 10) +
                           R"(,"Sort":[{"field":"suppliercountry","dir":"desc"}]})";
  for (int rep = 0; rep < gRepeats; ++rep) {
    auto t0 = Clock::now();
    const std::size_t plain = PlainRead("RawOCIRTranche");
    const double base = Seconds(Clock::now() - t0);
    std::printf("plain read of %zu raw records  %.3fs\n", plain, base);
    const std::pair<const char*, std::string> routes[] = {
        {"supplierview/getdetailssupplier", R"({"ReceivingCountry":"INDIA"})"},
        {"supplierview/getdetailssupplierexternal", R"({"ReceivingCountry":"INDIA"})"},
        {"supplierview/getdefaultsupplier", R"({"Flag":"IGS"})"},
        {"ocirtranchev2/getdata", deep},
    };
    for (const auto& [route, body] : routes) {
      t0 = Clock::now();
      const Answer a = Call(route, body);
      const double took = Seconds(Clock::now() - t0);
      ASSERT_EQ(a.status, 200) << route;
      std::printf("%-42s %.3fs  x%.2f of the plain read  answer %zu bytes\n", route, took, took / base,
                  a.body.size());
    }
    ASSERT_NO_FATAL_FAILURE(Export("ocirtranchev2/getexceldefault", "every record", "{}", base));
  }
}

// The raw tranche page's grid pages (first, one country, deep sorted, an
// or-joined column filter) and its Excel export (whole, one country).
TEST_F(SupplierView2016Bench, RawTrancheGridAndExportAgainstAPlainRead) {
  std::vector<M> raw;
  for (std::int64_t i = 0; i < gRows; ++i) {
    // The 2016 records keep their numbers as text.
    M d = RawRecord(i);
    d.Set("processname", Value("Level two " + std::to_string(i % 120)));
    d.Set("servicerefid", Value(std::to_string(i % 700)));
    d.Set("slaid", Value("SLA-" + std::to_string(i % 300)));
    d.Set("contractid", Value("C-" + std::to_string(i % 250)));
    d.Set("servicefte", Value(std::to_string(0.25 * double(i % 8))));
    raw.push_back(d);
    if (raw.size() == 5000 || i + 1 == gRows) {
      ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", raw));
      raw.clear();
    }
  }
  const std::string deep = R"({"Take":15,"Skip":)" + std::to_string(gRows * 8 / 10) +
                           R"(,"Sort":[{"field":"suppliername","dir":"desc"}]})";
  const std::pair<const char*, std::string> pages[] = {
      {"first page", R"({"Take":15,"Skip":0})"},
      {"one country", R"({"Receivercountry":["INDIA"],"Take":15,"Skip":0})"},
      {"deep sorted page", deep},
      {"or-joined column filter",
       R"({"Take":15,"Skip":0,"Filter":{"Logic":"or","Filters":[{"Field":"suppliertype","Operator":"eq","Value":"TPS"},{"Field":"suppliername","Operator":"startswith","Value":"Vendor 1"}]}})"},
  };
  for (int rep = 0; rep < gRepeats; ++rep) {
    auto t0 = Clock::now();
    const std::size_t plain = PlainRead("RawOCIRTranche");
    const double base = Seconds(Clock::now() - t0);
    std::printf("plain read of %zu raw records  %.3fs\n", plain, base);
    for (const auto& [what, body] : pages) {
      t0 = Clock::now();
      const Answer a = Call("ocirtranche/getdata", body);
      const double took = Seconds(Clock::now() - t0);
      ASSERT_EQ(a.status, 200) << what;
      std::printf("ocirtranche/getdata %-24s %.3fs  x%.2f of the plain read  count %lld  answer %zu bytes\n",
                  what, took, took / base,
                  static_cast<long long>(a.Map().Get("Data").ToMap().GetInt("Count")), a.body.size());
    }
    ASSERT_NO_FATAL_FAILURE(Export("ocirtranche/getexcel", "every record", "{}", base));
    ASSERT_NO_FATAL_FAILURE(Export("ocirtranche/getexcel", "one country", R"({"Receivercountry":["KENYA"]})", base));
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gRows = std::atoll(argv[1]);
  if (argc > 2) gRepeats = std::atoi(argv[2]);
  return RUN_ALL_TESTS();
}
