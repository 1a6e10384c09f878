// Model records of the live edition alone; the records both editions share
// are in edition/models/models.h (same rules: Id stored under "_id", other
// fields under their lower-cased names, JSON under the field names unless
// given).
#pragma once

#include <string>

#include "edition/models/models.h"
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

}  // namespace live
