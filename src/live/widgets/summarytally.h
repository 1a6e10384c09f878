// The per-country summaries of the dependency groups (intra-group, FMI,
// external) on one side, receiving or supplying, that the generation routes
// and the run store: the receiver view's shared summary tally
// (edition/routes/summarytally.h) under live's rules, with the stored
// summaries' names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/routes/externalsummary.h"
#include "edition/routes/summarytally.h"
#include "toolkit/value.h"

namespace live::summary {

// What differs between the six summary routes.
struct SideSpec {
  const char* source;
  const char* final;
  const char* countryField;
  const char* legalField;
  edition::routes::SummaryTally::Kind kind;
  edition::routes::SummaryTallyPolicy policy;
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

// The tally of spec under live's rules, fed a row at a time (a source read
// with a cursor is never held whole).
class Tallier {
 public:
  explicit Tallier(const SideSpec& s);
  void Add(const toolkit::M& row) { tally_.Add(row); }
  // As Tally below.
  toolkit::List Countries(bool withIds) const { return tally_.Countries(withIds); }

 private:
  edition::routes::SummaryTally tally_;
};

// One row per country in the order first met, each with its legal-entity
// rows ("DetailsLegal") in the order first met; "_id" first when withIds.
toolkit::List Tally(const SideSpec& s, const std::vector<toolkit::M>& rows, bool withIds);

}  // namespace live::summary
