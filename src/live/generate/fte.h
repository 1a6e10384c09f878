// The FTE read functions behind the CEF, critical and donut FTE steps
// (edition/generate/fte.h). Each runs one fixed query on the caller's
// connection over the collection it is given and returns the rows in the
// order the database gives them. Grouped functions give rows
// {"_id": {keys...}, "fte": sum}; the others whole documents. Internal to
// this folder.
#pragma once

#include <string>
#include <vector>

#include "edition/generate/fte.h"
#include "holdra/connection.h"
#include "live/generate/frame.h"

namespace live::generate::detail {

using ::edition::generate::getAllDataCritical;
using ::edition::generate::getFTEPupUp;
using ::edition::generate::getFTEPupUpC;
using ::edition::generate::getLegalFTE;
using ::edition::generate::getSuppTypeIGS;
using ::edition::generate::getSuppTypeIGSC;
using ::edition::generate::getSuppTypeTeams;
using ::edition::generate::getSuppTypeTeamsC;
// The CEF rows of this edition's products (functiontype "Product").
Rows getAllData(holdra::IConnection& conn, const std::string& coll, std::vector<std::string> fields = {});

}  // namespace live::generate::detail
