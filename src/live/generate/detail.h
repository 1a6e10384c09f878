// The detail analysis behind the detailed grid's default view: per product
// function and entity code (process levels, agreements, contracts, systems,
// buildings, vendors, teams, FMIs), the number of distinct entities of every
// other code among the raw records of the group.
//
// A build reads the raw records in ten pages on ten threads, each with a
// connection of its own, then groups and counts them in memory and writes
// one record per group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace live::generate {

// The raw fields a build reads (the page query's projection).
const std::vector<std::string>& DetailFields();

// The codes of the records' groups and counts: "L1", "L2", "L3", "MSA",
// "SLA", "CTR", "IS", "ES", "BDG", "TPV", "TEAM", "FMI".
const std::vector<std::string>& DetailEntityCodes();

// The grouping fields of a box code appended to fields, and its counted
// fields (none for a code the table does not know).
struct BoxFields {
  std::vector<std::string> group;
  std::vector<std::string> counted;
};
BoxFields GroupBox(const std::string& code, std::vector<std::string> fields);

// The combinations of the view codes the build uses: ["PF"].
std::vector<std::string> DetailCombinations();

// Groups and counts rows; one record per group (without "_id"), in the
// order the groups were first met. Stops early, giving what it has, when
// stop is requested.
std::vector<toolkit::M> BuildDetailRecords(const std::vector<toolkit::M>& rows, std::stop_token stop = {});

using Connector = std::function<toolkit::Outcome<std::shared_ptr<holdra::IConnection>>()>;

// Reads every raw record of coll (count of them known) in ten pages, each on
// its own thread and connection, sorted by "_id" so pages never overlap.
// Any failed page fails the read with its text.
toolkit::Outcome<std::vector<toolkit::M>> ReadDetailPages(const Connector& connect, const std::string& coll,
                                                          std::int64_t count);

}  // namespace live::generate
