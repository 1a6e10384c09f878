#include "2016/controllers/upload_kinds.h"

#include <string>
#include <vector>

#include "edition/analysis/tranche.h"
#include "edition/engines/extracts.h"

namespace ed2016 {

namespace {

using edition::engines::ImportSettings;
using edition::engines::UploadKind;

// Service records ("RawOCIRTranche"), 85 columns in upload order.
std::vector<std::string> DvColumns() { return edition::analysis::tranche::ServiceExtractColumns(); }

// CEF assessment rows ("rawcefreport"), 33 columns.
std::vector<std::string> CefColumns() {
  return edition::engines::CefAssessmentColumns(
      edition::engines::CefEntityColumn::AfterCountryName);
}

// FTE resources ("FTEResource"), 7 columns.
std::vector<std::string> FteColumns() {
  return {"teamfunctionname", "teamlocationbuilding", "buildingname", "address",
          "country",          "legalentity",          "fte"};
}

// Process owners ("PFPTable"), 13 columns.
std::vector<std::string> PfpColumns() { return edition::engines::ProcessOwnerColumns(); }

ImportSettings Make() {
  ImportSettings s;
  s.kinds = {
      UploadKind{"DV", "RawOCIRTranche", DvColumns(), {}},
      UploadKind{"CEF", "rawcefreport", CefColumns(), {}},
      UploadKind{"FTE", "FTEResource", FteColumns(), {}},
      UploadKind{"PFP", "PFPTable", PfpColumns(), {}},
  };
  s.floatColumns = {"servicefte"};
  s.intColumns = {"fte"};
  // The import replaces the collection's content: check, then empty.
  s.replaceTarget = true;
  s.workers = 10;
  s.maxLineBytes = 65536;
  s.uploadFolder = "2016/upload";
  return s;
}

}  // namespace

const ImportSettings& UploadKinds() {
  static const ImportSettings s = Make();
  return s;
}

}  // namespace ed2016
