/*
 * Gives the importers the column keys of two kinds of extract, each as a new list in file order.
 * Position carries the meaning: the importer pairs the nth field of a line with the nth key, so
 * moving or dropping a key shifts the values stored after it.
 */
#include "edition/engines/extracts.h"

#include <algorithm>

namespace edition::engines {

std::vector<std::string> CefAssessmentColumns(CefEntityColumn entity) {
  // These 32 keys are common to both layouts; the receiving legal entity is left out here and
  // added below as the 33rd.
  std::vector<std::string> c = {"subgroupid",
                                "subgroupname",
                                "groupid",
                                "groupname",
                                "categoryid",
                                "categoryname",
                                "countryname",
                                "isactive",
                                "criticalind",
                                "lastcefassmtdate",
                                "ceoid",
                                "ceo",
                                "ceoemail",
                                "delegateid",
                                "delegate",
                                "delegate_email",
                                "function_head_id",
                                "function_head",
                                "function_head_email",
                                "regionname",
                                "firmspecificestimatedmarketforretailfunctions",
                                "firmspecificestimatedmarketfornonretailfunctions",
                                "firmspecificassets",
                                "firmspecificliabilities",
                                "firmspecificcommittedfacilitiesvalue",
                                "firmspecifictradevolume",
                                "firmspecifictradevalue",
                                "firmspecificnotionaloutstandinginbookinglocation",
                                "natureoffunctionimpact#ofcustomeraccounts",
                                "natureoffunctionimpact#ofcustomerscounterparties",
                                "natureoffunctionsupplyside#alternativeproviders",
                                "isfunctionmandatedascritical"};
  // A value other than AfterCountryName takes the second layout.
  const char* after =
      entity == CefEntityColumn::AfterCountryName ? "countryname" : "function_head_email";
  // The insert goes one past the found key: "countryname" is at index 6, so the new key lands at
  // index 7, the 8th column. The key searched for must stay in the list above, since a failed find
  // gives end() and stepping past that is undefined.
  c.insert(std::find(c.begin(), c.end(), after) + 1, "receiverlegalentity");
  return c;
}

// The spelling and mixed case are part of each key.
std::vector<std::string> ProcessOwnerColumns() {
  return {"Country_ID",    "Country_Name", "Legal_Entity_ID", "Legal_Entity_Name", "Category_ID",
          "Category_Name", "Group_ID",     "Group_Name",      "Sub_Group_ID",      "Sub_Group_Name",
          "PSG_ID",        "Process_Name", "Mappings(Y/N)"};
}

}  // namespace edition::engines
