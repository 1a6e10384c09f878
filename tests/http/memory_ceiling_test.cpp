// The server under a low memory ceiling over a data set several times its
// size: the heaviest raw-record routes each answer with data or with the
// plain refusal, the process's peak resident memory stays within the ceiling
// and a fixed margin, and the server goes on serving.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "client.h"
#include "docstore/docstore.h"
#include "process.h"
#include "toolkit/bsonwrite.h"
#include "toolkit/memceiling.h"
#include "toolkit/value.h"

namespace {

using testhttp::Process;
using testhttp::Reply;
using toolkit::M;
using toolkit::Value;

constexpr std::int64_t kCeilingMiB = 256;
// What the process may hold past the ceiling at its peak: pieces of work
// between two charges, answers and loads a step ahead of their charge, the
// program's own text and stacks, and pages the allocator keeps from what was
// freed since the last hand-back. Measured: 305-411 MB at the peak, eight of
// these servers at once or in the whole suite under load, with either
// allocator; without the ceiling the same calls peak at 1.0-1.2 GB.
constexpr std::int64_t kMarginMiB = 224;

// The raw-record collections the heaviest routes read, each of kRows
// documents of about 2 KB: together several times the ceiling.
const char* const kCollections[] = {"RawOCIRTranche", "SystemsDetailsReport", "StaffDetailsReport",
                                    "MappingProcessReport", "FTEResource"};
constexpr int kRows = 60000;

const char* const kCountries[] = {"KENYA", "INDIA", "CHINA", "GHANA", "NIGERIA", "ZAMBIA", "UGANDA"};

void Fill(const std::string& folder) {
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = "ocir_live";
  info.memoryBudgetMiB = 16;  // this process keeps next to nothing loaded
  auto s = docstore::Dial(info);
  ASSERT_FALSE(s.err) << s.err.Text();
  const std::string pad(1800, 'x');
  for (const char* coll : kCollections) {
    std::vector<std::vector<std::uint8_t>> docs;
    for (int i = 0; i < kRows; ++i) {
      const std::string n = std::to_string(i);
      M m{{"active", Value("Y")},
          {"receivercountry", Value(kCountries[i % 7])},
          {"suppliercountry", Value(kCountries[(i / 7) % 7])},
          {"receiverlegalentity", Value("RLE " + std::to_string(i % 97))},
          {"supplierlegalentity", Value("SLE " + std::to_string(i % 89))},
          {"categoryname_", Value("Category " + std::to_string(i % 11))},
          {"suppliertype", Value(i % 2 ? "Intra" : "External")},
          {"suppliername", Value("Supplier " + std::to_string(i % 503))},
          {"processname", Value("Process " + std::to_string(i % 251))},
          {"servicerefid", Value("SR" + n)},
          {"servicedescription", Value("Service " + n + " " + pad)}};
      docs.emplace_back();
      ASSERT_FALSE(toolkit::ToBson(m, docs.back()));
      if (docs.size() == 5000 || i + 1 == kRows) {
        ASSERT_FALSE(s.value->InsertManyBson("ocir_live", coll, docs));
        docs.clear();
      }
    }
  }
  s.value->Close();
}

std::string Cookies(const Reply& r) {
  std::string out;
  for (const std::string& line : r.Headers("Set-Cookie")) {
    const std::string pair = line.substr(0, line.find(';'));
    out += (out.empty() ? "" : "; ") + pair;
  }
  return out;
}

Reply Post(const Process& p, const std::string& route, const std::string& body,
           const std::string& cookies) {
  testhttp::Request r;
  r.method = "POST";
  r.target = "/live/" + route;
  r.headers = {{"Content-Type", "application/json"}, {"Cookie", cookies}};
  r.body = body;
  return testhttp::Do(p.Port(), r);
}

TEST(OcirProcess, AMemoryCeilingHoldsOverADataSetSeveralTimesLarger) {
  std::random_device rd;
  const std::string password = "Pw-" + std::to_string(rd()) + std::to_string(rd());
  Process p("ceiling", testhttp::FreePort(),
            "memoryceilingmb=" + std::to_string(kCeilingMiB) + "\ndefaultuserpassword=" + password +
                "\n");
  Fill((p.Dir() / "data").string());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();

  Reply login = Post(p, "acluser/login",
                     "{\"username\":\"norvex\",\"password\":\"" + password + "\"}", "");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookies = Cookies(login);
  ASSERT_FALSE(cookies.empty());

  struct Call {
    const char* route;
    std::string body;
    bool mustAnswerData;  // a first page: always within the ceiling
  };
  const std::string sortBy = "\"Sort\":[{\"field\":\"receivercountry\",\"dir\":\"asc\"}]";
  std::vector<Call> calls = {
      {"ocirtranche/getdata", "{\"Take\":15,\"Skip\":0," + sortBy + "}", true},
      {"ocirtranche/getdata", "{\"Take\":15,\"Skip\":40000," + sortBy + "}", true},
      {"ocirtranche/getdata", "{\"Take\":15,\"Skip\":0,\"Receivercountry\":[\"KENYA\"]}", true},
      {"ocirtranche/getdata", "{\"Take\":0,\"Skip\":0}", false},
      {"ocirtranche/getall", "{}", false},
      {"ocirtranche/getservicerefid", "{}", false},
      {"ocirtranche/getservicedescription", "{}", false},
  };
  for (const char* ds : {"Systems", "Staff", "MPP", "dblanding"}) {
    calls.push_back({"ocirtranchev2/getdata",
                     std::string("{\"DBType\":\"") + ds + "\",\"Take\":15,\"Skip\":0}", true});
    calls.push_back({"ocirtranchev2/getdataunique",
                     std::string("{\"DBType\":\"") + ds + "\",\"Take\":15,\"Skip\":0}", false});
  }
  // Twice round: the second pass finds other collections loaded and must
  // have them give way.
  int refused = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.route) + " " + c.body + " pass " + std::to_string(pass));
      Reply r = Post(p, c.route, c.body, cookies);
      ASSERT_TRUE(r.error.empty()) << r.error << "\n" << testhttp::ReadAll(p.Dir() / "stderr.txt");
      const bool refusal = r.body.find(toolkit::kOverCeilingText) != std::string::npos;
      refused += refusal;
      if (c.mustAnswerData) {
        EXPECT_EQ(r.status, 200);
        EXPECT_FALSE(refusal) << p.Stderr();
        EXPECT_EQ(r.body.find("\"IsError\":true"), std::string::npos) << r.body.substr(0, 300);
        // Rows of the collection (the field's name in any letter case).
        std::string lower = r.body;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(lower.find("\"receivercountry\":\""), std::string::npos)
            << r.body.substr(0, 300);
      } else {
        EXPECT_TRUE(refusal || (r.status == 200 && r.body.find("\"IsError\":true") == std::string::npos))
            << r.status << " " << r.body.substr(0, 300);
      }
      EXPECT_FALSE(p.Exited(std::chrono::milliseconds(0)));
    }
  }
  const std::int64_t peakKiB = p.PeakKiB();
  ASSERT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, (kCeilingMiB + kMarginMiB) * 1024)
      << "refused " << refused << "; log:\n" << p.Stderr().substr(0, 4000);
  EXPECT_EQ(testhttp::Get(p.Port(), "/status").status, 200);
}

}  // namespace
