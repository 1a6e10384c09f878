#include "live/models/models.h"

namespace live {

std::string JobStatusModel::TableName() { return "Job_xls_generation"; }
toolkit::Value JobStatusModel::RecordID() { return edition::ObjectIdRecordID(Id); }

std::string CEFAssessmentModel::TableName() { return "CEFAssessmentChart"; }
toolkit::Value CEFAssessmentModel::RecordID() { return edition::ObjectIdRecordID(Id); }

}  // namespace live
