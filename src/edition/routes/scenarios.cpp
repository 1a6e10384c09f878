// The scenario builder: saved scopes, dependency grids, the supplier
// look-ups and the twelve-sheet workbook.
#include "edition/routes/scenarios.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "config/config.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/scenarios.h"
#include "edition/base/folders.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/tempfiles.h"
#include "edition/routes/owned.h"
#include "edition/routes/pages.h"
#include "edition/routes/settings_common.h"
#include "office/xlsx.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Built once, on the first call, and shared by the save, list and details routes, so a change of
// collection or name key here reaches all three together.
const OwnedStore& Scenarios() {
  static const OwnedStore s = [] {
    OwnedStore o;
    o.collection = "scenariosbuilder";
    o.nameKey = "scenarioname";
    o.listFields = {"_id"};
    o.saveAction = "Save Data";
    o.saveMessage = "save scenarios builder";
    o.listAction = "Get Data";
    o.listMessage = "get template name";
    o.detailsAction = "Get Data";
    o.detailsMessage = "get scenarios builder";
    o.printSaved = true;
    return o;
  }();
  return s;
}

// The grid's scope: the receiving countries come as "ReceivingCountry".
struct GridRequest {
  // The elements are of type Value, not text, so ScenarioRefused has to look at them before they
  // become filters.
  std::vector<Value> Scenario, ReceivingCountry, SupplierCountry, ReceiverLegalEntity,
      SupplierLegalEntity, Business, Product, Critical;
  // Picks the scenario kind, and with it the extra conditions and the grouped fields, in
  // GetDataGrid.
  std::string Flag;
  NORVEX_RECORD(GridRequest, "routes.ScenarioGridRequest", NV_FIELD(Scenario),
                NV_FIELD(ReceivingCountry), NV_FIELD(SupplierCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierLegalEntity), NV_FIELD(Business),
                NV_FIELD(Product), NV_FIELD(Critical), NV_FIELD(Flag))
};

// The workbook's scope: the receiving countries come as "ReceiverCountry".
struct ExcelRequest {
  std::vector<Value> Scenario, ReceiverCountry, SupplierCountry, ReceiverLegalEntity,
      SupplierLegalEntity, Business, Product, Critical;
  NORVEX_RECORD(ExcelRequest, "routes.ScenarioExcelRequest", NV_FIELD(Scenario),
                NV_FIELD(ReceiverCountry), NV_FIELD(SupplierCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierLegalEntity), NV_FIELD(Business),
                NV_FIELD(Product), NV_FIELD(Critical))
};

// Both the grid and the workbook call this before they build a filter, so a list with an operator
// element does not get into a query. A list added to ScenarioScope has to be added here too, or it
// would go unchecked.
bool ScenarioRefused(const a::ScenarioScope& s) {
  for (const auto* l : {&s.receiverCountry, &s.supplierCountry, &s.receiverLegalEntity,
                        &s.supplierLegalEntity, &s.business, &s.product, &s.critical}) {
    if (a::HasOperatorElement(*l)) return true;
  }
  return false;
}

// The two supplier look-ups differ only in grouped, the stored field whose values are asked for;
// collection and conditions are the same.
a::LookupSpec SupplierLookup(std::string grouped) {
  using a::Rule;
  a::LookupSpec s;
  s.form = a::LookupForm::Strict;
  s.collection = "RawOCIRTranche";
  s.grouped = std::move(grouped);
  // name is the request's key and field the stored one. They can differ by more than letter case:
  // "Categoryname" is matched against "categoryname_".
  auto list = [](const char* name, Rule rule, const char* field) {
    return a::LookupField{name, a::FieldKind::List, rule, field, a::Source::Both};
  };
  s.fields = {list("Categoryname", Rule::In, "categoryname_"),
              list("Productfunction", Rule::In, "productfunction"),
              list("ReceiverCountry", Rule::InElsePlaceholders, "receivercountry"),
              list("ReceiverLegalEntity", Rule::In, "receiverlegalentity"),
              list("SupplierCountry", Rule::InElsePlaceholders, "suppliercountry"),
              list("SupplierLegalEntity", Rule::In, "supplierlegalentity"),
              a::Text("Suppliertype", Rule::Equal, "suppliertype")};
  return s;
}

// "yyyymmddHHMMSS" of the local time.
std::string Stamp14() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Fourteen digits and the closing zero byte need 15 of the 20 bytes. The digits are zero-padded,
  // so 09:07:02 ends the stamp with "090702" and the length stays fixed.
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return buf;
}

// A workbook in the making: made on the first document (or at the end when
// none came), its file reserved under a new name first.
class Workbook {
 public:
  // Only stores its arguments. No file exists until Start, so a request that fails before its
  // first document leaves nothing on disk.
  Workbook(std::string folder, std::string owner, std::string_view tps, bool styledData)
      : folder_(std::move(folder)), owner_(std::move(owner)), split_(tps), styledData_(styledData) {}
  // Has to succeed before Add is called, because Add uses wb_ without a test. An error after the
  // file is reserved leaves it on disk, and the caller then has to call Discard.
  toolkit::Error Start() {
    const std::string& folder = folder_;
    if (toolkit::Error e = engines::EnsureFolder(folder)) return e;
    engines::RemoveExpiredIn(folder);
    // The stamp is only exact to the second, so the 16 random hex digits keep two exports of the
    // same second apart. The name has 13 + 14 + 1 + 16 + 5 = 49 characters.
    name_ = "ScenariosGrid" + Stamp14() + "_" +
            toolkit::GenerateRandomString("0123456789abcdef", 16) + ".xlsx";
    path_ = folder + "/" + name_;
    // O_EXCL makes the open fail when the name already exists, so another export's file is not
    // overwritten. The descriptor only creates the file with the wanted mode; the workbook then
    // opens it again by path.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
    if (fd < 0) {
      return toolkit::Error::New("open " + path_ + ": " + std::strerror(errno));
    }
    ::close(fd);
    // Set before the workbook is opened, so that Discard also removes the file when that open or
    // AddSheet fails.
    reserved_ = true;
    RecordMadeFile(path_, owner_);
    office::XlsxOptions opt;
    opt.constantMemory = true;
    auto wb = office::XlsxWorkbook::Open(path_, opt);
    if (wb.err) return wb.err;
    wb_ = std::move(wb.value);
    for (const a::ScenarioSheet& s : a::ScenarioSheets()) {
      auto i = wb_->AddSheet(std::string(s.name));
      if (i.err) return i.err;
      // Kept in the order of ScenarioSheets(), so one index i fits the sheet's definition, its
      // number in the workbook and its row from the splitter.
      sheets_.push_back(i.value);
    }
    return {};
  }
  toolkit::Error Add(const M& doc) {
    const auto& sheets = a::ScenarioSheets();
    // The first document writes the header on all the sheets, also on those that get no row from
    // it. WriteRow takes no row number, so the header has to be written before any data.
    if (first_) {
      first_ = false;
      office::XlsxStyle header;
      header.fontName = "Arial Black";
      header.fontSize = 10;
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::vector<office::XlsxValue> cells;
        for (const a::SheetColumn& c : sheets[i].columns) cells.emplace_back(std::string(c.header));
        if (toolkit::Error e = wb_->WriteRow(sheets_[i], cells, header)) return e;
      }
    }
    const auto rows = split_.Add(doc);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // An empty entry means that this document adds no row to sheet i, so one document can give
      // rows to some sheets and not to others.
      if (rows[i].empty()) continue;
      std::vector<office::XlsxValue> cells;
      for (const std::string& c : rows[i]) {
        // An empty text still takes up its cell, as a blank one, so later values keep their
        // column: "a", "", "b" puts "b" in the third column.
        if (c.empty()) cells.emplace_back(std::monostate());
        else cells.emplace_back(c);
      }
      if (styledData_) {
        office::XlsxStyle data;
        data.fontName = "Arial";
        data.fontSize = 9;
        if (toolkit::Error e = wb_->WriteRow(sheets_[i], cells, data)) return e;
      } else if (toolkit::Error e = wb_->WriteRow(sheets_[i], cells)) {
        return e;
      }
    }
    return {};
  }
  // Without a workbook there is nothing to close and no error is given.
  toolkit::Error Close() { return wb_ ? wb_->Close() : toolkit::Error(); }
  // Removes what was written (also the reserved name).
  void Discard() {
    // The workbook is released before its file is unlinked. The reserved_ test limits the unlink
    // to a file this object created: when the exclusive open failed, the path may belong to
    // someone else. A second call does nothing.
    wb_.reset();
    if (reserved_) ::unlink(path_.c_str());
    reserved_ = false;
  }
  // Also true when the name was reserved but the workbook did not open, a state in which Add must
  // not be called.
  bool Started() const { return wb_ != nullptr || reserved_; }
  const std::string& Name() const { return name_; }

 private:
  std::string folder_;
  std::string owner_;
  std::unique_ptr<office::XlsxWorkbook> wb_;
  std::vector<int> sheets_;
  a::SheetSplitter split_;
  bool styledData_ = false;
  std::string name_, path_;
  bool reserved_ = false;
  bool first_ = true;
};

}  // namespace

std::string ScenariosGridFolder(const BaseController& base) {
  std::string folder = UserFileFolder(base.Profile(), base.Path, "ScenariosGrid");
  // Relies on UserFileFolder giving a text that ends in a separator; pop_back on an empty string
  // is undefined. Users of this folder add the "/" themselves.
  folder.pop_back();  // no separator at the end
  return folder;
}

namespace {
// The 46 fields the raw records are grouped by for the workbook.
M WorkbookGroup() {
  static const char* const fields[] = {
      "contractid", "contractdescription", "supplierlegalentity", "legalcontractsignatory",
      "contractavailable", "iscontractglobal", "contractlibrary", "perpetualcontractresolution",
      "contractexpiry", "contractresolutioncritical", "checker", "contractmeetspra",
      "contractresolutionlangproofed", "slaid", "sladescription", "Slaparentreference",
      "slamanagername", "slaocircompliant", "armslengthchargingstructure", "slabasisforrecharge",
      "iscrefid", "iscdescription", "suppliercount", "receivercount", "parentprocessname",
      "processname", "servicedescription", "suppliercountry", "functionname", "suppliername",
      "servicefte", "buildingname", "teamcostcentre", "vendorid", "servicetype", "itbusiness",
      "itameuc", "hublocationcountry", "systemshublocation", "qvtownindbuilding",
      "sharedindbuilding", "entitynamebuilding", "buildingid", "buildingownerid", "suppliertype",
      "systemexternalyn"};
  M g = M::Make();
  // The "$" turns the name into a reference to the record's field, so "contractid" becomes
  // {"contractid": "$contractid"}. Keys equal the stored names, so the grouped documents can be
  // read by the same names as ungrouped ones.
  for (const char* f : fields) g.Set(f, Value(std::string("$") + f));
  return g;
}
}  // namespace

Value ScenariosPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, AdminPage{{}, std::string("View Page"), true});
}

Value SaveScenarios(const BaseController& base, wendle::WebContext& k) {
  return OwnedSave(base, k, Scenarios());
}
Value GetScenarios(const BaseController& base, wendle::WebContext& k) {
  return OwnedList(base, k, Scenarios());
}
Value GetDetailsScenarios(const BaseController& base, wendle::WebContext& k) {
  return OwnedDetails(base, k, Scenarios());
}

Value GetDataGrid(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get scenarios builder", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  GridRequest req;
  bool decodeFailed = false;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = e.Text();
    // The profile decides whether a body that cannot be decoded ends the request or the query runs
    // on what req holds by then.
    if (!base.Profile().Reports.ScenarioGridDecodeGoesOn) return route.Answer();
    decodeFailed = true;
  }
  // The lists are matched by position and share one type, so a swapped pair would compile and
  // filter the wrong fields. The order has to follow ScenarioScope's members.
  const a::ScenarioScope scope{req.ReceivingCountry,    req.SupplierCountry, req.ReceiverLegalEntity,
                               req.SupplierLegalEntity, req.Business,        req.Product,
                               req.Critical};
  if (ScenarioRefused(scope)) {
    ri.Message = std::string(a::kOperatorElement);
    return route.Answer();
  }
  const a::ScenarioKind& kind = a::ScenarioKindFor(req.Flag, base.Profile().Reports.OutsideSupplierType);
  std::vector<holdra::Filter> where = a::ScopeFilters(scope, true);
  // The kind's own conditions join the scope's filters in one list, and the same kind also gives
  // the fields to group by below.
  for (const holdra::Filter& f : kind.conditions) where.push_back(f);
  List rows;
  auto f = settings_detail::ReadRows(
      base, settings_detail::Read("RawOCIRTranche").Where(where).Group(kind.fields), rows);
  if (f.err) {
    ri.Message = f.err.Text();
    return route.Answer();
  }
  // A body that failed to decode keeps its failure; the rows are given.
  if (!decodeFailed) {
    ri.IsError = false;
    ri.Message = "Get Data Success";
  }
  ri.Data = Value(rows);
  return route.Answer();
}

Value GetScenarioSupplierCountry(const BaseController& base, wendle::WebContext& k) {
  // Built on the first request and then reused. Each look-up route has its own static, because the
  // grouped field differs.
  static const a::LookupSpec spec = SupplierLookup("suppliercountry");
  return a::OneFieldLookup(base, k, spec);
}
Value GetScenarioSupplierLegal(const BaseController& base, wendle::WebContext& k) {
  static const a::LookupSpec spec = SupplierLookup("supplierlegalentity");
  return a::OneFieldLookup(base, k, spec);
}

// Failures up to the end of the read are answered through the route's result. A workbook failure
// gives a separate error result, and success gives a map with the file's name and folder. The file
// is made only when the first document arrives or the read has ended without one.
Value GetExcelGrid(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get excel name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  ExcelRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = e.Text();
    if (!base.Profile().Reports.ScenarioGridDecodeGoesOn) return route.Answer();
  }
  const a::ScenarioScope scope{req.ReceiverCountry,     req.SupplierCountry, req.ReceiverLegalEntity,
                               req.SupplierLegalEntity, req.Business,        req.Product,
                               {}};
  if (ScenarioRefused(scope)) {
    ri.Message = "115. " + std::string(a::kOperatorElement);
    return route.Answer();
  }
  const M match = a::ScopeMatch(scope, false);
  toolkit::Println(match);

  // The documents are written as they come: only the sheets' key sets stay
  // in memory, and the workbook keeps one row at a time. The raw records
  // are grouped by the sheets' fields first where the profile says so.
  const ReportsPolicy& policy = base.Profile().Reports;
  const bool raw = policy.ScenarioWorkbookFromRaw;
  const std::string owner = engines::ExportOwner(k);
  // Asked before the workbook and the query, so a refused owner costs no read and leaves no file.
  if (const std::string no = FileRefusal(base.Profile().Name, owner, ScenariosGridFolder(base));
      !no.empty()) {
    ri.Message = no;
    return route.Answer();
  }
  // raw also switches on the styled data rows, so only a workbook made from the raw records gets
  // "Arial" 9 cells.
  Workbook book(ScenariosGridFolder(base), owner, policy.OutsideSupplierType, raw);
  toolkit::Error bookErr;
  toolkit::List stages = a::Stages({a::Stage("$match", Value(match))});
  // Grouping by the whole set of fields gives one document for each distinct combination: two raw
  // records that agree in all of them arrive as one.
  if (raw) stages.push_back(Value(a::Stage("$group", Value(M{{"_id", Value(WorkbookGroup())}}))));
  const a::Rows r = a::Stream(base.Ctx.Connection, raw ? "RawOCIRTranche" : "ScenariosExcel",
                              stages, [&](const M& row) {
                                // The callback returns nothing and so cannot end the stream. After
                                // the first workbook error it skips the remaining rows, which
                                // keeps that first error and avoids another Start.
                                if (bookErr) return;
                                // A group stage puts its key under "_id", so the fields are taken
                                // out of there; documents of "ScenariosExcel" already have them at
                                // the top.
                                const M doc = raw ? row.Get("_id").ToMap() : row;
                                if (!book.Started()) bookErr = book.Start();
                                if (!bookErr) bookErr = book.Add(doc);
                              });
  if (r.noCursor) {
    book.Discard();
    ri.Message = std::string(a::kNoCursor);
    return route.Answer();
  }
  // The read can break off after rows were written, so the partial file is removed. A read error
  // is answered ahead of a workbook error when both occurred.
  if (r.err) {
    book.Discard();
    ri.Message = "115. " + r.err.Text();
    return route.Answer();
  }
  // No document came, so the file is made here: its sheets exist but have no header, since Add
  // writes that.
  if (!bookErr && !book.Started()) bookErr = book.Start();
  // Closed before the answer names the file, and a failed close counts as a failed export whose
  // file is discarded.
  if (!bookErr) bookErr = book.Close();
  if (bookErr) {
    book.Discard();
    return Value(BaseController::SetResultInfo(true, bookErr.Text(), Value()));
  }
  // "path" ends in the "/" that ScenariosGridFolder leaves off, so "path" followed by "msg" is the
  // file's full path.
  return Value(M{{"Success", Value(true)},
                 {"msg", Value(book.Name())},
                 {"error", Value(false)},
                 {"path", Value(ScenariosGridFolder(base) + "/")}});
}

}  // namespace edition::routes
