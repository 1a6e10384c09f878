// The downloads and the detail that date rows from the assessment-date
// settings, in each edition, with those settings' read failing (no cursor,
// or the fetch failing): the control-verification workbook, its report PDF
// and the CEF assessment detail answer that failure, never rows dated as if
// no setting were stored; the report PDFs also answer a failed read of
// their rows, never an empty report; the receiver view's maps a failed read
// of their line colours or tooltip rows.
//
// Each edition's controllers are served in-process over one embedded
// database read through the data-layer fault seam; writes into "acl_logs"
// are refused (a failed log write is ignored by every route).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "2016/controllers/ociranalysis.h"
#include "2016/controllers/reportcontrolverification.h"
#include "2016/controllers/receiverview.h"
#include "2016/controllers/reportpdf.h"
#include "2016/controllers/rptpdfregulator.h"
#include "2016/controllers/rptpdfstatus.h"
#include "2016/webext/profile.h"
#include "faultconn.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/reportpdf.h"
#include "live/controllers/rptpdfregulator.h"
#include "live/controllers/rptpdfstatus.h"
#include "live/webext/profile.h"
#include "editionseam.h"
#include "routefixture.h"
#include "toolkit/bytes.h"

namespace {

namespace fs = std::filesystem;
using toolkit::M;
using toolkit::Value;

constexpr const char* kUser = "signer";

class SettingsReadsTest : public failedreads::EditionSeamTest {
 protected:
  void SetUp() override {
    StartEdition("", true);
    root_ = fs::temp_directory_path() / ("settingsreads-" + toolkit::RandomString(8));
    base_->Path = root_.string() + "/";
    const fs::path assets = root_ / profile_.Name / "assets";
    fs::create_directories(assets / "img");
    fs::create_directories(assets / "temp/pdf");
    fs::copy_file(fs::path(SETTINGS_READS_SITE_DIR) / "assets/img/logo-tavernix.png",
                  assets / "img/logo-tavernix.png");
    const wendle::ResponseConfig cfg = AppConfig();
    if (Is2016()) {
      Reg(std::make_shared<ed2016::OcirAnalysisController>(base_), cfg);
      Reg(std::make_shared<ed2016::ReceiverViewController>(base_), cfg);
      Reg(std::make_shared<ed2016::ReportControlVerificationController>(base_), cfg);
      Reg(std::make_shared<ed2016::ReportPDFController>(base_), cfg);
      Reg(std::make_shared<ed2016::RptPDFRegulatorController>(base_), cfg);
      Reg(std::make_shared<ed2016::RptPDFStatusController>(base_), cfg);
    } else {
      Reg(std::make_shared<live::OcirAnalysisController>(base_), cfg);
      Reg(std::make_shared<live::ReceiverViewController>(base_), cfg);
      Reg(std::make_shared<live::ReportControlVerificationController>(base_), cfg);
      Reg(std::make_shared<live::ReportPDFController>(base_), cfg);
      Reg(std::make_shared<live::RptPDFRegulatorController>(base_), cfg);
      Reg(std::make_shared<live::RptPDFStatusController>(base_), cfg);
    }
    user_ = NewSession(kUser, "pw-signer");

    // Three CEF report rows dated by the one "ALL" setting, and the
    // assessment record of the first one's subgroup.
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      Put("datacefreport", M{{"_id", Value("cef" + n)}, {"countryname", Value("C" + n)},
                             {"receiverlegalentity", Value("LE" + n)}, {"categoryname", Value("Cat")},
                             {"subgroupname", Value("SG" + n)}, {"subgroupid", Value(std::int64_t(7 + i))},
                             {"lastcefassmtdate", Value(toolkit::Time::FromCivil(2020, 9, 13, 12))}});
    }
    Put("settingassessmentdate", M{{"_id", Value("all")}, {"countryname", Value("ALL")},
                                   {"recurrencepattern", Value(std::int64_t(6))},
                                   {"basedofrecurrence", Value("lastcefassmtdate")}});
    Put("CEFAssessmentChart", M{{"_id", Value("chart")}, {"receivercountry", Value("C0")},
                                {"sbgroupid", Value(std::int64_t(7))}, {"subgroupname", Value("SG0")}});
  }

  void TearDown() override {
    server_.reset();
    base_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    RouteTest::TearDown();
  }

  // Files written under the application's folder so far.
  int Files() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  // Each way the read of `collection` fails, once per turn of `check`.
  template <class F>
  void EachFailure(const std::string& collection, F check) {
    for (bool atOnce : {true, false}) {
      SCOPED_TRACE(atOnce ? "no cursor" : "fetch failing");
      faulty_->Clear();
      faulty_->FailWrites("acl_logs");
      if (atOnce) {
        faulty_->NoCursor(collection);
      } else {
        faulty_->FailFetchAfter(collection, 0);
      }
      check();
    }
    faulty_->Clear();
    faulty_->FailWrites("acl_logs");
  }

  // The export's answer says it wrote its file.
  static bool Succeeded(const Answer& a) {
    const Value s = a.Map().Get("Success");
    return s.AsBool() && *s.AsBool();
  }

  fs::path root_;
};

// Live's workbook and report PDF date their rows from the settings, as the
// grid does: a failed read of them is the download's failure and no file.
// 2016's write the stored dates and read no settings, so they stay whole.
TEST_P(SettingsReadsTest, CvDownloadsFailWithTheirSettingsRead) {
  const std::string excel = "reportcontrolverification/getexcel";
  const std::string pdf = "reportpdf/controlrpt";
  const Answer book = Call(excel, "{}");
  ASSERT_EQ(book.status, 200);
  ASSERT_TRUE(Succeeded(book)) << book.body;
  const Answer report = Call(pdf, "{}");
  ASSERT_EQ(report.status, 200);
  ASSERT_FALSE(report.IsError()) << report.body;
  ASSERT_FALSE(report.Map().GetString("Data").empty()) << report.body;

  EachFailure("settingassessmentdate", [&] {
    const int before = Files();
    const Answer failedBook = Call(excel, "{}");
    const Answer failedReport = Call(pdf, "{}");
    if (Is2016()) {
      EXPECT_TRUE(Succeeded(failedBook)) << failedBook.body;
      EXPECT_FALSE(failedReport.IsError()) << failedReport.body;
      EXPECT_EQ(Files(), before + 2);
      return;
    }
    EXPECT_EQ(failedBook.status, 200);
    EXPECT_FALSE(Succeeded(failedBook)) << failedBook.body;
    EXPECT_FALSE(failedBook.Map().GetString("msg").empty()) << failedBook.body;
    EXPECT_EQ(failedReport.status, 200);
    EXPECT_TRUE(failedReport.IsError()) << failedReport.body;
    EXPECT_FALSE(failedReport.Message().empty()) << failedReport.body;
    EXPECT_TRUE(failedReport.Map().Get("Data").IsNil()) << failedReport.body;
    EXPECT_EQ(Files(), before);
  });
}

// A report PDF whose rows cannot be read is that failure, never an empty
// report.
TEST_P(SettingsReadsTest, ReportPdfsFailWithTheirRowsRead) {
  const struct {
    std::string controller, collection;
  } reports[] = {{"reportpdf", "datacefreport"},
                 {"rptpdfregulator", "dataocirtrancereport"},
                 {"rptpdfstatus", "dataocirtrancereport"}};
  for (const auto& r : reports) {
    SCOPED_TRACE(r.controller);
    const Answer whole = Call(r.controller + "/controlrpt", "{}");
    ASSERT_EQ(whole.status, 200);
    ASSERT_FALSE(whole.IsError()) << whole.body;
    EachFailure(r.collection, [&] {
      const int before = Files();
      const Answer failed = Call(r.controller + "/controlrpt", "{}");
      EXPECT_EQ(failed.status, 200);
      EXPECT_TRUE(failed.IsError()) << failed.body;
      EXPECT_FALSE(failed.Message().empty()) << failed.body;
      EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
      EXPECT_EQ(Files(), before);
    });
  }
}

// The CEF assessment detail's next validation day comes from the settings:
// a failed read of them is the detail's failure, not an empty next day.
TEST_P(SettingsReadsTest, CefDetailFailsWithItsSettingsRead) {
  const std::string route = "ociranalysis/getproductnamecefdetail";
  const std::string body = R"({"ReceiverCountry":"C0","SubGroupid":"7"})";
  const Answer whole = Call(route, body);
  ASSERT_EQ(whole.status, 200);
  ASSERT_FALSE(whole.IsError()) << whole.body;
  ASSERT_NE(whole.body.find("13-03-2021"), std::string::npos) << whole.body;
  EachFailure("settingassessmentdate", [&] {
    const Answer failed = Call(route, body);
    EXPECT_EQ(failed.status, 200);
    EXPECT_TRUE(failed.IsError()) << failed.body;
    EXPECT_FALSE(failed.Message().empty()) << failed.body;
    EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
    EXPECT_EQ(failed.body.find("nextvalidation"), std::string::npos) << failed.body;
  });
}

// The receiver view's maps colour their lines from "LineColor" and tally
// their tooltip rows: a failed read of either is the map's failure, never a
// map without colours or with fewer suppliers.
TEST_P(SettingsReadsTest, ReceiverMapsFailWithTheirColourAndTooltipReads) {
  const struct {
    std::string route, collection;
    bool in2016;
  } maps[] = {{"receiverview/getdetailsreceiver", "LineColor", true},
              // The other maps read their bubbles from the tooltip rows'
              // collection too, so a failure there fails them either way.
              {"receiverview/getdetailsreceiverinentity", "TooltipMap", false}};
  const std::string body = R"({"ReceivingCountry":"C0"})";
  int walked = 0;
  for (const auto& m : maps) {
    if (Is2016() && !m.in2016) continue;
    SCOPED_TRACE(m.route + " " + m.collection);
    ++walked;
    const Answer whole = Call(m.route, body);
    ASSERT_EQ(whole.status, 200);
    ASSERT_FALSE(whole.IsError()) << whole.body;
    EachFailure(m.collection, [&] {
      const Answer failed = Call(m.route, body);
      EXPECT_EQ(failed.status, 200);
      EXPECT_TRUE(failed.IsError()) << failed.body;
      EXPECT_FALSE(failed.Message().empty()) << failed.body;
      EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
    });
  }
  EXPECT_GT(walked, 0);
}

INSTANTIATE_TEST_SUITE_P(Editions, SettingsReadsTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "Edition" + info.param; });

}  // namespace
