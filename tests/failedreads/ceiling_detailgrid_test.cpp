// The live detailed grid of the OCIR analysis page and of the widget page's
// copy, walked under a memory ceiling with the bodies the page sends: the
// default view it opens on (read from the combination collections of the
// last run) and a picked receiving country (the live pivot over the raw
// records). Each answers its whole grid or a failure the page sees (refused
// for memory, or IsError with the failure's text and no data), never fewer
// rows, a count of 0 or flags all false as a success. A read that breaks
// part-way is checked alike through the store's fault seam.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docstore/embedded/embedded.h"
#include "edition/analysis/detailgrid.h"
#include "faultconn.h"
#include "grid_records.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "live/widgets/steps.h"
#include "routefixture.h"
#include "toolkit/value.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kDetailRaw = "RawOCIRTranche";

// The page's left-panel lists, all empty on opening.
const std::string kDetailFilters =
    R"("ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
    R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
    R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[],)";
// The grid's own request as the page opens it: the first two views, the
// first row code, three columns, the first page.
const std::string kDetailGrid =
    R"("Defaultfilter":["Receiver","Supplier"],"Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"],)"
    R"("Skip":0,"Take":10,"Sort":[],"Filter":{"Logic":"","Filters":[]}})";
const std::string kDetailOpening = "{" + kDetailFilters + kDetailGrid;
// The same with a receiving country picked.
const std::string kDetailPicked =
    "{" + std::string(kDetailFilters).replace(0, std::string(R"("ReceiverCountry":[])").size(),
                                              R"("ReceiverCountry":["C1"])") +
    kDetailGrid;

class CeilingDetailGridTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Through a connection that wraps the store's, as the other walks: the
    // routes keep nothing (kept.h), so every ask reads the store and meets
    // the ceiling or the broken read.
    StartRoutes(std::make_shared<testsupport::FaultConnection>(conn_), "/live/");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirAnalysisController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetDuplicateController>(base_)));
    user_ = NewSession("pat", "pw-pat");
    // The grid suites' records, copied several times over with the copy's
    // number in their texts, so that the pivot and the combination
    // collections hold many rows; a pad makes a reload of the raw records
    // need more room than the tight rooms leave.
    std::vector<M> docs;
    int n = 0;
    for (int copy = 0; copy < 8; ++copy) {
      const std::string c = std::to_string(copy);
      for (const gridtest::R& r : gridtest::Records()) {
        M doc{{"_id", Value("r" + std::to_string(n++))}, {"servicefte", Value(r.fte)},
              {"note", Value(std::string(1500, 'p'))}};
        for (const auto& [k, v] : r.f) {
          const bool keep = k == "active" || k == "receivercountry" || k == "suppliertype" || v == "NULL";
          doc.Set(k, Value(keep ? v : v + "~" + c));
        }
        docs.push_back(doc);
      }
    }
    ASSERT_FALSE(Raw()->InsertMany(DbName(), kDetailRaw, docs));
    // The last run's combination collections, which the default view reads.
    ASSERT_EQ(live::widgets::GridCombinationsOn(*conn_, kDetailRaw, ""), "success");
    collections_ = edition::analysis::CombinationNames();
    collections_.push_back(kDetailRaw);
  }
  void TearDown() override {
    server_.reset();
    base_.reset();
    RouteTest::TearDown();
  }

  std::vector<std::string> collections_;

  // What a whole answer must hold, so that an empty grid cannot pass for one.
  static void ExpectRows(const std::string& route, const Answer& a) {
    ASSERT_EQ(a.status, 200) << route;
    ASSERT_FALSE(a.IsError()) << route << ": " << a.body.substr(0, 400);
    const M data = a.Map().Get("Data").ToMap();
    if (route.ends_with("processnamesummarybox")) {
      for (const char* code : {"BDG", "CTR", "SLA", "L1"}) {
        const Value v = data.Get(code);
        EXPECT_TRUE(v.AsBool() && *v.AsBool()) << route << " " << code << ": " << a.body.substr(0, 400);
      }
      return;
    }
    const Value held = data.Get("Records");
    const List* records = held.AsList();
    ASSERT_TRUE(records) << route << ": " << a.body.substr(0, 400);
    EXPECT_FALSE(records->empty()) << route << ": " << a.body.substr(0, 400);
    if (route.ends_with("processnamesummary")) {
      EXPECT_GT(data.GetInt("Count"), 10) << route << ": " << a.body.substr(0, 400);
    }
  }
};

struct DetailRoute {
  std::string route, body;
  bool readsStore = true;  // the field list is made from the request alone
};

std::vector<DetailRoute> DetailRoutes() {
  std::vector<DetailRoute> out;
  for (const std::string base : {"ociranalysis/", "widgetduplicate/"}) {
    for (const std::string& body : {kDetailOpening, kDetailPicked}) {
      out.push_back({base + "processnamesummary", body});
      out.push_back({base + "processnamesummarybox", body});
    }
    out.push_back({base + "processnamesummaryfield", kDetailOpening, false});
  }
  return out;
}

TEST_F(CeilingDetailGridTest, TheGridItsBoxesAndFieldsAnswerWholeOrTheirFailureUnderAMemoryCeiling) {
  const std::vector<std::int64_t> rooms = {16, 64, 128, 256, 512, 768, 1024, 1536, 2048, 3072, 4096};
  CeilingWalk walk;
  int routes = 0;
  for (const DetailRoute& r : DetailRoutes()) {
    SCOPED_TRACE(r.route + " " + r.body);
    ASSERT_NO_FATAL_FAILURE(ExpectRows(r.route, Call(r.route, r.body)));
    const CeilingWalk one = WalkUnderCeilings({{r.route, r.body}}, collections_, rooms);
    if (r.readsStore) {
      // Each read of the store is refused at some room and fits at another.
      EXPECT_GT(one.refused, 0);
      EXPECT_GT(one.whole, 0);
    } else {
      EXPECT_EQ(one.whole, int(rooms.size())) << "the field list reads no collection";
    }
    walk.whole += one.whole;
    walk.refused += one.refused;
    walk.refusedAtFirst += one.refusedAtFirst;
    ++routes;
    std::cout << r.route << (r.body == kDetailPicked ? " (picked)" : "") << ": " << one.refused << " refused, "
              << one.whole << " whole\n";
  }
  std::cout << routes << " walks, " << walk.refused << " refused (" << walk.refusedAtFirst
            << " at the tightest room), " << walk.whole << " whole\n";
}

// A read of the combination collection (the default view) or of the raw
// records (a picked filter) that breaks part-way is the route's failure:
// never the rows read before it, a count of 0 or flags all false.
TEST_F(CeilingDetailGridTest, AReadBrokenPartWayIsTheGridsFailure) {
  const std::string view = edition::analysis::CombinationName({Value("Receiver"), Value("Supplier")});
  int broken = 0;
  for (const DetailRoute& r : DetailRoutes()) {
    if (!r.readsStore) continue;
    const std::string coll = r.body == kDetailOpening ? view : kDetailRaw;
    for (const std::size_t after : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(r.route + " " + r.body + " over " + coll + " after " + std::to_string(after));
      Answer a;
      {
        auto fault = docstore::embedded::FailReadsPartWay(coll, after);
        a = Call(r.route, r.body);
      }
      EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
      EXPECT_TRUE(a.IsError()) << a.body.substr(0, 300);
      EXPECT_NE(a.Message().find("injected read failure"), std::string::npos) << a.body.substr(0, 300);
      const Value data = a.Map().Get("Data");
      const std::string* text = data.AsString();
      EXPECT_TRUE(data.IsNil() || (text && text->empty())) << a.body.substr(0, 300);
      ++broken;
      // The fault gone, the whole answer again.
      ASSERT_NO_FATAL_FAILURE(ExpectRows(r.route, Call(r.route, r.body)));
    }
  }
  EXPECT_EQ(broken, 16);
}

}  // namespace
