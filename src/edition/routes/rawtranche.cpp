/*
 * Streams the raw tranche list to the client and describes, without running it, the workbook
 * export of the same collection. TrancheGetAll opens a sorted reader, puts a fresh mark into the
 * answer and hands answer, mark and item callback to the stream call. That callback, from
 * ShapedRecordItems, pulls one row per call from the reader. TrancheWorkbook only fills a
 * SplitExport, which the caller completes.
 */
#include "edition/routes/rawtranche.h"

#include <string>

#include "edition/analysis/frame.h"
#include "edition/analysis/tranche.h"
#include "edition/routes/settings.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::function<int(Value&)> ShapedRecordItems(std::shared_ptr<a::RowReader> rows,
                                             RawRecordShape shape) {
  // The shared_ptr is captured by value, so the reader lives as long as the callback does.
  return [rows, shape](Value& item) {
    M row;
    const int got = rows->Next(row);
    // A result other than 1 goes back unchanged and leaves item untouched.
    if (got == 1) item = shape(row);
    return got;
  };
}

Value TrancheGetAll(const BaseController& base, wendle::WebContext& k, RawRecordShape shape) {
  auto route = base.Open(k, "Get Data", "GetAll", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  auto rows = a::RowReader::Open(base.Ctx.Connection, "RawOCIRTranche",
                                 List{Value(a::Stage("$sort", Value(M{{"receivercountry", Value(1)}})))});
  if (rows->noCursor || rows->err) {
    ri.Message = rows->noCursor ? rows->cursorError : rows->err.Text();
    if (ri.Message.empty()) ri.Message = std::string(a::kNoCursor);
    return route.Answer();
  }
  ri.IsError = false;
  const std::string mark = wendle::WebContext::NewStreamMark();
  // Data must hold the mark before route.Answer() below builds the value to stream, because the
  // stream call gets the same mark.
  ri.Data = Value(mark);
  if (toolkit::Error e = k.StreamJsonList(route.Answer(), mark, ShapedRecordItems(rows, shape))) {
    ri.IsError = true;
    ri.Message = e.Text();
    // Clears the mark, so the failure answer does not carry it as data.
    ri.Data = Value();
  }
  return route.Answer();
}

void PrintTrancheExportQuery(const M& match, std::int64_t take, std::int64_t skip,
                             const Value& sort) {
  toolkit::Println("QUERY=> ",
                   toolkit::JsonString(Value(M{{"limit", Value(take)},
                                               {"skip", Value(skip)},
                                               {"order", Value(List{Value(GridSortKey(sort, "receivercountry", false))})},
                                               {"where", Value(match)}})));
}

engines::SplitExport TrancheWorkbook(const BaseController& base, const M& match,
                                     engines::ExportTarget target, std::int64_t total) {
  engines::SplitExport x;
  x.conn = base.Ctx.Connection;
  x.collection = "RawOCIRTranche";
  // The match is the only stage: paging and the grid's sort do not shape the export.
  x.pipeline = List{Value(a::Stage("$match", Value(match)))};
  x.target = std::move(target);
  x.partName = "OcirTranche";
  x.total = total;
  x.header = a::tranche::TrancheHeader();
  x.headerWithoutRows = false;
  x.headerStyle = office::XlsxStyle{"Arial Black", 10, false, ""};
  x.dataStyle = office::XlsxStyle{"Arial", 9, false, ""};
  return x;
}

}  // namespace edition::routes
