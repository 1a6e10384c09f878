// The report-PDF controllers over HTTP (in-process route table over an
// embedded database): the three report PDFs read back with poppler-utils and
// compared with rows computed here from the fixture, their files, the report
// mail and the test mail against the loopback SMTP server, the stored HTML
// download and the sample PDF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/pdfreport/routes.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/reportpdf.h"
#include "live/controllers/rptpdfregulator.h"
#include "live/controllers/rptpdfstatus.h"
#include "live/testing/stepdb.h"
#include "exportread.h"
#include "mail_test_util.h"
#include "pdfread.h"
#include "routefixture.h"
#include "smtp_fixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace {

namespace fs = std::filesystem;
using toolkit::M;
using toolkit::Value;

// Where the session gate sends a request it turns away; the gate test compares the Location header
// with this text.
constexpr const char* kLogin = "/live/acluser/default";

// ---- the oracle's own date texts (strftime in the C locale) ----

std::string Strf(std::time_t t, const char* fmt) {
  // localtime_r reads the time in the process's own time zone, so the expected texts agree with
  // the reports only while both run in the same zone, which holds here because the routes run
  // in-process.
  std::tm tm{};
  localtime_r(&t, &tm);
  // Room for the longest text asked of it: "Wednesday, 30 September 2026" has 28 characters. A
  // format whose result does not fit would leave the buffer's contents undefined.
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}
// Gives for instance "Saturday, 19 December 2026", the band's date line. The day keeps its leading
// zero here, unlike in TitleDay.
std::string Long(std::time_t t) { return Strf(t, "%A, %d %B %Y"); }
// "19 Dec 2026": the day a report was made, as its titles write it.
std::string TitleDay(std::time_t t) {
  // %d pads to two digits, so "05 Mar 2026" loses its first character and becomes "5 Mar 2026",
  // while "10 Mar 2026" starts with '1' and stays as it is.
  std::string d = Strf(t, "%d %b %Y");
  if (d[0] == '0') d.erase(0, 1);
  return d;
}

// "28Dec26": the day a report was made, as its file names write it.
std::string FileDay(std::time_t t) { return Strf(t, "%d%b%y"); }

// Stored dates are held in milliseconds. The cast to 64 bits comes before the multiplication, so
// the product cannot overflow where time_t is narrower.
Value At(std::time_t t) { return Value(toolkit::Time::FromUnixMilli(std::int64_t(t) * 1000)); }

// The page texts of a PDF (form feeds split the pages).
std::vector<std::string> PageTexts(const std::string& path) {
  std::vector<std::string> pages;
  std::string cur;
  // A page is pushed when its closing form feed is met, so an empty page still counts as one and
  // the index in the result is the page number less one.
  for (char c : testsupport::PdfText(path)) {
    if (c == '\f') {
      pages.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Text after the last form feed counts as a page only if it holds more than blanks and line
  // ends; otherwise a trailing newline would raise the page counts the tests assert.
  if (!cur.empty() && cur.find_first_not_of(" \n") != std::string::npos) pages.push_back(cur);
  return pages;
}

// Blank lines are kept, so the indexes that FindLine returns are positions on the page and can be
// compared to show that one row stands below another.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The tokens, in this order, separated by blanks only, somewhere in the line.
bool LineHas(const std::string& line, const std::vector<std::string>& tokens) {
  // Builds one expression from the tokens: {"Date", ":"} becomes (^|\s)Date\s+:(\s|$). The outer
  // groups demand a blank or the line's edge, so "LE-A" is not found inside "LE-AB". Blanks within
  // a token must match exactly; only those between tokens may vary in number, as they do when
  // pdftotext lays out columns.
  std::string re;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string t;
    for (char c : tokens[i]) {
      // Characters with a meaning in a regular expression are escaped, so a text such as
      // "Bus/Function" or "a.b" is compared literally.
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) t += '\\';
      t += c;
    }
    re += (i ? "\\s+" : "(^|\\s)") + t;
  }
  re += "(\\s|$)";
  return std::regex_search(line, std::regex(re));
}

// The index of the first line holding the tokens in order; -1 when none.
int FindLine(const std::vector<std::string>& lines, const std::vector<std::string>& tokens, int from = 0) {
  // Callers walking down a table pass the last hit plus one, so a row that stands above its
  // predecessor is reported as missing instead of being accepted out of order.
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (LineHas(lines[i], tokens)) return i;
  return -1;
}

// Counts occurrences in the whole text, not lines. The search resumes one character after each
// hit, so overlapping hits count too: "aa" is found twice in "aaa".
int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Gives each test its own site directory under the temp folder, the controllers registered against
// it, and a signed-in user "pat". The tests call routes through Call and then look at the answer
// and at the files left under root_.
class ReportPdfTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this SetUp alone. TearDown still runs, so it must cope with members
    // that were not set, and a derived SetUp has to ask IsSkipped() before it goes on.
    if (!testsupport::PdfToolsPresent()) GTEST_SKIP() << "poppler-utils not installed";
    StoreTest::SetUp();
    StartRoutes();
    // The random suffix keeps test processes that run at the same time out of each other's
    // directories, and makes the file counts in the tests exact.
    root_ = fs::temp_directory_path() / ("reportpdf-" + toolkit::RandomString(8));
    // Points the application at the temporary site before the controllers are built from base_, so
    // the files they read and write are looked for below root_.
    base_->Path = root_.string();
    fs::create_directories(root_ / "live/assets/img");
    fs::create_directories(root_ / "live/assets/temp/pdf");
    // The control-verification report draws this logo and answers an error when the file is gone,
    // as the failure test shows by deleting this copy.
    fs::copy_file(fs::path(REPORTPDF_SITE_DIR) / "assets/img/logo-tavernix.png",
                  root_ / "live/assets/img/logo-tavernix.png");
    // The sample PDF is made from this text. It lies in the same folder as the generated PDFs,
    // which is why PdfFiles leaves it out.
    fs::copy_file(fs::path(REPORTPDF_SITE_DIR) / "assets/temp/pdf/asu.txt",
                  root_ / "live/assets/temp/pdf/asu.txt");
    wendle::ResponseConfig cfg = LiveConfig();
    // The page templates are read straight from the source site; only the assets that tests write
    // to or delete are copied.
    cfg.ViewsPath = std::string(REPORTPDF_SITE_DIR) + "/views/";
    cfg.LayoutTemplate = "_layout.html";
    // A fatal assertion inside Register returns only from Register, so the wrapper is what stops
    // SetUp when a registration fails.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReportPDFController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::RptPDFRegulatorController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::RptPDFStatusController>(base_), cfg));
    // The export whose workbooks the report mail attaches.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReportControlVerificationController>(base_), cfg));
    MakeUser("pat", "pw-pat");
    auto s = acl::Login("pat", "pw-pat");
    ASSERT_FALSE(s.err) << s.err.Text();
    // The session cookie is a random key into the session table. The entry's "sessionid" carries
    // the value of a real login, which is what separates it from the forged entry in the gate
    // test.
    user_ = toolkit::RandomString(32);
    wendle::SessionTable().Set(user_, "sessionid", Value(s.value));
    wendle::SessionTable().Set(user_, "username", Value("pat"));
  }
  void TearDown() override {
    // The server goes first, then the base its controllers were built from, and the directory
    // after both, so that nothing still serves requests from files being removed.
    server_.reset();
    base_.reset();
    std::error_code ec;
    // REPORTPDF_KEEP_DIR: the PDFs are copied there to be looked at.
    if (const char* keep = std::getenv("REPORTPDF_KEEP_DIR"); keep && !root_.empty() && fs::exists(PdfDir())) {
      for (const auto& e : fs::directory_iterator(PdfDir()))
        fs::copy_file(e.path(), fs::path(keep) / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    }
    // root_ is empty when SetUp skipped; then there is no directory to remove. The error-code form
    // keeps a failed removal from throwing out of TearDown.
    if (!root_.empty()) fs::remove_all(root_, ec);
    // The configuration file is removed while the lock is still held. Released earlier, another
    // holder could read this test's settings or lose its own file to this removal.
    if (lock_) {
      fs::remove(config::ConfigPath("live"), ec);
      lock_.reset();
    }
    RouteTest::TearDown();
  }

  fs::path PdfDir() const { return root_ / "live/assets/temp/pdf"; }
  // The names of the generated PDFs, sorted because directory order is unspecified. An empty
  // result is how the tests prove that a refused or failed request wrote nothing.
  std::vector<std::string> PdfFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(PdfDir())) {
      const std::string n = e.path().filename().string();
      if (n != "asu.txt") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Writes the live configuration (held under the lock until the end).
  void Conf(const std::string& text) {
    // Taken on the first call and kept, so a test may write the configuration several times, as
    // the mail tests do to change the port. The live configuration is one path shared by
    // processes, hence the lock.
    if (!lock_) {
      lock_ = std::make_unique<live::testing::ConfigLock>();
      ASSERT_TRUE(lock_->held());
    }
    fs::create_directories(fs::path(config::ConfigPath("live")).parent_path());
    // Opening the stream truncates the file, so each call replaces the whole configuration. The
    // temporary stream is closed at the end of the statement, and the next request finds the
    // complete text.
    std::ofstream(config::ConfigPath("live")) << text;
  }

  // A report request that must succeed; answers the PDF's path. The file
  // name is the report's base and the day it was made.
  std::string Report(const std::string& controller, const std::string& body,
                     const std::string& base) {
    // For the base "StatusReporting" and 28 December 2026 the stem is "StatusReporting28Dec26";
    // the answered name adds an underscore, 16 hexadecimal digits and ".pdf".
    const std::string stem = base + FileDay(std::time(nullptr));
    Answer a = Call(controller + "/controlrpt", body);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failed request the caller still gets a path, and its own checks on the PDF
    // fail as well.
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.IsError()) << a.body;
    const std::string name = a.Map().GetString("Data");
    EXPECT_TRUE(std::regex_match(name, std::regex(stem + "_[0-9a-f]{16}\\.pdf"))) << name;
    EXPECT_EQ(a.Message(), "");
    const std::string path = (PdfDir() / name).string();
    // The document's title: the report's prefix and the day it was made.
    EXPECT_EQ(testsupport::PdfTitle(path), base + TitleDay(std::time(nullptr))) << name;
    return path;
  }

  // The band on a page: date line, receiving country, title.
  void ExpectBand(const std::string& page, const std::string& country) {
    // The country is passed as the band should show it: "All" for a request without one, otherwise
    // the request's own spelling, so "singapore" is expected in lower case.
    const auto lines = Lines(page);
    EXPECT_GE(FindLine(lines, {"Date", ":", Long(std::time(nullptr))}), 0) << page;
    EXPECT_GE(FindLine(lines, {"Receiver", "Country", ":", country}), 0) << page;
    // The title names the selection and the day, never a fixed country.
    const std::string selection = country == "All" ? "All Countries" : country;
    // Exactly one title per page: none would mean a page without its band, two a band drawn twice.
    EXPECT_EQ(Count(page, "CEF Sign-Off Status for " + selection + " as of " + TitleDay(std::time(nullptr))), 1)
        << page;
    // The comparison is case-sensitive. The fixtures spell the country "SINGAPORE", so a
    // legitimate selection does not trip this check.
    EXPECT_EQ(Count(page, "Singapore"), 0) << page;
  }

  // The logo box is drawn on the page.
  void ExpectLogo(const std::string& path, int page) {
    // A coarse picture is enough here. The box is 30 by 15 mm, about 47 by 24 pixels at 40 dpi or
    // some 1,100 in all, and more than 50 of them must be dark: enough to tell a drawn logo from
    // blank paper without fixing its exact look.
    const int dpi = 40;
    auto g = testsupport::RenderPage(path, page, dpi);
    ASSERT_GT(g.width, 0);
    EXPECT_GT(g.DarkPixels(165, 8, 195, 23, dpi), 50) << "page " << page;
  }

  // Stays empty when SetUp skips; TearDown relies on that to know whether there is anything to
  // clean up.
  fs::path root_;
  // Null until Conf is first called, so tests that need no configuration do not wait for the lock.
  std::unique_ptr<live::testing::ConfigLock> lock_;
};

// ---- session gate and pages ----

TEST_F(ReportPdfTest, EveryRouteWithoutSessionIsRedirectedAndWritesNothing) {
  const std::vector<std::string> routes = {
      "reportpdf/reportpdfcontroller", "reportpdf/controlrpt", "reportpdf/sendmail",
      "reportpdf/writefilehtml", "reportpdf/coktest", "rptpdfregulator/rptpdfregulatorcontroller",
      "rptpdfregulator/controlrpt", "rptpdfregulator/sendmail", "rptpdfstatus/rptpdfstatuscontroller",
      "rptpdfstatus/controlrpt", "rptpdfstatus/sendmail"};
  // A session entry whose "sessionid" belongs to no login: having an entry in the table must not
  // be enough to pass the gate.
  const std::string forged = toolkit::RandomString(32);
  wendle::SessionTable().Set(forged, "sessionid", Value("forged"));
  for (const std::string& cookie : {std::string(), forged}) {
    for (const std::string& route : routes) {
      // The body carries the fields that the HTML route reads, so a request that got past the gate
      // would leave a file for the counts below to find.
      Answer a = Call(route, R"({"TextHtml":"x","Account":"a","TradeDate":"b"})", cookie);
      EXPECT_EQ(a.status, 307) << route;
      EXPECT_EQ(a.location, kLogin) << route;
      EXPECT_TRUE(a.body.empty()) << route << ": " << a.body;
    }
  }
  EXPECT_TRUE(PdfFiles().empty());
  // The one entry is the "pdf" folder that SetUp made. A stored HTML would add a day folder and
  // raise the count to two.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "live/assets/temp"), fs::directory_iterator()), 1);
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// The mail button tells the pages apart in purpose: the sign-off report is mailed to recipients
// named in the request, while the other two send a test mail to configured ones.
TEST_F(ReportPdfTest, PagesRenderTheirFormsAndLeaveNoActionLog) {
  struct Case {
    std::string route, heading, mailButton;
  };
  const std::vector<Case> cases = {
      {"reportpdf/reportpdfcontroller", "CEF sign-off report (PDF)", "Send mail"},
      {"rptpdfregulator/rptpdfregulatorcontroller", "Regulatory report (PDF)", "Send test mail"},
      {"rptpdfstatus/rptpdfstatuscontroller", "Status report (PDF)", "Send test mail"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    Answer a = Call(c.route, "", "-", "GET");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<h1>" + c.heading + "</h1>"), std::string::npos);
    EXPECT_NE(a.body.find("id=\"rp-make\""), std::string::npos);
    EXPECT_NE(a.body.find(c.mailButton), std::string::npos);
  }
  EXPECT_TRUE(Docs("acl_logs").empty());
  // Writing routes answer POST only.
  EXPECT_NE(Call("reportpdf/controlrpt", "", "-", "GET").status, 200);
  EXPECT_TRUE(PdfFiles().empty());
}

// ---- control verification ----

// A local clock time on a civil day.
std::time_t LocalDay(int y, int m, int d) {
  // The fields count as struct tm wants them: years from 1900 and months from 0, so 15 March 2026
  // is 126, 2, 15.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Mid-morning, so that a clock change of an hour cannot move the time onto a neighbouring day.
  tm.tm_hour = 10;
  // Lets mktime work out whether daylight saving applies on that date; a fixed 0 would shift
  // summer dates by an hour in zones that have it.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}
// "dd-MM-yyyy" of the local day.
std::string Day(std::time_t t) { return Strf(t, "%d-%m-%Y"); }
// The fixture's dates are counted from the current year, so which assessments lie ahead and which
// are past stays the same whenever the tests run.
int ThisYear() { return std::stoi(Strf(std::time(nullptr), "%Y")); }

// A control-verification fixture: rows whose next assessment day comes from
// their country's assessment-date setting (the last day plus months, or a
// fixed base day plus months, or the "ALL" setting), with stored next dates
// that disagree on purpose.
struct CvRow {
  std::string id, country, le, cat, product, ceo, del, fh;
  // Three kinds occur: a time, the text "NULL" and an empty value. The last two must both come out
  // as a blank last day.
  Value last;
  // The texts expected in the report; an empty one stands for a blank cell and is left out when a
  // row's tokens are put together.
  std::string wantLast, wantNext, wantStatus;
};
// The rows stand out of id order, so the report's order must come from sorting. With the settings
// in CvReportTest, r05 has its last day in March of y-3, plus 24 months gives March of y-1, which
// is past: "false". r03 has no last day but a fixed base, 01-02-2020 plus 12 months. r06 has no
// setting for INDIA and falls to "ALL": 576 months are 48 years, so y-2 becomes y+46. r02 has
// neither a last day nor a fixed base, so its next day is blank.
std::vector<CvRow> CvFixture() {
  const int y = ThisYear();
  auto at = [](std::time_t t) { return At(t); };
  return {
      {"r05", "SINGAPORE", "LE-E", "Retail", "Cards", "ceo5", "del5", "fh5", at(LocalDay(y - 3, 3, 15)),
       Day(LocalDay(y - 3, 3, 15)), Day(LocalDay(y - 1, 3, 15)), "false"},
      {"r01", "SINGAPORE", "LE-A", "Retail", "Loans", "ceo1", "del1", "fh1", at(LocalDay(y - 1, 5, 10)),
       Day(LocalDay(y - 1, 5, 10)), Day(LocalDay(y + 1, 5, 10)), "true"},
      {"r03", "KENYA", "LE-C", "Markets", "Bonds", "ceo3", "del3", "fh3", Value("NULL"), "", "01-02-2021",
       "false"},
      {"r02", "SINGAPORE", "LE-B", "Markets", "Cards", "ceo2", "del2", "fh2", Value(), "", "", "false"},
      {"r04", "SINGAPORE", "LE-D", "Retail", "Cards", "ceo4", "del4", "fh4", at(LocalDay(y - 1, 8, 31)),
       Day(LocalDay(y - 1, 8, 31)), Day(LocalDay(y + 1, 8, 31)), "true"},
      {"r06", "INDIA", "LE-F", "Retail", "Cards", "ceo6", "del6", "fh6", at(LocalDay(y - 2, 1, 20)),
       Day(LocalDay(y - 2, 1, 20)), Day(LocalDay(y + 46, 1, 20)), "true"},
  };
}

// Adds the rows of CvFixture and the country settings from which their expected next days follow.
// Changing a setting here means recalculating the want fields there.
class CvReportTest : public ReportPdfTest {
 protected:
  void SetUp() override {
    ReportPdfTest::SetUp();
    // A skip in the base SetUp returns only to this point; without the check the Put calls below
    // would run on a store that was not set up.
    if (IsSkipped()) return;
    // Forty days to either side of now is far enough that the stored day gives the opposite status
    // whatever the hour, so a report that read the stored field would fail on both the date and
    // the status.
    const std::time_t now = std::time(nullptr);
    for (const CvRow& r : CvFixture()) {
      // The stored next day says the opposite of the setting's.
      const std::time_t stored = r.wantStatus == "true" ? now - 40 * 24 * 3600 : now + 40 * 24 * 3600;
      Put("datacefreport", M{{"_id", r.id}, {"countryname", r.country}, {"receiverlegalentity", r.le},
                             {"categoryname", r.cat}, {"subgroupname", r.product}, {"ceo", r.ceo},
                             {"delegate", r.del}, {"function_head", r.fh}, {"lastcefassmtdate", r.last},
                             {"nextcefassmtdate", At(stored)}});
    }
    // Counts from the row's own last assessment: 10 May of last year plus 24 months is 10 May of
    // next year.
    Put("settingassessmentdate", M{{"_id", "s1"}, {"countryname", "SINGAPORE"},
                                   {"basedofrecurrence", "lastcefassmtdate"},
                                   {"recurrencepattern", Value(std::int64_t{24})}});
    // Counts from a fixed day given as text, so the row's own last day plays no part and r03 gets
    // 01-02-2021 although its last day is "NULL".
    Put("settingassessmentdate", M{{"_id", "s2"}, {"countryname", "KENYA"},
                                   {"basedofrecurrence", "01-02-2020"},
                                   {"recurrencepattern", Value(std::int64_t{12})}});
    // Applies to a country without a setting of its own, here INDIA. The long period makes its
    // result unmistakable beside the 24 months of SINGAPORE.
    Put("settingassessmentdate", M{{"_id", "s3"}, {"countryname", "ALL"},
                                   {"basedofrecurrence", "lastcefassmtdate"},
                                   {"recurrencepattern", Value(std::int64_t{576})}});
  }
};

TEST_F(CvReportTest, ControlVerificationListsTheRowsInIdOrderWithTheSettingsDates) {
  const std::vector<CvRow> rows = CvFixture();
  // Works out the rows a selection should give, independently of the controller: sorted by id, the
  // country compared exactly, and an empty country or product set meaning no restriction.
  auto expected = [&](const std::string& country, const std::set<std::string>& products) {
    std::vector<std::vector<std::string>> out;
    std::vector<CvRow> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [](const CvRow& a, const CvRow& b) { return a.id < b.id; });
    for (const CvRow& r : sorted) {
      if (!country.empty() && r.country != country) continue;
      if (!products.empty() && !products.count(r.product)) continue;
      std::vector<std::string> t = {r.le, r.cat, r.product, r.wantStatus, r.ceo, r.del, r.fh};
      // A blank cell leaves no token in the page text, so an empty date is dropped here; with it
      // the row's expression could not match.
      if (!r.wantLast.empty()) t.push_back(r.wantLast);
      if (!r.wantNext.empty()) t.push_back(r.wantNext);
      out.push_back(t);
    }
    return out;
  };
  struct Case {
    std::string body, country;  // country as the band shows it
    std::string filterCountry;
    std::set<std::string> products;
  };
  // The second case keeps r02, r04 and r05, SINGAPORE rows for Cards, and must drop r01 for its
  // product and r03 and r06 for their country. The third leaves a report with band and heading but
  // no rows, which is still a success.
  const std::vector<Case> cases = {
      {"{}", "All", "", {}},
      {R"({"Country":"SINGAPORE","Product":["Cards"]})", "SINGAPORE", "SINGAPORE", {"Cards"}},
      {R"({"Country":"singapore"})", "singapore", "singapore", {}},  // exact: no rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string path = Report("reportpdf", c.body, "ControlVerification_");
    const auto pages = PageTexts(path);
    ASSERT_EQ(pages.size(), 1u);
    ExpectBand(pages[0], c.country);
    const auto lines = Lines(pages[0]);
    const int head = FindLine(lines, {"Legal", "Entity", "Bus/Function", "Product", "Status", "CEO",
                                      "Delegate", "Func", "Head", "Last", "Ass", "Next", "Ass"});
    ASSERT_GE(head, 0) << pages[0];
    // The search position moves down the page row by row, so finding each row also proves its
    // order.
    int at = head;
    const auto want = expected(c.filterCountry, c.products);
    for (const auto& t : want) {
      const int i = FindLine(lines, t, at + 1);
      EXPECT_GT(i, at) << t[0] << "\n" << pages[0];
      // A missing row gives -1; keeping the larger value holds the position, so one failure does
      // not send the following searches back to the top.
      at = std::max(at, i);
    }
    // No other data row.
    int dataLines = 0;
    // The loop above proves that the wanted rows are there; this count proves that no others are,
    // by the entity names that occur in data rows alone.
    for (const auto& l : lines)
      if (std::regex_search(l, std::regex("LE-[A-F]"))) ++dataLines;
    EXPECT_EQ(dataLines, static_cast<int>(want.size()));
    // Below the rows, what the status texts mean.
    EXPECT_GT(FindLine(lines, {"Status:", "\"true\"", "-", "the", "next", "CEF", "assessment", "is", "due", "after", "yesterday"}, at + 1), at)
        << pages[0];
    ExpectLogo(path, 1);
  }
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// The page's grid, the workbook and the PDF give every row the same last
// and next assessment days and status: the grid's, from the settings.
TEST_F(CvReportTest, GridWorkbookAndPdfAgreeOnEveryRow) {
  // The fixture's want texts are compared with the grid, and then the grid's own values with the
  // workbook and the PDF, so a failure shows which of the three departs from the others.
  const std::vector<CvRow> rows = CvFixture();
  Answer grid = Call("reportcontrolverification/getdatacontrolverification", "{}");
  ASSERT_EQ(grid.status, 200) << grid.body;
  const Value data = grid.json;
  const toolkit::List* list = data.AsList();
  ASSERT_NE(list, nullptr) << grid.body;
  // The size is checked as well as the contents, because the map built below would hide a
  // duplicated row.
  ASSERT_EQ(list->size(), rows.size());
  std::map<std::string, M> byEntity;
  // The entity is unique within the fixture, so it can serve as the key.
  for (const Value& v : list->items()) byEntity[v.ToMap().GetString("receiverlegalentity")] = v.ToMap();

  Answer made = Call("reportcontrolverification/getexcel", "{}");
  const std::string workbook = made.Map().GetString("msg");
  ASSERT_FALSE(workbook.empty()) << made.body;
  const auto book = testsupport::ReadExportFile((root_ / "live/assets/temp/ControlVerification" / workbook).string());
  ASSERT_TRUE(book.ok) << book.error;
  std::map<std::string, std::vector<std::string>> sheetRows;  // by "country-entity"
  // Rows shorter than nine cells are passed over because cell 8 is read below. A heading row may
  // get into the map, but under a key that is not looked up.
  for (const auto& r : book.books.at("").rows) if (r.size() >= 9) sheetRows[r[0]] = r;

  const std::string pdf = Report("reportpdf", "{}", "ControlVerification_");
  const auto lines = Lines(PageTexts(pdf).at(0));

  for (const CvRow& r : rows) {
    SCOPED_TRACE(r.id);
    ASSERT_TRUE(byEntity.count(r.le));
    const M& g = byEntity[r.le];
    EXPECT_EQ(g.GetString("lastcefassmtdate"), r.wantLast);
    EXPECT_EQ(g.GetString("nextcefassmtdate"), r.wantNext);
    EXPECT_EQ(g.GetString("status"), r.wantStatus);

    // The first cell of a workbook row joins country and entity, for example "SINGAPORE-LE-A".
    ASSERT_TRUE(sheetRows.count(r.country + "-" + r.le));
    const auto& x = sheetRows[r.country + "-" + r.le];
    // Cells 3, 7 and 8, counted from 0, hold the status, the last day and the next day.
    EXPECT_EQ(x[3], g.GetString("status"));
    EXPECT_EQ(x[7], g.GetString("lastcefassmtdate"));
    EXPECT_EQ(x[8], g.GetString("nextcefassmtdate"));

    std::vector<std::string> t = {r.le, r.cat, r.product, g.GetString("status"), r.ceo, r.del, r.fh};
    if (!r.wantLast.empty()) t.push_back(g.GetString("lastcefassmtdate"));
    if (!r.wantNext.empty()) t.push_back(g.GetString("nextcefassmtdate"));
    EXPECT_GE(FindLine(lines, t), 0) << "\n" << PageTexts(pdf).at(0);
  }
}

// A column's left and right border, mm from the page's left edge.
struct ColumnBox {
  double left, right;
};

TEST_F(ReportPdfTest, CellsWrapInsideTheirColumnsAndColumnsFitThePage) {
  // Long enough to need at least three lines in its column, which the test asserts further down; a
  // shorter text would not exercise the wrapping.
  const std::string longEntity = "Northern Shore Holdings Private Bank Limited of the Straits Settlements";
  const std::string longService =
      "Payments clearing and settlement for retail and corporate accounts including the overnight "
      "batch reconciliation of the regional card schemes";
  Put("datacefreport", M{{"_id", "a1"}, {"countryname", "X"}, {"receiverlegalentity", longEntity},
                         {"categoryname", "Retail"}, {"subgroupname", "Savings Accounts"}, {"ceo", "Ann"},
                         {"delegate", ""}, {"function_head", "Bo"}, {"lastcefassmtdate", "NULL"}});
  // The second row is a marker. Its id sorts after the first one's, so "NEXT-ROW" is printed below
  // the wrapped text and shows where that row ends.
  Put("datacefreport", M{{"_id", "a2"}, {"countryname", "X"}, {"receiverlegalentity", "NEXT-ROW"},
                         {"categoryname", "Retail"}, {"subgroupname", "Loans"}, {"ceo", "Cy"},
                         {"delegate", "Di"}, {"function_head", "Ed"}, {"lastcefassmtdate", "NULL"}});
  for (const char* id : {"b1", "b2"})
    Put("dataocirtrancereport",
        M{{"_id", id}, {"suppliertype", "FMI_TPS"}, {"status", "C"}, {"receivercountry", "SINGAPORE"},
          {"suppliercountry", "INDIA"}, {"supplierlegalentity", "Southern Clearing House Services Pvt"},
          {"servicedescription", std::string(id) == "b1" ? longService : "NEXT-ROW"},
          {"productfunction", "Savings Accounts"}, {"barriertype", "Legal and regulatory barrier"}});
  struct Case {
    std::string controller, stem;
    std::string longText;
    ColumnBox column;  // the column of the long text, mm
  };
  // The columns keep their proportions across the band's 200 mm from x 5.
  const std::vector<Case> cases = {
      {"reportpdf", "ControlVerification_", longEntity, {5, 40}},
      {"rptpdfregulator", "RegulatorReporting", longService, {5 + 15 * 200.0 / 190, 5 + 75 * 200.0 / 190}},
      {"rptpdfstatus", "StatusReporting", longService, {20, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller);
    const std::string path = Report(c.controller, "{}", c.stem);
    // Words come with their boxes in mm. The band ends at 5 + 200 = 205 mm, and the limit below
    // allows half a millimetre for rounding.
    const auto words = testsupport::PdfWords(path);
    ASSERT_FALSE(words.empty());
    // No word runs past the band's right end.
    for (const auto& w : words) EXPECT_LE(w.xMax, 205.5) << w.text;
    // The long text reads whole, in order, inside its column, over several lines.
    double headingBottom = 0;
    // "Product" stands in the heading of all three tables and in no data cell of this test, so its
    // lowest bottom edge marks where the data rows begin.
    for (const auto& w : words)
      if (w.text == "Product") headingBottom = std::max(headingBottom, w.yMax);
    ASSERT_GT(headingBottom, 0);
    std::string joined;
    std::set<int> lineTops;
    // The large value means that the marker row has not been met yet; the check after the loop
    // compares its top with the bottom of the wrapped text.
    double textBottom = 0, nextTop = 1e9;
    for (const auto& w : words) {
      if (w.yMin < headingBottom) continue;
      if (w.text == "NEXT-ROW") nextTop = std::min(nextTop, w.yMin);
      // A word belongs to the column in which its left edge lies. The marker is left out because
      // in the control-verification report it stands in the very column being read.
      if (w.xMin < c.column.left || w.xMin >= c.column.right || w.text == "NEXT-ROW") continue;
      // Once the marker's top is known, other words at its height or lower belong to the next row
      // and must not be joined to the long text.
      if (nextTop < 1e9 && w.yMin >= nextTop) continue;
      EXPECT_LE(w.xMax, c.column.right - 0.5) << w.text << " crosses the cell's right border";
      EXPECT_GE(w.xMin, c.column.left + 0.5) << w.text;
      joined += (joined.empty() ? "" : " ") + w.text;
      // Tops are rounded to tenths of a millimetre, so words on one line with tops of 61.21 and
      // 61.23 both give 612 and count as one line.
      lineTops.insert(static_cast<int>(std::lround(w.yMin * 10)));
      textBottom = std::max(textBottom, w.yMax);
    }
    // Equality proves that wrapping neither lost, repeated nor reordered a word, nor broke one in
    // two.
    EXPECT_EQ(joined, c.longText);
    EXPECT_GE(lineTops.size(), 3u);
    // The next row starts below the last line of the wrapped cell.
    EXPECT_GT(nextTop, textBottom);
    // The row's frame grows with it: the column's left border runs down beside
    // every line of the wrapped text, and a frame closes the row below it.
    const int dpi = 150;
    // Fine enough for thin lines: the strip of 0.6 mm examined around the left border is between
    // three and four pixels wide at 150 dpi.
    const auto g = testsupport::RenderPage(path, 1, dpi);
    ASSERT_GT(g.width, 0);
    // Looks beside the last millimetre of the text. A frame with the height of a single line would
    // end far above and leave this strip white.
    EXPECT_GT(g.DarkPixels(c.column.left - 0.3, textBottom - 1, c.column.left + 0.3, textBottom, dpi), 0);
    // Looks between the wrapped text and the next row, away from the side borders, so the dark
    // pixels found must come from the horizontal line that closes the row.
    EXPECT_GT(g.DarkPixels(c.column.left + 2, textBottom, c.column.right - 2, nextTop - 0.3, dpi), 0);
    // Inside the cell, between the text's lines and the border, there is only text.
    EXPECT_EQ(g.DarkPixels(c.column.right - 0.9, headingBottom + 2, c.column.right - 0.4, textBottom - 1, dpi), 0);
  }
}

// ---- regulatory and status ----

TEST_F(ReportPdfTest, RegulatoryListsFmiTpsBarriersWithTheirDays) {
  const std::time_t now = std::time(nullptr);
  const std::time_t h = 3600;
  struct Doc {
    std::string id, type, status, rc, sc;
    // A negative number puts the start in the future, as for d4, twelve hours ahead.
    long startHours;  // hours before now; 9999: no start
    // Empty for the documents that no case expects in the report.
    std::string days;
  };
  // The expected days are the whole 24-hour spans since the start, cut towards zero, less one: 72
  // hours give 3 - 1 = 2, 48 give 1, 47 give 1 - 1 = 0, and 12 hours ahead give 0 - 1 = -1.
  // Without a start the report shows 0. The few moments before the report is made only add to the
  // elapsed time, so 72 and 48 stay on their side of the limit.
  const std::vector<Doc> docs = {
      {"d1", "FMI_TPS", "C", "SINGAPORE", "INDIA", 72, "2"},
      {"d2", "FMI_TPS", "C", "SINGAPORE", "INDIA", 48, "1"},
      {"d3", "FMI_TPS", "C", "KENYA", "INDIA", 47, "0"},
      {"d4", "FMI_TPS", "C", "SINGAPORE", "KENYA", -12, "-1"},
      {"d5", "FMI_TPS", "C", "SINGAPORE", "INDIA", 9999, "0"},
      {"d6", "TPS", "C", "SINGAPORE", "INDIA", 72, ""},             // other supplier type
      {"d7", "FMI_TPS", "O", "SINGAPORE", "INDIA", 72, ""},         // other status
      {"d8", "FMI_TPS", "C", "Dummy Country", "INDIA", 72, ""},     // placeholder receiver
      {"d9", "FMI_TPS", "C", "SINGAPORE", "Dummy Country Offshore", 72, ""},
  };
  for (const Doc& d : docs) {
    // The texts carry the document's id, so a printed row can be traced to one document and a
    // mixture of two rows would not match.
    M doc{{"_id", d.id}, {"suppliertype", d.type}, {"status", d.status}, {"receivercountry", d.rc},
          {"suppliercountry", d.sc}, {"supplierlegalentity", "SLE-" + d.id},
          {"servicedescription", "svc-" + d.id}, {"productfunction", "prod-" + d.id},
          {"barriertype", "bt-" + d.id}, {"categoryname_", "Retail"}};
    if (d.startHours != 9999) doc.Set("barrierstartdate", At(now - d.startHours * h));
    Put("dataocirtrancereport", doc);
  }
  struct Case {
    std::string body, country;
    std::vector<std::string> ids;
  };
  // The second case asks for supplier type "TPS" and must still list the FMI_TPS documents,
  // leaving out d6: this report does not follow that field. The third narrows by supplier country,
  // yet the band says "All", since it names the receiving country.
  const std::vector<Case> cases = {
      {"{}", "All", {"d1", "d2", "d3", "d4", "d5"}},
      {R"({"ReceivingCountry":"SINGAPORE","Suppliertype":"TPS"})", "SINGAPORE", {"d1", "d2", "d4", "d5"}},
      {R"({"SupplierCountry":"KENYA"})", "All", {"d4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string path = Report("rptpdfregulator", c.body, "RegulatorReporting");
    const auto pages = PageTexts(path);
    ASSERT_EQ(pages.size(), 1u);
    ExpectBand(pages[0], c.country);
    const auto lines = Lines(pages[0]);
    int at = FindLine(lines, {"Serial", "No", "Service", "Description", "Supplier", "Product", "Barrier",
                              "Type", "Barrier", "Date", "No", "Of", "Days"});
    ASSERT_GE(at, 0) << pages[0];
    for (std::size_t n = 0; n < c.ids.size(); ++n) {
      // The result is dereferenced unchecked, so an id listed in a case must exist in docs.
      const Doc& d = *std::find_if(docs.begin(), docs.end(), [&](const Doc& x) { return x.id == c.ids[n]; });
      // Serial numbers count the rows printed, not the documents stored: for SINGAPORE d4 is the
      // third row and has serial number 3. The supplier cell reads like "INDIA - SLE-d1", which
      // gives three tokens.
      std::vector<std::string> t = {std::to_string(n + 1), "svc-" + d.id, d.sc, "-", "SLE-" + d.id,
                                    "prod-" + d.id, "bt-" + d.id};
      // Without a start the date cell is blank, but the day count is still printed and stays among
      // the tokens.
      if (d.startHours != 9999) t.push_back(Day(now - d.startHours * h));
      t.push_back(d.days);
      const int i = FindLine(lines, t, at + 1);
      EXPECT_GT(i, at) << d.id << "\n" << pages[0];
      at = std::max(at, i);
    }
    // Each printed row holds "svc-" once, so an equal count means that none of the excluded
    // documents slipped in.
    EXPECT_EQ(Count(pages[0], "svc-"), static_cast<int>(c.ids.size()));
  }
}

TEST_F(ReportPdfTest, StatusTableContinuesOnNewPagesWithTheBandOnEach) {
  for (int i = 1; i <= 60; ++i) {
    char id[8];
    // The number is padded to two digits so that the order of the ids as text is the order of the
    // numbers; unpadded, "s10" would sort before "s2".
    std::snprintf(id, sizeof id, "s%02d", i);
    M doc{{"_id", std::string(id)}, {"receivercountry", "SINGAPORE"}, {"suppliercountry", "INDIA"},
          {"supplierlegalentity", "SLE"}, {"servicedescription", "service-" + std::to_string(i)},
          {"productfunction", "Cards"}, {"suppliertype", i % 2 ? "IGS" : "TPS"}};
    // Two odd cells among the sixty: row 3 has a number, which must be printed as "42", and row 7
    // lacks the field, which must leave a blank cell and not disturb the row.
    if (i != 7) doc.Set("barriertype", i == 3 ? Value(std::int64_t{42}) : Value("Legal"));
    Put("dataocirtrancereport", doc);
  }
  const std::string path = Report("rptpdfstatus", R"({"ReceivingCountry":"SINGAPORE"})", "StatusReporting");
  const auto pages = PageTexts(path);
  // The rows run on to a second page; every page has the band and the heading.
  ASSERT_EQ(pages.size(), 2u);
  // The page count is read from the document as well, because PageTexts would drop a last page
  // without text.
  ASSERT_EQ(testsupport::PdfPages(path), 2);
  // Carried over from the first page to the second, so the numbering must go on where it stopped.
  int row = 1;
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    ExpectBand(pages[p], "SINGAPORE");
    ExpectLogo(path, p + 1);
    const auto lines = Lines(pages[p]);
    int at = FindLine(lines, {"Serial", "No", "Service", "Description", "Supplier", "Product", "Service",
                              "Type", "Barrier", "Type"});
    ASSERT_GE(at, 0) << pages[p];
    const int first = row;
    for (; row <= 60; ++row) {
      std::vector<std::string> t = {std::to_string(row), "service-" + std::to_string(row), "INDIA", "-",
                                    "SLE", "Cards", row % 2 ? "IGS" : "TPS"};
      if (row != 7) t.push_back(row == 3 ? "42" : "Legal");
      const int i = FindLine(lines, t, at + 1);
      // The row is not on this page. The number is left as it is, and the next page's search
      // begins with the same row.
      if (i < 0) break;
      at = i;
    }
    // The first page must hold more than 40 rows, so a break that comes too early is noticed, and
    // the second at least one.
    EXPECT_GT(row - first, p == 0 ? 40 : 0) << pages[p];  // the first page is full
  }
  EXPECT_EQ(row, 61);  // every row, in order, once
  // The supplier type narrows by equality.
  const std::string tps = Report("rptpdfstatus", R"({"Suppliertype":"TPS"})", "StatusReporting");
  const auto tpsPages = PageTexts(tps);
  ASSERT_EQ(tpsPages.size(), 1u);
  // The even numbers from 1 to 60 are the TPS rows, which makes 30; they fit on one page.
  EXPECT_EQ(Count(tpsPages[0], "service-"), 30);
  EXPECT_EQ(Count(tpsPages[0], "IGS"), 0);
}

// ---- files ----

TEST_F(ReportPdfTest, EachRequestWritesItsOwnFileAndOldOnesGo) {
  // An old file of the report and one of another report, a fresh one and a
  // file of another name.
  const std::string oldName = "StatusReporting25Sep16_00000000000000aa.pdf";
  // Just as old as the first file but named for another report; a request for the status report
  // must leave it alone.
  const std::string otherOld = "RegulatorReporting25Sep16_00000000000000bb.pdf";
  const std::string fresh = "StatusReporting25Sep16_00000000000000cc.pdf";
  for (const std::string& n : {oldName, otherOld, fresh, std::string("notes.pdf")})
    std::ofstream(PdfDir() / n) << "x";
  // Age is set through the file time. All three report names carry the same day, so the survival
  // of the fresh one shows that the name's date does not decide.
  const std::time_t twoHoursAgo = std::time(nullptr) - 7200;
  for (const std::string& n : {oldName, otherOld, std::string("notes.pdf")}) {
    struct utimbuf t{twoHoursAgo, twoHoursAgo};
    ::utime((PdfDir() / n).c_str(), &t);
  }
  // Two reports in a row, made on the same day, must still differ in name: the random part keeps
  // one request from overwriting another's file.
  const std::string a = Report("rptpdfstatus", "{}", "StatusReporting");
  const std::string b = Report("rptpdfstatus", "{}", "StatusReporting");
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  // Only the old file with the requested report's own prefix goes. The other report's file, the
  // fresh one and "notes.pdf" each lack one of the conditions and stay.
  EXPECT_FALSE(fs::exists(PdfDir() / oldName));
  EXPECT_TRUE(fs::exists(PdfDir() / otherOld));
  EXPECT_TRUE(fs::exists(PdfDir() / fresh));
  EXPECT_TRUE(fs::exists(PdfDir() / "notes.pdf"));
}

TEST_F(ReportPdfTest, FailuresAnswerAnErrorAndLeaveNoFile) {
  struct Case {
    std::string name, controller, body, message;  // the answer's message holds it
    bool removeLogo;
  };
  // The logo case must come last, since the deleted file is not put back and the cases share one
  // site directory.
  const std::vector<Case> cases = {
      {"no body", "reportpdf", "", "Payload Decode Error", false},
      {"wrong kind", "rptpdfstatus", R"({"ReceivingCountry":["A"]})", "Payload Decode Error", false},
      {"not JSON", "rptpdfregulator", "country", "Payload Decode Error", false},
      {"logo gone", "reportpdf", "{}", "logo-tavernix.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removeLogo) fs::remove(root_ / "live/assets/img/logo-tavernix.png");
    Answer a = Call(c.controller + "/controlrpt", c.body);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_NE(a.Message().find(c.message), std::string::npos) << a.Message();
    // An error answer must not carry a file name that the page could offer for download.
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
    EXPECT_TRUE(PdfFiles().empty());
  }
}

// ---- mail ----

std::string Read(const std::string& path) {
  // Binary mode keeps the bytes unchanged, so the result can be compared with a mail attachment. A
  // file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Prepares what a report mail needs besides the PDF: a workbook exported by the signed-in user,
// and two files that must not be sent.
class ReportMailTest : public ReportPdfTest {
 protected:
  void SetUp() override {
    ReportPdfTest::SetUp();
    if (IsSkipped()) return;
    // The user's own workbook, made by the control-verification export; and
    // one planted beside it that nobody made.
    Answer made = Call("reportcontrolverification/getexcel", "{}");
    workbook_ = made.Map().GetString("msg");
    ASSERT_FALSE(workbook_.empty()) << made.body;
    xlsx_ = Read((root_ / "live/assets/temp/ControlVerification" / workbook_).string());
    // A workbook is a ZIP container, which starts with "PK". The planted file below begins the
    // same way, so it cannot be told apart by its first bytes.
    ASSERT_EQ(xlsx_.rfind("PK", 0), 0u);
    std::ofstream(root_ / "live/assets/temp/ControlVerification/cv_planted.xlsx", std::ios::binary) << "PK planted";
    std::ofstream(root_ / "live/assets/temp/secret.txt") << "not for mail";
  }
  void ConfFor(int port, const std::string& extra = "") {
    // Writes a complete mail configuration, with x.test as the allowed recipient domain; the
    // addresses in the accepted mails therefore all end in it.
    Conf("smtpaddress=127.0.0.1\nsmtpport=" + std::to_string(port) +
         "\nsendermail=ocir@x.test\nsendername=OCIR\nmaildomains=x.test\n" + extra);
  }
  std::string MailBody(const std::string& pdf, const std::string& extra = "") {
    // The recipients stand as "b" before "a" on purpose: a controller that sorted them would fail
    // the comparison of the order.
    return R"({"pdffile":")" + pdf + R"(","excelfolder":"ControlVerification","excelfile":")" + workbook_ +
           R"(","mailto":["b@x.test","a@x.test"],"mailcc":["c@x.test"],"mailsubject":"CEF report","mailmsg":"<p>See attached</p>")" +
           extra + "}";
  }
  std::string workbook_;
  std::string xlsx_;
};

TEST_F(ReportMailTest, SendsThePdfAndTheWorkbookToToThenCcInOrder) {
  mailtest::SmtpServer srv;
  // The server must be running before the configuration is written, because its port goes into it.
  START_OR_SKIP(srv, mailtest::ServerOptions{});
  ConfFor(srv.Port());
  const std::string pdf = Report("reportpdf", "{}", "ControlVerification_");
  const std::string name = fs::path(pdf).filename().string();
  Answer a = Call("reportpdf/sendmail", MailBody(name));
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().GetString("Data"), "Successfully Send Mails");
  EXPECT_EQ(a.Message(), "");
  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& m = msgs[0];
  // The envelope keeps the request's order, first the mailto addresses and then mailcc. The
  // message shows them together in To, and there is no Cc header.
  EXPECT_EQ(m.rcpt, (std::vector<std::string>{"b@x.test", "a@x.test", "c@x.test"}));
  EXPECT_EQ(m.One("To"), "b@x.test, a@x.test, c@x.test");
  EXPECT_TRUE(m.Header("Cc").empty());
  EXPECT_EQ(m.One("Subject"), "CEF report");
  // The user's text goes out as text: no markup of theirs in the bank's mail.
  EXPECT_NE(m.html.find("&lt;p&gt;See attached&lt;/p&gt;"), std::string::npos) << m.html;
  EXPECT_EQ(m.html.find("<p>"), std::string::npos) << m.html;
  // The PDF comes first and the workbook second, each under its own file name and compared byte
  // for byte with the file on disk.
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].fileName, name);
  EXPECT_EQ(m.attachments[0].data, Read(pdf));
  EXPECT_EQ(m.attachments[1].fileName, workbook_);
  EXPECT_EQ(m.attachments[1].data, xlsx_);
}

TEST_F(ReportMailTest, RefusedRequestsSendNothing) {
  mailtest::SmtpServer srv;
  mailtest::ServerOptions opts;
  // This address lies in the allowed domain, so the refusal comes from the SMTP server during
  // delivery and not from the checks made beforehand.
  opts.rejectRcpt = {"bad@x.test"};
  START_OR_SKIP(srv, opts);
  ConfFor(srv.Port());
  const std::string name = fs::path(Report("reportpdf", "{}", "ControlVerification_")).filename().string();
  // A link inside the PDF folder that leads out of it.
  fs::create_symlink(root_ / "live/assets/temp/secret.txt", PdfDir() / "link.pdf");
  // Any user may save a list of their own with any member.
  Put("distributionlist", M{{"_id", "x"}, {"DLName", "x"}, {"owned", "pat"}, {"status", "Active"},
                            {"members", toolkit::List{Value(M{{"email", "evil@attacker.test"}})}}});
  struct Case {
    std::string name, body;
  };
  // An acceptable request from which each case below changes a single field, so a refusal can be
  // put down to that field.
  const std::string ok = MailBody(name);
  // Replaces the value of one key by raw JSON text; the caller supplies its quotes or brackets.
  // The key must be present in the body, and the old value must contain no escaped quote or inner
  // bracket, which holds for MailBody.
  auto with = [&](const std::string& key, const std::string& value) {
    std::string b = ok;
    const std::string k = "\"" + key + "\":";
    const std::size_t at = b.find(k) + k.size();
    std::size_t end = at;
    if (b[at] == '[') {
      end = b.find(']', at) + 1;
    } else {
      end = b.find('"', at + 1) + 1;
    }
    return b.substr(0, at) + value + b.substr(end);
  };
  const std::vector<Case> cases = {
      {"pdffile with dots", with("pdffile", R"("../x")")},
      {"pdffile with a folder", with("pdffile", R"("a/b")")},
      {"pdffile two dots", with("pdffile", R"("..")")},
      {"excelfolder leaving temp", with("excelfolder", R"("..")")},
      {"pdffile through a link", with("pdffile", R"("link.pdf")")},
      {"missing excelfile", with("excelfile", R"("")")},
      {"unknown excelfile", with("excelfile", R"("gone.xlsx")")},
      {"missing pdffile", with("pdffile", R"("")")},
      {"mailto not a list", with("mailto", R"("a@x.test")")},
      {"malformed address", with("mailto", R"(["a@x.test","not an address"])")},
      {"line break in the subject", with("mailsubject", R"("CEF\r\nBcc: x@y.test")")},
      {"recipient refused", with("mailcc", R"(["bad@x.test"])")},
      {"a recipient outside the allowed domains", with("mailcc", R"(["z@elsewhere.test"])")},
      {"a distribution list's outside member", with("mailcc", R"(["evil@attacker.test"])")},
      {"an address routed on by the bank's server", with("mailcc", R"(["evil%attacker.test@x.test"])")},
      {"two at signs", with("mailcc", R"(["evil@attacker.test#@x.test"])")},
      {"a workbook nobody made", with("excelfile", R"("cv_planted.xlsx")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("reportpdf/sendmail", c.body);
    // A refusal is told by the answer's error flag and message; the HTTP status stays 200.
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_FALSE(a.Message().empty());
  }
  // Covers the refused recipient too: although the other addresses of that request were
  // acceptable, no part of the mail was delivered.
  EXPECT_TRUE(srv.Messages().empty());
  // An undecodable body: the text alone.
  Answer bad = Call("reportpdf/sendmail", "[1,2]");
  // Here the answer is a bare JSON string and not the usual map, so IsError() is not the thing to
  // ask.
  ASSERT_NE(bad.json.AsString(), nullptr) << bad.body;
  EXPECT_EQ(bad.json.AsString()->rfind("get payload found : ", 0), 0u);
  // The server down: a failure, never a success.
  ConfFor(mailtest::FreePort());
  // The same body as the acceptable one, now with the configured port pointing where no server was
  // started, so the error can come only from the delivery.
  Answer down = Call("reportpdf/sendmail", ok);
  EXPECT_TRUE(down.IsError()) << down.body;
}

TEST_F(ReportMailTest, TestMailsGoToTheConfiguredRecipients) {
  mailtest::SmtpServer srv;
  START_OR_SKIP(srv, mailtest::ServerOptions{});
  // The configured attachment name below is looked up in the assets folder.
  std::ofstream(root_ / "live/assets/sample-attachment.pdf") << "%PDF-sample";
  for (const std::string controller : {"rptpdfregulator", "rptpdfstatus"}) {
    SCOPED_TRACE(controller);
    ConfFor(srv.Port());
    // With no recipients configured the request fails; there is no default address to fall back
    // on.
    Answer none = Call(controller + "/sendmail", "{}");
    EXPECT_TRUE(none.IsError()) << none.body;
    ConfFor(srv.Port(), "reporttestmailto=t1@x.test, t2@x.test,t3@x.test\nreporttestmailattachment=sample-attachment.pdf\n");
    // One server receives the mails of both controllers, so the count is taken before each send.
    const std::size_t before = srv.Messages().size();
    // The address in the request must be ignored: the recipients below are the configured ones,
    // with the uneven blanks around the commas trimmed.
    Answer a = Call(controller + "/sendmail", R"({"mailto":["other@x.test"]})");
    ASSERT_FALSE(a.IsError()) << a.body;
    EXPECT_EQ(a.Map().GetString("Data"), "Successfully Send Mails");
    auto msgs = srv.Messages();
    ASSERT_EQ(msgs.size(), before + 1);
    const auto& m = msgs.back();
    EXPECT_EQ(m.rcpt, (std::vector<std::string>{"t1@x.test", "t2@x.test", "t3@x.test"}));
    EXPECT_EQ(m.One("Subject"), "[noreply] Testing Mail With Attachment FILE QVT OCIR");
    EXPECT_NE(m.html.find("Mail From QVT OCIR Team"), std::string::npos);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].data, "%PDF-sample");
  }
}

// ---- stored HTML and the sample ----

TEST_F(ReportPdfTest, WriteFileHtmlStoresTheHtmlInTodaysFolderAndOffersIt) {
  const std::string html = "<html><body><p>Report &amp; notes</p></body></html>";
  Answer a = Call("reportpdf/writefilehtml",
                  R"({"TextHtml":"<html><body><p>Report &amp; notes</p></body></html>","Account":"A/B","TradeDate":"1 Jan"})");
  EXPECT_EQ(a.status, 200);
  // The slash in the account becomes an underscore, since it would otherwise act as a folder
  // separator. The offered name has no random part; the stored one has 16 hexadecimal digits, so
  // repeated requests do not collide.
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=A_B_1 Jan.html");
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(a.body, html);
  // Stored files are grouped in a folder per local day, for instance "20261219".
  const fs::path day = root_ / "live/assets/temp" / Strf(std::time(nullptr), "%Y%m%d");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(day)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("A_B_1 Jan_[0-9a-f]{16}\\.html")));
  EXPECT_EQ(Read(files[0].string()), html);

  // An undecodable body stores an empty file named by two empty texts.
  Answer e = Call("reportpdf/writefilehtml", "not json");
  // Account and trade date are both empty, so the joining underscore is all that remains of the
  // name.
  EXPECT_EQ(e.headers.Get("Content-Disposition"), "attachment; filename=_.html");
  EXPECT_TRUE(e.body.empty());
}

// The stored HTML is the request's own text, kept an hour: one user's files
// are bounded ("userfilemb"), and past it nothing is written; another user
// is not held back.
TEST_F(ReportPdfTest, WriteFileHtmlKeepsToTheBytesOneUserMayHold) {
  Conf("userfilemb=1\n");
  MakeUser("bob", "pw-bob");
  auto s = acl::Login("bob", "pw-bob");
  ASSERT_FALSE(s.err) << s.err.Text();
  // A second session beside pat's, built the same way as in SetUp, to show that the bound is
  // counted per user.
  const std::string bob = toolkit::RandomString(32);
  wendle::SessionTable().Set(bob, "sessionid", Value(s.value));
  wendle::SessionTable().Set(bob, "username", Value("bob"));
  // 700 << 10 is 716,800 bytes. One such text fits into a megabyte and two, 1,433,600 bytes, do
  // not, so the second request is the first to pass the bound.
  const std::string body = R"({"TextHtml":")" + std::string(700 << 10, 'h') + R"(","Account":"A","TradeDate":"D"})";
  const fs::path day = root_ / "live/assets/temp" / Strf(std::time(nullptr), "%Y%m%d");
  // Counts the stored HTML files of all users together. The day folder must exist by then, which
  // the first accepted request sees to.
  auto files = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(day)) n += e.path().extension() == ".html";
    return n;
  };
  struct Case {
    std::string who, cookie;
    int status;
    std::size_t files;
  };
  // The cases build on one another and must keep this order: pat's first file is stored, the
  // second is refused with 507 and the count stays at 1, and bob's is stored on top of it, which
  // makes 2.
  for (const Case& c : std::vector<Case>{{"pat's first", user_, 200, 1},
                                         {"pat's second, past the bound", user_, 507, 1},
                                         {"bob's first", bob, 200, 2}}) {
    SCOPED_TRACE(c.who);
    Answer a = Call("reportpdf/writefilehtml", body, c.cookie);
    EXPECT_EQ(a.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(a.body, "your files of the last hour take up the space one user may use; try again later");
    }
    EXPECT_EQ(files(), c.files);
  }
}

TEST_F(ReportPdfTest, SamplePdfHasTwoChaptersWithTheTitleAndPageNumberOnEachPage) {
  Answer a = Call("reportpdf/coktest", "");
  ASSERT_NE(a.json.AsString(), nullptr) << a.body;
  EXPECT_EQ(*a.json.AsString(), "ok");
  // The sample goes to a fixed name, unlike the reports, so it can be opened without reading a
  // name from the answer.
  const std::string path = (PdfDir() / "cooooooooooor.pdf").string();
  const auto pages = PageTexts(path);
  ASSERT_EQ(pages.size(), 2u);
  // Each chapter fills a page of its own, so the title, the page number and the closing line are
  // expected exactly once on either page.
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(Count(pages[p], "20000 Leagues Under the Seas"), 1);
    EXPECT_EQ(Count(pages[p], "Page " + std::to_string(p + 1)), 1);
    EXPECT_EQ(Count(pages[p], "(end of excerpt)"), 1);
  }
  EXPECT_NE(pages[0].find("Chapter 1 : A RUNAWAY REEF"), std::string::npos);
  EXPECT_NE(pages[1].find("Chapter 2 : THE PROS AND CONS"), std::string::npos);
  // The sample text missing: not "ok".
  fs::remove(PdfDir() / "asu.txt");
  Answer gone = Call("reportpdf/coktest", "");
  ASSERT_NE(gone.json.AsString(), nullptr);
  // The failure is told in the answer's text. The source text is removed only now because the
  // first call needs it.
  EXPECT_NE(*gone.json.AsString(), "ok");
}

}  // namespace
