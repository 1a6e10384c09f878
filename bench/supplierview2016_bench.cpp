// The 2016 supplier view's bubble maps (getdetailssupplier,
// getdetailssupplierexternal, getdefaultsupplier) and the data browser's
// deepest grid page and full export (getdata, getexceldefault) at size,
// each through the framework's route table over generated raw service
// records, against a plain read of the same raw records in the same run
// (ratio printed); the export's rows per second and the process's peak
// memory after it; and the raw tranche page's grid pages and Excel export
// the same way (--gtest_filter=*RawTranche*).
// Run: supplierview2016_bench [raw records, default 100000] [repeats, default 2]
// Built with the project, never run as a test.
#include <gtest/gtest.h>
#include <sys/resource.h>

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
#include "routefixture.h"
#include "toolkit/bytes.h"

namespace {

using bench::Clock;
using bench::Seconds;
using bench::PeakKb;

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
    const std::size_t plain = Docs("RawOCIRTranche").size();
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
    const long before = PeakKb();
    t0 = Clock::now();
    const Answer x = Call("ocirtranchev2/getexceldefault", "{}");
    const double took = Seconds(Clock::now() - t0);
    ASSERT_EQ(x.status, 200);
    std::printf("%-42s %.3fs  x%.2f of the plain read  %.0f rows/s  peak memory %ld MB (before %ld MB)  %s\n",
                "ocirtranchev2/getexceldefault", took, took / base, static_cast<double>(gRows) / took,
                PeakKb() / 1024, before / 1024, x.body.substr(0, 80).c_str());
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
    const std::size_t plain = Docs("RawOCIRTranche").size();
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
    for (const auto& [what, body] :
         {std::pair<const char*, std::string>{"every record", "{}"}, {"one country", R"({"Receivercountry":["KENYA"]})"}}) {
      const long before = PeakKb();
      t0 = Clock::now();
      const Answer x = Call("ocirtranche/getexcel", body);
      const double took = Seconds(Clock::now() - t0);
      ASSERT_EQ(x.status, 200) << what;
      std::printf("ocirtranche/getexcel %-23s %.3fs  x%.2f of the plain read  %.0f rows/s  peak %ld MB (before %ld MB)  %s\n",
                  what, took, took / base, static_cast<double>(gRows) / took, PeakKb() / 1024, before / 1024,
                  x.body.substr(0, 80).c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gRows = std::atoll(argv[1]);
  if (argc > 2) gRepeats = std::atoi(argv[2]);
  return RUN_ALL_TESTS();
}
