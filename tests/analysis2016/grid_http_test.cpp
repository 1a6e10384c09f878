// The 2016 analysis page's grid and FTE routes, called through the 2016
// route table over a generated catalogue; every answer is compared with a
// direct count over the generated records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "edition/helper/partskey.h"
#include "2016/analysis/routes.h"
#include "2016/controllers/ociranalysis.h"
#include "2016/webext/profile.h"
#include "catalogue.h"
#include "fixture.h"
#include "holdra/dbc/mongo/mongo.h"
#include "reports/common.h"
#include "reports/summarybox.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "toolkit/bytes.h"

namespace analysis2016 {
namespace {

using toolkit::List;

// ---- the direct counts ----

// The request as the oracle reads it.
struct Ask {
  std::vector<std::string> defaults, counts, types, receivers, categories;
  std::string row;
};

std::string Quote(const std::vector<std::string>& l) {
  List out = List::Make();
  for (const std::string& s : l) out.push_back(Value(s));
  return toolkit::JsonString(Value(out));
}

std::string Body(const Ask& a) {
  return "{\"Defaultfilter\":" + Quote(a.defaults) + ",\"Secondfilter\":" + Quote(a.counts) +
         ",\"Suppliertype\":" + Quote(a.types) + ",\"ReceiverCountry\":" + Quote(a.receivers) +
         ",\"Categoryname\":" + Quote(a.categories) + ",\"Firstfilter\":\"" + a.row + "\"}";
}

bool In(const std::string& s, const std::vector<std::string>& l) {
  return std::find(l.begin(), l.end(), s) != l.end();
}

void Add(std::vector<std::string>& to, const std::vector<std::string>& more) {
  for (const std::string& s : more) {
    if (!In(s, to)) to.push_back(s);
  }
}

const std::map<std::string, std::vector<std::string>> kViews = {
    {"Receiver", {"receivercountry", "receiverlegalentity"}},
    {"Supplier", {"suppliercountry", "supplierlegalentity"}},
    {"Business", {"categoryname_"}},
    {"Product", {"productfunction"}}};

struct RowCode {
  std::vector<std::string> fields, types, external;
};
const std::map<std::string, RowCode> kRows = {
    {"L2", {{"parentprocessname", "processname", "Global_Process_Owner"}, {}, {}}},
    {"ES", {{"supplierlegalentity", "suppliername", "systemshublocation"}, {"Systems"}, {"Y"}}},
    {"BDG", {{"buildingid", "buildingname"}, {}, {}}},
    {"TPV", {{"suppliername"}, {"TPS"}, {}}},
    {"TEAM",
     {{"functionname", "suppliername", "teamcostcentre", "suppliertype", "servicefte"},
      {"IGS", "Teams"},
      {}}}};

// Count fields, grouping fields and the condition of each count code used.
struct CountCode {
  std::vector<std::string> fields, group;
  bool (*holds)(const M& r, const Ask& a);
};
bool General(const M& r, const Ask& a) {
  return a.types.empty() || In(Text(r, "suppliertype"), a.types);
}
const std::map<std::string, CountCode> kCounts = {
    {"L1", {{"parentprocessname"}, {"parentprocessname"}, General}},
    {"L3",
     {{"parentprocessname", "processname", "servicedescription"},
      {"parentprocessname", "processname", "servicedescription"},
      General}},
    {"IS",
     {{"supplierid", "systemshublocation"},
      {"systemexternalyn", "supplierid", "systemshublocation"},
      [](const M& r, const Ask&) {
        return Text(r, "suppliertype") == "Systems" && Text(r, "systemexternalyn") != "Y";
      }}},
    {"TPV",
     {{"supplierid"},
      {"supplierid"},
      [](const M& r, const Ask&) { return Text(r, "suppliertype") == "TPS"; }}},
    {"MSA",
     {{"iscrefid", "iscdescription"},
      {"iscrefid", "iscdescription"},
      [](const M& r, const Ask& a) { return General(r, a) && Text(r, "iscrefid") != "NULL"; }}},
    {"CTR",
     {{"contractid", "contractdescription"},
      {"contractid", "contractdescription"},
      [](const M& r, const Ask&) {
        const std::string t = Text(r, "suppliertype");
        return (t == "TPS" || t == "Systems") && Text(r, "contractid") != "NULL";
      }}},
    {"SLA",
     {{"slaid", "sladescription"},
      {"slaid", "sladescription"},
      [](const M& r, const Ask& a) { return General(r, a) && Text(r, "slaid") != "NULL"; }}},
    {"DC",
     {{"systemshublocation", "hublocationcountry"},
      {"systemshublocation", "hublocationcountry"},
      General}},
    {"BDG", {{"buildingid", "buildingname"}, {"buildingid", "buildingname"}, General}}};

// The fields' values, texts as they stand and other values (the FTE
// figure) as JSON; an absent field is the empty text.
std::string Tuple(const M& r, const std::vector<std::string>& fields) {
  std::string s;
  for (const std::string& f : fields) {
    const Value v = r.Get(f);
    s += f + "=" + (v.IsNil() || v.AsString() ? Text(r, f) : toolkit::JsonString(v)) + "|";
  }
  return s;
}

// The records the grid reads: active, the chosen lists, the test countries
// left out on a side without choice, the supplier types and external flags
// of the request and of the row code.
std::vector<M> Matching(const Catalogue& c, const Ask& a, bool withRowTerms) {
  std::vector<std::string> types = a.types, external;
  if (withRowTerms && kRows.count(a.row)) {
    Add(types, kRows.at(a.row).types);
    external = kRows.at(a.row).external;
  }
  std::vector<M> out;
  for (const M& r : c.rows) {
    if (Text(r, "active") != "Y") continue;
    const std::string rc = Text(r, "receivercountry");
    if (a.receivers.empty() ? IsTestCountry(rc) : !In(rc, a.receivers)) continue;
    if (IsTestCountry(Text(r, "suppliercountry"))) continue;
    if (!a.categories.empty() && !In(Text(r, "categoryname_"), a.categories)) continue;
    if (!types.empty() && !In(Text(r, "suppliertype"), types)) continue;
    if (!external.empty() && !In(Text(r, "systemexternalyn"), external)) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> RowFields(const Ask& a) {
  std::vector<std::string> f;
  for (const std::string& d : a.defaults) {
    if (kViews.count(d)) Add(f, kViews.at(d));
  }
  if (kRows.count(a.row)) Add(f, kRows.at(a.row).fields);
  std::erase_if(f, [&](const std::string& x) {
    return x == "servicefte" || (x == "suppliertype" && a.row != "TEAM");
  });
  return f;
}

struct OracleRow {
  std::map<std::string, std::set<std::string>> cells;
  std::set<std::string> groups;  // distinct grouping tuples (for the FTE sum)
  double fte = 0;
};

// Row tuple -> cells.
std::map<std::string, OracleRow> Grid(const Catalogue& c, const Ask& a) {
  const std::vector<std::string> rowFields = RowFields(a);
  std::vector<std::string> group = {"suppliertype"};
  for (const std::string& d : a.defaults) {
    if (kViews.count(d)) Add(group, kViews.at(d));
  }
  if (kRows.count(a.row)) Add(group, kRows.at(a.row).fields);
  for (const std::string& code : a.counts) {
    if (kCounts.count(code)) Add(group, kCounts.at(code).group);
  }
  std::map<std::string, OracleRow> rows;
  for (const M& r : Matching(c, a, true)) {
    OracleRow& row = rows[Tuple(r, rowFields)];
    if (row.groups.insert(Tuple(r, group)).second) row.fte += r.GetFloat64("servicefte");
    for (const std::string& code : a.counts) {
      auto it = kCounts.find(code);
      row.cells[code];
      if (it != kCounts.end() && it->second.holds(r, a))
        row.cells[code].insert(Tuple(r, it->second.fields));
    }
  }
  return rows;
}

// ---- the grid's answer, byte for byte ----

// Records whose grouped fields are missing, null, empty, "NULL", texts and
// numbers of each kind, booleans and an object id, so that every way a row
// key, a count or an FTE sum is made from them shows in the answer.
std::vector<M> MixedKindRecords() {
  const std::vector<Value> kinds = {
      Value("A"),           Value(),          Value(""),           Value("NULL"),
      Value(std::int32_t(1)), Value(std::int64_t(1)), Value(1.0),      Value(true),
      Value("1"),           Value(2.5),       Value("B"),          Value(std::int64_t(1) << 40)};
  const std::vector<std::string> fields = {
      "receivercountry",   "receiverlegalentity", "suppliercountry",    "supplierlegalentity",
      "parentprocessname", "processname",         "servicedescription", "Global_Process_Owner",
      "suppliername",      "systemshublocation",  "supplierid",         "iscrefid",
      "iscdescription",    "contractid",          "contractdescription", "buildingid",
      "buildingname",      "slaid",               "sladescription",     "functionname",
      "teamcostcentre",    "hublocationcountry",  "categoryname_",      "productfunction"};
  const std::vector<std::string> types = {"IGS", "Teams", "TPS", "Systems"};
  const std::vector<Value> external = {Value("Y"), Value("N"), Value(), Value("NULL")};
  const std::vector<Value> fte = {Value(0.5), Value(std::int32_t(2)), Value("1.5"), Value(),
                                  Value(std::int64_t(3)), Value(false)};
  std::vector<M> out;
  for (int i = 0; i < 96; ++i) {
    M r = M::Make();
    r.Set("active", Value("Y"));
    r.Set("suppliertype", Value(types[std::size_t(i) % types.size()]));
    if (i % 5 != 4) r.Set("systemexternalyn", external[std::size_t(i / 3) % external.size()]);
    if (i % 7 != 6) r.Set("servicefte", fte[std::size_t(i) % fte.size()]);
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Most fields take few values (rows share keys); each takes every kind
      // over the records, and some records lack it.
      const std::size_t at = (std::size_t(i) * (f % 3 + 1) / (f % 4 + 2) + f) % kinds.size();
      if ((std::size_t(i) + f) % 11 == 10) continue;
      r.Set(fields[f], (i + int(f)) % 4 == 0 ? kinds[at] : kinds[at % 3 == 1 ? 0 : at % 3]);
    }
    out.push_back(r);
  }
  return out;
}

const std::vector<std::string> kGridAnswerBodies = {
    R"({"Defaultfilter":["Receiver","Supplier"],"Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"]})",
    R"({"Defaultfilter":["Receiver"],"Firstfilter":"L2","Secondfilter":["L3","CTR","SLA","MSA"]})",
    R"({"Defaultfilter":["Supplier"],"Firstfilter":"ES","Secondfilter":["IS","ES","MSA","BDG"]})",
    R"({"Defaultfilter":[],"Firstfilter":"TEAM","Secondfilter":["L1","TPV","TEAM"]})",
    R"({"Defaultfilter":["Business","Product"],"Firstfilter":"DC","Secondfilter":["DC","L2","XYZ"],"Suppliertype":["TPS","Systems"]})",
    R"({"Defaultfilter":[],"Firstfilter":"IS","Secondfilter":["L3","IS","SLA"],"Systemexternalyn":["N"]})",
    R"({})",
};

std::string GridAnswersFile() { return std::string(ANALYSIS2016_DATA_DIR) + "/grid_answers.txt"; }

// The answers of the grid are the bytes the former whole-answer code gave on
// these records (kept in grid_answers.txt, one answer per line, each request
// in kGridAnswerBodies' order); written row by row now.
TEST_F(Analysis2016Test, GridAnswersAreTheRecordedBytes) {
  Load(MixedKindRecords());
  std::vector<std::string> got;
  for (const std::string& body : kGridAnswerBodies) {
    const Answer a = Call("processnamesummary", body);
    ASSERT_EQ(a.status, 200) << body;
    ASSERT_FALSE(a.IsError()) << body << " " << a.body;
    EXPECT_TRUE(a.streamed) << body;  // written row by row, never whole
    // One line of JSON (the harness takes its end off).
    ASSERT_EQ(a.body.find('\n'), std::string::npos) << body;
    got.push_back(a.body);
  }
  if (const char* to = std::getenv("NORVEX_RECORD_ANSWERS")) {
    std::ofstream out(to, std::ios::binary);
    for (const std::string& g : got) out << g << '\n';
    GTEST_SKIP() << "answers recorded into " << to;
  }
  std::ifstream in(GridAnswersFile(), std::ios::binary);
  ASSERT_TRUE(in) << GridAnswersFile();
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) want.push_back(line);
  ASSERT_EQ(want.size(), got.size());
  std::size_t rows = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(WithoutStartTime(got[i]), WithoutStartTime(want[i])) << kGridAnswerBodies[i];
    rows += Call("processnamesummary", kGridAnswerBodies[i]).Map().Get("Data").ToMap().GetInt("Count");
  }
  // The records make many rows, so the answers show more than empty grids.
  EXPECT_GT(rows, 60u);
}

// The grid rows kept for the records they were made from, written from
// their kept text: asked again (also after the store let the records go
// under its memory budget) each answer is the bytes of the rows made anew
// through a connection that keeps nothing, and loads no record; a read that
// breaks part-way keeps nothing; after a write the rows are made anew.
TEST_F(Analysis2016Test, GridRowsKeptAreTheBytesOfRowsMadeAnew) {
  auto& longs = edition::analysis::KeptLongAnswers::Shared();
  Load(MixedKindRecords());
  auto ask = [&](const std::string& body) {
    const Answer a = Call("processnamesummary", body);
    EXPECT_EQ(a.status, 200) << body;
    EXPECT_TRUE(a.streamed) << body;
    return WithoutStartTime(a.body);
  };
  for (const std::string& body : kGridAnswerBodies) {
    SCOPED_TRACE(body);
    base_->Ctx.Connection = faulty_;  // wraps the database: nothing kept
    const std::string made = ask(body);
    ASSERT_EQ(made.find("\"IsError\":true"), std::string::npos) << made.substr(0, 300);
    base_->Ctx.Connection = conn_;
    longs.Clear();
    EXPECT_EQ(ask(body), made) << "made and kept";
    EXPECT_EQ(longs.Counts().entries, 1u);
    std::uint64_t hits = longs.Counts().hits;
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
    EXPECT_EQ(ask(body), made) << "written from the kept text";
    EXPECT_EQ(longs.Counts().hits, ++hits);
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "loaded for kept rows";
    EXPECT_EQ(ask(body), made);
    EXPECT_EQ(longs.Counts().hits, ++hits);
  }
  // A read that breaks part-way: its failure, nothing kept; then the whole.
  const std::string body = kGridAnswerBodies.front();
  base_->Ctx.Connection = faulty_;
  const std::string made = ask(body);
  base_->Ctx.Connection = conn_;
  longs.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 5);
    const Answer broke = Call("processnamesummary", body);
    EXPECT_TRUE(broke.IsError()) << broke.body.substr(0, 300);
    EXPECT_EQ(longs.Counts().entries, 0u);
  }
  EXPECT_EQ(ask(body), made);
  EXPECT_EQ(longs.Counts().entries, 1u);
  // A write: the rows are made anew, those of the records as they now are.
  M more = MixedKindRecords().front();
  more.Set("receivercountry", Value("ZZ new"));
  ExpectAWriteReadsAnew(more, [&] { return ask(body); }, [&] { return longs.Counts().hits; }, made);
}

// The rows and the column count the page asks first, made after a run
// before anyone asks: those asks are answered from them without reading a
// record, in the bytes of an answer made anew; another request is not
// answered from them.
TEST_F(Analysis2016Test, DefaultGridMadeBeforeTheFirstAsk) {
  auto& longs = edition::analysis::KeptLongAnswers::Shared();
  Load(MixedKindRecords());
  // The page's own first body.
  const std::string page =
      R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[],"Region":[],"Functiontype":[],"Defaultfilter":["Receiver","Supplier"],)"
      R"("Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"]})";
  const std::string made = WithoutStartTime(Call("processnamesummary", page).body);  // nothing kept
  ASSERT_NE(made.find("\"Records\":[{"), std::string::npos) << made.substr(0, 300);
  const std::string columns = WithoutStartTime(Call("processnamesummaryfield", page).body);
  base_->Ctx.Connection = conn_;
  auto& kept = edition::analysis::KeptAnswers::Shared();
  longs.Clear();
  kept.Clear();
  ASSERT_TRUE(ed2016::analysis::KeepDefaultGrid(conn_.get()));
  EXPECT_FALSE(ed2016::analysis::KeepDefaultGrid(conn_.get())) << "made twice";
  ASSERT_TRUE(ed2016::analysis::KeepDefaultColumnCount(conn_.get()));
  EXPECT_FALSE(ed2016::analysis::KeepDefaultColumnCount(conn_.get())) << "counted twice";
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  const std::uint64_t hits = longs.Counts().hits, countHits = kept.Counts().hits;
  EXPECT_EQ(WithoutStartTime(Call("processnamesummary", page).body), made);
  EXPECT_EQ(longs.Counts().hits, hits + 1);
  EXPECT_EQ(WithoutStartTime(Call("processnamesummaryfield", page).body), columns);
  EXPECT_EQ(kept.Counts().hits, countHits + 1);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "read for the first ask";
  EXPECT_NE(WithoutStartTime(Call("processnamesummary", kGridAnswerBodies[1]).body), made);
  EXPECT_EQ(longs.Counts().hits, hits + 1);
  // Nothing is made of a read that breaks.
  longs.Clear();
  kept.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 2);
    EXPECT_FALSE(ed2016::analysis::KeepDefaultGrid(conn_.get()));
    EXPECT_FALSE(ed2016::analysis::KeepDefaultColumnCount(conn_.get()));
  }
  EXPECT_EQ(longs.Counts().entries, 0u);
  EXPECT_EQ(kept.Counts().entries, 0u);
  base_->Ctx.Connection = faulty_;
}

// The filter drop-downs the analysis and widget analysis pages fill on open,
// read and kept after a run before anyone asks: each first ask (the page's
// own body) is answered without loading a record, in the bytes of rows read
// anew through a connection that keeps nothing; the same route with a pick
// is read; a read that breaks keeps nothing.
TEST_F(Analysis2016Test, OpeningLookupsMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  Preparation p;
  p.records = MixedKindRecords();
  // The routes and the bodies the pages send them on open.
  p.asks = {
      {"getreceivercountry",
       R"({"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],"LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Region":[],"Functiontype":[]})"},
      {"getlegalentityreceiver",
       R"({"ReceiverCountry":[],"SupplierCountry":[],"SupplierLegalEntity":[],"LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Region":[],"Functiontype":[]})"},
      {"getsuppliercountry",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierLegalEntity":[],"LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Region":[],"Functiontype":[]})"},
      {"getlegalentitysupplier",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Region":[],"Functiontype":[]})"},
      {"getlegalsignatory",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],"Categoryname":[],"Suppliertype":"","Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Region":[],"Functiontype":[]})"},
      {"getcategory",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],"LegalSignatory":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Region":[],"Functiontype":[]})"},
      {"getsuppliertype", R"({"Filtertype":""})"},
      {"getproductfunction",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],"LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Region":[],"Functiontype":[]})"},
      {"getregion",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],"LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Functiontype":[]})"},
      {"getfunctiontype",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],"LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],"Productfunction":[],"Region":[]})"},
  };
  p.keep = [](holdra::IConnection* c) { return ed2016::ocir::KeepOpeningLookups(c); };
  p.twice = "read twice";
  p.check = [](const OpeningAsk& a, const Answer& out) {
    EXPECT_FALSE(out.Rows().empty()) << a.route << " " << out.body.substr(0, 300);
  };
  std::vector<std::string> made;
  ASSERT_NO_FATAL_FAILURE(ExpectMadeBeforeTheFirstAsk(p, made));
  // A pick is another request: read.
  const std::uint64_t hits = kept.Counts().hits;
  (void)Call("getcategory", R"({"ReceiverCountry":["A"]})");
  EXPECT_EQ(kept.Counts().hits, hits);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche", "MasterFilter"}), 1u);
  // The filter master's reads fail: only the look-up over the raw records
  // (the signatories) is kept.
  ExpectOnlyTheRestKeptWhenReadsBreak(p, "MasterFilter", 1);
  base_->Ctx.Connection = faulty_;
}

// The headline figures kept for the records they were made from, and those
// the page asks first made after a run before anyone asks: asked again (also
// after the store let the records go) they are the bytes of figures read
// anew through a connection that keeps nothing, read without loading a
// record; a read that breaks keeps nothing; after a write they are read anew.
TEST_F(Analysis2016Test, HeadlineFiguresKeptAndMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  Load(MixedKindRecords());
  const std::string page =
      R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":"","SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Suppliertype":"","Categoryname":"","Parentprocessname":"","Critical":"",)"
      R"("Pfpcritical":"","Cefcritical":"","Productfunction":[]})";
  const std::string filtered = R"({"Suppliertype":"TPS","ReceiverCountry":["A",null]})";
  auto ask = [&](const std::string& body) { return Call("summary", body).body; };
  const std::string made = ask(page), madeFiltered = ask(filtered);  // through the seam: nothing kept
  ASSERT_NE(made.find("\"TotalTrx\":"), std::string::npos) << made;
  ASSERT_NE(made, madeFiltered);
  base_->Ctx.Connection = conn_;
  for (const std::string* body : {&page, &filtered}) {
    kept.Clear();
    const std::string want = *body == page ? made : madeFiltered;
    EXPECT_EQ(ask(*body), want);
    std::uint64_t hits = kept.Counts().hits;
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
    EXPECT_EQ(ask(*body), want) << *body;
    EXPECT_EQ(kept.Counts().hits, ++hits);
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "loaded for kept figures";
  }
  // Made after a run.
  kept.Clear();
  ASSERT_TRUE(ed2016::analysis::KeepDefaultSummary(ed2016::Profile(), conn_.get()));
  EXPECT_FALSE(ed2016::analysis::KeepDefaultSummary(ed2016::Profile(), conn_.get())) << "made twice";
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(ask(page), made);
  EXPECT_EQ(kept.Counts().hits, ++hits);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "read for the first ask";
  EXPECT_EQ(ask(filtered), madeFiltered);
  EXPECT_EQ(kept.Counts().hits, hits) << "another request's figures";
  // Reads that break keep nothing.
  kept.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("RawOCIRTranche", 0);
    EXPECT_FALSE(ed2016::analysis::KeepDefaultSummary(ed2016::Profile(), conn_.get()));
    EXPECT_NE(ask(page), made);
  }
  EXPECT_EQ(kept.Counts().entries, 0u);
  EXPECT_EQ(ask(page), made);
  // A write: read anew.
  M more = MixedKindRecords().front();
  more.Set("parentprocessname", Value("A process of its own"));
  ExpectAWriteReadsAnew(more, [&] { return ask(page); }, [&] { return kept.Counts().hits; }, made);
}

// The chart fields the grid's records leave out, and 7 in each of its
// kinds (int, int64, double, text) beside nulls and missing fields in the
// fields the charts group by; some records in the two CEF categories.
std::vector<M> ChartKindRecords() {
  const std::vector<Value> sevens = {Value(std::int32_t(7)), Value(std::int64_t(7)), Value(7.0), Value("7"),
                                     Value(),               Value("A")};
  std::vector<M> out = MixedKindRecords();
  for (std::size_t i = 0; i < out.size(); ++i) {
    M& r = out[i];
    const Value seven = sevens[i % sevens.size()];
    if (i % 7 != 3) r.Set("servicerefid", seven);
    if (i % 5 != 2) r.Set("suppliercountry", sevens[(i / 2) % sevens.size()]);
    if (i % 3 != 0) r.Set("itameuc", Value("Itam"));
    if (i % 4 != 1) r.Set("subgroupid", seven);
    r.Set("cefcritical", Value(i % 2 ? "Y" : "N"));
    if (i % 6 == 0) r.Set("categoryname_", Value("Transaction Banking"));
    if (i % 6 == 1) r.Set("categoryname_", Value("Retail Products"));
  }
  return out;
}

// The chart and breakdown answers the analysis page asks first on open,
// made after a run before anyone asks: each first ask (the page's own body)
// is answered from them without loading a record, in the bytes of the answer
// made anew through a connection that keeps nothing; another request is read
// and kept for itself; a read that breaks keeps nothing; after a write the
// answers over the records written are made anew.
TEST_F(Analysis2016Test, OpeningChartsMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // The bodies the page sends on open: the twelve lists; the breakdowns'
  // texts; the process matrix's (one receiver country); the detail chart's.
  const std::string lists =
      R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[],"Region":[],"Functiontype":[]})";
  const std::string texts =
      R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":"","SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Suppliertype":"","Categoryname":"","Parentprocessname":"","Critical":"",)"
      R"("Pfpcritical":"","Cefcritical":"","Productfunction":[]})";
  const std::string withRegions = texts.substr(0, texts.size() - 1) + R"(,"Region":[],"Functiontype":[]})";
  const std::string matrix =
      R"({"ReceiverCountry":"","ReceiverLegalEntity":[],"SupplierCountry":"","SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Suppliertype":"","Categoryname":"","Parentprocessname":"","Critical":"",)"
      R"("Pfpcritical":"","Cefcritical":"","Productfunction":[],"LevelProcess":""})";
  const std::string detail = lists.substr(0, lists.size() - 1) + R"(,"Functionname":""})";
  Preparation p;
  p.records = ChartKindRecords();
  p.asks = {
      {"servicefte", lists},          {"ftebycountry", lists},
      {"ftebycountrylegal", lists},   {"getdonutservicesfte", lists},
      {"getdonutl3processes", lists}, {"getdonutservices", lists},
      {"getassetsutilized", lists},   {"getproductnamecef", lists},
      {"getcriticalprovider", lists}, {"getcriticalproviderfte", lists},
      {"getlocationfte", lists},      {"processbygbs", lists},
      {"buildingbycountry", lists},   {"systemsperbusiness", lists},
      {"tpsbybusiness", lists},       {"tpsbycountry", lists},
      {"suppliercountries", texts},   {"suppliertype", texts},
      {"receivercategory", withRegions, "MasterFilter"},
      {"processnamesuppliertype", matrix},
      {"suppliernamesuppliertype", texts},
      {"levelbycountry", lists},      {"getdetailchart", detail},
  };
  p.keep = [](holdra::IConnection* c) { return ed2016::analysis::KeepOpeningCharts(c); };
  p.twice = "made twice";
  p.check = [](const OpeningAsk& a, const Answer& out) {
    EXPECT_EQ(out.body.find("\"IsError\":true"), std::string::npos) << a.route << " " << out.body;
    EXPECT_GT(WithoutStartTime(out.body).size(), 40u) << a.route << " answers next to nothing: " << out.body;
  };
  p.alike = {"{}"};  // "{}" is the same request as the page's body
  p.clocked = true;
  std::vector<std::string> made;
  ASSERT_NO_FATAL_FAILURE(ExpectMadeBeforeTheFirstAsk(p, made));
  // A pick is another request: read, then kept for itself.
  const std::string pick = R"({"ReceiverLegalEntity":[7,"7",null,"A"]})";
  for (const OpeningAsk& a : p.asks) {
    SCOPED_TRACE(a.route);
    base_->Ctx.Connection = faulty_;
    const std::string picked = Shown(p, a.route, pick);
    base_->Ctx.Connection = conn_;
    std::uint64_t hits = kept.Counts().hits;
    EXPECT_EQ(Shown(p, a.route, pick), picked);
    EXPECT_EQ(kept.Counts().hits, hits);
    EXPECT_EQ(Shown(p, a.route, pick), picked);
    EXPECT_EQ(kept.Counts().hits, hits + 1);
  }
  // Reads that break keep nothing: only the breakdown over the filter
  // master is made.
  ExpectOnlyTheRestKeptWhenReadsBreak(p, "RawOCIRTranche", 1);
  // A write: the answers over the raw records are made anew, those of the
  // records as they now are.
  ASSERT_EQ(p.keep(conn_.get()), int(p.asks.size()) - 1);
  M more = ChartKindRecords()[2];
  more.Set("suppliercountry", Value("ZZ new"));
  more.Set("categoryname_", Value("Retail Products"));
  more.Set("suppliertype", Value("TPS"));
  Put("RawOCIRTranche", more);
  int changed = 0;
  for (std::size_t i = 0; i < p.asks.size(); ++i) {
    const OpeningAsk& a = p.asks[i];
    SCOPED_TRACE(a.route);
    const std::uint64_t hits = kept.Counts().hits;
    const std::string after = Shown(p, a.route, a.body);
    EXPECT_EQ(kept.Counts().hits, hits + (a.collection == "MasterFilter" ? 1 : 0));
    changed += int(after != made[i]);
    base_->Ctx.Connection = faulty_;
    EXPECT_EQ(Shown(p, a.route, a.body), after);
    base_->Ctx.Connection = conn_;
  }
  EXPECT_GT(changed, int(p.asks.size()) / 2);
  base_->Ctx.Connection = faulty_;
}

const std::vector<Ask> kAsks = {
    {{"Receiver"}, {"L3", "CTR", "SLA"}, {}, {}, {}, "L2"},
    {{"Supplier"}, {"IS", "MSA", "BDG"}, {}, {}, {}, "ES"},
    {{}, {"L1", "TPV"}, {"IGS"}, {}, {}, "TEAM"},
    {{}, {"L1"}, {"IGS"}, {}, {}, "TPV"},
    {{}, {}, {}, {}, {}, ""},
    {{"Business", "Product", "Nope"}, {"DC", "XYZ", "DC"}, {}, {"Dummy Country", "UK"}, {}, "BDG"},
    {{"Receiver"}, {"L1"}, {}, {}, {"Cash"}, "Nope"},
    {{}, {"L1"}, {"Nobody"}, {}, {}, "L2"},
};

TEST_F(Analysis2016Test, GridCellsEqualADirectCountOfTheRecords) {
  std::size_t nonZero = 0;
  for (const Ask& a : kAsks) {
    const std::string body = Body(a);
    const M data = Ok("processnamesummary", body);
    const std::map<std::string, OracleRow> want = Grid(catalogue_, a);
    const Value recordsValue = data.Get("Records");
    const List* records = recordsValue.AsList();
    ASSERT_NE(records, nullptr) << body;
    EXPECT_EQ(data.GetInt("Count"), std::int64_t(want.size())) << body;
    ASSERT_EQ(records->size(), want.size()) << body;
    const std::vector<std::string> rowFields = RowFields(a);
    std::set<std::string> seen;
    for (const Value& v : records->items()) {
      const M row = v.ToMap();
      const std::string key = Tuple(row, rowFields);
      EXPECT_TRUE(seen.insert(key).second) << "row twice: " << key;
      auto it = want.find(key);
      ASSERT_NE(it, want.end()) << body << " row " << toolkit::JsonString(v);
      std::vector<std::string> keys = rowFields;
      if (a.row == "TEAM") keys.push_back("fte");
      for (const std::string& code : a.counts) Add(keys, {code});
      // (answers write their keys sorted)
      std::vector<std::string> got = row.Keys();
      std::sort(got.begin(), got.end());
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(got, keys) << body;
      for (const std::string& code : a.counts) {
        const std::size_t n = it->second.cells.count(code) ? it->second.cells.at(code).size() : 0;
        EXPECT_EQ(row.GetInt(code), std::int64_t(n)) << body << " " << key << " " << code;
        if (n) ++nonZero;
      }
      if (a.row == "TEAM") {
        EXPECT_NEAR(row.GetFloat64("fte"), it->second.fte, 1e-9) << key;
      }
    }
  }
  EXPECT_GT(nonZero, 50u);  // the catalogue fills the cells
  // The edge cases that the table spells out.
  const M none = Ok("processnamesummary", "{}");
  EXPECT_EQ(toolkit::JsonString(none.Get("Records")), "[{}]");
  const M nobody = Ok("processnamesummary", R"({"Suppliertype":["Nobody"]})");
  EXPECT_EQ(toolkit::JsonString(Value(nobody)), R"({"Count":0,"Records":[]})");
}

TEST_F(Analysis2016Test, EachCountCodeClaimsItsOwnCells) {
  // One system, once internal and once external, in one row: each of the two
  // codes that count the same fields counts it once.
  auto system = [](const char* id, const char* external) {
    return M{{"_id", Value(id)},
             {"active", Value("Y")},
             {"parentprocessname", Value("P")},
             {"Global_Process_Owner", Value("G")},
             {"suppliertype", Value("Systems")},
             {"supplierid", Value("S1")},
             {"systemshublocation", Value("H1")},
             {"systemexternalyn", Value(external)}};
  };
  Load({system("s1", "N"), system("s2", "Y")});
  const M data = Ok("processnamesummary",
                    Body(Ask{{}, {"IS", "ES"}, {"Systems"}, {}, {}, "L1"}));
  const Value recordsValue = data.Get("Records");
  const List* records = recordsValue.AsList();
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(records->size(), 1u) << toolkit::JsonString(Value(data));
  const M row = records->at(0).ToMap();
  EXPECT_EQ(row.GetInt("IS"), 1) << toolkit::JsonString(Value(row));
  EXPECT_EQ(row.GetInt("ES"), 1) << toolkit::JsonString(Value(row));
}

TEST_F(Analysis2016Test, EveryCellOpensIntoAsManyRecordsAsItCounts) {
  // (the contract detail also splits by signatory, so its records may outnumber the cell)
  const Ask a{{"Receiver"}, {"L3", "SLA", "MSA"}, {}, {}, {}, "L2"};
  const M grid = Ok("processnamesummary", Body(a));
  const Value rows = grid.Get("Records");
  ASSERT_TRUE(rows.AsList());
  std::size_t nonZero = 0;
  for (const Value& v : rows.AsList()->items()) {
    M row = v.ToMap();
    for (const std::string& code : a.counts) {
      M detailFilter = M::Make();
      for (const std::string& f : RowFields(a)) detailFilter.Set(f, row.Get(f));
      detailFilter.Set("index", Value(3));  // keys of the page's own, not terms
      const std::string body = "{\"DetailFilter\":" + toolkit::JsonString(Value(detailFilter)) +
                               ",\"CountField\":\"" + code + "\"}";
      const Answer d = Call("processnamesummarydetail", body);
      ASSERT_FALSE(d.IsError()) << d.body;
      const M data = d.Map().Get("Data").ToMap();
      EXPECT_EQ(data.GetInt("Count"), row.GetInt(code)) << body;
      EXPECT_EQ(d.Map().GetInt("Total"), row.GetInt(code)) << body;
      if (row.GetInt(code) > 0) ++nonZero;
    }
  }
  EXPECT_GT(nonZero, 20u);
}

TEST_F(Analysis2016Test, CellDetailCountsAndSharesPerGroup) {
  // No row, a code outside the table: one group over every matching record.
  const Answer all = Call("processnamesummarydetail", R"({"CountField":"team"})");
  const M data = all.Map().Get("Data").ToMap();
  ASSERT_EQ(data.GetInt("Count"), 1) << all.body;
  const M only = data.Get("Records").AsList() ? data.Get("Records").AsList()->at(0).ToMap() : M();
  std::set<std::string> msa, ctr, sla;
  for (const M& r : Matching(catalogue_, Ask{}, false)) {
    if (Text(r, "iscrefid") != "NULL") msa.insert(Text(r, "iscrefid"));
    const std::string t = Text(r, "suppliertype");
    if (Text(r, "contractid") != "NULL" && (t == "TPS" || t == "Systems"))
      ctr.insert(Text(r, "contractid"));
    if (Text(r, "slaid") != "NULL" && !Text(r, "slaid").empty()) sla.insert(Text(r, "slaid"));
  }
  EXPECT_EQ(only.GetInt("MSA"), std::int64_t(msa.size()));
  EXPECT_EQ(only.GetInt("CTR"), std::int64_t(ctr.size()));
  EXPECT_EQ(only.GetInt("SLA"), std::int64_t(sla.size()));
  EXPECT_EQ(only.GetInt("index"), 0);
  // TEAM: the shares of the groups add up to 1.
  const M team = Ok("processnamesummarydetail", R"({"CountField":"TEAM","Suppliertype":["TPS"]})");
  double shares = 0, fte = 0;
  const Value teamRows = team.Get("Records");
  for (const Value& v : teamRows.AsList()->items()) {
    shares += v.ToMap().GetFloat64("servicefte|total");
    fte += v.ToMap().GetFloat64("servicefte");
  }
  Ask types;
  types.types = {"TPS", "IGS", "Teams"};
  double want = 0;
  for (const M& r : Matching(catalogue_, types, false)) want += r.GetFloat64("servicefte");
  EXPECT_NEAR(shares, 1.0, 1e-3);  // each share is read with six decimals
  EXPECT_NEAR(fte, want, 1e-6);
  // Row keys: "|" keys ignored, names that are no field match only null,
  // values that are maps refused.
  EXPECT_EQ(Ok("processnamesummarydetail", R"({"DetailFilter":{"a|b":"x"},"CountField":"L1"})")
                .GetInt("Count"),
            3);
  EXPECT_EQ(Ok("processnamesummarydetail", R"({"DetailFilter":{"a.b":"x"},"CountField":"L1"})")
                .GetInt("Count"),
            0);
  EXPECT_EQ(Ok("processnamesummarydetail", R"({"DetailFilter":{"$where":null},"CountField":"L1"})")
                .GetInt("Count"),
            3);
  const Answer refused = Call("processnamesummarydetail",
                              R"({"DetailFilter":{"slaid":{"$ne":"x"}},"CountField":"L1"})");
  EXPECT_TRUE(refused.IsError());
  EXPECT_EQ(refused.Message(), "filter list values must be plain values");
}

TEST_F(Analysis2016Test, ColumnListNamesTheRowKeysAndCountsTheGroups) {
  for (const Ask& a : kAsks) {
    const std::string body = Body(a);
    const M data = Ok("processnamesummaryfield", body);
    std::vector<std::string> want = RowFields(a);
    if (a.row == "TEAM") {
      want = {"functionname", "suppliername", "teamcostcentre", "suppliertype", "fte"};
      for (const std::string& d : a.defaults) {
        if (kViews.count(d)) want.insert(want.begin(), kViews.at(d).begin(), kViews.at(d).end());
      }
    }
    for (const std::string& code : a.counts) Add(want, {code});
    std::vector<std::string> got;
    const Value listed = data.Get("Records");
    if (const List* l = listed.AsList()) {
      for (const Value& v : l->items()) got.push_back(v.AsString() ? *v.AsString() : "?");
    }
    EXPECT_EQ(got, want) << body;
    // Groups: distinct combinations of the listed fields (codes no record
    // holds do not split them) among the records of the request's own terms.
    std::set<std::string> groups;
    for (const M& r : Matching(catalogue_, a, false)) groups.insert(Tuple(r, want));
    EXPECT_EQ(data.GetInt("Count"), std::int64_t(groups.size())) << body;
  }
  // A code that may not stand as a field name is listed and groups nothing.
  const M odd = Ok("processnamesummaryfield", R"({"Secondfilter":["a.b","$x"]})");
  EXPECT_EQ(toolkit::JsonString(odd), R"({"Count":1,"Records":["a.b","$x"]})");
}

// The column list's group count is kept for the records it was counted
// from: asked again it is the kept count, the same answer; after the records
// change it is counted again; a read through a connection wrapping the
// database (the fault seam) keeps nothing.
TEST_F(Analysis2016Test, ColumnListCountKeptUntilTheRecordsChange) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;
  std::vector<std::string> bodies;
  for (const Ask& a : kAsks) bodies.push_back(Body(a));
  auto fresh = [&](const std::string& body) {
    kept.Clear();
    return toolkit::JsonString(Value(Ok("processnamesummaryfield", body)));
  };
  std::map<std::string, std::string> made;
  for (const std::string& b : bodies) made[b] = fresh(b);
  kept.Clear();
  for (const std::string& b : bodies) EXPECT_EQ(toolkit::JsonString(Value(Ok("processnamesummaryfield", b))), made[b]);
  const std::uint64_t hits = kept.Counts().hits;
  for (const std::string& b : bodies) EXPECT_EQ(toolkit::JsonString(Value(Ok("processnamesummaryfield", b))), made[b]);
  EXPECT_EQ(kept.Counts().hits, hits + bodies.size());
  // Fewer records: fewer groups, counted again.
  std::vector<M> fewer = catalogue_.rows;
  fewer.resize(fewer.size() / 3);
  Load(fewer);
  int changed = 0;
  for (const std::string& b : bodies) {
    const std::string got = toolkit::JsonString(Value(Ok("processnamesummaryfield", b)));
    EXPECT_EQ(got, fresh(b)) << b;
    changed += got != made[b];
  }
  EXPECT_GT(changed, 0);
  // Through the seam: nothing kept, nothing found.
  base_->Ctx.Connection = faulty_;
  kept.Clear();
  const std::uint64_t before = kept.Counts().kept;
  (void)Ok("processnamesummaryfield", bodies.front());
  (void)Ok("processnamesummaryfield", bodies.front());
  EXPECT_EQ(kept.Counts().kept, before);
}

TEST_F(Analysis2016Test, CodeFlagsFollowTheRowDimension) {
  const std::vector<std::string> codes = {"L1",  "L2", "L3",  "ES",  "IS",  "TPV",
                                          "MSA", "DC", "BDG", "SLA", "CTR", "TEAM"};
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"TEAM", {"ES", "IS", "TPV", "CTR"}},
      {"ES", {"TPV", "TEAM"}},
      {"IS", {"TPV", "TEAM"}},
      {"TPV", {"ES", "IS", "TEAM"}},
      {"CTR", {}},
      {"", {}},
      {"tpv", {}}};
  for (const auto& [row, off] : cases) {
    const M flags =
        Ok("processnamesummarybox", R"({"Suppliertype":"IGS","Firstfilter":")" + row + "\"}");
    std::vector<std::string> keys = flags.Keys(), sorted = codes;
    std::sort(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    for (const std::string& c : codes) {
      const Value flag = flags.Get(c);
      const bool* b = flag.AsBool();
      ASSERT_NE(b, nullptr) << row << " " << c;
      EXPECT_EQ(*b, !off.count(c)) << row << " " << c;
    }
  }
  const M none = Ok("processnamesummarybox", R"({"Firstfilter":"L1","Functiontype":["none"]})");
  for (const std::string& c : codes) EXPECT_EQ(toolkit::JsonString(none.Get(c)), "false") << c;
}

// FTE per key among the matching records.
std::map<std::string, double> FteBy(const Catalogue& c, const Ask& a, const std::string& field) {
  std::map<std::string, double> out;
  for (const M& r : Matching(c, a, false)) out[Text(r, field)] += r.GetFloat64("servicefte");
  return out;
}

std::map<std::string, double> Bars(const Value& answer) {
  std::map<std::string, double> out;
  if (const List* l = answer.AsList()) {
    for (const Value& v : l->items()) {
      const M m = v.ToMap();
      EXPECT_EQ(m.size(), 2u);
      EXPECT_FALSE(out.count(m.GetString("_id"))) << "twice: " << m.GetString("_id");
      out[m.GetString("_id")] = m.GetFloat64("Count");
    }
  }
  return out;
}

void ExpectBars(const std::map<std::string, double>& got, const std::map<std::string, double>& want,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (const auto& [k, v] : want) {
    ASSERT_TRUE(got.count(k)) << what << " " << k;
    EXPECT_NEAR(got.at(k), v, 1e-6) << what << " " << k;
  }
}

TEST_F(Analysis2016Test, FteChartsSumTheStaffOfTheMatchingRecords) {
  const Ask all;
  ExpectBars(Bars(Call("servicefte", "{}").json), FteBy(catalogue_, all, "categoryname_"),
             "business");
  ExpectBars(Bars(Call("ftebycountry", "{}").json), FteBy(catalogue_, all, "suppliercountry"),
             "country");
  ExpectBars(Bars(Call("modalforfte", "{}").json), FteBy(catalogue_, all, "functionname"),
             "functions");
  ExpectBars(Bars(Call("ftebycountrylegal", "{}").json),
             FteBy(catalogue_, all, "supplierlegalentity"), "legal entities");
  // Product families of the chosen business merge at the first "-".
  Ask cash;
  cash.categories = {"Cash"};
  std::map<std::string, double> families;
  for (const auto& [product, fte] : FteBy(catalogue_, cash, "productfunction")) {
    const auto dash = product.find('-');
    std::string key = product;
    if (dash != std::string::npos) {
      key = product.substr(0, dash);
      while (!key.empty() && key.back() == ' ') key.pop_back();
    }
    families[key] += fte;
  }
  ExpectBars(Bars(Call("servicefte", R"({"Categoryname":["Cash"]})").json), families, "families");
  EXPECT_TRUE(families.count("") && families.count("A") && families.count("Cash"));
  // One function named: at most its own row.
  const Value one = Call("modalforfte", R"({"Functionname":"Ops"})").json;
  ExpectBars(Bars(one), {{"Ops", FteBy(catalogue_, all, "functionname")["Ops"]}}, "one function");
  // One legal entity chosen: rows per function within it.
  Ask sle;
  std::map<std::string, double> within;
  for (const M& r : Matching(catalogue_, sle, false)) {
    if (Text(r, "supplierlegalentity") == "SLE 2")
      within[Text(r, "functionname")] += r.GetFloat64("servicefte");
  }
  ExpectBars(Bars(Call("ftebycountrylegal", R"({"SupplierLegalEntity":["SLE 2"]})").json), within,
             "within");
}

TEST_F(Analysis2016Test, ProductFamiliesStandWhereTheirLargestProductStood) {
  auto row = [](const char* product, double fte) {
    return M{{"active", Value("Y")},
             {"categoryname_", Value("Cash")},
             {"productfunction", Value(product)},
             {"suppliercountry", Value("UK")},
             {"receivercountry", Value("UK")},
             {"servicefte", Value(fte)}};
  };
  Load({row("Cash - Payments", 5), row("Trade", 4), row("Cash - Liquidity", 3)});
  EXPECT_EQ(toolkit::JsonString(Call("servicefte", R"({"Categoryname":["Cash"]})").json),
            R"([{"Count":8,"_id":"Cash"},{"Count":4,"_id":"Trade"}])");
  Load({row("Trade", 6), row("Cash - Payments", 5), row("Cash - Liquidity", 4)});
  EXPECT_EQ(toolkit::JsonString(Call("servicefte", R"({"Categoryname":["Cash"]})").json),
            R"([{"Count":6,"_id":"Trade"},{"Count":9,"_id":"Cash"}])");
  // Twenty-five countries: the ten largest.
  std::vector<M> many;
  for (int i = 0; i < 25; ++i) {
    M r = row("P", i + 1);
    r.Set("suppliercountry", Value("C" + std::to_string(i)));
    many.push_back(r);
  }
  Load(many);
  const std::map<std::string, double> top = Bars(Call("ftebycountry", "{}").json);
  ASSERT_EQ(top.size(), 10u);
  for (int i = 15; i < 25; ++i) EXPECT_TRUE(top.count("C" + std::to_string(i))) << i;
  EXPECT_EQ(Bars(Call("servicefte", "{}").json).size(), 1u);
}

// Slices by category.
std::map<std::string, double> Slices(const Value& answer, double* total) {
  std::map<std::string, double> out;
  const M m = answer.ToMap();
  *total = m.GetFloat64("Total");
  const Value donut = m.Get("Donut");
  if (const List* l = donut.AsList()) {
    for (const Value& v : l->items()) {
      const M slice = v.ToMap();
      EXPECT_EQ(slice.size(), 2u);
      EXPECT_FALSE(out.count(slice.GetString("category")));
      out[slice.GetString("category")] = slice.GetFloat64("value");
    }
  }
  return out;
}

TEST_F(Analysis2016Test, DonutsSplitTheMatchingRecordsBySupplierType) {
  struct Case {
    std::vector<std::string> types;
  } cases[] = {{{}}, {{"TPS"}}, {{"Systems", "IGS"}}, {{"Nobody"}}};
  for (const Case& c : cases) {
    Ask a;
    a.types = c.types;
    Ask services = a;
    if (services.types.empty()) services.types = {"IGS", "Teams"};
    std::map<std::string, double> records, fte;
    std::map<std::string, std::set<std::string>> refs;
    for (const M& r : Matching(catalogue_, a, false)) records[Text(r, "suppliertype")] += 1;
    for (const M& r : Matching(catalogue_, services, false)) {
      refs[Text(r, "suppliertype")].insert(Text(r, "servicerefid"));
      fte[Text(r, "suppliertype")] += r.GetFloat64("servicefte");
    }
    std::map<std::string, double> distinct;
    double refTotal = 0, recordTotal = 0, fteTotal = 0, total = 0;
    for (const auto& [t, s] : refs) refTotal += double(distinct[t] = double(s.size()));
    for (const auto& [t, n] : records) recordTotal += n;
    for (const auto& [t, v] : fte) fteTotal += v;
    const std::string body = R"({"Suppliertype":)" + Quote(c.types) + "}";
    ExpectBars(Slices(Call("getdonutl3processes", body).json, &total), records, "records " + body);
    EXPECT_EQ(total, recordTotal) << body;
    ExpectBars(Slices(Call("getdonutservices", body).json, &total), distinct, "services " + body);
    EXPECT_EQ(total, refTotal) << body;
    ExpectBars(Slices(Call("getdonutservicesfte", body).json, &total), fte, "fte " + body);
    EXPECT_NEAR(total, fteTotal, 1e-6) << body;
  }
  EXPECT_EQ(toolkit::JsonString(Call("getdonutservices", R"({"Suppliertype":["Nobody"]})").json),
            R"({"Donut":[],"Total":0})");
}

TEST_F(Analysis2016Test, AssetsAreCountedAndListedPerKind) {
  for (const std::vector<std::string>& types :
       std::vector<std::vector<std::string>>{{}, {"IGS"}, {"Systems"}}) {
    Ask a;
    a.types = types;
    std::set<std::string> buildings, centres, external, internal, pairs;
    for (const M& r : Matching(catalogue_, a, false)) {
      buildings.insert(Text(r, "buildingid"));
      centres.insert(Text(r, "systemshublocation"));
      if (Text(r, "suppliertype") == "Systems" && Text(r, "systemexternalyn") == "Y")
        external.insert(Text(r, "supplierid"));
      if (Text(r, "suppliertype") == "Systems" && Text(r, "systemexternalyn") == "N")
        internal.insert(Text(r, "supplierid"));
    }
    const std::string body = R"({"Suppliertype":)" + Quote(types) + "}";
    const Answer counts = Call("getassetsutilized", body);
    EXPECT_FALSE(counts.IsError()) << counts.body;
    EXPECT_EQ(
        toolkit::JsonString(counts.Map().Get("Data")),
        "[{\"Count\":" + std::to_string(buildings.size()) + ",\"_id\":\"Buildings\"}," +
            "{\"Count\":" + std::to_string(centres.size()) + ",\"_id\":\"Data Centers\"}," +
            "{\"Count\":" + std::to_string(external.size()) + ",\"_id\":\"External Systems\"}," +
            "{\"Count\":" + std::to_string(internal.size()) + ",\"_id\":\"Internal Systems\"}]")
        << body;
    // The pop-up's data-centre list has a row per counted data centre.
    const Answer dc = Call("modalassetsutilized",
                           R"({"Flag":"Data Centers","Suppliertype":)" + Quote(types) + "}");
    const Value dcRows = dc.Map().Get("Data");
    ASSERT_TRUE(dcRows.AsList()) << dc.body;
    EXPECT_EQ(dcRows.AsList()->size(), centres.size());
  }
  // The system lists replace the chosen types with "Systems"; the count's
  // label "External Systems" lists the internal ones.
  std::set<std::string> internalPairs, externalPairs;
  for (const M& r : Matching(catalogue_, Ask{}, false)) {
    if (Text(r, "suppliertype") != "Systems") continue;
    const std::string pair = Text(r, "supplierid") + "/" + Text(r, "suppliername");
    if (Text(r, "systemexternalyn") == "N") internalPairs.insert(pair);
    if (Text(r, "systemexternalyn") == "Y") externalPairs.insert(pair);
  }
  auto pairsOf = [&](const std::string& route, const std::string& body) {
    std::vector<std::string> out;
    const Answer ans = Call(route, body);
    const Value rows = ans.Map().Get("Data");
    if (const List* l = rows.AsList()) {
      for (const Value& v : l->items()) {
        const M id = v.ToMap().Get("_id").ToMap();
        out.push_back(id.GetString("supplierid") + "/" + id.GetString("suppliername"));
      }
    }
    return out;
  };
  const std::vector<std::string> modal =
      pairsOf("modalassetsutilized", R"({"Flag":"External Systems","Suppliertype":["IGS"]})");
  EXPECT_EQ(std::set<std::string>(modal.begin(), modal.end()), internalPairs);
  EXPECT_TRUE(
      std::is_sorted(modal.begin(), modal.end(), [](const std::string& x, const std::string& y) {
        return x.substr(0, x.find('/')) < y.substr(0, y.find('/'));  // by supplier id
      }));
  const std::vector<std::string> ext = pairsOf("getdetailassetutilized", R"({"Typebar":"ES"})");
  EXPECT_EQ(std::set<std::string>(ext.begin(), ext.end()), externalPairs);
  const Answer one = Call("getdetailassetutilized", R"({"Typebar":"bld"})");
  EXPECT_EQ(toolkit::JsonString(one.Map().Get("Data")), R"([{"_id":{}}])");
}

TEST_F(Analysis2016Test, SummaryBoxesFoldTheMatchingRecords) {
  // Buildings, suppliers, level-1 processes and FTE against a direct fold.
  std::set<std::string> all[3], critical[3];
  double fte[2] = {0, 0};
  const char* fields[3] = {"buildingname", "supplierlegalentity", "parentprocessname"};
  for (const M& r : Matching(catalogue_, Ask{}, false)) {
    const bool pfp = Text(r, "pfpcritical") == "Y";
    for (int i = 0; i < 3; ++i) {
      all[i].insert(Text(r, fields[i]));
      if (pfp) critical[i].insert(Text(r, fields[i]));
    }
    fte[pfp ? 1 : 0] += r.GetFloat64("servicefte");
  }
  const Answer a = Call("getsummarybox", "{}");
  ASSERT_EQ(a.status, 200);
  const M boxes = a.Map();
  const char* names[3] = {"Buildings", "Suppliers", "Level1Process"};
  for (int i = 0; i < 3; ++i) {
    const M box = boxes.Get(names[i]).ToMap();
    EXPECT_EQ(box.GetInt("necessary"), std::int64_t(critical[i].size())) << names[i];
    EXPECT_EQ(box.GetInt("notnecessary"), std::int64_t(all[i].size() - critical[i].size()))
        << names[i];
  }
  EXPECT_NEAR(boxes.Get("FTE").ToMap().GetFloat64("necessary"), fte[1], 1e-6);
  EXPECT_NEAR(boxes.Get("FTE").ToMap().GetFloat64("notnecessary"), fte[0], 1e-6);
  EXPECT_EQ(toolkit::JsonString(boxes.Get("FMIS")), R"({"necessary":0,"notnecessary":0})");
  EXPECT_EQ(boxes.size(), 8u);

  // The cases of the boxes' rules.
  auto row = [](const char* building, const char* pfp, const char* type) {
    return M{{"active", Value("Y")},
             {"receivercountry", Value("UK")},
             {"suppliercountry", Value("UK")},
             {"buildingname", Value(building)},
             {"pfpcritical", Value(pfp)},
             {"suppliertype", Value(type)},
             {"slainplace", Value("Y")},
             {"slaocircompliant", Value("Y")},
             {"doi", Value("N")}};
  };
  Load({row("B1", "Y", "Teams"), row("B1", "N", "Teams"), row("B1", "N", "Teams")});
  const M teams = Call("getsummarybox", R"({"Suppliertype":"Teams"})").Map();
  EXPECT_EQ(toolkit::JsonString(teams.Get("Buildings")), R"({"necessary":1,"notnecessary":0})");
  EXPECT_EQ(toolkit::JsonString(teams.Get("Resolution")), R"({"necessary":0,"notnecessary":3})");
  const M none = Call("getsummarybox", R"({"Suppliertype":"IGS"})").Map();
  EXPECT_EQ(toolkit::JsonString(none.Get("Resolution")),
            R"({"necessary":null,"notnecessary":null})");
  EXPECT_EQ(toolkit::JsonString(none.Get("Buildings")), R"({"necessary":0,"notnecessary":0})");
  // TPS rows judged by their contract flags.
  Load({row("B1", "Y", "TPS"), row("B2", "N", "TPS")});
  EXPECT_EQ(toolkit::JsonString(
                Call("getsummarybox", R"({"Suppliertype":"TPS"})").Map().Get("Resolution")),
            R"({"necessary":2,"notnecessary":null})");
  // Failures: an undecodable body answers the decoder's text, no cursor the
  // numbered text; neither writes an action record.
  const Answer bad = Call("getsummarybox", R"({"Suppliertype":["TPS"]})");
  EXPECT_TRUE(bad.IsError());
  EXPECT_FALSE(bad.Message().empty());
  faulty_->NoCursor("RawOCIRTranche");
  const Answer nc = Call("getsummarybox", "{}");
  EXPECT_TRUE(nc.IsError());
  EXPECT_EQ(nc.Message(), "109. Cursor Not initialized..");
  faulty_->Clear();
}

// The boxes kept for the records' contents are, byte for byte, the boxes
// folded anew for the same request (the order-dependent Resolution box
// included), until the records change.
TEST_F(Analysis2016Test, SummaryBoxesKeptUntilTheRecordsChange) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;  // kept only over the database's own connection
  std::vector<M> rows = catalogue_.rows;
  const Value odd[] = {Value(), Value(1), Value(2.5), Value(true), Value("")};
  for (int i = 0; i < 30; ++i) {
    M r = rows[std::size_t(i)];
    M copy = M::Make();
    for (const std::string& k : r.Keys()) {
      if (k != "_id" && (k.size() + std::size_t(i)) % 4 != 0) copy.Set(k, r.Get(k));
    }
    copy.Set("active", Value("Y"));
    copy.Set("pfpcritical", odd[i % 5]);
    copy.Set("buildingname", odd[(i + 1) % 5]);
    copy.Set("suppliertype", Value(i % 2 ? "TPS" : "Teams"));
    rows.push_back(copy);
  }
  Load(rows);
  const char* bodies[] = {"{}", R"({"Suppliertype":"Teams"})", R"({"Suppliertype":"TPS"})",
                          R"({"ReceiverCountry":["UK"]})"};
  auto fresh = [&](const char* body) {
    kept.Clear();
    return Call("getsummarybox", body).body;
  };
  std::map<std::string, std::string> made;
  for (const char* body : bodies) made[body] = fresh(body);
  kept.Clear();
  for (const char* body : bodies) EXPECT_EQ(Call("getsummarybox", body).body, made[body]) << body;
  const std::uint64_t hits = kept.Counts().hits;
  for (const char* body : bodies) EXPECT_EQ(Call("getsummarybox", body).body, made[body]) << body;
  EXPECT_EQ(kept.Counts().hits, hits + std::size(bodies));
  EXPECT_NE(made["{}"], made[R"({"Suppliertype":"Teams"})"]);
  // New records: their own boxes.
  rows.resize(rows.size() / 2);
  Load(rows);
  for (const char* body : bodies) {
    const std::string got = Call("getsummarybox", body).body;
    EXPECT_EQ(got, fresh(body)) << body;
  }
  EXPECT_NE(Call("getsummarybox", "{}").body, made["{}"]);
  base_->Ctx.Connection = faulty_;
}

// The boxes of the page's first ask, made after a run before anyone asks:
// that ask is answered from them, with the bytes a fresh fold gives.
TEST_F(Analysis2016Test, DefaultSummaryBoxesMadeBeforeTheFirstAsk) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  base_->Ctx.Connection = conn_;
  Load(catalogue_.rows);
  const std::string page =
      R"({"ReceiverCountry":[],"SupplierCountry":[],"ReceiverLegalEntity":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":"","Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[],"Region":[],"Functiontype":[]})";
  kept.Clear();
  const std::string fresh = Call("getsummarybox", page).body;
  kept.Clear();
  ASSERT_TRUE(ed2016::analysis::KeepDefaultSummaryBoxes(conn_.get()));
  EXPECT_FALSE(ed2016::analysis::KeepDefaultSummaryBoxes(conn_.get())) << "made twice";
  const std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(Call("getsummarybox", page).body, fresh);
  EXPECT_EQ(Call("getsummarybox", "{}").body, fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 2);
  // Not the boxes of another request.
  EXPECT_NE(Call("getsummarybox", R"({"Suppliertype":"Teams"})").body, fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 2);
  base_->Ctx.Connection = faulty_;
}

// Series rows {Country, Value, Count} as (name, value, count) in answer order.
std::vector<std::tuple<std::string, double, double>> SeriesOf(const Value& list) {
  std::vector<std::tuple<std::string, double, double>> out;
  if (const List* l = list.AsList()) {
    for (const Value& v : l->items()) {
      const M m = v.ToMap();
      out.emplace_back(m.GetString("Country"), m.GetFloat64("Value"), m.GetFloat64("Count"));
    }
  }
  return out;
}

// Ranked by value descending, then name descending.
std::vector<std::tuple<std::string, double, double>> Ranked(
    const std::map<std::string, std::pair<double, double>>& rows) {
  std::vector<std::tuple<std::string, double, double>> out;
  for (const auto& [name, vc] : rows) out.emplace_back(name, vc.first, vc.second);
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (std::get<1>(x) != std::get<1>(y)) return std::get<1>(x) > std::get<1>(y);
    return std::get<0>(x) > std::get<0>(y);
  });
  return out;
}

TEST_F(Analysis2016Test, ProviderCountsRankTheDistinctProviders) {
  auto distinct = [&](const Ask& a, const char* group, std::vector<const char*> members,
                      const char* type, bool itam) {
    std::map<std::string, std::set<std::string>> sets;
    for (const M& r : Matching(catalogue_, a, false)) {
      if (type && a.types.empty() && Text(r, "suppliertype") != type) continue;
      if (itam && Text(r, "itameuc") != "Itam") continue;
      std::string m;
      for (const char* f : members) m += Text(r, f) + "|";
      sets[Text(r, group)].insert(m);
    }
    std::map<std::string, std::pair<double, double>> rows;
    for (const auto& [k, v] : sets) rows[k] = {double(v.size()), double(v.size())};
    return Ranked(rows);
  };
  Ask all, igs;
  igs.types = {"IGS"};
  EXPECT_EQ(SeriesOf(Call("buildingbycountry", "{}").json),
            distinct(all, "suppliercountry", {"buildingid", "buildingname"}, nullptr, false));
  EXPECT_EQ(SeriesOf(Call("tpsbybusiness", "{}").json),
            distinct(all, "categoryname_", {"supplierid"}, "TPS", false));
  EXPECT_EQ(SeriesOf(Call("tpsbycountry", "{}").json),
            distinct(all, "suppliercountry", {"supplierid"}, "TPS", false));
  // A chosen type list replaces the fixed one.
  EXPECT_EQ(SeriesOf(Call("tpsbycountry", R"({"Suppliertype":["IGS"]})").json),
            distinct(igs, "suppliercountry", {"supplierid"}, "TPS", false));
  EXPECT_FALSE(SeriesOf(Call("tpsbybusiness", "{}").json).empty());

  // Systems per business: distinct suppliers per external flag.
  std::map<std::string, std::set<std::string>[3]> cats;
  for (const M& r : Matching(catalogue_, all, false)) {
    if (Text(r, "suppliertype") != "Systems" || Text(r, "itameuc") != "Itam") continue;
    auto& sets = cats[Text(r, "categoryname_")];
    const std::string flag = Text(r, "systemexternalyn");
    const int kind = flag == "Y" ? 0 : flag == "N" ? 1 : flag == "NULL" ? 2 : -1;
    if (kind >= 0) sets[kind].insert(Text(r, "supplierid"));
  }
  const M systems = Call("systemsperbusiness", "{}").Map();
  const char* lists[] = {"external", "internal", "underreview"};
  for (int i = 0; i < 3; ++i) {
    std::map<std::string, std::pair<double, double>> rows;
    for (const auto& [name, sets] : cats) {
      rows[name] = {double(sets[0].size() + sets[1].size() + sets[2].size()),
                    double(sets[i].size())};
    }
    EXPECT_EQ(SeriesOf(systems.Get(lists[i])), Ranked(rows)) << lists[i];
  }
  EXPECT_FALSE(cats.empty());
  EXPECT_EQ(
      toolkit::JsonString(Value(Call("systemsperbusiness", R"({"Suppliertype":["None"]})").Map())),
      R"({"external":[],"internal":[],"underreview":[]})");
}

// The supply kind of a record: 0 gbs, 1 intra, 2 inentity, 3 other.
int Kind(const M& r) {
  const std::string le = Text(r, "supplierlegalentity"), type = Text(r, "suppliertype");
  const std::string c = Text(r, "suppliercountry");
  if (le.find("Tamsel") != std::string::npos ||
      le.find("Global Business Services") != std::string::npos) {
    return 0;
  }
  if (type == "Teams") return 2;
  static const std::set<std::string> hubs = {"HONG KONG", "SINGAPORE", "UNITED ARAB EMIRATES",
                                             "UNITED KINGDOM", "UNITED STATES OF AMERICA"};
  if (type == "IGS" && le == "Aldermoor Bank" && hubs.count(c)) return 1;
  return 3;
}

// Per name the figure of each kind -> the four lists, names above threshold.
void ExpectKindLists(const Value& answer,
                     const std::map<std::string, std::array<double, 4>>& figures, double threshold,
                     const std::string& what) {
  const char* lists[] = {"gbs", "intra", "inentity", "other"};
  for (int i = 0; i < 4; ++i) {
    std::map<std::string, std::pair<double, double>> rows;
    for (const auto& [name, f] : figures) {
      const double total = ((f[0] + f[1]) + f[2]) + f[3];
      if (total > threshold) rows[name] = {total, f[i]};
    }
    const auto got = SeriesOf(answer.ToMap().Get(lists[i]));
    const auto want = Ranked(rows);
    ASSERT_EQ(got.size(), want.size()) << what << " " << lists[i];
    for (std::size_t j = 0; j < got.size(); ++j) {
      EXPECT_EQ(std::get<0>(got[j]), std::get<0>(want[j])) << what << " " << lists[i];
      EXPECT_NEAR(std::get<1>(got[j]), std::get<1>(want[j]), 1e-6) << what;
      EXPECT_NEAR(std::get<2>(got[j]), std::get<2>(want[j]), 1e-6) << what;
    }
  }
}

// A category's parent process counts once per supply kind, the category
// and the process kept apart: "AB" / "C" and "A" / "BC" are two processes
// of two categories (joined plainly, the second was not counted).
TEST_F(Analysis2016Test, CriticalProvidersKeepCategoryAndProcessApart) {
  M tps;
  for (const M& r : catalogue_.rows) {
    if (Text(r, "suppliertype") == "TPS" && Kind(r) == 3) {
      tps = r;
      break;
    }
  }
  ASSERT_FALSE(tps.Keys().empty()) << "the catalogue holds a third-party row";
  struct Row {
    const char *category, *process;
  };
  const Row rows[] = {{"AB", "C"}, {"A", "BC"}, {"A", "BC"}, {"A", "D"}};
  std::vector<M> records;
  for (const Row& r : rows) {
    M copy = M::Make();
    for (const std::string& k : tps.Keys()) copy.Set(k, tps.Get(k));
    copy.Set("categoryname_", Value(r.category));
    copy.Set("parentprocessname", Value(r.process));
    records.push_back(copy);
  }
  ASSERT_NO_FATAL_FAILURE(Load(records));
  const auto other = SeriesOf(Call("getcriticalprovider", "{}").json.ToMap().Get("other"));
  std::map<std::string, double> counted;
  for (const auto& [name, total, count] : other) counted[name] = count;
  EXPECT_EQ(counted, (std::map<std::string, double>{{"A", 2}, {"AB", 1}}));
}

TEST_F(Analysis2016Test, ProvidersAreSplitBySupplyKind) {
  std::map<std::string, std::array<double, 4>> processes, fte, locations;
  std::set<std::string> seen;
  std::map<std::string, std::set<std::string>> gbsGroups;
  int kinds[4] = {0, 0, 0, 0};
  for (const M& r : Matching(catalogue_, Ask{}, false)) {
    const int kind = Kind(r);
    ++kinds[kind];
    const std::string cat = Text(r, "categoryname_");
    processes[cat];
    if (seen.insert(edition::PartsKey({std::to_string(kind), cat, Text(r, "parentprocessname")})).second) {
      processes[cat][kind] += 1;
    }
    fte[cat][kind] += r.GetFloat64("servicefte");
    const std::string country = Text(r, "suppliercountry");
    const std::string location = kind == 0 ? "GBS " + country : country;
    locations[location][kind] += r.GetFloat64("servicefte");
    gbsGroups[location].insert(Text(r, "parentprocessname") + "|" + Text(r, "supplierlegalentity"));
  }
  for (int k : kinds) EXPECT_GT(k, 0);  // the catalogue holds every kind
  ExpectKindLists(Call("getcriticalprovider", "{}").json, processes, 0, "processes");
  ExpectKindLists(Call("getcriticalproviderfte", "{}").json, fte, 0.44, "fte");
  ExpectKindLists(Call("getlocationfte", "{}").json, locations, 0.44, "locations");
  // Processes by GBS: distinct process and entity pairs per location.
  const Value gbs = Call("processbygbs", "{}").json;
  ASSERT_TRUE(gbs.AsList()) << toolkit::JsonString(gbs);
  std::map<std::string, std::int64_t> got;
  for (const Value& v : gbs.AsList()->items()) {
    const M m = v.ToMap();
    got[m.GetString("_id")] = m.GetInt("Count");
    EXPECT_EQ(m.GetString("Color"),
              m.GetString("_id").find("GBS") != std::string::npos ? "gbs" : "other");
  }
  std::map<std::string, std::int64_t> want;
  for (const auto& [k, v] : gbsGroups) want[k] = std::int64_t(v.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(toolkit::JsonString(Call("getlocationfte", R"({"Suppliertype":["None"]})").json),
            R"({"gbs":[],"inentity":[],"intra":[],"other":[]})");
}

TEST_F(Analysis2016Test, SupplierBreakdownsFollowTheMixedRule) {
  // The mixed rule, as the oracle reads it.
  struct Mixed {
    std::string body;
    bool (*keep)(const M& r);
  } cases[] = {
      {"{}", [](const M&) { return true; }},
      {R"({"Pfpcritical":"N"})", [](const M& r) { return Text(r, "pfpcritical") != "Y"; }},
      {R"({"Pfpcritical":"Y","Critical":"any"})",
       [](const M& r) { return Text(r, "pfpcritical") == "Y" && Text(r, "cefcritical") == "Y"; }},
      {R"({"SupplierCountry":"Dummy Country Offshore","Suppliertype":"TPS"})",
       [](const M& r) {
         return Text(r, "suppliercountry") == "Dummy Country Offshore" &&
                Text(r, "suppliertype") == "TPS";
       }},
      {R"({"ReceiverCountry":["UK"],"Categoryname":"Cash"})",
       [](const M& r) {
         return Text(r, "receivercountry") == "UK" && Text(r, "categoryname_") == "Cash";
       }},
  };
  for (const Mixed& c : cases) {
    const bool countryChosen = c.body.find("SupplierCountry") != std::string::npos;
    std::map<std::string, double> types;
    std::map<std::string, std::set<std::string>> parents;
    std::set<std::string> allParents, entities;
    double fte = 0;
    for (const M& r : catalogue_.rows) {
      if (Text(r, "active") != "Y" || !c.keep(r)) continue;
      if (IsTestCountry(Text(r, "receivercountry"))) continue;
      if (!countryChosen && IsTestCountry(Text(r, "suppliercountry"))) continue;
      types[Text(r, "suppliertype")] += 1;
      parents[Text(r, "suppliercountry")].insert(Text(r, "parentprocessname"));
      allParents.insert(Text(r, "parentprocessname"));
      entities.insert(Text(r, "supplierlegalentity"));
      fte += r.GetFloat64("servicefte");
    }
    std::map<std::string, double> got;
    const Value typeRows = Call("suppliertype", c.body).json;
    ASSERT_TRUE(typeRows.AsList()) << c.body;
    for (const Value& v : typeRows.AsList()->items()) {
      got[v.ToMap().GetString("_id")] = v.ToMap().GetFloat64("Count");
    }
    EXPECT_EQ(got, types) << c.body;
    std::map<std::string, std::int64_t> perCountry, want;
    const Value countryRows = Call("suppliercountries", c.body).json;
    for (const Value& v : countryRows.AsList()->items()) {
      perCountry[v.ToMap().GetString("_id")] = v.ToMap().GetInt("Count");
    }
    for (const auto& [k, v] : parents) want[k] = std::int64_t(v.size());
    EXPECT_EQ(perCountry, want) << c.body;
    // The headline figures never lift the test countries (the chosen
    // supplier country here is one of them, so nothing matches).
    const M summary = Call("summary", c.body).Map();
    if (countryChosen) {
      EXPECT_EQ(toolkit::JsonString(Value(summary)),
                R"({"NoOfSupplier":0,"TotalTrx":0,"fte":0,"isError":true})");
    } else if (c.body.find("\"N\"") == std::string::npos) {
      EXPECT_EQ(summary.GetInt("TotalTrx"), std::int64_t(allParents.size())) << c.body;
      EXPECT_EQ(summary.GetInt("NoOfSupplier"), std::int64_t(entities.size())) << c.body;
      EXPECT_NEAR(summary.GetFloat64("fte"), fte, 1e-6) << c.body;
      EXPECT_EQ(toolkit::JsonString(summary.Get("isError")), "false");
    }
  }
  // The headline figures answer an undecodable body at once.
  const Answer bad = Call("summary", R"({"SupplierCountry":["UK"]})");
  EXPECT_TRUE(bad.IsError());
}

TEST_F(Analysis2016Test, DetailChartLabelsProductFamiliesAndProcesses) {
  auto labels = [&](const std::string& body) {
    std::multiset<std::string> out;
    const Value rows = Call("getdetailchart", body).json;
    if (const List* l = rows.AsList()) {
      for (const Value& v : l->items())
        out.insert(v.ToMap().Get("_id").ToMap().GetString("Parentprocessname"));
    }
    return out;
  };
  auto want = [&](const char* key, const std::string& prefix) {
    std::set<std::pair<std::string, std::string>> groups;
    for (const M& r : Matching(catalogue_, Ask{}, false)) {
      const std::string v = Text(r, key);
      if (v.rfind(prefix, 0) != 0) continue;
      groups.insert({v, Text(r, "parentprocessname")});
    }
    std::multiset<std::string> out;
    for (const auto& [v, parent] : groups) {
      std::string head = v.substr(0, v.find('-'));
      while (!head.empty() && head.back() == ' ') head.pop_back();
      while (!head.empty() && head.front() == ' ') head.erase(head.begin());
      out.insert(head + " - " + parent);
    }
    return out;
  };
  EXPECT_EQ(labels("{}"), want("categoryname_", ""));
  // The last product is a literal prefix: "A-" matches "A-B-C" only.
  EXPECT_EQ(labels(R"({"Productfunction":["Trade","Cash"]})"), want("productfunction", "Cash"));
  EXPECT_EQ(labels(R"({"Productfunction":["A-"]})"), want("productfunction", "A-"));
  EXPECT_EQ(labels(R"({"Productfunction":["."]})"), want("productfunction", "."));
  EXPECT_FALSE(want("productfunction", "Cash").empty());
}

TEST_F(Analysis2016Test, OneBoxMergesTheSummaryBoxRecords) {
  auto box = [](const char* sbox, const char* country, const char* type, Value notnecessary,
                Value necessary) {
    return M{{"key", Value(M{{"sbox", Value(sbox)},
                             {"active", Value("Y")},
                             {"receivercountry", Value(country)},
                             {"suppliercountry", Value("UK")},
                             {"suppliertype", Value(type)}})},
             {"notnecessary", notnecessary},
             {"necessary", necessary}};
  };
  auto list = [](std::initializer_list<Value> l) { return Value(List(l)); };
  ASSERT_FALSE(Raw()->InsertMany(
      DbName(), "dataocirtrancesummarybox",
      {box("Buildings", "UK", "IGS", list({Value("B1"), Value("B2")}), list({Value("B1")})),
       box("Buildings", "KENYA", "TPS", list({Value("B2"), Value(5)}), list({})),
       box("Buildings", "Dummy Country", "IGS", list({Value("B9")}), list({Value("B9")})),
       box("CEF", "UK", "IGS", list({Value("5"), Value(5), Value("x")}), list({Value("x")})),
       box("Resolution", "UK", "Teams", Value(2), Value(3)),
       box("Resolution", "UK", "IGS", Value(4), Value(1)),
       box("FTE", "UK", "IGS", Value(1.5), Value(2.25)),
       box("FTE", "KENYA", "IGS", Value(1), Value(0))}));
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      // B1, B2 and 5 seen; B1 necessary; the test country's record left out.
      {R"({"BoxType":"Buildings"})", R"({"necessary":1,"notnecessary":2})"},
      {R"({"BoxType":"Buildings","ReceiverCountry":["Dummy Country"]})",
       R"({"necessary":1,"notnecessary":0})"},
      // No subtraction for CEF; 5 and "5" are one member.
      {R"({"BoxType":"CEF"})", R"({"necessary":1,"notnecessary":2})"},
      // Team records count wholly as not necessary.
      {R"({"BoxType":"Resolution"})", R"({"necessary":1,"notnecessary":9})"},
      {R"({"BoxType":"Resolution","Suppliertype":["Teams"]})",
       R"({"necessary":0,"notnecessary":5})"},
      {R"({"BoxType":"FTE"})", R"({"necessary":2.25,"notnecessary":2.5})"},
      {R"({"BoxType":"FTE","Suppliertype":["None"]})", R"({"necessary":0,"notnecessary":0})"},
      {"{}", R"({"necessary":0,"notnecessary":0})"},
  };
  for (const Case& c : cases) {
    const Answer a = Call("getsummaryboxrev01", c.body);
    EXPECT_EQ(toolkit::JsonString(a.json), c.answer) << c.body;
  }
  faulty_->NoCursor("dataocirtrancesummarybox");
  const Answer nc = Call("getsummaryboxrev01", R"({"BoxType":"FTE"})");
  EXPECT_TRUE(nc.IsError());
  EXPECT_EQ(nc.Message(), "109. Cursor Not initialized..");
  faulty_->Clear();
}

// The boxes from the summary-box program's rows answer what the boxes from
// the raw records answer on the same data, tile by tile; the resolution
// tile differs where the two routes' rules differ (team records count
// wholly as not necessary in the merged rows unless only teams are asked
// for; a side no record reached is null from the raw records, 0 merged).
TEST_F(Analysis2016Test, TheBoxesFromTheProgramsRowsAgreeWithTheBoxesFromTheRawRecords) {
  std::vector<M> rows = MakeCatalogue(48, 7).rows;
  const char* const yn[] = {"Y", "N", "", "NULL"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    M& r = rows[i];
    r.Set("active", Value("Y"));
    r.Set("categoryname_", Value(i % 3 == 0 ? "Retail Products" : i % 3 == 1 ? "Transaction Banking" : "Cash"));
    r.Set("subgroupid", Value("SG" + std::to_string(i % 4)));
    for (const char* f : {"slainplace", "slaocircompliant", "doi", "contractavailable",
                          "contractresolutioncritical", "contractresolutionlangproofed", "contractmeetspra"}) {
      r.Set(f, Value(yn[(i + std::string(f).size()) % 3]));
    }
    // Texts the raw boxes count as members too: missing, empty, "NULL".
    if (i % 7 == 0) r.Unset("buildingname");
    if (i % 11 == 0) r.Set("supplierlegalentity", Value("NULL"));
    if (i % 5 == 0) r.Set("parentprocessname", Value(""));
    r.Set("iscrefid", Value(i % 2 ? "ISC" + std::to_string(i % 3) : "NULL"));
  }
  Load(rows);
  auto built = reports::BuildSummaryBoxes(*Raw(), DbName(), reports::Tables2016());
  ASSERT_FALSE(built.err) << built.err.Text();
  // Into the twin the run puts in place at its end, as it does.
  auto placed = Raw()->RenameCollections(DbName(), {{built.value.target, reports::kSummaryBoxFinal}});
  ASSERT_FALSE(placed.err) << placed.err.Text();

  struct Filter {
    std::string raw, merged;  // the same filter in each route's request form
  } filters[] = {
      {"{}", "{}"},
      {R"({"ReceiverCountry":["UK","KENYA"]})", R"({"ReceiverCountry":["UK","KENYA"]})"},
      {R"({"Suppliertype":"IGS"})", R"({"Suppliertype":["IGS"]})"},
      {R"({"Suppliertype":"Teams"})", R"({"Suppliertype":["Teams"]})"},
      {R"({"Suppliertype":"Systems","Pfpcritical":["Y"]})", R"({"Suppliertype":["Systems"],"Pfpcritical":["Y"]})"},
  };
  auto n = [](const Value& v) { return v.IsNil() ? 0.0 : toolkit::ToFloat64(v, -1, ""); };
  int compared = 0;
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.raw);
    const Answer all = Call("getsummarybox", f.raw);
    ASSERT_FALSE(all.IsError()) << all.body;
    const M boxes = all.Map();
    for (const char* box : {"CEF", "Buildings", "FTE", "Suppliers", "Level1Process", "Contract", "FMIS",
                            "Resolution"}) {
      SCOPED_TRACE(box);
      std::string body = f.merged;
      body.insert(1, std::string(R"("BoxType":")") + box + "\"" + (body.size() > 2 ? "," : ""));
      const Answer one = Call("getsummaryboxrev01", body);
      ASSERT_FALSE(one.IsError()) << one.body;
      const M raw = boxes.Get(box).ToMap(), merged = one.Map();
      const double rawNec = n(raw.Get("necessary")), rawNot = n(raw.Get("notnecessary"));
      const double nec = n(merged.Get("necessary")), notNec = n(merged.Get("notnecessary"));
      if (std::string(box) == "Resolution" && f.raw.find("Teams") == std::string::npos) {
        // The same records judged; the merged rows put every team record on
        // the not-necessary side.
        EXPECT_EQ(rawNec + rawNot, nec + notNec) << all.body << " " << one.body;
        EXPECT_LE(nec, rawNec);
        continue;
      }
      EXPECT_NEAR(rawNec, nec, 1e-6) << all.body << " " << one.body;
      EXPECT_NEAR(rawNot, notNec, 1e-6) << all.body << " " << one.body;
      if (rawNec + rawNot > 0) ++compared;
    }
  }
  EXPECT_GT(compared, 25);  // the tiles compared hold figures
}

TEST_F(Analysis2016Test, ReceiverBreakdownsCountLevelOneProcesses) {
  auto idCounts = [&](const std::string& route, const std::string& body) {
    std::map<std::string, std::int64_t> out;
    const Value rows = Call(route, body).json;
    if (const List* l = rows.AsList()) {
      for (const Value& v : l->items()) out[v.ToMap().GetString("_id")] = v.ToMap().GetInt("Count");
    }
    return out;
  };
  auto parentsPer = [&](const Ask& a, auto keyOf) {
    std::map<std::string, std::set<std::string>> sets;
    for (const M& r : Matching(catalogue_, a, false))
      sets[keyOf(r)].insert(Text(r, "parentprocessname"));
    std::map<std::string, std::int64_t> out;
    for (const auto& [k, v] : sets) out[k] = std::int64_t(v.size());
    return out;
  };
  const Ask all;
  EXPECT_EQ(idCounts("levelbycountry", "{}"),
            parentsPer(all, [](const M& r) { return Text(r, "suppliercountry"); }));
  // One supplier country: its legal entities; and one entity: its functions.
  std::map<std::string, std::set<std::string>> entities, functions;
  for (const M& r : Matching(catalogue_, all, false)) {
    if (Text(r, "suppliercountry") != "INDIA") continue;
    entities[Text(r, "supplierlegalentity")].insert(Text(r, "parentprocessname"));
    if (Text(r, "supplierlegalentity") == "SLE 1") {
      functions[Text(r, "functionname")].insert(Text(r, "parentprocessname"));
    }
  }
  auto sizes = [](const std::map<std::string, std::set<std::string>>& m) {
    std::map<std::string, std::int64_t> out;
    for (const auto& [k, v] : m) out[k] = std::int64_t(v.size());
    return out;
  };
  EXPECT_EQ(idCounts("levelbycountry", R"({"SupplierCountry":["INDIA"]})"), sizes(entities));
  EXPECT_EQ(idCounts("levelbycountry",
                     R"({"SupplierCountry":["INDIA"],"SupplierLegalEntity":["SLE 1"]})"),
            sizes(functions));
  // Categories, then the product families of the chosen ones.
  std::map<std::string, std::pair<double, double>> cats, families;
  std::map<std::string, std::set<std::string>> catSets, famSets;
  for (const M& r : Matching(catalogue_, all, false)) {
    catSets[Text(r, "categoryname_")].insert(Text(r, "parentprocessname"));
    if (Text(r, "categoryname_") != "Cash") continue;
    std::string p = Text(r, "productfunction");
    const auto dash = p.find('-');
    if (dash != std::string::npos) {
      p = p.substr(0, dash);
      while (!p.empty() && p.back() == ' ') p.pop_back();
    }
    famSets[p].insert(Text(r, "parentprocessname") + "|" + Text(r, "productfunction"));
  }
  for (const auto& [k, v] : catSets) cats[k] = {double(v.size()), double(v.size())};
  for (const auto& [k, v] : famSets) families[k] = {double(v.size()), double(v.size())};
  EXPECT_EQ(SeriesOf(Call("receivercategoryproduct", "{}").json), Ranked(cats));
  EXPECT_EQ(SeriesOf(Call("receivercategoryproduct", R"({"Categoryname":["Cash"]})").json),
            Ranked(families));
  // The receiver categories over the filter master: at most ten.
  std::vector<M> master;
  for (int c = 0; c < 12; ++c) {
    for (int p = 0; p <= c % 3; ++p) {
      master.push_back(M{{"active", Value("Y")},
                         {"receivercountry", Value("UK")},
                         {"suppliercountry", Value("UK")},
                         {"categoryname_", Value("C" + std::to_string(c))},
                         {"parentprocessname", Value("P" + std::to_string(p))}});
    }
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "MasterFilter", master));
  const std::map<std::string, std::int64_t> top = idCounts("receivercategory", "{}");
  EXPECT_EQ(top.size(), 10u);
  for (const auto& [k, n] : top) EXPECT_EQ(n, std::stoi(k.substr(1)) % 3 + 1) << k;
  EXPECT_EQ(idCounts("receivercategory", R"({"Categoryname":"C5"})"),
            (std::map<std::string, std::int64_t>{{"C5", 3}}));
}

TEST_F(Analysis2016Test, FailuresAnswerTheEnvelopeAndNeverASilentSuccess) {
  const std::vector<std::string> routes = {"processnamesummary",
                                           "processnamesummaryfield",
                                           "processnamesummarydetail",
                                           "processnamesummarybox",
                                           "servicefte",
                                           "ftebycountry",
                                           "ftebycountrylegal",
                                           "modalforfte",
                                           "getdonutl3processes",
                                           "getdonutservices",
                                           "getdonutservicesfte",
                                           "getassetsutilized",
                                           "modalassetsutilized",
                                           "getdetailassetutilized",
                                           "buildingbycountry",
                                           "tpsbybusiness",
                                           "tpsbycountry",
                                           "systemsperbusiness",
                                           "getcriticalprovider",
                                           "getcriticalproviderfte",
                                           "getlocationfte",
                                           "processbygbs",
                                           "suppliertype",
                                           "suppliercountries",
                                           "getdetailchart",
                                           "receivercategoryproduct",
                                           "levelbycountry"};
  for (const std::string& r : routes) {
    // No session: the login page.
    const Answer out = Call(r, "{}", "");
    EXPECT_NE(out.status, 200) << r;
    EXPECT_NE(out.location.find("acluser"), std::string::npos) << r << " " << out.location;
    // An operator document in a list never reaches the database.
    const Answer op = Call(r, R"({"ReceiverCountry":[{"$ne":"x"}]})");
    EXPECT_TRUE(op.IsError()) << r << " " << op.body;
    EXPECT_EQ(op.Message(), "filter list values must be plain values") << r;
    // No cursor.
    faulty_->NoCursor("RawOCIRTranche");
    const Answer nc = Call(r, "{}");
    EXPECT_TRUE(nc.IsError()) << r << " " << nc.body;
    EXPECT_EQ(nc.Message(), "109. Cursor Not initialized..") << r;
    faulty_->Clear();
    // A body that does not decode still gives the answer of the fields read.
    const Answer bad = Call(r, R"({"Suppliertype":5})");
    EXPECT_EQ(bad.status, 200) << r;
    EXPECT_FALSE(bad.IsError() && bad.Message() == "109. Cursor Not initialized..") << r;
  }
}

// Every route of the page, with its read failing after the first row: the
// failure is answered (IsError, the failed fetch's text, no data), never the
// figures or rows read before it as a success. Each route is first called
// whole, so that a route failing anyway cannot pass.
// The page's figure routes, each with the read made to fail.
struct FigureCase {
  std::string route, body;
  std::string collection = "RawOCIRTranche";
  std::int64_t after = 1;
};
std::vector<FigureCase> FigureRoutes() {
  return {
      {"processnamesummary", "{}"},
      {"processnamesummaryfield", "{}"},
      {"processnamesummarydetail", "{}"},
      {"processnamesummarybox", "{}", "RawOCIRTranche", 0},
      {"getsummarybox", "{}"},
      {"getsummaryboxrev01", R"({"BoxType":"FTE"})", "dataocirtrancesummarybox", 0},
      {"summary", "{}"},
      {"modalprocessname", "{}"},
      {"modalthirdlevel", "{}"},
      {"modalsla", "{}"},
      {"modalcontract", "{}"},
      {"processnamesuppliertype", "{}"},
      {"suppliernamesuppliertype", "{}"},
      {"servicefte", "{}"},
      {"ftebycountry", "{}"},
      {"ftebycountrylegal", "{}"},
      {"modalforfte", "{}"},
      {"getdonutl3processes", "{}"},
      {"getdonutservices", "{}"},
      {"getdonutservicesfte", "{}"},
      {"getassetsutilized", "{}"},
      {"modalassetsutilized", "{}"},
      {"getdetailassetutilized", R"({"Typebar":"BLD"})"},
      {"buildingbycountry", "{}"},
      {"tpsbybusiness", "{}", "RawOCIRTranche", 0},
      {"tpsbycountry", "{}", "RawOCIRTranche", 0},
      {"systemsperbusiness", "{}", "RawOCIRTranche", 0},
      {"getcriticalprovider", "{}"},
      {"getcriticalproviderfte", "{}"},
      {"getlocationfte", "{}"},
      {"processbygbs", "{}"},
      {"suppliertype", "{}"},
      {"suppliercountries", "{}"},
      {"getdetailchart", "{}"},
      {"receivercategoryproduct", "{}", "RawOCIRTranche", 0},
      {"levelbycountry", "{}", "RawOCIRTranche", 0},
      {"getlegalsignatory", R"({"Suppliertype":"IGS"})"},
  };
}

TEST_F(Analysis2016Test, AReadFailingPartWayIsAnsweredAsTheFailureOnEveryRoute) {
  for (const FigureCase& c : FigureRoutes()) {
    SCOPED_TRACE(c.route + " over " + c.collection);
    faulty_->Clear();
    const Answer whole = Call(c.route, c.body);
    ASSERT_EQ(whole.status, 200);
    EXPECT_FALSE(whole.IsError()) << whole.body;
    faulty_->FailFetchAfter(c.collection, c.after);
    const int before = faulty_->Queries(c.collection);
    const Answer failed = Call(c.route, c.body);
    ASSERT_EQ(failed.status, 200);
    EXPECT_GT(faulty_->Queries(c.collection), before) << "the route never read the collection";
    EXPECT_TRUE(failed.IsError()) << failed.body;
    EXPECT_EQ(failed.Message(), "115. injected: fetch failed") << failed.body;
    EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
  }
  faulty_->Clear();
}

// Under a memory ceiling that refuses the reads of the raw records (loaded
// anew for each request, larger than the room left, while the session's
// records are small and loaded), every route answers what it answers
// without the ceiling, or a failure the page sees: never a success with
// fewer rows, zeros or empty lists.
TEST_F(Analysis2016Test, EveryRouteAnswersWholeOrItsFailureUnderAMemoryCeiling) {
  Put("dataocirtrancesummarybox", M{{"sbox", Value("FTE")}, {"active", Value("Y")}});
  std::vector<std::pair<std::string, std::string>> routes;
  for (const FigureCase& c : FigureRoutes()) routes.emplace_back(c.route, c.body);
  const CeilingWalk walk = WalkUnderCeilings(routes, {"RawOCIRTranche", "dataocirtrancesummarybox"},
                                             {64, 96, 128, 160, 192, 224, 256});
  // The ceiling bit: the tightest room refused almost every route, the
  // rooms between let the first reads of some through.
  EXPECT_GT(walk.refusedAtFirst, int(routes.size()) / 2) << walk.refused << " refused, " << walk.whole << " whole";
  EXPECT_GT(walk.whole, 0);
}

}  // namespace
}  // namespace analysis2016
