// The FTE read functions behind the CEF, critical and donut FTE steps. Each
// runs one fixed query on the caller's connection over the collection it is
// given and returns the rows in the order the database gives them. Grouped
// functions give rows {"_id": {keys...}, "fte": sum}; the others whole
// documents. Internal to this folder.
#pragma once

#include <string>
#include <vector>

#include "holdra/connection.h"
#include "live/generate/frame.h"

namespace live::generate::detail {

// FTE core source.
Rows getLegalFTE(holdra::IConnection& conn, const std::string& coll);
Rows getFTEPupUp(holdra::IConnection& conn, const std::string& coll);
Rows getFTEPupUpC(holdra::IConnection& conn, const std::string& coll);
// Raw source; every one leaves out placeholder receivers and suppliers.
// getAllData gives only the named fields (and "_id") when fields are named.
Rows getAllData(holdra::IConnection& conn, const std::string& coll, std::vector<std::string> fields = {});
Rows getAllDataCritical(holdra::IConnection& conn, const std::string& coll);
Rows getSuppTypeIGS(holdra::IConnection& conn, const std::string& coll);
Rows getSuppTypeIGSC(holdra::IConnection& conn, const std::string& coll);
Rows getSuppTypeTeams(holdra::IConnection& conn, const std::string& coll);
Rows getSuppTypeTeamsC(holdra::IConnection& conn, const std::string& coll);

}  // namespace live::generate::detail
