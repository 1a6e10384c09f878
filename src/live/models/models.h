// Model records of the live edition alone; the records both editions share
// are in edition/models/models.h (same rules: Id stored under "_id", other
// fields under their lower-cased names, JSON under the field names unless
// given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/models/models.h"
#include "holdra/filter.h"
#include "orm/orm.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace live {

// The status of one background Excel export ("Job_xls_generation"):
// "Running" while it runs, "Done" when it has finished.
struct JobStatusModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Status;
  std::string Filename;  // the file being written

  NORVEX_RECORD(JobStatusModel, "models.JobStatusModel", NV_FIELD(Id, "_id", "_id"),
                NV_FIELD(Status), NV_FIELD(Filename))
  NORVEX_MODEL(JobStatusModel)
  std::string TableName() override;
  toolkit::Value RecordID() override;
};

// The CEF criteria of one country, legal entity, category and sub-group
// ("CEFAssessmentChart"), with the assessment status at the end.
struct CEFAssessmentModel : orm::ModelBase, edition::CEFAssessmentFields {
  std::string Status;

  NORVEX_RECORD(CEFAssessmentModel, "models.CEFAssessmentModel",
                NV_EMBED(edition::CEFAssessmentFields), NV_FIELD(Status))
  NORVEX_MODEL(CEFAssessmentModel)
  std::string TableName() override;
  toolkit::Value RecordID() override;
};

// The daily statistics request: the four lists (values passed on as they
// come) and the figure set ("validated" or any other value: confirmed).
struct FilterDailyStats {
  std::vector<toolkit::Value> Region, ReceiverCountry, Categoryname, ReceiverLegalEntity;
  std::string Flag;

  NORVEX_RECORD(FilterDailyStats, "models.FilterDailyStats", NV_FIELD(Region),
                NV_FIELD(ReceiverCountry), NV_FIELD(Categoryname), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(Flag))
};

// The CPO report request: paging, the eight lists and a flag the report
// does not read.
struct FilterCPOStats {
  std::int64_t Skip = 0;
  std::int64_t Take = 0;
  std::vector<toolkit::Value> GPO, Region, ReceiverCountry, ReceiverLegalEntity, Categoryname,
      Mapping, L1process, Productfunction;
  std::string Flag;

  NORVEX_RECORD(FilterCPOStats, "models.FilterCPOStats", NV_FIELD(Skip), NV_FIELD(Take),
                NV_FIELD(GPO), NV_FIELD(Region), NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(Categoryname), NV_FIELD(Mapping),
                NV_FIELD(L1process), NV_FIELD(Productfunction), NV_FIELD(Flag))
};

// The counts of one state per supplier kind.
struct GroupedCount {
  std::int64_t Teams = 0;
  std::int64_t System = 0;
  std::int64_t Vendor = 0;
  std::int64_t TPS = 0;
  std::int64_t FMI = 0;

  NORVEX_RECORD(GroupedCount, "models.GroupedCount", NV_FIELD(Teams, "teams"),
                NV_FIELD(System, "system"), NV_FIELD(Vendor, "vendor"), NV_FIELD(TPS, "tps"),
                NV_FIELD(FMI, "fmi"))
};

// One row of the CPO status report: the five group texts and the mapped,
// validated and confirmed counts per supplier kind. The flat counts and the
// other texts are part of the record's shape but the report leaves them
// empty.
struct AggregateCount : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Country, GPO, Mapping, L1Process, BusinessFunction, Status, SupplierType;
  std::int64_t Count = 0;
  std::string ReceiverLegalEntity, Region, ProductFunction;
  GroupedCount Mapped, Validated, Confirmed;
  std::int64_t MappedTeam = 0, MappedSystem = 0, MappedVendor = 0, MappedFMI = 0;
  std::int64_t ValidatedTeam = 0, ValidatedSystem = 0, ValidatedVendor = 0, ValidatedFMI = 0;
  std::int64_t ConfirmedTeam = 0, ConfirmedSystem = 0, ConfirmedVendor = 0, ConfirmedFMI = 0;

  NORVEX_RECORD(AggregateCount, "models.AggregateCount", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Country, "country"), NV_FIELD(GPO, "gpo"), NV_FIELD(Mapping, "mapping"),
                NV_FIELD(L1Process, "l1_process"), NV_FIELD(BusinessFunction, "business_function"),
                NV_FIELD(Status), NV_FIELD(SupplierType), NV_FIELD(Count),
                NV_FIELD(ReceiverLegalEntity, "receiverlegalentity"), NV_FIELD(Region, "region"),
                NV_FIELD(ProductFunction, "productfunction"), NV_FIELD(Mapped, "mapped"),
                NV_FIELD(Validated, "validated"), NV_FIELD(Confirmed, "confirmed"),
                NV_FIELD(MappedTeam, "mapped_teams"), NV_FIELD(MappedSystem, "mapped_system"),
                NV_FIELD(MappedVendor, "mapped_vendor"), NV_FIELD(MappedFMI, "mapped_fmi"),
                NV_FIELD(ValidatedTeam, "validated_teams"),
                NV_FIELD(ValidatedSystem, "validated_system"),
                NV_FIELD(ValidatedVendor, "validated_vendor"),
                NV_FIELD(ValidatedFMI, "validated_fmi"),
                NV_FIELD(ConfirmedTeam, "confirmed_teams"),
                NV_FIELD(ConfirmedSystem, "confirmed_system"),
                NV_FIELD(ConfirmedVendor, "confirmed_vendor"),
                NV_FIELD(ConfirmedFMI, "confirmed_fmi"))
  NORVEX_MODEL(AggregateCount)
  std::string TableName() override;
  toolkit::Value RecordID() override;
  // The key texts as one AND of "$eq" conditions on the raw records' field
  // names: country, GPO, mapping and L1 process always, the other four only
  // when not empty; a "NULL" text gives no condition.
  holdra::Filter ToQuery() const;
};

// One grouped row of the CPO report read into its record: the texts from
// the row's "_id" record, "count" and the twelve "<state>_<kind>" sums from
// the row itself (missing: empty or 0).
AggregateCount NewAC(const toolkit::M& row);

}  // namespace live
