// The summary boxes of the OCIR analysis page: the folds that turn rows into
// the boxes' "necessary" / "notnecessary" figures, and the names of the
// summary-box collections.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "toolkit/value.h"

namespace edition::analysis {

// "dataocirtrancesummarybox_<box>" for one of the eight boxes (exact
// comparison), else "dataocirtrancesummarybox".
std::string summaryBoxCollection(std::string_view box);
// True for the boxes whose "notnecessary" figure is reduced by "necessary":
// "Level1Process", "Suppliers", "Buildings", "Contract".
bool subtractsNecessary(std::string_view box);

// The eight boxes from the raw service records, one row at a time in the
// order the database delivers them. The "Resolution" counters run across
// all rows and supplier types, so its figures depend on the row order.
class RawSummaryFold {
 public:
  // suppliertype: the request's supplier-type text ("Teams" changes the
  // Teams rule).
  explicit RawSummaryFold(std::string suppliertype) : requestType_(std::move(suppliertype)) {}
  void Add(const toolkit::M& row);
  // {box: {"necessary", "notnecessary"}} for the eight boxes.
  toolkit::M Result() const;

 private:
  struct Sides {
    std::set<std::string> necessary, notnecessary;
  };
  std::string requestType_;
  Sides cef_, buildings_, suppliers_, level1_, contract_;
  toolkit::M fte_ = toolkit::M::Make();
  std::int64_t gap_ = 0, nogap_ = 0;
  std::optional<std::int64_t> resNecessary_, resNotnecessary_;
};

// One box from the summary-box collection's documents ({"necessary",
// "notnecessary"} each).
class CollectionBoxFold {
 public:
  // teamsOnly: the request's supplier-type list is exactly ["Teams"].
  CollectionBoxFold(std::string box, bool teamsOnly) : box_(std::move(box)), teamsOnly_(teamsOnly) {}
  void Add(const toolkit::M& row);
  // {"necessary", "notnecessary"}: integers 0 before any row; sums for
  // "FTE" (floating) and "Resolution"; distinct counts for the other boxes.
  toolkit::M Result() const;

 private:
  std::string box_;
  bool teamsOnly_;
  toolkit::M figures_ = toolkit::M{{"notnecessary", toolkit::Value(std::int64_t(0))},
                                   {"necessary", toolkit::Value(std::int64_t(0))}};
  std::set<std::string> necessary_, notnecessary_;
};

}  // namespace edition::analysis
