// The side table of the receiver view's donut-slice pop-ups over the joined
// report rows, both editions' (their supplier-type scopes and other filters
// stay their own).
#pragma once

#include <string>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/value.h"

namespace edition::routes {

// Country and LegalEntity stand on the side Flag names ("receiver": the
// receiving side, else the supplying side); FilterCountry and FilterLegal on
// the side Posisi names ("receiverview": the receiving side). An empty
// country leaves the placeholder countries out.
struct SliceSides {
  std::string Country, FilterCountry, Posisi, Flag;
  std::vector<toolkit::Value> LegalEntity, FilterLegal;
};

// The conditions of the sides, in the order sent. groupSupplier: the
// supplying side is a group entity (intra-group, FMI): its legal entity is
// "supplierlegalentity" (else the contract signatory's), and a receiving row
// seen from the supplying side leaves placeholder supplying countries out.
std::vector<holdra::Filter> SliceSideConditions(const SliceSides& s, bool groupSupplier);

}  // namespace edition::routes
