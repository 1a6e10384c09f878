// The dependency summaries of the 2016 run: one "$out" aggregation per
// supplier type over the raw service records (edition/generate/summaries.h),
// with this edition's key tables.
#include "2016/generate/summaries.h"

#include "2016/generate/stepconnection.h"
#include "2016/generate/tables.h"

namespace ed2016::generate {

namespace {

// The raw rows that all three summaries of this file read; which rows a summary takes is set by
// its spec.
constexpr const char* kSummariesRaw = "RawOCIRTranche";

// The fourteen keys every member groups on.
std::vector<std::string> Common(std::initializer_list<const char*> more) {
  std::vector<std::string> f = {"receivercountry", "receiverlegalentity", "suppliercountry", "categoryname_",
                                "productfunction", "cefcritical",         "suppliertype",    "subgroupid",
                                "functionname",    "parentprocessname",   "processname",     "servicedescription",
                                "pfpcritical",     "servicerefid"};
  for (const char* m : more) f.emplace_back(m);
  return f;
}

// The spec is taken by value, so renaming its target below changes this call's copy and leaves the
// shared table of SummarySpecs as it was.
toolkit::Error Run(const edition::BaseController& base, edition::generate::SummarySpec spec, const Into& into) {
  detail::StepConnection conn(base);
  // Returning here, before the aggregation starts, keeps a failed connection from touching the
  // target collection.
  if (!conn) return conn.err();
  spec.target = into(spec.target);
  return detail::Answer(edition::generate::SummaryFamily(*conn, kSummariesRaw, spec));
}

}  // namespace

// The three steps below pick their spec by position, so a reordered entry would make a step write
// another's summary. The flag after the keys tells whether the documents carry a summed "fte"; TPS
// has none. With the 14 common keys, IGS groups on 18, TPS on 21 and Teams on 16.
const std::vector<edition::generate::SummarySpec>& SummarySpecs() {
  static const std::vector<edition::generate::SummarySpec> specs = {
      {"IGS", Common({"supplierlegalentity", "slaid", "slainplace", "slaocircompliant"}), true, "SummaryIntra"},
      {"TPS",
       Common({"legalcontractsignatory", "contractid", "suppliername", "contractresolutioncritical",
               "contractavailable", "contractresolutionlangproofed", "contractmeetspra"}),
       false, "SummaryExternal"},
      {"Teams", Common({"supplierlegalentity", "doi"}), true, "SummaryInentity"}};
  return specs;
}

toolkit::Error SummaryIntra(const edition::BaseController& base, const Into& into) {
  return Run(base, SummarySpecs()[0], into);
}
toolkit::Error SummaryExternal(const edition::BaseController& base, const Into& into) {
  return Run(base, SummarySpecs()[1], into);
}
toolkit::Error SummaryInentity(const edition::BaseController& base, const Into& into) {
  return Run(base, SummarySpecs()[2], into);
}

}  // namespace ed2016::generate
