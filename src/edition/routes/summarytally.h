// The per-country summaries of the dependency groups both editions' receiver
// views show, and that live's run stores: the intra-group (and FMI) and
// external summaries of one side, receiving or supplying, and the in-entity
// summary of the receiving side. Each figure is a count of distinct joined
// keys per country and per legal entity of the country, the critical-service
// share, and donut slices weighted by each group's count. Rows are added one
// at a time; the answer lists countries and their legal entities in the
// order first met.
//
// What the editions differ in is a SummaryTallyPolicy each edition's
// summaries pass, and the CEF rule of the profile's ExternalPolicy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/profile.h"
#include "toolkit/value.h"

namespace edition::routes {

// How an edition's summaries tally their groups. The defaults are live's.
struct SummaryTallyPolicy {
  // "NULL" SLA and contract ids count as ids; false: such groups add no SLA
  // and no contract.
  bool NullIdsCount = false;
  // Vendor and contract keys are the receiving country (and legal entity)
  // with the vendor or contract, on either side's summary; false: the shown
  // side's country (and legal entity). Each part is kept apart either way.
  bool ReceivingPartyKeys = false;
  // The in-entity summary keeps one key set per country and per legal
  // entity; false: one key set per level.
  bool InEntityKeysPerGroup = true;
};

// The slice of the SLA donut ("OCIRCompliant", "NoSLA", "NonCompliantSLA")
// a group lands in.
int SlaSlice(const toolkit::M& row);

class SummaryTally {
 public:
  enum class Kind {
    Intra,     // Level1Process, CEF, NumSLA; the SLA donut
    External,  // Level1Process, CEF, Vendors, Contracts; the contract donut
    InEntity,  // Leveloneprocess, CEF, CriticalFTE; the DOI donut
  };
  // The side's country and legal-entity fields; legalJoined: the legal rows'
  // "CountryLegal" holds "L ~ C" (else L alone).
  struct Side {
    const char* countryField;
    const char* legalField;
    bool legalJoined;
  };
  SummaryTally(Kind kind, Side side, const ExternalPolicy& cef, const SummaryTallyPolicy& policy);
  ~SummaryTally();
  SummaryTally(const SummaryTally&) = delete;
  SummaryTally& operator=(const SummaryTally&) = delete;

  void Add(const toolkit::M& row);

  // Intra-group and external: one row per country ("_id" first when
  // withIds), its legal entities under "DetailsLegal". Whole numbers are
  // 32-bit where they fit, as the stored summaries hold them.
  toolkit::List Countries(bool withIds) const;
  // In-entity: the country rows and, country by country, the legal-entity
  // rows ("_id" first when withIds).
  void Flat(std::vector<toolkit::M>& countries, std::vector<toolkit::M>& legal, bool withIds) const;

 private:
  struct Level;
  struct Keys;
  struct Groups;
  Kind kind_;
  Side side_;
  std::string cefField_;
  std::vector<std::string> cefValues_;
  SummaryTallyPolicy policy_;
  std::unique_ptr<Groups> groups_;
  std::unique_ptr<Keys> keys_;
  std::unique_ptr<Level> country_, legal_;
  // Room Add makes a row's group names and keys in, kept between rows.
  std::string c_, g_, key_, legalKey_;
};

}  // namespace edition::routes
