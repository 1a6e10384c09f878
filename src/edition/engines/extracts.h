// The column keys of the extract files both editions import, in file order,
// where the two editions' files are one format.
#pragma once

#include <string>
#include <vector>

namespace edition::engines {

// Where a CEF assessment extract carries the receiving legal entity: the
// editions' files hold the same 33 columns but for that one's place.
enum class CefEntityColumn {
  AfterCountryName,        // 8th, right after "countryname"
  AfterFunctionHeadEmail,  // 20th, right after "function_head_email"
};

// CEF assessment rows, 33 columns.
std::vector<std::string> CefAssessmentColumns(CefEntityColumn entity);

// Process owners ("PFPTable"), 13 columns.
std::vector<std::string> ProcessOwnerColumns();

}  // namespace edition::engines
