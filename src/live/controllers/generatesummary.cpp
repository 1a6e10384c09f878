// Bodies of the hand-run summary rebuilds: in-entity summaries per country
// and legal entity, FMI dependency groups.
#include <charconv>
#include <climits>
#include <limits>
#include <unordered_map>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "holdra/cursor.h"
#include "holdra/query.h"
#include "edition/helper/partskey.h"
#include "live/controllers/generate_routes.h"
#include "live/widgets/handtables.h"
#include "live/widgets/summarytally.h"
#include "live/generate/cefmenu.h"
#include "live/generate/steps.h"
#include "live/models/models.h"
#include "live/widgets/steps.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/result.h"
#include "wendle/context.h"

namespace live::gen {

using toolkit::Value;

Value InentitySummary(Call& c) {
  const bool perEntity = c.route == "ManualSummaryInentityLegal";
  bool readFailed = false;
  std::string text;
  toolkit::Error failure =
      BuildAndPublish(c.conn, perEntity ? "SummaryInentityLegal" : "SummaryInentityCountry",
                      [&](const std::string& scratch) {
                        text = widgets::InentitySummaryOn(perEntity, c.conn, scratch, &readFailed);
                        return text == "sukses" ? toolkit::Error() : toolkit::Error::New(text);
                      });
  if (!failure) return Value("sukses");
  // Read failures answer in the envelope, a failed save as its bare text.
  if (readFailed) return FailIn(Form::Result, failure.Text());
  return Value(failure.Text());
}

Value ManualSummaryFMI(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "SummaryFMI", [&](const std::string& scratch) {
    generate::StepOutput out{c.conn, scratch, {}};
    const std::string text = generate::SummaryFMIOn(out, "RawOCIRTranche");
    if (text != "success") return toolkit::Error::New(text);
    return out.firstSaveError;
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

}  // namespace live::gen

// ---- per-country summaries of the dependency groups (receiver / supplier side) ----

namespace live::gen {

namespace {

using toolkit::List;
using toolkit::M;

using summary::SideSpec;
using summary::IntraSpec;
using summary::ExternalSpec;
using summary::Int;

const SideSpec* SpecOf(const std::string& route) {
  static const std::map<std::string, SideSpec, std::less<>> specs = {
      {"ManualSummaryIntraReceiver", IntraSpec(false, false)},
      {"ManualSummaryIntraSupplier", IntraSpec(false, true)},
      {"ManualSummaryFMIReceiver", IntraSpec(true, false)},
      {"ManualSummaryFMISupplier", IntraSpec(true, true)},
      {"ManualSummaryExternalReceiver", ExternalSpec(false)},
      {"ManualSummaryExternalSupplier", ExternalSpec(true)},
  };
  auto it = specs.find(route);
  return it == specs.end() ? nullptr : &it->second;
}

}  // namespace

Value SideSummary(Call& c) {
  const SideSpec* s = SpecOf(c.route);
  if (!s) return c.Fail("no summary for " + c.route);
  bool readFailed = false;
  toolkit::Error failure = BuildAndPublish(c.conn, s->final, [&](const std::string& scratch) {
    widgets::TableBuild b = widgets::SideSummaryOn(c.conn, *s, s->source, scratch);
    readFailed = b.readFailed;
    return b.err;
  });
  if (!failure) return Value(s->answer);
  if (readFailed) return FailIn(Form::Result, failure.Text());
  return Value(failure.Text());
}

}  // namespace live::gen

// ---- view-tab filter master, CPO master and summary ----

namespace live::gen {

Value MasterFilterTab(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "MasterFilterTab", [&](const std::string& scratch) {
    return widgets::MasterFilterTabOn(c.conn, "RawOCIRTranche", scratch);
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

Value MasterCPO(Call& c) {
  // "$out" replaces the collection whole, and leaves it when the aggregation fails.
  if (toolkit::Error e = widgets::MasterCPOOn(c.conn, "RawOCIRTranche", "MasterCPO")) return c.Fail(e.Text());
  return Value("success");
}

Value ManualSummaryCPO2(Call& c) {
  bool readFailed = false;
  // Built as "SummaryCPO_new", then put in place as "SummaryCPO", the name the
  // CPO status report reads.
  toolkit::Error failure = BuildAndPublishAs(c.conn, "SummaryCPO_new", "SummaryCPO", [&](const std::string& scratch) {
    widgets::TableBuild b = widgets::SummaryCPOOn(c.conn, "MasterCPO", scratch);
    readFailed = b.readFailed;
    return b.err;
  });
  if (!failure) return Value("success");
  if (readFailed) return FailIn(Form::Result, failure.Text());
  return Value(failure.Text());
}

}  // namespace live::gen

// ---- CEF assessment menu from the products of the raw records ----

namespace live::gen {

namespace {

std::string TrimWhite(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// "-" removed and "&" made a blank, after trimming.
std::string CleanMenuName(const std::string& name) {
  std::string out;
  for (char ch : TrimWhite(name)) {
    if (ch == '-') continue;
    out += ch == '&' ? ' ' : ch;
  }
  return out;
}

// Reads the product ids of the raw records (generate::CefProductIds) and
// the CEF rows of those products; rawNarrow and cefMatch narrow both to one
// country.
toolkit::Error ReadCefRows(holdra::IConnection& conn, const M& rawNarrow, const M& cefMatch, std::vector<M>& out) {
  const generate::ProductIds ids = generate::CefProductIds(conn, "RawOCIRTranche", rawNarrow);
  if (!ids.cursor) return toolkit::Error::New("Cursor Not initialized..");
  if (ids.err) return toolkit::Error::New(std::string(kFetchPrefix) + ids.err.Text());
  List idList(ids.ids);
  M match = cefMatch;
  match.Set("subgroupid", Value(M{{"$in", Value(idList)}}));
  M group = M::Make();
  for (const char* f : {"regionname", "countryname", "receiverlegalentity", "categoryname", "subgroupname",
                        "isactive", "criticalind", "subgroupid"}) {
    group.Set(f, Value(std::string("$") + f));
  }
  Read rows = Pipe(conn, "rawcefreport", List{Stage("$match", Value(match)), Stage("$group", Value(M{{"_id", Value(group)}}))});
  if (rows.noCursor) return toolkit::Error::New("Cursor Not initialized..");
  if (rows.err) return toolkit::Error::New(std::string(kFetchPrefix) + rows.err.Text());
  for (const M& r : rows.rows) out.push_back(r.Get("_id").ToMap());
  return {};
}

}  // namespace

Value ManualCEFAssessmentMenu(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "CEFAssessmentMenu", [&](const std::string& scratch) -> toolkit::Error {
    std::vector<M> rows;
    if (toolkit::Error e = ReadCefRows(c.conn, M::Make(), M::Make(), rows)) return e;
    generate::StepOutput out{c.conn, scratch, {}};
    generate::SaveCefMenu(out, generate::CefMenuRecords(rows, {CleanMenuName, false}));
    return out.firstSaveError;
  });
  if (failure) return c.Fail(failure.Text());
  return Value("oke");
}

Value Testcefmenu(Call& c) {
  Value payload;
  if (toolkit::Error e = c.k.GetPayloadValue(payload)) return Value(e.Text());
  // The country is text only: an object or a list is no valid request, so
  // no operator can reach the conditions.
  const M body = payload.ToMap();
  const Value country = body.Get("ReceivingCountry");
  if (!country.IsNil() && !country.AsString()) {
    return Value(std::string("Payload Decode Error: ReceivingCountry must be a text"));
  }
  const std::string name = country.AsString() ? *country.AsString() : std::string();
  std::vector<M> rows;
  if (toolkit::Error e = ReadCefRows(c.conn, M{{"receivercountry", Value(name)}},
                                     M{{"countryname", Value(name)}}, rows)) {
    return Value(e.Text());
  }
  List out = List::Make();
  for (const edition::CEFMenuModel& r : generate::CefMenuRecords(rows, {generate::ProductFunction, false})) {
    List details = List::Make();
    for (const edition::DetailsFields& d : r.Details) {
      List products = List::Make();
      for (const edition::DetailsProducts& p : d.DetailsProduct) {
        products.push_back(Value(M{{"Field", Value(p.Field)}, {"Status", Value(p.Status)}}));
      }
      details.push_back(Value(M{{"DetailsProduct", Value(products)}, {"Categoryname", Value(d.Categoryname)},
                                {"Cef", Int(d.Cef)}, {"Noncef", Int(d.Noncef)}}));
    }
    out.push_back(Value(M{{"Region", Value(r.Region)}, {"Country", Value(r.Country)}, {"Legal", Value(r.Legal)},
                          {"Details", Value(details)}}));
  }
  return Value(out);
}

Value Testcefmenufield(Call& c) {
  std::vector<M> rows;
  if (toolkit::Error e = ReadCefRows(c.conn, M::Make(), M::Make(), rows)) {
    return Value(e.Text());
  }
  // Every menu record lists every category with every product name.
  const auto records = generate::CefMenuRecords(rows, {[](const std::string& n) { return n; }, false});
  List out = List::Make();
  if (!records.empty()) {
    for (const edition::DetailsFields& d : records.front().Details) {
      List products = List::Make();
      for (const edition::DetailsProducts& p : d.DetailsProduct) products.push_back(Value(M{{"field", Value(p.Field)}}));
      out.push_back(Value(M{{"Categoryname", Value(d.Categoryname)}, {"product", Value(products)}}));
    }
  }
  return Value(out);
}

}  // namespace live::gen

// ---- CEF assessment chart of the raw records' products ----

namespace live::gen {

namespace {

// An amount of a report row: a 32-bit integer as it is, anything else read
// as a number rounded to two decimals (0 when it is none).
double ChartAmount(const M& row, const char* field) {
  const Value v = row.Get(field);
  if (const std::int32_t* i = v.AsInt32()) return *i;
  return toolkit::ToFloat64(v, 2, toolkit::RoundAuto);
}

struct ChartKey {
  std::vector<std::string> parts;  // the ten texts, carried beside the joined key
  double amounts[5] = {0, 0, 0, 0, 0};
  std::int64_t subgroupid = 0;
  std::string ceo, delegate;
};

}  // namespace

Value CEFAssessment(Call& c) {
  static const char* const criteria[] = {
      "firmspecificestimatedmarketforretailfunctions", "firmspecificestimatedmarketfornonretailfunctions",
      "firmspecificliabilities", "natureoffunctionimpact#ofcustomeraccounts",
      "natureoffunctionimpact#ofcustomerscounterparties", "natureoffunctionsupplyside#alternativeproviders"};
  static const char* const amounts[] = {"firmspecificassets", "firmspecificcommittedfacilitiesvalue",
                                        "firmspecifictradevolume", "firmspecifictradevalue",
                                        "firmspecificnotionaloutstandinginbookinglocation"};
  toolkit::Error failure = BuildAndPublish(c.conn, "CEFAssessmentChart", [&](const std::string& scratch) -> toolkit::Error {
    Read subs = Pipe(c.conn, "RawOCIRTranche",
                     List{Stage("$match", Value(M{{"functiontype", Value("Product")}})),
                          Stage("$group", Value(M{{"_id", Value(M{{"subgroupid", Value("$subgroupid")},
                                                                   {"cefcritical", Value("$cefcritical")}})}}))});
    if (subs.noCursor) return toolkit::Error::New("Cursor Not initialized..");
    if (subs.err) return toolkit::Error::New(std::string(kFetchPrefix) + subs.err.Text());
    List ids = List::Make();
    std::map<std::int64_t, std::string> flag;
    for (const M& r : subs.rows) {
      const M id = r.Get("_id").ToMap();
      ids.push_back(Value(id.GetString("subgroupid")));
      flag[id.GetInt("subgroupid")] = id.GetString("cefcritical");
    }
    Read rows = Pipe(c.conn, "rawcefreport",
                     List{Stage("$match", Value(M{{"subgroupid", Value(M{{"$in", Value(ids)}})}}))});
    if (rows.noCursor) return toolkit::Error::New("Cursor Not initialized..");
    if (rows.err) return toolkit::Error::New(std::string(kFetchPrefix) + rows.err.Text());

    std::vector<std::string> order;
    std::map<std::string, ChartKey> keys;
    for (const M& r : rows.rows) {
      std::vector<std::string> parts = {r.GetString("countryname"), r.GetString("receiverlegalentity"),
                                        r.GetString("categoryname"), generate::ProductFunction(r.GetString("subgroupname"))};
      for (const char* f : criteria) parts.push_back(r.GetString(f));
      std::string joined = parts[0];
      for (std::size_t i = 1; i < parts.size(); ++i) joined += "~" + parts[i];
      auto [it, fresh] = keys.try_emplace(joined);
      if (fresh) {
        it->second.parts = parts;
        order.push_back(joined);
      }
      for (int i = 0; i < 5; ++i) it->second.amounts[i] += ChartAmount(r, amounts[i]);
      it->second.subgroupid = r.GetInt("subgroupid");
      it->second.ceo = r.GetString("ceo");
      it->second.delegate = r.GetString("delegate");
    }
    auto save = c.conn.NewQuery();
    save->From(scratch)->SetConfig(holdra::ConfigMultiExec, Value(true))->Save();
    for (const std::string& joined : order) {
      const ChartKey& k = keys[joined];
      live::CEFAssessmentModel rec;
      rec.Id = toolkit::ObjectId::New();
      rec.Receivercountry = k.parts[0];
      rec.Receiverlegalentity = k.parts[1];
      rec.Categoryname = k.parts[2];
      rec.Subgroupname = k.parts[3];
      rec.Retailfunctions = k.parts[4];
      rec.Nonretailfunctions = k.parts[5];
      rec.Liabilities = k.parts[6];
      rec.Customeraccounts = k.parts[7];
      rec.Customerscounterparties = k.parts[8];
      rec.Alternativeproviders = k.parts[9];
      rec.Sbgroupid = k.subgroupid;
      auto f = flag.find(k.subgroupid);
      rec.Status = f != flag.end() && f->second == "Y" ? "Yes" : "No";
      rec.Assets = k.amounts[0];
      rec.Committedfacilities = k.amounts[1];
      rec.Tradevolume = k.amounts[2];
      rec.Tradevalue = k.amounts[3];
      rec.Notionaloutstandingbookinglocation = k.amounts[4];
      rec.Ceo = k.ceo;
      rec.Delegate = k.delegate;
      if (toolkit::Error e = save->Exec(M{{"data", Value(rec)}})) {
        save->Close();
        return e;
      }
    }
    save->Close();
    return {};
  });
  if (failure) return c.Fail(failure.Text());
  return Value("oke");
}

}  // namespace live::gen

// ---- corrections of the stored CEF data, in place ----

namespace live::gen {

namespace {

constexpr const char* kCorrectedCategories[] = {"Transaction Banking", "Retail Products"};

// A signed decimal integer ("+" or "-", then digits); 0 when the text is no
// such number, the nearest 64-bit limit when it is out of range.
std::int64_t SubgroupIdOf(std::string_view text) {
  std::string_view digits = text;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return 0;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (end != digits.data() + digits.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return digits.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                 : std::numeric_limits<std::int64_t>::max();
  }
  if (ec != std::errc()) return 0;
  return v;
}

// An id as the report rows hold it: 32 bits where it fits.
Value StoredId(std::int64_t id) {
  if (id >= std::numeric_limits<std::int32_t>::min() && id <= std::numeric_limits<std::int32_t>::max()) {
    return Value(std::int32_t(id));
  }
  return Value(id);
}

// Whole documents (or the fields named) of coll that pass where.
Read ReadWhere(holdra::IConnection& conn, const std::string& coll, const std::vector<std::string>& fields,
               holdra::Filter where) {
  auto q = conn.NewQuery();
  if (!fields.empty()) q->Select(fields);
  q->From(coll)->Where(holdra::And(std::move(where)));
  return FetchAll(q);
}

holdra::Filter InCorrectedCategories(const std::string& field) {
  return holdra::In(field, std::vector<Value>{Value(kCorrectedCategories[0]), Value(kCorrectedCategories[1])});
}

// Writes every document back whole under its own "_id", going on past a
// failed write; gives the first failure.
toolkit::Error WriteBack(holdra::IConnection& conn, const std::string& coll, const std::vector<M>& docs,
                         const std::function<void(M&)>& change) {
  auto save = conn.NewQuery();
  save->From(coll)->SetConfig(holdra::ConfigMultiExec, Value(true))->Save();
  toolkit::Error first;
  for (M doc : docs) {
    change(doc);
    if (toolkit::Error e = save->Exec(M{{"data", Value(doc)}})) {
      toolkit::Println(e.Text());
      if (!first) first = e;
    }
  }
  save->Close();
  return first;
}

// How a corrected report row stores its subgroup id.
enum class IdKind {
  Text,     // as the raw record holds it (the CEF menu and chart select
            // report rows whose id is the raw records' text); 0 as "0"
  Integer,  // as a number; a row with no non-zero raw id keeps its own
};

// The raw records' subgroup ids, then every report row of coll of the two
// categories with its id set from them. Writes nothing when either read
// gave no cursor or the raw read failed.
Value CorrectSubgroupIds(Call& c, const std::string& coll, IdKind kind) {
  const bool keepOwn = kind == IdKind::Integer;
  Read raw = ReadWhere(c.conn, "RawOCIRTranche", {"receivercountry", "subgroupid", "categoryname_", "productfunction"},
                       InCorrectedCategories("categoryname_"));
  if (raw.noCursor || raw.err) return c.Fail(ReadFailure(raw, kFetchPrefix));
  struct RawId {
    std::int64_t number = 0;
    std::string text;
  };
  std::unordered_map<std::string, RawId> ids;
  for (const M& r : raw.rows) {
    const std::string text = r.GetString("subgroupid");
    // The key's fields kept apart: rows whose texts only join alike stay two.
    ids[edition::PartsKey({r.GetString("receivercountry"), r.GetString("categoryname_"),
                           r.GetString("productfunction")})] = RawId{SubgroupIdOf(text), text};
  }
  Read target = ReadWhere(c.conn, coll, {}, InCorrectedCategories("categoryname"));
  if (target.noCursor) return c.Fail(std::string(kNoCursor));
  // A failed fetch: the rows fetched before it are still corrected.
  if (target.err) toolkit::Println(target.err.Text());
  toolkit::Error failure = WriteBack(c.conn, coll, target.rows, [&](M& doc) {
    const std::string key = edition::PartsKey({doc.GetString("countryname"), doc.GetString("categoryname"),
                                               generate::ProductFunction(doc.GetString("subgroupname"))});
    auto it = ids.find(key);
    std::int64_t id = it == ids.end() ? 0 : it->second.number;
    if (kind == IdKind::Text) {
      doc.Set("subgroupid", Value(id == 0 ? std::string("0") : it->second.text));
      return;
    }
    if (id == 0 && keepOwn) id = doc.GetInt("subgroupid");
    doc.Set("subgroupid", StoredId(id));
  });
  if (target.err) return c.Fail(std::string(kFetchPrefix) + target.err.Text());
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

}  // namespace

Value ChangeSubgroupid(Call& c) { return CorrectSubgroupIds(c, "rawcefreport", IdKind::Text); }

Value SubgroupidDataCef(Call& c) { return CorrectSubgroupIds(c, "datacefreport", IdKind::Integer); }

Value ManualUpdateCategory(Call& c) {
  Read target = ReadWhere(c.conn, "_productnamecef", {}, holdra::In("_id.categoryname_", "Transaction Banking"));
  if (target.noCursor) return c.Fail(std::string(kNoCursor));
  toolkit::Error failure = WriteBack(c.conn, "_productnamecef", target.rows, [](M& doc) {
    if (doc.Get("_id").ToMap().GetString("cefcritical") == "N") doc.Set("cefcritical", Value("Y"));
  });
  if (target.err) return c.Fail(std::string(kFetchPrefix) + target.err.Text());
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

}  // namespace live::gen
