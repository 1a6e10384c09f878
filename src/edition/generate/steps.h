// Generation step bodies that run alike in both editions. Each takes the
// connection its edition opened for the step (or a hand-run route's
// connection) and the names of its sources and target; what differs between
// the editions is passed in. Answers: "success", "109. Cursor Not
// initialized.." when a read gave no cursor, or the text of a failed fetch
// where the step stops on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/generate/frame.h"

namespace edition::generate {

// Rewrites, in place in source, the receiver side of the rows whose
// "receivercountry" is one of locations (exact text, one "$in" read, active
// or not): "NEW YORK" is brought under "UNITED STATES OF AMERICA", every
// other location under "UNITED ARAB EMIRATES" with the location appended to
// the legal entity after " ~ "; every rewritten row keeps the country as
// read in "originalreceivercountry". Rows that already carry
// "originalreceivercountry" were rewritten by an earlier run and are left as
// they are, so running the step again changes nothing. Failed saves are
// printed and passed over; a failed fetch goes on with the rows it has.
// Only the ids of the rows to join are held: each row is read whole by its
// id and replaced, on several writers where the ids allow it.
std::string JoinReceiverCountryOn(holdra::IConnection& conn, const std::string& source,
                                  const std::vector<std::string>& locations);
// The rewrite of one row read by the join: false (the row unchanged) when it
// already carries "originalreceivercountry".
bool JoinRow(toolkit::M& row, const std::vector<std::string>& locations);

// The 87 fields of a distinct raw row, in the order of the grouping key.
const std::vector<std::string>& GroupRawFields();
// Prints "masuk", then writes with "$out" into target one document per
// distinct combination of GroupRawFields() over every row of source (no
// condition), each under a new id.
std::string OCIRGroupOn(holdra::IConnection& conn, const std::string& source, const std::string& target);
// From this many raw records a run gives the grouping above the machine to
// itself: its working memory is by far a run's largest (at 1,000,000 raw
// records ~1.6 GB over what the run holds). Below it, it runs beside the
// other steps, none of which reads what it writes.
inline constexpr std::int64_t kWideGroupingAloneFrom = 2000000;

// How MasterCountryOn reads and prints.
enum class MasterCountryForm {
  // The run's step: placeholder countries left out; only failed saves printed.
  Step,
  // The hand-run route: every country kept; each document printed before
  // its save.
  HandRun,
};
// The distinct receiver countries of source, then the distinct countries of
// fteSource not yet listed, each saved as {"_id": new id, "country": name}
// into out.target over out.conn. Both reads are made before any save; either
// giving no cursor writes nothing; a failed fetch goes on with the rows it
// has. Failed saves are printed, kept in out and passed over.
std::string MasterCountryOn(StepOutput& out, const std::string& source, const std::string& fteSource,
                            MasterCountryForm form);

// Writes with "$out" into target one document per "categoryname_" (its only
// key, "_id") of the active rows of source outside the placeholder countries.
std::string MasterCategoryOn(holdra::IConnection& conn, const std::string& source, const std::string& target);

// Writes with "$out" into target one consider setting {"_id": category,
// "businessfunction": ""} per "categoryname_" other than "NULL" and "" of
// the rows of source (active or not) outside the placeholder countries.
std::string SaveConsiderOn(holdra::IConnection& conn, const std::string& source, const std::string& target);

}  // namespace edition::generate
