// The hand-run generation routes of either edition over the framework's
// route table: an embedded database for the edition, the access-control
// store, an administrator ("chief") and a user without rights ("pat").
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/generatedashboard.h"
#include "2016/webext/profile.h"
#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/generatedashboard.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/value.h"

namespace handruntest {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

inline M RawRow(std::string rc, std::string rl, std::string sc, std::string sl, std::string type,
                std::string active = "Y", std::string cef = "Y") {
  return M{{"receivercountry", Value(rc)},   {"receiverlegalentity", Value(rl)},
           {"suppliercountry", Value(sc)},   {"supplierlegalentity", Value(sl)},
           {"legalcontractsignatory", Value(sl + " SIGN")},
           {"suppliertype", Value(type)},    {"active", Value(active)},
           {"cefcritical", Value(cef)},      {"pfpcritical", Value("N")},
           {"categoryname_", Value("Retail Products")}, {"productfunction", Value("Loans")},
           {"parentprocessname", Value("P1")}, {"processname", Value("P1.1")},
           {"servicedescription", Value("svc")}};
}

// The eight rebuilds: route, target, grouped fields, CEF-critical only,
// whether they count into "total".
struct Rebuild {
  const char* method;
  const char* target;
  std::vector<std::string> fields;
  bool cefOnly;
  bool total;
};
inline const std::vector<Rebuild>& Rebuilds() {
  static const std::vector<Rebuild> r = {
      {"CEFReceiver", "CEFReceiver",
       {"receivercountry", "receiverlegalentity", "categoryname_", "productfunction", "suppliercountry", "cefcritical"},
       true, false},
      {"ServiceReadyReceiver", "ServiceReadyReceiver",
       {"receivercountry", "receiverlegalentity", "suppliertype", "categoryname_", "parentprocessname", "processname",
        "servicedescription", "suppliercountry", "pfpcritical"},
       false, false},
      {"CEFSupplier", "CEFSupplier",
       {"suppliercountry", "supplierlegalentity", "categoryname_", "productfunction", "receivercountry", "cefcritical"},
       true, false},
      {"ServiceReadySupplier", "ServiceReadySupplier",
       {"suppliercountry", "supplierlegalentity", "suppliertype", "categoryname_", "parentprocessname", "processname",
        "servicedescription", "receivercountry", "pfpcritical"},
       false, false},
      {"ServiceReadySupplierExternal", "ServiceReadySupplierExternal",
       {"suppliercountry", "legalcontractsignatory", "suppliertype", "categoryname_", "parentprocessname",
        "processname", "servicedescription", "receivercountry", "pfpcritical"},
       false, false},
      {"UniqueCut", "UniqueCut",
       {"receivercountry", "receiverlegalentity", "categoryname_", "suppliercountry", "supplierlegalentity",
        "parentprocessname"},
       false, false},
      {"DonutReceiver", "SupplierTypeReceiver", {"receivercountry", "receiverlegalentity", "suppliertype"}, false, true},
      {"DonutSupplier", "SupplierTypeSupplier", {"suppliercountry", "supplierlegalentity", "suppliertype"}, false, true},
  };
  return r;
}

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Rows of mixed cases: duplicates, inactive, placeholder countries on
// either side, a lower-case flag, a country that only contains a
// placeholder's name.
inline std::vector<M> MixedRows() {
  return {
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS"),
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS"),  // same tuple
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "TPS", "Y", "N"),
      RawRow("FRANCE", "BANK FR2", "ITALY", "BANK IT", "Teams"),
      RawRow("Dummy Country 2", "BANK D", "ITALY", "BANK IT", "Teams"),  // not a placeholder
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS", "N"),        // inactive
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS", "y"),        // not exactly "Y"
      RawRow("Dummy Country", "X", "SPAIN", "BANK ES", "IGS"),            // placeholder receiver
      RawRow("FRANCE", "BANK FR", "Dummy Country Offshore", "X", "IGS"),  // placeholder supplier
      RawRow("Dummy Country created by Tarvo", "X", "SPAIN", "BANK ES", "IGS"),
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS", "Y", "N"),
  };
}

// What a rebuild must hold for rows: key of the grouped values -> count.
inline std::map<std::string, std::int64_t> Expected(const Rebuild& r, const std::vector<M>& rows) {
  const std::set<std::string> ph = {"Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore"};
  std::map<std::string, std::int64_t> want;
  for (const M& row : rows) {
    if (row.GetString("active") != "Y" || ph.count(row.GetString("receivercountry")) ||
        ph.count(row.GetString("suppliercountry")) || (r.cefOnly && row.GetString("cefcritical") != "Y")) {
      continue;
    }
    std::string key;
    for (const auto& f : r.fields) key += row.GetString(f) + "|";
    ++want[key];
  }
  return want;
}

// What a collection holds in the same form; a record with other keys than
// its fields, "_id" and (counting rebuilds) "total" fails the test.
inline std::map<std::string, std::int64_t> Held(const Rebuild& r, const std::vector<M>& docs) {
  std::map<std::string, std::int64_t> got;
  for (const M& d : docs) {
    std::string key;
    for (const auto& f : r.fields) key += d.GetString(f) + "|";
    EXPECT_EQ(d.Keys().size(), r.fields.size() + 1 + (r.total ? 1 : 0)) << r.method;
    got[key] = r.total ? d.GetInt("total") : 0;
  }
  if (!r.total) {
    // Without a count only the distinct keys are compared.
    for (auto& [k, v] : got) v = 0;
  }
  return got;
}

inline std::map<std::string, std::int64_t> KeysOnly(std::map<std::string, std::int64_t> m, bool total) {
  if (!total) {
    for (auto& [k, v] : m) v = 0;
  }
  return m;
}

}  // namespace handruntest
