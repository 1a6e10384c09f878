// The dataset browser over HTTP: column titles, the grid and its counts,
// the distinct combinations and both exports, on the seeded title
// collections and fixture datasets; expected answers folded here.
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "docstore/embedded/embedded.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "storelimits.h"
#include "support.h"

namespace tranchetest {
namespace {

std::vector<M> Seed(const std::string& coll) {
  Value v;
  EXPECT_FALSE(toolkit::Unjson(testsupport::ReadAll(std::string(TRANCHE_SEED_DIR) + coll + ".json"), v));
  std::vector<M> out;
  if (const List* l = v.AsList()) {
    for (const Value& d : l->items()) out.push_back(d.ToMap());
  }
  return out;
}

const char* kTitles[] = {"MasterTitle", "MasterTitleSystems", "MasterTitleStaff",
                         "MasterTitleMPP", "MasterTitleCEF", "MasterTitleFTE"};

class DataBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    for (const char* t : kTitles) {
      std::vector<M> docs = Seed(t);
      ASSERT_FALSE(Raw()->InsertMany(DbName(), t, docs));
    }
    const char* names[] = {"Core Banking", "core banking", "Ledger.x", "Ledgerax", "Payments Hub"};
    for (int i = 0; i < 12; ++i) {
      M s{{"System_Id", Value("S" + std::to_string(i % 6))},
          {"System_Name", Value(names[i % 5])},
          {"Sla_Id", Value(std::int64_t(i % 3))},
          {"Vendor_Name", Value(i % 2 ? "Vend A" : "Vend B")}};
      if (i % 4 == 0) s.Set("Amount", Value(12.5));
      Put("SystemsDetailsReport", s);
    }
    for (int i = 0; i < 5; ++i) {
      M c{{"subgroupid", Value("G" + std::to_string(i))},
          {"natureoffunctionimpact#ofcustomeraccounts", Value("impact " + std::to_string(i % 2))},
          {"extra", Value("dropped")}};
      Put("rawcefreport", c);
    }
    for (int i = 0; i < 4; ++i) {
      Put("FTEResource", M{{"teamfunctionname", Value("Team " + std::to_string(i))},
                           {"country", Value(i % 2 ? "JERSEY" : "INDIA")},
                           {"fte", Value(double(i))}});
    }
    const char* rcs[] = {"JERSEY", "INDIA", "Jersey"};
    for (int i = 0; i < 20; ++i) {
      M r{{"receivercountry", Value(rcs[i % 3])},
          {"suppliertype", Value(i % 4 ? "TPS" : "IGS")},
          {"active", Value(i % 5 == 0 ? "N" : "Y")}};
      raw_.push_back(r);
      Put("RawOCIRTranche", r);
    }
  }
  std::vector<M> raw_;
};

// A page and count asked again over unchanged records (also after the store
// let them go under its memory budget) are the bytes of a fresh read, made
// without loading the records again; after a write they are read anew.
TEST_F(DataBrowserTest, PagesAskedAgainAreTheBytesOfAFreshRead) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // The database's own connection (through a wrapping one nothing is kept).
  base_->Ctx.Connection = conn_;
  // Values of mixed kinds, nulls and missing fields among the records.
  const Value odd[] = {Value(7), Value(7.5), Value(), Value("JERSEY"), Value(std::int64_t(1) << 40)};
  for (int i = 0; i < 10; ++i) {
    M r{{"active", Value("Y")}, {"suppliertype", odd[(i + 1) % 5]}};
    if (i % 3) r.Set("receivercountry", odd[i % 5]);
    Put("RawOCIRTranche", r);
    M s{{"System_Name", odd[i % 5]}};
    if (i % 2) s.Set("System_Id", odd[(i + 2) % 5]);
    Put("SystemsDetailsReport", s);
  }
  const std::pair<const char*, const char*> asks[] = {
      {R"({"Take":5})", "RawOCIRTranche"},
      {R"({"Take":4,"Skip":3})", "RawOCIRTranche"},
      {R"({"DBType":"Systems","Take":6,"Skip":1})", "SystemsDetailsReport"}};
  for (const auto& [body, coll] : asks) {
    SCOPED_TRACE(body);
    auto ask = [&, body = body] { return toolkit::JsonString(Json("ocirtranchev2/getdata", body)); };
    kept.Clear();
    const std::string fresh = ask();
    ASSERT_NE(fresh.find("\"Records\":[{"), std::string::npos) << fresh;
    std::uint64_t hits = kept.Counts().hits;
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {coll}), 1u);
    EXPECT_EQ(ask(), fresh);
    EXPECT_EQ(kept.Counts().hits, hits += 2) << "the count and the page";
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {coll}), 0u) << "loaded for a kept page";
    Put(coll, M{{"active", Value("Y")}, {"System_Name", Value("new")}});
    const std::string after = ask();
    EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
    EXPECT_NE(after, fresh);
    kept.Clear();
    EXPECT_EQ(ask(), after);
  }
  base_->Ctx.Connection = faulty_;
}

// The page's first ask (count and page), made after a run before anyone
// asks: answered from them without loading the records, in the bytes of a
// fresh read; a read that breaks keeps nothing; after a write it is read
// anew.
TEST_F(DataBrowserTest, OpeningPageMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;  // through a wrapping connection nothing is kept
  // Values of mixed kinds, nulls and missing fields where the page sorts.
  const Value odd[] = {Value(7), Value(7.5), Value(), Value("JERSEY"), Value(std::int64_t(1) << 40), Value("7")};
  for (int i = 0; i < 12; ++i) {
    M r{{"active", Value("Y")}, {"suppliertype", odd[(i + 1) % 6]}};
    if (i % 4) r.Set("receivercountry", odd[i % 6]);
    Put("RawOCIRTranche", r);
  }
  const std::string page = R"({"DBType":"","Take":15,"Skip":0,"Filter":{"Logic":"","Filters":[]}})";
  auto ask = [&] { return Call("ocirtranchev2/getdata", page).body; };
  kept.Clear();
  const std::string fresh = ask();
  ASSERT_NE(fresh.find("\"Records\":[{"), std::string::npos) << fresh;
  kept.Clear();
  EXPECT_EQ(live::KeepOpeningDataBrowser(profile_, conn_.get()), 2);
  EXPECT_EQ(live::KeepOpeningDataBrowser(profile_, conn_.get()), 0) << "made twice";
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(ask(), fresh);
  EXPECT_EQ(kept.Counts().hits, hits += 2) << "the count and the page";
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "read for the first ask";
  // Reads that break keep nothing.
  kept.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 0);
    EXPECT_EQ(live::KeepOpeningDataBrowser(profile_, conn_.get()), 0);
  }
  EXPECT_EQ(kept.Counts().entries, 0u);
  // A write: read anew.
  EXPECT_EQ(live::KeepOpeningDataBrowser(profile_, conn_.get()), 2);
  hits = kept.Counts().hits;
  Put("RawOCIRTranche", M{{"active", Value("Y")}, {"receivercountry", Value("AAA")}});
  const std::string after = ask();
  EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
  EXPECT_NE(after, fresh);
  kept.Clear();
  EXPECT_EQ(ask(), after);
  base_->Ctx.Connection = faulty_;
}

TEST_F(DataBrowserTest, ColumnTitlesOfEachDatasetByTitle) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "MasterTitle"},         {"Systems", "MasterTitleSystems"}, {"Staff", "MasterTitleStaff"},
      {"MPP", "MasterTitleMPP"},   {"CEF", "MasterTitleCEF"},         {"dblanding", "MasterTitleFTE"},
      {"Foo", "MasterTitle"},      {"cef", "MasterTitle"}};
  for (const auto& [type, coll] : cases) {
    std::vector<std::string> want;
    for (const M& t : Seed(coll)) want.push_back(t.GetString("title") + "=" + t.GetString("field"));
    std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
    });
    std::vector<std::string> got;
    const List cols = Call("ocirtranchev2/getallcolumn", std::string(R"({"DBType":")") + type + "\"}").Rows();
    for (const Value& v : cols.items()) {
      got.push_back(v.ToMap().GetString("title") + "=" + v.ToMap().GetString("field"));
    }
    EXPECT_EQ(got, want) << type;
  }
}

TEST_F(DataBrowserTest, GridCountsAndPages) {
  auto grid = [&](const std::string& body) { return Json("ocirtranchev2/getdata", body).ToMap(); };
  // No filter entries: the count counts what the grid can show, the active
  // records only (20 stored, 4 of them inactive).
  std::int64_t active = 0;
  for (const M& r : raw_) active += r.GetString("active") == "Y";
  ASSERT_LT(active, std::int64_t(raw_.size()));
  M all = grid(R"({"Take":5})");
  EXPECT_EQ(all.GetInt("Count"), active);
  EXPECT_EQ(all.Get("Records").AsList()->size(), 5u);
  for (const Value& r : all.Get("Records").AsList()->items()) EXPECT_EQ(r.ToMap().GetString("active"), "Y");
  // Entries with an empty Logic: the active records only.
  M entries = grid(R"({"Take":50,"Filter":{"Logic":"","Filters":[{"Field":"receivercountry","Operator":"eq","Value":"zzz"}]}})");
  EXPECT_EQ(entries.GetInt("Count"), active);
  // "eq" matches a part in any case; a dot is literal.
  struct Case {
    const char* filter;
    std::int64_t want;
  };
  // Columns stored with capitals, named in any letter case.
  auto systems = [](const std::function<bool(int)>& keep) {
    const char* names[] = {"Core Banking", "core banking", "Ledger.x", "Ledgerax", "Payments Hub"};
    std::int64_t n = 0;
    for (int i = 0; i < 12; ++i) n += keep(i) && std::string(names[i % 5]).find('x') != std::string::npos;
    return n;
  };
  const Case sys[] = {
      {R"({"Field":"system_name","Operator":"eq","Value":"x"})", systems([](int) { return true; })},
      {R"({"Field":"System_Name","Operator":"eq","Value":"X"})", systems([](int) { return true; })},
      {R"({"Field":"Vendor_Name","Operator":"eq","Value":"vend"})", 12},
      {R"({"Field":"VENDOR_NAME","Operator":"neq","Value":"vend a"})", 6},
      {R"({"Field":"$where","Operator":"eq","Value":"1"})", 0},
      {R"({"Field":"$where","Operator":"neq","Value":"1"})", 12},
  };
  for (const Case& c : sys) {
    M m = grid(std::string(R"({"DBType":"Systems","Take":50,"Filter":{"Logic":"and","Filters":[)") + c.filter + "]}}");
    EXPECT_EQ(m.GetInt("Count"), c.want) << c.filter;
  }
  M jersey = grid(R"({"Take":50,"Filter":{"Logic":"and","Filters":[{"Field":"ReceiverCountry","Operator":"eq","Value":"jers"}]}})");
  std::int64_t want = 0;
  for (const M& r : raw_) want += r.GetString("active") == "Y" && r.GetString("receivercountry") != "INDIA";
  EXPECT_EQ(jersey.GetInt("Count"), want);
  // CEF rows: the 33 projected keys (those stored) without "#", and _id.
  M cef = grid(R"({"DBType":"CEF","Take":10,"Filter":{"Logic":"and","Filters":[{"Field":"subgroupid","Operator":"neq","Value":"G1"}]}})");
  EXPECT_EQ(cef.GetInt("Count"), 4);
  for (const Value& r : cef.Get("Records").AsList()->items()) {
    const M row = r.ToMap();
    for (const auto& [k, v] : row.entries()) EXPECT_EQ(k.find('#'), std::string::npos) << k;
    EXPECT_FALSE(row.Has("extra"));
    EXPECT_TRUE(row.Has("natureoffunctionimpactofcustomeraccounts")) << toolkit::JsonString(r);
  }
  // Sorted before paging: the pages in a row give the whole ordered set,
  // each record once, in either direction.
  for (const char* dir : {"asc", "desc"}) {
    std::vector<std::string> want, walked;
    for (const M& r : raw_) {
      if (r.GetString("active") == "Y") want.push_back(r.GetString("receivercountry"));
    }
    std::sort(want.begin(), want.end());
    if (std::string(dir) == "desc") std::reverse(want.begin(), want.end());
    std::set<std::string> ids;
    for (std::int64_t skip = 0; skip < active; skip += 3) {
      const M p = grid(R"({"Take":3,"Skip":)" + std::to_string(skip) +
                       R"(,"Sort":[{"field":"ReceiverCountry","dir":")" + dir + R"("}]})");
      EXPECT_EQ(p.GetInt("Count"), active);
      for (const Value& r : p.Get("Records").AsList()->items()) {
        walked.push_back(r.ToMap().GetString("receivercountry"));
        ids.insert(toolkit::ToString(r.ToMap().Get("_id")));
      }
    }
    EXPECT_EQ(walked, want) << dir;
    EXPECT_EQ(std::int64_t(ids.size()), active) << dir;
  }
  // Take 0: an empty page.
  EXPECT_TRUE(grid(R"({"DBType":"Systems","Take":0})").Get("Records").AsList()->empty());
  // A page past the end, with a take no grid asks for: an empty page and the
  // count, never an overflowed limit.
  M far = grid(R"({"Skip":9000000000000000000,"Take":1000000000000000000})");
  EXPECT_FALSE(far.Get("IsError").AsBool() && *far.Get("IsError").AsBool()) << toolkit::JsonString(Value(far));
  EXPECT_EQ(far.GetInt("Count"), active);
  const Value farRecords = far.Get("Records");
  ASSERT_NE(farRecords.AsList(), nullptr) << toolkit::JsonString(Value(far));
  EXPECT_TRUE(farRecords.AsList()->empty());
  // A take larger than a page may hold is cut to it (here: every active record).
  M wide = grid(R"({"Take":1000000000000000000})");
  EXPECT_EQ(std::int64_t(wide.Get("Records").AsList()->size()), active);
}

// A page asked larger than a page may hold says it is cut ("PageLimit")
// beside the count of every match: never 10,000 rows beside a larger count
// with no word. A page that holds every row asked says nothing.
TEST_F(DataBrowserTest, APageCutToTheLimitSaysSo) {
  const std::int64_t limit = edition::analysis::kMaxPageRows;
  std::vector<M> docs;
  for (std::int64_t i = 0; i < limit + 5; ++i) {
    docs.push_back(M{{"_id", Value("w" + std::to_string(100000 + i))}, {"active", Value("Y")},
                     {"receivercountry", Value("WIDE")}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", docs));
  const std::int64_t all = Json("ocirtranchev2/getdata", R"({"Take":1})").ToMap().GetInt("Count");
  ASSERT_GE(all, limit + 5);
  struct Case {
    std::int64_t take, skip;
    bool cut;
  };
  const Case cases[] = {{20000, 0, true},           {limit + 1, 0, true},           {limit, 0, false},
                        {20000, all - limit, false}, {20000, all - limit - 1, true}, {15, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.take) + " after " + std::to_string(c.skip));
    const M m = Json("ocirtranchev2/getdata", R"({"Take":)" + std::to_string(c.take) + R"(,"Skip":)" +
                                                  std::to_string(c.skip) + "}")
                    .ToMap();
    const std::int64_t count = m.GetInt("Count");
    EXPECT_EQ(count, all);
    const std::int64_t rows = std::int64_t(m.Get("Records").AsList()->size());
    EXPECT_EQ(rows, std::min({c.take, count - c.skip, limit}));
    EXPECT_EQ(m.Has("PageLimit"), c.cut);
    if (c.cut) EXPECT_EQ(m.GetInt("PageLimit"), limit);
  }
}

// A count or page refused for the memory ceiling fails the request with the
// ceiling's plain answer, never an empty page and a 0 that read as the data.
TEST_F(DataBrowserTest, ReadsRefusedForMemoryFailTheRequest) {
  // Enough systems that loading them needs far more than the ceiling leaves.
  std::vector<M> docs;
  for (int i = 0; i < 4000; ++i) {
    docs.push_back(M{{"System_Id", Value("X" + std::to_string(i))},
                     {"System_Name", Value(std::to_string(i) + std::string(600, 'n'))}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "SystemsDetailsReport", docs));
  const std::string body = R"({"DBType":"Systems","Take":15,"Skip":0})";
  for (const char* route : {"ocirtranchev2/getdata", "ocirtranchev2/getdataunique"}) {
    SCOPED_TRACE(route);
    (void)docstore::embedded::Unload(DbName(), {"SystemsDetailsReport"});
    {
      testsupport::CeilingScope ceiling(std::int64_t(64) << 10);
      const M refused = Json(route, body).ToMap();
      ASSERT_NE(refused.Get("IsError").AsBool(), nullptr) << toolkit::JsonString(Value(refused));
      EXPECT_TRUE(*refused.Get("IsError").AsBool());
      EXPECT_EQ(refused.GetString("Message"), toolkit::kOverCeilingText);
      EXPECT_TRUE(refused.Get("Data").IsNil()) << toolkit::JsonString(refused.Get("Data"));
      EXPECT_FALSE(refused.Has("Records"));
      EXPECT_FALSE(refused.Has("Count"));
    }
    // With room, the same request answers its page.
    const M roomy = Json(route, body).ToMap();
    ASSERT_NE(roomy.Get("Records").AsList(), nullptr) << toolkit::JsonString(Value(roomy));
    EXPECT_EQ(roomy.Get("Records").AsList()->size(), 15u);
    EXPECT_GE(roomy.GetInt("Count"), 15);
  }
}

// A read that breaks part-way (the page after two rows, or the count at
// once) is the answer: never the rows read before it, nor a count of 0,
// beside no error the page would see.
TEST_F(DataBrowserTest, AReadBrokenPartWayIsTheFailure) {
  std::vector<M> docs;
  for (int i = 0; i < 40; ++i) {
    docs.push_back(M{{"System_Id", Value("X" + std::to_string(i))}, {"System_Name", Value("S" + std::to_string(i))}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "SystemsDetailsReport", docs));
  const std::string body = R"({"DBType":"Systems","Take":15,"Skip":0,"Unique":["System_Name"]})";
  for (const char* route : {"ocirtranchev2/getdata", "ocirtranchev2/getdataunique"}) {
    for (std::size_t after : {std::size_t(0), std::size_t(2)}) {
      SCOPED_TRACE(std::string(route) + " failing after " + std::to_string(after));
      const M broken = [&] {
        auto fault = docstore::embedded::FailReadsPartWay("SystemsDetailsReport", after);
        return Json(route, body).ToMap();
      }();
      ASSERT_NE(broken.Get("IsError").AsBool(), nullptr) << toolkit::JsonString(Value(broken));
      EXPECT_TRUE(*broken.Get("IsError").AsBool());
      EXPECT_NE(broken.GetString("Message").find("injected read failure"), std::string::npos)
          << toolkit::JsonString(Value(broken));
      EXPECT_TRUE(broken.Get("Data").IsNil());
      EXPECT_FALSE(broken.Has("Records"));
      EXPECT_FALSE(broken.Has("Count"));
      // Once the read goes through, the same request answers its page.
      const M whole = Json(route, body).ToMap();
      ASSERT_NE(whole.Get("Records").AsList(), nullptr) << toolkit::JsonString(Value(whole));
      EXPECT_EQ(whole.Get("Records").AsList()->size(), 15u);
      EXPECT_GE(whole.GetInt("Count"), 40);
    }
  }
}

TEST_F(DataBrowserTest, DistinctCombinationsCountInactiveRecordsToo) {
  std::set<std::string> pairs;
  for (const M& r : raw_) pairs.insert(r.GetString("receivercountry") + "|" + r.GetString("suppliertype"));
  M m = Json("ocirtranchev2/getdataunique",
             R"({"Take":4,"Unique":["receivercountry","suppliertype"],"Sort":[{"field":"suppliertype","dir":"desc"}]})")
            .ToMap();
  EXPECT_EQ(m.GetInt("Count"), std::int64_t(pairs.size()));
  const Value records = m.Get("Records");
  const List* recs = records.AsList();
  ASSERT_NE(recs, nullptr);
  EXPECT_EQ(recs->size(), 4u);
  for (const Value& r : recs->items()) {
    const M id = r.ToMap().Get("_id").ToMap();
    EXPECT_TRUE(pairs.count(id.GetString("receivercountry") + "|" + id.GetString("suppliertype")));
  }
  // Sorted before paging: the pages in a row give every combination once,
  // in the order asked for.
  std::vector<std::string> wantOrder(pairs.begin(), pairs.end());
  std::sort(wantOrder.begin(), wantOrder.end(), [](const std::string& a, const std::string& b) {
    const std::string ta = a.substr(a.find('|') + 1), tb = b.substr(b.find('|') + 1);
    return ta != tb ? ta > tb : a < b;  // suppliertype descending, then the whole combination
  });
  std::vector<std::string> walked;
  for (std::size_t skip = 0; skip < pairs.size(); skip += 2) {
    const M p = Json("ocirtranchev2/getdataunique",
                     R"({"Take":2,"Skip":)" + std::to_string(skip) +
                         R"(,"Unique":["receivercountry","suppliertype"],"Sort":[{"field":"suppliertype","dir":"desc"}]})")
                    .ToMap();
    for (const Value& r : p.Get("Records").AsList()->items()) {
      const M id = r.ToMap().Get("_id").ToMap();
      walked.push_back(id.GetString("receivercountry") + "|" + id.GetString("suppliertype"));
    }
  }
  EXPECT_EQ(walked, wantOrder);
  // An unknown or operator name is dropped from the key: one combination.
  M odd = Json("ocirtranchev2/getdataunique", R"({"Take":5,"Unique":["$where"]})").ToMap();
  EXPECT_EQ(odd.GetInt("Count"), 1);
  // CEF names read their "#" fields.
  M cef = Json("ocirtranchev2/getdataunique",
               R"({"DBType":"CEF","Take":5,"Unique":["natureoffunctionimpactofcustomeraccounts"]})")
              .ToMap();
  EXPECT_EQ(cef.GetInt("Count"), 2);
}

TEST_F(DataBrowserTest, EveryDatasetFiltersAndSortsItsColumnsAsStored) {
  const char* values[] = {"Bert", "alpha", "Gino", "alphabet", "Delta"};
  for (int i = 0; i < 5; ++i) {
    Put("StaffDetailsReport", M{{"Bank_Id", Value("B" + std::to_string(i))}, {"Staff_Name", Value(values[i])}});
    Put("MappingProcessReport", M{{"Region_Name", Value("R")}, {"Receiving_Country", Value(values[i])}});
  }
  struct Case {
    const char* type;
    const char* field;             // as the title record names it
    std::vector<std::string> all;  // the values the dataset holds in the field
  };
  const std::vector<std::string> five(std::begin(values), std::end(values));
  std::vector<std::string> sysNames, fteCountries, rawCountries;
  const char* names[] = {"Core Banking", "core banking", "Ledger.x", "Ledgerax", "Payments Hub"};
  for (int i = 0; i < 12; ++i) sysNames.push_back(names[i % 5]);
  for (int i = 0; i < 4; ++i) fteCountries.push_back(i % 2 ? "JERSEY" : "INDIA");
  for (const M& r : raw_) {
    if (r.GetString("active") == "Y") rawCountries.push_back(r.GetString("receivercountry"));
  }
  const std::vector<Case> cases = {
      {"Systems", "System_Name", sysNames}, {"Staff", "Staff_Name", five},
      {"MPP", "Receiving_Country", five},   {"dblanding", "country", fteCountries},
      {"", "receivercountry", rawCountries},
  };
  auto lower = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.field);
    // The field is one the page offers.
    bool listed = false;
    const List columns = Call("ocirtranchev2/getallcolumn", std::string(R"({"DBType":")") + c.type + R"("})").Rows();
    for (const Value& v : columns.items()) {
      listed = listed || v.ToMap().GetString("field") == c.field;
    }
    ASSERT_TRUE(listed);
    // A filter on the field as stored and lower-cased: the rows holding "a".
    std::int64_t want = 0;
    for (const std::string& v : c.all) want += lower(v).find('a') != std::string::npos;
    ASSERT_GT(want, 0);
    ASSERT_LT(want, std::int64_t(c.all.size()));
    for (const std::string& name : {std::string(c.field), lower(c.field)}) {
      const M m = Json("ocirtranchev2/getdata", std::string(R"({"DBType":")") + c.type +
                       R"(","Take":100,"Filter":{"Logic":"and","Filters":[{"Field":")" + name +
                       R"(","Operator":"contains","Value":"A"}]}})").ToMap();
      EXPECT_EQ(m.GetInt("Count"), want) << name;
    }
    // Sorted by the field, both ways.
    for (const char* dir : {"asc", "desc"}) {
      std::vector<std::string> sorted = c.all;
      std::sort(sorted.begin(), sorted.end());
      if (std::string(dir) == "desc") std::reverse(sorted.begin(), sorted.end());
      const M m = Json("ocirtranchev2/getdata", std::string(R"({"DBType":")") + c.type +
                       R"(","Take":100,"Sort":[{"field":")" + c.field + R"(","dir":")" + dir + R"("}]})").ToMap();
      std::vector<std::string> got;
      const Value records = m.Get("Records");
      ASSERT_NE(records.AsList(), nullptr) << toolkit::JsonString(Value(m));
      for (const Value& r : records.AsList()->items()) got.push_back(r.ToMap().GetString(c.field));
      EXPECT_EQ(got, sorted) << dir;
    }
  }
}

TEST_F(DataBrowserTest, ExportsWriteTitlesAndRowsInTheBackground) {
  // Systems, two columns, a filter on a third column that is not exported.
  const std::string path = Export(
      "ocirtranchev2/getexceldefault",
      R"({"DBType":"Systems","Field":["Sla_Id","System_Name","Amount"],
          "Filter":{"Logic":"and","Filters":[{"Field":"nosuch","Operator":"neq","Value":"a"}]}})",
      "databrowser");
  EXPECT_TRUE(std::regex_search(path, std::regex("/SystemsDetailsReport[0-9]{14}_[0-9a-f]{16}\\.xlsx$")));
  const M book = ReadExport(path);
  const auto rows = BookRows(book, ".");
  // Header: the matching titles in stored order.
  std::vector<std::string> header;
  for (const M& t : Seed("MasterTitleSystems")) {
    const std::string f = t.GetString("field");
    if (f == "Sla_Id" || f == "System_Name") header.push_back(t.GetString("title"));
  }
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0], header);
  EXPECT_EQ(Fonts(book, ".", 0), "[\"Verdana/12.0\"]");
  EXPECT_EQ(Fonts(book, ".", 1), "[\"Arial/9.0\"]");
  std::multiset<std::string> want, got;
  const char* names[] = {"Core Banking", "core banking", "Ledger.x", "Ledgerax", "Payments Hub"};
  const bool slaFirst = header[0] != "System Name";
  for (int i = 0; i < 12; ++i) {
    const std::string sla = i % 3 ? std::to_string(i % 3) : "";  // zero writes an empty cell
    want.insert(slaFirst ? sla + "|" + names[i % 5] : std::string(names[i % 5]) + "|" + sla);
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    got.insert(rows[i][0] + "|" + (rows[i].size() > 1 ? rows[i][1] : ""));
  }
  EXPECT_EQ(got, want);

  // A filter on a column not exported still narrows the export (match first).
  const std::string narrowed = Export(
      "ocirtranchev2/getexceldefault",
      R"({"DBType":"Systems","Field":["System_Name"],
          "Filter":{"Logic":"and","Filters":[{"Field":"vendor_name","Operator":"eq","Value":"x"}]}})",
      "databrowser");
  EXPECT_EQ(BookRows(ReadExport(narrowed), ".").size(), 1u);  // no vendor name holds an "x"
  const std::string vendorA = Export(
      "ocirtranchev2/getexceldefault",
      R"({"DBType":"Systems","Field":["System_Name"],
          "Filter":{"Logic":"and","Filters":[{"Field":"vendor_name","Operator":"eq","Value":"d a"}]}})",
      "databrowser");
  EXPECT_EQ(BookRows(ReadExport(vendorA), ".").size(), 1u + 6u);  // a capitalised column, named in lower case

  // The raw records: the export holds the rows the grid counts, the active ones.
  const std::string active = Export("ocirtranchev2/getexceldefault", R"({"Field":["receivercountry","active"]})",
                                    "databrowser");
  const auto arows = BookRows(ReadExport(active), ".");
  const M counted = Json("ocirtranchev2/getdata", R"({"Take":1})").ToMap();
  ASSERT_EQ(std::int64_t(arows.size()), counted.GetInt("Count") + 1);
  for (std::size_t i = 1; i < arows.size(); ++i) EXPECT_EQ(arows[i].back(), "Y") << i;

  // An unknown dataset: the FTE resources, "LandingPage" file.
  const std::string fte = Export("ocirtranchev2/getexceldefault", R"({"DBType":"Foo"})", "databrowser");
  EXPECT_TRUE(std::regex_search(fte, std::regex("/LandingPage[0-9]{14}_[0-9a-f]{16}\\.xlsx$")));
  EXPECT_EQ(BookRows(ReadExport(fte), ".").size(), 5u);

  // Distinct combinations of the raw records: batch-read texts.
  const std::string uniq = Export("ocirtranchev2/getexcelunique",
                                  R"({"Unique":["suppliertype","receivercountry"]})", "databrowser");
  const auto urows = BookRows(ReadExport(uniq), ".");
  std::set<std::string> pairs, gotPairs;
  for (const M& r : raw_) pairs.insert(r.GetString("receivercountry") + "|" + r.GetString("suppliertype"));
  ASSERT_EQ(urows.size(), pairs.size() + 1);
  // Columns follow the title records' stored order: receivercountry first.
  EXPECT_EQ(urows[0].size(), 2u);
  for (std::size_t i = 1; i < urows.size(); ++i) gotPairs.insert(urows[i][0] + "|" + urows[i][1]);
  EXPECT_EQ(gotPairs, pairs);
}

}  // namespace
}  // namespace tranchetest
