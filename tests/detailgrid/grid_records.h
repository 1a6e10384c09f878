// The raw records both grid suites pivot: sixty active records over three
// receiving countries, with "NULL" in process names, contracts, SLAs and
// systems; FMI systems and vendors whose subgroupid names an FMI's
// supplierid; and two inactive records.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gridtest {

// A raw record: every field a text (servicefte a number).
struct R {
  std::map<std::string, std::string> f;
  double fte = 0;
  std::string operator[](const std::string& k) const {
    auto it = f.find(k);
    return it == f.end() ? "" : it->second;
  }
};

inline std::vector<R> Records() {
  const char* types[] = {"IGS", "Teams", "Systems", "FMI_TPS", "FMI", "FMI_System"};
  std::vector<R> out;
  for (int i = 0; i < 62; ++i) {
    R r;
    const std::string type = types[i % 6];
    r.f["active"] = i < 60 ? "Y" : "N";
    r.f["receivercountry"] = "C" + std::to_string(i % 3);
    r.f["receiverlegalentity"] = "E" + std::to_string(i % 2);
    r.f["suppliercountry"] = "S" + std::to_string(i % 4);
    r.f["supplierlegalentity"] = "SE" + std::to_string(i % 5);
    r.f["categoryname_"] = i % 4 == 0 ? "Cash & Trade" : "Ops's, Desk";
    r.f["productfunction"] = i % 3 == 0 ? "Pay - Cards" : "-misc";
    r.f["parentprocessname"] = "P" + std::to_string(i % 4);
    r.f["processname"] = i % 7 == 0 ? "NULL" : (i % 2 ? "a.b" : "AB" + std::to_string(i % 5));
    r.f["servicedescription"] = i % 9 == 0 ? "NULL" : "D" + std::to_string(i % 6);
    r.f["Global_Process_Owner"] = i % 5 == 0 ? "Ops - North" : "Zeta";
    r.f["suppliertype"] = type;
    r.f["supplierid"] = type == "FMI" ? "F" + std::to_string(i % 4) : "X" + std::to_string(i % 8);
    r.f["subgroupid"] = (type == "FMI_System" || type == "FMI_TPS") ? "F" + std::to_string((i + 1) % 4) : "NULL";
    r.f["suppliername"] = i % 11 == 0 ? "NULL" : "N" + std::to_string(i % 6);
    r.f["systemshublocation"] = "H" + std::to_string(i % 3);
    r.f["hublocationcountry"] = "HC";
    r.f["systemexternalyn"] = i % 3 == 0 ? "Y" : (i % 3 == 1 ? "N" : "NULL");
    r.f["contractid"] = i % 4 == 1 ? "NULL" : "K" + std::to_string(i % 5);
    r.f["contractdescription"] = "KD";
    r.f["slaid"] = i % 5 == 2 ? "NULL" : "SL" + std::to_string(i % 3);
    r.f["sladescription"] = "SD";
    r.f["iscrefid"] = i % 6 == 3 ? "NULL" : std::to_string(100 + i % 4);
    r.f["iscdescription"] = "ID";
    r.f["buildingid"] = i % 8 == 5 ? "NULL" : "B" + std::to_string(i % 3);
    r.f["buildingname"] = "BN";
    r.f["functionname"] = "Fn" + std::to_string(i % 2);
    r.f["teamcostcentre"] = "TC" + std::to_string(i % 2);
    r.f["FMI_Access_Type"] = "Direct";
    r.fte = 0.5 * (i % 4);
    out.push_back(r);
  }
  return out;
}

}  // namespace gridtest
