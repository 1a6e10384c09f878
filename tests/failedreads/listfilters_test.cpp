// A request list holding an operator document ({"$ne": ...}) never filters:
// the request decoders leave such a list empty, and a route that then read
// without it would answer the unfiltered figures as a success. Every route
// whose request lists become "$in" conditions refuses the request instead,
// as the analysis routes do ("cannot nest $ under $in"), in both editions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "2016/controllers/cefassessment.h"
#include "2016/controllers/receiverview.h"
#include "2016/controllers/supplierview.h"
#include "edition/analysis/filter.h"
#include "editionseam.h"
#include "live/controllers/cefassessment.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/supplierview.h"
#include "routefixture.h"

namespace {

constexpr const char* kListsChief = "chief";

class ListFiltersTest : public failedreads::EditionSeamTest {
 protected:
  void SetUp() override {
    StartEdition(kListsChief, false);
    const wendle::ResponseConfig cfg = AppConfig();
    if (Is2016()) {
      Reg(std::make_shared<ed2016::ReceiverViewController>(base_), cfg);
      Reg(std::make_shared<ed2016::SupplierViewController>(base_), cfg);
      Reg(std::make_shared<ed2016::CEFAssessmentController>(base_), cfg);
    } else {
      Reg(std::make_shared<live::ReceiverViewController>(base_), cfg);
      Reg(std::make_shared<live::SupplierViewController>(base_), cfg);
      Reg(std::make_shared<live::CEFAssessmentController>(base_), cfg);
    }
    SignInAdministrator(kListsChief, "pw-chief");
  }
};

struct ListRoute {
  std::string route;
  std::string list;  // the request list that carries the value
  bool live = true, in2016 = true;
};

// The request of a route: its usual fields, with `list` holding `value`.
std::string Body(const ListRoute& r, const std::string& value) {
  return R"({"ReceivingCountry":"RC0","Country":"RC0","Flag":"IGS","Suppliertype":"IGS","Tab":"intra",")" +
         r.list + "\":" + value + "}";
}

TEST_P(ListFiltersTest, AnOperatorDocumentInAnyFilterListIsRefusedNeverDropped) {
  const std::vector<ListRoute> routes = {
      {"receiverview/getcategoryintra", "LegalEntity"},
      {"receiverview/getdetailsreceiver", "LegalEntity"},
      {"receiverview/getdetailsreceiver", "Business"},
      {"receiverview/getdetailsreceiverinentity", "LegalEntity"},
      {"receiverview/getdetailsreceivernew", "LegalEntity"},
      {"receiverview/getdetailsreceiverexternal", "LegalEntity"},
      {"receiverview/getdetailsreceiverfmi", "Suppliername", true, false},
      {"receiverview/getdefaultreceiver", "LegalEntity"},
      {"receiverview/getdefaultreceivernew", "Business"},
      {"receiverview/summaryfteresource", "LegalEntity"},
      {"receiverview/summaryfteresourcedefault", "LegalEntity"},
      {"receiverview/getpupupftedonut", "Business"},
      {"receiverview/getpupupftedonutlegal", "LegalEntity"},
      {"receiverview/summaryreceiverintragroup", "LegalEntity"},
      {"receiverview/summaryreceiverintragroup", "Productfunction", true, false},
      {"receiverview/externalsummaryreceiver", "Business"},
      {"receiverview/summaryfmi", "LegalEntity", true, false},
      {"receiverview/getpopupdonutintra", "LegalEntity", true, false},
      {"receiverview/summaryreceivernew", "LegalEntity"},
      {"receiverview/getpopupdonut", "FilterLegal"},
      {"receiverview/getpopupentity", "LegalEntity"},
      {"receiverview/externalsummarysupplier", "LegalEntity"},
      {"receiverview/summaryreceiverintragroupold", "LegalEntity", false, true},
      {"receiverview/summarysupplierintragroupold", "Business", false, true},
      {"receiverview/externalsummaryreceiverold", "LegalEntity", false, true},
      {"receiverview/summaryreceivernewold", "LegalEntity", false, true},
      {"supplierview/getdetailssupplier", "LegalEntity"},
      {"supplierview/getdetailssupplier", "Parentprocessname"},
      {"supplierview/getdetailssupplierexternal", "LegalEntity"},
      {"supplierview/getdetailssupplierfmi", "Fmitype", true, false},
      {"supplierview/getdefaultsupplier", "LegalEntity"},
      {"supplierview/getdonutreceiver", "LegalEntity"},
      {"supplierview/summarysupplier", "LegalEntity"},
      {"cefassessment/getdata", "LegalEntity"},
      {"cefassessment/getdetailsreport", "Business", false, true},
      {"cefassessment/getdetailsreport", "Productfunction", false, true},
  };
  const std::string refusal(edition::analysis::kOperatorElement);
  int checked = 0;
  for (const ListRoute& r : routes) {
    if (Is2016() ? !r.in2016 : !r.live) continue;
    SCOPED_TRACE(r.route + " " + r.list);
    // The route answers a list of values as it always has.
    const Answer plain = Call(r.route, Body(r, R"(["RLE0"])"));
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.body.find(refusal), std::string::npos) << plain.body;
    // An operator document in the list: refused, with no figures.
    for (const char* op : {R"([{"$ne":"x"}])", R"(["RLE0",{"$gt":""}])"}) {
      const Answer refused = Call(r.route, Body(r, op));
      ASSERT_EQ(refused.status, 200) << refused.body;
      EXPECT_TRUE(refused.IsError()) << op << ": " << refused.body;
      EXPECT_NE(refused.Message().find(refusal), std::string::npos) << op << ": " << refused.body;
      EXPECT_TRUE(refused.Map().Get("Data").IsNil()) << op << ": " << refused.body;
    }
    ++checked;
  }
  EXPECT_GE(checked, 25);
}

INSTANTIATE_TEST_SUITE_P(Editions, ListFiltersTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "e" + info.param; });

}  // namespace
