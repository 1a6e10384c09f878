// The conditions both editions' receiver-view pop-ups share over the joined
// report rows: the side table of the donut-slice pop-ups (their
// supplier-type scopes and other filters stay their own) and the in-entity
// pop-up's conditions.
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

// The in-entity pop-up: the "Teams" rows of the receiving country (an empty
// country: none of the placeholder countries), each list that holds a value
// on its field in the order given, then Doi "Y" (doi "Y") or "N" (doi other
// than "Y", rows without one included); any other Doi takes both.
struct EntityListField {
  const char* field;
  std::vector<toolkit::Value> values;
};
std::vector<holdra::Filter> EntityPopUpConditions(const std::string& country, const std::vector<EntityListField>& lists,
                                                  const std::string& doi);

}  // namespace edition::routes
