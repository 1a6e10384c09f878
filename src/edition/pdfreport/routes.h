// Route bodies of the three report-PDF controllers: the PDF pages, the
// report writers, the report mail, the fixed test mail, the stored HTML
// download and the sample PDF.
//
// Settings read from the edition's configuration file at each call:
//   reporttestmailto          the test mail's recipients, separated by commas
//   reporttestmailattachment  the file the test mail attaches (relative
//                             paths below the edition's assets folder)
//   samplepdfauthor           the author of the sample PDF
// and the mail settings of the mail helper (edition/mail/mail.h).
#pragma once

#include "edition/base/base.h"
#include "edition/pdfreport/pdfreport.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::pdfreport {

// A PDF page: session gate, the view with the page rights, no action log.
toolkit::Value ReportPage(const BaseController& base, wendle::WebContext& k);

// ControlRpt of the report: the body decoded into the report's selection,
// the PDF written, the envelope with its file name answered.
toolkit::Value ControlRpt(const BaseController& base, wendle::WebContext& k,
                          const ReportKind& kind);

// The report mail: the named PDF and Excel files to the addresses sent.
toolkit::Value SendReportMail(const BaseController& base, wendle::WebContext& k);
// The fixed test mail of the regulatory and status PDF controllers.
toolkit::Value SendTestMail(const BaseController& base, wendle::WebContext& k);
// Stores the HTML sent in today's folder and answers it as a download.
toolkit::Value WriteFileHtml(const BaseController& base, wendle::WebContext& k);
// The two-chapter sample PDF from assets/temp/pdf/asu.txt.
toolkit::Value CokTest(const BaseController& base, wendle::WebContext& k);

// What a name sent for a file of the mail must be: one name, no folder.
bool IsSingleName(const std::string& name);
// The last element of a "/"-separated path (trailing separators left out;
// "/" stays "/"), where an edition takes a mail attachment's base name.
std::string LastPathElement(std::string name);
// The path of name inside root, symbolic links resolved; empty when it
// does not exist or lies outside root.
std::string ResolveInside(const std::string& root, const std::string& name);
// Every character other than an ASCII letter, a digit, a blank, "-", "_"
// or "." becomes "_".
std::string SafeFileText(const std::string& s);

}  // namespace edition::pdfreport
