// Test database for the generation steps: a fresh embedded folder named in
// the live configuration file beside the test executable, so that the steps'
// own connections reach it. The configuration file is shared by every test of
// the executable, so a test holds an exclusive lock on it for its whole run;
// test processes started side by side wait for one another.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/testing/stepdb.h"
#include "toolkit/value.h"

namespace live::generate::testing {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

class StepDatabase : public live::testing::StepDatabase {
 protected:
  void UniqueIndex(const std::string& coll, const std::string& field) {
    docstore::IndexDef ix;
    ix.name = "unique_" + field;
    ix.keys = {field};
    ix.unique = true;
    toolkit::Error e = s_->EnsureIndex(kDatabase, coll, ix);
    ASSERT_FALSE(e) << e.Text();
  }
};

// Keys of a document other than "_id", in order.
inline std::vector<std::string> KeysBut_id(const M& doc) {
  std::vector<std::string> out;
  for (const std::string& k : doc.Keys()) {
    if (k != "_id") out.push_back(k);
  }
  return out;
}

// A raw service row with plain defaults, overridden by the given entries
// (an entry with a nil value removes the key).
inline M Raw(std::initializer_list<M::Entry> overrides) {
  M row{{"receivercountry", Value("KENYA")},
        {"receiverlegalentity", Value("LE-KE")},
        {"suppliercountry", Value("KENYA")},
        {"supplierlegalentity", Value("LE-KE")},
        {"region", Value("AME")},
        {"categoryname_", Value("Retail")},
        {"productfunction", Value("Payments")},
        {"cefcritical", Value("Y")},
        {"pfpcritical", Value("Y")},
        {"suppliertype", Value("IGS")},
        {"legalcontractsignatory", Value("SIG")},
        {"functionname", Value("Ops")},
        {"parentprocessname", Value("Parent")},
        {"processname", Value("Proc")},
        {"servicedescription", Value("Svc")},
        {"suppliername", Value("Vendor")},
        {"functiontype", Value("Product")},
        {"Global_Process_Owner", Value("GPO")},
        {"FMI_CATEGORY_NAME", Value("NULL")},
        {"FMI_Access_Type", Value("NULL")},
        {"pfpprocessowner", Value("Owner")},
        {"psgid", Value("P1")},
        {"status", Value("V")},
        {"active", Value("Y")},
        {"servicefte", Value(1.0)},
        {"subgroupid", Value("101")},
        {"slaid", Value("SLA1")},
        {"slainplace", Value("Y")},
        {"slaocircompliant", Value("Y")},
        {"contractid", Value("C1")},
        {"contractresolutioncritical", Value("Y")},
        {"contractavailable", Value("Y")},
        {"contractresolutionlangproofed", Value("Y")},
        {"contractmeetspra", Value("Y")},
        {"servicerefid", Value("R1")},
        {"doi", Value("N")}};
  return edition::testing::Overridden(row, overrides);
}

// An FTE core row.
inline M FteRow(const std::string& country, const std::string& legal, const std::string& function,
                Value fte) {
  return M{{"teamfunctionname", Value(function)}, {"teamlocationbuilding", Value("B1")},
           {"buildingname", Value("Tower")},      {"address", Value("Main St")},
           {"country", Value(country)},           {"fte", fte},
           {"legalentity", Value(legal)}};
}

}  // namespace live::generate::testing
