#include "edition/generate/steps.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "edition/helper/sort.h"
#include "toolkit/fmt.h"
#include "toolkit/value.h"

namespace edition::generate {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

std::string PipeAnswer(const Rows& out) {
  if (!out.cursor) return std::string(kNoCursor);
  if (out.err) return out.err.Text();
  return std::string(kSuccess);
}

}  // namespace

namespace {

// Joined rows written back at a time: the rows of a large catalogue are
// never held together.
constexpr std::size_t kJoinSlice = 2048;

}  // namespace

bool JoinRow(M& row, const std::vector<std::string>& locations) {
  // A row that carries its uploaded country was rewritten by an earlier
  // run: its country and legal entity are already the joined ones.
  if (row.Has("originalreceivercountry")) return false;
  const std::string country = row.GetString("receivercountry");
  // A row selected through a list holding a location reads as the empty
  // text here: it only gets its uploaded country.
  if (country == "NEW YORK") {
    row.Set("receivercountry", Value("UNITED STATES OF AMERICA"));
  } else if (std::find(locations.begin(), locations.end(), country) != locations.end()) {
    row.Set("receiverlegalentity", Value(row.GetString("receiverlegalentity") + " ~ " + country));
    row.Set("receivercountry", Value("UNITED ARAB EMIRATES"));
  }
  row.Set("originalreceivercountry", Value(country));
  return true;
}

std::string JoinReceiverCountryOn(holdra::IConnection& conn, const std::string& source,
                                  const std::vector<std::string>& locations) {
  std::vector<Value> names(locations.begin(), locations.end());
  auto q = conn.NewQuery();
  q->Where(holdra::And(holdra::In("receivercountry", names)))->From(source);
  auto c = q->Cursor(M());
  if (!c.value) {
    q->Close();
    return std::string(kNoCursor);
  }
  // Read row by row (a one-document read keeps the stored types) and written
  // back a slice at a time, each slice's replacements running while the next
  // slice is read. A row written back that a server hands out again carries
  // its uploaded country and is left.
  std::vector<M> joined;
  joined.reserve(kJoinSlice);
  std::unique_ptr<SaveDistinctBatch> writing;
  for (;;) {
    Value one{M::Make()};
    // None left, or a failed read: the rows read are joined.
    const bool more = !c.value->Fetch(one, 1, false);
    if (more) {
      M row = one.ToMap();
      if (!row.IsNil() && JoinRow(row, locations)) joined.push_back(std::move(row));
    }
    if (!joined.empty() && (joined.size() == kJoinSlice || !more)) {
      if (writing) writing->Finish();
      writing = std::make_unique<SaveDistinctBatch>(conn, source, std::move(joined));
      joined.clear();
      joined.reserve(kJoinSlice);
    }
    if (!more) break;
  }
  if (writing) writing->Finish();
  c.value->Close();
  q->Close();
  return std::string(kSuccess);
}

const std::vector<std::string>& GroupRawFields() {
  static const std::vector<std::string> f = {
      "entityname", "contractidsystem", "shareindhublocation", "receiverlegalentity",
      "globalteamname", "contractavailable", "perpetualcontractresolution", "contractmeetspra",
      "entitynamebuilding", "suppliername", "teamsme", "itbusiness", "pfpcritical",
      "pssmanagername", "mappingcriticalpersonname", "sladescription", "iscdescription", "active",
      "receivercount", "subgroupid", "slasection", "status", "buildingid", "vendorid",
      "productfunction", "legalcontractsignatory", "qvtownind", "sharedindbuilding",
      "servicerefid", "contractid", "systemexternalyn", "servicetype",
      "armslengthchargingstructure", "slamanagername", "iscreceivercountries", "servicefte",
      "slaocircompliant", "contractresolutionlangproofed", "iscrefid", "buildingname",
      "originalreceivercountry", "slaid", "cefcritical", "teamunitheadname",
      "mastercriticalpersonname", "processname", "teamcostcentre", "contractlibrary",
      "contractidbuilding", "updateddatetime", "Global_Process_Owner", "categoryname_",
      "supplierlegalentity", "igsunitheadname", "servicedescription", "contractmanagername",
      "tpsnamebuilding", "receivercountry", "teamtotal", "ftepercentage", "suppliercount",
      "qvtownindbuilding", "buildingownerid", "supplierid", "pfpprocessowner", "iscontractglobal",
      "slainplace", "slabasisforrecharge", "parentprocessname", "contractexpiry",
      "backtobackslareference", "lastupdated", "systemshublocation", "itameuc",
      "Slaparentreference", "tpsname", "contractresolutioncritical", "contractdescription", "doi",
      "suppliercountry", "suppliertype", "pssheadname", "psgid", "processownerid",
      "hublocationcountry", "functionname", "region"};
  return f;
}

std::string OCIRGroupOn(holdra::IConnection& conn, const std::string& source, const std::string& target) {
  toolkit::Println("masuk");
  const std::vector<std::string>& fields = GroupRawFields();
  return PipeAnswer(Pipe(conn, source,
                         List{Stage("$group", Value(M{{"_id", Value(GroupKey(fields))}})),
                              Stage("$project", Value(LiftGroupKey(fields))),
                              Stage("$out", Value(target))}));
}

std::string MasterCountryOn(StepOutput& out, const std::string& source, const std::string& fteSource,
                            MasterCountryForm form) {
  const bool handRun = form == MasterCountryForm::HandRun;
  auto q1 = out.conn.NewQuery();
  if (!handRun) q1->Where(NotPlaceholderCountryFilter("receivercountry"));
  q1->From(source)->Group("receivercountry");
  Rows receivers = Fetch(q1);
  if (!receivers.cursor) return std::string(kNoCursor);

  auto q2 = out.conn.NewQuery();
  if (!handRun) q2->Where(NotPlaceholderCountryFilter("country"));
  q2->From(fteSource)->Group("country");
  Rows fte = Fetch(q2);
  if (!fte.cursor) return std::string(kNoCursor);

  std::vector<std::string> countries;
  countries.reserve(receivers.rows.size() + fte.rows.size());
  for (const M& row : receivers.rows) countries.push_back(GroupOf(row).GetString("receivercountry"));
  for (const M& row : fte.rows) countries.push_back(GroupOf(row).GetString("country"));
  edition::DistinctArray(countries);

  Saver save(out.conn, out.target);
  for (const std::string& c : countries) {
    const M doc{{"_id", Value(toolkit::ObjectId::New())}, {"country", Value(c)}};
    if (handRun) toolkit::Println(Value(doc));
    if (toolkit::Error e = save.Save(Value(doc))) out.SaveFailed(e);
  }
  return std::string(kSuccess);
}

std::string MasterCategoryOn(holdra::IConnection& conn, const std::string& source, const std::string& target) {
  return PipeAnswer(Pipe(conn, source,
                         List{Stage("$match", Value(M{{"active", Value("Y")},
                                                      {"receivercountry", NotPlaceholderCountry()},
                                                      {"suppliercountry", NotPlaceholderCountry()}})),
                              Stage("$group", Value(M{{"_id", Value("$categoryname_")}})),
                              Stage("$out", Value(target))}));
}

std::string SaveConsiderOn(holdra::IConnection& conn, const std::string& source, const std::string& target) {
  return PipeAnswer(Pipe(
      conn, source,
      List{Stage("$match", Value(M{{"categoryname_", Value(M{{"$nin", Value(List{Value("NULL"), Value("")})}})},
                                   {"receivercountry", NotPlaceholderCountry()},
                                   {"suppliercountry", NotPlaceholderCountry()}})),
           // The business function is the constant empty text, not a field.
           Stage("$group", Value(M{{"_id", Value(M{{"categoryname_", Value("$categoryname_")},
                                                    {"businessfunction", Value("")}})}})),
           Stage("$project", Value(M{{"_id", Value("$_id.categoryname_")},
                                     {"businessfunction", Value("$_id.businessfunction")}})),
           Stage("$out", Value(target))}));
}

}  // namespace edition::generate
