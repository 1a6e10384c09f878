// The per-country summaries of the dependency groups (intra-group, FMI,
// external) on one side, receiving or supplying: distinct-key measures per
// country and per legal entity, the critical-service share and the donut
// tallies weighted by each group's count. One engine serves the stored
// summaries of the generation routes and the receiver view's filtered ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "edition/routes/externalsummary.h"
#include "toolkit/value.h"

namespace live::summary {

using KeyFn = std::function<std::string(const toolkit::M& row, const std::string& c,
                                        const std::string& l)>;

// One distinct-key measure: counted when `when` holds, keyed per country
// and per legal-entity group.
struct Measure {
  const char* name;
  std::function<bool(const toolkit::M&)> when;
  KeyFn countryKey;
  KeyFn legalKey;
};

// What differs between the six summary routes.
struct SideSpec {
  const char* source;
  const char* final;
  const char* countryField;
  const char* legalField;
  std::vector<Measure> measures;  // in output order, after Level1Process and CEF
  std::vector<std::string> donut;  // slice categories, in order
  std::function<std::vector<int>(const toolkit::M&)> slices;  // slices a row adds its count to
  bool legalJoined;  // CountryLegal holds "L ~ C" (else L alone)
  std::string answer;
};

// A whole number as the stored summaries hold it: 32-bit where it fits.
toolkit::Value Int(std::int64_t v);

// The contract-readiness slices a dependency lands in, as positions in
// "NoContract", "NoCritical", "ReadyRes", "NoReady": none, one, or both
// "NoContract" and "ReadyRes".
// (edition/routes/externalsummary.h)
using ::edition::routes::ContractSlices;

// The specs of the stored summaries.
SideSpec IntraSpec(bool fmi, bool supplier);
SideSpec ExternalSpec(bool supplier);

// One row per country in the order first met, each with its legal-entity
// rows ("DetailsLegal") in the order first met; "_id" first when withIds.
toolkit::List Tally(const SideSpec& s, const std::vector<toolkit::M>& rows, bool withIds);

}  // namespace live::summary
