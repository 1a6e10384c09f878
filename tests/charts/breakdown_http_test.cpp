// The breakdown charts of the OCIR analysis page and their widget copies
// through the framework's route table over an embedded database. Expected
// answers are folded here from the stored documents with plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "edition/analysis/breakdown.h"
#include "edition/analysis/lookup.h"
#include "edition/engines/import.h"
#include "faultconn.h"
#include "live/controllers/upload_kinds.h"

namespace {

using chartstest::L;
using chartstest::Num;
using chartstest::RawDoc;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Fixture shared by the chart tests. A test stores documents first, then asks each route under
// both prefixes, "ociranalysis/" and "widgetduplicate/", and compares the answer with a fold it
// makes itself over the stored documents or with a literal text.
class BreakdownTest : public chartstest::ChartsTest {
 protected:
  // Raw records from a compact table.
  struct Raw {
    // Filled by position, as in {"A", "P1", "IGS", "LA1", 1.5}, so the order of these members
    // matters. A row that gives four texts keeps an fte of 1.
    std::string country, parent, type, legal;
    double fte = 1;
  };
  // Stores one raw record and advances the caller's id, so successive calls in a test get distinct
  // ids from a single counter. The fields in more are set after the five from the table, which
  // lets a test add fields such as slaid or mark a record inactive.
  void PutRaw(int& id, const Raw& r, std::initializer_list<std::pair<const std::string, Value>> more = {}) {
    M d = RawDoc(id++, {{"suppliercountry", Value(r.country)},
                        {"parentprocessname", Value(r.parent)},
                        {"suppliertype", Value(r.type)},
                        {"supplierlegalentity", Value(r.legal)},
                        {"servicefte", Value(r.fte)}});
    for (const auto& [k, v] : more) d.Set(k, v);
    Put("RawOCIRTranche", d);
  }
  // Reads the envelope's error flag. AsBool gives a pointer that is null when the value is not a
  // boolean, and that case counts as no error. The value is held in a local because the pointer
  // refers into it.
  bool Err(const M& env) {
    const Value v = env.Get("IsError");
    const bool* b = v.AsBool();
    return b && *b;
  }
};

// Active records: country A has processes P1 and P2 with entities LA1 and LA2, B has P3 with LB1,
// C has P1 with LC1. Unfiltered this folds to 3 processes, 4 legal entities and an fte of 7.5 + 6
// + 1.75 + 3 = 18.25.
TEST_F(BreakdownTest, SupplierCountriesTypesAndFigures) {
  int id = 0;
  for (int i = 0; i < 5; ++i) PutRaw(id, {"A", "P1", "IGS", "LA1", 1.5});
  for (int i = 0; i < 3; ++i) PutRaw(id, {"A", "P2", "Teams", "LA2", 2});
  for (int i = 0; i < 7; ++i) PutRaw(id, {"B", "P3", "FMI_TPS", "LB1", 0.25});
  // The inactive record has a process, an entity and an fte found nowhere else, so counting it by
  // mistake would move all three figures: 4 processes, 5 entities and an fte of 118.25.
  PutRaw(id, {"B", "P9", "IGS", "LB9", 100}, {{"active", Value("N")}});
  PutRaw(id, {"C", "P1", "Systems", "LC1", 3}, {{"pfpcritical", Value("Y")}, {"cefcritical", Value("Y")}});

  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    // B first: its largest pair holds 7 records, although it supplies one process.
    const std::string s = set;
    // Count is the number of distinct parent processes, while the order follows records: B's P3
    // has 7 against 5 for A's P1, so B with Count 1 precedes A with Count 2.
    EXPECT_EQ(Call(s + "suppliercountries", R"({"Pfpcritical":"N"})").body,
              R"([{"Count":1,"_id":"B"},{"Count":2,"_id":"A"}])")
        << set;
    EXPECT_EQ(Call(s + "suppliercountries", R"({"critical":"N"})").body,
              R"([{"Count":1,"_id":"C"}])")
        << set;

    // The figures from a plain fold over the active records.
    for (const std::string& body : {std::string("{}"), std::string(R"({"SupplierCountry":"A"})"),
                                    std::string(R"({"Pfpcritical":"N"})")}) {
      // Sets make the fold count distinct names, while fte is summed over every matching record.
      std::set<std::string> parents, legals;
      double fte = 0;
      for (const M& d : Docs("RawOCIRTranche", M{{"active", Value("Y")}})) {
        // The fold tells the filtered body apart by the quoted "A" in its text. For A it gives 2
        // processes, 2 entities and 13.5. The Pfpcritical body passes through unfiltered here, so
        // the summary is expected to give the same figures for it as for "{}".
        if (body.find("\"A\"") != std::string::npos && d.GetString("suppliercountry") != "A") continue;
        parents.insert(d.GetString("parentprocessname"));
        legals.insert(d.GetString("supplierlegalentity"));
        fte += Num(d.Get("servicefte"));
      }
      M got = Map(s + "summary", body);
      EXPECT_EQ(got.GetInt("TotalTrx"), std::int64_t(parents.size())) << set << body;
      EXPECT_EQ(got.GetInt("NoOfSupplier"), std::int64_t(legals.size())) << set << body;
      EXPECT_DOUBLE_EQ(Num(got.Get("fte")), fte) << set << body;
      // The figures carry a lower-case "isError", unlike the "IsError" of the failure envelope
      // that Err reads.
      EXPECT_EQ(toolkit::JsonString(got.Get("isError")), "false");
    }
    // A filter that matches nothing still answers all the figures, as zeros, with isError set to
    // true.
    EXPECT_EQ(Call(s + "summary", R"({"SupplierCountry":"none"})").body,
              R"({"NoOfSupplier":0,"TotalTrx":0,"fte":0,"isError":true})");
    // A list sent for a text: the failure record, no figures.
    M env = Map(s + "summary", R"({"SupplierCountry":["A"]})");
    EXPECT_TRUE(Err(env)) << set;
    // rfind with position 0 tests for a prefix: it returns 0 if the text starts with the given
    // words and npos otherwise. The decoder's own wording after the prefix is left open.
    EXPECT_EQ(env.GetString("Message").rfind("Payload Decode Error: ", 0), 0u);
    EXPECT_EQ(env.GetString("Action"), "");
    EXPECT_TRUE(env.Get("Data").IsNil());
  }

  // Records per supplier type, largest first; the copy has no such route.
  EXPECT_EQ(Call("ociranalysis/suppliertype", "{}").body,
            R"([{"Count":7,"_id":"FMI_TPS"},{"Count":5,"_id":"IGS"},{"Count":3,"_id":"Teams"},{"Count":1,"_id":"Systems"}])");
}

// Checks the cells of the process table. P1~P1.1 has IGS records from two receiver countries and
// one FMI_TPS record, so its row reads IGS 2, TPS 1, Total 3.
TEST_F(BreakdownTest, ProcessDrillDownBySupplierType) {
  int id = 0;
  // Both SLA fields are derived from the process name, so the SLA level check below can work out
  // the description from the id alone: "SP1.1" goes with "d~P1.1".
  auto put = [&](const std::string& rc, const std::string& parent, const std::string& proc,
                 const std::string& type) {
    PutRaw(id, {"A", parent, type, "LA"},
           {{"receivercountry", Value(rc)}, {"processname", Value(proc)},
            {"slaid", Value("S" + proc)}, {"sladescription", Value("d~" + proc)}});
  };
  put("KENYA", "P1", "P1.1", "IGS");
  put("UGANDA", "P1", "P1.1", "IGS");
  put("KENYA", "P1", "P1.1", "FMI_TPS");
  put("KENYA", "P1", "P1.2", "TPS");
  put("UGANDA", "P2", "P2.1", "Teams");

  // Fold: per (parent~process, type) the distinct receiver countries.
  std::map<std::string, std::set<std::string>> oracle;
  for (const M& d : Docs("RawOCIRTranche")) {
    // A key looks like "P1~P1.1|IGS". Its set holds KENYA and UGANDA, so the expected cell is 2,
    // and a repeated country would not raise it.
    oracle[d.GetString("parentprocessname") + "~" + d.GetString("processname") + "|" +
           d.GetString("suppliertype")]
        .insert(d.GetString("receivercountry"));
  }
  auto cell = [&](const std::string& key, const std::string& type) {
    // Uses find rather than operator[], so asking for a cell without records gives 0 and leaves
    // the oracle unchanged.
    auto it = oracle.find(key + "|" + type);
    return std::int64_t(it == oracle.end() ? 0 : it->second.size());
  };
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    M env = Map(std::string(set) + "processnamesuppliertype", R"({"LevelProcess":"bylevel2"})");
    ASSERT_FALSE(Err(env)) << env.GetString("Message");
    const M data = env.Get("Data").ToMap();
    List recs = L(data.Get("Records"));
    EXPECT_EQ(data.GetInt("Count"), 3);
    // One row each for P1~P1.1, P1~P1.2 and P2~P2.1. P1~P1.2 has just a record of type "TPS", yet
    // it keeps its row with zeros in the cells.
    ASSERT_EQ(recs.size(), 3u);
    for (const Value& v : recs.items()) {
      const M r = v.ToMap();
      // Rows are matched to the oracle by their own key, so the check does not depend on the order
      // in which they arrive.
      const std::string key = r.GetString("Parentprocess") + "~" + r.GetString("Processname");
      EXPECT_EQ(r.GetInt("IGS"), cell(key, "IGS")) << key;
      EXPECT_EQ(r.GetInt("TPS"), cell(key, "FMI_TPS")) << key;  // "TPS" counts nowhere
      EXPECT_EQ(r.GetInt("Teams"), cell(key, "Teams")) << key;
      EXPECT_EQ(r.GetInt("Total"), r.GetInt("IGS") + r.GetInt("TPS") + r.GetInt("Teams") +
                                       r.GetInt("Systems"));
      // At level 2 the service description has no value, but the field is still part of the row's
      // 16 keys.
      EXPECT_EQ(r.GetString("Servicedesc"), "");
      EXPECT_EQ(r.Keys().size(), 16u);
    }
    // With one receiver country every cell is 0 or 1.
    env = Map(std::string(set) + "processnamesuppliertype",
              R"({"LevelProcess":"bylevel2","ReceiverCountry":"KENYA"})");
    for (const Value& v : L(env.Get("Data").ToMap().Get("Records")).items()) {
      for (const char* c : {"IGS", "TPS", "Teams", "Systems"}) {
        EXPECT_LE(v.ToMap().GetInt(c), 1) << c;
      }
    }
    // SLA level: a description holding "~" stays whole beside its SLA.
    env = Map(std::string(set) + "processnamesuppliertype", R"({"LevelProcess":"bylevel4"})");
    // Without this check an empty answer would skip the loop below and the test would pass without
    // comparing anything.
    ASSERT_FALSE(L(env.Get("Data").ToMap().Get("Records")).empty());
    for (const Value& v : L(env.Get("Data").ToMap().Get("Records")).items()) {
      const std::string id = v.ToMap().GetString("Slaid");
      ASSERT_EQ(id.rfind("S", 0), 0u) << id;
      // Dropping the leading "S" gives back the process name. Had the description been split at
      // its "~", the "d~" part would not come back whole.
      EXPECT_EQ(v.ToMap().GetString("Sladescription"), "d~" + id.substr(1));
    }
    // A level outside the table sorts on the empty field name: refused.
    env = Map(std::string(set) + "processnamesuppliertype", R"({"LevelProcess":"ByLevel2"})");
    EXPECT_TRUE(Err(env));
    EXPECT_EQ(env.GetString("Message").rfind("115. ", 0), 0u) << env.GetString("Message");
    EXPECT_TRUE(env.Get("Data").IsNil());
    env = Map(std::string(set) + "processnamesuppliertype", "not json");
    EXPECT_EQ(env.GetString("Message").rfind("Payload Decode Error: ", 0), 0u);
    // A body that cannot be decoded keeps the action "Get Data" on this route, whereas the summary
    // route answers an empty action for its decode failure.
    EXPECT_EQ(env.GetString("Action"), "Get Data");
  }
}

// Here the cells count records, not distinct countries: three IGS records from the same country A
// give IGS 3. With the two FMI_TPS records, shown under TPS, the Total is 5.
TEST_F(BreakdownTest, SupplierNamesBySupplierType) {
  int id = 0;
  for (int i = 0; i < 3; ++i) PutRaw(id, {"A", "P", "IGS", "L"}, {{"suppliername", Value("Zeta Services")}});
  for (int i = 0; i < 2; ++i) PutRaw(id, {"A", "P", "FMI_TPS", "L"}, {{"suppliername", Value("Zeta Services")}});
  // The type "TPS" belongs to no column, so this supplier gets a row of zeros. The expected text
  // also shows that rows are not ordered by Total, since this 0 stands before the 1 of the blank
  // name.
  PutRaw(id, {"A", "P", "TPS", "L"}, {{"suppliername", Value("Alpha Services")}});
  // No supplier name is passed for this record. It is expected under an empty Processname and
  // still counts in Teams and Total.
  PutRaw(id, {"A", "P", "Teams", "L"});
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    M env = Map(std::string(set) + "suppliernamesuppliertype", "{}");
    EXPECT_EQ(toolkit::JsonString(env.Get("Data")),
              R"({"Count":3,"Records":[)"
              R"({"IGS":3,"Processname":"Zeta Services","Systems":0,"TPS":2,"Teams":0,"Total":5},)"
              R"({"IGS":0,"Processname":"Alpha Services","Systems":0,"TPS":0,"Teams":0,"Total":0},)"
              R"({"IGS":0,"Processname":"","Systems":0,"TPS":0,"Teams":1,"Total":1}]})")
        << set;
    env = Map(std::string(set) + "suppliernamesuppliertype", R"({"SupplierCountry":"none"})");
    // No match gives an empty array with Count 0, not a null.
    EXPECT_EQ(toolkit::JsonString(env.Get("Data")), R"({"Count":0,"Records":[]})");
  }
}

TEST_F(BreakdownTest, DetailChartLabelsAndLiteralPrefix) {
  int id = 0;
  // Candidates for the prefix "AB (x". The first two start with exactly that text; "ABB x" lacks
  // the space and parenthesis, "AB (y" differs in its last character and "ab (x" in case. The
  // unclosed parenthesis would be an invalid group if the text were used as a regular expression.
  for (const char* pf : {"AB (x) - Cash", "AB (xy", "ABB x", "AB (y", "ab (x"}) {
    PutRaw(id, {"A", "P1", "IGS", "L"},
           {{"productfunction", Value(pf)}, {"categoryname_", Value("Transaction Banking")},
            {"functionname", Value("Payments Team")}});
  }
  // The category begins with its dash, so the part before it is empty and the label becomes "" + "
  // - " + " P2 ". The spaces around the process name must survive.
  PutRaw(id, {"A", " P2 ", "IGS", "L"}, {{"categoryname_", Value("-Retail")}});
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    // A multiset ignores the order of the rows but still shows a label that comes back twice,
    // which a plain set would hide.
    std::multiset<std::string> got;
    // The entries of the list are alternatives: "zzz" matches nothing and does not stop "AB (x"
    // from matching. The labels are then built from the product function, cut before its dash: "AB
    // (x) - Cash" gives "AB (x) - P1".
    const List got1 = Rows(std::string(set) + "getdetailchart",
                               R"({"Productfunction":["zzz","AB (x"]})");
    for (const Value& v : got1.items()) {
      got.insert(v.ToMap().Get("_id").ToMap().GetString("Parentprocessname"));
    }
    EXPECT_EQ(got, (std::multiset<std::string>{"AB (x) - P1", "AB (xy - P1"})) << set;
    // Emptied for reuse, since labels of the first request would otherwise count in the second.
    // Without a product function the label uses the category, and the five records of P1 fall into
    // one row.
    got.clear();
    const List got2 = Rows(std::string(set) + "getdetailchart", "{}");
    for (const Value& v : got2.items()) {
      got.insert(v.ToMap().Get("_id").ToMap().GetString("Parentprocessname"));
    }
    EXPECT_EQ(got, (std::multiset<std::string>{"Transaction Banking - P1", " -  P2 "})) << set;
    // The stored name is "Payments Team", so the filter on the function name is expected to
    // respect case.
    EXPECT_EQ(Rows(std::string(set) + "getdetailchart", R"({"Functionname":"payments team"})").size(), 0u);
  }
}

TEST_F(BreakdownTest, ModalGroupsKeepTheirTextsApartInEitherOrder) {
  // Supplying sides that a plain concatenation merges ("AB" + "C" and
  // "A" + "BC"), stored in one order under parent "PA" and in the reverse
  // order under "PB".
  struct G {
    // sc is stored as the supplier country, sle as the supplier legal entity and sla as the SLA
    // id.
    std::string sc, sle, sla;
  };
  // Expected per side: ("AB", "C") has SLA1 and SLA3, so 2, and ("A", "BC") has SLA2 twice, so 1.
  // Joined as "ABC" they would become one group with 3 SLA ids. The sides alternate, so equal keys
  // are not stored next to each other.
  const std::vector<G> groups = {{"AB", "C", "SLA1"}, {"A", "BC", "SLA2"}, {"AB", "C", "SLA3"}, {"A", "BC", "SLA2"}};
  int id = 0;
  for (const char* parent : {"PA", "PB"}) {
    std::vector<G> order = groups;
    // Reversing puts the other side's record first, so a mix-up that depends on which group is met
    // first shows under at least one parent.
    if (std::string(parent) == "PB") std::reverse(order.begin(), order.end());
    for (const G& g : order) {
      PutRaw(id, {g.sc, parent, "IGS", g.sle},
             {{"processname", Value("Q")}, {"slaid", Value(g.sla)}, {"contractid", Value("K")}});
    }
  }
  // Oracle: distinct SLA ids per supplying side.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> slas;
  // The pair keeps both texts separate, so the oracle itself cannot merge the two sides.
  for (const G& g : groups) slas[{g.sc, g.sle}].insert(g.sla);
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    for (const char* parent : {"PA", "PB"}) {
      SCOPED_TRACE(std::string(set) + parent);
      M env = Map(std::string(set) + "modalprocessname", std::string(R"({"Parentprocessname":")") + parent + R"("})");
      ASSERT_FALSE(Err(env)) << env.GetString("Message");
      const List recs = L(env.Get("Data").ToMap().Get("Records"));
      ASSERT_EQ(recs.size(), slas.size());
      for (const Value& v : recs.items()) {
        const M r = v.ToMap();
        const auto key = std::make_pair(r.GetString("suppliercountry"), r.GetString("supplierlegalentity"));
        // This must stop the test before slas[key] is read: operator[] would insert an empty set
        // for an unknown key and change slas.size(), which later passes rely on.
        ASSERT_TRUE(slas.count(key)) << key.first << "/" << key.second;
        EXPECT_EQ(r.GetInt("sla"), static_cast<std::int64_t>(slas[key].size())) << key.first;
        // The records all carry contract id "K", so each side counts one contract however many SLA
        // ids it has.
        EXPECT_EQ(r.GetInt("contract"), 1) << key.first;
        EXPECT_EQ(r.GetInt("levelthree"), 1) << key.first;
      }
    }
  }
}

// Compares the process and third-level modals with sets folded from the stored records, and the
// SLA and contract modals with known ids and counts.
TEST_F(BreakdownTest, ModalsAgreeWithAnIndependentFold) {
  int id = 0;
  struct Svc {
    std::string proc, service, sla, contract, doi;
  };
  // Q1 has 2 services, 2 SLA ids and 2 contracts. Q2 has one service whose SLA ids are the text
  // "NULL" and the empty text, and its doi is a lower-case "y".
  const std::vector<Svc> rows = {
      {"Q1", "S1", "SLA1", "C1", "Y"}, {"Q1", "S2", "SLA1", "C2", "Y"},
      {"Q1", "S2", "SLA2", "C2", "Y"}, {"Q2", "S3", "NULL", "NULL", "y"},
      {"Q2", "S3", "", "C3", "y"},
  };
  for (const Svc& s : rows) {
    PutRaw(id, {"A", "P", "IGS", "L"},
           {{"processname", Value(s.proc)}, {"servicedescription", Value(s.service)},
            {"slaid", Value(s.sla)}, {"contractid", Value(s.contract)}, {"doi", Value(s.doi)},
            {"receivercountry", Value("KENYA")}, {"sladescription", Value("about " + s.sla)}});
  }
  // Q3 is given no service, contract or doi, which checks that a process with fields left out
  // still forms a row.
  PutRaw(id, {"A", "P", "IGS", "L"}, {{"processname", Value("Q3")}, {"slaid", Value("SLA9")}});
  // The fold: per level-2 process the distinct services, SLA and contract ids.
  std::map<std::string, std::set<std::string>> l3, sla, ctr, grp3;
  std::map<std::string, std::set<std::string>> sla3;
  std::set<std::string> combos;
  for (const M& d : Docs("RawOCIRTranche")) {
    const std::string p = d.GetString("processname");
    l3[p].insert(d.GetString("servicedescription"));
    // The text "NULL" and the empty text count as two different ids, so Q2 is expected to show 2
    // SLA ids in the process modal, although the SLA modal leaves "NULL" out.
    sla[p].insert(d.GetString("slaid"));
    ctr[p].insert(d.GetString("contractid"));
    // Keyed by process and service, so "Q1/S2" holds SLA1 and SLA2 while "Q1/S1" holds SLA1 alone.
    sla3[p + "/" + d.GetString("servicedescription")].insert(d.GetString("slaid"));
    combos.insert(p + d.GetString("servicedescription") + "|" + d.GetString("slaid") + "|" +
                  d.GetString("contractid") + "|" + d.GetString("doi"));
  }
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    // An empty list sets no condition on the receiver country, so all three processes are
    // expected.
    M env = Map(std::string(set) + "modalprocessname", R"({"ReceiverCountry":[]})");
    ASSERT_FALSE(Err(env)) << set;
    List recs = L(env.Get("Data").ToMap().Get("Records"));
    ASSERT_EQ(recs.size(), 3u);
    for (const Value& v : recs.items()) {
      const M r = v.ToMap();
      const std::string p = r.GetString("processname");
      EXPECT_EQ(r.GetInt("levelthree"), std::int64_t(l3[p].size())) << p;
      EXPECT_EQ(r.GetInt("sla"), std::int64_t(sla[p].size())) << p;
      EXPECT_EQ(r.GetInt("contract"), std::int64_t(ctr[p].size())) << p;
      // doi comes back as the text "1" or "0". The upper-case "Y" of Q1 gives "1"; the lower-case
      // "y" of Q2 gives "0".
      EXPECT_EQ(r.GetString("doi"), p == "Q1" ? "1" : "0") << p;
    }
    env = Map(std::string(set) + "modalthirdlevel", R"({"Leveltwo":"Q1"})");
    const M data = env.Get("Data").ToMap();
    // Q1 has three group rows, S1 with SLA1 and S2 with SLA1 and SLA2, but two services. Count and
    // the length of Records therefore differ: 3 against 2.
    EXPECT_EQ(data.GetInt("Count"), 3);  // the group rows, not the services
    ASSERT_EQ(L(data.Get("Records")).size(), 2u);
    for (const Value& v : L(data.Get("Records")).items()) {
      const M r = v.ToMap();
      EXPECT_EQ(r.GetInt("sla"), std::int64_t(sla3["Q1/" + r.GetString("servicedescription")].size()));
      // Each record here stands for a single service, so the count of services is left out
      // altogether rather than set to 0.
      EXPECT_FALSE(r.Has("levelthree"));
    }

    // SLA modal: never an id "NULL"; one row per distinct six-field combination.
    env = Map(std::string(set) + "modalsla", "{}");
    std::set<std::string> ids;
    for (const Value& v : L(env.Get("Data").ToMap().Get("Records")).items()) {
      const M i = v.ToMap().Get("_id").ToMap();
      EXPECT_NE(i.GetString("slaid"), "NULL");
      ids.insert(i.GetString("slaid"));
    }
    EXPECT_EQ(ids, (std::set<std::string>{"SLA1", "SLA2", "", "SLA9"})) << set;
    // The two SLA1 records differ in service and contract but fall into one row, so the count is
    // SLA1, SLA2, the empty id and SLA9: 4 rows rather than 5.
    EXPECT_EQ(env.Get("Data").ToMap().GetInt("Count"), 4);
    env = Map(std::string(set) + "modalcontract", R"({"Levelthree":"S2"})");
    // Two records belong to service S2 and both name contract C2, so they make one row.
    EXPECT_EQ(toolkit::JsonString(env.Get("Data").ToMap().Get("Count")), "1");
  }
}

// The SLA modal over rows as the import stores them: the parent reference
// is read from the extract's own column name and answered under the
// modal's ("slaparentreference"), never blank.
TEST_F(BreakdownTest, SlaModalGivesTheParentReferenceOfImportedRows) {
  namespace eng = edition::engines;
  const eng::ImportSettings& s = live::LiveImportSettings();
  // The kind is chosen by file name and supplies the column list used below. The result is
  // dereferenced at once, so the live settings must know a kind for this name.
  const eng::UploadKind& dv = *eng::FindKind(s, "DV_x.txt");
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> texts;
    // Builds one text per column in the order of dv.columns, because the fields handed to BuildRow
    // carry no names and are matched by position. Columns without a special value get their own
    // name and the row number, which makes a value taken from a wrong column easy to recognise.
    for (const std::string& c : dv.columns) {
      texts.push_back(c == "Slaparentreference" ? "SLAP" + std::to_string(i)
                      : c == "slaid"             ? "SLA" + std::to_string(i)
                      : c == "active"            ? std::string("Y")
                                                 : c + "-" + std::to_string(i));
    }
    // The views point into texts, so texts must stay alive and unchanged until BuildRow has
    // returned.
    const std::vector<std::string_view> fields(texts.begin(), texts.end());
    Put("RawOCIRTranche", eng::BuildRow(s, dv.columns, "DV_x.txt", fields));
  }
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    SCOPED_TRACE(set);
    const M env = Map(std::string(set) + "modalsla", "{}");
    std::map<std::string, std::string> parentOf;
    for (const Value& v : chartstest::L(env.Get("Data").ToMap().Get("Records")).items()) {
      const M id = v.ToMap().Get("_id").ToMap();
      // Each SLA has its own parent, so a blank, a constant or a value from another row would all
      // break the comparison below.
      parentOf[id.GetString("slaid")] = id.GetString("slaparentreference");
    }
    EXPECT_EQ(parentOf, (std::map<std::string, std::string>{{"SLA0", "SLAP0"}, {"SLA1", "SLAP1"}, {"SLA2", "SLAP2"}}));
  }
}

// The modals write their records out as the answer goes, in the very text
// of the envelope built whole from the same grouped read and fold.
TEST_F(BreakdownTest, ModalsAreStreamedInTheTextOfTheEnvelopeBuiltWhole) {
  namespace a = edition::analysis;
  int id = 0;
  // The differing remainders spread 40 records over many combinations of process, service and
  // contract. Every sixth record stores its SLA id as an integer instead of a text, and the
  // descriptions hold angle brackets, so the comparison also covers mixed types and characters
  // that a JSON writer may escape.
  for (int i = 0; i < 40; ++i) {
    PutRaw(id, {i % 3 ? "A" : "B", "P" + std::to_string(i % 2), i % 4 ? "IGS" : "Teams", "L"},
           {{"processname", Value("Q" + std::to_string(i % 5))},
            {"servicedescription", Value("S" + std::to_string(i % 7))},
            {"slaid", i % 6 ? Value("SLA" + std::to_string(i % 4)) : Value(std::int64_t(i))},
            {"contractid", Value("C" + std::to_string(i % 3))},
            {"doi", Value(i % 2 ? "Y" : "N")},
            {"receivercountry", Value(i % 2 ? "KENYA" : "INDIA")},
            {"sladescription", Value("about <" + std::to_string(i % 4) + ">")}});
  }
  a::FilterModalThirdLevel q1;
  q1.Leveltwo = "Q1";
  a::FilterModalThirdLevel none;
  // Matches no record, so the text of an empty answer is compared as well.
  none.Leveltwo = "no such process";
  a::FilterModalSLAContract s2;
  s2.Levelthree = "S2";
  struct Case {
    std::string route, body;
    a::BreakdownConditions conditions;
    // A reference, so the vector returned by the group function has to outlive the table of cases.
    const std::vector<std::string>& group;
    int fold;  // -1 the rows as they come, 0 process name, 1 third level
  };
  // Each case pairs a request with the conditions and group fields that should lead to the same
  // read. The body and the filter struct must agree: {"Leveltwo":"Q1"} goes with q1, and "{}" with
  // a default struct.
  const std::vector<Case> cases = {
      {"modalprocessname", "{}",
       a::BuildBreakdown(a::kModalProcessNameTerms, a::Fields(a::FilterModalProcessName{})),
       a::ModalProcessGroup(), 0},
      {"modalthirdlevel", R"({"Leveltwo":"Q1"})", a::BuildBreakdown(a::kModalThirdLevelTerms, a::Fields(q1)),
       a::ModalProcessGroup(), 1},
      {"modalthirdlevel", R"({"Leveltwo":"no such process"})",
       a::BuildBreakdown(a::kModalThirdLevelTerms, a::Fields(none)), a::ModalProcessGroup(), 1},
      {"modalsla", "{}", a::BuildBreakdown(a::kModalSLATerms, a::Fields(a::FilterModalSLAContract{})),
       a::ModalSLAGroup(), -1},
      {"modalcontract", R"({"Levelthree":"S2"})", a::BuildBreakdown(a::kModalContractTerms, a::Fields(s2)),
       a::ModalContractGroup(), -1},
  };
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(set + c.route + " " + c.body);
      const Answer got = Call(set + c.route, c.body);
      ASSERT_EQ(got.status, 200);
      EXPECT_TRUE(got.streamed);
      EXPECT_FALSE(got.cut);
      // Runs the grouped read directly, without the route. The texts are compared character for
      // character, so both reads must also give the rows in the same order.
      const a::Rows rows = a::Grouped(*base_, "RawOCIRTranche", c.conditions.filters, {}, c.group);
      ASSERT_TRUE(rows) << rows.Failure(true);
      // The SLA and contract modals take the rows as they are and count them; the other two pass
      // them through FoldModal, whose flag selects the third level.
      const Value built =
          c.fold < 0 ? Value(M{{"Count", Value(std::int64_t(rows.rows.size()))}, {"Records", Value(rows.rows)}})
                     : a::FoldModal(rows.rows, c.fold == 1, /*joinedKeys=*/false);
      // The body must parse as a whole first, because the checks after it look at parts of the
      // text and would not notice a broken end.
      ASSERT_TRUE(got.json.AsMap()) << got.body.substr(0, 200);
      EXPECT_FALSE(Err(got.json.ToMap()));
      // The envelope's fields in their declared order, the data in its place.
      const std::string data = "\"Data\":" + toolkit::JsonString(built) + ",\"StartTime\":";
      EXPECT_NE(got.body.find(data), std::string::npos) << got.body.substr(0, 300);
      // Total stays 0 in the envelope even when there are rows; their number is in the Count
      // inside Data.
      EXPECT_EQ(got.body.rfind("{\"IsError\":false,\"Message\":\"Get Data Success\",\"Total\":0,", 0), 0u)
          << got.body.substr(0, 300);
    }
  }
}

TEST_F(BreakdownTest, ReceiverCategoryAndLevelCharts) {
  // Twelve categories in the master filter: category k holds k parent processes.
  for (int k = 1; k <= 12; ++k) {
    for (int p = 0; p < k; ++p) {
      Put("MasterFilter", M{{"_id", Value("m" + std::to_string(k) + "_" + std::to_string(p))},
                            {"active", Value("Y")},
                            {"categoryname_", Value("Cat" + std::to_string(k))},
                            {"parentprocessname", Value("P" + std::to_string(p))}});
    }
  }
  std::map<std::string, std::set<std::string>> parents;
  for (const M& d : Docs("MasterFilter")) parents[d.GetString("categoryname_")].insert(d.GetString("parentprocessname"));
  List first = Rows("ociranalysis/receivercategory", "{}");
  ASSERT_EQ(first.size(), 12u);
  for (const Value& v : first.items()) {
    EXPECT_EQ(v.ToMap().GetInt("Count"), std::int64_t(parents[v.ToMap().GetString("_id")].size()));
  }
  List copy = Rows("widgetduplicate/receivercategory", "{}");
  // The copy stops at ten entries. Which ten is not checked, just that each carries the right
  // count for its category.
  ASSERT_EQ(copy.size(), 10u);
  for (const Value& v : copy.items()) {
    EXPECT_EQ(v.ToMap().GetInt("Count"), std::int64_t(parents[v.ToMap().GetString("_id")].size()));
  }

  // Level by country: A has one process in 5 documents and one in 1; B three in 4 each.
  int n = 0;
  // Stores a document whose fields all sit inside its _id. The running number n keeps ids apart
  // when the other fields are equal, as with the four documents per process of B, which would
  // otherwise share one id.
  auto lvl = [&](const std::string& coll, M id) {
    id.Set("n", Value(n));
    Put(coll, M{{"_id", Value(id)}});
    ++n;
  };
  for (int i = 0; i < 5; ++i) {
    lvl("_biggestsupplier_levelprocess", M{{"suppliercountry", Value("A")}, {"parentprocessname", Value("X")},
                                           {"supplierlegalentity", Value("LA")}, {"functionname", Value("F" + std::to_string(i))}});
  }
  lvl("_biggestsupplier_levelprocess", M{{"suppliercountry", Value("A")}, {"parentprocessname", Value("Y")},
                                         {"supplierlegalentity", Value("LB")}, {"functionname", Value("F0")}});
  for (const char* p : {"P", "Q", "R"}) {
    for (int i = 0; i < 4; ++i) {
      lvl("_biggestsupplier_levelprocess", M{{"suppliercountry", Value("B")}, {"parentprocessname", Value(p)},
                                             {"supplierlegalentity", Value("LC")}, {"pfpcritical", Value("Y")}});
    }
  }
  // The page lists the larger Count first, B with 3 before A with 2. The copy expects A first; A's
  // largest process holds 5 documents against 4 for each of B's.
  EXPECT_EQ(Call("ociranalysis/levelbycountry", "{}").body, R"([{"Count":3,"_id":"B"},{"Count":2,"_id":"A"}])");
  EXPECT_EQ(Call("widgetduplicate/levelbycountry", "{}").body, R"([{"Count":2,"_id":"A"},{"Count":3,"_id":"B"}])");
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    std::map<std::string, std::int64_t> got;
    // Once a country is chosen the rows move down a level to its legal entities: LA has process X
    // and LB has process Y, one each.
    const List got3 = Rows(std::string(set) + "levelbycountry", R"({"SupplierCountry":["A"]})");
    for (const Value& v : got3.items()) {
      got[v.ToMap().GetString("_id")] = v.ToMap().GetInt("Count");
    }
    EXPECT_EQ(got, (std::map<std::string, std::int64_t>{{"LA", 1}, {"LB", 1}})) << set;
    // Adding the legal entity goes one level further, to functions: LA has F0 to F4, so 5 rows,
    // and LB's document stays out.
    EXPECT_EQ(Rows(std::string(set) + "levelbycountry",
                   R"({"SupplierCountry":["A"],"SupplierLegalEntity":["LA"]})").size(), 5u);
    // Just the documents of country B carry pfpcritical "Y", so one row is left.
    EXPECT_EQ(Rows(std::string(set) + "levelbycountry", R"({"Pfpcritical":["Y"]})").size(), 1u);
  }
  // Documents without the dimension field form one null entry in both sets.
  lvl("_biggestsupplier_levelprocess", M{{"parentprocessname", Value("Z")}});
  for (const char* set : {"ociranalysis/", "widgetduplicate/"}) {
    int nulls = 0;
    const List got4 = Rows(std::string(set) + "levelbycountry", "{}");
    for (const Value& v : got4.items()) {
      if (v.ToMap().Get("_id").IsNil()) ++nulls;
    }
    EXPECT_EQ(nulls, 1) << set;
  }

  // Category by product function: the copy folds product-function families.
  for (const char* pf : {"Cash - Payments", "Cash - Collections"}) {
    for (const char* p : {"P1", "P2"}) {
      lvl("_biggestconsumer_levelprocess", M{{"categoryname_", Value("Retail Products")},
                                             {"productfunction", Value(pf)}, {"parentprocessname", Value(p)}});
    }
  }
  lvl("_biggestconsumer_levelprocess", M{{"categoryname_", Value("Retail Products")},
                                         {"productfunction", Value("trade")}, {"parentprocessname", Value("P1")}});
  lvl("_biggestconsumer_levelprocess", M{{"categoryname_", Value("Other")},
                                         {"productfunction", Value("X")}, {"parentprocessname", Value("P1")}});
  const std::string body = R"({"Categoryname":["Retail Products"]})";
  std::map<std::string, std::int64_t> got;
  const List got5 = Rows("ociranalysis/receivercategoryproduct", body);
  for (const Value& v : got5.items()) {
    // The page gives each label and each number under two names, and both must agree.
    EXPECT_EQ(v.ToMap().GetString("_id"), v.ToMap().GetString("Country"));
    EXPECT_EQ(v.ToMap().GetInt("Count"), v.ToMap().GetInt("Value"));
    got[v.ToMap().GetString("Country")] = v.ToMap().GetInt("Count");
  }
  EXPECT_EQ(got, (std::map<std::string, std::int64_t>{
                     {"Cash - Payments", 2}, {"Cash - Collections", 2}, {"trade", 1}}));
  // The family adds up the counts of its members instead of counting distinct processes again: P1
  // and P2 occur under both Cash functions, so Cash is 2 + 2 = 4. By category the same processes
  // count once, so Retail Products is 2.
  EXPECT_EQ(Call("widgetduplicate/receivercategoryproduct", body).body,
            R"([{"Country":"Cash","Value":4,"Count":4},{"Country":"trade","Value":1,"Count":1}])");
  // By category: distinct parent processes.
  EXPECT_EQ(Call("widgetduplicate/receivercategoryproduct", "{}").body,
            R"([{"Country":"Retail Products","Value":2,"Count":2},{"Country":"Other","Value":1,"Count":1}])");
}

// Runs four stages in order: no cursor, a fetch that fails midway, then bodies that do not decode,
// and a refused filter. The order matters because later checks index the log records left by
// earlier calls.
TEST_F(BreakdownTest, FailureAnswersPerRouteAndSet) {
  int id = 0;
  // Four distinct records per collection leave some unread when the fetch fails after two, and
  // give the count of 4 expected later where a filter is dropped.
  for (int i = 0; i < 4; ++i) {
    PutRaw(id, {"C" + std::to_string(i), "P" + std::to_string(i), "IGS", "L"},
           {{"processname", Value("Q" + std::to_string(i))}, {"slaid", Value("S" + std::to_string(i))},
            {"contractid", Value("K" + std::to_string(i))}, {"categoryname_", Value("Cat")}});
    Put("MasterFilter", M{{"_id", Value("m" + std::to_string(i))}, {"active", Value("Y")},
                          {"categoryname_", Value("Cat" + std::to_string(i))}, {"parentprocessname", Value("P")}});
    for (const char* coll : {"_biggestsupplier_levelprocess", "_biggestconsumer_levelprocess"}) {
      Put(coll, M{{"_id", Value(M{{"suppliercountry", Value("C" + std::to_string(i))},
                                  {"categoryname_", Value("Cat" + std::to_string(i))},
                                  {"parentprocessname", Value("P")}})}});
    }
  }
  // The records are stored before the connection is swapped. The wrapper goes around the original
  // connection, which is put back once the two fault stages are done.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  for (const char* c : {"RawOCIRTranche", "MasterFilter", "_biggestsupplier_levelprocess",
                        "_biggestconsumer_levelprocess"}) {
    faulty->NoCursor(c);
  }
  const std::string injected = testsupport::kInjectedNoCursor;
  // The summary failure is compared as a whole text: a zero start time and an empty action, where
  // the other routes answer the action "Get Data".
  const std::string kNoCursorZeroEnvelope =
      R"({"IsError":true,"Message":"109. Cursor Not initialized..","Total":0,"Data":null,)"
      R"("StartTime":"0001-01-01T00:00:00Z","Action":""})";
  // No cursor: the answer and, for an envelope, its message. No route
  // answers null or an empty list that would read as "no rows".
  struct Case {
    // A case with a body is compared as exact text and its message is ignored; a case with an
    // empty body has its envelope checked field by field. The page's modals pass on the injected
    // text itself, while their widget copies answer the "109." message.
    std::string route, body, message;
  };
  const std::vector<Case> noCursor = {
      {"ociranalysis/suppliercountries", "", "109. Cursor Not initialized.."},
      {"widgetduplicate/suppliercountries", "", "109. Cursor Not initialized.."},
      {"ociranalysis/suppliertype", "", "109. Cursor Not initialized.."},
      // The headline figures of no read are the error envelope, not zeros.
      {"ociranalysis/summary", kNoCursorZeroEnvelope, ""},
      {"widgetduplicate/summary", kNoCursorZeroEnvelope, ""},
      {"ociranalysis/getdetailchart", "", "109. Cursor Not initialized.."},
      {"widgetduplicate/getdetailchart", "", "109. Cursor Not initialized.."},
      {"ociranalysis/receivercategory", "", "109. Cursor Not initialized.."},
      {"widgetduplicate/receivercategory", "", "109. Cursor Not initialized.."},
      {"ociranalysis/levelbycountry", "", "109. Cursor Not initialized.."},
      {"widgetduplicate/levelbycountry", "", "109. Cursor Not initialized.."},
      {"ociranalysis/receivercategoryproduct", "", "109. Cursor Not initialized.."},
      {"widgetduplicate/receivercategoryproduct", "", "109. Cursor Not initialized.."},
      {"ociranalysis/processnamesuppliertype", "", "109. Cursor Not initialized.."},
      {"widgetduplicate/processnamesuppliertype", "", "109. Cursor Not initialized.."},
      {"ociranalysis/suppliernamesuppliertype", "", "109. Cursor Not initialized.."},
      {"widgetduplicate/suppliernamesuppliertype", "", "109. Cursor Not initialized.."},
      {"ociranalysis/modalprocessname", "", injected},
      {"widgetduplicate/modalprocessname", "", "109. Cursor Not initialized.."},
      {"ociranalysis/modalthirdlevel", "", injected},
      {"widgetduplicate/modalthirdlevel", "", "109. Cursor Not initialized.."},
      {"ociranalysis/modalsla", "", injected},
      {"widgetduplicate/modalsla", "", "109. Cursor Not initialized.."},
      {"ociranalysis/modalcontract", "", injected},
      {"widgetduplicate/modalcontract", "", "109. Cursor Not initialized.."},
  };
  for (const Case& c : noCursor) {
    Answer a = Call(c.route, "{}");
    EXPECT_EQ(a.status, 200) << c.route;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.route;
      continue;
    }
    const M env = a.json.ToMap();
    EXPECT_TRUE(Err(env)) << c.route;
    EXPECT_EQ(env.GetString("Message"), c.message) << c.route;
    EXPECT_EQ(env.GetString("Action"), "Get Data") << c.route;
    EXPECT_TRUE(env.Get("Data").IsNil()) << c.route;
  }
  for (const char* r : {"suppliercountries", "getdetailchart", "levelbycountry"}) {
    const auto logs = Logs(std::string("ociranalysis/") + r);
    // Each route has been called once so far, so exactly one log record is expected. The fetch
    // stage below relies on this when it reads the second record by index 1.
    ASSERT_EQ(logs.size(), 1u) << r;
    EXPECT_NE(logs[0].GetString("description").find("109. Cursor Not initialized.."), std::string::npos);
  }

  // Fetch failing after two rows: every route answers the failure and no
  // rows (the record keeps "115. "); the headline figures are the failure.
  faulty->Clear();
  for (const char* c : {"RawOCIRTranche", "MasterFilter", "_biggestsupplier_levelprocess",
                        "_biggestconsumer_levelprocess"}) {
    faulty->FailFetchAfter(c, 2);
  }
  const std::string fetch = std::string("115. ") + testsupport::kInjectedFetch;
  M env;
  for (const char* route :
       {"ociranalysis/suppliercountries", "ociranalysis/levelbycountry",
        "widgetduplicate/receivercategory", "ociranalysis/processnamesuppliertype",
        "ociranalysis/modalprocessname", "ociranalysis/modalthirdlevel", "ociranalysis/modalsla",
        "ociranalysis/modalcontract", "widgetduplicate/modalsla"}) {
    env = Map(route, "{}");
    EXPECT_TRUE(Err(env)) << route;
    EXPECT_EQ(env.GetString("Message"), fetch) << route;
    EXPECT_TRUE(env.Get("Data").IsNil()) << route;
  }
  EXPECT_NE(Logs("ociranalysis/suppliercountries")[1].GetString("description").find(fetch),
            std::string::npos);
  for (const char* figures : {"ociranalysis/summary", "widgetduplicate/summary"}) {
    const M fig = Map(figures, "{}");
    EXPECT_TRUE(Err(fig)) << figures;
    EXPECT_EQ(fig.GetString("Message"), fetch) << figures;
    // The two rows read before the failure must not appear as partial figures, so the field has to
    // be absent, not merely zero.
    EXPECT_FALSE(fig.Has("TotalTrx")) << figures;
  }
  // From here on the reads work again, so the remaining failures come from the request alone.
  base_->Ctx.Connection = conn_;

  // A body that is not JSON, per route and set.
  env = Map("ociranalysis/modalprocessname", "not json");
  EXPECT_EQ(env.GetString("Message").rfind("Payload Decode Error: ", 0), 0u);
  // The process modal answers an empty action for a bad body, while the third-level and SLA modals
  // below keep "Get Data".
  EXPECT_EQ(env.GetString("Action"), "");
  const auto logs = Logs("ociranalysis/modalprocessname");
  EXPECT_NE(logs.back().GetString("description").find(R"("message":"get modal process name")"),
            std::string::npos);
  for (const char* r : {"ociranalysis/modalthirdlevel", "ociranalysis/modalsla"}) {
    env = Map(r, "not json");
    EXPECT_TRUE(Err(env)) << r;
    EXPECT_EQ(env.GetString("Action"), "Get Data") << r;
    EXPECT_TRUE(env.Get("Data").IsNil()) << r;
  }
  for (const char* r : {"widgetduplicate/modalthirdlevel", "widgetduplicate/modalcontract"}) {
    env = Map(r, "not json");
    EXPECT_TRUE(Err(env)) << r;
    EXPECT_EQ(env.GetString("Message").rfind("Payload Decode Error: ", 0), 0u) << r;
    // These copies report the decode error and still fill Data: the read goes on without a filter,
    // and the four records form four rows. The page's modals answer no data for the same body.
    EXPECT_EQ(env.Get("Data").ToMap().GetInt("Count"), 4) << r;  // every active record
  }
  // Rows routes go on over every record; the record keeps the failure.
  EXPECT_EQ(Rows("ociranalysis/suppliercountries", "not json").size(), 4u);
  EXPECT_NE(Logs("ociranalysis/suppliercountries").back().GetString("description").find(
                "Payload Decode Error: "),
            std::string::npos);
  // A text sent where this route takes a list leaves the filter unapplied, so all four countries
  // come back. Had C1 been applied, a single row would remain.
  EXPECT_EQ(Rows("ociranalysis/levelbycountry", R"({"SupplierCountry":"C1"})").size(), 4u);

  // A list holding an operator document is refused before any read.
  env = Map("ociranalysis/suppliercountries", R"({"GPO":[{"$ne":"x"}]})");
  EXPECT_TRUE(Err(env));
  EXPECT_EQ(env.GetString("Message"), "115. cannot nest $ under $in");
  EXPECT_NE(Logs("ociranalysis/suppliercountries").back().GetString("description").find(
                "115. cannot nest $ under $in"),
            std::string::npos);
}

}  // namespace
