// The steps that shape grouped rows in the process and save them one by one:
// the FMI map tooltip table and the building locations.
#include <map>
#include <string>
#include <vector>

#include "holdra/cursor.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"
#include "toolkit/fmt.h"

namespace live::widgets {

namespace {

using detail::FieldRefs;
using detail::KeyText;
using detail::Stage;
using detail::Texts;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kFmiTarget = "TooltipMapFMI_temp";
constexpr const char* kBuildingTarget = "BuildingLocation_temp";

// "Internal" for direct access, "External" for access through a third party;
// "Direct" when the receiver is the supplier itself.
std::string Classify(const M& key) {
  const bool internal = KeyText(key, "FMI_Access_Type") == "Direct";
  const std::string receiver = KeyText(key, "receivercountry") + KeyText(key, "receiverlegalentity");
  const std::string supplier = KeyText(key, "suppliercountry") + KeyText(key, "supplierlegalentity");
  return std::string(internal ? "Internal" : "External") +
         (receiver == supplier ? " Direct" : " Indirect");
}

}  // namespace

std::string TooltipMapFMIOn(generate::StepOutput& out, const std::string& raw, const FmiTooltipForm& form) {
  holdra::IConnection& c = out.conn;
  generate::Vendors vendors = generate::ReadVendors(c, raw);
  if (!vendors.failure.empty()) return vendors.failure;
  toolkit::Println(static_cast<std::int64_t>(vendors.rows));

  std::vector<std::string> keys = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "categoryname_", "suppliertype", "functionname", "parentprocessname", "suppliername",
      "legalcontractsignatory", "FMI_CATEGORY_NAME", "FMI_Access_Type", "supplierid",
      "subgroupid"};
  if (form.withFmiCountry) keys.push_back("FMi_Country_name");
  M match{{"active", Value("Y")},
          {"suppliertype", Value("FMI")},
          {"FMI_Access_Type", Value(M{{"$in", Value(Texts({"Direct", "Third Party"}))}})}};
  M group{{"_id", Value(FieldRefs(keys))},
          {"fte", Value(M{{"$sum", Value("$servicefte")}})},
          {"FMI_Transaction_Amount", Value(M{{"$sum", Value("$FMI_Transaction_Amount")}})},
          {"FMI_Transaction_Volume", Value(M{{"$sum", Value("$FMI_Transaction_Volume")}})}};
  detail::PipeRows fmi =
      detail::RunPipe(c, raw, List{Stage("$match", Value(match)), Stage("$group", Value(group))});
  if (fmi.noCursor) return std::string(detail::kNoCursor);
  if (fmi.err) return "115. " + fmi.err.Text();
  toolkit::Println(static_cast<std::int64_t>(fmi.rows.size()));

  // The step builds its rows with new ids: rows left by an interrupted run
  // would otherwise stay beside them.
  if (toolkit::Error e = detail::ClearStaging(c, out.target)) return e.Text();
  // A thousand rows a write: one commit per row made this step wait on the
  // store's durable writes once per dependency.
  detail::BatchedInsert insert(c, out.target);
  for (const M& row : fmi.rows) {
    const M key = row.Get("_id").ToMap();
    M rec{{"_id", Value(toolkit::ObjectId::New())}};
    for (const auto& [k, v] : key.entries()) rec.Set(k, v);
    rec.Set("vendorname", Value(vendors.Of(KeyText(key, "supplierid"))));
    rec.Set("classification", Value(Classify(key)));
    rec.Set("fte", form.floatFte ? Value(row.GetFloat64("fte")) : row.Get("fte"));
    rec.Set("FMI_Transaction_Amount", Value(row.GetFloat64("FMI_Transaction_Amount")));
    rec.Set("FMI_Transaction_Volume", Value(row.GetFloat64("FMI_Transaction_Volume")));
    if (!insert.Add(rec)) break;
  }
  if (toolkit::Error e = insert.Finish()) {
    out.SaveFailed(e);
    return e.Text();
  }
  return std::string(detail::kSuccess);
}

std::string TooltipMapFMI(const std::string& raw) {
  detail::StepConnection sc;
  if (sc.Error()) return sc.Error().Text();
  generate::StepOutput out{sc.Conn(), kFmiTarget, {}};
  return TooltipMapFMIOn(out, raw, FmiTooltipForm{});
}

std::string BuildingLocationOn(generate::StepOutput& out, const std::string& fte, bool strictReads) {
  holdra::IConnection& c = out.conn;
  // Reads the whole of a query. The step goes on with what it read when a
  // read fails; the hand-run route stops with the failure's text.
  auto readAll = [&](const std::shared_ptr<holdra::IQuery>& q, std::vector<M>& rows) -> std::string {
    auto cur = q->Cursor(M());
    std::string failure;
    if (cur.err || !cur.value) {
      failure = std::string(detail::kNoCursor);
    } else {
      if (toolkit::Error e = holdra::FetchInto(*cur.value, rows, 0, false)) failure = e.Text();
      cur.value->Close();
    }
    q->Close();
    return strictReads ? failure : std::string();
  };

  // Coordinates per country for buildings named "NULL".
  std::vector<M> masterNull;
  auto qNull = c.NewQuery();
  qNull->From("MasterNull");
  if (std::string f = readAll(qNull, masterNull); !f.empty()) return f;

  std::vector<M> combos;
  auto qFte = c.NewQuery();
  qFte->Group("buildingname", "country", "latitude", "longitude")->From(fte);
  if (std::string f = readAll(qFte, combos); !f.empty()) return f;

  if (toolkit::Error e = detail::ClearStaging(c, out.target)) return e.Text();
  auto save = detail::OpenSave(c, out.target);
  for (const M& row : combos) {
    const M key = row.Get("_id").ToMap();
    M rec{{"_id", Value(toolkit::ObjectId::New())}};
    const std::string name = KeyText(key, "buildingname");
    if (name == "NULL") {
      const std::string country = KeyText(key, "country");
      for (const M& mn : masterNull) {
        if (KeyText(mn, "buildingname") != name || KeyText(mn, "country") != country) continue;
        rec.Set("buildingname", Value(KeyText(mn, "buildingname")));
        rec.Set("country", Value(KeyText(mn, "country")));
        rec.Set("latitude", Value(mn.GetFloat64("latitude")));
        rec.Set("longitude", Value(mn.GetFloat64("longitude")));
      }
    } else {
      rec.Set("buildingname", Value(name));
      rec.Set("country", Value(KeyText(key, "country")));
      rec.Set("latitude", Value(key.GetFloat64("latitude")));
      rec.Set("longitude", Value(key.GetFloat64("longitude")));
    }
    if (toolkit::Error e = detail::SaveRow(*save, rec)) {
      toolkit::Println(e.Text());
      out.SaveFailed(e);
    }
  }
  save->Close();
  return std::string(detail::kSuccess);
}

std::string BuildingLocation(const std::string& fte) {
  detail::StepConnection sc;
  if (sc.Error()) return sc.Error().Text();
  generate::StepOutput out{sc.Conn(), kBuildingTarget, {}};
  return BuildingLocationOn(out, fte, false);
}

}  // namespace live::widgets
