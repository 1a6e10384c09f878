// The report PDFs of the CEF sign-off (control verification), regulatory and
// status reports: the common frame (document, its title and date, file name,
// page-header band with logo, date line, receiving-country line and title),
// the rows each report reads, and the three table painters.
//
// A report reads its rows once, then writes one document: every page starts
// with the band and the table's heading row, and rows that do not fit on a
// page continue on the next one. Each request writes a file of its own,
// "<stem>_<16 hex digits>.pdf" in the edition's assets/temp/pdf/ folder,
// where earlier files of the same report older than the retention go.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "edition/base/base.h"
#include "edition/reports/requests.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace office {
class PdfDocument;
}

namespace edition::pdfreport {

// The header record handed to the page-header routine.
struct HeaderReportStruct {
  std::string TradeDate;  // yesterday, "Monday, 14 December 2026" (not drawn)
  std::string ClientId;   // the receiving country or "All"
  std::string AccountId;
  std::string AccountName;

  NORVEX_RECORD(HeaderReportStruct, "pdfreport.HeaderReportStruct", NV_FIELD(TradeDate),
                NV_FIELD(ClientId), NV_FIELD(AccountId), NV_FIELD(AccountName))
};

// The selections of the control-verification report (the request record
// of its PDF: the control-verification request; the PDF reads no window),
// and of the regulatory and status reports (the status-reporting request).
using CvSelection = reports::ControlVerification;
using BarrierSelection = reports::StatusReporting;

enum class Table { ControlVerification, Regulatory, Status };

struct ReportKind {
  std::string_view prefix;    // document title prefix
  std::string_view fileBase;  // file name before its day and "_<hex>.pdf"
  Table table;
};
const ReportKind& ControlVerificationReport();  // "ControlVerification_" both
const ReportKind& RegulatoryReport();           // "RegulatorReporting" both
const ReportKind& StatusReport();               // "StatusReporting" both

// The fixed day of the file names where the profile keeps it.
inline constexpr std::string_view kReportFileDate = "25Sep16";
// The day a report was made as its file name writes it: "28Dec26", local
// time.
std::string FileDay(std::time_t now);
// The file name of a report before "_<hex>.pdf": its base and the day it
// was made (dayOfMaking) or the fixed day.
std::string FileStem(const ReportKind& kind, bool dayOfMaking, std::time_t now);

// The day a report was made as its titles write it: "19 Dec 2026", local time.
std::string TitleDate(std::time_t now);
// The band's title: the receiving-country selection ("All Countries" when
// none) and the day the report was made, "CEF Sign-Off Status for
// SINGAPORE as of 19 Dec 2026".
std::string ReportTitle(std::string_view countries, std::time_t now);

// The folders of the edition's produced files and its logo.
std::string AssetsFolder(const BaseController& base);  // <Path>/<edition>/assets
std::string TempFolder(const BaseController& base);    // .../assets/temp
std::string PdfFolder(const BaseController& base);     // .../assets/temp/pdf
std::string LogoPath(const BaseController& base);      // .../assets/img/logo-tavernix.png

// ---- rows (read once per report) ----

// The match conditions, as the reports send them.
toolkit::M CvCondition(const CvSelection& s);
toolkit::M RegulatoryCondition(const BarrierSelection& s);
// The same with outside vendors of the supplier type `tps`.
toolkit::M RegulatoryCondition(const BarrierSelection& s, std::string_view tps);
toolkit::M StatusCondition(const BarrierSelection& s);

// The rows of a report, or the failure of a read they come from (its text;
// then no rows): a report is never written from reads that failed.
struct ReportRows {
  std::vector<toolkit::M> rows;
  std::string failure;
};

// The report rows in ascending "_id" order; the control-verification rows
// also read the assessment-date settings. now: the moment of the report
// (yesterday is one calendar day before it, at the same local clock time).
ReportRows ControlVerificationRows(const BaseController& base, const CvSelection& s, std::time_t now);
ReportRows RegulatoryRows(const BaseController& base, const BarrierSelection& s, std::time_t now);
ReportRows StatusRows(const BaseController& base, const BarrierSelection& s);

// ---- dates ----

// The same local clock time one calendar day earlier.
std::time_t Yesterday(std::time_t now);
// "Tuesday, 15 December 2026" in local time.
std::string LongDate(std::time_t t);
// "25-Sep-16" in local time.
std::string ShortDate(const toolkit::Time& t);
// Whole days from start to yesterday: hours / 24, cut toward zero.
std::int64_t DaysUntil(const toolkit::Time& start, std::time_t yesterday);

// ---- the document ----

// What the editions' documents differ in (the profile's Reports policy).
struct PdfLayout {
  double sideMargin = 0;   // left and right margin in mm; 0: the writer's default
  bool wrapCells = false;  // cells wrap, columns fit the page (see ReportsPolicy)
};

// Draws one report into doc (band and heading on every page, then the rows)
// without writing it; logo is the image file of the band. The document's
// title is the report's prefix and the day it was made, the band's title
// names header.ClientId's selection.
void DrawReport(office::PdfDocument& doc, const ReportKind& kind, const HeaderReportStruct& header,
                const std::vector<toolkit::M>& rows, const std::string& logo, std::time_t now,
                const PdfLayout& layout = {});

// The common steps after the request was decoded: the header record, a new
// file of the report's own, the document written into it. Answers IsError
// false with Data = the file name, or IsError true with the writer's text.
ResultInfo WriteReport(const BaseController& base, const ReportKind& kind,
                       const std::string& clientId, const std::vector<toolkit::M>& rows,
                       std::time_t now);

}  // namespace edition::pdfreport
