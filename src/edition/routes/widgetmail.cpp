/*
 * Answers look-ups for the widget page and mails a widget PDF to typed addresses and role holders.
 * The mail runs as a chain: the payload is decoded, recipients are split into addresses and role
 * names, typed addresses are checked, roles are resolved against "EmailWidget", and the PDF is
 * decoded, written, sent and logged. The order matters: no file is written before there is a
 * recipient and a decoded PDF, and the "emaillog" record follows a successful send. The RouteSet
 * handed down selects the logged behaviour or the copy's. Requests share no changing state in
 * memory; the function-local statics are constants built on first use.
 */
#include "edition/routes/widgetmail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <sstream>

#include "acl/acl.h"
#include "config/config.h"
#include "edition/analysis/lookup.h"
#include "edition/base/folders.h"
#include "edition/base/madefiles.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/tempfiles.h"
#include "edition/analysis/terms.h"
#include "edition/helper/sort.h"
#include "edition/routes/mailrules.h"
#include "edition/routes/owned.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::Rule;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

bool WidgetMailLogged(RouteSet set) { return set == RouteSet::Analysis; }

// The signatory look-up: the page's lists ("Suppliertype" one text), the
// distinct signatories of the active raw records, ascending. The analysis
// page's route keeps an action record and answers its envelope on a failed
// read; the copy keeps none and answers the rows read ([] without cursor).
const a::LookupSpec& LegalSignatorySpec(RouteSet set) {
  static const a::LookupSpec logged{
      a::LookupForm::Logged, "Get Data", "get legal entity supplier", "Get Data Success",
      "RawOCIRTranche", "legalcontractsignatory", {{"active", Value("Y")}},
      {a::List("ReceiverCountry", Rule::In), a::List("SupplierCountry", Rule::In),
       a::List("ReceiverLegalEntity", Rule::In), a::List("SupplierLegalEntity", Rule::In),
       a::List("LegalSignatory", Rule::In), a::List("Categoryname", Rule::In),
       a::Text("Suppliertype", Rule::Equal, "suppliertype"), a::List("Pfpcritical", Rule::In),
       a::List("Cefcritical", Rule::In), a::List("Productfunction", Rule::In),
       a::List("Parentprocessname", Rule::In), a::List("GPO", Rule::In)},
      "", a::Relabel::None};
  // Starts from logged, so the two specs differ in their form alone and a change to the filter
  // lists above reaches both.
  static const a::LookupSpec copy = [] {
    a::LookupSpec s = logged;
    s.form = a::LookupForm::Rows;
    return s;
  }();
  return WidgetMailLogged(set) ? logged : copy;
}

// The role columns of "EmailWidget" that hold a role holder's address.
const std::set<std::string>& RoleColumns() {
  // Serves as the allow-list for role names taken from a request, since a name that passes becomes
  // a grouping field. The match is exact, including case: "Pss_Head_EMail" is found,
  // "Pss_Head_Email" is not.
  static const std::set<std::string> roles = {
      "Pss_Head_EMail",         "Master_Critical_Person_Email", "PFP_Process_Owner_Email",
      "Team_Sme_email",         "Pss_Manager_Name_email",       "Pfp_Critical_Person_Email",
      "Contract_Manager_Email", "Global_Process_Owner",         "Sla_Manager_Email"};
  return roles;
}

// One '@' anywhere is enough. The test splits request entries into addresses and role names, and
// also drops catalogue values that hold something else, such as a plain name.
bool IsAddress(const std::string& s) { return s.find('@') != std::string::npos; }

// "yymmddHHMMSS" of the local time.
std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Twelve digits and the terminator take 13 of the 16 bytes; 5 March 2019 14:07:09 gives
  // "190305140709".
  char buf[16];
  std::strftime(buf, sizeof buf, "%y%m%d%H%M%S", &local);
  return buf;
}

// Creates a new file (never an existing one) and writes the bytes.
bool WriteNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // O_EXCL makes the open fail when the path exists, so an earlier file is not overwritten;
  // O_CLOEXEC keeps the descriptor from programs the process executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop goes on from the count already done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += std::size_t(n);
  }
  // close stands first in the condition so that the descriptor is released even after a failed
  // write; an error from close itself also counts as failure.
  return ::close(fd) == 0 && ok;
}

}  // namespace

toolkit::Error DecodeWidgetAttachment(const std::string& dataUrl, std::vector<std::uint8_t>& bytes) {
  static constexpr std::string_view kHead = "data:application/pdf;base64,";
  bytes.clear();
  // A string shorter than the head compares unequal too, so the size subtractions below cannot
  // wrap around.
  if (dataUrl.compare(0, kHead.size(), kHead) != 0)
    return toolkit::Error::New("the attachment is not a PDF data URL");
  // Base64 grows the bytes by a third: refuse before decoding.
  if ((dataUrl.size() - kHead.size()) / 4 * 3 > kWidgetAttachmentMaxBytes)
    return toolkit::Error::New("the attachment is larger than " +
                               std::to_string(kWidgetAttachmentMaxBytes >> 20) + " MB");
  std::size_t bad = 0;
  (void)toolkit::detail::Base64Decode(std::string_view(dataUrl).substr(kHead.size()), bytes, bad);
  static constexpr std::string_view kMagic = "%PDF-";
  // The size test must come first, because std::equal reads five elements from bytes without a
  // bound of its own.
  if (bytes.size() < kMagic.size() ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return std::uint8_t(a) == b; })) {
    // A refused attachment leaves the caller an empty vector, not the decoded non-PDF content.
    bytes.clear();
    return toolkit::Error::New("the attachment is not a PDF");
  }
  return {};
}

std::string WidgetPdfFolder(const BaseController& base) {
  return AssetsFolder(base.Profile(), base.Path) + "emailpdf/widget/";
}

std::string WrappedCaption() {
  std::istringstream words("TANZANIA, UNITED REPUBLIC OF");
  std::string out, word;
  std::size_t width = 0;
  bool first = true;
  while (words >> word) {
    // The 1 stands for the joining space. "TANZANIA," gives 9+0+1=10 and stays; "UNITED" gives
    // 6+10+1=17, over 14, so it starts a line of width 6; "REPUBLIC" gives 8+6+1=15 and starts
    // another of width 8; "OF" gives 2+8+1=11 and joins it. The result is "TANZANIA,", "UNITED"
    // and "REPUBLIC OF" on three lines.
    const std::size_t candidate = word.size() + width + 1;
    std::string sep = " ";
    if (candidate > 14) {
      sep = "\n";
      width = word.size();
    } else {
      width = candidate;
    }
    if (!first) out += sep;
    out += word;
    first = false;
  }
  return out;
}

// Both route sets get the same answer, a bare string with no result envelope, so the RouteSet is
// left unnamed.
Value DynamicNewLine(const BaseController& base, wendle::WebContext& k, RouteSet) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  return Value(WrappedCaption());
}

Value GetListBarChart(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  JsonRoute route(base, k, WidgetMailLogged(set), "Get Data", "Get list data");
  if (!route) return {};
  const std::string sid = toolkit::ToString(k.Session("sessionid"));
  auto entries = acl::GetListAccessBySessionId(
      Value(sid), 4, M{{"group1", Value("OCIRANALYSIS")}, {"group2", Value("BARCHART")}});
  if (entries.err) {
    route.ri.Message = entries.err.Text();
    return Value(route.ri);
  }
  // A vector searched linearly keeps the titles in the order their icons first appear: icons a, b,
  // a give titles a, b, while rows still holds all three entries.
  std::vector<std::string> seen;
  List titles = List::Make();
  for (const Value& e : entries.value.items()) {
    const std::string icon = e.ToMap().GetString("icon");
    if (std::find(seen.begin(), seen.end(), icon) != seen.end()) continue;
    seen.push_back(icon);
    titles.push_back(Value(icon));
  }
  // A nil list is replaced by a made, empty one, so "rows" is a list even when there are no
  // entries, just as "titles" is.
  List rows = entries.value.IsNil() ? List::Make() : entries.value;
  route.ri.Data = Value(M{{"rows", Value(rows)}, {"titles", Value(titles)}});
  route.ri.IsError = false;
  return Value(route.ri);
}

Value GetLegalSignatory(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return a::OneFieldLookup(base, k, LegalSignatorySpec(set));
}

std::pair<std::vector<std::string>, std::vector<std::string>> GetListManager(
    const BaseController& base, std::vector<std::string> to, std::vector<std::string> cc,
    const std::vector<std::string>& listManager, const std::vector<std::string>& listManagerCC,
    const std::vector<std::string>& managerGroup, const FilterEmailWidget& req) {
  std::vector<holdra::Filter> conds;
  // Pairs each request list with its field in "EmailWidget". The spellings differ from the
  // request's, notably "categoryname_" and "Global_Process_Owner" for GPO. Empty lists add no
  // condition and the filled ones are joined with And, so two filled lists narrow the result to
  // rows matching both.
  const std::vector<std::pair<const std::vector<Value>*, const char*>> lists = {
      {&req.Pfpcritical, "pfpcritical"},
      {&req.Cefcritical, "cefcritical"},
      {&req.Productfunction, "productfunction"},
      {&req.ReceiverCountry, "receivercountry"},
      {&req.ReceiverLegalEntity, "receiverlegalentity"},
      {&req.SupplierCountry, "suppliercountry"},
      {&req.Categoryname, "categoryname_"},
      {&req.SupplierLegalEntity, "supplierlegalentity"},
      {&req.LegalSignatory, "legalcontractsignatory"},
      {&req.Region, "region"},
      {&req.Functiontype, "functiontype"},
      {&req.Parentprocessname, "parentprocessname"},
      {&req.GPO, "Global_Process_Owner"}};
  for (const auto& [list, field] : lists) {
    if (!list->empty()) conds.push_back(holdra::In(field, *list));
  }
  if (conds.empty()) {
    // Without a filter every role holder of the catalogue would be mailed.
    config::StdLog("WARNING widget mail: role names without a filter resolve to no address");
    return {to, cc};
  }
  // Must stay below the empty check: these exclusions are not filters the caller picked, and added
  // earlier they would make conds non-empty and let an unfiltered request resolve. A country list
  // the caller filled is used as it is.
  if (base.Profile().WidgetMailManagersExcludeTestCountries) {
    if (req.ReceiverCountry.empty()) conds.push_back(holdra::Nin("receivercountry", a::TestCountries()));
    if (req.SupplierCountry.empty()) conds.push_back(holdra::Nin("suppliercountry", a::TestCountries()));
  }
  // Only the role columns are grouped on: no other request text names a field.
  std::vector<std::string> group;
  for (const std::string& name : managerGroup) {
    if (RoleColumns().count(name)) group.push_back(name);
  }
  if (group.empty()) return {to, cc};
  // Each row's "_id" holds one combination of the grouped columns, so the same holder can come
  // back in many rows; the seen sets below drop those repeats. They are separate, so one address
  // may be resolved into both to and cc.
  a::Rows r = a::Grouped(base, "EmailWidget", {holdra::And(conds)}, {}, group);
  if (r.noCursor) return {to, cc};  // nothing resolves; the typed addresses stay
  std::set<std::string> seenTo, seenCc;
  auto resolve = [](const M& id, const std::vector<std::string>& names,
                    std::set<std::string>& seen, std::vector<std::string>& out) {
    for (const std::string& name : names) {
      // The name lists arrive unfiltered, unlike group, so unknown names are skipped again here.
      if (!RoleColumns().count(name)) continue;
      const std::string addr = id.GetString(name);
      if (IsAddress(addr) && seen.insert(addr).second) out.push_back(addr);
    }
  };
  // A failed fetch keeps the addresses of the rows read before it.
  for (const Value& row : r.rows.items()) {
    const M id = row.ToMap().Get("_id").ToMap();
    resolve(id, listManager, seenTo, to);
    resolve(id, listManagerCC, seenCc, cc);
  }
  return {to, cc};
}

Value SendEmailWidget(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  JsonRoute route(base, k, WidgetMailLogged(set), "Send Email", "Send Email Widget");
  if (!route) return {};
  FilterEmailWidget req;
  if (toolkit::Error e = k.GetPayload(req)) {
    // The copy stops here: nothing written or sent.
    if (!WidgetMailLogged(set)) return route.Fail(e.Text());
    // The logged route carries on with what req holds; a send and save that succeed replace all
    // three values at the end.
    route.ri.IsError = true;
    route.ri.Message = e.Text();
    route.ri.Data = Value();
  }
  // managerGroup gathers the role names of To and Cc together so that one grouped read serves
  // both. With Team_Sme_email in To, and Team_Sme_email and Sla_Manager_Email in Cc, it receives
  // three entries naming two roles.
  std::vector<std::string> to, cc, listManager, listManagerCC, managerGroup;
  for (const std::string& entry : req.To) {
    if (IsAddress(entry)) {
      to.push_back(entry);
    } else {
      listManager.push_back(entry);
      managerGroup.push_back(entry);
    }
  }
  for (const std::string& entry : req.Cc) {
    if (IsAddress(entry)) {
      cc.push_back(entry);
    } else {
      listManagerCC.push_back(entry);
      managerGroup.push_back(entry);
    }
  }
  edition::DistinctArray(listManager);
  edition::DistinctArray(listManagerCC);
  edition::DistinctArray(managerGroup);
  // The typed addresses are the caller's choice and are checked; the role
  // holders' come from the bank's own catalogue.
  std::vector<std::string> typed = to;
  typed.insert(typed.end(), cc.begin(), cc.end());
  // Has to run before GetListManager, which mixes the role holders' addresses into the same two
  // lists.
  if (toolkit::Error e = CheckMailRecipients(base, typed))
    return route.Fail("Send Email Failed : " + e.Text());
  if (!listManager.empty() || !listManagerCC.empty() || !managerGroup.empty()) {
    std::tie(to, cc) = GetListManager(base, to, cc, listManager, listManagerCC, managerGroup, req);
  }

  // Tested after the resolution because role names alone may yield no address.
  if (to.empty() && cc.empty()) return route.Fail("Send Email Failed : no recipient");
  std::vector<std::string> everyone = to;
  everyone.insert(everyone.end(), cc.begin(), cc.end());

  // The attachment is the page's PDF as a data URL; nothing else is mailed.
  std::vector<std::uint8_t> bytes;
  if (toolkit::Error e = DecodeWidgetAttachment(req.Attachment, bytes))
    return route.Fail("Error creating file: " + e.Text());

  const std::string folder = WidgetPdfFolder(base);  // made at start
  engines::RemoveExpiredIn(folder);
  // The file is the request's and is kept a while: one user's are bounded.
  const std::string owner = engines::ExportOwner(k);
  // An empty text means the file may be written; otherwise the text is the reason. The size given
  // is that of the decoded PDF, not of the data URL.
  if (const std::string no = FileRefusal(base.Profile().Name, owner, folder, bytes.size()); !no.empty())
    return route.Fail("Error creating file: " + no);
  // The stamp is only precise to the second, so the random part keeps two mails of the same second
  // apart; should names still collide, WriteNewFile fails.
  const std::string name =
      "OCIR_Varden_Report" + Stamp() + "-" + toolkit::RandomString(10) + ".pdf";
  if (!WriteNewFile(folder + name, bytes)) return route.Fail("Error creating file");
  // Recorded only once fully written, and before the send, so the file has its owner on record
  // even if the mail fails.
  RecordMadeFile(folder + name, owner);

  toolkit::Error sent =
      base.Mail().OcirSendEmailAttachmentBroadcast(req.Subject, UserTextAsHtml(req.Body), to, cc,
                                                   folder + name, name);
  // Logged before the result is tested, so failed sends are logged as well, with the resolved
  // addresses included.
  LogMailSend(base, k, everyone, req.Subject, name, sent);
  if (sent) return route.Fail("Send Email Failed : " + sent.Text());

  // Built from the request, not from to and cc, so the record keeps role names as entered. The
  // body is likewise stored as received, while the mail carries its HTML form.
  List toList = List::Make(), ccList = List::Make();
  for (const std::string& s : req.To) toList.push_back(Value(s));
  for (const std::string& s : req.Cc) ccList.push_back(Value(s));
  M doc{{"subject", Value(req.Subject)}, {"body", Value(req.Body)},
        {"to", Value(toList)},           {"cc", Value(ccList)},
        {"attachment", Value("Huge Byte")}, {"menu", Value(req.Menu)}};
  // Starts as an error so that a missing connection ends in the same failure as a failed save.
  toolkit::Error saved = toolkit::Error::New("no database connection");
  if (base.Ctx.Connection) {
    auto q = base.Ctx.Connection->NewQuery();
    q->SetConfig("multiexec", Value(true))->From("emaillog")->Save();
    saved = q->Exec(M{{"data", Value(doc)}});
    q->Close();
  }
  // The mail has already gone out here; this failure concerns the "emaillog" record alone.
  if (saved) return route.Fail("Save Email Failed");
  doc.Unset("_id");
  route.ri.IsError = false;
  route.ri.Message = "Send Email Successfully";
  route.ri.Data = Value(doc);
  return Value(route.ri);
}

}  // namespace edition::routes
