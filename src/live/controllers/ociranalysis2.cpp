// The filter look-ups of the analysis page, written as rule tables, and the
// widget mail.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "edition/analysis/lookup.h"
#include "edition/helper/sort.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "live/controllers/ociranalysis.h"
#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kMaster = "MasterFilter";
constexpr const char* kDaily = "MasterFilterDailyStats";

// One row of a rule table: a request list and its rule in each route of the
// table ('i' in, 's' in else sentinel, 'x' decoded but ignored, '-' no such
// list), with the source it belongs to.
struct RuleRow {
  const char* list;
  const char* rules;
  a::Source source = a::Source::Both;
};

std::vector<a::LookupField> Fields(const std::vector<RuleRow>& table, std::size_t route) {
  std::vector<a::LookupField> out;
  for (const RuleRow& r : table) {
    switch (r.rules[route]) {
      case 'i': out.push_back(a::List(r.list, a::Rule::In, r.source)); break;
      case 's': out.push_back(a::List(r.list, a::Rule::InElseSentinel, r.source)); break;
      case 'x': out.push_back(a::List(r.list, a::Rule::Ignored, r.source)); break;
      default: break;
    }
  }
  return out;
}

a::LookupSpec Logged(std::string message, std::string success, std::string grouped,
                     std::vector<a::LookupField> fields) {
  a::LookupSpec s;
  s.form = a::LookupForm::Logged;
  s.action = "Search Data";
  s.message = std::move(message);
  s.success = std::move(success);
  s.collection = kMaster;
  s.grouped = std::move(grouped);
  s.fixed = {{"active", Value("Y")}};
  s.fields = std::move(fields);
  return s;
}

constexpr a::Source kM = a::Source::Master;

// Receiving side, read from the daily-statistics master when "Dailystatus"
// is true. Routes: receiver country, receiver entity, category, region.
const std::vector<RuleRow> kDailyTable = {
    {"ReceiverCountry", "xiii"},      {"SupplierCountry", "iiii", kM},
    {"ReceiverLegalEntity", "sxss"},  {"SupplierLegalEntity", "ssss", kM},
    {"LegalSignatory", "ssss", kM},   {"Categoryname", "ssxs"},
    {"Suppliertype", "ssss", kM},     {"Pfpcritical", "ssss", kM},
    {"Cefcritical", "ssss", kM},      {"Productfunction", "ssss", kM},
    {"Region", "sss-"},               {"Functiontype", "sss-", kM},
    {"Parentprocessname", "ssss", kM}, {"GPO", "ssss", kM},
    {"Pfpprocessowner", "ssss", kM},
};

a::LookupSpec DailyLookup(std::size_t route, std::string message, std::string grouped) {
  std::vector<a::LookupField> fields = Fields(kDailyTable, route);
  // The receiver-country route names its own (ignored) list differently.
  if (route == 0) fields.front().name = "ReceivingCountry";
  fields.push_back(a::Flag("Dailystatus"));
  a::LookupSpec s = Logged(std::move(message), "Get Data Success", std::move(grouped), fields);
  s.dailyCollection = kDaily;
  return s;
}

// Supplying side and product. Routes: supplier country, supplier entity,
// product function, function type.
const std::vector<RuleRow> kSupplyTable = {
    {"ReceiverCountry", "iiii"},     {"SupplierCountry", "xiii"},
    {"ReceiverLegalEntity", "isis"}, {"SupplierLegalEntity", "ixis"},
    {"LegalSignatory", "isis"},      {"Categoryname", "isix"},
    {"Suppliertype", "isis"},        {"Pfpcritical", "isis"},
    {"Cefcritical", "isis"},         {"Productfunction", "isxs"},
    {"Region", "isis"},              {"Functiontype", "isi-"},
    {"Parentprocessname", "iiis"},   {"GPO", "iiis"},
    {"Pfpprocessowner", "--i-"},
};

// Process owner, parent process and the two flags. Routes: GPO, parent
// process name, CEF, necessary.
const std::vector<RuleRow> kProcessTable = {
    {"ReceiverCountry", "iiii"},     {"SupplierCountry", "iiii"},
    {"ReceiverLegalEntity", "ssii"}, {"SupplierLegalEntity", "ssii"},
    {"LegalSignatory", "ssii"},      {"Categoryname", "ssii"},
    {"Suppliertype", "ssii"},        {"Pfpcritical", "ssix"},
    {"Cefcritical", "ssxi"},         {"Productfunction", "ssii"},
    {"Region", "ssii"},              {"Parentprocessname", "s-ii"},
    {"GPO", "-sii"},                 {"Functiontype", "ssii"},
    {"Pfpprocessowner", "ssii"},
};

const a::LookupSpec& Spec(const char* route) {
  static const std::map<std::string, a::LookupSpec> specs = [] {
    std::map<std::string, a::LookupSpec> m;
    m["GetReceiverCountry"] = DailyLookup(0, "Search receiver country", "receivercountry");
    m["GetLegalEntityReceiver"] =
        DailyLookup(1, "Search legal entity receiver", "receiverlegalentity");
    m["GetCategory"] = DailyLookup(2, "Search category", "categoryname_");
    m["GetRegion"] = DailyLookup(3, "Search region", "region");
    m["GetSupplierCountry"] = Logged("search supplier country", "Get Data Success",
                                     "suppliercountry", Fields(kSupplyTable, 0));
    m["GetLegalEntitySupplier"] = Logged("aearch legal entity supplier", "Get Data Success",
                                         "supplierlegalentity", Fields(kSupplyTable, 1));
    m["GetProductFunction"] = Logged("search product function", "Get Data Success",
                                     "productfunction", Fields(kSupplyTable, 2));
    m["GetFunctiontype"] =
        Logged("Search category", "Get Data Success", "functiontype", Fields(kSupplyTable, 3));
    m["GetSupplierType"] =
        Logged("get supplier type", "Search Data Success", "suppliertype",
               {a::Text("Filtertype", a::Rule::SupplierTypeCode, "suppliertype")});
    m["GetGPO"] = Logged("Search category", "Get Data Success", "Global_Process_Owner",
                         Fields(kProcessTable, 0));
    m["GetParentProcessName"] = Logged("Search category", "Get Data Success",
                                       "parentprocessname", Fields(kProcessTable, 1));
    m["GetCEF"] = Logged("search product function", "Get Data Success", "cefcritical",
                         Fields(kProcessTable, 2));
    m["GetCEF"].relabel = a::Relabel::Flags;
    m["GetNecessary"] = Logged("search product function", "Get Data Success", "pfpcritical",
                               Fields(kProcessTable, 3));
    m["GetNecessary"].relabel = a::Relabel::Flags;
    return m;
  }();
  return specs.at(route);
}

// The role columns of "EmailWidget" that hold a role holder's address.
const std::set<std::string>& RoleColumns() {
  static const std::set<std::string> roles = {
      "Pss_Head_EMail",         "Master_Critical_Person_Email", "PFP_Process_Owner_Email",
      "Team_Sme_email",         "Pss_Manager_Name_email",       "Pfp_Critical_Person_Email",
      "Contract_Manager_Email", "Global_Process_Owner",         "Sla_Manager_Email"};
  return roles;
}

bool IsAddress(const std::string& s) { return s.find('@') != std::string::npos; }

// "yymmddHHMMSS" of the local time.
std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%y%m%d%H%M%S", &local);
  return buf;
}

// Creates a new file (never an existing one) and writes the bytes.
bool WriteNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += std::size_t(n);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string WidgetPdfFolder(const std::string& path) { return path + "/live/assets/emailpdf/widget/"; }

Value OcirAnalysisController::GetReceiverCountry(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetReceiverCountry"));
}
Value OcirAnalysisController::GetLegalEntityReceiver(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetLegalEntityReceiver"));
}
Value OcirAnalysisController::GetCategory(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetCategory"));
}
Value OcirAnalysisController::GetRegion(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetRegion"));
}
Value OcirAnalysisController::GetSupplierCountry(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetSupplierCountry"));
}
Value OcirAnalysisController::GetLegalEntitySupplier(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetLegalEntitySupplier"));
}
Value OcirAnalysisController::GetProductFunction(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetProductFunction"));
}
Value OcirAnalysisController::GetFunctiontype(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetFunctiontype"));
}
Value OcirAnalysisController::GetSupplierType(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetSupplierType"));
}
Value OcirAnalysisController::GetGPO(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetGPO"));
}
Value OcirAnalysisController::GetParentProcessName(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetParentProcessName"));
}
Value OcirAnalysisController::GetCEF(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetCEF"));
}
Value OcirAnalysisController::GetNecessary(wendle::WebContext& k) {
  return a::OneFieldLookup(*base, k, Spec("GetNecessary"));
}

std::pair<std::vector<std::string>, std::vector<std::string>>
OcirAnalysisController::GetListManager(std::vector<std::string> to, std::vector<std::string> cc,
                                       const std::vector<std::string>& listManager,
                                       const std::vector<std::string>& listManagerCC,
                                       const std::vector<std::string>& managerGroup,
                                       const FilterEmailWidget& req) const {
  std::vector<holdra::Filter> conds;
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
    std::cout << "WARNING widget mail: role names without a filter resolve to no address"
              << std::endl;
    return {to, cc};
  }
  // Only the role columns are grouped on: no other request text names a field.
  std::vector<std::string> group;
  for (const std::string& name : managerGroup) {
    if (RoleColumns().count(name)) group.push_back(name);
  }
  if (group.empty()) return {to, cc};
  a::Rows r = a::Grouped(*base, "EmailWidget", {holdra::And(conds)}, {}, group);
  if (!r) return {to, cc};  // nothing resolves; the typed addresses stay
  std::set<std::string> seenTo, seenCc;
  auto resolve = [](const M& id, const std::vector<std::string>& names,
                    std::set<std::string>& seen, std::vector<std::string>& out) {
    for (const std::string& name : names) {
      if (!RoleColumns().count(name)) continue;
      const std::string addr = id.GetString(name);
      if (IsAddress(addr) && seen.insert(addr).second) out.push_back(addr);
    }
  };
  for (const Value& row : r.rows.items()) {
    const M id = row.ToMap().Get("_id").ToMap();
    resolve(id, listManager, seenTo, to);
    resolve(id, listManagerCC, seenCc, cc);
  }
  return {to, cc};
}

Value OcirAnalysisController::SendEmailWidget(wendle::WebContext& k) {
  auto route = base->Open(k, "Send Email", "Send Email Widget", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  auto fail = [&](std::string message) {
    ri.IsError = true;
    ri.Message = std::move(message);
    ri.Data = Value();
    return route.Answer();
  };

  FilterEmailWidget req;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.IsError = true;
    ri.Message = e.Text();
    ri.Data = Value();
  }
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
  if (!listManager.empty() || !listManagerCC.empty() || !managerGroup.empty()) {
    std::tie(to, cc) = GetListManager(to, cc, listManager, listManagerCC, managerGroup, req);
  }

  // The data URL's head ("data:application/pdf;base64,") is 28 characters.
  constexpr std::size_t kHead = 28;
  if (req.Attachment.size() < kHead) return fail("Error creating file");
  std::vector<std::uint8_t> bytes;
  std::size_t bad = 0;
  (void)toolkit::detail::Base64Decode(std::string_view(req.Attachment).substr(kHead), bytes, bad);

  const std::string folder = WidgetPdfFolder(base->Path);
  const std::string name =
      "OCIR_Varden_Report" + Stamp() + "-" + toolkit::RandomString(10) + ".pdf";
  if (!WriteNewFile(folder + name, bytes)) return fail("Error creating file");

  if (to.empty() && cc.empty()) return fail("Send Email Failed : no recipient");
  if (toolkit::Error e = base->Mail().OcirSendEmailAttachmentBroadcast(req.Subject, req.Body, to,
                                                                       cc, folder + name, name)) {
    return fail("Send Email Failed : " + e.Text());
  }

  List toList = List::Make(), ccList = List::Make();
  for (const std::string& s : req.To) toList.push_back(Value(s));
  for (const std::string& s : req.Cc) ccList.push_back(Value(s));
  M doc{{"subject", Value(req.Subject)}, {"body", Value(req.Body)},
        {"to", Value(toList)},           {"cc", Value(ccList)},
        {"attachment", Value("Huge Byte")}, {"menu", Value(req.Menu)}};
  toolkit::Error saved = toolkit::Error::New("no database connection");
  if (base->Ctx.Connection) {
    auto q = base->Ctx.Connection->NewQuery();
    q->SetConfig("multiexec", Value(true))->From("emaillog")->Save();
    saved = q->Exec(M{{"data", Value(doc)}});
    q->Close();
  }
  if (saved) return fail("Save Email Failed");
  doc.Unset("_id");
  ri.IsError = false;
  ri.Message = "Send Email Successfully";
  ri.Data = Value(doc);
  return route.Answer();
}

}  // namespace live
