// The FTE resource grid, the master title grid and the developer's scratch
// routes: server-side pages over stored collections.
#include <algorithm>
#include <cctype>

#include "config/config.h"
#include "edition/analysis/frame.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "holdra/cursor.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::M;
using toolkit::Value;

namespace {

struct FteGridRequest {
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  Value Sort;
  NORVEX_RECORD(FteGridRequest, "settings.FteGridRequest", NV_FIELD(Take), NV_FIELD(Skip),
                NV_FIELD(Sort))
};

struct TitleGridRequest {
  std::vector<std::string> Title;
  std::vector<std::string> Database;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  Value Sort;
  NORVEX_RECORD(TitleGridRequest, "settings.TitleGridRequest", NV_FIELD(Title), NV_FIELD(Database),
                NV_FIELD(Take), NV_FIELD(Skip), NV_FIELD(Sort))
};

struct BrowseRequest {
  std::string Id;
  toolkit::List Country;
  std::string Product;
  std::string Period;
  bool Status = false;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  Value Sort;
  NORVEX_RECORD(BrowseRequest, "settings.BrowseRequest", NV_FIELD(Id), NV_FIELD(Country),
                NV_FIELD(Product), NV_FIELD(Period), NV_FIELD(Status), NV_FIELD(Take),
                NV_FIELD(Skip), NV_FIELD(Sort))
};

std::string GridLower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string GridTextOf(const Value& v) {
  const std::string* s = v.AsString();
  return s ? *s : std::string();
}

// Find options of a page: limit, skip, order and, when given, where.
M PageOptions(std::int64_t take, std::int64_t skip, const std::string& order,
              const std::vector<holdra::Filter>& where) {
  // A page holds at most the grids' page limit, however many it asks for.
  const analysis::PageBounds page = analysis::BoundedPage(skip, take);
  M options{{"limit", Value(std::max<std::int64_t>(page.take, 0))},
            {"skip", Value(std::max<std::int64_t>(page.skip, 0))},
            {"order", Value(toolkit::List{Value(order)})}};
  if (where.size() == 1) options.Set("where", Value(where[0]));
  if (where.size() > 1) options.Set("where", Value(holdra::And(where)));
  return options;
}

// Every stored document that the find on T's collection gives, undecoded.
// With keepPartial a failing fetch is not reported: docs holds what was read.
// matches, when given, gets the number of records the find's conditions
// match before its skip and limit (counted by the database).
template <class T>
toolkit::Error FindDocs(const BaseController& base, const M& options, toolkit::List& docs,
                        bool keepPartial = false, std::int64_t* matches = nullptr) {
  T probe;
  orm::DataContext ctx = base.Ctx;
  auto cur = ctx.Find(probe, options);
  if (cur.err) return cur.err;
  if (matches) *matches = cur.value->Count();
  toolkit::Value got{toolkit::List()};
  toolkit::Error e = cur.value->Fetch(got, 0, false);
  cur.value->Close();
  docs = got.AsList() ? *got.AsList() : toolkit::List();
  return keepPartial ? toolkit::Error() : e;
}

// Every record that the find gives, into rows.
template <class T>
toolkit::Error FindAll(const BaseController& base, const M& options, std::vector<T>& rows,
                       bool keepPartial = false) {
  toolkit::List docs;
  toolkit::Error e = FindDocs<T>(base, options, docs, keepPartial);
  rows.clear();
  for (const Value& doc : docs.items()) {
    T row;
    if (toolkit::Error d = holdra::detail::DecodeRow(doc, row, true); d && !keepPartial) return d;
    rows.push_back(std::move(row));
  }
  return e;
}

// The number of rows of a "$sum of 1" aggregation grouped by group, or the
// "Count" of its first row.
struct Counted {
  std::int64_t firstCount = 0;
  std::int64_t rows = 0;
};
toolkit::Outcome<Counted> CountGroups(const BaseController& base, const std::string& from,
                                      const std::string& group) {
  toolkit::List rows;
  ReadFailure f = ReadRows(
      base, Read(from).Group({group}).Aggr({holdra::AggrInfo{"$sum", Value(1), "Count"}}), rows);
  if (f.err) return {{}, f.err};
  Counted c;
  c.rows = std::int64_t(rows.size());
  if (!rows.empty()) c.firstCount = toolkit::ToInt(rows.at(0).ToMap().Get("Count"));
  return {c, {}};
}

// The number of raw records and, per title, the number of groups a grouping
// of them by the title's field makes (CountGroups's rows), from one pass:
// each field's group keys, made as that grouping makes them, gathered as a
// set, and the sets' sizes.
toolkit::Outcome<std::pair<std::int64_t, std::vector<std::int64_t>>> CountTitleFields(
    const BaseController& base, const std::vector<TitleModel>& titles) {
  M group{{"_id", Value("")}, {"n", Value(M{{"$sum", Value(1)}})}};
  M sizes{{"_id", Value(0)}, {"n", Value(1)}};
  std::vector<bool> keyless;  // a blank field: one group of every record
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string field = GridLower(titles[i].Field);
    const bool blank = field.find_first_not_of(" \t\r\n") == std::string::npos;
    keyless.push_back(blank);
    if (blank) continue;
    std::string key = field;
    std::replace(key.begin(), key.end(), '.', '_');
    const std::string slot = "u" + std::to_string(i);
    group.Set(slot, Value(M{{"$addToSet", Value(M{{key, Value("$" + field)}})}}));
    sizes.Set(slot, Value(M{{"$size", Value("$" + slot)}}));
  }
  toolkit::List stages{Value(M{{"$group", Value(group)}}), Value(M{{"$project", Value(sizes)}})};
  toolkit::List rows;
  if (ReadFailure f = ReadRows(base, Read("RawOCIRTranche").Pipe(Value(stages)), rows); f.err) {
    return {{}, f.err};
  }
  const M row = rows.empty() ? M() : rows.at(0).ToMap();
  const std::int64_t n = toolkit::ToInt(row.Get("n"));
  std::vector<std::int64_t> unique;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    unique.push_back(keyless[i] ? (n > 0 ? 1 : 0) : toolkit::ToInt(row.Get("u" + std::to_string(i))));
  }
  return {{n, std::move(unique)}, {}};
}

void LogQuery(const M& options) {
  config::StdLog(toolkit::Sprintf("QUERY=> %#v\n", Value(options)));
}

}  // namespace

std::string GridSortKey(const Value& sort, const std::string& defaultKey, bool emptyDirAscending) {
  std::string field;
  std::string dir;
  if (const toolkit::List* l = sort.AsList(); l && !l->empty()) {
    M first = l->at(0).ToMap();
    field = GridLower(GridTextOf(first.Get("field")));
    dir = GridTextOf(first.Get("dir"));
  }
  // The name reaches the database as a sort key: only a plain column name
  // (letters, digits, "_") does; anything else sorts by the grid's default.
  const bool plain = !field.empty() && field.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
  if (!plain) field = defaultKey;
  const bool ascending = dir == "asc" || (emptyDirAscending && dir.empty());
  return ascending ? field : "-" + field;
}

// ---- FTE resource grid ----

Value GetAllColumn(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetAllColumn", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  toolkit::List rows;
  if (ReadFailure f =
          ReadRows(base, Read("MasterTitleFTE").Select({"title", "field"}).Order({"title"}), rows);
      f.err) {
    ri.Message = f.err.Text();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  return Value(rows);
}

Value GetFTEResourceData(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetData", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  FteGridRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  const std::string order = GridSortKey(req.Sort, "country", true);
  // No counting row (an empty collection) gives 0; a failed count is
  // answered as the failure (never a count of 0).
  auto counted = CountGroups(base, "FTEResource", "");
  if (counted.err) {
    ri.Message = counted.err.Text();
    return route.Answer();
  }
  const std::int64_t count = counted.value.firstCount;
  std::vector<FTEResourceModel> rows;
  if (toolkit::Error e = FindAll(base, PageOptions(req.Take, req.Skip, order, {}), rows)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Data = Value(M{{"Records", toolkit::ToValue(rows)}, {"Count", Value(count)}});
  return route.Answer();
}

std::map<std::string, TitleFTEModel> GetDescColumn(const BaseController& base) {
  std::map<std::string, TitleFTEModel> out;
  std::vector<TitleFTEModel> rows;
  if (FindAll(base, M::Make(), rows)) return out;
  for (const TitleFTEModel& t : rows) out[t.Field] = t;
  return out;
}

// ---- master titles ----

Value GetTitleData(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetData", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  TitleGridRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  const std::string order = GridSortKey(req.Sort, "title", false);
  std::vector<holdra::Filter> where;
  auto inList = [](const char* field, const std::vector<std::string>& texts) {
    std::vector<Value> values;
    for (const std::string& t : texts) values.push_back(Value(t));
    return holdra::In(field, values);
  };
  if (!req.Title.empty()) where.push_back(inList("title", req.Title));
  if (!req.Database.empty()) where.push_back(inList("database", req.Database));
  M options = PageOptions(req.Take, req.Skip, order, where);
  LogQuery(options);

  std::vector<TitleModel> titles;
  if (toolkit::Error e = FindAll(base, options, titles)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  toolkit::List records = toolkit::List::Make();
  std::int64_t total = 0;
  std::vector<std::int64_t> unique;
  if (!titles.empty()) {
    // One pass for all titles; should the database refuse it (a set of
    // distinct values too large for one result document), a pass per title.
    auto counted = CountTitleFields(base, titles);
    if (!counted.err) {
      total = counted.value.first;
      unique = std::move(counted.value.second);
    } else {
      auto all = CountGroups(base, "RawOCIRTranche", "");
      if (all.err) {
        ri.Message = all.err.Text();
        return route.Answer();
      }
      total = all.value.firstCount;
      for (const TitleModel& t : titles) {
        auto groups = CountGroups(base, "RawOCIRTranche", GridLower(t.Field));
        if (groups.err) {
          ri.Message = groups.err.Text();
          return route.Answer();
        }
        unique.push_back(groups.value.rows);
      }
    }
  }
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const TitleModel& t = titles[i];
    records.push_back(Value(M{{"Id", Value(t.Id)},
                              {"Title", Value(t.Title)},
                              {"Database", Value(t.Database)},
                              {"Field", Value(t.Field)},
                              {"Totalrecords", Value(total)},
                              {"Uniquerecords", Value(unique[i])}}));
  }
  ri.IsError = false;
  ri.Data = Value(M{{"Records", Value(records)}});
  return route.Answer();
}

Value GetAllTitles(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetAll", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  std::vector<TitleModel> titles;
  if (toolkit::Error e =
          FindAll(base, M{{"order", Value(toolkit::List{Value("title")})}}, titles, true)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Data = toolkit::ToValue(titles);
  return route.Answer();
}

Value GetCountryLocations(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "Get country locations", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  toolkit::List rows;
  ReadFailure f = ReadRows(
      base, Read("CountryLocation").Select({"country", "latitude", "longitude", "zoom"}).Order({"country"}),
      rows);
  if (f.err) {
    ri.Message = f.err.Text();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Total = static_cast<std::int64_t>(rows.size());
  ri.Data = Value(rows);
  return route.Answer();
}

// ---- developer scratch routes ----

namespace {

// The envelope of the scratch routes: zero values, no action log.
Value ScratchAnswer(Value data) {
  ResultInfo ri;
  ri.Data = std::move(data);
  return Value(ri);
}

// Session gate and JSON output of a scratch route.
// The session gate and, since these routes read every raw record as it is
// stored, the administrator check; refused holds the answer when it fails
// (nothing after a redirect, else kAdministratorRequired).
bool ScratchGate(const BaseController& base, wendle::WebContext& k, Value& refused) {
  if (!base.LoadBase(k)) return false;
  k.Config.OutputType = wendle::OutputType::JSON;
  if (!IsAdministrator(k)) {
    refused = ZeroError(kAdministratorRequired);
    return false;
  }
  return true;
}

// A stored raw record as the developer routes answer it: the record's JSON
// form, field by field. The imports store every column as text, so ids and
// counts the record declares as whole numbers ("servicerefid" "SRV101210",
// "teamtotal" "NULL") do not decode; such a field answers the stored value as
// it stands instead of failing the whole read or showing 0.
Value RawRecordAsStored(const Value& doc) {
  const toolkit::RecordType& type = RawOCIRTrancheModel::RecordTypeInfo();
  const M* stored = doc.AsMap();
  RawOCIRTrancheModel rec;
  M out = M::Make();
  for (const toolkit::FieldInfo& f : type.fields) {
    if (f.flags & toolkit::kJsonSkip) continue;
    const Value* v = (stored && !(f.flags & toolkit::kBsonSkip)) ? stored->Find(f.bson) : nullptr;
    if (v && f.set(&rec, *v)) {
      out.Set(f.json, *v);
      continue;
    }
    out.Set(f.json, f.get(&rec));
  }
  return Value(out);
}

Value RawRecordsAsStored(const toolkit::List& docs) {
  toolkit::List out = toolkit::List::Make();
  out.items().reserve(docs.size());
  for (const Value& doc : docs.items()) out.push_back(RawRecordAsStored(doc));
  return Value(out);
}

// Every row of a read; a read that failed answers its failure, never the
// rows read before it.
Value WholeReadRows(const BaseController& base, const Read& r) {
  toolkit::List rows;
  if (ReadFailure f = ReadRows(base, r, rows); f.err) return ZeroError(f.err.Text());
  return Value(rows);
}

}  // namespace

namespace {

// The raw records of a find on RawOCIRTranche, streamed in the answer that
// frame(mark) makes: frame holds the text mark where their list stands.
// With keepPartial a read failing part-way ends the list there; without,
// the answer is cut off. The first read decides before anything is sent:
// its failure is answered as a whole answer's would be.
Value StreamRawRecords(const BaseController& base, wendle::WebContext& k, const M& options,
                       bool keepPartial, const std::function<Value(const Value&, std::int64_t)>& frame) {
  RawOCIRTrancheModel probe;
  orm::DataContext ctx = base.Ctx;
  auto cur = ctx.Find(probe, options);
  if (cur.err) return ZeroError(cur.err.Text());
  const std::int64_t count = cur.value->Count();
  auto rows = analysis::RowReader::Over(cur.value);
  if (rows->err) {
    if (!keepPartial) return ZeroError(rows->err.Text());
    return frame(RawRecordsAsStored(toolkit::List()), count);
  }
  const std::string mark = wendle::WebContext::NewStreamMark();
  toolkit::Error e = k.StreamJsonList(frame(Value(mark), count), mark, [rows, keepPartial](Value& item) {
    M row;
    const int got = rows->Next(row);
    if (got == 1) item = RawRecordAsStored(Value(row));
    return got < 0 && keepPartial ? 0 : got;
  });
  if (e) return ZeroError(e.Text());
  return {};
}

}  // namespace

Value PirrelGetData(const BaseController& base, wendle::WebContext& k) {
  if (Value refused; !ScratchGate(base, k, refused)) return refused;
  BrowseRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ZeroError(e.Text());
  const std::string order = GridSortKey(req.Sort, "receivercountry", false);
  std::vector<holdra::Filter> where;
  if (!req.Id.empty()) {
    where.push_back(holdra::Filter{"_id", "$eq", Value(toolkit::ToInt(Value(req.Id)))});
  }
  if (!req.Country.empty()) where.push_back(holdra::In("receivercountry", req.Country.items()));
  M options = PageOptions(req.Take, req.Skip, order, where);
  LogQuery(options);
  auto frame = [](const Value& records, std::int64_t count) {
    return ScratchAnswer(Value(M{{"Records", records}, {"Count", Value(count)}}));
  };
  // Without a page size every match is answered: streamed as read where the
  // edition does.
  if (req.Take <= 0 && base.Profile().ScratchStreamsWholeAnswers) {
    return StreamRawRecords(base, k, options, false, frame);
  }
  // The page and, from the same find, the number of records its conditions
  // match: counted by the database, never by reading every record.
  toolkit::List records;
  std::int64_t count = 0;
  if (toolkit::Error e = FindDocs<RawOCIRTrancheModel>(base, options, records, false, &count)) {
    return ZeroError(e.Text());
  }
  return frame(RawRecordsAsStored(records), count);
}

Value PirrelGetFunct(const BaseController& base, wendle::WebContext& k) {
  if (Value refused; !ScratchGate(base, k, refused)) return refused;
  return WholeReadRows(base,
                         Read("RawOCIRTranche").Group({"productfunctionid", "productfunction"}));
}

Value PirrelGetAll(const BaseController& base, wendle::WebContext& k) {
  if (Value refused; !ScratchGate(base, k, refused)) return refused;
  // A fetch failing part-way answers the failure, never the records read so far.
  const bool keepPartial = false;
  const M options{{"order", Value(toolkit::List{Value("receivercountry")})}};
  if (base.Profile().ScratchStreamsWholeAnswers) {
    return StreamRawRecords(base, k, options, keepPartial,
                            [](const Value& records, std::int64_t) { return ScratchAnswer(records); });
  }
  toolkit::List records;
  if (toolkit::Error e = FindDocs<RawOCIRTrancheModel>(base, options, records, keepPartial)) {
    return ZeroError(e.Text());
  }
  return ScratchAnswer(RawRecordsAsStored(records));
}

Value PirrelGetCountryWithoutDistinct(const BaseController& base, wendle::WebContext& k) {
  if (Value refused; !ScratchGate(base, k, refused)) return refused;
  return WholeReadRows(
      base, Read("RawOCIRTranche").Select({"receivercountry"}).Order({"receivercountry"}));
}

Value PirrelGetGeomap(const BaseController& base, wendle::WebContext& k) {
  if (Value refused; !ScratchGate(base, k, refused)) return refused;
  toolkit::List rows;
  ReadFailure f = ReadRows(
      base,
      Read("Heterogen")
          .Group({"Country", "Latitude", "Longitude"})
          .Aggr({holdra::AggrInfo{"$sum", Value("$ColTotalAmountUSD"), "ColTotalAmountUSD"},
                 holdra::AggrInfo{"$sum", Value("$TrxTotalAmountUSD"), "TrxTotalAmountUSD"},
                 holdra::AggrInfo{"$sum", Value(1), "Count"}}),
      rows);
  if (f.err) return ZeroError(f.err.Text());
  return Value(rows);
}

}  // namespace edition::routes
