// What the driver's files share; not part of the driver's interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "holdra/dbc/csv/csv.h"
#include "holdra/partgroups.h"
#include "toolkit/value.h"

namespace holdra::csv {

inline constexpr std::string_view kSource = "norvex.holdra.dbc.csv";

// Every filter of every WHERE part, in order, prepared by ReadVariable with
// in. Parts whose value is no list of filters are passed over.
std::vector<Filter> PreparedWhere(const PartGroups& g, const toolkit::M& in);

// A data row as a record for the scans that decide which rows match (the
// count scan, UPDATE, DELETE): "int" columns as whole numbers, "float"
// columns as numbers with one decimal more than the text shows, everything
// else as text; fields beyond the last column are left out. Keys are the
// column names, lower-cased when lowerKeys.
toolkit::M ScanRecord(const std::vector<headerstruct>& columns,
                      const std::vector<std::string>& fields, bool lowerKeys);

// Decimals of a number text: the characters after its first full stop, or
// its length when it has none.
int TextDecimals(const std::string& text);

}  // namespace holdra::csv
