// Model records of the 2016 edition beside the shared ones of
// edition/models: its CEF criteria record (without the live status field)
// and the two records only this edition keeps.
#pragma once

#include <cstdint>
#include <string>

#include "edition/models/models.h"

namespace ed2016 {

// The CEF criteria of one country, legal entity, category and sub-group
// ("CEFAssessmentChart").
struct CEFAssessmentModel : orm::ModelBase, edition::CEFAssessmentFields {
  NORVEX_RECORD(CEFAssessmentModel, "models.CEFAssessmentModel",
                NV_EMBED(edition::CEFAssessmentFields))
  NORVEX_MODEL(CEFAssessmentModel)
  std::string TableName() override { return "CEFAssessmentChart"; }
  toolkit::Value RecordID() override { return edition::ObjectIdRecordID(Id); }
};

// The raw service records grouped for the data browser
// ("GroupRawOCIRTranche"): the fields of a raw record.
struct GroupRawOCIRTrancheModel : orm::ModelBase, edition::RawOCIRTrancheFields {
  NORVEX_RECORD(GroupRawOCIRTrancheModel, "models.GroupRawOCIRTrancheModel",
                NV_EMBED(edition::RawOCIRTrancheFields))
  NORVEX_MODEL(GroupRawOCIRTrancheModel)
  std::string TableName() override { return "GroupRawOCIRTranche"; }
  toolkit::Value RecordID() override { return edition::ObjectIdRecordID(Id); }
};
GroupRawOCIRTrancheModel NewGroupRawOCIRTrancheModel();

// One receiving legal entity's figures of the in-entity or intra-group
// summary ("SummaryInEntityIntra"); Menu is "inentity" or "intragroup".
struct SummaryEntityIntraModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Receivercountry;
  std::string Receiverlegalentity;
  std::string Receiverlegalentityfull;
  std::int64_t Cef = 0;
  std::int64_t Leveloneprocess = 0;
  double Fte = 0;
  double Criticalfte = 0;
  std::string Menu;
  std::string Teamfunctionname;

  NORVEX_RECORD(SummaryEntityIntraModel, "models.SummaryEntityIntraModel",
                NV_FIELD(Id, "Id", "_id"), NV_FIELD(Receivercountry),
                NV_FIELD(Receiverlegalentity), NV_FIELD(Receiverlegalentityfull), NV_FIELD(Cef),
                NV_FIELD(Leveloneprocess), NV_FIELD(Fte), NV_FIELD(Criticalfte), NV_FIELD(Menu),
                NV_FIELD(Teamfunctionname))
  NORVEX_MODEL(SummaryEntityIntraModel)
  std::string TableName() override { return "SummaryInEntityIntra"; }
  toolkit::Value RecordID() override { return edition::ObjectIdRecordID(Id); }
};

}  // namespace ed2016
