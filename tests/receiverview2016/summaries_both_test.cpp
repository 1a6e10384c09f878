// The receiver view's intra-group, in-entity and external summaries of both
// editions over one generated catalogue of summary groups, each answer
// compared byte for byte with the answer recorded in
// summaries_answers_<edition>.txt; and both editions' FTE maps against the
// sums of their rows. The catalogue holds the cases the two editions
// tell apart: "NULL" and missing SLA and contract ids, numeric and
// non-numeric ids, keys whose joined texts collide ("UK" + "X" and
// "UKX" + ""), the CEF flags and categories of both rules, DOI keys met
// twice, placeholder countries on each side and several supplier types.
//
// With OCIR_RECORD_SUMMARIES=1 in the environment the answers are written
// to the file instead (the test is then skipped).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "2016/webext/profile.h"
#include "live/controllers/receiverview.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/convert.h"
#include "toolkit/value.h"

namespace {

using toolkit::M;
using toolkit::Value;

// A small deterministic generator (the same catalogue on every run).
class Draw {
 public:
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  template <class T>
  const T& Of(const std::vector<T>& v) {
    return v[Next() % v.size()];
  }

 private:
  std::uint32_t state_ = 20161219u;
};

// A field that is absent in the document.
const Value kAbsent;

void SetUnlessAbsent(M& doc, const char* key, const Value& v) {
  if (!v.IsNil()) doc.Set(key, v);
}

// One summary group as the run's grouping steps write them.
M Group(Draw& d, int n, const char* type) {
  static const std::vector<Value> countries = {Value("KENYA"), Value("INDIA"), Value("UK"),
                                               Value("UKX"), Value("Dummy Country")};
  static const std::vector<Value> suppliers = {Value("KENYA"), Value("SINGAPORE"), Value("UK"),
                                               Value("Dummy Country Offshore")};
  static const std::vector<Value> legals = {Value("LE-A"), Value("LE-B"), Value("LE-AB"), Value("")};
  static const std::vector<Value> parents = {Value("X"), Value(""), Value("Pa"), Value("Pb")};
  static const std::vector<Value> services = {Value("svc 1"), Value("svc 2"), Value("svc 3")};
  static const std::vector<Value> processes = {Value("proc a"), Value("proc b")};
  static const std::vector<Value> functions = {Value("Product"), Value("Service"), kAbsent};
  static const std::vector<Value> categories = {Value("Transaction Banking"), Value("Retail Products"),
                                                Value("Other"), kAbsent};
  static const std::vector<Value> yesNo = {Value("Y"), Value("N"), Value("y")};
  static const std::vector<Value> flags = {Value("Y"), Value("N")};
  static const std::vector<Value> slas = {Value("S1"), Value("S2"), Value("NULL"), kAbsent, Value(7)};
  static const std::vector<Value> subgroups = {Value("10"), Value("11"), Value("abc"), kAbsent, Value(12)};
  static const std::vector<Value> contracts = {Value("100"), Value("101"), Value("NULL"), Value("x9"),
                                               kAbsent, Value(102)};
  static const std::vector<Value> refs = {Value("R1"), Value("R2"), Value(3)};
  static const std::vector<Value> dois = {Value("Y"), Value("N"), kAbsent};
  static const std::vector<Value> vendors = {Value("V1"), Value("V2"), Value("V3")};
  static const std::vector<Value> signatories = {Value("SIG-A"), Value("SIG-B")};
  static const std::vector<Value> contractFlags = {Value("Y"), Value("N"), kAbsent};

  M doc{{"_id", Value("g" + std::to_string(n))}, {"suppliertype", Value(type)}};
  doc.Set("receivercountry", d.Of(countries));
  doc.Set("receiverlegalentity", d.Of(legals));
  doc.Set("suppliercountry", d.Of(suppliers));
  doc.Set("supplierlegalentity", d.Of(legals));
  doc.Set("parentprocessname", d.Of(parents));
  doc.Set("servicedescription", d.Of(services));
  doc.Set("processname", d.Of(processes));
  doc.Set("productfunction", Value(d.Next() % 2 ? "PF1" : "PF2"));
  SetUnlessAbsent(doc, "functiontype", d.Of(functions));
  SetUnlessAbsent(doc, "categoryname_", d.Of(categories));
  doc.Set("cefcritical", d.Of(yesNo));
  doc.Set("pfpcritical", d.Of(flags));
  SetUnlessAbsent(doc, "subgroupid", d.Of(subgroups));
  SetUnlessAbsent(doc, "slaid", d.Of(slas));
  doc.Set("slainplace", d.Of(flags));
  doc.Set("slaocircompliant", d.Of(flags));
  SetUnlessAbsent(doc, "servicerefid", d.Of(refs));
  SetUnlessAbsent(doc, "doi", d.Of(dois));
  doc.Set("fte", Value(0.25 * static_cast<double>(d.Next() % 9)));
  doc.Set("count", Value(static_cast<std::int64_t>(1 + d.Next() % 5)));
  doc.Set("suppliername", d.Of(vendors));
  doc.Set("legalcontractsignatory", d.Of(signatories));
  SetUnlessAbsent(doc, "contractid", d.Of(contracts));
  for (const char* f : {"contractresolutioncritical", "contractavailable", "contractresolutionlangproofed",
                        "contractmeetspra"})
    SetUnlessAbsent(doc, f, d.Of(contractFlags));
  return doc;
}

// An edition, its summary routes and the bodies each is asked with.
struct Edition {
  std::string name;
  std::vector<std::string> routes;
};

const std::vector<std::string> kBodies = {
    "{}",
    R"({"Flag":"Receiver","ReceivingCountry":"KENYA"})",
    R"({"Flag":"Supplier","ReceivingCountry":"UK"})",
    R"({"Flag":"Receiver","LegalEntity":["LE-A","LE-AB"]})",
    R"({"Flag":"Supplier","LegalEntity":["SIG-A","LE-B"]})",
    R"({"Business":["Transaction Banking","Retail Products","Other"]})",
    R"({"ReceivingCountry":"UKX","Business":["Other"]})",
    R"({"Parentprocessname":["X",""],"Flag":"receiver"})",
    R"({"Suppliertype":"FMI"})",
};

const std::vector<Edition> kEditions = {
    {"live", {"summaryreceiverintragroup", "summaryreceivernew", "externalsummaryreceiver", "summaryfmi"}},
    {"2016", {"summaryreceiverintragroup", "summaryreceivernew", "externalsummaryreceiver"}},
};

// The recorded answers of an edition: a line with the route and body, then
// a line with the answer.
std::string AnswersFile(const std::string& edition) {
  return std::string(SUMMARY_ANSWERS_DIR) + "summaries_answers_" + edition + ".txt";
}

std::map<std::string, std::string> Recorded(const std::string& edition) {
  std::map<std::string, std::string> out;
  std::ifstream in(AnswersFile(edition));
  std::string key, answer;
  while (std::getline(in, key) && std::getline(in, answer)) out[key] = answer;
  return out;
}

class BothEditionsSummaries : public testsupport::RouteTest, public ::testing::WithParamInterface<Edition> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (GetParam().name == "live") {
      StartEditionRoutes(live::Profile(), nullptr, "/live/receiverview/");
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_), AppConfig()));
    } else {
      StartEditionRoutes(ed2016::Profile(), nullptr, "/2016/receiverview/");
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::ReceiverViewController>(base_), AppConfig()));
    }
    user_ = NewSession("pat", "pw-pat");
    Draw d;
    int n = 0;
    for (int i = 0; i < 48; ++i) Put("SummaryIntra", Group(d, n++, i % 9 == 4 ? "TPS" : "IGS"));
    for (int i = 0; i < 48; ++i) Put("SummaryInentity", Group(d, n++, i % 11 == 6 ? "IGS" : "Teams"));
    for (int i = 0; i < 48; ++i) Put("SummaryExternal", Group(d, n++, i % 3 == 1 ? "FMI_TPS" : "TPS"));
    for (int i = 0; i < 24; ++i) {
      M doc = Group(d, n++, "FMI");
      doc.Set("FMI_Access_Type", Value(i % 4 == 3 ? "Other" : "Direct"));
      Put("SummaryFMI", doc);
    }
  }
};

TEST_P(BothEditionsSummaries, AnswersAsRecorded) {
  const bool record = std::getenv("OCIR_RECORD_SUMMARIES") != nullptr;
  const std::map<std::string, std::string> recorded = Recorded(GetParam().name);
  if (!record) {
    ASSERT_FALSE(recorded.empty()) << "no answers in " << AnswersFile(GetParam().name);
  }
  std::ostringstream written;
  for (const std::string& route : GetParam().routes) {
    for (const std::string& body : kBodies) {
      const std::string key = route + " " + body;
      SCOPED_TRACE(key);
      const Answer a = Call(route, body);
      ASSERT_EQ(a.status, 200);
      if (record) {
        written << key << "\n" << a.body << "\n";
        continue;
      }
      auto it = recorded.find(key);
      ASSERT_NE(it, recorded.end()) << "no recorded answer";
      EXPECT_EQ(a.body, it->second);
    }
  }
  if (record) {
    std::ofstream(AnswersFile(GetParam().name)) << written.str();
    GTEST_SKIP() << "answers recorded in " << AnswersFile(GetParam().name);
  }
}

// Under a memory ceiling that refuses the summaries' reads part of the
// time (the summary groups read anew each call, the rooms from one no read
// fits in to one where all do), each summary answers its whole answer or a
// failure the page sees, never fewer groups or zeros as a success.
TEST_P(BothEditionsSummaries, AnswerWholeOrTheirFailureUnderAMemoryCeiling) {
  std::vector<std::pair<std::string, std::string>> routes;
  for (const std::string& route : GetParam().routes) {
    for (const std::string& body : {kBodies[0], kBodies[1], kBodies[5]}) routes.emplace_back(route, body);
  }
  const CeilingWalk walk = WalkUnderCeilings(
      routes, {"SummaryIntra", "SummaryInentity", "SummaryExternal", "SummaryFMI"}, {1, 8, 16, 24, 32, 48, 64, 128});
  // The ceiling bit: some calls were refused, some answered whole.
  EXPECT_GT(walk.refused, 0) << walk.whole << " whole";
  EXPECT_GT(walk.whole, 0) << walk.refused << " refused";
}

// The FTE building map both editions draw: the FTE per building of the
// chosen rows, each bubble at its building's place (looked up by the
// requested country and the building, letter case aside), the country's
// place in the box.
TEST_P(BothEditionsSummaries, BuildingMapSumsTheFteOfEachBuilding) {
  struct Fte {
    const char *country, *legal, *function, *building;
    Value fte;
  };
  const Fte rows[] = {{"KENYA", "LE-A", "Ops", "Tower 1", Value(1.5)},   {"KENYA", "LE-A", "Risk", "Tower 1", Value(2)},
                      {"KENYA", "LE-B", "Ops", "tower 2", Value(0.25)}, {"KENYA", "LE-B", "Ops", "Annex", Value(4)},
                      {"INDIA", "LE-C", "Ops", "Tower 1", Value(7)}};
  int n = 0;
  for (const Fte& r : rows)
    Put("FTEResource", M{{"_id", Value("f" + std::to_string(n++))}, {"country", Value(r.country)},
                         {"legalentity", Value(r.legal)}, {"teamfunctionname", Value(r.function)},
                         {"buildingname", Value(r.building)}, {"fte", r.fte}});
  Put("BuildingLocation", M{{"_id", Value("b1")}, {"country", Value("Kenya")}, {"buildingname", Value("TOWER 1")},
                            {"longitude", Value(36.8)}, {"latitude", Value(-1.3)}});
  Put("BuildingLocation", M{{"_id", Value("b2")}, {"country", Value("kenya")}, {"buildingname", Value("Tower 2")},
                            {"longitude", Value(36.9)}, {"latitude", Value(-1.2)}});
  Put("BuildingLocation", M{{"_id", Value("b3")}, {"country", Value("INDIA")}, {"buildingname", Value("Tower 1")},
                            {"longitude", Value(77.0)}, {"latitude", Value(28.0)}});
  Put("CountryLocation", M{{"_id", Value("c1")}, {"country", Value("Kenya")}, {"zoom", Value(6)},
                           {"longitude", Value(37.5)}, {"latitude", Value(0.5)}});
  struct Case {
    const char* body;
    std::set<std::string> bubbles;  // building fte longitude latitude
    std::string box;                // longitude latitude zoom
  } cases[] = {
      {R"({"ReceivingCountry":"KENYA"})",
       {"Tower 1 3.5 36.8 -1.3", "tower 2 0.25 36.9 -1.2", "Annex 4 0 0"},
       "37.5 0.5 6"},
      {R"({"ReceivingCountry":"KENYA","LegalEntity":["LE-B"],"Business":["Ops"]})",
       {"tower 2 0.25 36.9 -1.2", "Annex 4 0 0"},
       "37.5 0.5 6"},
      // The rows match the country exactly; the places do not mind the case.
      {R"({"ReceivingCountry":"kenya"})", {}, "37.5 0.5 6"},
      // No country: every country's buildings, none placed.
      {"{}", {"Tower 1 3.5 0 0", "tower 2 0.25 0 0", "Annex 4 0 0", "Tower 1 7 0 0"}, "0 0 0"},
  };
  auto num = [](const Value& v) {
    std::ostringstream o;
    o << (v.AsDouble() ? *v.AsDouble() : static_cast<double>(toolkit::ToInt(v)));
    return o.str();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = Call("getdetailsreceivernew", c.body);
    ASSERT_EQ(a.status, 200);
    const M answer = a.Map();
    std::set<std::string> bubbles;
    const M collection = answer.Get("BubbleSupplier").ToMap();
    const Value features = collection.Get("features");
    ASSERT_NE(features.AsList(), nullptr) << a.body;
    for (const Value& f : features.AsList()->items()) {
      const M feature = f.ToMap();
      const M props = feature.Get("properties").ToMap();
      const Value xy = feature.Get("geometry").ToMap().Get("coordinates");
      ASSERT_NE(xy.AsList(), nullptr);
      bubbles.insert(props.GetString("SecondaryID") + " " + num(props.Get("FTE")) + " " +
                     num(xy.AsList()->items()[0]) + " " + num(xy.AsList()->items()[1]));
    }
    EXPECT_EQ(bubbles, c.bubbles);
    const M box = answer.Get("BoxInfo").ToMap();
    EXPECT_EQ(num(box.Get("Longitude")) + " " + num(box.Get("Latitude")) + " " + num(box.Get("Zoom")), c.box);
  }
}

// The FTE-per-country map before a country is chosen: the FTE summed per
// country, largest first, at each country's place; live reads a sum that is
// not whole to six places, 2016 as summed.
TEST_P(BothEditionsSummaries, FteCountryMapSumsPerCountry) {
  struct Fte {
    const char *country, *team, *legal;
    double fte;
  };
  const Fte rows[] = {{"KENYA", "Ops", "LE1", 1.5},           {"KENYA", "IT", "LE2", 2.25},
                      {"INDIA", "Ops", "LE1", 10},            {"Nowhere", "IT", "LE1", 2.0000004},
                      {"FRANCE", "Ops", "LE3", 0.75},         {"FRANCE", "Ops", "LE3", 0.5}};
  int n = 0;
  for (const Fte& r : rows)
    Put("FTEResource", M{{"_id", Value("f" + std::to_string(n++))}, {"country", Value(r.country)},
                         {"teamfunctionname", Value(r.team)}, {"legalentity", Value(r.legal)}, {"fte", Value(r.fte)}});
  Put("CountryLocation", M{{"_id", Value("c1")}, {"country", Value("kenya")}, {"zoom", Value(6)},
                           {"longitude", Value(37.5)}, {"latitude", Value(0.5)}});
  const double nowhere = GetParam().name == "live" ? 2.0 : 2.0000004;
  struct Case {
    const char* body;
    std::vector<std::pair<std::string, double>> want;  // largest first
  } cases[] = {
      {"{}", {{"INDIA", 10}, {"KENYA", 3.75}, {"Nowhere", nowhere}, {"FRANCE", 1.25}}},
      {R"({"Business":["Ops"]})", {{"INDIA", 10}, {"KENYA", 1.5}, {"FRANCE", 1.25}}},
      {R"({"Business":["Ops"],"LegalEntity":["LE3"]})", {{"FRANCE", 1.25}}},
      {R"({"LegalEntity":["none"]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = Call("getdefaultreceivernew", c.body);
    ASSERT_EQ(a.status, 200);
    const Value featuresValue = a.Map().Get("features");
    const toolkit::List* features = featuresValue.AsList();
    ASSERT_NE(features, nullptr) << a.body;
    ASSERT_EQ(features->size(), c.want.size()) << a.body;
    double total = 0;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const M feature = features->items()[i].ToMap();
      const M props = feature.Get("properties").ToMap();
      EXPECT_EQ(props.GetString("SecondaryID"), c.want[i].first);
      EXPECT_DOUBLE_EQ(*props.Get("count").AsDouble(), c.want[i].second);
      const Value xy = feature.Get("geometry").ToMap().Get("coordinates");
      ASSERT_NE(xy.AsList(), nullptr);
      EXPECT_DOUBLE_EQ(*xy.AsList()->items()[0].AsDouble(), c.want[i].first == "KENYA" ? 37.5 : 0.0);
      total += c.want[i].second;
    }
    EXPECT_DOUBLE_EQ(*a.Map().Get("TotalCount").AsDouble(), total);
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, BothEditionsSummaries, ::testing::ValuesIn(kEditions),
                         [](const ::testing::TestParamInfo<Edition>& i) {
                           return i.param.name == "live" ? std::string("live") : std::string("ed2016");
                         });

}  // namespace
