/*
 * Builds an invented bank as a set of cross-referenced tables, with the contents drawn from one
 * 64-bit seed. The constant tables supply names, places and weights, and BuildWorld turns them
 * into records that point at one another by index into the vectors of World. The order of the
 * steps matters in two ways. Later tables look up earlier ones, so countries come before entities,
 * entities before systems, and people before processes. The draws also share one running
 * generator, so an added or moved draw changes whatever is drawn after it. Records for the case
 * rows come last and use a second generator.
 */
#include "demogen/world.h"

#include <cstdio>
#include <set>
#include <string_view>
#include <utility>

namespace demogen::detail {

namespace {

// One step of the splitmix64 generator. The caller's x moves on by a fixed odd constant and the
// return value is a scrambled copy of it, so repeated calls on the same variable give a sequence.
// Each scrambling step can be inverted, so different values of x give different results.
std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// k must lie between 1 and 63, because k = 0 would shift by 64, which is undefined for a 64-bit
// value. The callers use 7 and 45.
std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Builds ids of a fixed shape by padding n with zeros to at least width digits: Num("LE", 4, 101)
// gives "LE0101". A number with more digits than width is written in full, so the width is a
// minimum. snprintf cuts the text at 47 characters.
std::string Num(const char* prefix, int width, long long n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%0*lld", prefix, width, n);
  return buf;
}

// "HONG KONG" -> "Hong Kong".
std::string Title(std::string_view upper) {
  std::string s(upper);
  // Expects upper-case input and lowers every letter that does not start a word. A word starts at
  // the beginning of the text or after a space, an opening bracket or a hyphen.
  bool start = true;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z' && !start) c = static_cast<char>(c - 'A' + 'a');
    start = (c == ' ' || c == '(' || c == '-');
  }
  return s;
}

// Changes only A to Z, whatever the locale, so other bytes pass through as they are.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// "Ops - Client Onboarding" -> "Client Onboarding", "- Learning" -> "Learning".
std::string BaseName(const std::string& name) {
  // Cuts after the first "- ", with the space required. In "Ops - Client Onboarding" the match is
  // at 4 and the rest starts at 6. A name without the match comes back whole.
  const std::size_t dash = name.find("- ");
  return dash == std::string::npos ? name : name.substr(dash + 2);
}

// Desk names that own processes besides people.
constexpr const char* kOwnerDesks[] = {"Ops - North", "Ops - South", "Tech - Central", "-Shared Desk"};

// The name is also the key by which the other tables refer to a country, so a renamed row must be
// renamed in those tables and in the branch test of BuildWorld too.
struct CountrySeed {
  const char* name;
  const char* region;
  const char* city;
  double lat, lon;
  // Relative share of the country. BuildWorld adds these up into totalCountryWeight, which comes
  // to 94 for this table.
  int weight;
  bool hub;
};

constexpr const char* kAsia = "ASIA";
constexpr const char* kAme = "AFRICA AND MIDDLE EAST";
constexpr const char* kEurope = "EUROPE";
constexpr const char* kAmericas = "AMERICAS";

// Receiving countries and locations; the hub countries hold the main bank
// entity that supplies the others.
constexpr CountrySeed kCountries[] = {
    {"SINGAPORE", kAsia, "Singapore", 1.2830, 103.8513, 9, true},
    {"HONG KONG", kAsia, "Hong Kong", 22.2796, 114.1588, 9, true},
    {"CHINA", kAsia, "Shanghai", 31.2304, 121.4737, 6, false},
    {"INDIA", kAsia, "Mumbai", 19.0760, 72.8777, 6, false},
    {"MALAYSIA", kAsia, "Kuala Lumpur", 3.1390, 101.6869, 4, false},
    {"INDONESIA", kAsia, "Jakarta", -6.2088, 106.8456, 3, false},
    {"THAILAND", kAsia, "Bangkok", 13.7563, 100.5018, 2, false},
    {"VIETNAM", kAsia, "Ho Chi Minh City", 10.8231, 106.6297, 2, false},
    {"KOREA", kAsia, "Seoul", 37.5665, 126.9780, 4, false},
    {"JAPAN", kAsia, "Tokyo", 35.6762, 139.6503, 2, false},
    {"TAIWAN", kAsia, "Taipei", 25.0330, 121.5654, 3, false},
    {"PHILIPPINES", kAsia, "Manila", 14.5995, 120.9842, 1, false},
    {"BANGLADESH", kAsia, "Dhaka", 23.8103, 90.4125, 2, false},
    {"SRI LANKA", kAsia, "Colombo", 6.9271, 79.8612, 1, false},
    {"UNITED ARAB EMIRATES", kAme, "Dubai", 25.2048, 55.2708, 5, true},
    {"DUBAI INT FIN CENTRE (DIFC)", kAme, "Dubai", 25.2116, 55.2797, 2, false},
    {"SAUDI ARABIA", kAme, "Riyadh", 24.7136, 46.6753, 2, false},
    {"BAHRAIN", kAme, "Manama", 26.2285, 50.5860, 2, false},
    {"KENYA", kAme, "Nairobi", -1.2921, 36.8219, 2, false},
    {"NIGERIA", kAme, "Lagos", 6.5244, 3.3792, 2, false},
    {"SOUTH AFRICA", kAme, "Johannesburg", -26.2041, 28.0473, 2, false},
    {"GHANA", kAme, "Accra", 5.6037, -0.1870, 1, false},
    // Records the dashboard leaves out and the views keep.
    {"RE", kAme, "Saint-Denis", -20.8821, 55.4507, 1, false},
    {"UNITED KINGDOM", kEurope, "London", 51.5074, -0.1278, 7, true},
    {"GERMANY", kEurope, "Frankfurt", 50.1109, 8.6821, 2, false},
    {"FRANCE", kEurope, "Paris", 48.8566, 2.3522, 1, false},
    {"POLAND", kEurope, "Warsaw", 52.2297, 21.0122, 1, false},
    {"JERSEY", kEurope, "St Helier", 49.1868, -2.1066, 1, false},
    {"UNITED STATES OF AMERICA", kAmericas, "Chicago", 41.8781, -87.6298, 3, true},
    {"NEW YORK", kAmericas, "New York", 40.7128, -74.0060, 4, false},
    {"BRAZIL", kAmericas, "Sao Paulo", -23.5505, -46.6333, 1, false},
    {"CANADA", kAmericas, "Toronto", 43.6532, -79.3832, 1, false},
};

// The order counts: BuildWorld attaches the dummy legal entity to the second name.
constexpr const char* kPlaceholders[] = {"Dummy Country created by Tarvo", "Dummy Country",
                                         "Dummy Country Offshore"};

// The country must match a name in kCountries letter for letter, since it is resolved by
// countryIndex.
struct GbsSeed {
  const char* name;
  const char* country;
};
constexpr GbsSeed kGbs[] = {
    {"Aldermoor Global Business Services Sdn Bhd", "MALAYSIA"},
    {"Aldermoor Global Business Services Private Limited", "INDIA"},
    {"Aldermoor Global Business Services (Tianjin) Co Ltd", "CHINA"},
    {"Aldermoor Global Business Services Poland Sp z o o", "POLAND"},
    {"Zediv Technology Solutions Private Limited", "INDIA"},
    {"Zediv Technology Solutions (Malaysia) Sdn Bhd", "MALAYSIA"},
};

// Second receiving entities besides the country's main one.
struct ExtraEntity {
  // Must equal a name in kCountries. These entities are receivers, so the index found for them is
  // used at once to reach into the country table.
  const char* country;
  const char* name;
};
constexpr ExtraEntity kExtraEntities[] = {
    {"SINGAPORE", "Aldermoor Bank (Singapore) Limited"},
    {"HONG KONG", "Aldermoor Bank (Hong Kong) Limited"},
    {"UNITED KINGDOM", "Aldermoor Securities (UK) Limited"},
    {"UNITED STATES OF AMERICA", "Aldermoor Securities (Americas) Inc"},
    {"SAUDI ARABIA", "Aldermoor Capital (Saudi Arabia) Company"},
    {"INDIA", "Aldermoor Securities (India) Private Limited"},
    {"CHINA", "Aldermoor Bank (China) Limited"},
    {"KOREA", "Aldermoor Securities Korea Limited"},
};

// One branch of the catalogue, from category down to subgroup names. The processes and services
// below a subgroup are generated in addCategory.
struct CategorySeed {
  const char* name;
  const char* functiontype;
  // The weights of the regular categories add up to 100. The case categories have 0, so adding
  // them leaves totalCategoryWeight unchanged.
  int weight;
  struct Group {
    const char* name;
    std::vector<const char*> subgroups;
  };
  std::vector<Group> groups;
};

// The rows hold vectors, so the table is a local static that is built on the first call and then
// shared by reference.
const std::vector<CategorySeed>& CategorySeeds() {
  static const std::vector<CategorySeed> v = {
      {"Retail Products",
       "Product",
       26,
       {{"Deposits", {"Current Accounts", "Savings Accounts", "Time Deposits"}},
        {"Lending", {"Mortgages", "Personal Loans", "Auto Loans"}},
        {"Cards", {"Credit Cards", "Debit Cards"}}}},
      {"Transaction Banking",
       "Product",
       30,
       {{"Cash and Trade", {"Cash Management", "Payments", "Trade Finance"}},
        {"Financial Markets", {"Foreign Exchange", "Rates Trading", "Securities Services"}},
        {"Corporate Finance", {"Syndicated Loans", "Project Finance"}}}},
      {"Commercial Banking, Clients' Services",
       "Product",
       12,
       {{"Business Banking", {"SME Lending", "Business Accounts", "Merchant Services"}}}},
      {"Private Banking & Wealth/management", "Product", 7, {{"Wealth", {"Investment Advisory", "Custody Services"}}}},
      {"Support Functions",
       "Function",
       25,
       {{"Finance", {"Financial Reporting", "Treasury Management"}},
        {"Risk", {"Credit Risk", "Market Risk"}},
        {"Operations", {"Ops - Client Onboarding", "Ops - Payment Operations"}},
        {"Technology", {"Tech - Infrastructure Services", "Tech - Application Support"}},
        {"People", {"Payroll", "- Learning"}}}},
  };
  return v;
}

// Categories that only the case rows receive, their names with hyphens.
const std::vector<CategorySeed>& CaseCategorySeeds() {
  static const std::vector<CategorySeed> v = {
      {"Corporate - Institutional Banking",
       "Product",
       0,
       {{"Institutional Coverage", {"Large Corporates", "Financial Institutions"}}}},
      {"Group Treasury - ALM - Funding", "Function", 0, {{"Balance Sheet", {"Liquidity Management"}}}},
  };
  return v;
}

// Subgroups whose CEF report name carries a further text after " - ".
constexpr std::pair<const char*, const char*> kCefSuffix[] = {
    {"Payments", "Clearing and Settlement"},
    {"Current Accounts", "Retail and SME"},
    {"Foreign Exchange", "Spot and Forwards"},
    {"Mortgages", "Residential"},
};

constexpr const char* kParents[] = {"Origination", "Servicing", "Settlement", "Reporting", "Control"};
// A parent process takes two or three neighbouring steps from this list, wrapping at the end. With
// four entries here the steps within one parent stay distinct; a list shorter than three would
// repeat names.
constexpr const char* kSteps[] = {"Intake", "Validation", "Execution", "Reconciliation"};
constexpr const char* kServiceKinds[] = {"processing", "monitoring", "support", "reporting", "review"};

constexpr const char* kFunctions[] = {
    "Payments Operations",      "Trade Operations",       "Cash Operations",
    "Loan Operations",          "Cards Operations",       "Client Services",
    "Finance Reporting",        "Treasury Operations",    "Credit Risk Management",
    "Market Risk Management",   "Compliance Monitoring",  "Technology Infrastructure",
    "Application Support",      "Data Management",        "HR Shared Services",
    "Procurement",              "Legal Services",         "Property Management",
};

constexpr const char* kVendors[] = {
    "Northwind Data Services", "Bluebay Outsourcing",     "Coral Print Solutions",
    "Summit Cloud Hosting",    "Harbour Facilities",      "Meridian Consulting",
    "Falcon Security Services", "Granite Card Processing", "Orchid Contact Centres",
    "Pinnacle Software",       "Quarry Archive Services", "Riverstone Logistics",
    "Sapphire Telecom",        "Tidewater Legal Services", "Unity Payroll Services",
    "Vantage Market Data",     "Willow Document Services", "Xenon Analytics",
    "Yarrow Cash Logistics",   "Zephyr Networks",
};

constexpr const char* kSystems[] = {
    "Core Banking Platform",    "Payments Hub",           "Trade Finance Platform",
    "Cards Management System",  "General Ledger",         "Risk Engine",
    "Treasury Platform",        "Customer Onboarding Portal", "Data Warehouse",
    "HR Platform",              "Document Imaging",       "Mortgage Origination System",
    "Loan Servicing System",    "Messaging Gateway",      "Reconciliation Engine",
    "Collateral Management",    "Fraud Monitoring",       "Regulatory Reporting",
    "Mobile Banking App",       "Internet Banking Portal", "Securities Processing",
    "Custody Platform",         "FX Trading Platform",    "Market Data Service",
    "Identity and Access Management", "Email and Collaboration", "Contact Centre Platform",
    "Procurement Platform",     "Payroll System",         "Sanctions Screening",
};

// The country is resolved by countryIndex, so it must be spelled as in kCountries.
struct FmiSeed {
  const char* name;
  const char* category;
  const char* country;  // nullptr: global
};
constexpr FmiSeed kFmis[] = {
    {"Singapore RTGS", "Payment Systems", "SINGAPORE"},
    {"Hong Kong Interbank Clearing", "Payment Systems", "HONG KONG"},
    {"UK RTGS", "Payment Systems", "UNITED KINGDOM"},
    {"US Large Value Transfer System", "Payment Systems", "UNITED STATES OF AMERICA"},
    {"India National Clearing House", "Central Counterparty", "INDIA"},
    {"China Interbank Payment System", "Payment Systems", "CHINA"},
    {"UAE Funds Transfer System", "Payment Systems", "UNITED ARAB EMIRATES"},
    {"Kenya Automated Clearing House", "Payment Systems", "KENYA"},
    {"Korea Central Depository", "Securities Settlement", "KOREA"},
    {"Asia Central Securities Depository", "Securities Settlement", "SINGAPORE"},
    {"Euro Securities Settlement", "Securities Settlement", "GERMANY"},
    {"Trade Repository Asia", "Trade Repository", "HONG KONG"},
    {"Global Messaging Network", "Messaging", nullptr},
    {"FX Settlement Utility", "FX Settlement", nullptr},
    {"Card Scheme Alpha", "Card Schemes", nullptr},
    {"Card Scheme Beta", "Card Schemes", nullptr},
};

// With 36 first and 36 last names there are 1296 plain pairs for a pool of 480 people. Repeats in
// the draw are therefore expected, and the staff loop resolves them with a middle initial.
constexpr const char* kFirst[] = {
    "Amelia", "Arjun",  "Bella",  "Chen",   "Daniel", "Divya",  "Ethan",  "Farah",  "Grace",
    "Hiro",   "Isaac",  "Jia",    "Kavya",  "Liam",   "Mei",    "Nadia",  "Omar",   "Priya",
    "Quentin", "Rahul", "Sofia",  "Tariq",  "Uma",    "Victor", "Wei",    "Xavier", "Yasmin",
    "Zara",   "Aisha",  "Ben",    "Chloe",  "Dev",    "Elena",  "Felix",  "Hana",   "Ivan",
};
constexpr const char* kLast[] = {
    "Tan",    "Sharma", "Wong",   "Okafor", "Smith",  "Lim",    "Khan",   "Patel",  "Nguyen",
    "Chua",   "Mensah", "Brown",  "Lee",    "Ali",    "Kumar",  "Ng",     "Silva",  "Haddad",
    "Kim",    "Mueller", "Dubois", "Novak", "Santos", "Ito",    "Reddy",  "Wanjiru", "Ahmed",
    "Clarke", "Ong",    "Rahman", "Fischer", "Costa", "Yeo",    "Abara",  "Park",   "Gupta",
};
constexpr const char* kTitles[] = {"Director", "Managing Director", "Executive Director",
                                   "Vice President", "Associate", "Analyst", "Manager",
                                   "Senior Manager"};

}  // namespace

// Fills the state words from consecutive SplitMix results, so neighbouring seeds start far apart.
// Those results differ from one another, so the state cannot become all zero, the one state Next
// could not leave. This holds for seed 0 as well.
Rng::Rng(std::uint64_t seed) {
  std::uint64_t x = seed;
  for (auto& s : s_) s = SplitMix(x);
}

// This is the xoshiro256** step. The result and t are both taken from s_[1] before the state
// changes, and each XOR relies on the ones before it, so the statements cannot be reordered
// without changing the sequence.
std::uint64_t Rng::Next() {
  const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

// Hashes a seed and four numbers into one value without keeping any state, so equal arguments give
// an equal result. Each number is folded into the hash of those before it, which makes their
// positions matter: swapping a and b generally gives another value.
std::uint64_t Mix(std::uint64_t seed, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                  std::uint64_t d) {
  std::uint64_t x = seed ^ 0x5bd1e9955bd1e995ULL;
  std::uint64_t h = SplitMix(x);
  for (std::uint64_t v : {a, b, c, d}) {
    x = h ^ v;
    h = SplitMix(x);
  }
  return h;
}

// Fills the tables in order of dependency and returns them by value. Links between records are
// indexes rather than pointers because the vectors keep growing while they are filled.
World BuildWorld(std::uint64_t seed) {
  World w;
  w.seed = seed;
  Rng rng(seed ^ 0x243f6a8885a308d3ULL);

  // Countries, their main receiving entity and buildings.
  auto addEntity = [&](std::string name, int country, bool gbs, bool receiver) {
    Entity e;
    e.name = std::move(name);
    // The number comes from the size before the append, so the first entity is LE0101 and the
    // entity at index i carries i + 101.
    e.id = Num("LE", 4, static_cast<long long>(w.entities.size()) + 101);
    e.country = country;
    e.gbs = gbs;
    e.receiver = receiver;
    w.entities.push_back(std::move(e));
    int idx = static_cast<int>(w.entities.size()) - 1;
    // Only receivers are listed under their country. The country must already be in the table and
    // its index must be valid.
    if (receiver) w.countries[country].receivers.push_back(idx);
    return idx;
  };
  // The rng parameter hides the outer generator of the same name, so the case rows can pass their
  // own and leave the main sequence untouched.
  auto addBuildings = [&](int country, int count, Rng& rng) {
    // The reference stays valid through the loop because only buildings are appended, not
    // countries.
    const Country& c = w.countries[country];
    static constexpr const char* kBuildingNames[] = {"Tower One", "Operations Centre",
                                                     "Technology Park", "Business Hub"};
    static constexpr const char* kStreets[] = {"Marina Boulevard", "Queens Road", "Harbour Street",
                                               "Central Avenue", "Park Lane", "Station Road"};
    for (int k = 0; k < count; ++k) {
      Building b;
      b.id = Num("BLD", 5, static_cast<long long>(w.buildings.size()) + 1);
      // The names repeat from the fifth building on; the largest count requested below is four.
      b.name = c.placeholder ? "Dummy Building" : c.city + " " + kBuildingNames[k % 4];
      b.address = c.placeholder
                      ? "Dummy Address"
                      : std::to_string(1 + rng.Below(180)) + " " + kStreets[rng.Below(6)] + " " + c.city;
      b.country = country;
      // Scatters the buildings around the city point. A draw of 0.75 moves the latitude by 0.25 *
      // 0.08 = 0.02 degrees, and a draw of 0.5 leaves it in place.
      b.lat = c.lat + (rng.Unit() - 0.5) * 0.08;
      b.lon = c.lon + (rng.Unit() - 0.5) * 0.08;
      w.buildings.push_back(std::move(b));
      w.countries[country].buildings.push_back(static_cast<int>(w.buildings.size()) - 1);
    }
  };

  for (const CountrySeed& s : kCountries) {
    Country c;
    c.name = s.name;
    c.region = s.region;
    c.city = s.city;
    c.lat = s.lat;
    c.lon = s.lon;
    c.weight = s.weight;
    c.hub = s.hub;
    c.id = Num("CTY", 3, static_cast<long long>(w.countries.size()) + 1);
    w.countries.push_back(std::move(c));
    // Placeholder countries and the extra country of the case rows are appended without adding to
    // this sum.
    w.totalCountryWeight += s.weight;
  }
  for (const char* p : kPlaceholders) {
    Country c;
    c.name = p;
    // This is the four-letter text, not a null pointer.
    c.region = "NULL";
    c.city = "Dummy City";
    c.placeholder = true;
    c.id = Num("CTY", 3, static_cast<long long>(w.countries.size()) + 1);
    w.countries.push_back(std::move(c));
    w.placeholderCountries.push_back(static_cast<int>(w.countries.size()) - 1);
  }
  // Exact, case-sensitive search that gives the first match, or -1 when there is none. It sees
  // only the countries appended so far.
  auto countryIndex = [&](std::string_view name) {
    for (std::size_t i = 0; i < w.countries.size(); ++i)
      if (w.countries[i].name == name) return static_cast<int>(i);
    return -1;
  };

  for (int ci = 0; ci < static_cast<int>(w.countries.size()); ++ci) {
    const Country& c = w.countries[ci];
    if (c.placeholder) continue;
    // Branches of the bank itself carry the plain bank name; subsidiaries
    // carry the country.
    const bool branch = c.hub || c.name == "NEW YORK" || c.name == "DUBAI INT FIN CENTRE (DIFC)" ||
                        c.name == "SAUDI ARABIA" || c.name == "JERSEY" || c.name == "BAHRAIN" ||
                        c.name == "GERMANY" || c.name == "FRANCE" || c.name == "INDIA";
    // Kenya becomes "Aldermoor Bank Kenya Limited", while Singapore, as a hub, gets the plain
    // name. Several entities thus share one name and differ only by id and country.
    int e = addEntity(branch ? "Aldermoor Bank" : "Aldermoor Bank " + Title(c.name) + " Limited", ci,
                      false, true);
    if (c.hub) w.hubBankEntities.push_back(e);
  }
  // Runs after the main entities, so the first receiver of a country is its main entity and these
  // follow it.
  for (const ExtraEntity& x : kExtraEntities) addEntity(x.name, countryIndex(x.country), false, true);
  for (const GbsSeed& g : kGbs) {
    int e = addEntity(g.name, countryIndex(g.country), true, false);
    w.gbsEntities.push_back(e);
  }
  // It is neither a receiver nor a service company, so no country or list refers to it. This index
  // is the way to find it.
  w.placeholderEntity = addEntity("Dummy Legal Entity", w.placeholderCountries[1], false, false);

  for (int ci = 0; ci < static_cast<int>(w.countries.size()); ++ci) {
    const Country& c = w.countries[ci];
    // A placeholder gets one building, a hub three and other countries two. A country with an
    // entity in gbsEntities gets four instead, so that list must be complete before this loop.
    int n = c.placeholder ? 1 : (c.hub ? 3 : 2);
    for (int e : w.gbsEntities)
      if (w.entities[e].country == ci) n = 4;
    addBuildings(ci, n, rng);
  }

  // Staff pool: unique names.
  {
    std::set<std::string> seen;
    const int want = 480;
    // Counts the people stored, not the attempts, because a draw may be thrown away.
    while (static_cast<int>(w.people.size()) < want) {
      std::string first = kFirst[rng.Below(std::size(kFirst))];
      std::string last = kLast[rng.Below(std::size(kLast))];
      std::string name = first + " " + last;
      std::string mail = Lower(first) + "." + Lower(last);
      if (seen.count(name)) {
        // A name already taken gets a random middle initial: a second "Mei Tan" may become "Mei K
        // Tan" with mail "mei.k.tan". If that is taken too, the whole draw is dropped and the loop
        // tries again.
        char initial = static_cast<char>('A' + rng.Below(26));
        name = first + " " + initial + " " + last;
        mail = Lower(first) + "." + static_cast<char>(initial - 'A' + 'a') + "." + Lower(last);
        if (seen.count(name)) continue;
      }
      seen.insert(name);
      Person p;
      // Each person has a block of 37 numbers and a random place in it, so ids are unique and rise
      // with the index. The person at index 2 gets a value from 1000074 to 1000110.
      p.bankId = std::to_string(1000000 + static_cast<long long>(w.people.size()) * 37 +
                                static_cast<long long>(rng.Below(37)));
      p.name = name;
      p.email = mail + "@aldermoor.example";
      p.title = kTitles[rng.Below(std::size(kTitles))];
      p.costCentre = Num("CC", 5, 10000 + static_cast<long long>(rng.Below(90000)));
      w.people.push_back(std::move(p));
    }
  }
  // The last people of the pool become desks (their mail and id stay).
  for (std::size_t k = 0; k < std::size(kOwnerDesks); ++k) {
    // With 480 people and four desks these are the indexes 476 to 479. The pool keeps its size, so
    // a random pick of a person can also return a desk.
    const int i = static_cast<int>(w.people.size() - std::size(kOwnerDesks) + k);
    w.people[i].name = kOwnerDesks[k];
    w.ownerDesks.push_back(i);
  }
  auto person = [&]() { return static_cast<int>(rng.Below(w.people.size())); };

  for (const char* f : kFunctions) w.functions.emplace_back(f);

  // Catalogue: category, group, subgroup, parent process, process, service.
  int sgNo = 0, psgNo = 0, srvNo = 0, grpNo = 0;
  // Appends a category with everything below it and returns its index. As in addBuildings, the
  // generator is a parameter that hides the outer one.
  auto addCategory = [&](const CategorySeed& cs, Rng& rng) {
    // Draws from the generator passed in. The person helper above is tied to the main generator,
    // and using it here would let the case categories advance the main sequence.
    auto pickPerson = [&]() { return static_cast<int>(rng.Below(w.people.size())); };
    Category cat;
    cat.id = Num("CAT", 2, static_cast<long long>(w.categories.size()) + 1);
    cat.name = cs.name;
    cat.functiontype = cs.functiontype;
    cat.weight = cs.weight;
    w.totalCategoryWeight += cs.weight;
    const int catIdx = static_cast<int>(w.categories.size());
    for (const auto& g : cs.groups) {
      ++grpNo;
      for (const char* sgName : g.subgroups) {
        Subgroup sg;
        sg.id = std::to_string(2100 + 7 * (++sgNo));
        sg.name = sgName;
        sg.cefName = sgName;
        // Names without an entry keep cefName equal to the name; "Payments" becomes "Payments -
        // Clearing and Settlement".
        for (const auto& [n, suffix] : kCefSuffix)
          if (sg.name == n) sg.cefName = sg.name + " - " + suffix;
        sg.groupId = Num("GRP", 3, grpNo);
        sg.groupName = g.name;
        sg.category = catIdx;
        // The index is taken before the subgroup is stored so that its processes can already refer
        // to it. It stays right only as long as nothing else is appended to w.subgroups before the
        // push at the end.
        const int sgIdx = static_cast<int>(w.subgroups.size());
        // Two parent processes, each with two or three processes.
        const std::uint64_t p0 = rng.Below(std::size(kParents));
        for (int pi = 0; pi < 2; ++pi) {
          // The two parents are neighbours in the list: a start of 4 gives "Control" and then
          // wraps to "Origination". BaseName drops a prefix such as "Ops - " from the process
          // names.
          std::string parent = BaseName(sg.name) + " " + kParents[(p0 + pi) % std::size(kParents)];
          const int steps = 2 + static_cast<int>(rng.Below(2));
          const std::uint64_t s0 = rng.Below(std::size(kSteps));
          for (int si = 0; si < steps; ++si) {
            Process p;
            // Numbers go up in steps of three, so the first process is PSG10003.
            p.psgid = Num("PSG", 5, 10000 + (++psgNo) * 3);
            p.name = parent + " " + kSteps[(s0 + si) % std::size(kSteps)];
            p.parent = parent;
            p.subgroup = sgIdx;
            p.gpo = pickPerson();
            const std::uint64_t f0 = rng.Below(w.functions.size());
            p.functions.push_back(static_cast<int>(f0));
            // The optional second function lies one to five places further on, wrapping round.
            // With 18 functions it cannot equal the first: a start of 16 and a draw of 3 give (16
            // + 1 + 3) % 18 = 2.
            if (rng.Chance(0.6)) p.functions.push_back(static_cast<int>((f0 + 1 + rng.Below(5)) % w.functions.size()));
            // Like the subgroup index, this is reserved before the process is stored, and its
            // services are appended in the meantime.
            const int procIdx = static_cast<int>(w.processes.size());
            const int nsrv = 2 + static_cast<int>(rng.Below(3));
            for (int k = 0; k < nsrv; ++k) {
              Service s;
              s.refid = Num("SRV", 6, 100000 + (++srvNo) * 11);
              // The kind is entry k or k + 1, so neighbouring services may share a kind. The
              // number at the end keeps the descriptions within a process apart.
              s.description = p.name + " " + kServiceKinds[(k + rng.Below(2)) % std::size(kServiceKinds)] +
                              " service " + std::to_string(k + 1);
              s.process = procIdx;
              w.services.push_back(std::move(s));
              p.services.push_back(static_cast<int>(w.services.size()) - 1);
            }
            w.processes.push_back(std::move(p));
            sg.processes.push_back(procIdx);
          }
        }
        w.subgroups.push_back(std::move(sg));
        cat.subgroups.push_back(sgIdx);
      }
    }
    w.categories.push_back(std::move(cat));
    return catIdx;
  };
  for (const CategorySeed& cs : CategorySeeds()) addCategory(cs, rng);

  // Vendors: based mostly in the hub countries and India.
  {
    // A country is listed several times to raise its chance in a plain uniform draw. A hub has 4
    // of the 49 entries, India 3 and any other country 1.
    std::vector<int> vendorCountries;
    for (int ci = 0; ci < static_cast<int>(w.countries.size()); ++ci) {
      const Country& c = w.countries[ci];
      if (c.placeholder || c.weight == 0) continue;
      int reps = c.hub ? 4 : (c.name == "INDIA" ? 3 : 1);
      for (int k = 0; k < reps; ++k) vendorCountries.push_back(ci);
    }
    int no = 0;
    for (const char* v : kVendors) {
      Vendor vd;
      vd.id = Num("VEN", 5, 20000 + (++no) * 13);
      vd.name = v;
      vd.country = vendorCountries[rng.Below(vendorCountries.size())];
      const std::string& cn = w.countries[vd.country].name;
      // The ending follows the country drawn just before: Singapore and Malaysia, then the two
      // United States rows, then everything else.
      vd.legalName = vd.name + (cn == "SINGAPORE" || cn == "MALAYSIA" ? " Pte Ltd"
                                : cn == "UNITED STATES OF AMERICA" || cn == "NEW YORK" ? " Inc"
                                                                                       : " Limited");
      w.vendors.push_back(std::move(vd));
    }
  }

  // Systems: hosted in hub countries, a third of them from vendors.
  {
    int no = 0;
    for (const char* s : kSystems) {
      System sy;
      sy.id = Num("SYS", 5, 30000 + (++no) * 7);
      sy.name = s;
      sy.desc = std::string(s) + " for group wide use";
      // The owner is always the main bank entity of a hub, and the hosting country and city are
      // derived from it, so the three agree.
      const int owner = w.hubBankEntities[rng.Below(w.hubBankEntities.size())];
      sy.ownerEntity = owner;
      sy.hubCountry = w.entities[owner].country;
      sy.hubLocation = w.countries[sy.hubCountry].city + " Data Centre";
      // Needs the vendors to exist already. Without a vendor the field keeps its initial value.
      if (rng.Chance(0.35)) sy.vendor = static_cast<int>(rng.Below(w.vendors.size()));
      sy.strategyOwner = person();
      sy.bauOwner = person();
      sy.pssHead = person();
      sy.itam = rng.Chance(0.75);
      sy.business = rng.Chance(0.4);
      w.systems.push_back(std::move(sy));
    }
  }

  {
    int no = 0;
    for (const FmiSeed& f : kFmis) {
      Fmi fm;
      fm.id = Num("FMI", 4, (++no) * 17);
      fm.name = f.name;
      fm.category = f.category;
      // -1 marks a global one. A misspelt country would give the same value, so it would pass for
      // global too.
      fm.country = f.country ? countryIndex(f.country) : -1;
      w.fmis.push_back(std::move(fm));
    }
  }

  // What only the case rows use, drawn from a random source of its own so
  // that everything above stays as it is.
  w.mainEntities = static_cast<int>(w.entities.size());
  {
    Rng xr(seed ^ 0x13198a2e03707344ULL);
    // Appended behind all the others, so the indexes handed out earlier stay valid.
    Country c;
    c.name = "JERSEY C.I.";
    c.region = kEurope;
    c.city = "St Helier";
    c.lat = 49.1837;
    c.lon = -2.1090;
    c.id = Num("CTY", 3, static_cast<long long>(w.countries.size()) + 1);
    w.countries.push_back(std::move(c));
    w.cases.jerseyCi = static_cast<int>(w.countries.size()) - 1;
    // The country has to be stored first, because addEntity registers the new bank among its
    // receivers.
    w.cases.jerseyCiBank = addEntity("Aldermoor Bank", w.cases.jerseyCi, false, true);
    addBuildings(w.cases.jerseyCi, 2, xr);
    // It is marked as a service company but not added to gbsEntities, so code that picks from that
    // list does not meet it. The call also comes after the buildings were placed, so Sri Lanka
    // keeps its two.
    w.cases.zedivLanka = addEntity("Zediv Technology Solutions Lanka (Private) Limited", countryIndex("SRI LANKA"),
                                   true, false);
    for (const CategorySeed& cs : CaseCategorySeeds()) {
      const int idx = addCategory(cs, xr);
      (cs.functiontype == std::string_view("Product") ? w.cases.coverage : w.cases.treasury) = idx;
    }
  }
  return w;
}

}  // namespace demogen::detail
