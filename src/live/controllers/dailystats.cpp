/*
 * Builds the two rated progress grids and serves the page with its saved definitions. Both grids
 * run through Report, which opens the frame, decodes the request, loads the colour thresholds and
 * hands a Rater to the grid's own body. That body picks a collection by which filters are set,
 * turns each record or group into a row with Rater::Row, and ends with a total. The Rater is the
 * shared state: it gathers the totals as rows are made, so TotalRow has to come after the last
 * Row. A failed read answers with the failure in place of rows.
 */
#include "live/controllers/dailystats.h"

#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/owned.h"
#include "edition/routes/pages.h"
#include "live/helper/format.h"
#include "live/models/models.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
namespace r = edition::routes;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// A letter is raised at the start and after any character that is not a letter, digit, underscore
// or byte from 0x80 up. Thus "one-two" becomes "One-Two", but "a_b" becomes "A_b" and "1st" stays
// as it is. Other letters keep their case.
std::string TitleCase(const std::string& flag) {
  std::string out = flag;
  bool start = true;
  for (char& c : out) {
    // The character functions accept only unsigned char values (or EOF), so a plain char that is
    // negative must be converted first. Bytes from 0x80 up count as part of a word, so a letter
    // after a multi-byte character is not raised.
    const unsigned char u = static_cast<unsigned char>(c);
    const bool word = std::isalnum(u) || c == '_' || u >= 0x80;
    if (start && std::isalpha(u)) c = static_cast<char>(std::toupper(u));
    start = !word;
  }
  return out;
}

namespace {

constexpr const char* kOne = "ReportDailyStatsOne";
constexpr const char* kTwo = "ReportDailyStatsTwo";
constexpr const char* kThree = "ReportDailyStatsThree";
constexpr const char* kFour = "ReportDailyStatsFour";
constexpr std::string_view kNoCursorText = "Cursor Not initialized..";

// The position in this array is the index into both arrays of Figures, and the name is the prefix
// of the fields read ("TPSMAPPED") and of the columns written ("TPSColumn0").
constexpr std::array<const char*, 4> kDailyKinds = {"TPS", "Systems", "Teams", "FMI"};
// The sums of the grouping stage, in the stage's order.
constexpr std::array<const char*, 12> kFigures = {
    "TPSCONFIRMED",     "TPSMAPPED",      "TPSVALIDATED",   "SystemsMAPPED",
    "SystemsVALIDATED", "SystemsCONFIRMED", "TeamsVALIDATED", "TeamsMAPPED",
    "TeamsCONFIRMED",   "FMIMAPPED",      "FMIVALIDATED",   "FMICONFIRMED"};

// The mapped and the chosen second figure of each kind.
struct Figures {
  std::array<double, 4> mapped{};
  std::array<double, 4> second{};
};

// What one request rates and adds up with: the figure set, the two
// thresholds that decide, and the running totals of its rows.
class Rater {
 public:
  // The flag is used twice. Compared exactly with "validated" it picks the second figure, any
  // other text giving the confirmed one; in title case it names the thresholds, so "validated"
  // looks up "ValidatedRed" and "ValidatedGreen".
  Rater(const std::string& flag, const std::map<std::string, double>& colors)
      : validated_(flag == "validated") {
    const std::string set = TitleCase(flag);
    red_ = Lookup(colors, set + "Red");
    green_ = Lookup(colors, set + "Green");
  }

  // Works on grouped sums and on stored records alike, because SumsGroup keeps the field names of
  // the records it adds up.
  Figures Read(const M& doc) const {
    Figures f;
    for (std::size_t i = 0; i < kDailyKinds.size(); ++i) {
      const std::string k = kDailyKinds[i];
      f.mapped[i] = doc.GetFloat64(k + "MAPPED");
      f.second[i] = doc.GetFloat64(k + (validated_ ? "VALIDATED" : "CONFIRMED"));
    }
    return f;
  }

  // A group row, added to the totals.
  M Row(const std::string& label, double general, double detail, const Figures& f) {
    // Making a row changes the totals, so each row of the grid may be made only once.
    total_.general += general;
    total_.detail += detail;
    for (std::size_t i = 0; i < kDailyKinds.size(); ++i) {
      total_.figures.mapped[i] += f.mapped[i];
      total_.figures.second[i] += f.second[i];
    }
    return Shape(label, general, detail, f);
  }

  // The row of the totals, its percentages computed from the summed figures.
  M TotalRow(const std::string& label) const {
    // Adding up first weighs the rows by size: 50 of 100 and 10 of 10 are rated as 60 of 110, not
    // as the mean of the two percentages.
    return Shape(label, total_.general, total_.detail, total_.figures);
  }

 private:
  // A threshold that was not loaded counts as 0.
  static double Lookup(const std::map<std::string, double>& colors, const std::string& key) {
    auto it = colors.find(key);
    return it == colors.end() ? 0 : it->second;
  }

  // For each kind Column0 is the mapped figure, Column1 the second one and Column2 the percentage
  // of the two. The "All" columns come from the id counts instead. Total ignores those: with
  // mapped 40, 10, 30, 20 and second 20, 10, 15, 5 it is the percentage of 50 against 100.
  M Shape(const std::string& label, double general, double detail, const Figures& f) const {
    M row = M::Make();
    row.Set("Label", Value(label));
    double sumM = 0, sumV = 0;
    for (std::size_t i = 0; i < kDailyKinds.size(); ++i) {
      const std::string k = kDailyKinds[i];
      row.Set(k + "Column0", Value(f.mapped[i]));
      row.Set(k + "Column1", Value(f.second[i]));
      row.Set(k + "Column2", Value(PercentageValue(f.second[i], f.mapped[i])));
      sumM += f.mapped[i];
      sumV += f.second[i];
    }
    row.Set("AllColumn0", Value(general));
    row.Set("AllColumn1", Value(detail));
    row.Set("AllColumn2", Value(PercentageValue(detail, general)));
    const double total = PercentageValue(sumV, sumM);
    row.Set("Total", Value(total));
    // The colour follows Total alone. Only the red and green thresholds of the set go in; the
    // amber ones that GetMasterColor also loads are not used here.
    row.Set("RAG", Value(edition::BaseController::GetColor(total, red_, 0, green_)));
    return row;
  }

  bool validated_;
  double red_ = 0, green_ = 0;
  struct {
    double general = 0, detail = 0;
    Figures figures;
  } total_;
};

// The thresholds of every figure set: `_id` + "Red", "Amber", "Green". A
// failed read leaves `failure` saying why (the rows cannot be rated then).
std::map<std::string, double> GetMasterColor(const edition::BaseController& base,
                                             std::string& failure) {
  std::map<std::string, double> colors;
  // The empty match reads every threshold record, so one map serves whichever flag the request
  // carries.
  a::Rows rows = a::Pipe(base, "configcolor", a::Stages({a::Stage("$match", Value(M::Make()))}));
  if (!rows) {
    failure = "Colour thresholds: " +
              (rows.noCursor ? std::string(kNoCursorText) : rows.err.Text());
    return colors;
  }
  for (const Value& v : rows.rows.items()) {
    const M* doc = v.AsMap();
    if (!doc) continue;
    const std::string id = doc->GetString("_id");
    // A record with _id "Validated" yields the keys "ValidatedRed", "ValidatedAmber" and
    // "ValidatedGreen", the form in which Rater looks them up.
    for (const char* c : {"Red", "Amber", "Green"}) colors[id + c] = doc->GetFloat64(c);
  }
  return colors;
}

a::FramePolicy Policy(DailyStatsSet set) {
  a::FramePolicy p;
  p.label = "get template name";
  // The two switches exclude each other: the page set turns on the first and the widget set the
  // second.
  p.logged = set == DailyStatsSet::Page;
  p.requestLog = set == DailyStatsSet::Widget;
  p.noCursor = a::NoCursorAnswer::Envelope;
  p.noCursorMessage = kNoCursorText;
  p.numberedFetch = false;
  return p;
}

// The request and its condition; the placeholder countries are left out
// unless countries are chosen.
struct Request {
  FilterDailyStats q;
  M where = M::Make();
  // Kept apart from the condition because `where` is never empty: without chosen countries it
  // still holds the exclusion of the placeholders.
  bool filtered = false;
};

Request Decode(a::Frame& f, wendle::WebContext& k) {
  Request r;
  // A body that does not decode runs the report on what did.
  (void)k.GetPayload(r.q);
  const FilterDailyStats& q = r.q;
  f.Check({{&q.ReceiverCountry, "receivercountry"},
           {&q.Categoryname, "categoryname"},
           {&q.ReceiverLegalEntity, "receiverlegalentity"},
           {&q.Region, "region"}});
  if (!q.ReceiverCountry.empty()) {
    r.where.Set("receivercountry", a::InCondition(q.ReceiverCountry));
  } else {
    // $nin also matches records that have no receivercountry at all, so those stay in the report.
    r.where.Set("receivercountry",
                Value(M{{"$nin", Value(List{Value("Dummy Country created by Tarvo"),
                                            Value("Dummy Country"),
                                            Value("Dummy Country Offshore")})}}));
  }
  if (!q.Categoryname.empty()) r.where.Set("categoryname", a::InCondition(q.Categoryname));
  if (!q.ReceiverLegalEntity.empty()) {
    r.where.Set("receiverlegalentity", a::InCondition(q.ReceiverLegalEntity));
  }
  if (!q.Region.empty()) r.where.Set("region", a::InCondition(q.Region));
  // Any one of the four lists is enough. The flag decides whether the grids read the collections
  // for unfiltered requests or apply the condition.
  r.filtered = !q.Region.empty() || !q.ReceiverCountry.empty() || !q.Categoryname.empty() ||
               !q.ReceiverLegalEntity.empty();
  return r;
}

// True when the read came whole; else the frame holds the failure.
bool Got(a::Frame& f, const a::Rows& rows) {
  // The result is entered into the frame first, and the answer is then the frame's state, so
  // Failure can report the text afterwards.
  f.Read(rows);
  return !f.Failed();
}

// Sends the frame's result with an empty text as its data, so rows already made are not passed on.
Value Failure(a::Frame& f) {
  f.ri.Data = Value(std::string());
  return Value(f.ri);
}

// A value that is not a map gives a default M, which spares the callers a null check.
M Doc(const Value& v) {
  const M* m = v.AsMap();
  return m ? *m : M();
}

// The id is either a field reference such as "$categoryname" or a map of several. Each sum keeps
// its source's name: TPSMAPPED is the sum of "$TPSMAPPED".
M SumsGroup(Value id) {
  M g{{"_id", std::move(id)}};
  for (const char* fig : kFigures) g.Set(fig, Value(M{{"$sum", Value(std::string("$") + fig)}}));
  return g;
}

// Distinct (group, PSG id) pairs of the matching records, counted per group
// text under prefix + group.
bool CountIds(a::Frame& f, const edition::BaseController& base, const char* coll, const M& where,
              const std::string& groupKey, std::map<std::string, double>& counts) {
  // One query per id field, both filling the same map; the prefixes keep the two counts of a group
  // apart.
  for (const char* which : {"psgidgeneral", "psgiddetail"}) {
    const std::string field = which;
    a::Rows ids = f.Pipe(
        base, coll,
        a::Stages({a::Stage("$match", Value(where)), a::Stage("$unwind", Value("$" + field)),
                   a::Stage("$group", Value(M{{"_id", Value(M{{groupKey, Value("$" + groupKey)},
                                                               {field, Value("$" + field)}})}}))}));
    if (!Got(f, ids)) return false;
    const std::string prefix = field == "psgidgeneral" ? "GENERAL" : "DETAIL";
    for (const Value& v : ids.rows.items()) {
      // The _id is itself a map of group text and id, hence the two nested Doc calls. Each result
      // is one distinct pair and adds 1.
      counts[prefix + Doc(Doc(v).Get("_id")).GetString(groupKey)] += 1;
    }
  }
  return true;
}

// A group without ids has no entry in the map and counts as 0.
double Count(const std::map<std::string, double>& counts, const std::string& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

// ---- by business category ----

Value ByCategory(a::Frame& f, const edition::BaseController& base, const Request& req,
                 Rater& rate) {
  List out = List::Make();
  // With filters the sums and distinct ids are worked out from the matching records. Without them
  // the second collection already holds a record per row, with both id counts as numbers, and one
  // read is enough.
  if (req.filtered) {
    a::Rows sums = f.Pipe(base, kOne,
                          a::Stages({a::Stage("$match", Value(req.where)),
                                     a::Stage("$group", Value(SumsGroup(Value("$categoryname")))),
                                     a::Stage("$sort", Value(M{{"_id", Value(1)}}))}));
    if (!Got(f, sums)) return Failure(f);
    std::map<std::string, double> counts;
    if (!CountIds(f, base, kOne, req.where, "categoryname", counts)) return Failure(f);
    for (const Value& v : sums.rows.items()) {
      const M doc = Doc(v);
      const std::string label = doc.GetString("_id");
      out.push_back(Value(rate.Row(label, Count(counts, "GENERAL" + label),
                                   Count(counts, "DETAIL" + label), rate.Read(doc))));
    }
  } else {
    a::Rows rows = f.Pipe(
        base, kTwo,
        a::Stages({a::Stage("$match", Value(M{{"categoryname", Value(M{{"$ne", Value("NULL")}})}})),
                   a::Stage("$sort", Value(M{{"categoryname", Value(1)}}))}));
    if (!Got(f, rows)) return Failure(f);
    for (const Value& v : rows.rows.items()) {
      const M doc = Doc(v);
      out.push_back(Value(rate.Row(doc.GetString("categoryname"), doc.GetFloat64("psgidgeneral"),
                                   doc.GetFloat64("psgiddetail"), rate.Read(doc))));
    }
  }
  // Has to follow the loops above, since the totals grow with each row.
  out.push_back(Value(rate.TotalRow("Total")));
  return f.DoneEnvelope(Value(out));
}

// ---- by region and country ----

// Country rows under their regions, regions in the order first met.
class Regions {
 public:
  // Tags the row with its region and files it there. The map finds a region's list, while order_
  // keeps the sequence the map would lose by sorting its keys.
  void Add(const std::string& region, M row) {
    row.Set("parent", Value(region));
    auto [it, fresh] = rows_.try_emplace(region, List::Make());
    if (fresh) order_.push_back(region);
    it->second.push_back(Value(row));
  }
  // Enters a region without a row; one already known keeps its rows and its place.
  void Remember(const std::string& region) {
    if (rows_.try_emplace(region, List::Make()).second) order_.push_back(region);
  }
  // Each region becomes a group whose rows sit under "detail". The total takes the same shape, a
  // last group with one row, so readers meet a single structure. Call it once all rows are rated.
  List Groups(const Rater& rate) const {
    List out = List::Make();
    for (const std::string& region : order_) {
      out.push_back(Value(M{{"Label", Value(region)},
                            {"detail", Value(rows_.at(region))},
                            {"parent", Value(std::string())}}));
    }
    M total = rate.TotalRow("");
    total.Set("parent", Value("Total"));
    out.push_back(Value(M{{"Label", Value("Total")},
                          {"detail", Value(List{Value(total)})},
                          {"parent", Value(std::string())}}));
    return out;
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, List> rows_;
};

// Reads stored rows, one per country, with the id counts already worked out. The sort by region
// and then country sets the order of both in the answer.
Value CountryDefault(a::Frame& f, const edition::BaseController& base, Rater& rate) {
  a::Rows rows = f.Pipe(
      base, kThree,
      a::Stages({a::Stage("$match", Value(M{{"receivercountry", Value(M{{"$ne", Value("NULL")}})}})),
                 a::Stage("$sort", Value(M{{"region", Value(1)}, {"receivercountry", Value(1)}}))}));
  if (!Got(f, rows)) return Failure(f);
  Regions regions;
  for (const Value& v : rows.rows.items()) {
    const M doc = Doc(v);
    regions.Add(doc.GetString("region"),
                rate.Row(doc.GetString("receivercountry"), doc.GetFloat64("psgidgeneral"),
                         doc.GetFloat64("psgiddetail"), rate.Read(doc)));
  }
  return f.DoneEnvelope(Value(regions.Groups(rate)));
}

// Groups the matching records by region and country together, and takes the two id counts from
// CountIds by country text.
Value CountryFiltered(a::Frame& f, const edition::BaseController& base, const Request& req,
                      Rater& rate) {
  const M groupBy{{"region", Value("$region")}, {"receivercountry", Value("$receivercountry")}};
  a::Rows sums = f.Pipe(
      base, kOne,
      a::Stages({a::Stage("$match", Value(req.where)),
                 a::Stage("$group", Value(SumsGroup(Value(groupBy)))),
                 a::Stage("$sort",
                          Value(M{{"_id.region", Value(1)}, {"_id.receivercountry", Value(1)}}))}));
  if (!Got(f, sums)) return Failure(f);
  std::map<std::string, double> counts;
  if (!CountIds(f, base, kOne, req.where, "receivercountry", counts)) return Failure(f);
  Regions regions;
  for (const Value& v : sums.rows.items()) {
    const M doc = Doc(v);
    const M id = Doc(doc.Get("_id"));
    const std::string country = id.GetString("receivercountry");
    regions.Add(id.GetString("region"),
                rate.Row(country, Count(counts, "GENERAL" + country),
                         Count(counts, "DETAIL" + country), rate.Read(doc)));
  }
  return f.DoneEnvelope(Value(regions.Groups(rate)));
}

Value CountryRegion(a::Frame& f, const edition::BaseController& base, const Request& req,
                    Rater& rate) {
  a::Rows rows = f.Pipe(
      base, kFour,
      a::Stages({a::Stage("$match", Value(req.where)),
                 a::Stage("$sort", Value(M{{"region", Value(1)}, {"receivercountry", Value(1)}}))}));
  if (!Got(f, rows)) return Failure(f);
  using Pair = std::pair<std::string, std::string>;
  // What one country gathers across its records. The sets keep each id once, while the figures add
  // up over every record: ids A, A, B with TPSMAPPED 1, 2, 3 give a general count of 2 and a
  // mapped sum of 6.
  struct Sums {
    std::set<std::string> general, detail;
    Figures figures;
  };
  std::vector<std::string> regionOrder;
  std::map<std::string, std::vector<std::string>> countries;
  std::map<Pair, Sums> sums;
  for (const Value& v : rows.rows.items()) {
    const M doc = Doc(v);
    const std::string region = doc.GetString("region");
    const std::string country = doc.GetString("receivercountry");
    // Each region and each country is noted when first met, so the vectors carry the query's sort
    // order into the answer.
    if (countries.try_emplace(region).second) regionOrder.push_back(region);
    auto [it, fresh] = sums.try_emplace(Pair{region, country});
    if (fresh) countries[region].push_back(country);
    Sums& s = it->second;
    s.general.insert(doc.GetString("psgidgeneral"));
    // An empty detail id is left out, so that it does not count as one.
    if (const std::string d = doc.GetString("psgiddetail"); !d.empty()) s.detail.insert(d);
    const Figures add = rate.Read(doc);
    for (std::size_t i = 0; i < kDailyKinds.size(); ++i) {
      s.figures.mapped[i] += add.mapped[i];
      s.figures.second[i] += add.second[i];
    }
  }
  Regions regions;
  for (const std::string& region : regionOrder) {
    // The rows are made only now, after all records are read, because the distinct counts are
    // final only then.
    regions.Remember(region);
    for (const std::string& country : countries[region]) {
      const Sums& s = sums.at(Pair{region, country});
      regions.Add(region, rate.Row(country, double(s.general.size()), double(s.detail.size()),
                                   s.figures));
    }
  }
  return f.DoneEnvelope(Value(regions.Groups(rate)));
}

// The common course of both grids; `build` supplies the part that differs. The flag must be
// decoded before the Rater is made, and the thresholds are read before any of the grid's own
// queries, so a failure there costs no further reads.
template <class Build>
Value Report(const edition::BaseController& base, wendle::WebContext& k, DailyStatsSet set,
             Build build) {
  a::Frame f(base, k, Policy(set));
  if (!f) return {};
  f.ri.Action = "Search Data";
  Request req = Decode(f, k);
  std::string failure;
  const std::map<std::string, double> colors = GetMasterColor(base, failure);
  // Rows rated against thresholds that could not be read would all read
  // "Green": the report answers the failure instead.
  if (!failure.empty()) {
    f.Fail(failure);
    return Failure(f);
  }
  Rater rate(req.q.Flag, colors);
  return build(f, req, rate);
}

// Built on the first call and then shared by the save, list and details routes, which keeps them
// on the same collection and name field.
const r::OwnedStore& Definitions() {
  static const r::OwnedStore s = [] {
    r::OwnedStore o;
    o.collection = "dailystatsreport";
    o.nameKey = "ReportName";
    o.listFields = {"_id"};
    o.saveAction = "Save Data";
    o.saveMessage = "save template name";
    o.listAction = "Search Data";
    o.listMessage = "get template name";
    o.detailsAction = "Search Data";
    o.detailsMessage = "get template name";
    o.emptyIdFindsNothing = true;
    return o;
  }();
  return s;
}

}  // namespace

Value ReportDailyStatsSEK(const edition::BaseController& base, wendle::WebContext& k,
                          DailyStatsSet set) {
  return Report(base, k, set, [&](a::Frame& f, const Request& req, Rater& rate) {
    return ByCategory(f, base, req, rate);
  });
}

Value ReportDailyStatsCountrySEK(const edition::BaseController& base, wendle::WebContext& k,
                                 DailyStatsSet set) {
  return Report(base, k, set, [&](a::Frame& f, const Request& req, Rater& rate) {
    const FilterDailyStats& q = req.q;
    // Three sources: no filter takes the stored country rows, a region filter alone takes
    // CountryRegion, and any other filter takes CountryFiltered. Regions with a category, for
    // example, go to CountryFiltered.
    if (!req.filtered) return CountryDefault(f, base, rate);
    // A filter is known to be set here, so with these three lists empty it can only be the region.
    if (q.ReceiverCountry.empty() && q.Categoryname.empty() && q.ReceiverLegalEntity.empty()) {
      return CountryRegion(f, base, req, rate);
    }
    return CountryFiltered(f, base, req, rate);
  });
}

Value DailyStatsController::Default(wendle::WebContext& k) {
  return r::RenderAdminPage(*base, k,
                            r::AdminPage{{"dailystats/country.html", "dailystats/business.html",
                                          "dailystats/distributionlist.html"},
                                         "View Page Ocir Analysis",
                                         true});
}

Value DailyStatsController::SaveDailyStats(wendle::WebContext& k) {
  return r::OwnedSave(*base, k, Definitions());
}

Value DailyStatsController::GetDailyStats(wendle::WebContext& k) {
  return r::OwnedList(*base, k, Definitions());
}

Value DailyStatsController::GetDetailsDailyStats(wendle::WebContext& k) {
  return r::OwnedDetails(*base, k, Definitions());
}

}  // namespace live
