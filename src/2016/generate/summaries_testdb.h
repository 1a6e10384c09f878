// For the tests of the later 2016 steps: the step database of
// steps_testdb.h (the one fixture that writes the 2016 configuration file
// beside the test executable, under its lock), and the raw and FTE rows of
// the 2016 layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "2016/generate/steps_testdb.h"
#include "toolkit/value.h"

namespace ed2016::generate::testing {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

using edition::testing::Canon;
using edition::testing::Sorted;

// A 2016 raw service record (no region, functiontype or FMI fields) with
// plain defaults, overridden by the given entries (a nil value removes the
// key).
inline M Raw(std::initializer_list<M::Entry> overrides) {
  M row{{"receivercountry", Value("KENYA")},
        {"receiverlegalentity", Value("LE-KE")},
        {"suppliercountry", Value("KENYA")},
        {"supplierlegalentity", Value("LE-KE")},
        {"categoryname_", Value("Transaction Banking")},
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
  return Overridden(row, overrides);
}

// An FTEResource row (fte stored as a whole number, as the import does).
inline M FteRow(const std::string& country, const std::string& legal, const std::string& function, std::int64_t fte) {
  return M{{"teamfunctionname", Value(function)}, {"teamlocationbuilding", Value("B1")},
           {"buildingname", Value("Tower")},      {"address", Value("Main St")},
           {"country", Value(country)},           {"fte", Value(fte)},
           {"legalentity", Value(legal)}};
}

}  // namespace ed2016::generate::testing
