// The regulatory report through each edition's route table: the six filter
// lists, the grid and the Excel export against an oracle folded over the
// fixture by hand, once with the live profile and once with the 2016 one
// (the bodies are shared; the editions differ in the supplier type of the
// outside suppliers, the export's gate and the folder its files go to).
// Exports are fetched through the edition's static route by the name the
// export answers, as the page does, and read back with openpyxl. Dates
// follow the server's zone, set to Asia/Singapore.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/regulatoryreporting.h"
#include "browse_fixture.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "edition/helper/dates.h"
#include "edition/reports/lists.h"
#include "edition/reports/regulatory.h"
#include "exportread.h"
#include "faultconn.h"
#include "live/controllers/regulatoryreporting.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

std::int64_t Int(const toolkit::Value& v) {
  // JSON numbers come back as doubles; a whole number only.
  std::int64_t i = -999999;
  if (v.GetSigned(i)) return i;
  const double* d = v.AsDouble();
  return d && *d == static_cast<double>(static_cast<std::int64_t>(*d)) ? static_cast<std::int64_t>(*d)
                                                                       : -999999;
}

using toolkit::List;
using toolkit::M;
using toolkit::ObjectId;
using toolkit::Time;
using toolkit::Value;

const std::vector<std::string> kDummies = {"Dummy Country created by Tarvo", "Dummy Country",
                                           "Dummy Country Offshore"};

bool IsDummy(const std::optional<std::string>& c) {
  return c && std::find(kDummies.begin(), kDummies.end(), *c) != kDummies.end();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One report document of the fixture (absent fields as nullopt).
struct Barrier {
  ObjectId id;
  std::optional<std::string> rc, sc, rle, sle, cat, product, type, status, service, kind;
  std::optional<std::int64_t> secondsAgo;  // barrier start, seconds before the test's now
};

struct Edition {
  const char* name;
  const char* tps;    // the outside supplier type the edition selects
  const char* other;  // the other edition's one, which it must not select
};

void PrintTo(const Edition& e, std::ostream* os) { *os << e.name; }

const Edition kEditions[] = {{"live", "FMI_TPS", "TPS"}, {"2016", "TPS", "FMI_TPS"}};

// The grid with its day counts from a yesterday the test sets (the
// editions' route counts from the clock's): /<edition>/datedgrid/...
Time gDatedYesterday;
struct DatedGridController {
  explicit DatedGridController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}
  std::shared_ptr<edition::BaseController> base;
  WENDLE_CONTROLLER(DatedGridController,
                    WENDLE_ROUTE_AS("GetDataGridRegulatory", [](Self& c, wendle::WebContext& k) {
                      return edition::reports::RegulatoryGridFrom(*c.base, k, gDatedYesterday);
                    }))
};

class RegulatoryTest : public browse2016::BrowseTest,
                       public ::testing::WithParamInterface<Edition> {
 protected:
  void SetUp() override {
    StartEdition(GetParam().name);
    if (edition_ == "2016") {
      ASSERT_NO_FATAL_FAILURE(
          Register(std::make_shared<ed2016::RegulatoryReportingController>(base_), PageConfig()));
    } else {
      ASSERT_NO_FATAL_FAILURE(
          Register(std::make_shared<live::RegulatoryReportingController>(base_), PageConfig()));
    }
    user_ = NewSession("pat", "pw-pat");
  }

  // Stores the fixture; the documents go in in reverse, so the database's
  // own order is not the order of their ids.
  void Store(const std::vector<Barrier>& docs) {
    std::vector<M> out;
    for (auto it = docs.rbegin(); it != docs.rend(); ++it) out.push_back(Doc(*it));
    ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", out));
  }
  M Doc(const Barrier& b) const {
    M d{{"_id", Value(b.id)}};
    auto put = [&](const char* k, const std::optional<std::string>& v) {
      if (v) d.Set(k, Value(*v));
    };
    put("receivercountry", b.rc);
    put("suppliercountry", b.sc);
    put("receiverlegalentity", b.rle);
    put("supplierlegalentity", b.sle);
    put("categoryname_", b.cat);
    put("productfunction", b.product);
    put("suppliertype", b.type);
    put("status", b.status);
    put("servicedescription", b.service);
    put("barriertype", b.kind);
    if (b.secondsAgo) {
      Time t = now_;
      t.sec -= *b.secondsAgo;
      d.Set("barrierstartdate", Value(t));
    }
    return d;
  }
  std::string Download(const std::string& name) {
    return BrowseTest::Download("RegulatoryReporting", name);
  }
  std::string Exported(const std::string& body) {
    return BrowseTest::Exported("regulatoryreporting/getexcel", body);
  }

  // The answer of a grid route made anew: through a connection that keeps
  // nothing, the whole list at once.
  std::string FreshGrid(const std::string& route, const std::string& body) {
    const auto conn = base_->Ctx.Connection;
    const std::uint64_t kept = edition::analysis::KeptLongAnswers::Shared().Counts().kept;
    base_->Ctx.Connection = std::make_shared<testsupport::FaultConnection>(conn);
    const Answer a = Call(route, body);
    base_->Ctx.Connection = conn;
    EXPECT_EQ(a.status, 200) << route;
    EXPECT_FALSE(a.streamed) << route << " kept through the seam";
    EXPECT_EQ(edition::analysis::KeptLongAnswers::Shared().Counts().kept, kept) << route;
    return a.body;
  }

  Time now_ = Time::Now();
};

// Report documents of every odd kind the grid meets, their barriers
// starting at whole days and hours before `yesterday` (none within two hours
// and a half after it of a count's turn): a full one, null and missing
// texts, no start, a null start, starts of other kinds, texts of other
// kinds, one far ahead, and some the grid leaves out.
std::vector<M> OddBarriers(const Edition& e, const Time& yesterday) {
  auto at = [&](std::int64_t secondsBefore) {
    Time t = yesterday;
    t.sec -= secondsBefore;
    return Value(t);
  };
  auto doc = [&](const char* service) {
    return M{{"_id", Value(ObjectId::New())},      {"suppliertype", Value(e.tps)},
             {"status", Value("C")},               {"receivercountry", Value("KENYA")},
             {"receiverlegalentity", Value("KE1")}, {"suppliercountry", Value("INDIA")},
             {"supplierlegalentity", Value("IN1")}, {"productfunction", Value("Payments")},
             {"categoryname_", Value("Retail")},    {"barriertype", Value("Legal")},
             {"servicedescription", Value(service)}};
  };
  std::vector<M> out;
  M full = doc("full");
  full.Set("barrierstartdate", at(2 * 86400 + 3 * 3600));
  out.push_back(full);
  M nulls = doc("null texts");
  nulls.Set("servicedescription", Value());
  nulls.Set("barriertype", Value());
  nulls.Unset("receiverlegalentity");
  nulls.Set("barrierstartdate", at(22 * 3600));  // its count turns two hours after yesterday
  out.push_back(nulls);
  out.push_back(doc("no start"));
  M nullStart = doc("null start");
  nullStart.Set("barrierstartdate", Value());
  nullStart.Unset("suppliercountry");
  out.push_back(nullStart);
  M kinds = doc("other kinds");
  kinds.Set("barrierstartdate", Value("2020-01-01"));
  kinds.Set("productfunction", Value(std::int32_t{7}));
  kinds.Set("barriertype", Value(true));
  kinds.Set("supplierlegalentity", Value(List{Value("a"), Value(2.5)}));
  out.push_back(kinds);
  M numbers = doc("number start");
  numbers.Set("barrierstartdate", Value(std::int64_t{1700000000000}));
  numbers.Set("servicedescription", Value(2.5));
  numbers.Set("barriertype", Value(M{{"k", Value("v")}}));
  out.push_back(numbers);
  M ahead = doc("far ahead");
  ahead.Set("barrierstartdate", at(-(400 * 86400 + 5 * 3600)));
  out.push_back(ahead);
  for (int i = 0; i < 12; ++i) {  // starts 0:10, 5:10, ... 21:10 into a day
    M d = doc(("filler " + std::to_string(i)).c_str());
    d.Set("receivercountry", Value(i % 2 ? "INDIA" : "SINGAPORE"));
    d.Set("barrierstartdate", at(std::int64_t(i) * 29 * 3600 + 600));
    out.push_back(d);
  }
  M other = doc("other supplier type");
  other.Set("suppliertype", Value(e.other));
  out.push_back(other);
  M open = doc("open");
  open.Set("status", Value("O"));
  out.push_back(open);
  M dummy = doc("placeholder receiver");
  dummy.Set("receivercountry", Value("Dummy Country"));
  out.push_back(dummy);
  return out;
}

// ---- the fixture and its oracle ----

std::vector<Barrier> Fixture(const Edition& e) {
  std::vector<Barrier> out;
  const char* rcs[] = {"INDIA", "KENYA", "Dummy Country", "INDONESIA", "Dummy Country Offshore",
                       "SINGAPORE"};
  const char* scs[] = {"INDIA", "SINGAPORE", "Dummy Country created by Tarvo", "UNITED KINGDOM"};
  const char* cats[] = {"Retail", "Markets", "Cash"};
  const char* products[] = {"Payments", "Lending", "FX"};
  const char* types[] = {e.tps, e.other, "IGS"};
  // 72 h, 49 h and 47 h ago, and 48.5 h ahead (the route runs a moment after
  // the fixture's now, so a start exactly two days ahead would count -2).
  const std::int64_t seconds[] = {72 * 3600, 49 * 3600, 47 * 3600, -97 * 1800};
  for (int i = 0; i < 90; ++i) {
    Barrier b;
    b.id = ObjectId::New();
    b.rc = rcs[i % 6];
    b.sc = scs[(i / 6) % 4];
    b.rle = *b.rc + " LE" + std::to_string(i % 2);
    b.sle = *b.sc + " SLE" + std::to_string(i % 3);
    b.cat = cats[i % 3];
    b.product = products[(i / 3) % 3];
    b.type = types[(i / 2) % 3];
    b.status = (i % 7 == 3) ? "O" : "C";
    b.service = "service " + std::to_string(i);
    b.kind = i % 2 ? "Legal" : "Operational";
    if (i % 5 != 4) b.secondsAgo = seconds[i % 4];
    if (i == 7) b.product.reset();
    if (i == 11) b.cat.reset();
    out.push_back(b);
  }
  return out;
}

// The selections of a request.
struct Pick {
  std::string rc, sc, cat;
  std::vector<std::string> rle, sle, product;
};

std::string JsonList(const std::vector<std::string>& l) {
  std::string s = "[";
  for (std::size_t i = 0; i < l.size(); ++i) s += (i ? ",\"" : "\"") + l[i] + "\"";
  return s + "]";
}

std::string Body(const Pick& p) {
  return "{\"ReceivingCountry\":\"" + p.rc + "\",\"SupplierCountry\":\"" + p.sc +
         "\",\"Business\":\"" + p.cat + "\",\"ReceiverLegalEntity\":" + JsonList(p.rle) +
         ",\"SupplierLegalEntity\":" + JsonList(p.sle) + ",\"Product\":" + JsonList(p.product) + "}";
}

bool In(const std::optional<std::string>& v, const std::vector<std::string>& l) {
  return v && std::find(l.begin(), l.end(), *v) != l.end();
}

// The lists' and the grid's selection: exact countries (placeholders out on
// a side with none chosen), exact category, list membership.
bool ListPasses(const Barrier& b, const Pick& p) {
  auto side = [](const std::optional<std::string>& v, const std::string& chosen) {
    return chosen.empty() ? !IsDummy(v) : (v && *v == chosen);
  };
  if (!p.product.empty() && !In(b.product, p.product)) return false;
  if (!side(b.rc, p.rc) || !side(b.sc, p.sc)) return false;
  if (!p.cat.empty() && !(b.cat && *b.cat == p.cat)) return false;
  if (!p.rle.empty() && !In(b.rle, p.rle)) return false;
  if (!p.sle.empty() && !In(b.sle, p.sle)) return false;
  return true;
}

bool Outside(const Barrier& b, const Edition& e) {
  return b.type && *b.type == e.tps && b.status && *b.status == "C";
}

// The export's selection: placeholders always out, countries and the
// category as contained texts whatever their case.
bool ExportPasses(const Barrier& b, const Pick& p) {
  auto has = [](const std::optional<std::string>& v, const std::string& part) {
    return part.empty() || (v && Lower(*v).find(Lower(part)) != std::string::npos);
  };
  if (IsDummy(b.rc) || IsDummy(b.sc)) return false;
  if (!has(b.rc, p.rc) || !has(b.sc, p.sc) || !has(b.cat, p.cat)) return false;
  if (!p.rle.empty() && !In(b.rle, p.rle)) return false;
  if (!p.sle.empty() && !In(b.sle, p.sle)) return false;
  if (!p.product.empty() && !In(b.product, p.product)) return false;
  return true;
}

// Whole days from the start to yesterday at now's clock time, truncated
// toward zero (every start here is an hour or more from a whole day).
std::int64_t Days(std::int64_t secondsAgo) {
  return static_cast<std::int64_t>(static_cast<double>(secondsAgo - 86400) / 86400.0);
}

std::string Stamp(const Time& t) {
  const Time::Civil c = t.InLocal().ToCivil();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day,
                c.hour, c.minute, c.second, c.nsec / 1000000);
  return buf;
}

// ---- lists ----

TEST_P(RegulatoryTest, TheSixListsAnswerTheDistinctValuesOfTheirSelections) {
  const std::vector<Barrier> docs = Fixture(GetParam());
  ASSERT_NO_FATAL_FAILURE(Store(docs));
  struct ListCase {
    const char* route;
    std::optional<std::string> Barrier::*field;
    const char* success;
  };
  const ListCase lists[] = {
      {"getreceivercountry", &Barrier::rc, "Search Data Success"},
      {"getreceiverlegalentity", &Barrier::rle, "Search Data Success"},
      {"getsuppliercountry", &Barrier::sc, "Search Data Success"},
      {"getsupplierlegalentity", &Barrier::sle, "Search Data Success"},
      {"getbusinessfunction", &Barrier::cat, "Search Data Success"},
      {"getproduct", &Barrier::product, "Get Data Success"},
  };
  const std::vector<std::pair<const char*, Pick>> picks = {
      {"nothing chosen", {}},
      {"a placeholder receiver chosen", {"Dummy Country", "", "", {}, {}, {}}},
      {"a receiver chosen", {"KENYA", "", "", {}, {}, {}}},
      {"lower-case country finds nothing", {"kenya", "", "", {}, {}, {}}},
      {"category and products", {"", "", "Retail", {}, {}, {"Payments", "FX"}}},
      {"legal entities", {"", "INDIA", "", {"INDIA LE0", "KENYA LE1"}, {"INDIA SLE2"}, {}}},
  };
  for (const auto& [what, pick] : picks) {
    for (const ListCase& l : lists) {
      SCOPED_TRACE(std::string(what) + " / " + l.route);
      std::set<std::string> want;
      bool null = false;
      for (const Barrier& b : docs) {
        if (!ListPasses(b, pick)) continue;
        if (b.*l.field) want.insert(*(b.*l.field));
        else null = true;
      }
      std::vector<std::string> expected;
      if (null) expected.push_back("<null>");
      expected.insert(expected.end(), want.begin(), want.end());
      const std::string route = std::string("regulatoryreporting/") + l.route;
      Answer a = Call(route, Body(pick));
      ASSERT_EQ(a.status, 200);
      std::vector<std::string> got;
      for (const Value& r : a.Rows().items()) {
        const Value v = r.ToMap().Get("_id");
        got.push_back(v.IsNil() ? "<null>" : toolkit::ToString(v));
      }
      EXPECT_EQ(got, expected);
      const std::string log = LastLog(route);
      EXPECT_NE(log.find(l.success), std::string::npos) << log;
      EXPECT_NE(log.find("\"iserror\":false"), std::string::npos) << log;
    }
  }
  // An empty body is a decode failure: recorded, the placeholder exclusion alone.
  Answer a = Call("regulatoryreporting/getreceivercountry", "");
  EXPECT_EQ(a.Rows().size(), 4u) << a.body;  // INDIA, INDONESIA, KENYA, SINGAPORE
  EXPECT_NE(LastLog("regulatoryreporting/getreceivercountry").find("\"iserror\":true"),
            std::string::npos);
}

// The six lists' opening ask (nothing chosen), made after a run before
// anyone asks: answered from what was made, with the bytes of a fresh read
// and without loading the report, and made once.
TEST_P(RegulatoryTest, TheOpeningListsMadeAfterARunAnswerTheFirstAsk) {
  ASSERT_NO_FATAL_FAILURE(Store(Fixture(GetParam())));
  auto& kept = edition::analysis::KeptAnswers::Shared();
  const char* routes[] = {"getreceivercountry", "getreceiverlegalentity", "getsuppliercountry",
                          "getsupplierlegalentity", "getbusinessfunction", "getproduct"};
  const std::string opening = Body({});
  std::vector<std::string> fresh;
  kept.Clear();
  for (const char* r : routes) {
    fresh.push_back(Call(std::string("regulatoryreporting/") + r, opening).body);
    ASSERT_NE(fresh.back().find("\"_id\""), std::string::npos) << r << fresh.back();
  }
  kept.Clear();
  holdra::IConnection* conn = base_->Ctx.Connection.get();
  EXPECT_EQ(edition::reports::KeepOpeningLists(conn, "regulatoryreporting"), 6);
  EXPECT_EQ(edition::reports::KeepOpeningLists(conn, "regulatoryreporting"), 0) << "made twice";
  (void)docstore::embedded::Unload(DbName(), {"dataocirtrancereport"});
  std::uint64_t hits = kept.Counts().hits;
  for (std::size_t i = 0; i < std::size(routes); ++i) {
    EXPECT_EQ(Call(std::string("regulatoryreporting/") + routes[i], opening).body, fresh[i]) << routes[i];
    EXPECT_EQ(kept.Counts().hits, ++hits) << routes[i];
  }
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"dataocirtrancereport"}), 0u) << "loaded for a kept list";
  // A write renews the report's contents: the next ask reads it again.
  Barrier extra;
  extra.id = ObjectId::New();
  extra.rc = "ZAMBIA";
  ASSERT_NO_FATAL_FAILURE(Store({extra}));
  EXPECT_NE(Call("regulatoryreporting/getreceivercountry", opening).body.find("ZAMBIA"), std::string::npos);
}

// ---- grid ----

TEST_P(RegulatoryTest, TheGridListsTheOutsideSuppliersBarriersInIdOrderWithTheirDays) {
  const Edition e = GetParam();
  const std::vector<Barrier> docs = Fixture(e);
  ASSERT_NO_FATAL_FAILURE(Store(docs));
  const std::vector<std::pair<const char*, Pick>> picks = {
      {"nothing chosen", {}},
      {"placeholder receiver chosen", {"Dummy Country Offshore", "", "", {}, {}, {}}},
      {"supplier and products", {"", "SINGAPORE", "", {}, {}, {"Lending"}}},
      {"category exact", {"", "", "Markets", {}, {}, {}}},
      {"category in another case", {"", "", "markets", {}, {}, {}}},
  };
  for (const auto& [what, pick] : picks) {
    SCOPED_TRACE(what);
    std::vector<const Barrier*> want;
    for (const Barrier& b : docs) {
      if (Outside(b, e) && ListPasses(b, pick)) want.push_back(&b);
    }
    Answer a = Call("regulatoryreporting/getdatagridregulatory", Body(pick));
    ASSERT_EQ(a.status, 200);
    const List rows = a.Rows();
    ASSERT_EQ(rows.size(), want.size()) << a.body;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Barrier& b = *want[i];
      const M r = rows.at(i).ToMap();
      EXPECT_EQ(r.GetString("servicedescription"), *b.service);
      EXPECT_EQ(r.GetString("receivercountry"), *b.rc);
      EXPECT_EQ(r.GetString("supplierlegalentity"), *b.sle);
      EXPECT_EQ(r.GetString("barriertype"), *b.kind);
      EXPECT_EQ(r.GetString("productfunction"), b.product.value_or(""));
      EXPECT_EQ(Int(r.Get("countdays")), b.secondsAgo ? Days(*b.secondsAgo) : 0) << *b.service;
      EXPECT_EQ(r.Has("barrierstartdate"), b.secondsAgo.has_value());
    }
  }
  EXPECT_NE(LastLog("regulatoryreporting/getdatagridregulatory").find("Get Data Success"),
            std::string::npos);
}

TEST_P(RegulatoryTest, DayCountsTruncateTowardZero) {
  // 72 h, 49 h, 47 h ago and two days (and a half hour) ahead: 2, 1, 0 and -3.
  std::vector<Barrier> docs;
  for (std::int64_t h : {72 * 3600, 49 * 3600, 47 * 3600, -97 * 1800}) {
    Barrier b;
    b.id = ObjectId::New();
    b.rc = "KENYA";
    b.sc = "INDIA";
    b.type = GetParam().tps;
    b.status = "C";
    b.service = std::to_string(h);
    b.secondsAgo = h;
    docs.push_back(b);
  }
  ASSERT_NO_FATAL_FAILURE(Store(docs));
  std::vector<std::int64_t> got;
  const List rows = Call("regulatoryreporting/getdatagridregulatory", "{}").Rows();
  for (const Value& r : rows.items()) {
    got.push_back(Int(r.ToMap().Get("countdays")));
  }
  EXPECT_EQ(got, (std::vector<std::int64_t>{2, 1, 0, -3}));
}

// The grid's answer made once is kept for the report's contents, the
// request and the day yesterday falls on: asked again, the same bytes as a
// fresh read are written from it without a read, on a fixture of missing
// fields, nulls and mixed kinds.
TEST_P(RegulatoryTest, TheKeptGridIsTheBytesOfAFreshRead) {
  std::vector<M> docs = OddBarriers(GetParam(), edition::helper::DaysBefore(now_, 1));
  std::reverse(docs.begin(), docs.end());
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", docs));
  auto& kept = edition::analysis::KeptLongAnswers::Shared();
  const std::string route = "regulatoryreporting/getdatagridregulatory";
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"the page's opening ask", Body({})},
      {"a receiver chosen", Body({"KENYA", "", "", {}, {}, {}})},
      {"legal entities and products", Body({"", "", "", {"KE1"}, {"IN1"}, {"Payments"}})},
      {"an empty body (a decode failure)", ""},
  };
  kept.Clear();
  for (const auto& [what, body] : bodies) {
    SCOPED_TRACE(what);
    const std::string fresh = FreshGrid(route, body);
    ASSERT_NE(fresh.find("countdays"), std::string::npos) << fresh;
    const Answer first = Call(route, body);
    EXPECT_TRUE(first.streamed);
    EXPECT_EQ(first.body, fresh);
    (void)docstore::embedded::Unload(DbName(), {"dataocirtrancereport"});
    const std::uint64_t hits = kept.Counts().hits;
    EXPECT_EQ(Call(route, body).body, fresh);
    EXPECT_EQ(kept.Counts().hits, hits + 1);
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {"dataocirtrancereport"}), 0u) << "read for a kept grid";
  }
  // The odd rows are all there, each kind as stored.
  const std::string all = FreshGrid(route, Body({}));
  for (const char* part : {R"("servicedescription":"")", R"("barrierstartdate":null)",
                           R"("barrierstartdate":"2020-01-01")", R"("productfunction":7)",
                           R"("barriertype":true)", R"("servicedescription":2.5)", R"("barriertype":{"k":"v"})",
                           "far ahead", "filler 11"}) {
    EXPECT_NE(all.find(part), std::string::npos) << part << " in " << all;
  }
  for (const char* out : {"other supplier type", "\"open\"", "placeholder receiver"}) {
    EXPECT_EQ(all.find(out), std::string::npos) << out;
  }
}

// A kept grid is found only for the report's contents, day and counts it
// was made for: a write, a count's turn later in the same day and another
// day each bring a fresh read.
TEST_P(RegulatoryTest, AWriteACountsTurnOrAnotherDayBringsAFreshGrid) {
  ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<DatedGridController>(base_), PageConfig()));
  const std::string route = "datedgrid/getdatagridregulatory";
  const Time yesterday = Time::FromCivil(2026, 6, 15, 2, 0, 0).InLocal();  // 10:00 in Singapore
  std::vector<M> docs = OddBarriers(GetParam(), yesterday);
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", docs));
  auto& kept = edition::analysis::KeptLongAnswers::Shared();
  kept.Clear();
  const std::string body = Body({});
  auto askAt = [&](std::int64_t secondsLater) {
    gDatedYesterday = yesterday;
    gDatedYesterday.sec += secondsLater;
    const std::uint64_t hits = kept.Counts().hits;
    const std::string fresh = FreshGrid(route, body);
    (void)docstore::embedded::Unload(DbName(), {"dataocirtrancereport"});
    const std::string got = Call(route, body).body;
    EXPECT_EQ(got, fresh) << secondsLater << " s later";
    const bool read = docstore::embedded::Unload(DbName(), {"dataocirtrancereport"}) > 0;
    EXPECT_EQ(kept.Counts().hits, hits + (read ? 0 : 1));
    return std::make_pair(got, read);
  };
  const auto [made, madeRead] = askAt(0);
  EXPECT_TRUE(madeRead);
  ASSERT_NE(made.find(R"("countdays":2)"), std::string::npos) << made;
  // An hour on, the same day, no count turns: the kept answer.
  const auto [hourOn, hourOnRead] = askAt(3600);
  EXPECT_FALSE(hourOnRead) << "no count turned, yet the grid was read";
  EXPECT_EQ(hourOn, made);
  // Three hours on, still the same day: the barrier of the null texts has
  // been going a whole day, and the grid is read again.
  ASSERT_EQ(edition::helper::DayMonthYear(yesterday), [&] {
    Time t = yesterday;
    t.sec += 3 * 3600;
    return edition::helper::DayMonthYear(t.InLocal());
  }());
  const auto [turned, turnedRead] = askAt(3 * 3600);
  EXPECT_TRUE(turnedRead) << "a kept answer of counts that have turned";
  EXPECT_NE(turned, made);
  // The next day: every dated count one more, read again.
  const auto [nextDay, nextDayRead] = askAt(86400);
  EXPECT_TRUE(nextDayRead) << "a kept answer on a later day";
  EXPECT_NE(nextDay.find(R"("countdays":3)"), std::string::npos) << nextDay;
  // A write renews the report's contents: read again, the new row in it.
  const auto [again, againRead] = askAt(86400);
  EXPECT_FALSE(againRead);
  M extra = OddBarriers(GetParam(), yesterday).front();
  extra.Set("servicedescription", Value("written later"));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", {extra}));
  const auto [written, writtenRead] = askAt(86400);
  EXPECT_TRUE(writtenRead);
  EXPECT_NE(written.find("written later"), std::string::npos);
}

// The grid's opening answer (nothing chosen), made after a run before anyone
// asks: the first ask is answered from it without a read, in the bytes of a
// fresh read, and it is made once.
TEST_P(RegulatoryTest, TheOpeningGridMadeAfterARunAnswersTheFirstAsk) {
  ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<DatedGridController>(base_), PageConfig()));
  std::vector<M> docs = OddBarriers(GetParam(), edition::helper::DaysBefore(now_, 1));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", docs));
  auto& kept = edition::analysis::KeptLongAnswers::Shared();
  const std::string opening = Body({});
  const std::string route = "regulatoryreporting/getdatagridregulatory";
  const std::string fresh = FreshGrid(route, opening);
  kept.Clear();
  holdra::IConnection* conn = base_->Ctx.Connection.get();
  EXPECT_TRUE(edition::reports::KeepOpeningGrid(conn, base_->Profile()));
  EXPECT_FALSE(edition::reports::KeepOpeningGrid(conn, base_->Profile())) << "made twice";
  (void)docstore::embedded::Unload(DbName(), {"dataocirtrancereport"});
  std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(Call(route, opening).body, fresh);
  EXPECT_EQ(kept.Counts().hits, ++hits);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"dataocirtrancereport"}), 0u) << "read for the first ask";
  // Made for the day and counts given, as the route would make them.
  Time later = edition::helper::DaysBefore(now_, 1);
  later.sec += 400 * 86400 + 3600;
  gDatedYesterday = later;
  const std::string freshLater = FreshGrid("datedgrid/getdatagridregulatory", opening);
  EXPECT_TRUE(edition::reports::KeepOpeningGridFrom(conn, base_->Profile(), later));
  EXPECT_EQ(Call("datedgrid/getdatagridregulatory", opening).body, freshLater);
  EXPECT_EQ(kept.Counts().hits, ++hits);
}

// A read that breaks part-way: the preparation keeps nothing of it, the ask
// meeting the broken read answers its failure (no rows, no empty grid), and
// once the read mends the ask answers the whole grid, kept as before.
TEST_P(RegulatoryTest, AGridReadThatBreaksPartWayIsKeptNowhereAndAnswersItsFailure) {
  std::vector<M> docs = OddBarriers(GetParam(), edition::helper::DaysBefore(now_, 1));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", docs));
  auto& kept = edition::analysis::KeptLongAnswers::Shared();
  const std::string opening = Body({});
  const std::string route = "regulatoryreporting/getdatagridregulatory";
  const std::string fresh = FreshGrid(route, opening);
  kept.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("dataocirtrancereport", 2);
    EXPECT_FALSE(edition::reports::KeepOpeningGrid(base_->Ctx.Connection.get(), base_->Profile()));
    const Answer a = Call(route, opening);
    EXPECT_NE(a.body, fresh);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(kept.Counts().kept, 0u) << "a broken read was kept";
  }
  EXPECT_EQ(Call(route, opening).body, fresh);
  const std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(Call(route, opening).body, fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 1);
}

// ---- export ----

TEST_P(RegulatoryTest, TheExportMatchesContainedTextsAndIsFetchedByItsName) {
  const Edition e = GetParam();
  const std::vector<Barrier> docs = Fixture(e);
  ASSERT_NO_FATAL_FAILURE(Store(docs));
  const std::vector<std::pair<const char*, Pick>> picks = {
      {"nothing chosen", {}},
      {"ind finds INDIA and INDONESIA", {"ind", "", "", {}, {}, {}}},
      {"a placeholder chosen still leaves placeholders out", {"Dummy Country", "", "", {}, {}, {}}},
      {"category and supplier in any case", {"", "sing", "ret", {}, {}, {}}},
      {"lists", {"", "", "", {"INDIA LE0", "INDONESIA LE1"}, {}, {"Payments"}}},
  };
  for (const auto& [what, pick] : picks) {
    SCOPED_TRACE(what);
    std::vector<const Barrier*> want;
    for (const Barrier& b : docs) {
      if (Outside(b, e) && ExportPasses(b, pick)) want.push_back(&b);
    }
    const std::string name = Exported(Body(pick));
    ASSERT_EQ(name.rfind("RegulatoryReporting", 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - 5), ".xlsx");
    const std::string path = Download(name);
    ASSERT_FALSE(path.empty());
    const testsupport::ReadExport got = testsupport::ReadExportFile(path);
    ASSERT_TRUE(got.ok) << got.error;
    const testsupport::ReadBook& book = got.books.at("");
    EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
    if (want.empty()) {
      EXPECT_TRUE(book.rows.empty());
      continue;
    }
    ASSERT_EQ(book.rows.size(), want.size() + 1);
    EXPECT_EQ(book.rows[0], (std::vector<std::string>{"Serial No", "Receiver Country",
                                                      "Supplier Country", "Service Description",
                                                      "Product", "Barrier Type",
                                                      "Barrier Start Date", "No of Days"}));
    // The database's own order: the fixture went in reversed.
    std::vector<std::vector<std::string>> expected;
    for (auto it = want.rbegin(); it != want.rend(); ++it) {
      const Barrier& b = **it;
      std::string start;
      if (b.secondsAgo) {
        Time t = now_;
        t.sec -= *b.secondsAgo;
        start = Stamp(t);
      }
      expected.push_back({std::to_string(expected.size() + 1), *b.rc + " - " + *b.rle,
                          *b.sc + " - " + *b.sle, *b.service, b.product.value_or(""), *b.kind,
                          start, std::to_string(b.secondsAgo ? Days(*b.secondsAgo) : 0)});
    }
    EXPECT_EQ(std::vector<std::vector<std::string>>(book.rows.begin() + 1, book.rows.end()),
              expected);
    EXPECT_EQ(book.fonts, (std::vector<std::string>{"Arial Black/10.0", "Arial/9.0"}));
  }
  EXPECT_NE(LastLog("regulatoryreporting/getexcel").find("Download Excel Success"),
            std::string::npos);
}

TEST_P(RegulatoryTest, ExportFilesAreServedOnlyToASignedInVisitor) {
  const std::string name = Exported("{}");
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(Call("static/temp/RegulatoryReporting/" + name, "", "", "GET").status, 403);
  EXPECT_EQ(Call("static/temp/RegulatoryReporting/" + name, "", "forged-session", "GET").status,
            403);
  EXPECT_EQ(Call("static/temp/RegulatoryReporting/" + name, "", "-", "GET").status, 200);
  // The names cannot be guessed: two exports in one second differ.
  EXPECT_NE(Exported("{}"), name);
}

TEST_P(RegulatoryTest, TheExportRefusesABodyItCannotReadAndTheSessionlessVisitor) {
  Answer a = Call("regulatoryreporting/getexcel", "");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_NE(a.Message().find("Payload Decode Error"), std::string::npos) << a.body;
  EXPECT_EQ(a.Map().GetString("Action"), "");
  EXPECT_FALSE(std::filesystem::exists(base_->Path + GetParam().name +
                                       "/assets/temp/RegulatoryReporting"));
  const std::string gate = GetParam().name == std::string("2016") ? "/acluser/default"
                                                                   : "/live/acluser/default";
  for (const char* route : {"regulatoryreporting/getexcel", "regulatoryreporting/getdatagridregulatory",
                            "regulatoryreporting/getproduct", "regulatoryreporting/default"}) {
    SCOPED_TRACE(route);
    Answer r = Call(route, "{}", "");
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.location, gate);
  }
  const std::size_t logs = Docs("acl_logs").size();
  EXPECT_EQ(Call("regulatoryreporting/getexcel", "{}", "").status, 307);
  EXPECT_EQ(Docs("acl_logs").size(), logs);
}

TEST_P(RegulatoryTest, MoreThan50000RowsAreZippedInPartsOf50000) {
  const Edition e = GetParam();
  std::vector<M> docs;
  docs.reserve(50002);
  for (int i = 0; i < 50001; ++i) {
    docs.push_back(M{{"suppliertype", Value(e.tps)}, {"status", Value("C")},
                     {"receivercountry", Value(i % 2 ? "INDIA" : "INDONESIA")},
                     {"receiverlegalentity", Value("LE")}, {"suppliercountry", Value("KENYA")},
                     {"supplierlegalentity", Value("KE")},
                     {"servicedescription", Value("s" + std::to_string(i))}});
  }
  docs.push_back(M{{"suppliertype", Value(e.other)}, {"status", Value("C")},
                   {"receivercountry", Value("INDIA")}, {"suppliercountry", Value("KENYA")}});
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", docs));
  const std::string name = Exported(R"({"ReceivingCountry":"IND","Take":10,"Skip":20})");
  ASSERT_EQ(name.substr(name.size() - 4), ".zip") << name;
  const std::string stem = name.substr(0, name.size() - 4);
  const std::string path = Download(name);
  ASSERT_FALSE(path.empty());
  const testsupport::ReadExport got = testsupport::ReadExportFile(path);
  ASSERT_TRUE(got.ok) << got.error;
  std::vector<std::string> entries;
  for (const std::string& n : got.entries) {
    if (n != stem + "/") entries.push_back(n);
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{stem + "/RegulatoryReporting.xlsx",
                                               stem + "/RegulatoryReportingPart2.xlsx"}));
  const auto& first = got.books.at(stem + "/RegulatoryReporting.xlsx").rows;
  const auto& second = got.books.at(stem + "/RegulatoryReportingPart2.xlsx").rows;
  ASSERT_EQ(first.size(), 50001u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(first[1][0], "1");
  EXPECT_EQ(first[1][3], "s0");
  EXPECT_EQ(first[50000][0], "50000");
  EXPECT_EQ(second[1][0], "1");  // serials start again in every part
  EXPECT_EQ(second[1][3], "s50000");
  EXPECT_EQ(second[1][1], "INDONESIA - LE");
}

TEST_P(RegulatoryTest, ThePageRendersItsFiltersGridAndScripts) {
  Answer a = Call("regulatoryreporting/default", "", "-", "GET");
  ASSERT_EQ(a.status, 200) << a.body;
  for (const char* part : {"<h1>Regulatory reporting</h1>", "id=\"rg-filters\"", "id=\"rg-grid\"",
                           "id=\"rg-excel\"", "static/js/barrierreports.js", "BarrierReports.regulatory()"}) {
    EXPECT_NE(a.body.find(part), std::string::npos) << part;
  }
  // The page names the supplier type its edition selects.
  EXPECT_NE(a.body.find(std::string("supplier type ") + GetParam().tps + ","), std::string::npos);
  EXPECT_NE(LastLog("regulatoryreporting/default").find("\"iserror\":false"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Editions, RegulatoryTest, ::testing::ValuesIn(kEditions),
                         [](const ::testing::TestParamInfo<Edition>& i) {
                           return std::string("Edition") + i.param.name;
                         });

}  // namespace
