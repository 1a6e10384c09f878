// Steps that condense the raw rows by database grouping: the distinct raw
// rows, the filter master, the FMI summary and the intra-group, external and
// in-entity dependency summaries.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "edition/generate/steps.h"
#include "edition/generate/summaries.h"
#include "live/generate/frame.h"
#include "live/generate/specs.h"
#include "live/generate/steps.h"
#include "toolkit/bsonread.h"
#include "toolkit/fmt.h"
#include "toolkit/value.h"

namespace live::generate {

using detail::Rows;
using detail::Saver;
using detail::Stage;
using detail::StepConnection;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The order counts: MasterFilterOn inserts a field by position. The four country and legal entity
// fields and FMI_Access_Type must stay, because the classification is worked out from the group
// key.
const std::vector<std::string>& MasterFilterFields() {
  static const std::vector<std::string> f = {
      "region", "receivercountry", "receiverlegalentity", "suppliercountry",
      "supplierlegalentity", "categoryname_", "productfunction", "cefcritical", "suppliertype",
      "legalcontractsignatory", "functionname", "parentprocessname", "pfpcritical", "active",
      "suppliername", "functiontype", "Global_Process_Owner", "FMI_CATEGORY_NAME",
      "FMI_Access_Type", "pfpprocessowner"};
  return f;
}

// After grouping only key fields are left of a raw row, so whatever is derived later must be
// listed here: supplierid for the vendor name, slainplace and slaocircompliant for the barrier
// type, and the two sides with FMI_Access_Type for the classification.
const std::vector<std::string>& SummaryFMIFields() {
  static const std::vector<std::string> f = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "categoryname_", "productfunction", "cefcritical", "suppliertype", "subgroupid",
      "functionname", "parentprocessname", "processname", "servicedescription", "pfpcritical",
      "slaid", "slainplace", "slaocircompliant", "suppliername", "functiontype",
      "FMI_CATEGORY_NAME", "FMi_Country_name", "supplierid", "FMI_Access_Type"};
  return f;
}

// Grouped rows of the raw source, turned into one document each: a new id,
// the group's fields as texts, the sums when asked for (fte and count as
// floating numbers) and the FMI classification; a progress line per row when
// asked for. Answers "115. <error>" when the fetch fails.
std::string GroupedWithClassification(StepOutput& out, const std::string& tname, const M& match,
                                      const std::vector<std::string>& fields, bool sums,
                                      bool progress, const Vendors* vendors = nullptr) {
  // The group specification: "_id" holds the compound key, one entry per field, and the sums stand
  // beside it. Rows that agree in all the fields fall into one group.
  M group = M::Make();
  group.Set("_id", Value(detail::GroupKey(fields)));
  if (sums) {
    // Three raw rows of one group with servicefte 0.5, 0.25 and 1 give fte 1.75 and count 3.
    // Values that are not numbers add nothing to fte, but their rows still count.
    group.Set("fte", Value(M{{"$sum", Value("$servicefte")}}));
    group.Set("count", Value(M{{"$sum", Value(1)}}));
  }
  // The match comes first, so rows it rejects neither form groups nor enter the sums.
  const List stages{Stage("$match", Value(match)), Stage("$group", Value(group))};
  // Generic over the key type, because the two ways of reading hand over different ones; both
  // answer GetString.
  auto classification = [](const auto& key) {
    return FMIClassification(key.GetString("receivercountry"), key.GetString("receiverlegalentity"),
                             key.GetString("suppliercountry"), key.GetString("supplierlegalentity"),
                             key.GetString("FMI_Access_Type"));
  };
  // Without progress lines each row becomes one document in BSON form (the
  // field lists repeat no name, nor any of the names added after them), and
  // the documents go in by batches. key is the group's _id, as a map or in
  // BSON form.
  detail::BsonDoc doc;
  // Flattens the group key: fields nested under the row's "_id" become top-level fields, and the
  // document gets its own new id. One doc builder, captured by reference, serves every row, so a
  // document must be finished before the next is begun. The fields go in the same order as in the
  // progress branch at the end.
  auto rowDoc = [&](const auto& key, double fte, double count, const toolkit::ObjectId& id) {
    doc.ObjectId("_id", id);
    for (const std::string& f : fields) doc.String(f, key.GetString(f));
    if (sums) {
      doc.Double("fte", fte);
      doc.Double("count", count);
    }
    doc.String("classification", classification(key));
    // Only the FMI summary passes vendors; the filter master gets neither of these two fields. The
    // supplier id is looked up in a map keyed by subgroup id.
    if (vendors) {
      doc.String("vendorname", vendors->Of(key.GetString("supplierid")));
      doc.String("barriertype", BarrierType(key.GetString("slainplace"), key.GetString("slaocircompliant")));
    }
    return doc.Finish();
  };
  if (!progress) {
    // On the database's own connection the grouped rows are read in BSON
    // form, their fields taken out in place, and written a batch at a time
    // while the next rows are read. A read that fails is made again below,
    // which gives its answer: what this one wrote is removed first, and the
    // failures it met are forgotten.
    const toolkit::Error failedBefore = out.firstSaveError;
    // The ids of the documents handed to the saver, kept so that exactly these can be removed if
    // the read breaks off.
    std::vector<toolkit::ObjectId> written;
    bool read = false;
    {
      // Lives in its own block, so the saver is finished and gone before the removal below touches
      // the same collection.
      detail::SaveAllBsonAhead save(out.conn, out.target, [&out](const toolkit::Error& e) { out.SaveFailed(e); });
      read = detail::ReadBson(out.conn, tname, stages, [&](toolkit::BsonRef row) {
        const detail::BsonRow key(toolkit::FindBson(row, "_id"));
        double fte = 0, count = 0;
        // The sums stand at the top level of the row, beside "_id", so they are read from the row
        // and not from the key. Without sums both stay 0 and rowDoc leaves them out.
        if (sums) {
          toolkit::BsonFields top(row);
          fte = top.Find("fte").GetFloat64();
          count = top.Find("count").GetFloat64();
        }
        // The id is noted before the document is handed over, so no document can reach the
        // collection without being listed for removal.
        written.push_back(toolkit::ObjectId::New());
        save.Add(rowDoc(key, fte, count, written.back()));
      });
      // Runs whether or not the read succeeded: pending documents have to be settled before
      // success is answered or the removal starts.
      save.Finish();
    }
    if (read) return std::string(detail::kSuccess);
    // A read that failed before its first row has written nothing, so there is nothing to delete.
    if (!written.empty()) {
      std::vector<Value> ids(written.begin(), written.end());
      auto drop = out.conn.NewQuery();
      // Deletes by id, so documents that other writers put into the target stay.
      drop->From(out.target)->Delete()->Where(holdra::In("_id", std::move(ids)));
      // A failed removal is only printed; the second read goes on regardless.
      if (toolkit::Error e = drop->Exec(M())) toolkit::Println(e.Text());
      drop->Close();
    }
    // Puts back the error known before the attempt, so that a save failure among the removed
    // documents is not reported for the ones written next.
    out.firstSaveError = failedBefore;
  }
  // The first read when progress lines are wanted, otherwise the repeat after a failed one. It
  // collects the rows before anything is saved, so both error answers below leave no document from
  // this read.
  Rows read = detail::Pipe(out.conn, tname, stages);
  if (!read.cursor) return std::string(detail::kNoCursor);
  if (read.err) return std::string(detail::kFetchPrefix) + read.err.Text();

  // Reached only when the batched read failed and this repeat succeeded; the documents are built
  // by the same rowDoc, so they have the same shape.
  if (!progress) {
    std::vector<std::vector<std::uint8_t>> docs;
    docs.reserve(read.rows.size());
    for (const M& row : read.rows) {
      docs.push_back(rowDoc(detail::GroupOf(row), sums ? row.GetFloat64("fte") : 0,
                            sums ? row.GetFloat64("count") : 0, toolkit::ObjectId::New()));
    }
    detail::SaveAllBson(out.conn, out.target, docs, [&out](const toolkit::Error& e) { out.SaveFailed(e); });
    return std::string(detail::kSuccess);
  }

  // With progress lines, documents are saved one at a time, so each line follows the save of its
  // own row.
  Saver save(out.conn, out.target);
  std::int64_t counter = 2;
  for (const M& row : read.rows) {
    const M key = detail::GroupOf(row);
    M doc = M::Make();
    doc.Set("_id", Value(toolkit::ObjectId::New()));
    for (const std::string& f : fields) doc.Set(f, Value(key.GetString(f)));
    if (sums) {
      doc.Set("fte", Value(row.GetFloat64("fte")));
      doc.Set("count", Value(row.GetFloat64("count")));
    }
    doc.Set("classification", Value(classification(key)));
    if (vendors) {
      doc.Set("vendorname", Value(vendors->Of(key.GetString("supplierid"))));
      doc.Set("barriertype", Value(BarrierType(key.GetString("slainplace"), key.GetString("slaocircompliant"))));
    }
    // A failed save is recorded and the loop goes on; the row still gets its progress line, and
    // the answer remains success.
    if (toolkit::Error e = save.Save(Value(doc))) out.SaveFailed(e);
    toolkit::Println(counter++, "+++");
  }
  return std::string(detail::kSuccess);
}

// The same as a run step: its own connection into target.
std::string GroupedStep(const std::string& tname, const M& match, const std::vector<std::string>& fields,
                        const std::string& target) {
  // Open leaves its error text in fail, which becomes the step's answer when there is no
  // connection.
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  // out works over conn, so conn must outlive it; declaring conn first ensures that.
  StepOutput out{**conn, target, {}};
  return GroupedWithClassification(out, tname, match, fields, true, false);
}

// The access type is limited to the two values FMIClassification knows, so no group of this
// summary gets an empty classification. The supplier type must equal "FMI" exactly: "FMI_TPS" rows
// stay out and serve only as the source of vendor names.
M SummaryFMIMatch() {
  return M{{"active", Value("Y")},
           {"suppliertype", Value("FMI")},
           {"FMI_Access_Type", Value(M{{"$in", Value(List{Value("Direct"), Value("Third Party")})}})}};
}

// The common body of the three dependency steps: it opens the connection, while the specification
// supplies the key fields and the target collection.
std::string DependencySummary(const edition::generate::SummarySpec& spec, const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  return edition::generate::SummaryFamily(**conn, tname, spec);
}

}  // namespace

std::string OCIRGroup(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  return ::edition::generate::OCIRGroupOn(**conn, tname, "GroupRawOCIRTranche_temp");
}

std::string MasterFilter(const std::string& tname) {
  return GroupedStep(tname, M{{"active", Value("Y")}}, MasterFilterFields(), "MasterFilter_temp");
}

std::string MasterFilterOn(StepOutput& out, const std::string& tname) {
  // The route's grouping: processname too, no sums, a progress line per row.
  std::vector<std::string> fields = MasterFilterFields();
  // Works on a copy, so the shared list keeps its twenty fields. Position 12 lies between
  // parentprocessname (11) and pfpcritical (12), which moves to 13.
  fields.insert(fields.begin() + 12, "processname");
  return GroupedWithClassification(out, tname, M{{"active", Value("Y")}}, fields, false, true);
}

std::string SummaryFMI(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  StepOutput out{**conn, "SummaryFMI_temp", {}};
  return SummaryFMIOn(out, tname);
}

// The vendors are read first, and a failure there is the answer before any document is written.
// The map is passed by pointer and stays alive until the grouping returns.
std::string SummaryFMIOn(StepOutput& out, const std::string& tname) {
  Vendors vendors = ReadVendors(out.conn, tname);
  if (!vendors.failure.empty()) return vendors.failure;
  return GroupedWithClassification(out, tname, SummaryFMIMatch(), SummaryFMIFields(), true, false, &vendors);
}

Vendors ReadVendors(holdra::IConnection& conn, const std::string& raw) {
  Vendors v;
  // Grouping by the pair reduces the raw rows to one row per distinct subgroup and supplier name.
  List stages{Stage("$match", Value(M{{"suppliertype", Value("FMI_TPS")}})),
              Stage("$group", Value(M{{"_id", Value(detail::GroupKey({"subgroupid", "suppliername"}))}}))};
  Rows read = detail::Pipe(conn, raw, stages);
  if (!read.cursor) {
    v.failure = "Cursor Not initialized..";
    return v;
  }
  if (read.err) {
    v.failure = std::string(detail::kFetchPrefix) + read.err.Text();
    return v;
  }
  // Counts distinct pairs, not subgroups: a subgroup with two supplier names adds 2 here but has
  // one entry in the map.
  v.rows = read.rows.size();
  for (const M& row : read.rows) {
    const M key = detail::GroupOf(row);
    v.bySubgroup[key.GetString("subgroupid")] = key.GetString("suppliername");
  }
  return v;
}

// Uses find and not the index operator, which would insert an empty entry for an unknown id and
// cannot be used in a const method.
std::string Vendors::Of(const std::string& supplierid) const {
  auto it = bySubgroup.find(supplierid);
  return it == bySubgroup.end() ? std::string() : it->second;
}

// The first text decides before the second is looked at: "N" with "Y" gives "No SLA", and so does
// an empty or lower-case "y" slainplace.
std::string BarrierType(const std::string& slainplace, const std::string& slaocircompliant) {
  if (slainplace != "Y") return "No SLA";
  return slaocircompliant == "Y" ? "" : "Non-Compliant SLA";
}

// The steps below pick their entry by position, so the order of the three must not change without
// them.
const std::vector<edition::generate::SummarySpec>& SummarySpecs() {
  static const std::vector<edition::generate::SummarySpec> specs = {
      {"IGS",
       {"receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
        "categoryname_", "productfunction", "cefcritical", "suppliertype", "subgroupid",
        "functionname", "parentprocessname", "processname", "servicedescription", "pfpcritical",
        "slaid", "slainplace", "slaocircompliant", "functiontype"},
       true,
       "SummaryIntra_temp"},
      {"TPS",
       {"receivercountry", "receiverlegalentity", "suppliercountry", "legalcontractsignatory",
        "categoryname_", "functionname", "productfunction", "cefcritical", "suppliertype",
        "subgroupid", "parentprocessname", "processname", "servicedescription", "pfpcritical",
        "contractid", "suppliername", "contractresolutioncritical", "contractavailable",
        "contractresolutionlangproofed", "contractmeetspra", "functiontype", "servicerefid"},
       false,
       "SummaryExternal_temp"},
      {"Teams",
       {"receivercountry", "receiverlegalentity", "categoryname_", "cefcritical", "suppliertype",
        "subgroupid", "functiontype", "parentprocessname", "processname", "productfunction",
        "servicedescription", "pfpcritical", "doi", "servicerefid"},
       true,
       "SummaryInentity_temp"}};
  return specs;
}

std::string SummaryIntra(const std::string& tname) { return DependencySummary(SummarySpecs()[0], tname); }

std::string SummaryExternal(const std::string& tname) { return DependencySummary(SummarySpecs()[1], tname); }

std::string SummaryInentity(const std::string& tname) { return DependencySummary(SummarySpecs()[2], tname); }

std::string SummaryInentityOn(holdra::IConnection& conn, const std::string& tname,
                              const std::string& target) {
  // A copy, because the shared specification must keep its own target for the run's step; only the
  // target differs, the key fields are the same.
  edition::generate::SummarySpec spec = SummarySpecs()[2];
  spec.target = target;
  return edition::generate::SummaryFamily(conn, tname, spec);
}

}  // namespace live::generate
