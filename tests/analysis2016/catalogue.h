// A generated 2016 catalogue of raw service records (the fields the grid and
// chart routes read), and the direct counts the tests compare the routes
// with. The same seed gives the same records.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "toolkit/value.h"

namespace analysis2016 {

using toolkit::M;
using toolkit::Value;

// Draws pseudo-random service records from short fixed value lists and supplies two small readers
// for counting them directly. One running state feeds the draws in MakeCatalogue, so their order
// is part of the data: adding, removing or moving a draw changes the values that come after it.
// IsTestCountry and Text serve the counting side.
struct Catalogue {
  std::vector<M> rows;
};

inline Catalogue MakeCatalogue(int n, std::uint64_t seed) {
  std::uint64_t state = seed;
  // The list must not be empty, since its size is the divisor below.
  auto pick = [&state](const std::vector<std::string>& from) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short cycles, so the index comes from the
    // upper 31 bits.
    return from[(state >> 33) % from.size()];
  };
  const std::vector<std::string> types = {"IGS", "Teams", "TPS", "Systems", "Other"};
  const std::vector<std::string> rc = {"UK", "KENYA", "SINGAPORE", "Dummy Country"};
  const std::vector<std::string> sc = {"INDIA", "UK", "Dummy Country Offshore", "CHINA",
                                       "SINGAPORE"};
  const std::vector<std::string> cat = {"Cash", "Trade", "Cards"};
  // The last two are edge cases for merging at the first "-": "-Lone" gives an empty family name
  // and "A-B-C" gives "A".
  const std::vector<std::string> prod = {"Cash - Payments", "Cash - Liquidity", "Trade", "-Lone",
                                         "A-B-C"};
  const std::vector<std::string> parent = {"P1", "P2", "P3"};
  const std::vector<std::string> proc = {"Q1", "Q2"};
  const std::vector<std::string> svc = {"S1", "S2", "S3"};
  // "NULL" is a text here, not a null value; the MSA, CTR and SLA counts leave it out by comparing
  // with that text.
  const std::vector<std::string> ids = {"1", "2", "3", "NULL"};
  const std::vector<std::string> yn = {"Y", "N", "NULL", ""};
  const std::vector<std::string> sup = {"sup1", "sup2", "sup3", "sup4"};
  const std::vector<std::string> hub = {"HUB-A", "HUB-B"};
  const std::vector<std::string> fn = {"Ops", "Tech", "Risk"};
  // These values are exact in binary, so their sums do not depend on the order of adding.
  const std::vector<std::string> fte = {"0.5", "1", "2.25", "3"};
  Catalogue c;
  for (int i = 0; i < n; ++i) {
    M r = M::Make();
    r.Set("active", Value(pick({"Y", "Y", "Y", "N"})));
    r.Set("suppliertype", Value(pick(types)));
    r.Set("receivercountry", Value(pick(rc)));
    r.Set("receiverlegalentity", Value("RLE " + pick({"1", "2"})));
    r.Set("suppliercountry", Value(pick(sc)));
    r.Set("supplierlegalentity", Value(pick({"SLE 1", "SLE 2", "SLE 3", "Tamsel Services",
                                             "Aldermoor Bank", "Global Business Services Ltd"})));
    r.Set("categoryname_", Value(pick(cat)));
    r.Set("productfunction", Value(pick(prod)));
    r.Set("pfpcritical", Value(pick({"Y", "N"})));
    r.Set("cefcritical", Value(pick({"Y", "N"})));
    r.Set("legalcontractsignatory", Value(pick({"Sig A", "Sig B"})));
    r.Set("parentprocessname", Value(pick(parent)));
    r.Set("processname", Value(pick(proc)));
    r.Set("servicedescription", Value(pick(svc)));
    r.Set("Global_Process_Owner", Value(pick({"Ann", "Bo"})));
    r.Set("supplierid", Value(pick(sup)));
    // A draw of its own, so one supplier id appears with several names.
    r.Set("suppliername", Value("Name " + pick(sup)));
    r.Set("systemshublocation", Value(pick(hub)));
    r.Set("hublocationcountry", Value(pick({"UK", "INDIA"})));
    r.Set("systemexternalyn", Value(pick(yn)));
    r.Set("iscrefid", Value(pick(ids)));
    r.Set("iscdescription", Value("ISC " + pick({"x", "y"})));
    r.Set("buildingid", Value(pick({"B1", "B2", "B3"})));
    r.Set("buildingname", Value("Building " + pick({"x", "y"})));
    r.Set("contractid", Value(pick(ids)));
    r.Set("contractdescription", Value("Contract " + pick({"x", "y"})));
    r.Set("slaid", Value(pick(ids)));
    r.Set("sladescription", Value("SLA " + pick({"x", "y"})));
    // Under the extract's own column name, as the import stores it.
    r.Set("Slaparentreference", Value("P-" + r.GetString("sladescription")));
    r.Set("functionname", Value(pick(fn)));
    r.Set("teamcostcentre", Value(pick({"CC1", "CC2"})));
    r.Set("servicefte", Value(std::stod(pick(fte))));
    r.Set("itameuc", Value(pick({"Itam", "ITAM"})));
    r.Set("servicerefid", Value(pick({"SR1", "SR2", "SR3", "SR4", "SR5"})));
    // Hits i = 0, 17, 34 and so on, 36 of 600 records. The value is drawn first and then removed,
    // so the other fields keep their values.
    if (i % 17 == 0) r.Unset("buildingid");  // records that lack a field
    c.rows.push_back(r);
  }
  return c;
}

inline bool IsTestCountry(const std::string& s) {
  return s == "Dummy Country created by Tarvo" || s == "Dummy Country" ||
         s == "Dummy Country Offshore";
}

// A missing field and a value that is not text both give the empty text, so the numeric
// "servicefte" has to be read with GetFloat64 instead.
inline std::string Text(const M& r, const std::string& f) {
  const Value v = r.Get(f);
  const std::string* s = v.AsString();
  return s ? *s : std::string();
}

}  // namespace analysis2016
