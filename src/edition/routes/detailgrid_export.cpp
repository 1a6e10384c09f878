// The detailed grid's Excel export: the grid's own rows (WholeGrid, the
// fold the grid route pages through), written as one sheet to a file of its
// own below the application's temp folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/base/folders.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/tempfiles.h"
#include "edition/routes/detailgrid.h"
#include "office/xlsx.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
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

// "DetailedAnalysis" + the local time as 14 digits + a random part.
std::string ExportName() {
  // The name carries the local time to the second, such as DetailedAnalysis20240305140709, then a
  // hyphen and 16 random characters. The random part keeps two exports made within the same second
  // apart.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Sixteen bytes hold the 14 digits and the closing zero byte. A longer format would no longer
  // fit: strftime would then return 0 and leave the buffer's contents undefined.
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  return "DetailedAnalysis" + std::string(stamp) + "-" + toolkit::RandomString(16) + ".xlsx";
}

// Answers a failed step as a record instead of a plain text. An errno of 0 means that the step
// gave no system error code.
Value SaveFailure(const std::string& op, const std::string& path, int err) {
  return Value(M{{"operation", Value(op)}, {"path", Value(path)},
                 {"errno", Value(static_cast<std::int64_t>(err))}});
}

}  // namespace

Value ProcessNameSummaryExcel(const BaseController& base, wendle::WebContext& k) {
  a::FramePolicy policy = a::AnalysisPolicy("get process name summary excel");
  policy.noCursor = a::NoCursorAnswer::Envelope;
  policy.logged = false;
  a::Frame f(base, k, policy);
  if (!f) return {};
  a::FilterDetailAnalysisExcel req;
  if (toolkit::Error e = k.GetPayload(req)) return Value(e.Text());
  // Operator elements are refused before any value reaches a query, in the lists here and in
  // Systemexternalyn below, which is checked on its own.
  for (const a::ListTerm& t : a::Terms(req)) {
    if (a::HasOperatorElement(*t.list)) return Value(std::string(a::kOperatorElement));
  }
  if (a::HasOperatorElement(req.Systemexternalyn)) return Value(std::string(a::kOperatorElement));
  // This check is what lets the loop that fills codes dereference AsString() without testing it. A
  // value that is not text would give a null pointer there.
  for (const Value& v : req.Secondfilter) {
    if (!v.AsString()) return Value(std::string("Secondfilter holds a value that is not a text"));
  }

  // The grid's own rows: the request the grid was drawn from, unpaged.
  a::FilterDetailAnalysis grid;
  // The two request types are separate, so the filters are copied one by one. A filter left out
  // here would let the sheet hold rows that the page's grid does not show.
  grid.ReceiverCountry = req.ReceiverCountry;
  grid.ReceiverLegalEntity = req.ReceiverLegalEntity;
  grid.SupplierCountry = req.SupplierCountry;
  grid.SupplierLegalEntity = req.SupplierLegalEntity;
  grid.LegalSignatory = req.LegalSignatory;
  grid.Suppliertype = req.Suppliertype;
  grid.Categoryname = req.Categoryname;
  grid.Pfpcritical = req.Pfpcritical;
  grid.Cefcritical = req.Cefcritical;
  grid.Productfunction = req.Productfunction;
  grid.Region = req.Region;
  grid.Functiontype = req.Functiontype;
  grid.Parentprocessname = req.Parentprocessname;
  grid.GPO = req.GPO;
  grid.Firstfilter = req.Firstfilter;
  grid.Secondfilter = req.Secondfilter;
  grid.Defaultfilter = req.Defaultfilter;
  grid.Systemexternalyn = req.Systemexternalyn;
  grid.Sort = req.Sort;
  grid.Filter = req.Filter;
  std::vector<M> rows;
  std::string failure;
  if (!WholeGrid(base, f, grid, rows, failure)) return Value(failure);
  // The order of fields fixes the columns: these first, then one column per Secondfilter code. The
  // header and the body rows both keep this order, so a change to one must be made to the other.
  const std::vector<std::string> fields = GridRowFields(grid);
  std::vector<std::string> codes;
  for (const Value& v : req.Secondfilter) codes.push_back(*v.AsString());

  // The workbook, in a file of its own.
  const std::string folder = DetailedAnalysisFolder(base);
  const std::string owner = engines::ExportOwner(k);
  // A refusal ends the export before the folder is touched or a file is made.
  if (const std::string no = FileRefusal(base.Profile().Name, owner, folder); !no.empty()) return Value(no);
  (void)engines::EnsureFolder(folder);  // a failure shows when the file is made
  engines::RemoveExpiredIn(folder);
  const std::string name = ExportName();
  const std::string path = (std::filesystem::path(folder) / name).string();
  // O_EXCL makes the call fail when the name is already taken, so an existing file is not
  // overwritten. The descriptor is closed at once because the workbook writer opens the file by
  // its path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
  if (fd < 0) return SaveFailure("create", path, errno);
  ::close(fd);
  RecordMadeFile(path, owner);
  auto wb = office::XlsxWorkbook::Open(path, office::XlsxOptions{true, ""});
  if (wb.err) return SaveFailure("save", path, errno);
  auto sheet = wb.value->AddSheet("Detailed Analysis");
  if (sheet.err) return SaveFailure("save", path, 0);
  const office::XlsxStyle head{"Arial Black", 10, false, ""};
  const office::XlsxStyle body{"Arial", 9, false, ""};
  if (!rows.empty()) {
    // The page's titles; a column it sent none for keeps its code.
    std::vector<office::XlsxValue> cells;
    // With three fields, two codes and two titles sent, width is 5: position 2 gets fields[2], and
    // positions 3 and 4 get codes[0] and codes[1]. The resize then cuts titles sent beyond the
    // width.
    std::vector<std::string> titles = a::ExportHeader(req.Title);
    const std::size_t width = fields.size() + codes.size();
    for (std::size_t i = titles.size(); i < width; ++i) {
      titles.push_back(i < fields.size() ? fields[i] : codes[i - fields.size()]);
    }
    titles.resize(width);
    for (const std::string& t : titles) cells.emplace_back(t);
    wb.value->WriteRow(sheet.value, cells, head);
  }
  for (const M& row : rows) {
    std::vector<office::XlsxValue> cells;
    for (const std::string& fld : fields) {
      const Value v = row.Get(fld);
      // Text is written as it is and nil as an empty cell, so later columns do not shift. Of the
      // remaining values fte stays a number, while the others are turned into text.
      if (const std::string* t = v.AsString()) {
        cells.emplace_back(*t);
      } else if (v.IsNil()) {
        cells.emplace_back(std::string());
      } else if (fld == "fte") {
        cells.emplace_back(toolkit::ToFloat64(v, -1, ""));
      } else {
        cells.emplace_back(toolkit::ToString(v));
      }
    }
    // The code columns are written as numbers, so the sheet can calculate with them.
    for (const std::string& code : codes) cells.emplace_back(static_cast<double>(row.GetInt(code)));
    wb.value->WriteRow(sheet.value, cells, body);
  }
  // Cleared first so that a code found after Close does not stem from an earlier call. It is
  // copied before the file is removed, because the removal may change errno itself.
  errno = 0;
  if (toolkit::Error e = wb.value->Close()) {
    const int err = errno;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return SaveFailure("save", path, err);
  }
  // The file's name and its folder are answered apart, so a reader has to join path and msg to
  // reach the file.
  return Value(M{{"Success", Value(true)},
                 {"msg", Value(name)},
                 {"error", Value(false)},
                 {"path", Value(folder)}});
}

}  // namespace edition::routes
