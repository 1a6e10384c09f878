/*
 * Describes each stored summary as a SideSpec and runs dependency rows through the shared tally
 * with it. A spec names the source and final collections and the country and legal-entity fields
 * to group by; Tallier hands these to the tally, and Tally feeds it a whole list.
 */
#include "live/widgets/summarytally.h"

#include <climits>

namespace live::summary {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Kind = edition::routes::SummaryTally::Kind;

// The FMI summaries share the intra kind: IntraSpec(true, false) reads "SummaryFMI" for
// "SummaryFMIReceiver" and groups by the receiver fields.
SideSpec IntraSpec(bool fmi, bool supplier) {
  SideSpec s;
  s.source = fmi ? "SummaryFMI" : "SummaryIntra";
  s.final = fmi ? (supplier ? "SummaryFMISupplier" : "SummaryFMIReceiver")
                : (supplier ? "SummaryIntraSupplier" : "SummaryIntraReceiver");
  s.countryField = supplier ? "suppliercountry" : "receivercountry";
  s.legalField = supplier ? "supplierlegalentity" : "receiverlegalentity";
  s.kind = Kind::Intra;
  // The FMI summaries count "NULL" SLA ids.
  s.policy.NullIdsCount = fmi;
  s.legalJoined = false;
  s.answer = "success";
  return s;
}

SideSpec ExternalSpec(bool supplier) {
  SideSpec s;
  s.source = "SummaryExternal";
  s.final = supplier ? "SummaryExternalSupplier" : "SummaryExternalReceiver";
  s.countryField = supplier ? "suppliercountry" : "receivercountry";
  // On the supplying side the external summaries take the contract signatory as the legal entity,
  // unlike the intra ones.
  s.legalField = supplier ? "legalcontractsignatory" : "receiverlegalentity";
  s.kind = Kind::External;
  s.legalJoined = true;
  s.answer = "sukses";
  return s;
}

// 2147483647 is stored as 32-bit and 2147483648 as 64-bit.
Value Int(std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Value(static_cast<std::int32_t>(v));
  return Value(v);
}

namespace {

// Live's CEF rule: a critical product function.
const edition::ExternalPolicy& LiveCef() {
  // Static, so the returned reference stays valid after the call.
  static const edition::ExternalPolicy cef;
  return cef;
}

}  // namespace

Tallier::Tallier(const SideSpec& s)
    : tally_(s.kind, {s.countryField, s.legalField, s.legalJoined}, LiveCef(), s.policy) {}

List Tally(const SideSpec& s, const std::vector<M>& rows, bool withIds) {
  Tallier t(s);
  for (const M& r : rows) t.Add(r);
  return t.Countries(withIds);
}

}  // namespace live::summary
