// The run's own steps of the live edition: the e-mail widget table and the
// mapping-process country join.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "edition/engines/run/run.h"
#include "toolkit/error.h"

namespace holdra {
class IConnection;
}

namespace live::run {

// How a step opens its own database connection.
using Connector = std::function<toolkit::Outcome<std::shared_ptr<holdra::IConnection>>()>;

// Text of a step whose query gave no cursor.
inline constexpr const char* kNoCursor = "109. Cursor Not initialized..";

// Builds "EmailWidget_temp": one row per distinct combination of the 14
// widget filter fields and the 8 owner e-mail columns over every record of
// tname, by one aggregation ending in "$out". Returns "success", the fetch
// error's text or kNoCursor.
std::string EmailWidgetOn(holdra::IConnection& conn, const std::string& tname);

// Rewrites, in tname, the mapping-process rows of the receiving countries
// "DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES", "SAUDI ARABIA"
// (country "UNITED ARAB EMIRATES", legal entity "<entity> ~ <country>") and
// "NEW YORK" (country "UNITED STATES OF AMERICA"), keeping the country read
// in "originalreceivercountry". A row that already carries
// "originalreceivercountry" was joined by an earlier run and is left alone,
// so the step can be repeated. Returns "success" or kNoCursor.
std::string JoinReceiverCountryMPPOn(holdra::IConnection& conn, const std::string& tname);

// Adds "EmailWidget" and "JoinReceiverCountryMPP" to the table; each call
// opens its connection with connect and closes it on the way out (a failed
// connection is printed and returned as the step's text).
void AddRunSteps(edition::engines::run::StepTable& table, Connector connect);

}  // namespace live::run
