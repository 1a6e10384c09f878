// The 2016 raw service records page through its route table: the grid's
// page, sort, conditions and counts, the ten look-ups, the three small
// lists and the Excel export, against an oracle folded over the fixture by
// hand. The records are stored as the 2016 import stores them: every column
// as text, the service FTE as a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/ocirtranche.h"
#include "2016/run/indexes.h"
#include "2016/run/run.h"
#include "2016/webext/profile.h"
#include "browse_fixture.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/engines/progress.h"
#include "exportread.h"
#include "answerbody.h"
#include "storelimits.h"
#include "toolkit/memceiling.h"
#include "toolkit/convert.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::ObjectId;
using toolkit::Value;

// Compared whole and case-sensitively by IsDummy. A record is left out of the expected rows when
// either its receiver or its supplier country is one of these.
const std::vector<std::string> kDummies = {"Dummy Country created by Tarvo", "Dummy Country",
                                           "Dummy Country Offshore"};
bool IsDummy(const std::string& c) {
  return std::find(kDummies.begin(), kDummies.end(), c) != kDummies.end();
}
// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 may hold. It serves only the any-case text matches of the oracle.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One raw record: its stored fields (absent keys are absent).
struct Rec {
  // Each new Rec draws its own id, but a copy keeps the id of its source. A test that copies a
  // record and stores it beside the first must assign a fresh id.
  ObjectId id = ObjectId::New();
  // Keys are the stored, lower-case column names. The service FTE is kept apart in fte because it
  // is stored as a number and not as text.
  std::map<std::string, std::string> text;
  double fte = 0;
  std::string Get(const std::string& k) const {
    auto it = text.find(k);
    return it == text.end() ? "" : it->second;
  }
  // The distinct counts need this beside Get: a record without the key belongs to a group of its
  // own, which Get alone would not show.
  bool Has(const std::string& k) const { return text.count(k) > 0; }
  // Exact match on the capital letter. The fixture also stores "y", and those records count as
  // inactive.
  bool Active() const { return Get("active") == "Y"; }
  // Both sides must be real. One placeholder country is enough to drop the record, so a real
  // receiver with a placeholder supplier is out as well.
  bool Real() const { return !IsDummy(Get("receivercountry")) && !IsDummy(Get("suppliercountry")); }
  // Keys missing from text are missing from the stored document too, not stored as null. The FTE
  // is written in every case, so it has no missing group in the counts.
  M Doc() const {
    M d{{"_id", Value(id)}};
    for (const auto& [k, v] : text) d.Set(k, Value(v));
    d.Set("servicefte", Value(fte));
    return d;
  }
};

// Builds 80 records whose columns cycle with different periods, so that conditions on two columns
// overlap only partly. The values follow from the index alone, which lets a test name a record by
// its position, as docs_[3] is named below.
std::vector<Rec> Fixture() {
  std::vector<Rec> out;
  const char* rcs[] = {"INDIA", "KENYA", "Dummy Country", "SINGAPORE", "JERSEY C.I."};
  const char* scs[] = {"INDIA", "UNITED KINGDOM", "Dummy Country Offshore", "KENYA"};
  const char* types[] = {"Teams", "IGS", "TPS"};
  const char* services[] = {"Payroll run", "REPAYMENT desk", "Cash.ops", "Payments*"};
  for (int i = 0; i < 80; ++i) {
    Rec r;
    // Three states: i = 4, 13, 22 and so on give "N"; i = 6, 19, 32 and so on give "y"; the rest
    // give "Y". Where both rules hold, as at i = 58, the "N" test comes first and wins.
    r.text["active"] = i % 9 == 4 ? "N" : (i % 13 == 6 ? "y" : "Y");
    r.text["receivercountry"] = rcs[i % 5];
    // The supplier changes once in five records while the receiver changes with each one, so 20
    // records run through all 5 x 4 country pairs, and the 80 go round four times. Records 10 to
    // 14, for example, have the placeholder supplier with each receiver in turn.
    r.text["suppliercountry"] = scs[(i / 5) % 4];
    r.text["receiverlegalentity"] = std::string(rcs[i % 5]) + " LE" + std::to_string(i % 2);
    r.text["supplierlegalentity"] = std::string(scs[(i / 5) % 4]) + " SLE" + std::to_string(i % 3);
    r.text["suppliertype"] = types[i % 3];
    r.text["categoryname_"] = i % 2 ? "Retail" : "Markets";
    r.text["productfunction"] = "P" + std::to_string(i % 4);
    r.text["productfunctionid"] = std::to_string(i % 4);
    r.text["servicedescription"] = services[i % 4];
    r.text["suppliername"] = "Supplier " + std::to_string(i % 6);
    r.text["processname"] = "Process " + std::to_string(i % 7);
    r.text["servicerefid"] = std::to_string(1000 + i);
    // Text that is no number in a mostly numeric column: records 3, 13, 23 and so on. The grid and
    // the export must both carry it through unchanged.
    r.text["subgroupid"] = i % 10 == 3 ? "n/a" : std::to_string(i % 5);
    r.text["teamcostcentre"] = std::to_string(500 + i % 3);
    // Leaves the key out for i = 5, 13, 21 and so on, which gives the distinct counts a column
    // with a missing group.
    if (i % 8 != 5) r.text["checker"] = "C" + std::to_string(i % 2);
    // Quarters are exact in binary, so these doubles compare equal without a tolerance and can be
    // turned back into an index by multiplying by 4.
    r.fte = 0.25 * (i % 4);
    out.push_back(r);
  }
  return out;
}

// Holds the fixture twice: as Rec values in docs_, from which the expected answers are worked out,
// and as documents in the database, which the routes read. A test that writes more records changes
// only the database side, so Matching goes on describing the first 80.
class TrancheTest : public browse2016::BrowseTest {
 protected:
  void SetUp() override {
    StartEdition("2016");
    // The wrapper ends SetUp if the registration fails fatally. A plain call would let SetUp run
    // on to the inserts without a route to test.
    ASSERT_NO_FATAL_FAILURE(
        Register(std::make_shared<ed2016::OcirTrancheController>(base_), PageConfig()));
    user_ = NewSession("pat", "pw-pat");
    docs_ = Fixture();
    std::vector<M> stored;
    for (const Rec& r : docs_) stored.push_back(r.Doc());
    // The store's writes return a value that is true on failure, hence ASSERT_FALSE around the
    // inserts and saves in these tests.
    ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", stored));
  }

  // The grid's default set: active, real countries.
  std::vector<const Rec*> Matching(const std::function<bool(const Rec&)>& more = nullptr) const {
    // The result points into docs_, so it holds only while docs_ is neither resized nor replaced.
    // The rows come in fixture order; callers that compare with a sorted page must run SortBy
    // first.
    std::vector<const Rec*> out;
    for (const Rec& r : docs_) {
      // The optional condition narrows the default set and cannot widen it: an inactive or
      // placeholder record stays out whatever more says.
      if (r.Active() && r.Real() && (!more || more(r))) out.push_back(&r);
    }
    return out;
  }
  // Sorted by a field (ties by id, the grid's own tie rule).
  static void SortBy(std::vector<const Rec*>& rows, const std::string& field, bool asc) {
    // Values compare as text, byte by byte. Turning the direction round affects the field only:
    // equal values stay in ascending id order in a descending sort too. With few countries over
    // many records most of the order rests on this tie rule.
    std::stable_sort(rows.begin(), rows.end(), [&](const Rec* a, const Rec* b) {
      const std::string x = a->Get(field), y = b->Get(field);
      if (x != y) return asc ? x < y : x > y;
      return a->id.Hex() < b->id.Hex();
    });
  }
  static std::vector<std::string> Ids(const List& records) {
    std::vector<std::string> out;
    // Reads the ids in the order answered, so comparing the two Ids results checks the order of
    // the rows as well as which rows are there.
    for (const Value& r : records.items()) out.push_back(r.ToMap().GetString("_id"));
    return out;
  }
  static std::vector<std::string> Ids(const std::vector<const Rec*>& rows) {
    std::vector<std::string> out;
    for (const Rec* r : rows) out.push_back(r->id.Hex());
    return out;
  }

  std::vector<Rec> docs_;
};

// Reads a count whether the answer carried it as an integer or as a double. Anything else gives
// -1, which no real count can equal, so a missing key fails the comparison instead of passing as
// zero.
std::int64_t Int(const Value& v) {
  std::int64_t i = -1;
  if (v.GetSigned(i)) return i;
  const double* d = v.AsDouble();
  return d ? static_cast<std::int64_t>(*d) : -1;
}

// ---- grid ----

TEST_F(TrancheTest, AnEmptyRequestPagesEveryActiveRealRecordWithItsCounts) {
  Answer a = Call("ocirtranche/getdata", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  // Success clears IsError; the message stays the first one.
  EXPECT_FALSE(a.IsError()) << a.body.substr(0, 300);
  EXPECT_EQ(a.Message(), "GetAll");
  const M data = a.Map().Get("Data").ToMap();
  // No page size was sent, so the whole default set is expected in Records, not a first page of
  // it.
  std::vector<const Rec*> want = Matching();
  SortBy(want, "receivercountry", false);  // receiver country descending
  const Value records = data.Get("Records");
  ASSERT_NE(records.AsList(), nullptr) << a.body;
  EXPECT_EQ(Ids(*records.AsList()), Ids(want));
  EXPECT_EQ(Int(data.Get("Count")), static_cast<std::int64_t>(want.size()));
  // Distinct counts: records lacking the field form one group.
  const M info = data.Get("CountInfo").ToMap();
  // One count for each column of the grid. The loop below checks a sample of them against the
  // fixture.
  EXPECT_EQ(info.Keys().size(), 26u);
  const std::pair<const char*, const char*> columns[] = {
      {"receivercountry", "receivercountry"}, {"suppliertype", "suppliertype"},
      {"Servicedescription", "servicedescription"}, {"checker", "checker"},
      {"subgroupid", "subgroupid"}, {"doi", "doi"}, {"active", "active"}};
  for (const auto& [key, field] : columns) {
    std::set<std::string> groups;
    // The "v:" prefix keeps a stored value from falling together with the marker for an absent
    // key. For checker this gives three groups, C0, C1 and missing; for doi, which no fixture
    // record has, it gives one.
    for (const Rec* r : want) groups.insert(r->Has(field) ? "v:" + r->Get(field) : "missing");
    EXPECT_EQ(Int(info.Get(key)), static_cast<std::int64_t>(groups.size())) << key;
  }
  // servicefte is counted apart from the loop above because it lives in fte and not in the text
  // map. The fixture holds the four values 0, 0.25, 0.5 and 0.75.
  std::set<double> ftes;
  for (const Rec* r : want) ftes.insert(r->fte);
  EXPECT_EQ(Int(info.Get("servicefte")), static_cast<std::int64_t>(ftes.size()));
}

// Asked again over the same records, the grid answers the same text (its
// counts may come from the store's memo of the pass before); a write, a page
// turn or another filter between asks is answered as a first ask would be.
TEST_F(TrancheTest, AskedAgainTheGridAnswersAlikeAndEveryWriteBetweenIsSeen) {
  testsupport::AnswerMemoForSmallCollections memo;
  auto& kept = edition::analysis::KeptAnswers::Shared();
  const std::string page = R"({"Take":5,"Skip":0})";
  // The start time differs from request to request, so it is taken out before two answers are
  // compared as text.
  const std::string first = testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body);
  // A repeat may be served from the store's memo or from the kept answers. The sum of both hit
  // counts rises in either case, so the check does not depend on which one answered.
  const auto hits = memo.Hits() + kept.Counts().hits;
  EXPECT_EQ(testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body), first);
  EXPECT_GT(memo.Hits() + kept.Counts().hits, hits) << "the counts were made again";
  const M before = Call("ocirtranche/getdata", page).Map().Get("Data").ToMap();
  const M turned = Call("ocirtranche/getdata", R"({"Take":5,"Skip":10})").Map().Get("Data").ToMap();
  // Turning the page changes the records shown but not the set they are drawn from, so the counts
  // must be identical to those of the first page.
  EXPECT_EQ(toolkit::JsonString(turned.Get("CountInfo")), toolkit::JsonString(before.Get("CountInfo")));
  const M kenya = Call("ocirtranche/getdata", R"({"Take":5,"Receivercountry":["KENYA"]})")
                      .Map().Get("Data").ToMap();
  EXPECT_EQ(Int(kenya.Get("Count")),
            std::int64_t(Matching([](const Rec& r) { return r.Get("receivercountry") == "KENYA"; }).size()));

  // A copy of record 0, which is active and INDIA on both sides, so it joins the default set. Its
  // supplier type is new to the data, so the total and the distinct supplier types must each grow
  // by exactly one.
  Rec added = docs_[0];
  added.id = ObjectId::New();
  added.text["active"] = "Y";
  added.text["suppliertype"] = "A new type";
  ASSERT_FALSE(Raw()->Insert(DbName(), "RawOCIRTranche", added.Doc()));
  const M grown = Call("ocirtranche/getdata", page).Map().Get("Data").ToMap();
  EXPECT_EQ(Int(grown.Get("Count")), Int(before.Get("Count")) + 1);
  EXPECT_EQ(Int(grown.Get("CountInfo").ToMap().Get("suppliertype")),
            Int(before.Get("CountInfo").ToMap().Get("suppliertype")) + 1);
  ASSERT_FALSE(Raw()->RemoveOne(DbName(), "RawOCIRTranche", M{{"_id", Value(added.id)}}));
  // With the added record gone the data is what it was at the start, and the answer must return to
  // the very first text, not to the counts made while the record was there.
  EXPECT_EQ(testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body), first);
}

// The page's first ask, made after a run before anyone asks, and any page
// asked again over unchanged records (also after the store let them go under
// its memory budget): the records and counts kept, the bytes of a fresh
// read, made without loading the records. A read that breaks keeps nothing;
// after a write the page is read anew.
TEST_F(TrancheTest, OpeningPageMadeBeforeTheFirstAskIsTheBytesOfAFreshRead) {
  // The kept answers are shared by the whole process, so what an earlier ask left there would
  // count here. The test clears them before each stage that is meant to start from nothing.
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // Sort keys and counted fields of mixed kinds, nulls and missing.
  const Value odd[] = {Value(7), Value(7.5), Value(), Value("KENYA"), Value(std::int64_t(1) << 40), Value("7")};
  for (int i = 0; i < 12; ++i) {
    // The copies take over the other columns of records 0 to 11, including their supplier
    // countries. Records 10 and 11 have the placeholder supplier, so their copies stay out of the
    // grid although they are made active.
    M d = docs_[std::size_t(i)].Doc();
    d.Set("_id", Value(ObjectId::New()));
    d.Set("active", Value("Y"));
    // Records 0, 4 and 8 get "AAA", which sorts ahead of the fixture's countries, and the odd
    // value goes to the supplier name: null, 7 and 2 to the power 40. The others get the odd value
    // as the sort key itself, so number 7 and text "7" both occur there.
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
  std::uint64_t hits = kept.Counts().hits;
  // Unload answers how many collections it let go. Here that is 1, which proves the records were
  // in memory after the fresh read and are gone before the next ask.
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  EXPECT_EQ(ask(), fresh);
  // The assignment inside the check moves the baseline on by two for the checks that follow. The
  // macro evaluates its arguments once, so the addition happens once.
  EXPECT_EQ(kept.Counts().hits, hits += 2) << "the page and the counts";
  // The same call now serves as a probe: 0 means there was nothing to let go, so the ask just made
  // did not bring the records back into memory.
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "loaded for a kept page";
  // Made after a run.
  kept.Clear();
  // The result is the number of answers newly made: the opening page and its counts. The second
  // call finds both kept and makes none.
  EXPECT_EQ(ed2016::KeepOpeningRawGrid(conn_.get()), 2);
  EXPECT_EQ(ed2016::KeepOpeningRawGrid(conn_.get()), 0) << "made twice";
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  hits = kept.Counts().hits;
  EXPECT_EQ(ask(), fresh);
  EXPECT_EQ(kept.Counts().hits, hits += 2);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "read for the first ask";
  // Reads that break keep nothing.
  kept.Clear();
  {
    // The failure lasts as long as this object. The inner block ends it before the ask after the
    // block, which has to read properly and give the fresh text again.
    auto broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 0);
    EXPECT_EQ(ed2016::KeepOpeningRawGrid(conn_.get()), 0);
    EXPECT_NE(ask(), fresh);
  }
  EXPECT_EQ(kept.Counts().entries, 0u);
  EXPECT_EQ(ask(), fresh);
  // A write: read anew.
  hits = kept.Counts().hits;
  M more = docs_[0].Doc();
  more.Set("_id", Value(ObjectId::New()));
  more.Set("active", Value("Y"));
  more.Set("receivercountry", Value("AAA"));
  Put("RawOCIRTranche", more);
  const std::string after = ask();
  EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
  EXPECT_NE(after, fresh);
  // Clearing forces a real read, which shows that the answer after the write was already the full
  // new one and not a mixture of old and new parts.
  kept.Clear();
  EXPECT_EQ(ask(), after);
}

// The start over a database a run has filled makes what the end of a run
// makes, in the background: the opening page and its counts are served
// prepared, the bytes of a fresh read. Over a database no run has finished
// nothing is made.
TEST_F(TrancheTest, AStartOverAFinishedRunPreparesTheOpeningPage) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  const std::string page =
      R"({"Receivercountry":[],"Suppliercountry":[],"Suppliertype":[],"Take":15,"Skip":0,)"
      R"("Sort":[{"field":"receivercountry","dir":"asc"}]})";
  auto ask = [&] { return testsupport::WithoutStartTime(Call("ocirtranche/getdata", page).body); };
  holdra::mongo::testing::TestDatabase* db = db_.get();
  // Gives the background work a connection of its own. The lambda holds a bare pointer to the
  // fixture's database, so it may be called only while the fixture lives; the tests wait for the
  // background work before they end.
  const edition::engines::ConnectFn connect = [db] { return db->Open(); };
  kept.Clear();
  const std::string fresh = ask();
  ASSERT_NE(fresh.find("\"Records\":[{"), std::string::npos) << fresh.substr(0, 300);
  // The fresh ask has itself filled the kept answers. They are dropped so that whatever is found
  // later can only come from the preparation.
  kept.Clear();

  M failed = edition::engines::NewGenerateLog();
  failed.Set("status", Value(edition::engines::kGenerateFailed));
  ASSERT_FALSE(edition::engines::SaveGenerateLog(*conn_, failed));
  // A log that records a failed run is not enough: the call answers false. The wait still follows,
  // so that work wrongly started in the background would have finished and would show in the entry
  // count.
  EXPECT_FALSE(ed2016::PrepareAtStart(*conn_, connect));
  edition::analysis::AwaitBackgroundFolds();
  EXPECT_EQ(kept.Counts().entries, 0u);

  M done = edition::engines::NewGenerateLog();
  done.Set("status", Value(edition::engines::kGenerateDone));
  ASSERT_FALSE(edition::engines::SaveGenerateLog(*conn_, done));
  // True means only that the preparation was started. The entries may not be there until
  // AwaitBackgroundFolds returns, so nothing about them is checked before that.
  ASSERT_TRUE(ed2016::PrepareAtStart(*conn_, connect));
  edition::analysis::AwaitBackgroundFolds();
  // Used as a question here: 0 newly made answers means the start had already made both.
  EXPECT_EQ(ed2016::KeepOpeningRawGrid(conn_.get()), 0) << "not made at the start";
  const std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(ask(), fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 2) << "the page and its counts served prepared";
  // The dashboard's counts of the grid, one supplier type each, as the page
  // sends them on opening: the bytes of a fresh read.
  for (const char* type : {"Teams", "IGS", "Systems", "TPS"}) {
    // The text must match what the page sends, down to the Take of 1. "Systems" is a type no
    // fixture record has, so the round for it covers a prepared answer without matches.
    const std::string dashboard = std::string(R"({"Receivercountry":[],"Suppliercountry":[],"Suppliertype":[")") +
                                  type + R"("],"Take":1,"Skip":0,"Sort":[{"field":"receivercountry","dir":"asc"}]})";
    const std::uint64_t before = kept.Counts().hits;
    const std::string prepared = testsupport::WithoutStartTime(Call("ocirtranche/getdata", dashboard).body);
    EXPECT_EQ(kept.Counts().hits, before + 2) << type << ": not served prepared";
    // Drops the prepared answer so that the second ask is a true read to compare with. This also
    // drops what was prepared for the types still to come, which is why each round ends by
    // preparing again.
    kept.Clear();
    EXPECT_EQ(testsupport::WithoutStartTime(Call("ocirtranche/getdata", dashboard).body), prepared) << type;
    EXPECT_NE(prepared.find("\"Count\":"), std::string::npos) << prepared.substr(0, 300);
    ASSERT_TRUE(ed2016::PrepareAtStart(*conn_, connect));
    edition::analysis::AwaitBackgroundFolds();
  }
  ed2016::run::PrepareAfterRuns({});
}

// The preparations make the page indexes of the master filter and the
// summary-box rows, which the first pick of a receiving country reads by,
// and of the report rows, which the report grids read by the legal entity
// picked: that ask then finds them made rather than making them itself.
TEST_F(TrancheTest, ThePreparationsMakeThePageIndexesTheFirstPickReadsBy) {
  // A function that gives the store's account of one collection as a line of text. The checks
  // below look for the number of query indexes in it.
  const auto line = testsupport::StoreAccountLine;
  std::vector<M> filters, boxes, report;
  for (int i = 0; i < 40; ++i) {
    const Value country(i % 3 ? "KENYA" : "UGANDA");
    filters.push_back(M{{"receivercountry", country}});
    // The country sits inside the key document here, while in the other two collections it is a
    // field of the record itself.
    boxes.push_back(M{{"key", Value(M{{"sbox", Value(i % 2 ? "CEF" : "FTE")}, {"receivercountry", country}})}});
    report.push_back(M{{"receivercountry", country},
                       {"receiverlegalentity", Value("Entity " + std::to_string(i % 7))}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "MasterFilter", filters));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancesummarybox", boxes));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", report));
  ASSERT_TRUE(ed2016::run::EnsurePageIndexesOf(*conn_).empty());
  for (const char* coll : {"MasterFilter", "dataocirtrancesummarybox", "dataocirtrancereport"}) {
    // Sets the baseline: after the inserts and EnsurePageIndexesOf there are still no query
    // indexes, so those counted later come from the preparation. The leading space in the search
    // text keeps a number such as 10 from matching as 0.
    ASSERT_NE(line(coll).find(" 0 query indexes"), std::string::npos) << line(coll);
  }

  M done = edition::engines::NewGenerateLog();
  done.Set("status", Value(edition::engines::kGenerateDone));
  ASSERT_FALSE(edition::engines::SaveGenerateLog(*conn_, done));
  holdra::mongo::testing::TestDatabase* db = db_.get();
  ASSERT_TRUE(ed2016::PrepareAtStart(*conn_, [db] { return db->Open(); }));
  edition::analysis::AwaitBackgroundFolds();
  EXPECT_NE(line("MasterFilter").find(" 1 query indexes"), std::string::npos) << line("MasterFilter");
  EXPECT_NE(line("dataocirtrancesummarybox").find(" 2 query indexes"), std::string::npos)
      << line("dataocirtrancesummarybox");
  EXPECT_NE(line("dataocirtrancereport").find(" 1 query indexes"), std::string::npos)
      << line("dataocirtrancereport");
  // The answer must stay right with the index in place. Entity 3 is given to i = 3, 10, 17, 24, 31
  // and 38 of the 40 rows, which makes 6.
  EXPECT_EQ(Raw()->Count(DbName(), "dataocirtrancereport", M{{"receiverlegalentity", Value("Entity 3")}}).value, 6);
  ed2016::run::PrepareAfterRuns({});
}

// A count refused for the memory ceiling fails the request with the
// ceiling's plain answer, never a 0 that reads as a count.
TEST_F(TrancheTest, CountsRefusedForMemoryFailTheRequest) {
  // Many distinct descriptions: their set takes a megabyte and more, the
  // other columns little.
  std::vector<M> stored;
  for (int i = 0; i < 40000; ++i) {
    Rec r = docs_[0];
    r.id = ObjectId::New();
    r.text["active"] = "Y";
    // The index in front makes each description distinct, and the 200 letters give it bulk: 40000
    // of them come to about 8 million characters. The copied columns hold a single value each.
    r.text["servicedescription"] = std::to_string(i) + std::string(200, 'd');
    stored.push_back(r.Doc());
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", stored));
  const std::string page = R"({"Take":15,"Skip":0})";
  // Asked before the ceiling is lowered, to show that the same request succeeds with room enough
  // and that the large set is counted in full.
  const M roomy = Call("ocirtranche/getdata", page).Map();
  std::set<std::string> descriptions;
  // The fixture's own descriptions come on top of the 40000. There are four among the active real
  // records, so 40004 is expected.
  for (const Rec* r : Matching()) descriptions.insert(r->Get("servicedescription"));
  EXPECT_EQ(Int(roomy.Get("Data").ToMap().Get("CountInfo").ToMap().Get("Servicedescription")),
            std::int64_t(40000 + descriptions.size()));
  // One record more: the counts are made again (none kept from before).
  M more = stored.front();
  more.Set("_id", Value(ObjectId::New()));
  ASSERT_FALSE(Raw()->Insert(DbName(), "RawOCIRTranche", more));
  // Lowers the ceiling to 262144 for the rest of the test, far below what the descriptions need.
  // It comes after the inserts and the first ask, which have to run without it.
  testsupport::CeilingScope ceiling(std::int64_t(256) << 10);
  const Answer refused = Call("ocirtranche/getdata", page);
  EXPECT_TRUE(refused.IsError());
  EXPECT_EQ(refused.Message(), toolkit::kOverCeilingText);
  EXPECT_TRUE(refused.Map().Get("Data").IsNil()) << refused.body.substr(0, 300);
}

// A count whose read breaks fails the request with the read's failure and no
// data: never a 0 beside the records that reads as a count.
TEST_F(TrancheTest, CountsThatCannotBeReadFailTheRequest) {
  // Both ways of answering are covered: with a page size the records are paged, and with Take 0
  // they are streamed.
  for (const char* page : {R"({"Take":15,"Skip":0})", R"({"Take":0,"Skip":0})"}) {
    SCOPED_TRACE(page);
    const Answer whole = Call("ocirtranche/getdata", page);
    // Shows that the request has something to count while reads work, so the nil data further down
    // is due to the broken read and not to an empty result.
    ASSERT_GT(Int(whole.Map().Get("Data").ToMap().Get("Count")), 0) << whole.body.substr(0, 300);
    edition::analysis::KeptAnswers::Shared().Clear();  // the counts are read, not the kept ones
    // Lives until the end of this round of the loop, so the next page's first ask reads normally
    // again.
    auto broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 0);
    const Answer failed = Call("ocirtranche/getdata", page);
    EXPECT_NE(failed.Message().find("injected read failure"), std::string::npos) << failed.body.substr(0, 300);
    EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body.substr(0, 300);
  }
}

// Success clears IsError; each kind of failure keeps it set, with its own
// text, beside whatever data the route still answers.
TEST_F(TrancheTest, AFailedGridRequestIsMarkedAsAFailure) {
  struct Case {
    const char* what;
    const char* body;
    bool readsBreak;
    const char* message;  // a part of the message
  } cases[] = {
      {"a body that is not JSON", "{not json", false, ""},
      {"an id that is no object id", R"({"Id":"not-an-id"})", false, "Invalid Id"},
      {"a list value that is an operator document", R"({"Receivercountry":[{"$gt":""}]})", false, "operator document"},
      {"records that cannot be read", R"({"Take":15,"Skip":0})", true, "injected read failure"},
  };
  const Answer fine = Call("ocirtranche/getdata", R"({"Take":15,"Skip":0})");
  EXPECT_FALSE(fine.IsError()) << fine.body.substr(0, 300);
  EXPECT_EQ(fine.Message(), "GetAll");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With a kept answer the case that breaks reads would succeed without reading, as the request
    // before the loop asked for the same page.
    edition::analysis::KeptAnswers::Shared().Clear();
    // Declared outside the condition so that the injected failure, when there is one, lasts
    // through the call below. It ends with the round and does not reach the next case.
    std::shared_ptr<void> broken;
    if (c.readsBreak) broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 0);
    const Answer a = Call("ocirtranche/getdata", c.body);
    // A failed request is still answered with status 200. The failure shows only in IsError and
    // the message, so a caller cannot go by the status.
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
    EXPECT_TRUE(a.IsError()) << a.body.substr(0, 300);
    EXPECT_NE(a.Message(), "GetAll");
    EXPECT_NE(a.Message().find(c.message), std::string::npos) << a.Message();
  }
}

// Without a page size every match is written out as read, in the very text
// a page holding every match answers whole.
TEST_F(TrancheTest, EveryMatchIsStreamedInTheTextOfTheWholePage) {
  // The envelope's start time is the request's own.
  for (const char* where :
       {"", R"("Receivercountry":["INDIA","KENYA"],)", R"("Sort":[{"field":"subgroupid","dir":"asc"}],)",
        R"("Filter":{"Logic":"or","Filters":[{"Field":"suppliertype","Operator":"eq","Value":"TPS"}]},)",
        R"("Suppliertype":["none such"],)", R"("Id":"nothex",)"}) {
    SCOPED_TRACE(where);
    // Each fragment that is not blank ends in a comma, so it can stand directly before Take. A new
    // case must keep to that or the body is no longer JSON.
    const Answer streamed = Call("ocirtranche/getdata", std::string("{") + where + R"("Take":0})");
    // 100000 is far above the 80 records, so this page holds every match, yet it takes the path
    // that builds the answer whole instead of streaming it.
    const Answer whole = Call("ocirtranche/getdata", std::string("{") + where + R"("Take":100000})");
    EXPECT_TRUE(streamed.streamed);
    EXPECT_FALSE(streamed.cut);
    EXPECT_FALSE(whole.streamed);
    EXPECT_EQ(testsupport::WithoutStartTime(streamed.body), testsupport::WithoutStartTime(whole.body));
    EXPECT_NE(streamed.body.find("\"Records\":["), std::string::npos);
  }
}

// Each case pairs a request with the condition, sort and page it should come down to. A null keep
// stands for the default set, and a skip or take of 0 means the request sent none. Where no usable
// sort is sent, receiver country descending is expected.
TEST_F(TrancheTest, SortPagingAndConditionsFollowTheRequest) {
  struct Case {
    const char* what;
    std::string body;
    std::function<bool(const Rec&)> keep;
    std::string sortField;
    bool asc;
    std::int64_t skip, take;
  };
  const std::vector<Case> cases = {
      {"ascending by supplying country, page 2 of 10", R"({"Sort":[{"field":"Suppliercountry","dir":"asc"}],"Skip":10,"Take":10})",
       nullptr, "suppliercountry", true, 10, 10},
      {"ASC is not asc", R"({"Sort":[{"field":"suppliername","dir":"ASC"}]})", nullptr, "suppliername", false, 0, 0},
      {"lists", R"({"Receivercountry":["INDIA","KENYA"],"Suppliertype":["IGS"],"Servicerefid":["1001","1004","1031"]})",
       [](const Rec& r) {
         // The lists combine as "any value within a list, all lists together". Of the three
         // reference numbers only 1001 remains: 1004 is a JERSEY C.I. record and inactive, and
         // 1031 is KENYA and IGS but inactive too.
         return (r.Get("receivercountry") == "INDIA" || r.Get("receivercountry") == "KENYA") &&
                r.Get("suppliertype") == "IGS" &&
                (r.Get("servicerefid") == "1001" || r.Get("servicerefid") == "1004" ||
                 r.Get("servicerefid") == "1031");
       },
       "receivercountry", false, 0, 0},
      {"exact service description", R"({"Servicedescription":"Payroll run"})",
       [](const Rec& r) { return r.Get("servicedescription") == "Payroll run"; }, "receivercountry", false, 0, 0},
      {"column filter contains, literal dot, any case",
       R"({"Filter":{"Logic":"and","Filters":[{"Field":"Servicedescription","Operator":"startswith","Value":"H.O"}]}})",
       [](const Rec& r) { return Lower(r.Get("servicedescription")).find("h.o") != std::string::npos; },
       "receivercountry", false, 0, 0},
      {"doesnotcontain is a whole-value inequality",
       R"({"Filter":{"Logic":"and","Filters":[{"Field":"suppliername","Operator":"doesnotcontain","Value":"Supplier 1"}]}})",
       [](const Rec& r) { return r.Get("suppliername") != "Supplier 1"; }, "receivercountry", false, 0, 0},
      {"only the first column filter",
       R"({"Filter":{"Logic":"and","Filters":[{"Field":"suppliertype","Operator":"eq","Value":"TPS"},{"Field":"checker","Operator":"eq","Value":"C0"}]}})",
       [](const Rec& r) { return r.Get("suppliertype") == "TPS"; }, "receivercountry", false, 0, 0},
      {"no Logic, no column filter",
       R"({"Filter":{"Logic":"","Filters":[{"Field":"suppliertype","Operator":"eq","Value":"TPS"}]}})",
       nullptr, "receivercountry", false, 0, 0},
      {"a field no record may name matches as a field no record holds",
       R"({"Filter":{"Logic":"and","Filters":[{"Field":"$where","Operator":"neq","Value":"1"}]}})",
       nullptr, "receivercountry", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Call("ocirtranche/getdata", c.body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.Message(), "GetAll") << a.body;
    EXPECT_FALSE(a.IsError()) << a.body.substr(0, 300);
    const M data = a.Map().Get("Data").ToMap();
    std::vector<const Rec*> all = Matching(c.keep);
    // Sorting comes before the page is cut, as in the grid. Cutting first would sort only the rows
    // that happened to be taken.
    SortBy(all, c.sortField, c.asc);
    std::vector<const Rec*> page = all;
    // The min keeps the erase within the vector when Skip reaches past the last match; the page is
    // then empty.
    if (c.skip > 0) page.erase(page.begin(), page.begin() + std::min<std::size_t>(c.skip, page.size()));
    if (c.take > 0 && page.size() > static_cast<std::size_t>(c.take)) page.resize(c.take);
    // Held in a named value because the list pointer taken from it on the next line must not
    // outlive it.
    const Value recordsValue = data.Get("Records");
    const List* records = recordsValue.AsList();
    ASSERT_NE(records, nullptr) << a.body;
    EXPECT_EQ(Ids(*records), Ids(page));
    // The count is that of all matches before paging, so page 2 of 10 still reports the whole
    // total.
    EXPECT_EQ(Int(data.Get("Count")), static_cast<std::int64_t>(all.size()));
  }
}

// The records are the ones the count counts, whatever Logic says: "or" no
// longer joins the fixed conditions in (the page went through every record,
// inactive and placeholder ones too, beside the count of the matches).
TEST_F(TrancheTest, AnOrGridPagesTheRowsItsCountCounts) {
  // Ten records: i = 1, 16, 21, 26, 36, 41, 46, 56, 61 and 66. Others have KENYA as receiver too
  // but are inactive or have a placeholder supplier; those are the rows an "or" over all
  // conditions would let in.
  const auto kenya = Matching([](const Rec& r) { return r.Get("receivercountry") == "KENYA"; });
  ASSERT_GT(kenya.size(), 4u);
  ASSERT_LT(kenya.size(), docs_.size());
  for (const char* logic : {"or", "and"}) {
    SCOPED_TRACE(logic);
    Answer a = Call("ocirtranche/getdata", std::string(R"({"Filter":{"Logic":")") + logic +
                                               R"(","Filters":[{"Field":"Receivercountry","Operator":"eq","Value":"KENYA"}]},"Take":4})");
    const M data = a.Map().Get("Data").ToMap();
    std::vector<const Rec*> page = kenya;
    // All these rows share one receiver country, so the order, and with it which four are on the
    // page, is decided by the id alone.
    SortBy(page, "receivercountry", false);
    page.resize(4);
    const Value records = data.Get("Records");
    ASSERT_NE(records.AsList(), nullptr) << a.body;
    EXPECT_EQ(Ids(*records.AsList()), Ids(page));
    EXPECT_EQ(Int(data.Get("Count")), static_cast<std::int64_t>(kenya.size()));
  }
}

TEST_F(TrancheTest, RecordsReadNumericTextAsNumbersAndKeepOtherText) {
  // Record 3 has numeric text in one column and plain text in another: reference 1003 and cost
  // centre 500 must come back as numbers, while the subgroup "n/a" must stay as it is.
  const Rec& one = docs_[3];  // subgroupid "n/a", active, real
  ASSERT_TRUE(one.Active() && one.Real());
  Answer a = Call("ocirtranche/getdata", "{\"Id\":\"" + one.id.Hex() + "\"}");
  const M data = a.Map().Get("Data").ToMap();
  const Value recordsValue = data.Get("Records");
  const List* records = recordsValue.AsList();
  ASSERT_NE(records, nullptr) << a.body;
  ASSERT_EQ(records->size(), 1u);
  const M r = records->at(0).ToMap();
  EXPECT_EQ(r.GetString("Receivercountry"), one.Get("receivercountry"));
  EXPECT_EQ(r.GetString("categoryname_"), one.Get("categoryname_"));
  EXPECT_EQ(Int(r.Get("Servicerefid")), 1003);
  EXPECT_EQ(Int(r.Get("Teamcostcentre")), 500);
  EXPECT_EQ(r.GetString("Subgroupid"), "n/a");
  // An Id names one record: every distinct count is at most 1.
  const M info = data.Get("CountInfo").ToMap();
  // At most 1 and not exactly 1, which leaves room for a column the record does not have.
  for (const std::string& k : info.Keys()) EXPECT_LE(Int(info.Get(k)), 1) << k;
  // Not an object id: nothing matches.
  a = Call("ocirtranche/getdata", R"({"Id":"not-an-id"})");
  const Value none = a.Map().Get("Data").ToMap().Get("Records");
  ASSERT_NE(none.AsList(), nullptr) << a.body;
  EXPECT_EQ(none.AsList()->size(), 0u);
}

// ---- look-ups and small lists ----

TEST_F(TrancheTest, TheTenLookupsListTheDistinctValuesOfActiveRealRecords) {
  const std::pair<const char*, const char*> lookups[] = {
      {"getreceivecountry", "receivercountry"},   {"getreceiverlegalentity", "receiverlegalentity"},
      {"getservicedescription", "servicedescription"}, {"getservicerefid", "servicerefid"},
      {"getcategoryname", "categoryname_"},       {"getsuppliercountry", "suppliercountry"},
      {"getsupplierlegalentity", "supplierlegalentity"}, {"getsuppliertype", "suppliertype"},
      {"getsuppliername", "suppliername"},        {"getprocessname", "processname"}};
  for (const auto& [route, field] : lookups) {
    SCOPED_TRACE(route);
    // A std::set gives both things the look-up promises, each value once and in ascending order,
    // so the comparison below checks the order too.
    std::set<std::string> want;
    for (const Rec* r : Matching()) want.insert(r->Get(field));
    const List rows = Call(std::string("ocirtranche/") + route).Rows();
    std::vector<std::string> got;
    // Look-ups may answer numeric text as numbers, so the ids are turned into text before
    // comparing. The reference numbers 1000 to 1079 all have four digits, so number order and text
    // order agree.
    for (const Value& v : rows.items()) got.push_back(toolkit::ToString(v.ToMap().Get("_id")));
    EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.end()));
    EXPECT_NE(LastLog(std::string("ocirtranche/") + route).find("Get Data Success"), std::string::npos);
  }
  // Records lacking the field: one null row, first.
  ASSERT_FALSE(Raw()->Save(DbName(), "RawOCIRTranche",
                            M{{"active", Value("Y")}, {"receivercountry", Value("INDIA")},
                              {"suppliercountry", Value("INDIA")}}));
  const List rows = Call("ocirtranche/getservicerefid").Rows();
  // Checked before at(0) is read. The record saved above comes after the loop on purpose: it lacks
  // most columns and would add a null row to most of the look-ups.
  ASSERT_FALSE(rows.items().empty());
  EXPECT_TRUE(rows.at(0).ToMap().Get("_id").IsNil());
}

TEST_F(TrancheTest, FunctionsCountriesAndEveryRecord) {
  // GetFunct: one row per distinct pair.
  std::set<std::string> pairs;
  // The id and name are joined into one key so that a pair counts as a unit. Both follow i % 4 in
  // the fixture, which gives four pairs from "0/P0" to "3/P3".
  for (const Rec* r : Matching()) pairs.insert(r->Get("productfunctionid") + "/" + r->Get("productfunction"));
  std::set<std::string> got;
  // Kept in a named local: looping straight over the items of a temporary would leave the
  // range-for reading a list that is already destroyed.
  const List listed_getfunct = Call("ocirtranche/getfunct").Rows();
  for (const Value& v : listed_getfunct.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    got.insert(id.GetString("productfunctionid") + "/" + id.GetString("productfunction"));
  }
  EXPECT_EQ(got, pairs);
  // GetCountryWithoutDistinct: a country as often as it has records, ascending.
  std::vector<std::string> countries;
  for (const Rec* r : Matching()) countries.push_back(r->Get("receivercountry"));
  // A sorted vector and not a set, because repeated countries must stay in the expected list.
  std::sort(countries.begin(), countries.end());
  std::vector<std::string> listed;
  const List listed_getcountrywithoutdistinct = Call("ocirtranche/getcountrywithoutdistinct").Rows();
  for (const Value& v : listed_getcountrywithoutdistinct.items()) {
    listed.push_back(v.ToMap().GetString("receivercountry"));
  }
  EXPECT_EQ(listed, countries);
  // GetAll: every record, inactive and placeholder ones too.
  Answer all = Call("ocirtranche/getall");
  EXPECT_FALSE(all.IsError()) << all.body;
  const Value every = all.Map().Get("Data");
  ASSERT_NE(every.AsList(), nullptr) << all.body;
  // Compared with the whole fixture and not with Matching, as this route applies neither the
  // active nor the country condition.
  EXPECT_EQ(every.AsList()->size(), docs_.size());
  // Written out as read (each record in the grid's own text, compared in
  // EveryMatchIsStreamedInTheTextOfTheWholePage).
  EXPECT_TRUE(all.streamed);
  EXPECT_FALSE(all.cut);
  // Searching backwards from position 0 makes this a test of the beginning of the text. It fixes
  // the order of the envelope's fields and that Data opens with a record.
  EXPECT_EQ(all.body.rfind(R"({"IsError":false,"Message":"GetAll","Total":0,"Data":[{)", 0), 0u) << all.body.substr(0, 200);
}

TEST_F(TrancheTest, EveryRouteWithoutASessionIsSentToTheLoginPage) {
  for (const char* route : {"ocirtranche/default", "ocirtranche/getdata", "ocirtranche/getreceivecountry",
                            "ocirtranche/getfunct", "ocirtranche/getall",
                            "ocirtranche/getcountrywithoutdistinct", "ocirtranche/getexcel"}) {
    SCOPED_TRACE(route);
    Answer a = Call(route, "{}", "");
    EXPECT_EQ(a.status, 307);
    EXPECT_EQ(a.location, "/acluser/default");
  }
  Answer page = Call("ocirtranche/default", "", "-", "GET");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<h1>Raw service records</h1>"), std::string::npos);
  EXPECT_NE(page.body.find("Reports.exportExcel"), std::string::npos);
}

// ---- export ----

TEST_F(TrancheTest, TheExportWritesTheMatchingRecordsAsText) {
  // Each case gives the request and the condition it comes down to, as for the grid. Sort, skip
  // and take are left out because the file holds every match in stored order.
  struct Case {
    const char* what;
    std::string body;
    std::function<bool(const Rec&)> keep;
  };
  const std::vector<Case> cases = {
      {"pay finds Payroll and REPAYMENT; Take and Skip change nothing",
       R"({"Servicedescription":"pay","Take":10,"Skip":20})",
       [](const Rec& r) { return Lower(r.Get("servicedescription")).find("pay") != std::string::npos; }},
      {"a value no record has", R"({"Suppliertype":["Nobody"]})", [](const Rec&) { return false; }},
      {"placeholders never, whatever is chosen", R"({"Receivercountry":["Dummy Country","KENYA"]})",
       [](const Rec& r) { return r.Get("receivercountry") == "KENYA"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = Exported("ocirtranche/getexcel", c.body);
    ASSERT_EQ(name.rfind("OcirTranche", 0), 0u) << name;
    // Written within the request: no job record in this database.
    EXPECT_TRUE(Docs("Job_xls_generation").empty());
    // The check on the name's beginning above has already shown it to be longer than five
    // characters, so the subtraction cannot wrap round.
    ASSERT_EQ(name.substr(name.size() - 5), ".xlsx");
    const std::string path = Download("OcirTranche", name);
    ASSERT_FALSE(path.empty());
    const testsupport::ReadExport got = testsupport::ReadExportFile(path);
    ASSERT_TRUE(got.ok) << got.error;
    const auto& rows = got.books.at("").rows;
    // Not taken from Matching with SortBy: the export follows the order in which the records were
    // stored, which is the order of docs_.
    std::vector<const Rec*> want;
    for (const Rec& r : docs_) {  // the database's own order
      if (r.Active() && r.Real() && c.keep(r)) want.push_back(&r);
    }
    if (want.empty()) {
      // Without a match the sheet has no rows, not even the heading row, so the size check below
      // must not be reached.
      EXPECT_TRUE(rows.empty());
      continue;
    }
    // One row more than the records, for the headings; record i is therefore found in row i + 1.
    ASSERT_EQ(rows.size(), want.size() + 1);
    EXPECT_EQ(rows[0][0], "Receivercountry");
    EXPECT_EQ(rows[0][24], "Servicefte");
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Rec& r = *want[i];
      const auto& cells = rows[i + 1];
      ASSERT_EQ(cells.size(), 26u);
      EXPECT_EQ(cells[0], r.Get("receivercountry"));
      EXPECT_EQ(cells[2], r.Get("categoryname_"));
      EXPECT_EQ(cells[3], r.Get("subgroupid"));  // numeric text in decimal, other text as stored
      EXPECT_EQ(cells[8], r.Get("servicerefid"));
      EXPECT_EQ(cells[16], r.Get("servicedescription"));
      const char* fte[] = {"0e+00", "2.5e-01", "5e-01", "7.5e-01"};
      // The FTE is written in exponent form, unlike the other cells. Times 4 the value is the
      // index into the table: 0.75 gives 3 and so "7.5e-01".
      EXPECT_EQ(cells[24], fte[static_cast<int>(r.fte * 4)]);
      EXPECT_EQ(cells[25], "Y");
    }
    EXPECT_EQ(got.books.at("").fonts, (std::vector<std::string>{"Arial Black/10.0", "Arial/9.0"}));
  }
  EXPECT_NE(LastLog("ocirtranche/getexcel").find("OcirTranche"), std::string::npos);
}

TEST_F(TrancheTest, MoreThan50000RecordsAreZippedInPartsOf50000) {
  std::vector<M> docs;
  // One record over the limit, the smallest number that needs a second part. The country BIG
  // occurs nowhere in the fixture, so the request picks exactly these records.
  for (int i = 0; i < 50001; ++i) {
    docs.push_back(M{{"active", Value("Y")}, {"receivercountry", Value("BIG")},
                     {"suppliercountry", Value("INDIA")}, {"servicerefid", Value(std::to_string(i))}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", docs));
  const std::string name = Exported("ocirtranche/getexcel", R"({"Receivercountry":["BIG"]})");
  ASSERT_EQ(name.substr(name.size() - 4), ".zip") << name;
  // The name without ".zip" is also the folder inside the archive, so the expected entry names are
  // built from it.
  const std::string stem = name.substr(0, name.size() - 4);
  const std::string path = Download("OcirTranche", name);
  ASSERT_FALSE(path.empty());
  const testsupport::ReadExport got = testsupport::ReadExportFile(path);
  ASSERT_TRUE(got.ok) << got.error;
  // The first part carries no number; numbering starts with Part2. The comparison also fixes the
  // order of the entries in the archive.
  EXPECT_EQ(got.entries, (std::vector<std::string>{stem + "/OcirTranche.xlsx", stem + "/OcirTranchePart2.xlsx"}));
  const auto& first = got.books.at(stem + "/OcirTranche.xlsx").rows;
  const auto& second = got.books.at(stem + "/OcirTranchePart2.xlsx").rows;
  // Each part has its own heading row: 50000 records and headings make 50001 rows, and the single
  // record left over makes 2.
  ASSERT_EQ(first.size(), 50001u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[1][8], "0");
  // The second part goes on where the first stopped. Its first record is the one numbered 50000,
  // so none is lost or repeated at the boundary.
  EXPECT_EQ(second[1][8], "50000");
}

}  // namespace
