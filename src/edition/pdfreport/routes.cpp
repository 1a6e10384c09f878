/*
 * Serves the report pages, writes report and sample PDFs, stores HTML downloads and sends reports
 * by mail. Each handler passes the session gate before it does its work and returns the gate's own
 * answer when stopped. Handlers that leave a file record it under the caller's owner key, and the
 * report mail later checks that record before attaching anything, so making and mailing are tied
 * together by file path and owner. Names from a request are reduced to a plain name or to a
 * limited character set before they become part of a path.
 */
#include "edition/pdfreport/routes.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"
#include "edition/base/madefiles.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/tempfiles.h"
#include "edition/routes/mailrules.h"
#include "edition/routes/pages.h"
#include "office/pdf.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::pdfreport {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

namespace {

Value Envelope(bool isError, const std::string& message, Value data = Value()) {
  return Value(BaseController::SetResultInfo(isError, message, std::move(data)));
}

// The addresses of a "mailto"/"mailcc" value: absent adds none; a list gives
// each value as text; anything else is refused.
bool Addresses(const M& body, std::string_view key, std::vector<std::string>& out) {
  // Appends to out and does not clear it, so calls for two keys collect into one list. A null
  // value counts as absent; a bare string is refused even if it holds one address.
  const Value* v = body.Find(key);
  if (!v || v->IsNil()) return true;
  const List* l = v->AsList();
  if (!l) return false;
  for (const Value& a : l->items()) out.push_back(toolkit::ToString(a));
  return true;
}

std::string Trim(const std::string& s) {
  // Strips only blanks and tabs, at both ends. For " x " b is 1 and the last kept index is 1, so
  // the length is 1 - 1 + 1 = 1. A text of blanks alone returns early, before the length is worked
  // out from a missing position.
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "yyyymmdd" of the local date.
std::string DayFolderName(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  // Three ints of at most 11 characters each and the end mark need 34 bytes, so 40 hold whatever
  // the fields contain.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// The answer of a made PDF, recorded as the caller's (only its maker may
// mail it).
Value Kept(const BaseController& base, wendle::WebContext& k, ResultInfo ri) {
  // A failed result carries an error text and no file name, so there is nothing to record. On
  // success Data is the bare file name, joined here with the folder WriteReport used.
  if (!ri.IsError) {
    RecordMadeFile((fs::path(PdfFolder(base)) / toolkit::ToString(ri.Data)).string(),
                   engines::ExportOwner(k));
  }
  return Value(std::move(ri));
}

}  // namespace

std::string LastPathElement(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // The loop above stops at one character, which keeps "/" from becoming empty. "a/b/" is first
  // cut to "a/b" and then gives "b"; a name with no slash comes back unchanged.
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos || name.size() == 1 ? name : name.substr(slash + 1);
}

bool IsSingleName(const std::string& name) {
  // Backslash is refused along with "/", and so is an embedded zero byte, at which system calls
  // would end the path early. The empty name passes, so callers test for it separately.
  return name != ".." && name != "." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string ResolveInside(const std::string& root, const std::string& name) {
  // Both sides are made canonical before they are compared, so "..", links and an absolute name,
  // which replaces root in the join, are judged by where they really lead. canonical fails for a
  // path that does not exist, and the error code turns that into the empty answer instead of an
  // exception.
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return "";
  const fs::path target = fs::canonical(fs::path(root) / name, ec);
  if (ec) return "";
  // The closing slash makes the prefix end at a folder boundary: root "/x/pdf" must not accept
  // "/x/pdf2/f". It also refuses root itself, which is what an empty name resolves to.
  const std::string b = base.string() + "/";
  const std::string t = target.string();
  if (t.compare(0, b.size(), b) != 0) return "";
  return t;
}

std::string SafeFileText(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // Works byte by byte, so a letter of two UTF-8 bytes becomes two underscores; "A/1:2" becomes
    // "A_1_2". Explicit ranges keep the result independent of the process locale.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-' || c == '_' || c == '.';
    if (!ok) c = '_';
  }
  return out;
}

Value ReportPage(const BaseController& base, wendle::WebContext& k) {
  return routes::RenderAdminPage(base, k, routes::AdminPage{{}, std::nullopt, true});
}

Value ControlRpt(const BaseController& base, wendle::WebContext& k, const ReportKind& kind) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  // Taken once and passed on, so the rows' yesterday, the titles and the file name agree even when
  // the request runs across midnight.
  const std::time_t now = std::time(nullptr);
  // The report is a file kept for the caller: counted against their quota.
  if (const std::string no = FileRefusal(base.Profile().Name, engines::ExportOwner(k), PdfFolder(base));
      !no.empty())
    return Envelope(true, no);
  // The two selection types decode different fields: the country handed to the header is Country
  // here and ReceivingCountry for the other two reports. The branch returns, so the code below
  // sees only the regulatory and status tables.
  if (kind.table == Table::ControlVerification) {
    CvSelection req;
    if (toolkit::Error e = k.GetPayload(req)) return Envelope(true, e.Text());
    const ReportRows read = ControlVerificationRows(base, req, now);
    // A failed read is the answer: no report of the rows read so far.
    if (!read.failure.empty()) return Envelope(true, read.failure);
    return Kept(base, k, WriteReport(base, kind, req.Country, read.rows, now));
  }
  BarrierSelection req;
  if (toolkit::Error e = k.GetPayload(req)) return Envelope(true, e.Text());
  const ReportRows read =
      kind.table == Table::Regulatory ? RegulatoryRows(base, req, now) : StatusRows(base, req);
  if (!read.failure.empty()) return Envelope(true, read.failure);
  return Kept(base, k, WriteReport(base, kind, req.ReceivingCountry, read.rows, now));
}

Value SendReportMail(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;

  Value payload;
  toolkit::Error e = k.GetPayloadValue(payload);
  // A body that decodes but is not an object is turned into an error too, because the fields below
  // are read from a map. This failure is answered as plain text, not as an envelope.
  if (!e && !payload.AsMap()) e = toolkit::Error::New("Payload Decode Error: the body is not an object");
  if (e) return Value("get payload found : " + e.Text());
  const M body = payload.ToMap();

  std::string pdffile = body.GetString("pdffile");
  std::string excelfolder = body.GetString("excelfolder");
  std::string excelfile = body.GetString("excelfile");
  // Works through pointers, so the shortened names are the ones all later steps use. Cutting comes
  // before the check: "a/.." becomes ".." and is still refused. With the profile switch off,
  // "a/b.pdf" is refused as sent.
  for (std::string* n : {&pdffile, &excelfolder, &excelfile}) {
    if (base.Profile().Reports.MailAttachmentsByBaseName) *n = LastPathElement(*n);
    if (!IsSingleName(*n)) return Envelope(true, "invalid file name: " + *n);
  }
  std::vector<std::string> to;
  // Both keys fill the same list, so copied addresses go through the same recipient check and are
  // sent to like the others.
  if (!Addresses(body, "mailto", to) || !Addresses(body, "mailcc", to))
    return Envelope(true, "mailto and mailcc must be lists of addresses");

  const std::string pdfPath = ResolveInside(PdfFolder(base), pdffile);
  if (pdfPath.empty() || pdffile.empty()) return Envelope(true, "open " + pdffile + ": no such file");
  // The Excel file may sit directly in the temp folder or one folder below it: "d" and "x.xlsx"
  // give "d/x.xlsx". Each part was checked as a single name, so the slash added here is the only
  // one.
  const std::string excelRel = excelfolder.empty() ? excelfile : excelfolder + "/" + excelfile;
  const std::string excelPath = ResolveInside(TempFolder(base), excelRel);
  if (excelPath.empty() || excelfile.empty())
    return Envelope(true, "open " + excelRel + ": no such file");

  // Only files the caller made go out: a name alone never hands on another
  // user's report.
  const std::string owner = engines::ExportOwner(k);
  // The check uses the resolved paths, the same ones that are attached, while the message repeats
  // only the name the caller sent.
  for (const auto& [path, name] : {std::pair{pdfPath, pdffile}, std::pair{excelPath, excelRel}}) {
    if (!IsMadeBy(path, owner)) return Envelope(true, "open " + name + ": not a file you made");
  }
  if (toolkit::Error re = routes::CheckMailRecipients(base, to)) return Envelope(true, re.Text());

  const std::string subject = body.GetString("mailsubject");
  toolkit::Error se =
      base.Mail().OcirSendReportMail(subject, routes::UserTextAsHtml(body.GetString("mailmsg")), to,
                                     {pdfPath, excelPath});
  // Logged before the error is looked at, so failed sends are recorded as well as successful ones.
  routes::LogMailSend(base, k, to, subject, pdffile + ", " + excelfile, se);
  if (se) return Envelope(true, se.Text());
  return Envelope(false, "", Value(std::string("Successfully Send Mails")));
}

Value SendTestMail(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;

  const config::ConfigMap cfg = config::ReadConfig(base.Profile().Name);
  std::vector<std::string> to;
  std::stringstream list(cfg.Get("reporttestmailto"));
  // Blanks around an entry are trimmed and empty entries dropped: "a, b,,c" gives three
  // recipients, and a trailing comma adds none.
  for (std::string a; std::getline(list, a, ',');) {
    a = Trim(a);
    if (!a.empty()) to.push_back(a);
  }
  std::string attachment = Trim(cfg.Get("reporttestmailattachment"));
  if (to.empty() || attachment.empty())
    return Envelope(true, "the test mail is not configured (reporttestmailto, reporttestmailattachment)");
  if (fs::path(attachment).is_relative()) attachment = (fs::path(AssetsFolder(base)) / attachment).string();

  if (toolkit::Error e = base.Mail().OcirSendReportMail(
          "[noreply] Testing Mail With Attachment FILE QVT OCIR", "Mail From QVT OCIR Team", to,
          {attachment})) {
    return Envelope(true, e.Text());
  }
  return Envelope(false, "", Value(std::string("Successfully Send Mails")));
}

namespace {
// Account and TradeDate only form the file name; TextHtml is both stored and sent back as the
// response body.
struct HtmlFileRequest {
  std::string TextHtml;
  std::string TradeDate;
  std::string Account;
  NORVEX_RECORD(HtmlFileRequest, "pdfreport.HtmlFileRequest", NV_FIELD(TextHtml),
                NV_FIELD(TradeDate), NV_FIELD(Account))
};
}  // namespace

Value WriteFileHtml(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::HTML;

  HtmlFileRequest req;
  if (toolkit::Error e = k.GetPayload(req)) toolkit::Println("===>> " + e.Text());

  const std::string temp = TempFolder(base);
  std::error_code ec;
  const std::string day = (fs::path(temp) / DayFolderName(std::time(nullptr))).string();
  (void)engines::EnsureFolder(day);  // checked below
  toolkit::Println(day, "=========");
  // The folder itself is tested, whatever EnsureFolder reported. The error code overload keeps a
  // file system failure from throwing, so it takes the same path as a missing folder.
  if (!fs::is_directory(day, ec)) {
    toolkit::Println(day + ": no such folder");
    return Value(std::string("false"));
  }

  // The same name goes into a path and into a response header, so path separators and line breaks
  // must be gone from both parts. "A/1" with "19 Dec 2026" gives "A_1_19 Dec 2026".
  const std::string name = SafeFileText(req.Account) + "_" + SafeFileText(req.TradeDate);
  // The file holds what the request sent and is kept an hour: one user's
  // such files are bounded, so that nobody fills the disk with them.
  const std::string owner = engines::ExportOwner(k);
  if (const std::string no = FileRefusal(base.Profile().Name, owner, day, req.TextHtml.size());
      !no.empty()) {
    // The answer is now a message and no longer the HTML, so the content type changes with it. 507
    // is HTTP's Insufficient Storage.
    k.Writer.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    k.Writer.WriteHeader(507);
    return Value(no);
  }
  // Storing and answering are separate: the download below is built from the request, so a failed
  // reservation or write is only printed and the caller still receives the HTML.
  auto stored = engines::ReserveFile(day, name, ".html");
  if (stored.err) {
    toolkit::Println(stored.err.Text());
  } else {
    std::ofstream out(fs::path(day) / stored.value, std::ios::binary | std::ios::trunc);
    out << req.TextHtml;
    // Closed before the test because buffered bytes may reach the disk only now; a full disk can
    // show up first at this point.
    out.close();
    if (!out) toolkit::Println("write " + stored.value + ": failed");
    RecordMadeFile((fs::path(day) / stored.value).string(), owner);
    engines::RemoveExpired(day, name, ".html", engines::kTempFileRetention, stored.value);
  }

  k.Writer.Headers().Set("Content-Disposition", "attachment; filename=" + name + ".html");
  k.Writer.Headers().Set("Content-Type", "application/pdf");
  // Counts bytes, not characters, and must match the text returned below exactly.
  k.Writer.Headers().Set("Content-Length", std::to_string(req.TextHtml.size()));
  return Value(req.TextHtml);
}

Value CokTest(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;

  const config::ConfigMap cfg = config::ReadConfig(base.Profile().Name);
  // The default applies only when the setting is absent; one that is present but empty is used as
  // it is.
  const std::string author = cfg.Has("samplepdfauthor") ? cfg.Get("samplepdfauthor") : "OCIR Team";
  const std::string textPath = (fs::path(PdfFolder(base)) / "asu.txt").string();
  const std::string title = "20000 Leagues Under the Seas";

  office::PdfDocument d;
  d.SetTitle(title);
  d.SetAuthor(author);
  // Set before the first AddPage so that the first page gets the band too. The lambdas hold d and
  // title by reference, so both must outlive the drawing and WriteFile.
  d.SetHeaderFunc([&d, &title] {
    d.SetFont("Arial", "B", 15);
    const double w = d.GetStringWidth(title) + 6;
    // Centres the box on a page 210 mm wide: a box of 100 starts at 55. The 6 added to the text
    // width leaves room on both sides of the title.
    d.SetX((210 - w) / 2);
    d.SetDrawColor(0, 80, 180);
    d.SetFillColor(230, 230, 0);
    d.SetTextColor(220, 50, 50);
    d.SetLineWidth(1);
    d.Cell(w, 9, title, "1", 1, "C", true);
    d.Ln(10);
  });
  d.SetFooterFunc([&d] {
    d.SetY(-15);
    d.SetFont("Arial", "I", 8);
    d.SetTextColor(128, 128, 128);
    d.Cell(0, 10, "Page " + std::to_string(d.PageNo()), "", 0, "C", false);
  });
  std::string text;
  bool readable = false;
  {
    std::ifstream in(textPath, std::ios::binary);
    if (in) {
      std::ostringstream s;
      // An empty file leaves the stream without its bad flag, so it counts as readable and gives
      // chapters without text. Only a failed open or a read error clears the way to the message
      // below.
      s << in.rdbuf();
      text = s.str();
      readable = !in.bad();
    }
  }
  const std::vector<std::string> chapters = {"A RUNAWAY REEF", "THE PROS AND CONS"};
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    d.AddPage();
    d.SetFont("Arial", "", 12);
    d.SetFillColor(200, 220, 255);
    d.Cell(0, 6, "Chapter " + std::to_string(i + 1) + " : " + chapters[i], "", 1, "L", true);
    d.Ln(4);
    d.SetFont("Times", "", 12);
    d.MultiCell(0, 5, text, "", "J", false);
    d.Ln(-1);
    d.SetFont("Times", "I", 12);
    d.Cell(0, 5, "(end of excerpt)", "", 0, "L", false);
  }
  // The pages are already drawn in memory by now, but returning here means no file is written and
  // an earlier sample stays as it was.
  if (!readable) return Value("open asu.txt: the sample text cannot be read");
  const std::string sample = (fs::path(PdfFolder(base)) / "cooooooooooor.pdf").string();
  if (toolkit::Error e = d.WriteFile(sample)) {
    return Value(e.Text());
  }
  // The one sample file is served to the user who made it last.
  RecordMadeFile(sample, engines::ExportOwner(k));
  return Value(std::string("ok"));
}

}  // namespace edition::pdfreport
