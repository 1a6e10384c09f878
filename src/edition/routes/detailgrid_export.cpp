// The detailed grid's Excel export: one aggregation of the filtered active
// records, folded into grid rows and column counts by the export's own
// tables, written as one sheet to a file of its own below the application's
// temp folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/base/folders.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/tempfiles.h"
#include "edition/helper/sort.h"
#include "edition/routes/detailgrid.h"
#include "office/xlsx.h"
#include "toolkit/bytes.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::string DetailedAnalysisFolder(const BaseController& base) {
  return UserFileFolder(base.Profile(), base.Path, "DetailedAnalysis");
}

namespace {

const std::vector<std::string>& Placeholders() {
  static const std::vector<std::string> p = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};
  return p;
}

Value NotPlaceholder() {
  List l = List::Make();
  for (const std::string& s : Placeholders()) l.push_back(Value(s));
  return Value(M{{"$nin", Value(l)}});
}

// "DetailedAnalysis" + the local time as 14 digits + a random part.
std::string ExportName() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  return "DetailedAnalysis" + std::string(stamp) + "-" + toolkit::RandomString(16) + ".xlsx";
}

Value SaveFailure(const std::string& op, const std::string& path, int err) {
  return Value(M{{"operation", Value(op)}, {"path", Value(path)},
                 {"errno", Value(static_cast<std::int64_t>(err))}});
}

}  // namespace

Value ProcessNameSummaryExcel(const BaseController& base, wendle::WebContext& k) {
  if (!base.LoadBase(k).Passed()) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  a::FilterDetailAnalysisExcel req;
  if (toolkit::Error e = k.GetPayload(req)) return Value(e.Text());
  for (const a::ListTerm& t : a::Terms(req)) {
    if (a::HasOperatorElement(*t.list)) return Value(std::string(a::kOperatorElement));
  }
  if (a::HasOperatorElement(req.Systemexternalyn)) return Value(std::string(a::kOperatorElement));

  // The match.
  M match{{"active", Value("Y")}};
  for (const a::ListTerm& t : a::Terms(req)) {
    if (t.field == "suppliertype" || t.list->empty()) continue;
    match.Set(std::string(t.field), a::InCondition(*t.list));
  }
  if (req.ReceiverCountry.empty()) match.Set("receivercountry", NotPlaceholder());
  if (req.SupplierCountry.empty()) match.Set("suppliercountry", NotPlaceholder());

  // Row fields, group key, supplier types and flags.
  std::vector<std::string> addGroup, groupKey = {"suppliertype"};
  auto key = [&groupKey](const std::string& f) {
    if (std::find(groupKey.begin(), groupKey.end(), f) == groupKey.end()) groupKey.push_back(f);
  };
  for (const Value& v : req.Defaultfilter) {
    const std::string* s = v.AsString();
    if (const auto* l = s ? a::ViewRowFields(*s) : nullptr) {
      for (const std::string& f : *l) {
        addGroup.push_back(f);
        key(f);
      }
    }
  }
  std::vector<Value> types = req.Suppliertype, flags = req.Systemexternalyn;
  if (const a::ExportRowCode* rc = a::ExportRowCodeOf(req.Firstfilter)) {
    for (const std::string& f : rc->fields) {
      addGroup.push_back(f);
      key(f);
    }
    for (const std::string& t : rc->suppTypes) types.push_back(Value(t));
    for (const std::string& t : rc->flags) flags.push_back(Value(t));
  }
  std::vector<std::string> codes;
  for (const Value& v : req.Secondfilter) {
    const std::string* s = v.AsString();
    if (!s) return Value(std::string("Secondfilter holds a value that is not a text"));
    codes.push_back(*s);
    const a::ExportColumn& c = a::ExportColumnOf(*s);
    for (const std::string& f : c.counted) key(f);
    for (const std::string& f : c.extra) key(f);
  }
  if (!types.empty()) match.Set("suppliertype", a::InCondition(types));
  if (!flags.empty()) match.Set("systemexternalyn", a::InCondition(flags));
  DistinctArray(addGroup);

  // Sort: a grouped field, else the receiving country; always ascending.
  std::string sortField = "receivercountry";
  if (!req.Sort.empty()) {
    std::string f = req.Sort.front().GetString("field");
    std::transform(f.begin(), f.end(), f.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(groupKey.begin(), groupKey.end(), f) != groupKey.end()) sortField = f;
  }

  const a::GridConditionResult g = a::ApplyGridFilter(req.Filter, a::GridDialect::Exact, match);
  if (!g.failure.empty()) return Value(g.failure);

  List groups = List::Make();
  if (!g.matchesNothing) {
    M id = M::Make();
    for (const std::string& f : groupKey) id.Set(f, Value("$" + f));
    a::Rows r = a::Pipe(
        base, "RawOCIRTranche",
        a::Stages({a::Stage("$match", Value(match)),
                   a::Stage("$group", Value(M{{"_id", Value(id)},
                                              {"Count", Value(M{{"$sum", Value(std::int64_t{1})}})}})),
                   a::Stage("$sort", Value(M{{"_id." + sortField, Value(std::int64_t{1})}}))}));
    if (r.noCursor) return Value(std::string(a::kNoCursor));
    if (r.err) return Value("115. " + r.err.Text());
    groups = r.rows;
  }

  // The fold.
  std::unordered_set<std::string> dataAll, dataCheck;
  std::vector<std::string> grp;
  std::map<std::string, std::int64_t> dataCount;
  for (const Value& gv : groups.items()) {
    const M gid = gv.ToMap().Get("_id").ToMap();
    const std::string rowKey = a::RowKey(gid, addGroup);
    for (const std::string& code : codes) {
      const a::ExportColumn& c = a::ExportColumnOf(code);
      std::string comb = rowKey;
      for (const std::string& f : c.counted) {
        comb += f;
        comb += a::kKeySep;
        comb += gid.GetString(f);
        comb += a::kKeyEnd;
      }
      if (a::ExportCounts(c, gid, req.Suppliertype) && dataCheck.insert(comb).second) {
        ++dataCount[code + "&&&" + rowKey];
      }
    }
    if (dataAll.insert(rowKey).second) grp.push_back(rowKey);
  }

  // The workbook, in a file of its own.
  const std::string folder = DetailedAnalysisFolder(base);
  (void)engines::EnsureFolder(folder);  // a failure shows when the file is made
  engines::RemoveExpiredIn(folder);
  const std::string name = ExportName();
  const std::string path = (std::filesystem::path(folder) / name).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
  if (fd < 0) return SaveFailure("create", path, errno);
  ::close(fd);
  auto wb = office::XlsxWorkbook::Open(path, office::XlsxOptions{true, ""});
  if (wb.err) return SaveFailure("save", path, errno);
  auto sheet = wb.value->AddSheet("Detailed Analysis");
  if (sheet.err) return SaveFailure("save", path, 0);
  const office::XlsxStyle head{"Arial Black", 10, false, ""};
  const office::XlsxStyle body{"Arial", 9, false, ""};
  if (!grp.empty()) {
    std::vector<office::XlsxValue> cells;
    for (const std::string& t : a::ExportHeader(req.Title)) cells.emplace_back(t);
    wb.value->WriteRow(sheet.value, cells, head);
  }
  for (const std::string& rowKey : grp) {
    std::vector<office::XlsxValue> cells;
    for (const std::string& v : a::SplitRowKey(rowKey)) cells.emplace_back(v);
    for (const std::string& code : codes) {
      auto it = dataCount.find(code + "&&&" + rowKey);
      cells.emplace_back(std::to_string(it == dataCount.end() ? 0 : it->second));
    }
    wb.value->WriteRow(sheet.value, cells, body);
  }
  errno = 0;
  if (toolkit::Error e = wb.value->Close()) {
    const int err = errno;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return SaveFailure("save", path, err);
  }
  return Value(M{{"Success", Value(true)},
                 {"msg", Value(name)},
                 {"error", Value(false)},
                 {"path", Value(folder)}});
}

}  // namespace edition::routes
