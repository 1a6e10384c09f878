/*
 * Describes the extracts the live edition takes in: for each kind, its code, the collection it is
 * written to, its column names in order and the indexes it needs. The column functions feed Make,
 * which adds the number columns and the import limits and fills one settings object.
 * LiveImportSettings hands out that same object to the upload, import and generate routes, so a
 * change here reaches all three.
 */
#include "live/controllers/upload_kinds.h"

#include "edition/analysis/detailgrid.h"
#include "edition/engines/extracts.h"

namespace live {

namespace {

using edition::engines::ImportIndex;
using edition::engines::ImportSettings;
using edition::engines::UploadKind;

// Service records ("RawOCIRTranche"), 102 columns in upload order.
std::vector<std::string> DvColumns() { return edition::analysis::ServiceRecordColumns(); }

// CEF assessment rows, 33 columns.
std::vector<std::string> CefColumns() {
  return edition::engines::CefAssessmentColumns(
      edition::engines::CefEntityColumn::AfterFunctionHeadEmail);
}

// FTE teams, 10 columns.
std::vector<std::string> FteColumns() {
  // The names "fte", "latitude" and "longitude" are repeated in the number column lists in Make,
  // so a renamed column has to be renamed there too.
  return {"teamid", "teamlocationbuilding", "buildingname", "address",   "country",
          "fte",    "legalentity",          "latitude",     "longitude", "teamfunctionname"};
}

// Mapping-process report, 13 columns.
std::vector<std::string> MppColumns() {
  return {"Region_Name",  "Country_Id",          "Receiving_Country",
          "Entity_Id",    "Legal_Entity_Name",   "Category",
          "Sub_Group_Id", "Sub_Group_Name",      "PSG_Id",
          "Process_Name", "Parent_Process_Name", "Global_Process_Owner",
          "Review_Ind"};
}

// Process owners, 13 columns.
std::vector<std::string> PfpColumns() { return edition::engines::ProcessOwnerColumns(); }

// Staff details, 17 columns.
std::vector<std::string> StaColumns() {
  return {"Bank_Id",
          "Staff_Name",
          "Email",
          "Staff_Title",
          "Cost_Centre",
          "Admin",
          "Country_CEO",
          "Country_Delegate",
          "Group_Process_Owner",
          "Product_Process_Owner",
          "Product_Unit_Head",
          "Function_Head",
          "PSS_Manager",
          "Contract_Manager",
          "TPS_Critical_Person",
          "Asset_Owner",
          "Country_Process_Owner"};
}

// System details, 19 columns.
std::vector<std::string> SysColumns() {
  return {"No",
          "System_Id",
          "System_Name",
          "System_Desc",
          "Biz_Strategy_Owner_Id",
          "Biz_Strategy_Owner_Name",
          "Biz_Bau_Mgmt_Owner_Id",
          "Biz_Bau_Mgmt_Owner_Name",
          "Vendor_Id",
          "Vendor_Name",
          "Hub_Location",
          "Pss_Head_Name",
          "Contract_Ext_Ind",
          "Contract_Available",
          "Contract_Id",
          "Itam_Euc",
          "It_Business",
          "Comments",
          "Sla_Id"};
}

ImportSettings Make() {
  ImportSettings s;
  // The braces fill each kind by position: code, collection, columns, indexes. Names ending in
  // "_temp" are staging collections, whose rows are not yet what the pages read. Only the service
  // records ask for indexes; the other kinds pass an empty list.
  s.kinds = {
      UploadKind{"DV",
                 "RawOCIRTranche_temp",
                 DvColumns(),
                 {ImportIndex{"Indexocir1", {"active", "receivercountry", "suppliercountry"}},
                  ImportIndex{"Indexocir2", {"receivercountry"}},
                  ImportIndex{"Indexocir3",
                              {"$text:functionname", "$text:suppliercountry",
                               "$text:supplierlegalentity"}}}},
      // Staged like the others; the run moves it to "rawcefreport".
      UploadKind{"CEF", "rawcefreport_temp", CefColumns(), {}},
      UploadKind{"FTE", "FTECore_temp", FteColumns(), {}},
      UploadKind{"MPP", "MappingProcessReport_temp", MppColumns(), {}},
      // Written straight into its final collection.
      UploadKind{"PFP", "PFPTable", PfpColumns(), {}},
      UploadKind{"STA", "StaffDetailsReport_temp", StaColumns(), {}},
      UploadKind{"SYS", "SystemsDetailsReport_temp", SysColumns(), {}},
  };
  // These two lists name columns without saying which kind they belong to, so a column added to
  // another kind under one of these names falls under the same entry.
  s.floatColumns = {"servicefte", "latitude", "longitude", "FMI_Transaction_Volume",
                    "FMI_Transaction_Amount"};
  s.intColumns = {"fte"};
  s.replaceTarget = false;
  s.workers = 10;
  s.maxLineBytes = 65536;
  s.uploadFolder = "live/upload";
  return s;
}

}  // namespace

// Built on the first call and kept until the program ends; C++ makes that first build happen once
// even when requests arrive together. The long life matters because DoGenerate passes the object's
// address on to the start of the run.
const ImportSettings& LiveImportSettings() {
  static const ImportSettings s = Make();
  return s;
}

}  // namespace live
