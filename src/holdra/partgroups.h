// The parts of a query grouped by their type, for the drivers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "holdra/query.h"
#include "toolkit/error.h"

namespace holdra {

class PartGroups {
 public:
  // Groups the parts by PartType (through Herdle), each group in the order
  // the parts were added.
  toolkit::Error Load(const std::vector<QueryPart>& parts);

  bool Has(std::string_view type) const { return groups_.find(type) != groups_.end(); }
  // The first part of the type; nullptr when there is none.
  const QueryPart* First(std::string_view type) const;
  const std::vector<QueryPart>& All(std::string_view type) const;
  // The names held by the parts of one type (SELECT, ORDER BY, GROUP BY):
  // the texts of a list, or the text of a single value.
  std::vector<std::string> Names(std::string_view type) const;

 private:
  std::map<std::string, std::vector<QueryPart>, std::less<>> groups_;
};

}  // namespace holdra
