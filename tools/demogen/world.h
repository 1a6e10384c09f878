// The fixed shape behind a generated set: regions, countries, legal entities,
// buildings, the product and process catalogue, vendors, systems, FMIs and
// the staff pool. Names and role holders are drawn from the seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demogen::detail {

// Deterministic random source (xoshiro256**), seeded through splitmix64.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t Next();
  // Uniform in [0, n); n > 0.
  std::uint64_t Below(std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t s_[4];
};

// A stable hash of a few numbers, for attributes that must be the same on every
// row that names the same things (an entity's CEF assessment, a team's building).
std::uint64_t Mix(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0,
                  std::uint64_t d = 0);
// Mix mapped to [0, n).
inline std::uint64_t MixBelow(std::uint64_t n, std::uint64_t seed, std::uint64_t a,
                              std::uint64_t b = 0, std::uint64_t c = 0, std::uint64_t d = 0) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(Mix(seed, a, b, c, d)) * n) >> 64);
}
// Mix as a chance: true with probability p.
inline bool MixChance(double p, std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0,
                      std::uint64_t c = 0, std::uint64_t d = 0) {
  return static_cast<double>(Mix(seed, a, b, c, d) >> 11) * 0x1.0p-53 < p;
}

struct Country {
  std::string name, region, id, city;
  double lat = 0, lon = 0;
  int weight = 0;  // share of receivers; 0 for supplier-only and placeholder countries
  bool hub = false;
  bool placeholder = false;
  std::vector<int> receivers;  // receiving entities
  std::vector<int> buildings;
};

struct Entity {
  std::string name, id;
  int country = 0;
  bool gbs = false;       // shared-services entity: supplies, never receives
  bool receiver = false;  // receives services
};

struct Building {
  std::string id, name, address;
  int country = 0;
  double lat = 0, lon = 0;
};

struct Category {
  std::string id, name, functiontype;
  int weight = 0;
  std::vector<int> subgroups;
};

struct Subgroup {
  std::string id, name, cefName, groupId, groupName;
  int category = 0;
  std::vector<int> processes;
};

struct Process {
  std::string psgid, name, parent;
  int subgroup = 0;
  std::vector<int> functions;  // team functions that run it
  std::vector<int> services;
  int gpo = 0;  // global process owner (person)
};

struct Service {
  std::string refid, description;
  int process = 0;
};

struct Vendor {
  std::string id, name, legalName;
  int country = 0;
};

struct System {
  std::string id, name, desc, hubLocation;
  int hubCountry = 0;
  int ownerEntity = 0;
  int vendor = -1;  // external systems only
  int strategyOwner = 0, bauOwner = 0, pssHead = 0;
  bool itam = true;
  bool business = false;
};

struct Fmi {
  std::string id, name, category;
  int country = -1;  // -1: a global infrastructure
};

struct Person {
  std::string bankId, name, email, title, costCentre;
};

// Things that only the case rows of a set use (indexes into the World's
// lists); the weighted draws of the ordinary rows never pick them.
struct CaseWorld {
  int jerseyCi = -1;      // country "JERSEY C.I.", the name the views translate "JERSEY" to
  int jerseyCiBank = -1;  // its branch "Aldermoor Bank"
  int zedivLanka = -1;    // a GBS entity in SRI LANKA
  int coverage = -1;      // category "Corporate - Institutional Banking" (products)
  int treasury = -1;      // category "Group Treasury - ALM - Funding" (functions)
};

struct World {
  std::uint64_t seed = 0;
  std::vector<Country> countries;
  std::vector<int> placeholderCountries;
  int placeholderEntity = 0;
  std::vector<Entity> entities;
  std::vector<int> gbsEntities;
  std::vector<int> hubBankEntities;  // "Aldermoor Bank" in the hub countries
  std::vector<Building> buildings;
  std::vector<Category> categories;
  std::vector<Subgroup> subgroups;
  std::vector<Process> processes;
  std::vector<Service> services;
  std::vector<std::string> functions;  // team function names
  std::vector<Vendor> vendors;
  std::vector<System> systems;
  std::vector<Fmi> fmis;
  std::vector<Person> people;
  // People whose names are desk names "<family> - <name>" (one begins with
  // "-"): they own a share of the mapped processes.
  std::vector<int> ownerDesks;
  int totalCountryWeight = 0;
  int totalCategoryWeight = 0;
  // Entities [0, mainEntities) are the ones the ordinary rows draw from.
  int mainEntities = 0;
  CaseWorld cases;
};

World BuildWorld(std::uint64_t seed);

}  // namespace demogen::detail
