// The receiver view's outside-vendor queries both editions share: twelve
// members over the raw records and the service-readiness collections, and
// the external summary of the supplying side built from six of them. What
// the editions differ in is the profile's ExternalPolicy.
#pragma once

#include <string>
#include <vector>

#include "edition/base/base.h"
#include "holdra/filter.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// The filter (FilterLandingPageIntra): Flag "Receiver" or "Supplier" names
// the side of the country and legal entities; any other flag sets neither.
struct ExternalFilter {
  std::string ReceivingCountry;
  std::vector<toolkit::Value> Business, LegalEntity;
  std::string Flag;
};

// One of the twelve members by name ("ExternalParentLegalReceiver", ...,
// "ExternalContractSupplier"); mode "Y" narrows the two service-readiness
// members to critical services. Grouped members answer {"_id": {...}} rows
// ("fte" beside for the parent-process pair), the donut pair whole records.
// A failed read answers what was read (and leaves a WARNING line); its text
// goes to `failure` when one is given (the first failure stays).
toolkit::List ExternalQuery(const BaseController& base, const std::string& member, const ExternalFilter& f,
                            const std::string& mode = "", std::string* failure = nullptr);
// The conditions a member sends (all joined with AND) under the policy.
std::vector<holdra::Filter> ExternalQueryConditions(const std::string& member, const ExternalFilter& f,
                                                    const std::string& mode = "", const ExternalPolicy& p = {});
// The external summary per supplying country and contract signatory.
toolkit::Value ExternalSummarySupplier(const BaseController& base, wendle::WebContext& k);

// The contract-readiness slices a record lands in, as positions in
// "NoContract", "NoCritical", "ReadyRes", "NoReady": none, one, or both
// "NoContract" and "ReadyRes".
std::vector<int> ContractSlices(const toolkit::M& row);
// Sets a summary row's "DetailsDonut" (one {"category", "value"} per slice,
// in that order) and the slices' total under totalKey.
void SetContractDonut(toolkit::M& row, const std::int64_t (&slices)[4], const char* totalKey);

}  // namespace edition::routes
