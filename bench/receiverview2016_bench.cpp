// The 2016 receiver view's heaviest per-request routes at size: the FTE
// summary (summaryfteresource), the intra-group map (getdetailsreceiver) and
// the external summaries of both sides, each through the framework's route
// table over the raw service records, against a plain read of the same raw
// records in the same run (ratio printed; the aim is at most 3 times).
// Run: receiverview2016_bench [raw records, default 100000] [repeats, default 3]
// Built with the project, never run as a test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "measure.h"
#include "2016/controllers/receiverview.h"
#include "2016/webext/profile.h"
#include "routefixture.h"

namespace {

using bench::Clock;
using bench::Seconds;

using toolkit::M;
using toolkit::Value;

// Set by main before RUN_ALL_TESTS, because a gtest body takes no arguments of its own.
std::int64_t gRows = 100000;
int gRepeats = 3;


class ReceiverView2016Bench : public testsupport::RouteTest {
 protected:
  // The routes are started before the controller is registered and the session opened. A fatal
  // failure while registering ends the set-up there, and gtest then skips the test body.
  void SetUp() override {
    StoreTest::SetUp();
    StartEditionRoutes(ed2016::Profile(), conn_, "/2016/receiverview/");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::ReceiverViewController>(base_), AppConfig()));
    user_ = NewSession("bench", "pw-bench");
  }
  // Empties docs once they are stored, so the caller can go on filling the same vector as its next
  // batch. An empty batch returns without touching the store.
  void Insert(const std::string& coll, std::vector<M>& docs) {
    if (docs.empty()) return;
    ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, docs));
    docs.clear();
  }
};

TEST_F(ReceiverView2016Bench, HeaviestRoutesAgainstAPlainRead) {
  const char* countries[] = {"KENYA", "INDIA", "SINGAPORE", "UNITED STATES", "JERSEY C.I.", "CHINA"};
  const char* types[] = {"IGS", "Teams", "TPS"};
  const char* flags[] = {"Y", "N"};
  std::vector<M> raw, external, fte;
  for (std::int64_t i = 0; i < gRows; ++i) {
    // The receiving country changes with each record and the supplying one every six, so 36
    // records in a row cover every pair: record 8 has SINGAPORE receiving from INDIA, as 8 % 6 is
    // 2 and 8 / 6 is 1.
    const std::string rc = countries[i % 6], sc = countries[(i / 6) % 6];
    M d{{"_id", Value("r" + std::to_string(i))},
        {"active", Value(i % 9 ? "Y" : "N")},
        {"receivercountry", Value(rc)},
        {"receiverlegalentity", Value("LE-" + std::to_string(i % 40))},
        {"suppliercountry", Value(sc)},
        {"supplierlegalentity", Value("SLE-" + std::to_string(i % 55))},
        {"legalcontractsignatory", Value("SIG-" + std::to_string(i % 17))},
        {"suppliertype", Value(types[i % 3])},
        {"suppliername", Value("Vendor " + std::to_string(i % 90))},
        {"functionname", Value("Function " + std::to_string(i % 12))},
        {"parentprocessname", Value("Process " + std::to_string(i % 30))},
        {"processname", Value("Sub " + std::to_string(i % 70))},
        {"servicedescription", Value("Service " + std::to_string(i % 500))},
        {"categoryname_", Value(i % 2 ? "Retail Products" : "Transaction Banking")},
        {"cefcritical", Value(flags[i % 2])},
        {"pfpcritical", Value(flags[(i / 2) % 2])},
        {"subgroupid", Value(std::to_string(i % 25))},
        {"contractid", Value(std::to_string(i % 300))},
        {"contractresolutioncritical", Value(flags[(i / 3) % 2])},
        {"contractavailable", Value(flags[(i / 5) % 2])},
        {"contractresolutionlangproofed", Value(flags[(i / 7) % 2])},
        {"contractmeetspra", Value(flags[(i / 11) % 2])},
        {"servicefte", Value(0.25 * (i % 8))}};
    raw.push_back(d);
    // Picks the records whose suppliertype is "TPS", the third of types.
    if (i % 3 == 2) {
      M e = d;
      e.Set("_id", Value("e" + std::to_string(i)));
      e.Set("count", Value(std::int64_t{1}));
      external.push_back(e);
    }
    // The second condition stores the remainder: 12000 records go in as 5000, 5000 and 2000. The
    // external records follow the same rhythm, 1666 of them in the first batch.
    if (raw.size() == 5000 || i + 1 == gRows) {
      Insert("RawOCIRTranche", raw);
      // Taken before the first insert, which clears external; both collections get the same
      // records.
      std::vector<M> ready = external;
      Insert("SummaryExternal", external);
      Insert("ServiceReadySupplierExternal", ready);
    }
  }
  // Country, legal entity and function follow the same cycles as in the raw records, so the two
  // match up: f7 and r7 both have INDIA, LE-7 and Function 7.
  for (std::int64_t i = 0; i < gRows / 20; ++i) {
    fte.push_back(M{{"_id", Value("f" + std::to_string(i))}, {"country", Value(countries[i % 6])},
                    {"legalentity", Value("LE-" + std::to_string(i % 40))},
                    {"teamfunctionname", Value("Function " + std::to_string(i % 12))},
                    {"teamlocationbuilding", Value("B" + std::to_string(i % 9))}, {"fte", Value(1.5)}});
  }
  Insert("FTEResource", fte);
  for (const char* c : countries) Put("MasterCountry", M{{"_id", c}, {"country", c}});

  for (int rep = 0; rep < gRepeats; ++rep) {
    // Measured again in each repeat, so that a change in the machine's load falls on both sides of
    // the ratio. The time includes freeing the documents read, as the temporary ends with its
    // statement.
    auto t0 = Clock::now();
    const std::size_t plain = Docs("RawOCIRTranche").size();
    const double base = Seconds(Clock::now() - t0);
    std::printf("plain read of %zu raw records  %.3fs\n", plain, base);
    const std::pair<const char*, const char*> routes[] = {
        {"summaryfteresource", R"({"ReceivingCountry":"KENYA"})"},
        {"getdetailsreceiver", R"({"ReceivingCountry":"KENYA"})"},
        {"externalsummarysupplier", R"({"Flag":"Supplier","ReceivingCountry":"INDIA"})"},
        {"externalsummaryreceiver", R"({"Flag":"Receiver"})"}};
    for (const auto& [route, body] : routes) {
      t0 = Clock::now();
      const Answer a = Call(route, body);
      const double took = Seconds(Clock::now() - t0);
      // Checked after the clock has stopped; the first answer other than 200 ends the whole test.
      // The ratio itself is only printed, so a slow route does not fail.
      ASSERT_EQ(a.status, 200) << route;
      std::printf("%-25s %.3fs  x%.2f of the plain read  answer %zu bytes\n", route, took, took / base,
                  a.body.size());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because it takes gtest's own flags out of argv: with "--gtest_color=no 20000 1",
  // argv[1] is then 20000.
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gRows = std::atoll(argv[1]);
  if (argc > 2) gRepeats = std::atoi(argv[2]);
  return RUN_ALL_TESTS();
}
