// What the raw tranche page's routes (/ocirtranche/...) of both editions
// share beyond the rules in edition/analysis/tranche.h: the streamed record
// list (each edition gives the JSON form of one stored record) and the
// workbook export's layout.
#pragma once

#include <functional>
#include <memory>

#include "edition/base/base.h"
#include "edition/engines/splitexport.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::analysis {
class RowReader;
}

namespace edition::routes {

// One stored raw record as the edition's grid answers it.
using RawRecordShape = toolkit::Value (*)(const toolkit::M& doc);

// The records a reader gives, each in the given shape: the items of a
// streamed list.
std::function<int(toolkit::Value&)> ShapedRecordItems(std::shared_ptr<analysis::RowReader> rows,
                                                      RawRecordShape shape);

// GetAll: every raw record by receiving country ascending, written to the
// client as the cursor gives them (action "Get Data", message "GetAll").
// A query that cannot start is answered as a failure with the cursor's or
// the read's text; a failure part-way answers IsError true with its text.
toolkit::Value TrancheGetAll(const BaseController& base, wendle::WebContext& k,
                             RawRecordShape shape);

// The export's standard-output line "QUERY=> " with its request's limit,
// skip and sort key (logged only) and the conditions it runs on.
void PrintTrancheExportQuery(const toolkit::M& match, std::int64_t take, std::int64_t skip,
                             const toolkit::Value& sort);

// The export of the matching raw records into target: the 26 columns'
// header with the first row, "Arial Black" 10 over "Arial" 9, parts named
// "OcirTranche". The caller gives the row cells and how it runs (owner,
// job id, record).
engines::SplitExport TrancheWorkbook(const BaseController& base, const toolkit::M& match,
                                     engines::ExportTarget target, std::int64_t total);

}  // namespace edition::routes
