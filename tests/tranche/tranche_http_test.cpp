// The raw tranche page over HTTP: grid, look-up lists and the split export,
// on fixture rows whose expected answers are folded here with plain loops.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <functional>
#include <tuple>
#include <map>
#include <regex>
#include <set>

#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/tranche.h"
#include "edition/engines/progress.h"
#include "live/controllers/upload.h"
#include "live/run/plan.h"
#include "toolkit/publishguard.h"
#include "answerbody.h"
#include "storelimits.h"
#include "support.h"
#include "toolkit/memceiling.h"

namespace tranchetest {
namespace {

constexpr const char* kLogin = "/live/acluser/default";

// One raw record of the fixture; an empty text leaves the key out.
struct Rec {
  std::string id, rc, rle, cat, sc, sle, st, sn, pn, sd, active, pf;
  Value srid, pfid;
  double fte = 0;
  bool hasFte = true;
};

std::vector<Rec> Fixture() {
  const char* rcs[] = {"UNITED KINGDOM", "JERSEY", "india", "Singapore", "Jersey"};
  const char* sns[] = {"Alpha Ltd", "beta a.b", "Gamma", "axb corp", "GAMMA"};
  std::vector<Rec> out;
  for (int i = 0; i < 45; ++i) {
    Rec r;
    r.id = toolkit::ObjectId::New().Hex();
    r.rc = i % 13 == 0 ? "" : (i % 17 == 5 ? "Dummy Country" : rcs[i % 5]);
    r.rle = "LE " + std::to_string(i % 6);
    r.cat = i % 2 ? "Retail" : "Markets";
    r.sc = i % 19 == 4 ? "Dummy Country Offshore" : rcs[(i + 2) % 5];
    r.sle = "SLE " + std::to_string(i % 4);
    r.st = i % 3 ? "TPS" : "IGS";
    r.sn = i % 11 == 2 ? "" : sns[i % 5];
    r.pn = "Process " + std::to_string(i % 7);
    r.sd = i % 4 ? "Payments " + std::to_string(i % 3) : "Cash";
    r.active = i % 7 == 3 ? "N" : "Y";
    r.pf = "PF" + std::to_string(i % 3);
    r.pfid = i % 9 == 1 ? Value() : Value(std::int64_t(i % 3));
    r.srid = i % 3 == 0 ? Value(std::int64_t(100 + i % 4)) : Value("R" + std::to_string(i % 2));
    r.fte = i % 2 ? 0.25 : 12.5;
    r.hasFte = i % 10 != 9;
    out.push_back(r);
  }
  return out;
}

M RecDoc(const Rec& r) {
  toolkit::ObjectId oid;
  toolkit::ObjectId::FromHex(r.id, oid);
  M m{{"_id", Value(oid)}};
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) m.Set(k, Value(v));
  };
  put("receivercountry", r.rc);
  put("receiverlegalentity", r.rle);
  put("categoryname_", r.cat);
  put("suppliercountry", r.sc);
  put("supplierlegalentity", r.sle);
  put("suppliertype", r.st);
  put("suppliername", r.sn);
  put("processname", r.pn);
  put("servicedescription", r.sd);
  put("active", r.active);
  put("productfunction", r.pf);
  if (!r.pfid.IsNil()) m.Set("productfunctionid", r.pfid);
  m.Set("servicerefid", r.srid);
  if (r.hasFte) m.Set("servicefte", Value(r.fte));
  m.Set("subgroupid", Value(std::int64_t(7)));
  return m;
}

bool Placeholder(const std::string& c) {
  return c == "Dummy Country" || c == "Dummy Country created by Tarvo" || c == "Dummy Country Offshore";
}
bool Visible(const Rec& r) { return r.active == "Y" && !Placeholder(r.rc) && !Placeholder(r.sc); }

// A grouping key of a stored value: its kind and text (missing = null).
std::string KeyOf(const M& doc, const std::string& field) {
  const Value v = doc.Get(field);
  if (v.IsNil()) return "null";
  std::int64_t i = 0;
  if (v.GetSigned(i)) return "n:" + std::to_string(i);
  if (const double* d = v.AsDouble()) {  // JSON numbers read back as doubles
    if (*d == std::floor(*d)) return "n:" + std::to_string(std::int64_t(*d));
    return "n:" + toolkit::ToString(v);
  }
  return "s:" + toolkit::ToString(v);
}

// The database's ascending order of one value: null, numbers, texts bytewise.
std::tuple<int, double, std::string> Rank(const Value& v) {
  if (v.IsNil()) return {0, 0, ""};
  std::int64_t i = 0;
  if (v.GetSigned(i)) return {1, double(i), ""};
  if (const double* d = v.AsDouble()) return {1, *d, ""};
  return {2, 0, toolkit::ToString(v)};
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The 26 cell texts the export writes for a record, joined by "|": whole
// numbers in decimal (a text reads as 0), the FTE in shortest exponent form.
// The export writes a stored id as stored: a number in decimal, a text as
// it stands.
std::string ExportLine(const Rec& r) {
  std::int64_t n = 0;
  const std::string* text = r.srid.AsString();
  const std::string srid = text ? *text : (r.srid.GetSigned(n), std::to_string(n));
  const std::string fte = !r.hasFte ? "0e+00" : (r.fte == 0.25 ? "2.5e-01" : "1.25e+01");
  return r.rc + "|" + r.rle + "|" + r.cat + "|7|" + r.pf + "|" + r.sc + "|" + r.sle + "|" + r.st + "|" +
         srid + "|0|" + r.sn + "|0|" + r.pn + "|0|||" + r.sd + "|0|||||||" + fte + "|" +
         r.active;
}
std::string Joined(const std::vector<std::string>& cells) {
  std::string s;
  for (std::size_t c = 0; c < 26; ++c) s += (c ? "|" : "") + (c < cells.size() ? cells[c] : "");
  return s;
}

class TrancheTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    rows_ = Fixture();
    for (const Rec& r : rows_) Put("RawOCIRTranche", RecDoc(r));
  }
  std::vector<Rec> Where(const std::function<bool(const Rec&)>& f) const {
    std::vector<Rec> out;
    for (const Rec& r : rows_) {
      if (Visible(r) && f(r)) out.push_back(r);
    }
    return out;
  }
  M Grid(const std::string& body) {
    Answer a = Call("ocirtranche/getdata", body);
    EXPECT_EQ(a.status, 200);
    return a.Map();
  }
  std::vector<Rec> rows_;
};

TEST_F(TrancheTest, WithoutASessionEveryRouteOnlyRedirectsAndWritesNothing) {
  const char* routes[] = {
      "ocirtranche/default", "ocirtranche/getdata", "ocirtranche/getreceivecountry",
      "ocirtranche/getreceiverlegalentity", "ocirtranche/getservicedescription",
      "ocirtranche/getservicerefid", "ocirtranche/getcategoryname", "ocirtranche/getsuppliercountry",
      "ocirtranche/getsupplierlegalentity", "ocirtranche/getsuppliertype",
      "ocirtranche/getsuppliername", "ocirtranche/getprocessname", "ocirtranche/getfunct",
      "ocirtranche/getcountrywithoutdistinct", "ocirtranche/getall", "ocirtranche/getexcel",
      "ocirtranchev2/default", "ocirtranchev2/getdata", "ocirtranchev2/getallcolumn",
      "ocirtranchev2/getdataunique", "ocirtranchev2/getexceldefault",
      "ocirtranchev2/getexcelunique", "ocirtranchev2/getjobstatus"};
  for (const char* r : routes) {
    Answer a = Call(r, R"({"DBType":"Systems","Jobid":"x"})", "");
    EXPECT_EQ(a.status, 307) << r;
    EXPECT_EQ(a.location, kLogin) << r;
  }
  EXPECT_TRUE(Docs("acl_logs").empty());
  EXPECT_TRUE(Docs("Job_xls_generation").empty());
  EXPECT_FALSE(fs::exists(appDir_ + "/live/assets/temp"));
}

TEST_F(TrancheTest, GridCountsEveryColumnOverTheVisibleRecords) {
  M ri = Grid("{}");
  EXPECT_FALSE(*ri.Get("IsError").AsBool()) << ri.GetString("Message");
  EXPECT_EQ(ri.GetString("Message"), "GetAll");
  EXPECT_EQ(ri.GetString("Action"), "Get Data");
  const M data = ri.Get("Data").ToMap();
  const std::vector<Rec> vis = Where([](const Rec&) { return true; });
  EXPECT_EQ(data.GetInt("Count"), std::int64_t(vis.size()));
  EXPECT_EQ(data.Get("Records").AsList()->size(), vis.size());
  // The 26 distinct counts: one value per kind and text, missing as null.
  const std::vector<std::pair<std::string, std::string>> cols = {
      {"receivercountry", "receivercountry"}, {"receiverlegalentity", "receiverlegalentity"},
      {"categoryname_", "categoryname_"}, {"subgroupid", "subgroupid"},
      {"productfunction", "productfunction"}, {"suppliercountry", "suppliercountry"},
      {"supplierlegalentity", "supplierlegalentity"}, {"suppliertype", "suppliertype"},
      {"servicerefid", "servicerefid"}, {"supplierid", "supplierid"},
      {"suppliername", "suppliername"}, {"psgid", "psgid"}, {"processname", "processname"},
      {"processownerid", "processownerid"}, {"pfpprocessowner", "pfpprocessowner"},
      {"checker", "checker"}, {"Servicedescription", "servicedescription"},
      {"teamcostcentre", "teamcostcentre"}, {"itbusiness", "itbusiness"},
      {"itameuc", "itameuc"}, {"globalteamname", "globalteamname"}, {"doi", "doi"},
      {"contractid", "contractid"}, {"slaid", "slaid"}, {"servicefte", "servicefte"},
      {"active", "active"}};
  const M info = data.Get("CountInfo").ToMap();
  EXPECT_EQ(info.entries().size(), 26u);
  for (const auto& [key, field] : cols) {
    std::set<std::string> distinct;
    for (const Rec& r : vis) distinct.insert(KeyOf(RecDoc(r), field));
    EXPECT_EQ(info.GetInt(key), std::int64_t(distinct.size())) << key;
  }
}

// The count columns come from one grouping pass beside the page's own read,
// and equal what a grouping by each column and a count of its groups give,
// also where a set of values and a grouping could part: null beside missing,
// one number in three kinds, arrays in different orders and kinds, documents.
TEST_F(TrancheTest, GridCountsEqualAGroupingPerColumnFromTwoReads) {
  const std::vector<Value> odd = {Value(),
                                  Value(1),
                                  Value(std::int64_t(1)),
                                  Value(1.0),
                                  Value(List{Value(1), Value(2)}),
                                  Value(List{Value(1), Value(2.0)}),
                                  Value(List{Value(2), Value(1)}),
                                  Value("1"),
                                  Value(M{{"a", Value(1)}}),
                                  Value(M{{"a", Value(1.0)}})};
  for (std::size_t i = 0; i < 2 * odd.size(); ++i) {
    M d = RecDoc(rows_[1]);
    d.Set("_id", Value(toolkit::ObjectId::New()));
    if (i % 4 != 3) d.Set("checker", odd[i % odd.size()]);  // else missing
    d.Set("psgid", odd[(i + 3) % odd.size()]);
    d.Set("doi", odd[(i * 7) % odd.size()]);
    if (i % 5 == 0) d.Set("itbusiness", Value());
    Put("RawOCIRTranche", d);
  }
  const int before = faulty_->Queries("RawOCIRTranche");
  M ri = Grid("{}");
  EXPECT_EQ(faulty_->Queries("RawOCIRTranche") - before, 2);
  ASSERT_FALSE(*ri.Get("IsError").AsBool()) << ri.GetString("Message");
  const M data = ri.Get("Data").ToMap();
  const M match = edition::analysis::tranche::AllOf(edition::analysis::tranche::ActiveOutsidePlaceholders());
  auto groups = [&](const List& stages) { return StoredCount("RawOCIRTranche", stages); };
  EXPECT_EQ(data.GetInt("Count"),
            groups(List{Value(M{{"$match", Value(match)}}), Value(M{{"$count", Value("n")}})}));
  const M info = data.Get("CountInfo").ToMap();
  ASSERT_EQ(info.size(), edition::analysis::tranche::CountColumns().size());
  for (const auto& c : edition::analysis::tranche::CountColumns()) {
    const std::int64_t want =
        groups(List{Value(M{{"$match", Value(match)}}),
                    Value(M{{"$group", Value(M{{"_id", Value("$" + std::string(c.field))}})}}),
                    Value(M{{"$count", Value("n")}})});
    EXPECT_EQ(info.GetInt(std::string(c.key)), want) << c.key;
  }
  // null (missing too), 1 in three kinds, [1, 2] in two, [2, 1], "1", {a: 1} in two.
  EXPECT_EQ(info.GetInt("checker"), 6);
}

// The answers that hold every record stream them, in the very text a page
// of the same records answers whole; a read that fails before the first
// record answers the failure as before; one that fails after some records
// leaves the answer cut, never whole-looking.
TEST_F(TrancheTest, WholeCollectionAnswersAreStreamedInTheirWholeText) {
  // The envelope's start time is the request's own.
  for (const char* where : {"", R"("Receivercountry":["JERSEY","india"],)", R"("Id":"nothex",)"}) {
    SCOPED_TRACE(where);
    Answer streamed = Call("ocirtranche/getdata", std::string("{") + where + R"("Take":0})");
    Answer whole = Call("ocirtranche/getdata", std::string("{") + where + R"("Take":10000})");
    EXPECT_TRUE(streamed.streamed);
    EXPECT_FALSE(streamed.cut);
    EXPECT_FALSE(whole.streamed);
    EXPECT_TRUE(testsupport::WithoutStartTime(streamed.body) == testsupport::WithoutStartTime(whole.body)) << streamed.body.size() << " " << whole.body.size();
    EXPECT_NE(streamed.body.find("\"Records\":["), std::string::npos);
  }
  Answer all = Call("ocirtranche/getall", "{}");
  EXPECT_TRUE(all.streamed);
  auto cur = Raw()->Aggregate(DbName(), "RawOCIRTranche",
                              List{Value(M{{"$sort", Value(M{{"receivercountry", Value(1)}})}})}, false);
  ASSERT_FALSE(cur.err);
  List rows = List::Make();
  M row;
  while (cur.value->Next(row)) rows.push_back(Value(row));
  cur.value->Close();
  ASSERT_EQ(rows.size(), rows_.size());
  const std::string list = toolkit::JsonString(edition::analysis::tranche::RawRecordsJson(rows));
  EXPECT_NE(all.body.find("\"Data\":" + list + ","), std::string::npos) << all.body.substr(0, 300);

  faulty_->FailFetchAfter("RawOCIRTranche", 0);
  Answer refused = Call("ocirtranche/getall", "{}");
  EXPECT_FALSE(refused.streamed);
  EXPECT_TRUE(refused.IsError());
  EXPECT_EQ(refused.Message(), testsupport::kInjectedFetch);
  faulty_->Clear();
  faulty_->FailFetchAfter("RawOCIRTranche", 5);
  Answer cut = Call("ocirtranche/getall", "{}");
  EXPECT_TRUE(cut.streamed);
  EXPECT_TRUE(cut.cut);
  EXPECT_TRUE(cut.json.IsNil()) << "a cut answer is no JSON";
  faulty_->Clear();
}

// Asked again over the same records, the grid answers the same text (its
// counts may come from the store's memo of the pass before); a write, a
// page turn, a re-sort or another filter between asks is answered as a
// first ask would be.
TEST_F(TrancheTest, GridAskedAgainAnswersAlikeAndEveryWriteBetweenIsSeen) {
  testsupport::AnswerMemoForSmallCollections memo;
  const std::string page = R"({"Take":5,"Skip":0,"Sort":[{"field":"suppliername","dir":"asc"}]})";
  const std::string first = testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body);
  const auto hits = memo.Hits();
  EXPECT_EQ(testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body), first);
  EXPECT_GT(memo.Hits(), hits) << "the counts were asked for again";
  const M before = Grid(page).Get("Data").ToMap();

  // Another page, another order, another filter: counts alike, and the
  // filtered ones those of the filter.
  const M turned = Grid(R"({"Take":5,"Skip":5,"Sort":[{"field":"receivercountry","dir":"desc"}]})")
                       .Get("Data").ToMap();
  EXPECT_EQ(toolkit::JsonString(turned.Get("CountInfo")), toolkit::JsonString(before.Get("CountInfo")));
  EXPECT_EQ(turned.GetInt("Count"), before.GetInt("Count"));
  const M jersey = Grid(R"({"Take":5,"Skip":0,"Receivercountry":["JERSEY"]})").Get("Data").ToMap();
  EXPECT_EQ(jersey.GetInt("Count"),
            std::int64_t(Where([](const Rec& r) { return r.rc == "JERSEY"; }).size()));

  // A visible record with a new receiving country, then one made invisible.
  Rec added = rows_[1];
  added.id = toolkit::ObjectId::New().Hex();
  added.rc = "NEW COUNTRY";
  added.active = "Y";
  added.sc = "JERSEY";
  Put("RawOCIRTranche", RecDoc(added));
  const M grown = Grid(page).Get("Data").ToMap();
  EXPECT_EQ(grown.GetInt("Count"), before.GetInt("Count") + 1);
  EXPECT_EQ(grown.Get("CountInfo").ToMap().GetInt("receivercountry"),
            before.Get("CountInfo").ToMap().GetInt("receivercountry") + 1);
  toolkit::ObjectId oid;
  ASSERT_TRUE(toolkit::ObjectId::FromHex(added.id, oid));
  ASSERT_FALSE(Raw()->UpdateAll(DbName(), "RawOCIRTranche", M{{"_id", Value(oid)}},
                                M{{"$set", Value(M{{"active", Value("N")}})}}).err);
  EXPECT_EQ(testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body), first);
}

// The page's first ask, made after a run before anyone asks, and any page
// asked again over unchanged records (also after the store let them go under
// its memory budget): the records and counts kept, the bytes of a fresh
// read, made without loading the records. A read that breaks keeps nothing;
// after a write the page is read anew.
TEST_F(TrancheTest, OpeningPageMadeBeforeTheFirstAskIsTheBytesOfAFreshRead) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;  // through a wrapping connection nothing is kept
  // Sort keys and counted fields of mixed kinds, nulls and missing.
  const Value odd[] = {Value(7), Value(7.5), Value(), Value("JERSEY"), Value(std::int64_t(1) << 40), Value("7")};
  for (int i = 0; i < 12; ++i) {
    M d = RecDoc(rows_[std::size_t(i)]);
    d.Set("_id", Value(toolkit::ObjectId::New()));
    d.Set("active", Value("Y"));
    d.Set("suppliercountry", Value("JERSEY"));
    if (i % 4) {
      d.Set("receivercountry", odd[i % 6]);
    } else {
      d.Set("receivercountry", Value("AAA"));
      d.Set("suppliername", odd[(i + 2) % 6]);
    }
    if (i % 3 == 0) d.Set("suppliertype", odd[i % 6]);
    Put("RawOCIRTranche", d);
  }
  const std::string page =
      R"({"Receivercountry":[],"Suppliercountry":[],"Suppliertype":[],"Take":15,"Skip":0,)"
      R"("Sort":[{"field":"receivercountry","dir":"asc"}]})";
  auto ask = [&] { return testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body); };
  kept.Clear();
  const std::string fresh = ask();
  ASSERT_NE(fresh.find("\"Records\":[{"), std::string::npos) << fresh.substr(0, 300);
  ASSERT_EQ(fresh.find("\"IsError\":true"), std::string::npos) << fresh.substr(0, 300);
  std::uint64_t hits = kept.Counts().hits;
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  EXPECT_EQ(ask(), fresh);
  EXPECT_EQ(kept.Counts().hits, hits += 2) << "the page and the counts";
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "loaded for a kept page";
  // Made after a run.
  kept.Clear();
  EXPECT_EQ(live::KeepOpeningRawGrid(conn_.get()), 2);
  EXPECT_EQ(live::KeepOpeningRawGrid(conn_.get()), 0) << "made twice";
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  hits = kept.Counts().hits;
  EXPECT_EQ(ask(), fresh);
  EXPECT_EQ(kept.Counts().hits, hits += 2);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "read for the first ask";
  // Reads that break keep nothing.
  kept.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 0);
    EXPECT_EQ(live::KeepOpeningRawGrid(conn_.get()), 0);
    EXPECT_NE(ask(), fresh);
  }
  EXPECT_EQ(kept.Counts().entries, 0u);
  EXPECT_EQ(ask(), fresh);
  // A write: read anew.
  hits = kept.Counts().hits;
  M more = RecDoc(rows_[1]);
  more.Set("_id", Value(toolkit::ObjectId::New()));
  more.Set("active", Value("Y"));
  more.Set("suppliercountry", Value("JERSEY"));
  more.Set("receivercountry", Value("AAA"));
  Put("RawOCIRTranche", more);
  const std::string after = ask();
  EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
  EXPECT_NE(after, fresh);
  kept.Clear();
  EXPECT_EQ(ask(), after);
  base_->Ctx.Connection = faulty_;
}

// The dashboard's counts of the grid (one supplier type each, every
// receiving country, as the page sends them on opening), made before its
// first ask, are served prepared in the bytes of a fresh read.
TEST_F(TrancheTest, DashboardCountsMadeBeforeTheFirstAskAreTheBytesOfAFreshRead) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;  // through a wrapping connection nothing is kept
  auto body = [](const std::string& type) {
    return R"({"Receivercountry":[],"Suppliercountry":[],"Suppliertype":[")" + type +
           R"("],"Take":1,"Skip":0,"Sort":[{"field":"receivercountry","dir":"asc"}]})";
  };
  const std::vector<std::string> types = {"Teams", "IGS", "TPS"};
  std::map<std::string, std::string> fresh;
  for (const std::string& type : types) {
    kept.Clear();
    fresh[type] = testsupport::WithoutStartTime(Call("ocirtranche/getdata", body(type)).body);
    Value v;
    ASSERT_FALSE(toolkit::Unjson(fresh[type], v)) << fresh[type].substr(0, 300);
    EXPECT_EQ(v.ToMap().Get("Data").ToMap().GetInt("Count"),
              std::int64_t(Where([&](const Rec& r) { return r.st == type; }).size()))
        << type;
  }
  kept.Clear();
  EXPECT_EQ(live::KeepDashboardRawCounts(conn_.get()), 6) << "a count and a page per type";
  EXPECT_EQ(live::KeepDashboardRawCounts(conn_.get()), 0) << "made twice";
  for (const std::string& type : types) {
    const std::uint64_t hits = kept.Counts().hits;
    EXPECT_EQ(testsupport::WithoutStartTime(Call("ocirtranche/getdata", body(type)).body), fresh[type]) << type;
    EXPECT_EQ(kept.Counts().hits, hits + 2) << type << ": not served prepared";
  }
  base_->Ctx.Connection = faulty_;
}

// A start over a database a run has filled makes what the end of a run
// makes, in the background: the raw grid's opening page and its counts are
// then served prepared, the bytes of a fresh read. A run that publishes new
// records while the start's reads of the older ones are under way leaves no
// answer of the older records behind: the first ask after it answers the
// new records, as a fresh read does.
TEST_F(TrancheTest, AStartOverAFinishedRunPreparesTheOpeningPageAndAPublishMeanwhileLeavesNothingStale) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;  // through a wrapping connection nothing is kept
  const std::string page =
      R"({"Receivercountry":[],"Suppliercountry":[],"Suppliertype":[],"Take":15,"Skip":0,)"
      R"("Sort":[{"field":"receivercountry","dir":"asc"}]})";
  auto ask = [&] { return testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body); };
  holdra::mongo::testing::TestDatabase* db = db_.get();
  const edition::engines::ConnectFn connect = [db] { return db->Open(); };
  auto start = [&] {
    return edition::engines::PrepareAtStartAfterAFinishedRun(*conn_, "live", [&] {
      live::FoldAfterRunPreparations(profile_, connect, "live start preparations");
    });
  };
  kept.Clear();
  const std::string fresh = ask();
  ASSERT_NE(fresh.find("\"Records\":[{"), std::string::npos) << fresh.substr(0, 300);
  kept.Clear();

  // No run has finished here: nothing is prepared.
  EXPECT_FALSE(start());
  edition::analysis::AwaitBackgroundFolds();
  EXPECT_EQ(kept.Counts().entries, 0u);

  M rec = edition::engines::NewGenerateLog();
  rec.Set("status", Value(edition::engines::kGenerateDone));
  ASSERT_FALSE(edition::engines::SaveGenerateLog(*conn_, rec));
  ASSERT_TRUE(start());
  edition::analysis::AwaitBackgroundFolds();
  EXPECT_EQ(live::KeepOpeningRawGrid(conn_.get()), 0) << "not made at the start";
  std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(ask(), fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 2) << "the page and its counts served prepared";

  // The answers of the records as they are: the opening page and the
  // dashboard's counts.
  std::vector<std::string> asks = {page};
  for (const char* type : {"Teams", "IGS", "TPS"}) {
    asks.push_back(toolkit::JsonString(edition::analysis::tranche::DashboardCountAsk(type)));
  }
  std::vector<std::string> before;
  for (const std::string& body : asks) before.push_back(testsupport::WithoutStartTime(Call("ocirtranche/getdata", body).body));
  ASSERT_EQ(before[0], fresh);

  // The next run's records, staged apart: one more visible record of each
  // supplier type, sorted first, so that every one of those answers changes.
  for (const Rec& r : rows_) ASSERT_FALSE(Raw()->Save(DbName(), "RawOCIRTranche_next", RecDoc(r)));
  for (const char* type : {"Teams", "IGS", "TPS"}) {
    M more = RecDoc(rows_[1]);
    more.Set("_id", Value(toolkit::ObjectId::New()));
    more.Set("active", Value("Y"));
    more.Set("suppliercountry", Value("JERSEY"));
    more.Set("receivercountry", Value("AAA"));
    more.Set("suppliertype", Value(type));
    ASSERT_FALSE(Raw()->Save(DbName(), "RawOCIRTranche_next", more));
  }

  // Another start, and the run publishes while its reads are under way:
  // each reader of the records reads twice, then its next read before the
  // publish is held until the run has published (so that what it read and
  // kept before is of the older records).
  kept.Clear();
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::thread::id, int> readsOf;
  int held = 0;
  bool published = false;
  auto watch = docstore::embedded::WatchReads("RawOCIRTranche", [&] {
    std::unique_lock lk(mu);
    if (published || ++readsOf[std::this_thread::get_id()] <= 2) return false;
    ++held;
    cv.notify_all();
    cv.wait(lk, [&] { return published; });
    return false;
  });
  ASSERT_TRUE(start());
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::minutes(1), [&] { return held > 0; })) << "no read of the records held";
    // The other readers reach their own third read, or end.
    for (int was = -1; was != held;) {
      was = held;
      cv.wait_for(lk, std::chrono::milliseconds(300));
    }
  }
  {
    // As a run publishes: alone under the guard, renamed into place.
    const toolkit::PublishGuard::Alone alone = toolkit::PublishGuard::Shared().Publish();
    auto moved = Raw()->RenameCollections(DbName(), {{"RawOCIRTranche_next", "RawOCIRTranche"}});
    ASSERT_FALSE(moved.err) << moved.err.Text();
  }
  {
    std::lock_guard lk(mu);
    published = true;
  }
  cv.notify_all();
  edition::analysis::AwaitBackgroundFolds();
  watch.reset();
  // Every answer the start made is the new records' (or none): the opening
  // page and the dashboard's counts as a fresh read gives them.
  std::vector<std::string> after;
  for (const std::string& body : asks) after.push_back(testsupport::WithoutStartTime(Call("ocirtranche/getdata", body).body));
  kept.Clear();
  for (std::size_t i = 0; i < asks.size(); ++i) {
    EXPECT_NE(after[i], before[i]) << asks[i] << ": the answer of the records before the publish";
    EXPECT_EQ(testsupport::WithoutStartTime(Call("ocirtranche/getdata", asks[i]).body), after[i]) << asks[i] << ": not a fresh read's";
  }
  base_->Ctx.Connection = faulty_;
}

// The start's preparations make the run plan's indexes that the pages'
// first picks read by: the receiving country's over the summary-box rows and
// the master filter, and the legal entity's over the report rows (the report
// grids read by the one picked). The first pick then finds them made; the
// answers stay those of a scan.
TEST_F(TrancheTest, TheStartPreparationsMakeTheIndexesTheFirstPicksReadBy) {
  const auto line = testsupport::StoreAccountLine;
  std::vector<M> filters, boxes, report, intra, external, ready;
  for (int i = 0; i < 40; ++i) {
    const Value country(i % 3 ? "KENYA" : "UGANDA");
    const M sides{{"receivercountry", country}, {"suppliercountry", Value(i % 4 ? "INDIA" : "CHINA")}};
    intra.push_back(sides);
    external.push_back(sides);
    ready.push_back(sides);
    filters.push_back(M{{"active", Value("Y")}, {"receivercountry", country}});
    boxes.push_back(M{{"key", Value(M{{"sbox", Value(i % 2 ? "CEF" : "FTE")}, {"receivercountry", country}})}});
    report.push_back(M{{"receivercountry", country},
                       {"receiverlegalentity", Value("Entity " + std::to_string(i % 7))}});
  }
  const std::pair<const char*, const std::vector<M>*> kColls[] = {
      {"MasterFilter", &filters}, {"dataocirtrancesummarybox", &boxes}, {"dataocirtrancereport", &report},
      {"SummaryIntra", &intra},   {"SummaryExternal", &external}, {"ServiceReadySupplier", &ready}};
  for (const auto& [coll, docs] : kColls) {
    ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, *docs)) << coll;
    // The indexes a run publishes the collection with.
    for (const auto& ix : live::run::LivePlan().indexes) {
      if (ix.collection != std::string(coll) + "_temp") continue;
      docstore::IndexDef def;
      def.name = ix.name;
      def.keys = ix.keys;
      ASSERT_FALSE(Raw()->EnsureIndex(DbName(), coll, def)) << coll << " " << ix.name;
    }
    ASSERT_NE(line(coll).find(" 0 query indexes"), std::string::npos) << line(coll);
  }
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"ServiceReadySupplier"}), 1u);
  ASSERT_NE(line("ServiceReadySupplier").find(": unloaded"), std::string::npos) << line("ServiceReadySupplier");
  M done = edition::engines::NewGenerateLog();
  done.Set("status", Value(edition::engines::kGenerateDone));
  ASSERT_FALSE(edition::engines::SaveGenerateLog(*conn_, done));
  holdra::mongo::testing::TestDatabase* db = db_.get();
  const edition::engines::ConnectFn connect = [db] { return db->Open(); };
  ASSERT_TRUE(edition::engines::PrepareAtStartAfterAFinishedRun(*conn_, "live", [&] {
    live::FoldAfterRunPreparations(profile_, connect, "live start preparations");
  }));
  edition::analysis::AwaitBackgroundFolds();
  // The country's (the master filter's compound index and its own country
  // index share the one over "receivercountry") beside the one the filter
  // panels' reads made over "active" (which leads the compound index; at 40
  // rows it is not taken for a value every row holds); the country's beside
  // the widget boxes' over "key.sbox"; the legal entity's.
  const std::pair<const char*, const char*> kMade[] = {
      {"MasterFilter", " 2 query indexes"},
      {"dataocirtrancesummarybox", " 2 query indexes"},
      {"dataocirtrancereport", " 1 query indexes"},
      // The summaries' receiving and supplying country (their compound
      // indexes lead with the receiving one).
      {"SummaryIntra", " 2 query indexes"},
      {"SummaryExternal", " 2 query indexes"},
      // A supplier view's table, let go from memory before: read back.
      {"ServiceReadySupplier", ": 40 docs"}};
  for (const auto& [coll, made] : kMade) EXPECT_NE(line(coll).find(made), std::string::npos) << line(coll);
  EXPECT_EQ(Raw()->Count(DbName(), "dataocirtrancereport", M{{"receiverlegalentity", Value("Entity 3")}}).value, 6);
  EXPECT_EQ(Raw()->Count(DbName(), "MasterFilter", M{{"receivercountry", Value("UGANDA")}}).value, 14);
  EXPECT_EQ(Raw()->Count(DbName(), "SummaryExternal", M{{"suppliercountry", Value("CHINA")}}).value, 10);
  EXPECT_EQ(Raw()->Count(DbName(), "ServiceReadySupplier", M{{"suppliercountry", Value("CHINA")}}).value, 10);
}

// A count column refused for the memory ceiling fails the request with the
// ceiling's plain answer, never a 0 that reads as a count.
TEST_F(TrancheTest, GridCountsRefusedForMemoryFailTheRequest) {
  // Many distinct descriptions: their set takes a megabyte and more, the
  // other columns little.
  std::vector<M> docs;
  for (int i = 0; i < 40000; ++i) {
    M d = RecDoc(rows_[1]);
    d.Set("_id", Value(toolkit::ObjectId::New()));
    d.Set("active", Value("Y"));
    d.Set("receivercountry", Value("JERSEY"));
    d.Set("suppliercountry", Value("JERSEY"));
    d.Set("servicedescription", Value(std::to_string(i) + std::string(200, 'd')));
    docs.push_back(d);
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", docs));
  const std::string page = R"({"Take":15,"Skip":0})";
  const M roomy = Grid(page);
  ASSERT_FALSE(*roomy.Get("IsError").AsBool()) << roomy.GetString("Message");
  std::set<std::string> descriptions;
  for (const Rec& r : Where([](const Rec&) { return true; })) descriptions.insert(r.sd);
  EXPECT_EQ(roomy.Get("Data").ToMap().Get("CountInfo").ToMap().GetInt("Servicedescription"),
            std::int64_t(40000 + descriptions.size()));
  // One record more: the counts are made again (none kept from before).
  M more = docs.front();
  more.Set("_id", Value(toolkit::ObjectId::New()));
  Put("RawOCIRTranche", more);
  testsupport::CeilingScope ceiling(std::int64_t(256) << 10);
  const M refused = Grid(page);
  EXPECT_TRUE(*refused.Get("IsError").AsBool());
  EXPECT_EQ(refused.GetString("Message"), toolkit::kOverCeilingText);
  EXPECT_TRUE(refused.Get("Data").IsNil()) << toolkit::JsonString(refused.Get("Data"));
}

TEST_F(TrancheTest, GridPagesAndSortsBySupplierName) {
  std::vector<Rec> vis = Where([](const Rec&) { return true; });
  auto order = [&](bool asc) {
    std::vector<Rec> v = vis;
    std::sort(v.begin(), v.end(), [&](const Rec& a, const Rec& b) {
      auto ka = Rank(RecDoc(a).Get("suppliername")), kb = Rank(RecDoc(b).Get("suppliername"));
      if (ka != kb) return asc ? ka < kb : kb < ka;
      return a.id < b.id;  // ties in record order
    });
    return v;
  };
  auto ids = [](const M& ri) {
    std::vector<std::string> out;
    for (const Value& r : ri.Get("Data").ToMap().Get("Records").AsList()->items()) {
      out.push_back(r.ToMap().GetString("_id"));
    }
    return out;
  };
  const std::vector<Rec> asc = order(true);
  ASSERT_GE(asc.size(), 30u);
  std::vector<std::string> want;
  for (std::size_t i = 20; i < 30; ++i) want.push_back(asc[i].id);
  M page = Grid(R"({"Take":10,"Skip":20,"Sort":[{"field":"Suppliername","dir":"asc"}]})");
  EXPECT_EQ(ids(page), want);
  // Every field is read, even behind one of another kind (text service ids).
  for (const Value& r : page.Get("Data").ToMap().Get("Records").AsList()->items()) {
    const M rec = r.ToMap();
    for (const Rec& f : rows_) {
      if (f.id != rec.GetString("_id")) continue;
      EXPECT_EQ(rec.GetString("Suppliername"), f.sn);
      EXPECT_EQ(rec.GetString("Servicedescription"), f.sd);
      EXPECT_EQ(rec.GetString("categoryname_"), f.cat);
      EXPECT_EQ(rec.GetString("Active"), f.active);
    }
  }
  EXPECT_EQ(page.Get("Data").ToMap().GetInt("Count"), std::int64_t(vis.size()));
  // Anything but "asc" sorts descending; the first page starts at the top.
  const std::vector<Rec> desc = order(false);
  for (const char* dir : {"ASC", "desc", ""}) {
    M d = Grid(std::string(R"({"Take":3,"Sort":[{"field":"suppliername","dir":")") + dir + R"("}]})");
    EXPECT_EQ(ids(d), (std::vector<std::string>{desc[0].id, desc[1].id, desc[2].id})) << dir;
  }
}

TEST_F(TrancheTest, GridFilterReadsTheFirstEntryOnly) {
  struct Case {
    const char* filter;
    std::function<bool(const Rec&)> keep;
  };
  auto has = [](const std::string& s, const std::string& part) {
    return Lower(s).find(Lower(part)) != std::string::npos;
  };
  const Case cases[] = {
      {R"({"Logic":"and","Filters":[{"Field":"Suppliername","Operator":"eq","Value":"Gamma"}]})",
       [](const Rec& r) { return r.sn == "Gamma"; }},
      {R"({"Logic":"and","Filters":[{"Field":"suppliername","Operator":"neq","Value":"Gamma"}]})",
       [](const Rec& r) { return r.sn != "Gamma"; }},
      {R"({"Logic":"or","Filters":[{"Field":"suppliername","Operator":"doesnotcontain","Value":"Gamma"}]})",
       [](const Rec& r) { return r.sn != "Gamma"; }},
      {R"({"Logic":"and","Filters":[{"Field":"suppliername","Operator":"contains","Value":"a.b"}]})",
       [&](const Rec& r) { return has(r.sn, "a.b"); }},
      {R"({"Logic":"and","Filters":[{"Field":"suppliername","Operator":"startswith","Value":"GAMM"}]})",
       [&](const Rec& r) { return has(r.sn, "gamm"); }},
      {R"({"Logic":"and","Filters":[{"Field":"suppliername","Operator":"eq","Value":""},{"Field":"suppliername","Operator":"eq","Value":"Gamma"}]})",
       [](const Rec&) { return true; }},
      {R"({"Logic":"and","Filters":[{"Field":"suppliername","Operator":"eq","Value":"Gamma"},{"Field":"processname","Operator":"eq","Value":"Process 1"}]})",
       [](const Rec& r) { return r.sn == "Gamma"; }},
      {R"({"Logic":"","Filters":[{"Field":"suppliername","Operator":"eq","Value":"Gamma"}]})",
       [](const Rec&) { return true; }},
      // A field no record holds (or may name) is never sent.
      {R"({"Logic":"and","Filters":[{"Field":"$where","Operator":"eq","Value":"1"}]})",
       [](const Rec&) { return false; }},
      {R"({"Logic":"and","Filters":[{"Field":"nosuchfield","Operator":"neq","Value":"1"}]})",
       [](const Rec&) { return true; }},
  };
  for (const Case& c : cases) {
    M ri = Grid(std::string(R"({"Filter":)") + c.filter + "}");
    EXPECT_EQ(ri.Get("Data").ToMap().GetInt("Count"), std::int64_t(Where(c.keep).size())) << c.filter;
  }
  // Lists and the exact description narrow too; a bad Id matches nothing.
  M lists = Grid(R"({"Receivercountry":["JERSEY","india"],"Suppliertype":["TPS"],"Servicedescription":"Cash"})");
  EXPECT_EQ(lists.Get("Data").ToMap().GetInt("Count"),
            std::int64_t(Where([](const Rec& r) {
                           return (r.rc == "JERSEY" || r.rc == "india") && r.st == "TPS" && r.sd == "Cash";
                         }).size()));
  M bad = Grid(R"({"Id":"not-an-id"})");
  EXPECT_TRUE(*bad.Get("IsError").AsBool());
  EXPECT_EQ(bad.GetString("Message"), "Invalid Id");
  EXPECT_EQ(bad.Get("Data").ToMap().GetInt("Count"), 0);
  const Rec one = Where([](const Rec&) { return true; }).front();
  M byId = Grid(R"({"Id":")" + one.id + R"("})");
  EXPECT_EQ(byId.Get("Data").ToMap().GetInt("Count"), 1);
  EXPECT_FALSE(*byId.Get("IsError").AsBool());
}

TEST_F(TrancheTest, LookUpListsOrderNullNumbersThenTexts) {
  auto looked = [&](const Rec& r) { return r.active == "Y" && !Placeholder(r.rc) && !Placeholder(r.sc); };
  auto expect = [&](const char* route, const char* field) {
    std::vector<std::pair<std::tuple<int, double, std::string>, std::string>> want;
    std::set<std::string> seen;
    for (const Rec& r : rows_) {
      if (!looked(r)) continue;
      const Value v = RecDoc(r).Get(field);
      if (seen.insert(KeyOf(RecDoc(r), field)).second) want.push_back({Rank(v), KeyOf(RecDoc(r), field)});
    }
    std::sort(want.begin(), want.end());
    const List listed = Call(std::string("ocirtranche/") + route, "").Rows();
    std::vector<std::string> got;
    for (const Value& e : listed.items()) {
      M wrapped{{"v", e.ToMap().Get("_id")}};
      got.push_back(KeyOf(wrapped, "v"));
    }
    std::vector<std::string> wantKeys;
    for (const auto& w : want) wantKeys.push_back(w.second);
    EXPECT_EQ(got, wantKeys) << route;
  };
  expect("getreceivecountry", "receivercountry");
  expect("getservicerefid", "servicerefid");
  expect("getsuppliername", "suppliername");
  expect("getsuppliercountry", "suppliercountry");

  // The product-function pairs, in any order.
  std::set<std::string> pairs, gotPairs;
  for (const Rec& r : rows_) {
    if (looked(r)) pairs.insert(KeyOf(RecDoc(r), "productfunctionid") + "|" + r.pf);
  }
  const List funct = Call("ocirtranche/getfunct").Rows();
  for (const Value& e : funct.items()) {
    const M id = e.ToMap().Get("_id").ToMap();
    gotPairs.insert(KeyOf(id, "productfunctionid") + "|" + id.GetString("productfunction"));
  }
  EXPECT_EQ(gotPairs, pairs);
  EXPECT_EQ(Call("ocirtranche/getcountrywithoutdistinct").Rows().size(),
            Where([](const Rec&) { return true; }).size());
  M all = Call("ocirtranche/getall").Map();
  EXPECT_EQ(all.GetString("Message"), "GetAll");
  EXPECT_EQ(all.Get("Data").AsList()->size(), rows_.size());
  // Each call writes its action record.
  EXPECT_EQ(Docs("acl_logs").size(), 7u);
}

TEST_F(TrancheTest, ExportWritesTheSelectionAsTextCells) {
  // The grid's paging, sort and column filter do not narrow the export; the
  // description is a case-blind literal part.
  const std::string path = Export(
      "ocirtranche/getexcel",
      R"({"Suppliertype":["TPS"],"Servicedescription":"PAYMENTS","Take":2,"Skip":1,
          "Sort":[{"field":"suppliername","dir":"asc"}],
          "Filter":{"Logic":"and","Filters":[{"Field":"suppliername","Operator":"eq","Value":"zzz"}]}})",
      "OcirTranche");
  const M book = ReadExport(path);
  const auto rows = BookRows(book, ".");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].size(), 26u);
  EXPECT_EQ(rows[0][0], "Receivercountry");
  EXPECT_EQ(rows[0][24], "Servicefte");
  EXPECT_EQ(Fonts(book, ".", 0), "[\"Arial Black/10.0\"]");
  EXPECT_EQ(Fonts(book, ".", 1), "[\"Arial/9.0\"]");
  std::multiset<std::string> want, got;
  for (const Rec& r : Where([](const Rec& r) { return r.st == "TPS" && r.sd.rfind("Payments", 0) == 0; })) {
    want.insert(ExportLine(r));
  }
  for (std::size_t i = 1; i < rows.size(); ++i) got.insert(Joined(rows[i]));
  EXPECT_EQ(got, want);
}

TEST_F(TrancheTest, ExportsAreNamedApartAndOldOnesGoAfterTheRetention) {
  const std::string folder = appDir_ + "/live/assets/temp/OcirTranche/";
  fs::create_directories(folder);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* f : {"OcirTranche20200101000000_0123456789abcdef.xlsx", "OcirTranche20200101000001_0123456789abcdef"}) {
    fs::create_directories(fs::path(folder + f).parent_path());
    if (std::string(f).find(".xlsx") != std::string::npos) {
      std::ofstream(folder + f) << "x";
    } else {
      fs::create_directories(folder + f);
    }
    fs::last_write_time(folder + f, old);
  }
  std::ofstream(folder + "OcirTranche20200101000002_young.xlsx") << "x";
  M a = Json("ocirtranche/getexcel", "{}").ToMap();
  M b = Json("ocirtranche/getexcel", "{}").ToMap();
  EXPECT_NE(a.GetString("msg"), b.GetString("msg"));
  for (const M& m : {a, b}) {
    EXPECT_TRUE(std::regex_match(m.GetString("msg"), std::regex("OcirTranche[0-9]{14}_[0-9a-f]{16}\\.xlsx")));
  }
  EXPECT_EQ(Poll(a.GetString("msg")).GetString("status"), "Done");
  EXPECT_EQ(Poll(b.GetString("msg")).GetString("status"), "Done");
  EXPECT_FALSE(fs::exists(folder + "OcirTranche20200101000000_0123456789abcdef.xlsx"));
  EXPECT_FALSE(fs::exists(folder + "OcirTranche20200101000001_0123456789abcdef"));
  EXPECT_TRUE(fs::exists(folder + "OcirTranche20200101000002_young.xlsx"));
  EXPECT_TRUE(fs::exists(folder + a.GetString("msg")));
  EXPECT_TRUE(fs::exists(folder + b.GetString("msg")));
}

TEST_F(TrancheTest, AFailingJobKeepsRunningWithItsErrorAndTheServerGoesOn) {
  faulty_->FailFetchAfter("RawOCIRTranche", 3);
  M start = Json("ocirtranche/getexcel", "{}").ToMap();
  const std::string name = start.GetString("msg");
  M poll = Poll(name);
  EXPECT_EQ(poll.GetString("status"), "Running");
  EXPECT_NE(poll.GetString("error").find(testsupport::kInjectedFetch), std::string::npos);
  EXPECT_FALSE(fs::exists(appDir_ + "/live/assets/temp/OcirTranche/" + name));
  faulty_->Clear();
  EXPECT_EQ(Grid("{}").Get("Data").ToMap().GetInt("Count"),
            std::int64_t(Where([](const Rec&) { return true; }).size()));
  // No cursor: the failure is the answer.
  faulty_->NoCursor("RawOCIRTranche");
  EXPECT_EQ(toolkit::JsonString(Json("ocirtranche/getexcel", "{}")),
            R"({"Success":false,"error":true,"msg":"109. Cursor Not initialized.."})");
}

// The cut at 50,000 rows, as a table over 100,001 generated records: nothing
// selected gives a sheet without rows, up to 50,000 one workbook, more a zip
// of 50,000-row workbooks whose entries are deflated, in byte order, with no
// entry for the folder; the union of the rows is the selection, cell by cell.
TEST_F(TrancheTest, LargeExportsAreCutIntoZippedParts) {
  const char* sns[] = {"Half", "One", "Rest"};  // records 0..49,999 / 50,000 / the rest
  std::vector<Rec> bulk;
  std::vector<M> docs;
  for (int i = 0; i < 100001; ++i) {
    Rec r;
    r.id = toolkit::ObjectId::New().Hex();
    r.rc = "BULK";
    r.rle = "LE " + std::to_string(i % 6);
    r.cat = i % 2 ? "Retail" : "Markets";
    r.sc = i % 3 ? "JERSEY" : "india";
    r.sle = "SLE " + std::to_string(i % 4);
    r.st = i % 3 ? "TPS" : "IGS";
    r.sn = sns[i < 50000 ? 0 : (i == 50000 ? 1 : 2)];
    r.pn = "Process " + std::to_string(i % 7);
    r.sd = i % 5 ? "" : "Cash " + std::to_string(i);
    r.active = "Y";
    r.pf = "PF" + std::to_string(i % 3);
    r.pfid = Value(std::int64_t(i % 3));
    r.srid = i % 97 == 5 ? Value("R") : Value(std::int64_t(i));
    r.fte = i % 2 ? 0.25 : 12.5;
    r.hasFte = i % 10 != 9;
    docs.push_back(RecDoc(r));
    bulk.push_back(std::move(r));
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", docs));
  docs.clear();

  struct Case {
    std::string body;
    std::set<std::string> names;  // supplier names selected
    std::vector<std::size_t> parts;  // data rows per workbook
  };
  const Case cases[] = {
      {R"({"Receivercountry":["NOWHERE"]})", {}, {0}},
      {R"({"Receivercountry":["BULK"],"Suppliername":["Half"]})", {"Half"}, {50000}},
      {R"({"Receivercountry":["BULK"],"Suppliername":["Half","One"]})", {"Half", "One"}, {50000, 1}},
      {R"({"Receivercountry":["BULK"]})", {"Half", "One", "Rest"}, {50000, 50000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::multiset<std::string> want, got;
    for (const Rec& r : bulk) {
      if (c.names.count(r.sn)) want.insert(ExportLine(r));
    }
    const std::string path = Export("ocirtranche/getexcel", c.body, "OcirTranche");
    const bool split = c.parts.size() > 1;
    ASSERT_TRUE(std::regex_search(
        path, std::regex(std::string("/OcirTranche[0-9]{14}_[0-9a-f]{16}\\.") + (split ? "zip$" : "xlsx$"))))
        << path;
    const M res = ReadExport(path);
    std::vector<std::string> books;
    if (split) {
      const std::string own = fs::path(path).stem().string() + "/";
      std::vector<std::string> entries = {own + "OcirTranche.xlsx"};
      for (std::size_t n = 2; n <= c.parts.size(); ++n) {
        entries.push_back(own + "OcirTranchePart" + std::to_string(n) + ".xlsx");
      }
      std::sort(entries.begin(), entries.end());
      std::string listed = "[";
      for (const std::string& e : entries) listed += (listed.size() > 1 ? ",[\"" : "[\"") + e + "\",true]";
      EXPECT_EQ(toolkit::JsonString(res.Get("entries")), listed + "]");
      books = entries;
    } else {
      books = {"."};
    }
    for (std::size_t b = 0; b < books.size(); ++b) {
      const auto rows = BookRows(res, books[b]);
      if (c.parts[b] == 0) {
        EXPECT_TRUE(rows.empty()) << books[b];
        continue;
      }
      ASSERT_EQ(rows.size(), c.parts[b] + 1) << books[b];  // the header first
      EXPECT_EQ(Joined(rows[0]),
                "Receivercountry|Receiverlegalentity|Categoryname|Subgroupid|Productfunction|"
                "Suppliercountry|Supplierlegalentity|Suppliertype|Servicerefid|Supplierid|Suppliername|"
                "Psgid|Processname|Processownerid|Pfpprocessowner|Checker|Servicedescription|"
                "Teamcostcentre|Itbusiness|Itameuc|Globalteamname|Doi|Contractid|Slaid|Servicefte|Active");
      for (std::size_t i = 1; i < rows.size(); ++i) got.insert(Joined(rows[i]));
    }
    EXPECT_TRUE(got == want) << "rows " << got.size() << " expected " << want.size();
    EXPECT_EQ(Poll(fs::path(path).filename().string()).GetInt("total"), std::int64_t(want.size()));
  }
}

}  // namespace
}  // namespace tranchetest
