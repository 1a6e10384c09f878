/*
 * Ties the live records to their collections and identifiers, and converts CPO report rows in both
 * directions. NewAC turns a grouped row into a record, and ToQuery turns such a record back into
 * the filter for the raw documents of its group. The two share the stored field names, so a change
 * to a name in one has to be made in the other.
 */
#include "live/models/models.h"

namespace live {

std::string JobStatusModel::TableName() { return "Job_xls_generation"; }
toolkit::Value JobStatusModel::RecordID() { return edition::ObjectIdRecordID(Id); }

std::string CEFAssessmentModel::TableName() { return "CEFAssessmentChart"; }
toolkit::Value CEFAssessmentModel::RecordID() { return edition::ObjectIdRecordID(Id); }

}  // namespace live

namespace live {

std::string AggregateCount::TableName() { return "SummaryCPO"; }
toolkit::Value AggregateCount::RecordID() { return edition::ObjectIdRecordID(Id); }

holdra::Filter AggregateCount::ToQuery() const {
  struct Term {
    const std::string* value;
    const char* field;
    bool always;
  };
  const Term terms[] = {{&Country, "receivercountry", true},
                        {&GPO, "Global_Process_Owner", true},
                        {&Mapping, "pfpprocessowner", true},
                        {&L1Process, "parentprocessname", true},
                        {&BusinessFunction, "categoryname_", false},
                        {&Region, "region", false},
                        {&ReceiverLegalEntity, "receiverlegalentity", false},
                        {&ProductFunction, "productfunction", false}};
  std::vector<holdra::Filter> out;
  for (const Term& t : terms) {
    // The "NULL" test applies to the four fixed keys too. With those "NULL" and the others empty,
    // And receives an empty list.
    if (*t.value == "NULL" || (!t.always && t.value->empty())) continue;
    out.push_back(holdra::Filter{t.field, "$eq", toolkit::Value(*t.value)});
  }
  return holdra::And(std::move(out));
}

namespace {
// Builds each key from the state, so "mapped" reads "mapped_teams", "mapped_system" and so on. TPS
// has no source here and stays 0.
GroupedCount Counts(const toolkit::M& row, const std::string& state) {
  GroupedCount g;
  g.Teams = row.GetInt(state + "_teams");
  g.System = row.GetInt(state + "_system");
  g.Vendor = row.GetInt(state + "_vendor");
  g.FMI = row.GetInt(state + "_fmi");
  return g;
}
}  // namespace

AggregateCount NewAC(const toolkit::M& row) {
  AggregateCount a;
  const toolkit::Value idv = row.Get("_id");
  const toolkit::M* idp = idv.AsMap();
  // When "_id" is not a record, an empty one stands in: the texts come out empty, while the counts
  // below are still read from the row.
  const toolkit::M id = idp ? *idp : toolkit::M();
  a.Country = id.GetString("receivercountry");
  a.GPO = id.GetString("Global_Process_Owner");
  a.Mapping = id.GetString("pfpprocessowner");
  a.L1Process = id.GetString("parentprocessname");
  a.BusinessFunction = id.GetString("categoryname_");
  a.Status = id.GetString("status");
  a.SupplierType = id.GetString("suppliertype");
  a.Count = row.GetInt("count");
  a.ReceiverLegalEntity = id.GetString("receiverlegalentity");
  a.Region = id.GetString("region");
  a.ProductFunction = id.GetString("productfunction");
  a.Mapped = Counts(row, "mapped");
  a.Validated = Counts(row, "validated");
  a.Confirmed = Counts(row, "confirmed");
  return a;
}

}  // namespace live
