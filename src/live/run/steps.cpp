/*
 * Adds two named steps to a step table and carries them out on a document store. Each table entry
 * takes its collection name from the first argument, has WithConnection open a connection for that
 * call alone, and passes both to the public function that does the work. One function leaves the
 * whole job to the server as a single aggregation; the other pulls matching rows through one query
 * and saves the changed ones through a second. Results and failures alike come back as plain text.
 */
#include "live/run/steps.h"

#include <array>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/fmt.h"

namespace live::run {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// These must equal the stored field names exactly, case included. The size is fixed: with fewer
// than 22 entries the array would end in empty names, which would then enter the pipeline as
// fields.
constexpr std::array<std::string_view, 22> kEmailWidgetKeys = {
    "pfpcritical",           "cefcritical",
    "productfunction",       "receivercountry",
    "suppliertype",          "suppliercountry",
    "categoryname_",         "parentprocessname",
    "receiverlegalentity",   "supplierlegalentity",
    "legalcontractsignatory", "region",
    "functiontype",          "Pss_Head_EMail",
    "Master_Critical_Person_Email", "PFP_Process_Owner_Email",
    "Team_Sme_email",        "Pss_Manager_Name_email",
    "Pfp_Critical_Person_Email", "Contract_Manager_Email",
    "Global_Process_Owner",  "Sla_Manager_Email",
};

constexpr std::string_view kJoinedCountry = "UNITED ARAB EMIRATES";
constexpr std::string_view kNewYork = "NEW YORK";
constexpr std::string_view kUnitedStates = "UNITED STATES OF AMERICA";
constexpr std::string_view kEntityJoin = " ~ ";

// Runs fn over a connection of its own; a failed connection is printed on
// the standard logger and returned as the step's text.
std::string WithConnection(const Connector& connect,
                           const std::function<std::string(holdra::IConnection&)>& fn) {
  // Calling an empty std::function throws, so an unset connector is turned into an ordinary error
  // first.
  auto conn = connect ? connect() : toolkit::Outcome<std::shared_ptr<holdra::IConnection>>{
                                        nullptr, Error::New("no connection")};
  if (conn.err || !conn.value) {
    std::string text = conn.err ? conn.err.Text() : "no connection";
    config::StdLog(text);
    return text;
  }
  std::string out = fn(*conn.value);
  conn.value->Close();
  return out;
}

}  // namespace

std::string EmailWidgetOn(holdra::IConnection& conn, const std::string& tname) {
  M groupKey = M::Make();
  M project = M::Make();
  // Drops the compound group key from the output, so the stored rows get fresh ids.
  project.Set("_id", Value(0));
  for (std::string_view key : kEmailWidgetKeys) {
    // For "region" the group key holds region: "$region", and the projection lifts it back to the
    // top level with region: "$_id.region".
    groupKey.Set(key, Value("$" + std::string(key)));
    project.Set(key, Value("$_id." + std::string(key)));
  }
  List stages{Value(M{{"$group", Value(M{{"_id", Value(groupKey)}})}}),
              Value(M{{"$project", Value(project)}}),
              Value(M{{"$out", Value("EmailWidget_temp")}})};
  auto q = conn.NewQuery();
  auto c = q->Command("pipe", Value(stages))->From(tname)->Cursor(M::Make());
  if (c.err || !c.value) {
    q->Close();
    return kNoCursor;
  }
  // A pipeline ending in "$out" hands back no documents, so rows is not looked at; the fetch
  // matters for its error.
  Value rows{List::Make()};
  Error e = c.value->Fetch(rows, 0, true);
  q->Close();
  if (e) return e.Text();
  return "success";
}

std::string JoinReceiverCountryMPPOn(holdra::IConnection& conn, const std::string& tname) {
  auto read = conn.NewQuery();
  auto c = read->From(tname)
               ->Where({holdra::And(holdra::In("Receiving_Country", Value("DUBAI INT FIN CENTRE (DIFC)"),
                                               Value(std::string(kJoinedCountry)), Value(std::string(kNewYork)),
                                               Value("SAUDI ARABIA")))})
               ->Cursor(M::Make());
  if (c.err || !c.value) {
    read->Close();
    return kNoCursor;
  }
  // Row by row (a one-document read keeps the stored types): the rows are
  // never held together. A row written back may come again from a server
  // that moves it; it then carries "originalreceivercountry" and is left.
  auto write = conn.NewQuery();
  write->From(tname)->SetConfig("multiexec", Value(true))->Save();
  for (;;) {
    Value one{M::Make()};
    if (c.value->Fetch(one, 1, false)) break;  // none left, or a failed read: those read are joined
    M row = one.ToMap();
    if (row.IsNil() || row.Has("originalreceivercountry")) continue;  // joined before
    std::string country = row.GetString("Receiving_Country");
    if (country == kNewYork) {
      row.Set("Receiving_Country", Value(std::string(kUnitedStates)));
    } else {
      // Uses the country as read, before the next line overwrites it: "E1" with "SAUDI ARABIA"
      // becomes "E1 ~ SAUDI ARABIA".
      row.Set("Legal_Entity_Name", Value(row.GetString("Legal_Entity_Name") + std::string(kEntityJoin) + country));
      row.Set("Receiving_Country", Value(std::string(kJoinedCountry)));
    }
    // Saved together with the change it marks. A joined row still matches the filter through
    // "UNITED ARAB EMIRATES", so without this field a repeat would append the country again.
    row.Set("originalreceivercountry", Value(country));
    if (Error e = write->Exec(M{{"data", Value(row)}})) toolkit::Println(e.Text());
  }
  c.value->Close();
  read->Close();
  write->Close();
  return "success";
}

void AddRunSteps(edition::engines::run::StepTable& table, Connector connect) {
  // The lambda keeps its own copy of connect, so the table may outlive this call. An entry already
  // under the name is replaced.
  table.insert_or_assign("EmailWidget", [connect](const std::vector<std::string>& names) {
    std::string tname = names.empty() ? std::string() : names[0];
    return WithConnection(connect, [&](holdra::IConnection& c) { return EmailWidgetOn(c, tname); });
  });
  table.insert_or_assign("JoinReceiverCountryMPP", [connect](const std::vector<std::string>& names) {
    std::string tname = names.empty() ? std::string() : names[0];
    return WithConnection(connect, [&](holdra::IConnection& c) { return JoinReceiverCountryMPPOn(c, tname); });
  });
}

}  // namespace live::run
