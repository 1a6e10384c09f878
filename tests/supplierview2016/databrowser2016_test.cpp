// The 2016 data browser through the framework's route table over a small
// generated set of grouped and raw service records and FTE resources: the
// grids against a fold of the same documents computed here (dataset,
// conditions, sort before paging, bounded pages, the count), the distinct
// combinations, the titles, request names that are no field, the failure
// forms, and both exports downloaded through the link the page shows and
// read back with openpyxl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/ocirtranchev2.h"
#include "2016/run/indexes.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/tranche.h"
#include "browse_fixture.h"
#include "docstore/embedded/embedded.h"
#include "exportread.h"
#include "faultconn.h"
#include "storelimits.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};
bool Placeholder(const std::string& c) { return kPlaceholders.count(c) > 0; }
std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// One service record (the raw and the grouped collections hold the same
// kind); a text left empty is left out of the document.
struct Rec {
  std::string id, active, rc, sc, type, process;
  double fte;
};
std::vector<Rec> RawRecs() {
  const char* rcs[] = {"KENYA", "kenya north", "INDIA", "Dummy Country", "PERU", ""};
  const char* scs[] = {"INDIA", "SINGAPORE", "Dummy Country Offshore", "KENYA"};
  const char* types[] = {"IGS", "TPS", "Teams"};
  std::vector<Rec> out;
  for (int i = 0; i < 60; ++i) {
    out.push_back({"r" + std::to_string(100 + i), i % 7 == 2 ? "N" : "Y", rcs[i % 6], scs[(i / 2) % 4],
                   types[(i / 3) % 3], std::string("Proc ") + char('a' + i % 4), 0.5 * (i % 5)});
  }
  return out;
}
// The grouped copy: every third raw record.
std::vector<Rec> GroupedRecs() {
  std::vector<Rec> out;
  const std::vector<Rec> raw = RawRecs();
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    Rec r = raw[i];
    r.id = "g" + r.id;
    out.push_back(r);
  }
  return out;
}
M RecDoc(const Rec& r) {
  M d{{"_id", Value(r.id)}, {"active", Value(r.active)}, {"suppliercountry", Value(r.sc)},
      {"suppliertype", Value(r.type)}, {"processname", Value(r.process)}, {"servicefte", Value(r.fte)},
      {"subgroupid", Value("12")}};
  if (!r.rc.empty()) d.Set("receivercountry", Value(r.rc));
  return d;
}
struct Fte {
  std::string id, country, legal, function;
  double fte;
};
std::vector<Fte> FteRecs() {
  std::vector<Fte> out;
  const char* countries[] = {"KENYA", "", "INDIA"};
  for (int i = 0; i < 12; ++i) {
    out.push_back({"f" + std::to_string(100 + i), countries[i % 3], std::string("LE-") + char('A' + i % 2),
                   i % 2 ? "Risk" : "Operations", 1.0 + i});
  }
  return out;
}

// The titles: three tranche columns and two FTE columns, stored out of title order.
const std::vector<std::pair<std::string, std::string>> kTitles = {
    {"Supplier type", "suppliertype"}, {"Receiver country", "receivercountry"}, {"Service FTE", "servicefte"}};
const std::vector<std::pair<std::string, std::string>> kFteTitles = {{"Country", "country"}, {"FTE", "fte"}};

class DataBrowser2016 : public browse2016::BrowseTest {
 protected:
  void SetUp() override {
    StartEdition("2016");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::OcirTrancheV2Controller>(base_), PageConfig()));
    user_ = NewSession("pat", "pw-pat");
    for (const Rec& r : RawRecs()) Put("RawOCIRTranche", RecDoc(r));
    for (const Rec& r : GroupedRecs()) Put("GroupRawOCIRTranche", RecDoc(r));
    for (const Fte& f : FteRecs()) {
      M d{{"_id", Value(f.id)}, {"legalentity", Value(f.legal)}, {"teamfunctionname", Value(f.function)},
          {"fte", Value(f.fte)}};
      d.Set("country", Value(f.country));
      Put("FTEResource", d);
    }
    int n = 0;
    for (const auto& [title, field] : kTitles) {
      Put("MasterTitle", M{{"_id", Value("t" + std::to_string(n++))}, {"title", Value(title)}, {"field", Value(field)},
                           {"database", Value("RawOCIRTranche")}});
    }
    for (const auto& [title, field] : kFteTitles) {
      Put("MasterTitleFTE", M{{"_id", Value("t" + std::to_string(n++))}, {"title", Value(title)},
                              {"field", Value(field)}, {"database", Value("FTEResource")}});
    }
  }
  std::string Log(const std::string& route, bool* failed = nullptr) {
    auto logs = Docs("acl_logs", M{{"reference", Value("/2016/ocirtranchev2/" + route)}});
    if (logs.empty()) return "<none>";
    Value d;
    if (toolkit::Unjson(logs.back().GetString("description"), d)) return "<undecodable>";
    if (failed) *failed = d.ToMap().Get("iserror").AsBool() && *d.ToMap().Get("iserror").AsBool();
    return d.ToMap().GetString("message");
  }
};

std::vector<std::string> IdsOf(const Value& records) {
  std::vector<std::string> out;
  if (const List* l = records.AsList()) {
    for (const Value& v : l->items()) out.push_back(v.ToMap().GetString("_id"));
  }
  return out;
}

TEST_F(DataBrowser2016, GridPagesTheChosenDatasetSortedThenPaged) {
  using Keep = std::function<bool(const Rec&)>;
  auto fixed = [](const Rec& r) { return r.active == "Y" && !Placeholder(r.rc) && !Placeholder(r.sc); };
  struct Case {
    const char* body;
    bool grouped;
    Keep keep;
    std::function<bool(const Rec&, const Rec&)> before;  // the sort
    std::size_t skip, take;
  };
  auto byRc = [](const Rec& a, const Rec& b) { return a.rc != b.rc ? a.rc < b.rc : a.id < b.id; };
  auto bySc = [](bool desc) {
    return [desc](const Rec& a, const Rec& b) {
      if (a.sc != b.sc) return desc ? a.sc > b.sc : a.sc < b.sc;
      return a.id < b.id;
    };
  };
  const std::vector<Case> cases = {
      {R"({})", true, fixed, byRc, 0, 10000},
      {R"({"Unique":["x"],"Take":5,"Skip":3,"Sort":[{"field":"SupplierCountry","dir":"desc"}]})", false, fixed,
       bySc(true), 3, 5},
      // Only the exact "asc" ascends; an empty dir ascends too.
      {R"({"Unique":["x"],"Take":4,"Sort":[{"field":"suppliercountry","dir":"ASC"}]})", false, fixed, bySc(true), 0, 4},
      {R"({"Unique":["x"],"Take":4,"Sort":[{"field":"suppliercountry"}]})", false, fixed, bySc(false), 0, 4},
      // Patterns match literally, without regard to letter case.
      {R"({"Unique":["x"],"Filter":{"Logic":"and","Filters":[{"Field":"Receivercountry","Operator":"startswith","Value":"KE"}]}})",
       false, [&](const Rec& r) { return fixed(r) && Lower(r.rc).rfind("ke", 0) == 0; }, byRc, 0, 10000},
      {R"({"Unique":["x"],"Filter":{"Logic":"and","Filters":[{"Field":"receivercountry","Operator":"contains","Value":"a n"},{"Field":"suppliertype","Operator":"eq","Value":""}]}})",
       false, [&](const Rec& r) { return fixed(r) && Lower(r.rc).find("a n") != std::string::npos; }, byRc, 0, 10000},
      // "doesnotcontain" leaves out the equal value only.
      {R"({"Filter":{"Logic":"and","Filters":[{"Field":"receivercountry","Operator":"doesnotcontain","Value":"KENYA"}]}})",
       true, [&](const Rec& r) { return fixed(r) && r.rc != "KENYA"; }, byRc, 0, 10000},
      // Without a logic no grid condition holds.
      {R"({"Filter":{"Logic":"","Filters":[{"Field":"receivercountry","Operator":"eq","Value":"PERU"}]}})", true, fixed,
       byRc, 0, 10000},
      // "or" joins the fixed conditions in as well; the count counts the same rows.
      {R"({"Unique":["x"],"Filter":{"Logic":"or","Filters":[{"Field":"suppliertype","Operator":"eq","Value":"TPS"}]}})",
       false,
       [](const Rec& r) { return r.active == "Y" || r.type == "TPS" || !Placeholder(r.rc) || !Placeholder(r.sc); },
       byRc, 0, 10000},
      // A name that is no column selects nothing.
      {R"({"Filter":{"Logic":"and","Filters":[{"Field":"$where","Operator":"eq","Value":"1"}]}})", true,
       [](const Rec&) { return false; }, byRc, 0, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<Rec> rows;
    for (const Rec& r : c.grouped ? GroupedRecs() : RawRecs()) {
      if (c.keep(r)) rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end(), c.before);
    std::vector<std::string> want;
    for (std::size_t i = c.skip; i < rows.size() && i < c.skip + c.take; ++i) want.push_back(rows[i].id);
    Answer a = Call("ocirtranchev2/getdata", c.body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(IdsOf(a.Map().Get("Records")), want);
    EXPECT_EQ(a.Map().GetInt("Count"), static_cast<std::int64_t>(rows.size()));
    bool failed = true;
    EXPECT_EQ(Log("getdata", &failed), "Get Data Success");
    EXPECT_FALSE(failed);
  }
  // The FTE resources: every record with a country, "_id" order (no record
  // holds the default sort key).
  Answer fte = Call("ocirtranchev2/getdata", R"({"DBType":"fte","Take":3,"Skip":2})");
  std::vector<std::string> want;
  for (const Fte& f : FteRecs()) {
    if (!f.country.empty()) want.push_back(f.id);
  }
  EXPECT_EQ(fte.Map().GetInt("Count"), static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(IdsOf(fte.Map().Get("Records")), std::vector<std::string>(want.begin() + 2, want.begin() + 5));
}

// With the pages' query indexes declared (a page sorted by the receiving
// country is read off its index from the second ask of the same records on,
// a filter on it narrows to its candidates), every answer is the bytes it
// was without them.
TEST_F(DataBrowser2016, ThePagesQueryIndexesChangeNoAnswer) {
  const char* bodies[] = {
      R"({})",
      R"({"Take":5,"Skip":2})",
      R"({"Take":4,"Sort":[{"field":"receivercountry","dir":"desc"}]})",
      R"({"Unique":["x"],"Take":6,"Skip":1,"Sort":[{"field":"receivercountry","dir":"asc"}]})",
      R"({"Unique":["x"],"Take":5,"Skip":3,"Sort":[{"field":"SupplierCountry","dir":"desc"}]})",
      R"({"Unique":["x"],"Filter":{"Logic":"and","Filters":[{"Field":"receivercountry","Operator":"eq","Value":"KENYA"}]}})",
      R"({"Filter":{"Logic":"and","Filters":[{"Field":"receivercountry","Operator":"startswith","Value":"IN"}]}})",
      R"({"Filter":{"Logic":"and","Filters":[{"Field":"receivercountry","Operator":"doesnotcontain","Value":"KENYA"}]}})",
  };
  auto& kept = edition::analysis::KeptAnswers::Shared();
  std::vector<std::string> plain;
  for (const char* body : bodies) {
    kept.Clear();
    plain.push_back(Call("ocirtranchev2/getdata", body).body);
  }
  ASSERT_TRUE(ed2016::run::EnsurePageIndexesOf(*base_->Ctx.Connection).empty());
  for (int ask = 0; ask < 3; ++ask) {
    for (std::size_t i = 0; i < std::size(bodies); ++i) {
      SCOPED_TRACE(std::string(bodies[i]) + " ask " + std::to_string(ask));
      kept.Clear();
      EXPECT_EQ(Call("ocirtranchev2/getdata", bodies[i]).body, plain[i]);
    }
  }
}

// A page and count asked again over unchanged records (also after the store
// let them go under its memory budget) are the bytes of a fresh read, made
// without loading the records; after a write they are read anew.
TEST_F(DataBrowser2016, PagesAskedAgainAreTheBytesOfAFreshRead) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // Values of mixed kinds, nulls and missing fields among the records.
  const Value odd[] = {Value(7), Value(7.5), Value(), Value("KENYA"), Value(std::int64_t(1) << 40)};
  for (int i = 0; i < 10; ++i) {
    M r{{"_id", Value("odd" + std::to_string(i))}, {"active", Value("Y")}, {"suppliercountry", Value("PERU")},
        {"receivercountry", Value("CHILE")}, {"suppliertype", odd[(i + 1) % 5]}};
    if (i % 3) r.Set("buildingname", odd[i % 5]);
    Put("RawOCIRTranche", r);
    Put("GroupRawOCIRTranche", r);
  }
  int added = 0;
  const std::pair<const char*, const char*> asks[] = {
      {R"({"Take":5})", "GroupRawOCIRTranche"},
      {R"({"Unique":["x"],"Take":4,"Skip":3,"Sort":[{"field":"SupplierCountry","dir":"desc"}]})", "RawOCIRTranche"}};
  for (const auto& [body, coll] : asks) {
    SCOPED_TRACE(body);
    auto ask = [&, body = body] { return Call("ocirtranchev2/getdata", body).body; };
    kept.Clear();
    const std::string fresh = ask();
    ASSERT_NE(fresh.find("\"Records\":[{"), std::string::npos) << fresh;
    std::uint64_t hits = kept.Counts().hits;
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {coll}), 1u);
    EXPECT_EQ(ask(), fresh);
    EXPECT_EQ(kept.Counts().hits, hits += 2) << "the count and the page";
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {coll}), 0u) << "loaded for a kept page";
    Put(coll, M{{"_id", Value("new" + std::to_string(++added))}, {"active", Value("Y")},
                {"suppliercountry", Value("PERU")}, {"receivercountry", Value("CHILE")}});
    const std::string after = ask();
    EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
    EXPECT_NE(after, fresh);
    kept.Clear();
    EXPECT_EQ(ask(), after);
  }
}

// The page's first ask (count and page), made after a run before anyone
// asks: answered from them without loading the records, in the bytes of a
// fresh read; a read that breaks keeps nothing; after a write it is read
// anew.
TEST_F(DataBrowser2016, OpeningPageMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // Values of mixed kinds, nulls and missing fields where the page sorts.
  const Value odd[] = {Value(7), Value(7.5), Value(), Value("KENYA"), Value(std::int64_t(1) << 40), Value("7")};
  for (int i = 0; i < 12; ++i) {
    M r{{"_id", Value("odd" + std::to_string(i))}, {"active", Value("Y")}, {"suppliercountry", Value("PERU")},
        {"suppliertype", odd[(i + 1) % 6]}};
    if (i % 4) r.Set("receivercountry", odd[i % 6]);
    if (i % 3) r.Set("buildingname", odd[i % 6]);
    Put("GroupRawOCIRTranche", r);
  }
  const std::string page = R"({"DBType":"","Take":15,"Skip":0,"Filter":{"Logic":"","Filters":[]}})";
  auto ask = [&] { return Call("ocirtranchev2/getdata", page).body; };
  kept.Clear();
  const std::string fresh = ask();
  ASSERT_NE(fresh.find("\"Records\":[{"), std::string::npos) << fresh;
  kept.Clear();
  EXPECT_EQ(ed2016::ocirtranchev2::KeepOpeningPage(conn_.get()), 2);
  EXPECT_EQ(ed2016::ocirtranchev2::KeepOpeningPage(conn_.get()), 0) << "made twice";
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"GroupRawOCIRTranche"}), 1u);
  std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(ask(), fresh);
  EXPECT_EQ(kept.Counts().hits, hits += 2) << "the count and the page";
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"GroupRawOCIRTranche"}), 0u) << "read for the first ask";
  // Reads that break keep nothing.
  kept.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("GroupRawOCIRTranche", 0);
    EXPECT_EQ(ed2016::ocirtranchev2::KeepOpeningPage(conn_.get()), 0);
  }
  EXPECT_EQ(kept.Counts().entries, 0u);
  // A write: read anew.
  EXPECT_EQ(ed2016::ocirtranchev2::KeepOpeningPage(conn_.get()), 2);
  hits = kept.Counts().hits;
  Put("GroupRawOCIRTranche", M{{"_id", Value("new")}, {"active", Value("Y")}, {"suppliercountry", Value("PERU")}});
  const std::string after = ask();
  EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
  EXPECT_NE(after, fresh);
  kept.Clear();
  EXPECT_EQ(ask(), after);
}

TEST_F(DataBrowser2016, CombinationsAreDistinctSortedAndPaged) {
  struct Case {
    const char* body;
    std::function<std::string(const Rec&)> key;  // the combination, or "" for none
    std::size_t skip, take;
  };
  const std::vector<Case> cases = {
      {R"({"Unique":["suppliertype"],"Take":10})", [](const Rec& r) { return r.type; }, 0, 10},
      {R"({"Unique":["suppliertype"],"Take":1,"Skip":1})", [](const Rec& r) { return r.type; }, 1, 1},
      // Patterns match with regard to letter case; every record counts.
      {R"({"Unique":["receivercountry"],"Take":50,"Filter":{"Logic":"and","Filters":[{"Field":"receivercountry","Operator":"startswith","Value":"ke"}]}})",
       [](const Rec& r) { return r.rc.rfind("ke", 0) == 0 ? r.rc : std::string(); }, 0, 50},
      // A later condition on a field replaces the earlier one.
      {R"({"Unique":["suppliertype"],"Take":50,"Filter":{"Logic":"and","Filters":[{"Field":"suppliertype","Operator":"eq","Value":"IGS"},{"Field":"suppliertype","Operator":"neq","Value":"TPS"}]}})",
       [](const Rec& r) { return r.type != "TPS" ? r.type : std::string(); }, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::set<std::string> all;
    for (const Rec& r : RawRecs()) {
      const std::string k = c.key(r);
      if (!k.empty()) all.insert(k);
    }
    std::vector<std::string> want(all.begin(), all.end());
    want.erase(want.begin(), want.begin() + std::min(c.skip, want.size()));
    if (want.size() > c.take) want.resize(c.take);
    Answer a = Call("ocirtranchev2/getdataunique", c.body);
    ASSERT_EQ(a.status, 200);
    std::vector<std::string> got;
    const Value recs = a.Map().Get("Records");
    ASSERT_NE(recs.AsList(), nullptr) << a.body;
    for (const Value& v : recs.AsList()->items()) {
      const M id = v.ToMap().Get("_id").ToMap();
      ASSERT_EQ(id.Keys().size(), 1u);
      got.push_back(id.GetString(id.Keys()[0]));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(a.Map().GetInt("Count"), static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(Log("getdataunique"), "Get Data Success");
  }
  // A name that is no field is left out of the key: never a whole document.
  Answer root = Call("ocirtranchev2/getdataunique", R"({"Unique":["$ROOT"],"Take":5})");
  ASSERT_NE(root.Map().Get("Records").AsList(), nullptr) << root.body;
  EXPECT_EQ(root.Map().GetInt("Count"), 1);
  EXPECT_TRUE(root.Map().Get("Records").AsList()->at(0).ToMap().Get("_id").ToMap().Keys().empty());
  // A page of no rows is refused by the database: no records, the failure kept.
  Answer none = Call("ocirtranchev2/getdataunique", R"({"Unique":["suppliertype"],"Take":0,"Skip":0})");
  EXPECT_FALSE(none.Map().Has("Records"));
  EXPECT_EQ(none.Map().GetInt("Count"), 3);
  bool failed = false;
  EXPECT_NE(Log("getdataunique", &failed), "Get Data Success");
  EXPECT_TRUE(failed);
}

TEST_F(DataBrowser2016, TitlesAndFailureForms) {
  Answer titles = Call("ocirtranchev2/getallcolumn", "");
  std::vector<std::string> got, want;
  for (const Value& v : titles.Rows().items()) got.push_back(v.ToMap().GetString("title"));
  for (const auto& t : kTitles) want.push_back(t.first);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(Log("getallcolumn"), "Get Data Success");

  auto faulty = std::make_shared<testsupport::FaultConnection>(base_->Ctx.Connection);
  base_->Ctx.Connection = faulty;
  faulty->NoCursor("MasterTitle");
  Answer t = Call("ocirtranchev2/getallcolumn", "");
  EXPECT_TRUE(t.IsError());
  EXPECT_EQ(t.Map().GetString("Action"), "");
  bool failed = false;
  EXPECT_EQ(Log("getallcolumn", &failed), "GetAllColumn");
  EXPECT_TRUE(failed);

  faulty->Clear();
  faulty->FailFetchAfter("GroupRawOCIRTranche", 2);
  Answer g = Call("ocirtranchev2/getdata", "{}");
  EXPECT_FALSE(g.Map().Has("Records"));
  EXPECT_EQ(Log("getdata", &failed), testsupport::kInjectedFetch);
  EXPECT_TRUE(failed);

  // A page that cannot be opened: the cursor's own error, "Count" only.
  faulty->Clear();
  faulty->NoCursor("GroupRawOCIRTranche", "grouped records unreadable");
  Answer nc = Call("ocirtranchev2/getdata", R"({"Take":5})");
  EXPECT_FALSE(nc.Map().Has("Records"));
  EXPECT_EQ(nc.Map().GetInt("Count"), 0);
  EXPECT_EQ(Log("getdata", &failed), "grouped records unreadable");
  EXPECT_TRUE(failed);

  faulty->Clear();
  faulty->NoCursor("RawOCIRTranche");
  Answer u = Call("ocirtranchev2/getdataunique", R"({"Unique":["suppliertype"],"Take":5})");
  EXPECT_FALSE(u.Map().Has("Records"));
  EXPECT_EQ(u.Map().GetInt("Count"), 0);
  EXPECT_EQ(Log("getdataunique", &failed), "109. Cursor Not initialized..");
  EXPECT_TRUE(failed);

  // A body that does not decode is kept as the failure; the grid goes on.
  faulty->Clear();
  Answer bad = Call("ocirtranchev2/getdata", "not json");
  EXPECT_TRUE(bad.Map().Has("Records"));
  EXPECT_EQ(Log("getdata", &failed).rfind("Payload Decode Error", 0), 0u);
  EXPECT_TRUE(failed);
}

// A count or page refused for the memory ceiling fails the request with the
// ceiling's plain answer, never an empty page and a 0 that read as the data.
TEST_F(DataBrowser2016, ReadsRefusedForMemoryFailTheRequest) {
  // Enough resources that loading them needs far more than the ceiling leaves.
  std::vector<M> docs;
  for (int i = 0; i < 4000; ++i) {
    docs.push_back(M{{"country", Value("KENYA")},
                     {"teamfunctionname", Value(std::to_string(i) + std::string(600, 't'))}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "FTEResource", docs));
  const std::string body = R"({"DBType":"fte","Take":15,"Skip":0})";
  for (const char* route : {"ocirtranchev2/getdata", "ocirtranchev2/getdataunique"}) {
    SCOPED_TRACE(route);
    (void)docstore::embedded::Unload(DbName(), {"FTEResource"});
    {
      testsupport::CeilingScope ceiling(std::int64_t(64) << 10);
      Answer refused = Call(route, body);
      EXPECT_TRUE(refused.IsError()) << refused.body;
      EXPECT_EQ(refused.Map().GetString("Message"), toolkit::kOverCeilingText);
      EXPECT_TRUE(refused.Map().Get("Data").IsNil()) << refused.body;
      EXPECT_FALSE(refused.Map().Has("Records"));
      EXPECT_FALSE(refused.Map().Has("Count"));
    }
    // With room, the same request answers its page.
    Answer roomy = Call(route, body);
    ASSERT_NE(roomy.Map().Get("Records").AsList(), nullptr) << roomy.body;
    EXPECT_EQ(roomy.Map().Get("Records").AsList()->size(), 15u);
    EXPECT_GE(roomy.Map().GetInt("Count"), 15);
  }
}

TEST_F(DataBrowser2016, ExportsDownloadAsOneWorkbookOfTheTitledColumns) {
  struct Case {
    const char* route;
    const char* body;
    const char* prefix;
    std::vector<std::pair<std::string, std::string>> titles;  // header, field
    std::multiset<std::vector<std::string>> rows;
  };
  auto text = [](const Value& v) { return edition::analysis::tranche::OneAtATimeText(v); };
  std::multiset<std::vector<std::string>> all, picked, types, fte;
  std::set<std::string> distinctTypes;
  for (const Rec& r : RawRecs()) {
    const M d = RecDoc(r);
    all.insert({text(d.Get("suppliertype")), text(d.Get("receivercountry")), text(d.Get("servicefte"))});
    picked.insert({text(d.Get("suppliertype")), text(d.Get("servicefte"))});
    distinctTypes.insert(r.type);
  }
  for (const std::string& t : distinctTypes) types.insert({t});
  for (const Fte& f : FteRecs()) fte.insert({f.country, text(Value(f.fte))});
  const std::vector<Case> cases = {
      {"getexceldefault", R"({})", "SelfService", kTitles, all},
      {"getexceldefault", R"({"Field":["servicefte","suppliertype","nothing"]})", "SelfService",
       {kTitles[0], kTitles[2]}, picked},
      {"getexcelunique", R"({"Unique":["suppliertype"]})", "SelfService", {kTitles[0]}, types},
      {"getexceldefault", R"({"DBType":"fte"})", "LandingPage", kFteTitles, fte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const std::string name = Exported(std::string("ocirtranchev2/") + c.route, c.body);
    EXPECT_TRUE(std::regex_match(name, std::regex(std::string(c.prefix) + "[0-9]{14}_[0-9a-f]{16}\\.xlsx"))) << name;
    bool failed = true;
    EXPECT_EQ(Log(c.route, &failed), "Download Excel Success");
    // Written within the request: no job record in this database.
    EXPECT_TRUE(Docs("Job_xls_generation").empty());
    EXPECT_FALSE(failed);
    // Only a logged-in user gets the file.
    EXPECT_NE(Call("static/temp/databrowser/" + name, "", "", "GET").status, 200);
    const std::string path = Download("databrowser", name);
    ASSERT_FALSE(path.empty());
    const testsupport::ReadExport got = testsupport::ReadExportFile(path);
    ASSERT_TRUE(got.ok) << got.error;
    const testsupport::ReadBook& book = got.books.at("");
    EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
    ASSERT_FALSE(book.rows.empty());
    std::vector<std::string> header;
    for (const auto& t : c.titles) header.push_back(t.first);
    EXPECT_EQ(book.rows[0], header);
    std::multiset<std::vector<std::string>> rows(book.rows.begin() + 1, book.rows.end());
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(book.fonts, (std::vector<std::string>{"Arial/9.0", "Verdana/12.0"}));
  }
}

// Without a page size the grid answers every row after the skipped ones,
// beyond the bounded page too, and the count says how many match; a page
// size above a page's answers as many rows as it asks (never a page of
// 10,000 beside a larger count, with no word).
TEST_F(DataBrowser2016, NoPageSizeAnswersEveryRowAfterTheSkip) {
  const std::int64_t extra = edition::analysis::kMaxPageRows + 40;
  std::vector<M> docs;
  for (std::int64_t i = 0; i < extra; ++i) {
    docs.push_back(M{{"_id", Value("x" + std::to_string(100000 + i))}, {"country", Value("PERU")}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "FTEResource", docs));
  std::int64_t withCountry = extra;
  for (const Fte& f : FteRecs()) withCountry += f.country.empty() ? 0 : 1;
  struct Case {
    std::string body;
    std::int64_t skip, rows;
  };
  const std::int64_t over = edition::analysis::kMaxPageRows + 20;
  const Case cases[] = {
      {R"({"DBType":"fte","Take":0})", 0, withCountry},
      {R"({"DBType":"fte","Skip":7})", 7, withCountry - 7},
      {R"({"DBType":"fte","Take":)" + std::to_string(over) + "}", 0, over},
      {R"({"DBType":"fte","Take":20000,"Skip":7})", 7, withCountry - 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("ocirtranchev2/getdata", c.body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.Map().GetInt("Count"), withCountry);
    const std::vector<std::string> ids = IdsOf(a.Map().Get("Records"));
    ASSERT_EQ(std::int64_t(ids.size()), c.rows);
    // In "_id" order, none twice.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(Log("getdata"), "Get Data Success");
  }
}

// The title records by their field, a later one replacing an earlier one;
// nothing when they cannot be read.
TEST_F(DataBrowser2016, DescColumnKeysTheTitlesByField) {
  Put("MasterTitle", M{{"_id", Value("t9")}, {"title", Value("Type again")}, {"field", Value("suppliertype")}});
  const auto titles = ed2016::ocirtranchev2::GetDescColumn(*base_);
  std::map<std::string, std::string> got;
  for (const auto& [field, t] : titles) got[field] = t.Title;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"receivercountry", "Receiver country"},
                                                     {"servicefte", "Service FTE"},
                                                     {"suppliertype", "Type again"}}));
  auto faulty = std::make_shared<testsupport::FaultConnection>(base_->Ctx.Connection);
  base_->Ctx.Connection = faulty;
  faulty->NoCursor("MasterTitle");
  EXPECT_TRUE(ed2016::ocirtranchev2::GetDescColumn(*base_).empty());
}

TEST(DataBrowser2016Names, OnlyLettersDigitsAndUnderscoresNameAField) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"suppliertype", true}, {"Global_Process_Owner", true}, {"a1", true}, {"", false},     {"$where", false},
      {"a.b", false},         {"$ROOT", false},               {"a b", false}, {"a\x01", false}};
  for (const auto& [name, ok] : cases) EXPECT_EQ(ed2016::ocirtranchev2::FieldName(name), ok) << name;
}

}  // namespace
