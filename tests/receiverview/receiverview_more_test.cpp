// The receiver view's tooltips, in-entity summary, donut-slice and entity
// pop-ups, outside-vendor queries and supplier-side external summary,
// through the route table over small fixtures: answers against oracles
// written here, and the failure answers through the data-layer seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "edition/analysis/kept.h"
#include "edition/engines/run/run.h"
#include "faultconn.h"
#include "live/controllers/receiverview.h"
#include "live/helper/places.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/publishguard.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The oracles use these exact spellings to leave rows out. The set compares bytes, so a name in
// another case would count as a real country.
const std::set<std::string> kMorePlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};
// Used on the expected side of the tests; the rows returned by the routes are compared with what
// it lets through, not filtered by it.
bool Placeholder(const std::string& c) { return kMorePlaceholders.count(c) > 0; }

// Base of the fixtures below. Routes are called over rows the test has stored, and the outcome is
// read twice: in the answer and in the request's record in acl_logs.
class ReceiverViewMoreTest : public testsupport::RouteTest {
 protected:
  // The controller is built on base_, so the store and the routes are set up first. A fatal
  // failure while registering ends the set-up before the session is opened.
  void SetUp() override {
    StoreTest::SetUp();
    StartRoutes(nullptr, "/live/receiverview/");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_)));
    user_ = NewSession("pat", "pw-pat");
  }
  std::string LastLog(const std::string& route) {
    auto l = Docs("acl_logs", M{{"reference", "/live/receiverview/" + route}});
    return l.empty() ? std::string("<none>") : l.back().GetString("description");
  }
  // Puts a wrapper around conn_ in place of the connection the controller's context holds, for the
  // rest of the test. Faults are set through the returned handle. Code handed conn_ itself goes
  // past the wrapper.
  std::shared_ptr<testsupport::FaultConnection> Faulty() {
    auto f = std::make_shared<testsupport::FaultConnection>(conn_);
    base_->Ctx.Connection = f;
    return f;
  }
};

// Keeps the order of the rows, so comparing the result with a vector checks sorting as well as
// membership.
std::vector<std::string> MoreIds(const List& rows) {
  std::vector<std::string> out;
  for (const Value& r : rows.items()) out.push_back(toolkit::ToString(r.ToMap().Get("_id")));
  return out;
}

// ---- FMI tooltips ----

struct FmiDoc {
  // The stored names are given where the rows are put: rc and rle become receivercountry and
  // receiverlegalentity, sc and sle the supplying pair, fmi becomes suppliername, fmitype
  // FMI_CATEGORY_NAME and cat categoryname_.
  std::string type, access, cls, rc, rle, sc, sle, fmi, fmitype, vendor, cat;
  // The two figures the routes sum. They differ within most rows, so mixing up the two columns
  // would show in the totals.
  double amount, volume;
};

// Sends the same filter to the short and the detailed tooltip and compares both with totals added
// up here from the same rows. The two routes differ in how finely they group, not in which rows
// they take.
TEST_F(ReceiverViewMoreTest, FmiTooltipsSumAmountAndVolumePerGroup) {
  // The last two rows fall outside the usual scope and carry 100 and 1000, so letting one in
  // shifts a total visibly. For the plain FMI request, Clear/CCP adds up to 10 + 5.5 + 4 = 19.5
  // with volume 1 + 2 + 3 = 6, and Swift/PAY to 7 with volume 4.
  const std::vector<FmiDoc> docs = {
      {"FMI", "Direct", "Internal Direct", "KENYA", "KE-1", "KENYA", "KE-1", "Clear", "CCP", "V1", "Retail", 10, 1},
      {"FMI", "Direct", "Internal Direct", "KENYA", "KE-2", "UNITED KINGDOM", "UK-1", "Clear", "CCP", "V1", "Retail", 5.5, 2},
      {"FMI", "Third Party", "External Direct", "KENYA", "KE-1", "INDIA", "IN-1", "Clear", "CCP", "V2", "Ops", 4, 3},
      {"FMI", "Third Party", "External Direct", "NEW YORK", "NY-1", "INDIA", "IN-1", "Swift", "PAY", "", "Ops", 7, 4},
      {"FMI", "Other", "", "KENYA", "KE-1", "INDIA", "IN-1", "Clear", "CCP", "V1", "Retail", 100, 100},
      {"", "Direct", "Internal Direct", "KENYA", "KE-1", "INDIA", "IN-1", "Clear", "CCP", "V1", "Retail", 1000, 1000},
  };
  // Numbers the rows f0, f1 and so on, which keeps their "_id" values apart.
  int n = 0;
  for (const FmiDoc& d : docs)
    Put("TooltipMapFMI", M{{"_id", "f" + std::to_string(n++)}, {"suppliertype", d.type}, {"FMI_Access_Type", d.access},
                           {"classification", d.cls}, {"receivercountry", d.rc}, {"receiverlegalentity", d.rle},
                           {"suppliercountry", d.sc}, {"supplierlegalentity", d.sle}, {"suppliername", d.fmi},
                           {"FMI_CATEGORY_NAME", d.fmitype}, {"vendorname", d.vendor}, {"categoryname_", d.cat},
                           {"parentprocessname", "P"}, {"FMI_Transaction_Amount", d.amount},
                           {"FMI_Transaction_Volume", d.volume}});
  // The rule both routes are held to when the request names FMI: that exact supplier type, and
  // direct or third-party access. The row with access "Other" fails it although its type fits.
  auto scope = [](const FmiDoc& d) { return d.type == "FMI" && (d.access == "Direct" || d.access == "Third Party"); };
  struct Case {
    std::string body;
    // Says independently of the controller which rows the body should select. Several of these
    // lambdas hold scope by reference, which works because scope is declared before the cases and
    // outlives them.
    std::function<bool(const FmiDoc&)> keep;
  };
  // Each body adds a filter to the scope. With supplying country INDIA and type CCP, for example,
  // just the third row is left: amount 4, volume 3. The empty body turns to the row with no
  // supplier type and expects 1000 and 1000.
  const std::vector<Case> cases = {
      {R"({"Suppliertype":"FMI"})", scope},
      {R"({"Suppliertype":"FMI","ReceivingCountry":"NEW YORK"})", [&](const FmiDoc& d) { return scope(d) && d.rc == "NEW YORK"; }},
      {R"({"Suppliertype":"FMI","LegalEntity":["KE-1"]})", [&](const FmiDoc& d) { return scope(d) && d.rle == "KE-1"; }},
      // The supplier side: the legal entities are the supplying ones.
      {R"({"Suppliertype":"FMI","Tab":"supplier","LegalEntity":["IN-1"]})", [&](const FmiDoc& d) { return scope(d) && d.sle == "IN-1"; }},
      {R"({"Suppliertype":"FMI","Classification":["External Direct"],"Business":["Ops"]})",
       [&](const FmiDoc& d) { return scope(d) && d.cls == "External Direct" && d.cat == "Ops"; }},
      {R"({"Suppliertype":"FMI","SupplierCountry":"INDIA","Fmitype":["CCP"]})",
       [&](const FmiDoc& d) { return scope(d) && d.sc == "INDIA" && d.fmitype == "CCP"; }},
      // Without a supplier type only records of the empty type match.
      {R"({})", [](const FmiDoc& d) { return d.type.empty() && (d.access == "Direct" || d.access == "Third Party"); }},
  };
  for (const Case& c : cases) {
    // Oracle: totals per FMI name and type, and per detail key.
    std::map<std::string, std::pair<double, double>> want, wantDetails;
    // Fills both oracles in one pass. For the plain FMI request, want ends with two groups while
    // wantDetails has four, because the three Clear/CCP rows differ in their countries or
    // entities.
    for (const FmiDoc& d : docs) {
      if (!c.keep(d)) continue;
      auto& w = want[d.fmi + "|" + d.fmitype];
      w.first += d.amount;
      w.second += d.volume;
      // The order of the parts must match the order in which the answer's key is put together
      // below; otherwise equal groups would compare as different.
      auto& x = wantDetails[d.fmi + "|" + d.fmitype + "|" + d.access + "|" + d.rc + "|" + d.rle + "|" + d.sc + "|" +
                            d.sle + "|" + d.vendor];
      x.first += d.amount;
      x.second += d.volume;
    }
    for (bool details : {false, true}) {
      const std::string route = details ? "getfmidetailstooltip" : "getfmitooltip";
      std::map<std::string, std::pair<double, double>> got;
      const List rows = Call(route, c.body).Rows();
      for (const Value& v : rows.items()) {
        // The group's fields come back as a document under "_id", with the sums beside it.
        const M row = v.ToMap(), id = row.Get("_id").ToMap();
        std::string key = id.GetString("suppliername") + "|" + id.GetString("FMI_CATEGORY_NAME");
        if (details) {
          // The extra fields of the detailed route, in the order the oracle's key uses. A field
          // absent from the answer's "_id" would give a different key and fail the comparison.
          for (const char* k : {"FMI_Access_Type", "receivercountry", "receiverlegalentity", "suppliercountry",
                                "supplierlegalentity", "vendorname"})
            key += "|" + id.GetString(k);
        }
        // Assigned, not added: if a group came back split over two rows, the second would replace
        // the first and the total would be wrong, instead of summing to the right figure.
        got[key] = {row.GetFloat64("FMI_Transaction_Amount"), row.GetFloat64("FMI_Transaction_Volume")};
      }
      // Compares the maps whole, so a surplus group fails as surely as a lost one. Exact equality
      // of the doubles works because these amounts and their sums have exact binary forms.
      EXPECT_EQ(got, details ? wantDetails : want) << route << " " << c.body;
      EXPECT_NE(LastLog(route).find("Get Data Success"), std::string::npos) << route;
    }
  }
}

// ---- row tooltips ----

struct RowDoc {
  // rc and rle are stored as the receiving country and entity, sc and sle as the supplying ones,
  // sig as legalcontractsignatory, fn as functionname and contract as contractid.
  std::string rc, rle, sc, sle, sig, type, fn, parent, supplier, contract;
  // The values 1.5, 2, 4 up to 64 are each larger than the sum of those before, so no two sets of
  // rows share a total. A wrong sum therefore tells which rows went in: 5.5, for instance, is the
  // first and the third.
  double fte;
};

// The tab and the side asked for change both which rows count and which fields form the group. The
// oracle states both for each request and is compared with the group keys and FTE sums of the
// answer.
TEST_F(ReceiverViewMoreTest, RowTooltipGroupsByTabAndSide) {
  const std::vector<RowDoc> docs = {
      {"KENYA", "KE-1", "INDIA", "IN-1", "SIG-A", "TPS", "Ops", "P1", "Acme", "C1", 1.5},
      {"KENYA", "KE-2", "INDIA", "IN-2", "SIG-A", "FMI_TPS", "Ops", "P1", "Acme", "C1", 2},
      {"KENYA", "KE-1", "UNITED KINGDOM", "UK-1", "SIG-B", "TPS", "IT", "P2", "Zeta", "C2", 4},
      {"INDIA", "IN-1", "KENYA", "KE-1", "SIG-C", "TPS", "Ops", "P1", "Acme", "C3", 8},
      {"KENYA", "KE-1", "INDIA", "IN-1", "", "IGS", "Ops", "P1", "", "", 16},
      {"KENYA", "KE-1", "Dummy Country", "DC", "SIG-D", "TPS", "Ops", "P1", "Acme", "C4", 32},
      {"KENYA", "KE-1", "INDIA", "IN-1", "", "FMI", "Pay", "P3", "Swift", "", 64},
  };
  int n = 0;
  for (const RowDoc& d : docs)
    Put("TooltipRowDetails", M{{"_id", "t" + std::to_string(n++)}, {"receivercountry", d.rc},
                               {"receiverlegalentity", d.rle}, {"suppliercountry", d.sc},
                               {"supplierlegalentity", d.sle}, {"legalcontractsignatory", d.sig},
                               {"suppliertype", d.type}, {"functionname", d.fn}, {"parentprocessname", d.parent},
                               {"suppliername", d.supplier}, {"contractid", d.contract}, {"categoryname_", "Retail"},
                               {"FMI_CATEGORY_NAME", ""}, {"fte", d.fte}});
  // Finds a row's value by its stored field name, so the grouping of a case can be plain data. A
  // name outside the list gives "?", which no row in the table holds, so the expected key would
  // not match.
  auto field = [](const RowDoc& d, const std::string& f) -> std::string {
    if (f == "receivercountry") return d.rc;
    if (f == "receiverlegalentity") return d.rle;
    if (f == "suppliercountry") return d.sc;
    if (f == "supplierlegalentity") return d.sle;
    if (f == "legalcontractsignatory") return d.sig;
    if (f == "functionname") return d.fn;
    if (f == "parentprocessname") return d.parent;
    if (f == "suppliername") return d.supplier;
    if (f == "contractid") return d.contract;
    return "?";
  };
  // The two supplier types that count as outside vendors. Plain "FMI" is not among them, so the
  // last row stays out of the external cases.
  auto outside = [](const RowDoc& d) { return d.type == "TPS" || d.type == "FMI_TPS"; };
  struct Case {
    std::string body;
    std::function<bool(const RowDoc&)> keep;
    // The fields expected in the answer's "_id". Their order here has no effect, since both sides
    // are sorted before the keys are built.
    std::vector<std::string> group;
  };
  // The two fields common to the groupings below; the case with Tab "other" uses them alone.
  const std::vector<std::string> pair = {"parentprocessname", "suppliername"};
  // Returns a copy of the pair with the extra fields added, so pair itself stays unchanged from
  // one case to the next.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> g = pair;
    g.insert(g.end(), more.begin(), more.end());
    return g;
  };
  // In the first case the two KENYA-from-INDIA vendor rows stay apart by receiving entity, 1.5 and
  // 2. In the second they fall together, since country, contract and signatory agree: 1.5 + 2 =
  // 3.5, beside 4 for the United Kingdom row. The row of 32 drops out there because its supplying
  // country is a placeholder.
  const std::vector<Case> cases = {
      // The external row from the receiving side, at a supplying country:
      // the receiving entities behind it.
      {R"({"Flag":"exsternal","Tab":"receiver","ReceivingCountry":"KENYA","SupplierCountry":"INDIA"})",
       [&](const RowDoc& d) { return outside(d) && d.rc == "KENYA" && d.sc == "INDIA"; },
       with({"receivercountry", "contractid", "receiverlegalentity"})},
      // Without a supplying country: the signatories (placeholders left out).
      {R"({"Flag":"exsternal","Tab":"receiver","ReceivingCountry":"KENYA"})",
       [&](const RowDoc& d) { return outside(d) && d.rc == "KENYA" && !Placeholder(d.sc); },
       with({"suppliercountry", "contractid", "legalcontractsignatory"})},
      // The supplier side filters the signatories.
      {R"({"Flag":"exsternal","Tab":"supplier","LegalEntity":["SIG-A"]})",
       [&](const RowDoc& d) { return outside(d) && d.sig == "SIG-A" && !Placeholder(d.sc); },
       with({"receivercountry", "contractid", "receiverlegalentity"})},
      {R"({"Flag":"exsternal","Suppliertype":"TPS","Tab":"other"})",
       [&](const RowDoc& d) { return d.type == "TPS" && !Placeholder(d.sc); }, pair},
      // "external" is no tab here: no scope, the default grouping.
      {R"({"Flag":"external","Tab":"receiver","ReceivingCountry":"KENYA","SupplierCountry":"INDIA"})",
       [&](const RowDoc& d) { return d.rc == "KENYA" && d.sc == "INDIA"; },
       with({"suppliercountry", "supplierlegalentity", "functionname"})},
      {R"({"Flag":"FMI","Suppliertype":"FMI","Tab":"receiver","ReceivingCountry":"KENYA"})",
       [&](const RowDoc& d) { return d.type == "FMI" && d.rc == "KENYA" && !Placeholder(d.sc); },
       with({"suppliercountry", "supplierlegalentity"})},
      {R"({"Flag":"intragroup","Tab":"receiver","LegalEntity":["KE-1"],"Classification":["x"]})",
       [&](const RowDoc& d) { return d.type == "IGS" && d.rle == "KE-1"; },
       with({"suppliercountry", "supplierlegalentity", "functionname"})},
      {R"({})", [&](const RowDoc& d) { return !Placeholder(d.sc) && !Placeholder(d.rc); },
       with({"suppliercountry", "supplierlegalentity", "functionname"})},
  };
  for (const Case& c : cases) {
    std::map<std::string, double> want;
    // A copy, because the case is const. Sorting it here and the answer's field names below makes
    // the keys independent of the order in which fields are listed.
    std::vector<std::string> group = c.group;
    std::sort(group.begin(), group.end());
    for (const RowDoc& d : docs) {
      if (!c.keep(d)) continue;
      std::string key;
      // The field name goes into the key as well as the value, so a group with an extra, absent or
      // renamed field fails even when the FTE sums agree.
      for (const std::string& g : group) key += g + "=" + field(d, g) + ";";
      want[key] += d.fte;
    }
    std::map<std::string, double> got;
    const List rows = Call("getdetailsrowtooltip", c.body).Rows();
    for (const Value& v : rows.items()) {
      const M row = v.ToMap(), id = row.Get("_id").ToMap();
      // Takes the names from the answer itself instead of the expected list, which is what lets an
      // unexpected grouping field show up.
      std::vector<std::string> keys = id.Keys();
      std::sort(keys.begin(), keys.end());
      std::string key;
      for (const std::string& k : keys) key += k + "=" + id.GetString(k) + ";";
      // Assigned and not summed, so two rows for one group cannot pass as one.
      got[key] = row.GetFloat64("fte");
    }
    EXPECT_EQ(got, want) << c.body;
  }
  // Looks at the record of the last request in the loop.
  EXPECT_NE(LastLog("getdetailsrowtooltip").find("Get Data Success"), std::string::npos);
}

// ---- supplier detail tooltips ----

struct RawDoc {
  // active separates the two routes tested here: the external tooltip reads records with "Y", the
  // plain one takes both. The short names are stored as in the rows above, rc as receivercountry
  // and sig as legalcontractsignatory.
  std::string active, type, rc, rle, sc, sle, sig, fn, parent, supplier;
};

// Flag picks the dimension whose labels are listed. The same flag can give different labels on the
// two routes: "functionname" gives function names on the plain one, and supplying country with
// signatory on the external one.
TEST_F(ReceiverViewMoreTest, DetailTooltipsListTheLabelsOfADimension) {
  // The first and third rows share INDIA and IN-1, so they give one label between them when
  // suppliers are listed. The last row is inactive and its supplier "Old" must be absent from the
  // external answers.
  const std::vector<RawDoc> raw = {
      {"Y", "IGS", "KENYA", "KE-1", "INDIA", "IN-1", "", "Ops", "P1", ""},
      {"N", "IGS", "KENYA", "KE-2", "INDIA", "IN-2", "", "IT", "P2", ""},
      {"Y", "IGS", "KENYA", "KE-1", "INDIA", "IN-1", "", "IT", "", ""},
      {"Y", "TPS", "KENYA", "KE-1", "INDIA", "", "SIG-A", "Ops", "P1", "Acme"},
      {"Y", "FMI_TPS", "KENYA", "KE-2", "UNITED KINGDOM", "", "SIG-B", "Ops", "P1", "Zeta"},
      {"N", "TPS", "KENYA", "KE-1", "INDIA", "", "SIG-C", "Ops", "P1", "Old"},
  };
  int n = 0;
  for (const RawDoc& d : raw)
    Put("RawOCIRTranche", M{{"_id", "r" + std::to_string(n++)}, {"active", d.active}, {"suppliertype", d.type},
                            {"receivercountry", d.rc}, {"receiverlegalentity", d.rle}, {"suppliercountry", d.sc},
                            {"supplierlegalentity", d.sle}, {"legalcontractsignatory", d.sig},
                            {"functionname", d.fn}, {"parentprocessname", d.parent}, {"suppliername", d.supplier}});
  // Of the three FMI rows, the first alone can give a label: the second has an empty vendor name,
  // and the third has access "Other", which is out of scope. Hence the single "Bank X" expected
  // below.
  Put("TooltipMapFMI", M{{"_id", "m1"}, {"suppliertype", "FMI"}, {"FMI_Access_Type", "Direct"},
                         {"receivercountry", "KENYA"}, {"vendorname", "Bank X"}});
  Put("TooltipMapFMI", M{{"_id", "m2"}, {"suppliertype", "FMI"}, {"FMI_Access_Type", "Direct"},
                         {"receivercountry", "KENYA"}, {"vendorname", ""}});
  Put("TooltipMapFMI", M{{"_id", "m3"}, {"suppliertype", "FMI"}, {"FMI_Access_Type", "Other"},
                         {"receivercountry", "KENYA"}, {"vendorname", "Bank Y"}});
  struct Case {
    std::string route, body;
    // A multiset leaves the order of the labels open but still counts repeats, so a label sent
    // twice fails.
    std::multiset<std::string> want;
  };
  const std::vector<Case> cases = {
      // Inactive records count on the plain tooltip.
      {"getdetailstooltip", R"({"Flag":"suppliername","Suppliertype":"IGS","ReceivingCountry":"KENYA"})",
       {"INDIA - IN-1", "INDIA - IN-2"}},
      {"getdetailstooltip", R"({"Flag":"functionname","Suppliertype":"IGS","LegalEntity":["KE-1"]})", {"Ops", "IT"}},
      {"getdetailstooltip", R"({"Flag":"functionname","Suppliertype":"IGS","Tab":"supplier","LegalEntity":["IN-2"]})",
       {"IT"}},
      // A missing parent process is a group of its own, labelled empty.
      {"getdetailstooltip", R"({"Flag":"Level1Process","Suppliertype":"IGS","LegalEntity":["KE-1"]})", {"P1", ""}},
      {"getdetailstooltip", R"({"Flag":"nothing","Suppliertype":"IGS"})", {""}},
      {"getdetailstooltip", R"({"Flag":"receivername"})", {}},
      // "FMI" reads the FMI tooltip table; an empty vendor name is left out.
      {"getdetailstooltip", R"({"Flag":"vendorname","Suppliertype":"FMI"})", {"Bank X"}},
      // The external tooltip: active records, both outside types.
      {"getdetailstooltipexternal", R"({"Flag":"suppliername","Suppliertype":"TPS"})", {"Acme", "Zeta"}},
      {"getdetailstooltipexternal", R"({"Flag":"functionname","Suppliertype":"TPS","SuppliertypeOption":"FMI_TPS"})",
       {"UNITED KINGDOM - SIG-B"}},
      {"getdetailstooltipexternal", R"({"Flag":"receivername","Suppliertype":"TPS","Tab":"supplier","LegalEntity":["SIG-A"]})",
       {"KENYA - KE-1"}},
      // Any other side ignores the legal entities.
      {"getdetailstooltipexternal", R"({"Flag":"receivername","Suppliertype":"TPS","Tab":"x","LegalEntity":["SIG-A"]})",
       {"KENYA - KE-1", "KENYA - KE-2"}},
      {"getdetailstooltipexternal", R"({"Flag":"receivername","Suppliertype":"IGS"})", {"KENYA - KE-1"}},
  };
  for (const Case& c : cases) {
    std::multiset<std::string> got;
    const List rows = Call(c.route, c.body).Rows();
    // Here "_id" is the label text itself, not a document of fields as on the grouped tooltips.
    for (const Value& v : rows.items()) got.insert(v.ToMap().GetString("_id"));
    EXPECT_EQ(got, c.want) << c.route << " " << c.body;
  }
  EXPECT_NE(LastLog("getdetailstooltip").find("Get Data Success"), std::string::npos);
}

// ---- the in-entity summary ----

TEST_F(ReceiverViewMoreTest, InEntitySummaryComputedAndStored) {
  // One stored row of SummaryInentity. cef, pfp, sub and ref are stored as cefcritical,
  // pfpcritical, subgroupid and servicerefid; the other names are plain from the Put below.
  struct G {
    std::string rc, rle, parent, service, ftype, cef, pfp, sub, ref, doi;
    double fte;
    // What the donut adds up: the number behind the row, not the number of rows.
    int count;
  };
  // The fourth row tests two exact comparisons: its lower-case "y" does not make S3 critical, and
  // its function type "Other" keeps subgroup 9 out of the CEF count. The INDIA row has figures of
  // its own, so a country filter that let it through would change the results.
  const std::vector<G> groups = {
      {"KENYA", "KE-1", "P1", "S1", "Product", "Y", "Y", "7", "R1", "Y", 1.5, 4},
      {"KENYA", "KE-1", "P1", "S1", "Product", "Y", "N", "7", "R1", "Y", 1.5, 6},  // same DOI key: adds nothing
      {"KENYA", "KE-2", "P2", "S2", "Product", "Y", "Y", "8", "R2", "", 2, 3},
      {"KENYA", "KE-2", "P2", "S3", "Other", "Y", "y", "9", "R3", "N", 5, 5},
      {"INDIA", "IN-1", "P1", "S1", "Product", "N", "Y", "7", "R1", "Y", 9, 2},
  };
  int n = 0;
  for (const G& g : groups)
    Put("SummaryInentity", M{{"_id", "g" + std::to_string(n++)}, {"suppliertype", "Teams"}, {"receivercountry", g.rc},
                             {"receiverlegalentity", g.rle}, {"parentprocessname", g.parent},
                             {"servicedescription", g.service}, {"processname", "Proc"}, {"functiontype", g.ftype},
                             {"cefcritical", g.cef}, {"pfpcritical", g.pfp}, {"subgroupid", g.sub},
                             {"servicerefid", g.ref}, {"doi", g.doi}, {"fte", g.fte}, {"count", g.count}});
  // A country in the body makes the route compute the summary from SummaryInentity. Index is
  // passed back as sent.
  Answer a = Call("summaryreceivernew", R"({"ReceivingCountry":"KENYA","Index":4})");
  ASSERT_TRUE(a.json.AsMap()) << a.body;
  EXPECT_EQ(a.Map().GetInt("Index"), 4);
  const List countries = *a.Map().Get("Country").AsList();
  ASSERT_EQ(countries.size(), 1u);
  const M kenya = countries.at(0).ToMap();
  // Written out by hand: processes P1, P2; CEF subgroups 7 and 8; services
  // S1 (critical and not), S2 critical, S3 not -> 2 of 4; critical FTE 1.5
  // + 2; DOI: 4 (first R1 row) with, 3 + 5 without.
  EXPECT_EQ(kenya.GetInt("Leveloneprocess"), 2);
  EXPECT_EQ(kenya.GetInt("CEF"), 2);
  EXPECT_EQ(kenya.GetInt("LegalEntity"), 2);
  EXPECT_DOUBLE_EQ(kenya.GetFloat64("CriticalService"), 50);
  EXPECT_DOUBLE_EQ(kenya.GetFloat64("CriticalFTE"), 3.5);
  const List donut = *kenya.Get("DetailsDonut").AsList();
  EXPECT_EQ(donut.at(0).ToMap().GetString("category"), "TeamWithDOI");
  // The count of 6 on the second row is left out because its DOI key repeats the first one's;
  // counting it would give 10 here and 18 in the total.
  EXPECT_EQ(donut.at(0).ToMap().GetInt("value"), 4);
  EXPECT_EQ(donut.at(1).ToMap().GetInt("value"), 8);
  EXPECT_EQ(kenya.GetInt("TotalDonut"), 12);
  const List legal = *a.Map().Get("CountryLegal").AsList();
  ASSERT_EQ(legal.size(), 2u);
  // Indexed by entity name because the order of the entity rows is not part of what is checked.
  std::map<std::string, M> byName;
  for (const Value& v : legal.items()) byName[v.ToMap().GetString("CountryLegal")] = v.ToMap();
  // KE-1 has S1 once as critical and once as not, so 1 of 2.
  EXPECT_DOUBLE_EQ(byName["KE-1"].GetFloat64("CriticalService"), 50);
  // From the two KE-2 rows: 3 + 5 = 8. The critical FTE checked next is 2, without the 5 of S3,
  // whose "y" does not count.
  EXPECT_EQ(byName["KE-2"].GetInt("TotalDonutLegal"), 8);
  EXPECT_DOUBLE_EQ(byName["KE-2"].GetFloat64("CriticalFTE"), 2);
  // No match: empty lists, not null.
  Answer none = Call("summaryreceivernew", R"({"ReceivingCountry":"PERU"})");
  EXPECT_EQ(none.Map().Get("Country").AsList()->size(), 0u);
  // Unfiltered: the stored rows sorted by country, "_id" kept.
  Put("SummaryInentityCountry", M{{"_id", "c1"}, {"Country", "ZAMBIA"}});
  // Stored after ZAMBIA but expected before it, so the answer has to be sorted by country and
  // cannot pass in the order of storing.
  Put("SummaryInentityCountry", M{{"_id", "c2"}, {"Country", "ANGOLA"}});
  Put("SummaryInentityLegal", M{{"_id", "l1"}, {"Country", "ZAMBIA"}, {"CountryLegal", "Z"}});
  // A body that does not parse is treated like an empty filter: the stored summaries are answered
  // and Index is 0.
  Answer d = Call("summaryreceivernew", "not json");
  EXPECT_EQ(MoreIds(*d.Map().Get("Country").AsList()), (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(MoreIds(*d.Map().Get("CountryLegal").AsList()), (std::vector<std::string>{"l1"}));
  EXPECT_EQ(d.Map().GetInt("Index"), 0);
  // No cursor: null with 109 logged.
  auto faulty = Faulty();
  // The filtered request reads SummaryInentity and the unfiltered one SummaryInentityCountry, so
  // the two paths need a fault each.
  faulty->NoCursor("SummaryInentity");
  EXPECT_EQ(Call("summaryreceivernew", R"({"ReceivingCountry":"KENYA"})").body, "null");
  EXPECT_NE(LastLog("summaryreceivernew").find("109. Cursor Not initialized.."), std::string::npos);
  faulty->NoCursor("SummaryInentityCountry");
  EXPECT_EQ(Call("summaryreceivernew", "{}").body, "null");
}

// ---- pop-ups over the report rows ----

struct ReportDoc {
  std::string id, type, access, rc, rle, sc, sle, sig, barrier, supplier, doi;
};

// One table serves both the store and the oracles, so the two cannot drift apart. It is built on
// the first call and handed out by reference. The ids ascend in the order of the rows, which the
// expected lists follow.
const std::vector<ReportDoc>& Report() {
  static const std::vector<ReportDoc> r = {
      {"a01", "TPS", "", "KENYA", "KE-1", "INDIA", "IN-1", "SIG-A", "No Contract", "Acme", "Y"},
      {"a02", "FMI_TPS", "", "KENYA", "KE-2", "INDIA", "IN-2", "SIG-B", "No Contract", "Zeta", ""},
      {"a03", "TPS", "", "KENYA", "KE-1", "Dummy Country", "DC", "SIG-C", "No Contract", "Acme", "N"},
      {"a04", "TPS", "", "INDIA", "IN-1", "KENYA", "KE-1", "SIG-A", "Contract Not Ready for Resolution", "Acme", ""},
      {"a05", "IGS", "", "KENYA", "KE-1", "INDIA", "IN-1", "", "No SLA", "", ""},
      {"a06", "IGS", "", "INDIA", "IN-1", "KENYA", "KE-1", "", "No SLA", "", ""},
      {"a07", "FMI", "Direct", "KENYA", "KE-1", "UNITED KINGDOM", "UK-1", "", "No SLA", "Clear", ""},
      {"a08", "FMI", "Other", "KENYA", "KE-1", "UNITED KINGDOM", "UK-1", "", "No SLA", "Clear", ""},
      {"a09", "Teams", "", "KENYA", "KE-1", "KENYA", "KE-1", "", "", "", "Y"},
      {"a10", "Teams", "", "KENYA", "KE-2", "KENYA", "KE-2", "", "", "", "N"},
      {"a11", "Teams", "", "KENYA", "KE-2", "KENYA", "KE-2", "", "", "", "<none>"},
      {"a12", "Teams", "", "Dummy Country", "DC", "KENYA", "KE-1", "", "", "", "Y"},
      {"a13", "teams", "", "KENYA", "KE-1", "KENYA", "KE-1", "", "", "", "Y"},
  };
  return r;
}

// Adds the report rows to the fixture above, for the tests of the pop-ups that list single
// records.
class ReceiverViewReportTest : public ReceiverViewMoreTest {
 protected:
  void SetUp() override {
    ReceiverViewMoreTest::SetUp();
    for (const ReportDoc& d : Report()) {
      // servicedescription repeats the id, since the donut grid shows the former but not the
      // latter. teamcostcentre is stored as a number so that the tests can see which route turns
      // it into text.
      M doc{{"_id", d.id},         {"suppliertype", d.type},  {"FMI_Access_Type", d.access},
            {"receivercountry", d.rc}, {"receiverlegalentity", d.rle}, {"suppliercountry", d.sc},
            {"supplierlegalentity", d.sle}, {"legalcontractsignatory", d.sig}, {"barriertype", d.barrier},
            {"suppliername", d.supplier}, {"slaid", "S"}, {"contractid", "C"}, {"teamcostcentre", 42},
            {"servicedescription", d.id},
            {"buildingname", "B"}};
      // Leaves the field out entirely for a11, so a test for "not Y" meets a record with no doi at
      // all.
      if (d.doi != "<none>") doc.Set("doi", Value(d.doi));
      Put("dataocirtrancereport", doc);
    }
  }
  // Returns the ids in the order of the table. The tests compare them as vectors, so the routes
  // must also answer in that order.
  static std::vector<std::string> Want(const std::function<bool(const ReportDoc&)>& keep) {
    std::vector<std::string> out;
    for (const ReportDoc& d : Report())
      if (keep(d)) out.push_back(d.id);
    return out;
  }
};

// The body chooses a supply kind, a side and a barrier; the grid's rows must be exactly those the
// predicate keeps, in the same order, with 17 fields each.
TEST_F(ReceiverViewReportTest, DonutSliceGridSelectsBySupplyKindSideAndBarrier) {
  auto vendor = [](const ReportDoc& d) { return d.type == "TPS" || d.type == "FMI_TPS"; };
  struct Case {
    std::string body;
    std::function<bool(const ReportDoc&)> keep;
  };
  // The empty body gives a01, a02 and a04; a03 is a vendor row too, but its supplying country is a
  // placeholder. In the intra case a Suppliertype of "TPS" is overruled by the tab, and a05 is
  // expected. The FMI case gives a07 and not a08, whose access is "Other".
  const std::vector<Case> cases = {
      {"{}", [&](const ReportDoc& d) { return vendor(d) && !Placeholder(d.rc) && !Placeholder(d.sc); }},
      {R"({"Posisi":"receiverview","Flag":"receiver","Country":"KENYA","Type":"No Contract","FilterCountry":"INDIA"})",
       [&](const ReportDoc& d) { return vendor(d) && d.rc == "KENYA" && !Placeholder(d.sc) && d.barrier == "No Contract"; }},
      // The vendor tab's supplier side is the signatory.
      {R"({"Posisi":"receiverview","Flag":"supplier","Country":"INDIA","LegalEntity":["SIG-B"]})",
       [&](const ReportDoc& d) { return vendor(d) && d.sc == "INDIA" && d.sig == "SIG-B" && !Placeholder(d.rc); }},
      {R"({"Tab":"intra","Suppliertype":"TPS","Posisi":"receiverview","Flag":"receiver","Country":"KENYA"})",
       [&](const ReportDoc& d) { return d.type == "IGS" && d.rc == "KENYA"; }},
      {R"({"Tab":"intra","Posisi":"supplierview","Flag":"supplier","LegalEntity":["KE-1"]})",
       [&](const ReportDoc& d) { return d.type == "IGS" && d.sle == "KE-1"; }},
      {R"({"Tab":"fmi","Suppliertype":"FMI","Posisi":"receiverview","Flag":"receiver","Country":"KENYA","Type":"No SLA"})",
       [&](const ReportDoc& d) { return d.type == "FMI" && d.access == "Direct" && d.rc == "KENYA"; }},
      // Another page, receiving side: with the vendor tab the placeholder supplying country is allowed.
      {R"({"Posisi":"x","Flag":"receiver","Country":"KENYA","FilterCountry":"Dummy Country"})",
       [&](const ReportDoc& d) { return vendor(d) && d.rc == "KENYA" && d.sc == "Dummy Country"; }},
      {R"({"Tab":"intra","Posisi":"x","Flag":"receiver","Country":"KENYA","FilterCountry":"Dummy Country"})",
       [](const ReportDoc&) { return false; }},
      {R"({"Suppliername":["Zeta"]})", [&](const ReportDoc& d) { return vendor(d) && d.supplier == "Zeta"; }},
  };
  for (const Case& c : cases) {
    Answer a = Call("getpopupdonut", c.body);
    const List rows = a.Rows();
    // Grid lines carry no id: the fixture's service names are the ids.
    std::vector<std::string> services;
    for (const Value& v : rows.items()) services.push_back(v.ToMap().GetString("servicedescription"));
    EXPECT_EQ(services, Want(c.keep)) << c.body;
    EXPECT_TRUE(a.streamed) << c.body;
    EXPECT_FALSE(a.cut) << c.body;
    // Writing the parsed answer out again must give the same text, so the streamed pieces have to
    // join into the form JsonString itself produces.
    EXPECT_EQ(a.body, toolkit::JsonString(a.json)) << c.body;
    for (const Value& v : rows.items()) {
      // Fixes the number of columns: a field added to the grid or dropped from it fails here.
      EXPECT_EQ(v.ToMap().Keys().size(), 17u);
      EXPECT_EQ(v.ToMap().GetString("teamcostcentre"), "42");  // a number as text
    }
  }
  EXPECT_NE(LastLog("getpopupdonut").find("Get Data Success"), std::string::npos);
}

TEST_F(ReceiverViewReportTest, EntityPopUpSplitsByDoi) {
  // The type is compared exactly, so a13 with "teams" stays out. a12 is left out for its
  // placeholder receiving country unless the request names that country.
  auto teams = [](const ReportDoc& d) { return d.type == "Teams" && !Placeholder(d.rc); };
  struct Case {
    std::string body;
    std::function<bool(const ReportDoc&)> keep;
  };
  // Without a split the answer is a09, a10 and a11. "Y" leaves a09, "N" leaves a10 and a11, and a
  // lower-case "n" splits nothing. Naming "Dummy Country" brings back a12 alone.
  const std::vector<Case> cases = {
      {"{}", teams},
      {R"({"Doi":"Y"})", [&](const ReportDoc& d) { return teams(d) && d.doi == "Y"; }},
      // "N" takes every other record, those without a doi included.
      {R"({"Doi":"N"})", [&](const ReportDoc& d) { return teams(d) && d.doi != "Y"; }},
      {R"({"Doi":"n"})", teams},
      {R"({"ReceivingCountry":"Dummy Country"})", [](const ReportDoc& d) { return d.type == "Teams" && d.rc == "Dummy Country"; }},
      {R"({"LegalEntity":["KE-2"],"Doi":"N"})", [&](const ReportDoc& d) { return teams(d) && d.rle == "KE-2"; }},
  };
  for (const Case& c : cases) {
    const Answer a = Call("getpopupentity", c.body);
    EXPECT_EQ(MoreIds(a.Rows()), Want(c.keep)) << c.body;
    // Read whole, then written out document by document in the list's own text.
    EXPECT_TRUE(a.streamed) << c.body;
    EXPECT_FALSE(a.cut) << c.body;
    EXPECT_EQ(a.body, toolkit::JsonString(a.json)) << c.body;
  }
  // Whole documents as stored.
  Answer whole = Call("getpopupentity", R"({"Doi":"Y"})");
  // a09 is the one Teams record with doi "Y" outside the placeholder country, so it is the first
  // row here.
  const M first = whole.Rows().at(0).ToMap();
  EXPECT_EQ(first.GetString("buildingname"), "B");
  EXPECT_EQ(first.GetString("servicedescription"), "a09");
  // The number keeps its type in this answer, while the donut grid sends the same field as the
  // text "42".
  EXPECT_NE(whole.body.find("\"teamcostcentre\":42"), std::string::npos) << whole.body;
}

TEST_F(ReceiverViewReportTest, PopUpsAnswerTheirFailuresNeverAnEmptyGrid) {
  auto faulty = Faulty();
  // No cursor: the failure envelope with the 109 text, never an empty grid
  // that reads as "no rows".
  faulty->NoCursor("dataocirtrancereport");
  for (const char* route : {"getpopupdonut", "getpopupentity", "getpopupdonutintra"}) {
    const M env = Call(route, "{}").json.ToMap();
    // AsBool gives a pointer, so it is tested for null before it is read; an answer without the
    // field then fails the expectation instead of crashing.
    EXPECT_TRUE(env.Get("IsError").AsBool() && *env.Get("IsError").AsBool()) << route;
    EXPECT_EQ(env.GetString("Message"), "109. Cursor Not initialized..") << route;
    EXPECT_TRUE(env.Get("Data").IsNil()) << route;
    EXPECT_NE(LastLog(route).find("109. Cursor Not initialized.."), std::string::npos) << route;
  }
  // A read failing part way: the failure envelope (never the rows so far),
  // the failure logged, a WARNING line.
  faulty->Clear();
  // The no-cursor fault is cleared first, so that a read gets its cursor and can fail later. Two
  // documents come through before the error, which gives the route rows it must not send.
  faulty->FailFetchAfter("dataocirtrancereport", 2);
  for (const char* route : {"getpopupdonut", "getpopupentity", "getpopupdonutintra"}) {
    // Standard error is captured around the call alone, and the capture is ended before the
    // expectations, so that their own messages are not swallowed.
    testing::internal::CaptureStderr();
    Answer a = Call(route, "{}");
    const std::string err = testing::internal::GetCapturedStderr();
    const M env = a.json.ToMap();
    EXPECT_TRUE(env.Get("IsError").AsBool() && *env.Get("IsError").AsBool()) << route << a.body;
    EXPECT_EQ(env.GetString("Message"), std::string("115. ") + testsupport::kInjectedFetch) << route;
    EXPECT_TRUE(env.Get("Data").IsNil()) << route;
    EXPECT_NE(LastLog(route).find(testsupport::kInjectedFetch), std::string::npos) << route;
    EXPECT_NE(err.find("WARNING"), std::string::npos) << route;
    EXPECT_NE(err.find(testsupport::kInjectedFetch), std::string::npos) << route;
  }
}

// ---- outside-vendor queries and the supplier-side summary ----

struct VendorDoc {
  // crc, ca, lp and mp are stored as contractresolutioncritical, contractavailable,
  // contractresolutionlangproofed and contractmeetspra; the summary's donut is worked out from
  // them. sub is the subgroup id and sig the signatory.
  std::string type, rc, rle, sc, sig, parent, cat, ftype, cef, sub, contract, supplier, crc, ca, lp, mp;
  // Powers of two from 1 to 128, so a sum names its rows: 129 can come from nothing but the first
  // and the last.
  double fte;
};

// Builds the list afresh on every call. The fixture and the oracles both read it, and its order
// gives the ids v0 to v7. v6 is the one TPS record, and v7 has a lower-case "y" as its CEF mark,
// so it does not count as critical.
std::vector<VendorDoc> Vendors() {
  std::vector<VendorDoc> v = {
      {"FMI_TPS", "KENYA", "KE-1", "INDIA", "SIG-A", "P1", "Retail", "Product", "Y", "7", "C1", "Acme", "N", "Y", "Y", "Y", 1},
      {"FMI_TPS", "KENYA", "KE-2", "INDIA", "SIG-A", "P1", "Retail", "Product", "Y", "8", "C2", "Acme", "Y", "N", "Y", "Y", 2},
      {"FMI_TPS", "KENYA", "KE-1", "INDIA", "SIG-B", "P2", "Ops", "Other", "Y", "9", "C2", "Zeta", "Y", "Y", "N", "N", 4},
      {"FMI_TPS", "INDIA", "IN-1", "UNITED KINGDOM", "SIG-C", "P1", "Retail", "Product", "Y", "7", "C3", "Acme", "Y", "Y", "N", "N", 8},
      {"FMI_TPS", "Dummy Country", "DC", "UNITED KINGDOM", "SIG-C", "P3", "Retail", "Product", "Y", "5", "C4", "Acme", "", "N", "", "", 16},
      {"FMI_TPS", "KENYA", "KE-1", "Dummy Country", "SIG-D", "P4", "Retail", "Product", "Y", "6", "C5", "Acme", "Y", "Y", "Y", "Y", 32},
      {"TPS", "KENYA", "KE-1", "INDIA", "SIG-A", "P9", "Retail", "Product", "Y", "1", "C9", "Other", "N", "N", "N", "N", 64},
      {"FMI_TPS", "KENYA", "KE-1", "INDIA", "SIG-A", "P1", "Retail", "Product", "y", "10", "C1", "Acme", "Y", "Y", "Y", "Y", 128},
  };
  return v;
}

// Stores the vendor records and the readiness groups of the supplying side, for the direct queries
// and for the summary that combines them.
class ReceiverViewVendorTest : public ReceiverViewMoreTest {
 protected:
  void SetUp() override {
    ReceiverViewMoreTest::SetUp();
    int n = 0;
    // Two fields are made up here and not listed in VendorDoc: the supplying entity is "SLE" for
    // every record, and the SLA id is "S-" with the signatory. The oracle's field look-up repeats
    // both, so a change here must be made there too.
    for (const VendorDoc& d : Vendors())
      Put("RawOCIRTranche",
          M{{"_id", "v" + std::to_string(n++)}, {"suppliertype", d.type}, {"receivercountry", d.rc},
            {"receiverlegalentity", d.rle}, {"suppliercountry", d.sc}, {"supplierlegalentity", "SLE"},
            {"legalcontractsignatory", d.sig}, {"parentprocessname", d.parent}, {"categoryname_", d.cat},
            {"functiontype", d.ftype}, {"cefcritical", d.cef}, {"subgroupid", d.sub}, {"contractid", d.contract},
            {"suppliername", d.supplier}, {"slaid", "S-" + d.sig}, {"contractresolutioncritical", d.crc},
            {"contractavailable", d.ca}, {"contractresolutionlangproofed", d.lp}, {"contractmeetspra", d.mp},
            {"servicefte", d.fte}});
    // Readiness groups of the supplying side: INDIA/SIG-A 2 critical of 3,
    // UNITED KINGDOM/SIG-C 0 of 1.
    struct R {
      std::string sc, sig, service, pfp, cat;
    };
    // Starts the ids of the second collection at s0.
    n = 0;
    for (const R& r : std::vector<R>{{"INDIA", "SIG-A", "S1", "Y", "Retail"},
                                     {"INDIA", "SIG-A", "S2", "Y", "Ops"},
                                     {"INDIA", "SIG-A", "S3", "N", "Retail"},
                                     {"UNITED KINGDOM", "SIG-C", "S4", "N", "Retail"}})
      Put("ServiceReadySupplierExternal",
          M{{"_id", "s" + std::to_string(n++)}, {"suppliertype", "FMI_TPS"}, {"suppliercountry", r.sc},
            {"legalcontractsignatory", r.sig}, {"servicedescription", r.service}, {"pfpcritical", r.pfp},
            {"categoryname_", r.cat}, {"parentprocessname", "P"}, {"processname", "Q"}, {"receivercountry", "KENYA"}});
  }
};

// Ten queries are compared record by record under four filters, and the two readiness queries
// follow with plain counts. The member name chooses the query; the filter's Flag decides which
// side the country and the entities apply to.
TEST_F(ReceiverViewVendorTest, TwelveQueriesFollowTheirSideAndExclusionRules) {
  // Written here, independently: each member's scope and group fields.
  struct Member {
    std::string name;
    // The grouping expected in "_id", in no special order since it is sorted before use.
    std::vector<std::string> group;  // empty: whole records
    // "supplier" leaves out records with a placeholder supplying country whatever the flag,
    // "receiver" those with a placeholder receiving country. "flag" leaves out the side opposite
    // the one asked for, and nothing when the flag is neither "Receiver" nor "Supplier".
    std::string exclude;             // "supplier", "receiver", "flag"
    // cef limits the query to critical product rows. sla makes the entity filter compare
    // signatories whatever the flag.
    bool cef = false, sla = false;
  };
  const std::vector<Member> members = {
      {"ExternalParentLegalReceiver", {"receivercountry", "parentprocessname", "receiverlegalentity"}, "supplier"},
      {"ExternalParentLegalSupplier", {"suppliercountry", "parentprocessname", "legalcontractsignatory"}, "receiver"},
      {"ExternalCEFReceiverIntra", {"receivercountry", "subgroupid", "receiverlegalentity"}, "supplier", true},
      {"ExternalCEFSupplier", {"suppliercountry", "subgroupid", "legalcontractsignatory"}, "flag", true},
      {"ExternalDonutReceiver", {}, "supplier"},
      {"ExternalDonutSupplier", {}, "flag"},
      {"ExternalSLAReceiver", {"receivercountry", "receiverlegalentity", "slaid"}, "supplier", false, true},
      {"ExternalSLASupplier", {"suppliercountry", "supplierlegalentity", "slaid"}, "receiver", false, true},
      {"ExternalContractReceiver", {"receivercountry", "receiverlegalentity", "contractid", "suppliername"}, "flag"},
      {"ExternalContractSupplier", {"suppliercountry", "legalcontractsignatory", "contractid", "suppliername"}, "flag"},
  };
  // Reads a member through a table of member pointers keyed by stored name. A field that is not in
  // the table makes at() throw, which ends the test instead of giving a silently wrong key.
  auto get = [](const VendorDoc& d, const std::string& f) -> std::string {
    static const std::map<std::string, std::string VendorDoc::*> fields = {
        {"receivercountry", &VendorDoc::rc},   {"receiverlegalentity", &VendorDoc::rle},
        {"suppliercountry", &VendorDoc::sc},   {"legalcontractsignatory", &VendorDoc::sig},
        {"parentprocessname", &VendorDoc::parent}, {"subgroupid", &VendorDoc::sub},
        {"contractid", &VendorDoc::contract},  {"suppliername", &VendorDoc::supplier}};
    if (f == "supplierlegalentity") return "SLE";
    if (f == "slaid") return "S-" + d.sig;
    return d.*fields.at(f);
  };
  // Each filter holds the country, the businesses, the entities and the flag, in that order. The
  // lower-case "receiver" counts as neither side, so no country rule applies there. The last
  // filter expects nothing from any member: v3 is the one record received in INDIA and its entity
  // is IN-1.
  const std::vector<live::receiverview::ExternalFilter> filters = {
      {"KENYA", {}, {}, "Receiver"},
      {"", {}, {Value("SIG-A"), Value("SIG-C")}, "Supplier"},
      {"", {Value("Retail")}, {}, "receiver"},
      {"INDIA", {}, {Value("KE-1")}, "Receiver"},
  };
  for (const auto& f : filters) {
    for (const Member& m : members) {
      // The two parent-process queries are the grouped ones whose FTE sum is checked.
      const bool fteMember = m.name.find("ParentLegal") != std::string::npos;
      std::map<std::string, double> want;
      for (const VendorDoc& d : Vendors()) {
        if (d.type != "FMI_TPS") continue;
        bool keep = true;
        if (f.Flag == "Receiver" || f.Flag == "Supplier") {
          const bool rec = f.Flag == "Receiver";
          const std::string& c = rec ? d.rc : d.sc;
          // A named country must match exactly, and may then be a placeholder; without one the
          // placeholders on that side are left out.
          keep = keep && (f.ReceivingCountry.empty() ? !Placeholder(c) : c == f.ReceivingCountry);
        }
        if (!f.LegalEntity.empty()) {
          // Stays empty for a flag that names neither side, and the entities are then ignored.
          std::string field;
          if (m.sla) field = "legalcontractsignatory";
          else if (f.Flag == "Receiver") field = "receiverlegalentity";
          else if (f.Flag == "Supplier") field = "legalcontractsignatory";
          if (!field.empty()) {
            bool in = false;
            for (const Value& v : f.LegalEntity) in = in || toolkit::ToString(v) == get(d, field);
            keep = keep && in;
          }
        }
        // Reading the first value is enough, since the filters above hold one business at most.
        if (!f.Business.empty()) keep = keep && d.cat == toolkit::ToString(f.Business[0]);
        if (m.cef) keep = keep && d.ftype == "Product" && d.cef == "Y";
        if (m.exclude == "supplier" || (m.exclude == "flag" && f.Flag == "Receiver")) keep = keep && !Placeholder(d.sc);
        if (m.exclude == "receiver" || (m.exclude == "flag" && f.Flag == "Supplier")) keep = keep && !Placeholder(d.rc);
        if (!keep) continue;
        std::string key;
        // Whole records carry no group, so contract, signatory and parent process stand in as the
        // key. v0 and v7 share C1/SIG-A/P1, and where both are kept the value is 1 + 128 = 129.
        if (m.group.empty()) key = d.contract + "/" + d.sig + "/" + d.parent;
        std::vector<std::string> group = m.group;
        std::sort(group.begin(), group.end());
        for (const std::string& g : group) key += g + "=" + get(d, g) + ";";
        // Grouped queries without an FTE sum get 0 on both sides, so for them the comparison is
        // about which groups exist.
        want[key] += m.group.empty() || fteMember ? d.fte : 0;
      }
      std::map<std::string, double> got;
      const List rows = live::receiverview::ExternalQuery(*base_, m.name, f);
      for (const Value& v : rows.items()) {
        const M row = v.ToMap();
        std::string key;
        if (m.group.empty()) {
          key = row.GetString("contractid") + "/" + row.GetString("legalcontractsignatory") + "/" +
                row.GetString("parentprocessname");
          // Added up here, because whole records come one to a row and several can share the key.
          got[key] += row.GetFloat64("servicefte");
          continue;
        }
        const M id = row.Get("_id").ToMap();
        std::vector<std::string> keys = id.Keys();
        std::sort(keys.begin(), keys.end());
        for (const std::string& k : keys) key += k + "=" + id.GetString(k) + ";";
        // Assigned, since a group should come back as one row.
        got[key] = fteMember ? row.GetFloat64("fte") : 0;
      }
      EXPECT_EQ(got, want) << m.name << " flag " << f.Flag << " " << f.ReceivingCountry;
    }
  }
  // The readiness members ignore Business; mode "Y" keeps the critical groups.
  const live::receiverview::ExternalFilter bySupplier{"INDIA", {Value("Ops")}, {}, "Supplier"};
  // INDIA has three readiness groups and one of them is "Ops". Getting 3 shows that the business
  // in the filter has no effect; "Y" leaves S1 and S2, and a lower-case "y" filters nothing.
  EXPECT_EQ(live::receiverview::ExternalQuery(*base_, "ExternalServiceReadyYSupplier", bySupplier, "A").size(), 3u);
  EXPECT_EQ(live::receiverview::ExternalQuery(*base_, "ExternalServiceReadyYSupplier", bySupplier, "Y").size(), 2u);
  EXPECT_EQ(live::receiverview::ExternalQuery(*base_, "ExternalServiceReadyYSupplier", bySupplier, "y").size(), 3u);
  // The receiving side's collection has no signatory: a legal-entity filter
  // on the supplier flag matches nothing.
  Put("ServiceReadyReceiver", M{{"_id", "rr"}, {"suppliertype", "FMI_TPS"}, {"receivercountry", "KENYA"}});
  // The one stored record matches, as the filter names neither a country nor an entity.
  EXPECT_EQ(live::receiverview::ExternalQuery(*base_, "ExternalServiceReadyY", {"", {}, {}, "Receiver"}).size(), 1u);
  EXPECT_EQ(live::receiverview::ExternalQuery(*base_, "ExternalServiceReadyY", {"", {}, {Value("X")}, "Supplier"}).size(),
            0u);
}

// Joins the separate vendor queries into one row per supplying country, with a part per signatory
// inside it. The figures are written out by hand from v0 to v7 and the four readiness groups.
TEST_F(ReceiverViewVendorTest, SupplierSideSummaryPerCountryAndSignatory) {
  // The flag makes KENYA the receiving country, while the rows of the answer are still the
  // supplying countries.
  Answer a = Call("externalsummarysupplier", R"({"Flag":"Receiver","ReceivingCountry":"KENYA"})");
  ASSERT_TRUE(a.json.AsMap()) << a.body;
  EXPECT_EQ(a.Map().Keys(), (std::vector<std::string>{"Country"}));
  const List rows = *a.Map().Get("Country").AsList();
  // KENYA's FMI_TPS records: from INDIA (v0, v1, v2, v7) and from a
  // placeholder country (v5), which only the parent-process query keeps
  // (it leaves out placeholder receiving countries only).
  ASSERT_EQ(rows.size(), 2u) << a.body;
  const M dummy = rows.at(0).ToMap();
  EXPECT_EQ(dummy.GetString("Country"), "Dummy Country");
  // v5 brings in one parent process, P4. Its subgroup and contract do not count, because those
  // queries leave out placeholder supplying countries when the flag is "Receiver".
  EXPECT_EQ(dummy.GetInt("Level1Process"), 1);
  EXPECT_EQ(dummy.GetInt("CEF"), 0);
  EXPECT_EQ(dummy.GetInt("TotalDonut"), 0);
  const M india = rows.at(1).ToMap();
  EXPECT_EQ(india.GetString("Country"), "INDIA");
  EXPECT_EQ(india.GetInt("Level1Process"), 2);  // P1, P2
  EXPECT_EQ(india.GetInt("CEF"), 2);            // 7, 8 (v2 is no product, v7 not "Y")
  EXPECT_EQ(india.GetInt("LegalEntity"), 2);    // SIG-A, SIG-B
  EXPECT_EQ(india.GetInt("SupplierName"), 2);   // Acme, Zeta
  EXPECT_EQ(india.GetInt("Contract"), 2);       // C1, C2
  // Readiness (flag Receiver, no entities): every readiness group of the
  // supplying side counts: INDIA 2 of 3.
  ASSERT_TRUE(india.Get("CriticalService").AsDouble());
  EXPECT_DOUBLE_EQ(*india.Get("CriticalService").AsDouble(), 200.0 / 3.0);
  // The comparison above tolerates a few units in the last place; this one fixes the digits
  // actually sent.
  EXPECT_NE(a.body.find("66.66666666666666"), std::string::npos);
  // Donut, one per record: v0 NoCritical; v1 NoContract + ReadyRes; v2
  // NoReady; v7 ReadyRes.
  const List donut = *india.Get("DetailsDonut").AsList();
  // The order is fixed too: the slices are read by position, with the not-ready slice at index 3.
  const std::vector<std::pair<std::string, int>> want = {{"NoContract", 1}, {"NoCritical", 1}, {"ReadyRes", 2}, {"NoReady", 1}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(donut.at(i).ToMap().GetString("category"), want[i].first);
    EXPECT_EQ(donut.at(i).ToMap().GetInt("value"), want[i].second) << want[i].first;
  }
  // Five from four records, because v1 counts in two slices.
  EXPECT_EQ(india.GetInt("TotalDonut"), 5);
  const List legal = *india.Get("DetailsLegal").AsList();
  ASSERT_EQ(legal.size(), 2u);
  std::map<std::string, M> byKey;
  for (const Value& v : legal.items()) byKey[v.ToMap().GetString("CountryLegal")] = v.ToMap();
  // SIG-A's records v0, v1 and v7 share the process P1. They add 1 + 2 + 1 = 4 to its donut, and
  // v2 adds 1 to SIG-B's.
  EXPECT_EQ(byKey["SIG-A ~ INDIA"].GetInt("Level1Process"), 1);
  EXPECT_EQ(byKey["SIG-A ~ INDIA"].GetInt("TotalDonutLegal"), 4);
  EXPECT_EQ(byKey["SIG-B ~ INDIA"].GetInt("TotalDonutLegal"), 1);
  EXPECT_DOUBLE_EQ(byKey["SIG-B ~ INDIA"].GetFloat64("CriticalService"), 0);  // no readiness groups
  // No filter: every supplying country, byte-sorted (placeholders included
  // where the flag excludes nothing).
  Answer all = Call("externalsummarysupplier", "{}");
  std::vector<std::string> countries;
  const List allRows = *all.Map().Get("Country").AsList();
  for (const Value& v : allRows.items()) countries.push_back(v.ToMap().GetString("Country"));
  EXPECT_EQ(countries, (std::vector<std::string>{"Dummy Country", "INDIA", "UNITED KINGDOM"}));
  // With the supplier flag the same body field, ReceivingCountry, names the supplying country.
  Answer one = Call("externalsummarysupplier", R"({"Flag":"Supplier","ReceivingCountry":"UNITED KINGDOM"})");
  ASSERT_EQ(one.Map().Get("Country").AsList()->size(), 1u);
  // v3 is not ready; v4, whose receiving country is a placeholder, is left out.
  const M uk = one.Map().Get("Country").AsList()->at(0).ToMap();
  EXPECT_EQ(uk.GetInt("TotalDonut"), 1);
  EXPECT_EQ(uk.Get("DetailsDonut").AsList()->at(3).ToMap().GetInt("value"), 1);
  EXPECT_NE(LastLog("externalsummarysupplier").find("Get Data Success"), std::string::npos);
  // A failing query answers the failure envelope, never a summary of the
  // other reads, and leaves a WARNING line.
  auto faulty = Faulty();
  // The fault is on the vendor records alone; the readiness collection can still be read, so an
  // answer made from that part would be possible and must not be sent.
  faulty->NoCursor("RawOCIRTranche");
  testing::internal::CaptureStderr();
  const Answer failed = Call("externalsummarysupplier", "{}");
  EXPECT_TRUE(failed.IsError()) << failed.body;
  EXPECT_EQ(failed.Message(), "109. Cursor Not initialized..");
  EXPECT_TRUE(failed.Map().Get("Data").IsNil());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING"), std::string::npos);
}

// ---- the tooltip failure answers and the look-ups no route calls ----

TEST_F(ReceiverViewMoreTest, TooltipFailuresAndUncalledLookUps) {
  // Two records that differ in supplier and entity, so the supplier tooltip has two labels to
  // fetch. A read that fails after one then has a row in hand that must not be answered.
  Put("TooltipMapFMI", M{{"_id", "f1"}, {"suppliertype", "FMI"}, {"FMI_Access_Type", "Direct"}, {"suppliername", "A"},
                         {"suppliercountry", "X"}, {"supplierlegalentity", "A"}});
  Put("TooltipMapFMI", M{{"_id", "f2"}, {"suppliertype", "FMI"}, {"FMI_Access_Type", "Direct"}, {"suppliername", "B"},
                         {"suppliercountry", "X"}, {"supplierlegalentity", "B"}});
  Put("TooltipRowDetails", M{{"_id", "t1"}, {"suppliertype", "IGS"}, {"receivercountry", "KENYA"}, {"fte", 1}});
  auto faulty = Faulty();
  // Each tooltip answers a read without a cursor or failing part-way as the
  // failure, never "[]" or the rows read before it; the record keeps it.
  struct Failing {
    std::string route, body, collection;
    std::int64_t after;  // -1: no cursor
    std::string text;
  };
  // The two kinds of failure, spread over three tooltips. They differ in the code at the head of
  // the message: 109 when no cursor is opened, 115 when a fetch fails on the way.
  const std::vector<Failing> failing = {
      {"getfmitooltip", R"({"Suppliertype":"FMI"})", "TooltipMapFMI", -1, "109. Cursor Not initialized.."},
      {"getdetailstooltip", R"({"Flag":"suppliername","Suppliertype":"FMI"})", "TooltipMapFMI", 1,
       std::string("115. ") + testsupport::kInjectedFetch},
      {"getdetailsrowtooltip", "{}", "TooltipRowDetails", -1, "109. Cursor Not initialized.."},
  };
  for (const Failing& c : failing) {
    // Drops the fault of the previous case, so each case meets its own alone.
    faulty->Clear();
    if (c.after < 0) {
      faulty->NoCursor(c.collection);
    } else {
      faulty->FailFetchAfter(c.collection, c.after);
    }
    testing::internal::CaptureStderr();
    const Answer a = Call(c.route, c.body);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(a.IsError()) << c.route << " " << a.body;
    EXPECT_EQ(a.Message(), c.text) << c.route;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.route;
    EXPECT_NE(LastLog(c.route).find(c.text), std::string::npos) << c.route;
  }
  // A list element that is an operator document refuses the request.
  faulty->Clear();
  // The operator sits inside the list, so it would end up under $in. The whole request is refused
  // with an error, and the element is not quietly skipped.
  const Answer op = Call("getfmitooltip", R"({"Suppliertype":"FMI","Suppliername":[{"$ne":"x"}]})");
  EXPECT_TRUE(op.IsError()) << op.body;
  EXPECT_EQ(op.Message(), "115. cannot nest $ under $in");

  // Building tables: the last building read for a country stands.
  Put("BuildingLocation", M{{"_id", "b1"}, {"country", "Kenya"}, {"buildingname", "B1"}, {"longitude", 1.0}, {"latitude", 2.0}});
  // Differs from the first building's country in case alone. Both fall under the key "kenya",
  // where this later one replaces name, longitude and latitude.
  Put("BuildingLocation", M{{"_id", "b2"}, {"country", "KENYA"}, {"buildingname", "B2"}, {"longitude", 3.0}, {"latitude", 4.0}});
  const live::BuildingLocations b = live::GetLocationBuilding(conn_);
  EXPECT_EQ(b.building.at("kenya"), "B2");
  EXPECT_DOUBLE_EQ(b.longitude.at("kenya"), 3.0);
  EXPECT_DOUBLE_EQ(b.latitude.at("kenya"), 4.0);
  // Stored supplier-type counts, narrowed by country and entities.
  Put("SupplierTypeReceiver", M{{"_id", "s1"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "KE-1"}, {"suppliertype", "IGS"}, {"total", 3}});
  Put("SupplierTypeReceiver", M{{"_id", "s2"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "KE-2"}, {"suppliertype", "TPS"}, {"total", 1}});
  Put("SupplierTypeReceiver", M{{"_id", "s3"}, {"receivercountry", "INDIA"}, {"receiverlegalentity", "KE-1"}, {"suppliertype", "IGS"}, {"total", 9}});
  // An empty entity list narrows nothing, so both KENYA rows come back; in the next call the empty
  // country does the same, and KE-1 is found under KENYA and INDIA.
  EXPECT_EQ(MoreIds(live::receiverview::GetDonutLegal(*base_, "KENYA", {})), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(MoreIds(live::receiverview::GetDonutLegal(*base_, "", {Value("KE-1")})), (std::vector<std::string>{"s1", "s3"}));
  // Raw team functions: distinct combinations.
  Put("RawOCIRTranche", M{{"_id", "r1"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "KE-1"}, {"functionname", "Ops"}});
  Put("RawOCIRTranche", M{{"_id", "r2"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "KE-1"}, {"functionname", "Ops"}});
  Put("RawOCIRTranche", M{{"_id", "r3"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "KE-1"}, {"functionname", "IT"}});
  // The first two records agree in country, entity and function and count once, which leaves Ops
  // and IT.
  EXPECT_EQ(live::receiverview::GetTeamFunctionRaw(*base_).size(), 2u);
}

}  // namespace

// The default FTE summary reads four tables of a run one after another (the
// landing rows, the mapped, intra-group and in-entity sums). A run that puts
// its new tables in place between two of those reads must not make one
// answer of two runs: the request sees the run it began with, whole, and the
// next request the new one.
namespace {

namespace run = edition::engines::run;

// One run's rows of the four tables: `n` scales every figure, so that two
// runs answer apart in each of them.
std::vector<std::pair<std::string, M>> RunRows(int n) {
  // With n = 1 the figures are one landing row, 10, 4 and 3; with n = 2 they are two landing rows,
  // 20, 8 and 6. An answer mixed from both runs would therefore equal neither.
  const double k = n;
  std::vector<std::pair<std::string, M>> rows;
  // The number of landing rows grows with n while the FTE of a row stays at 2, so this table
  // differs between runs by its count and its sum.
  for (int i = 0; i < n; ++i) {
    const std::string id = "l" + std::to_string(i);
    rows.push_back({"LandingDashboard",
                    M{{"_id", id}, {"suppliertype", "Teams"}, {"cefcritical", "Y"}, {"pfpcritical", "Y"},
                      {"functiontype", "Product"}, {"productfunction", "P" + std::to_string(i)},
                      {"servicefte", 2.0}}});
  }
  rows.push_back({"SummaryFTE", M{{"_id", "s1"}, {"country", "KENYA"}, {"legalentityfull", "Bank A"}, {"fte", 10 * k}}});
  rows.push_back({"SummaryIntra", M{{"_id", "i1"}, {"suppliercountry", "KENYA"}, {"fte", 4 * k}}});
  rows.push_back({"SummaryInentity", M{{"_id", "n1"}, {"receivercountry", "KENYA"}, {"fte", 3 * k}}});
  return rows;
}

// The live run's engine puts the four tables in place at its end, started
// (on a thread of its own, as a run is) while the summary is between its
// first run table and its second.
TEST_F(ReceiverViewMoreTest, ARunPublishedBetweenTwoReadsOfARequestWaitsForIt) {
  // Not one of the run's derived tables, so it is the same before and after; any difference
  // between the answers comes from the four tables.
  Put("FTEResource", M{{"_id", "f1"}, {"country", "KENYA"}, {"legalentity", "Bank A"},
                       {"teamlocationbuilding", "B1"}, {"fte", 12.5}});
  for (const auto& [coll, doc] : RunRows(1)) Put(coll, doc);
  // The summary's figures as text, read afresh: nothing kept from an
  // earlier call.
  auto summary = [this] {
    // Without this a kept answer could be returned, and the comparison would say nothing about the
    // tables.
    edition::analysis::KeptAnswers::Shared().Clear();
    const Answer a = Call("summaryfteresourcedefault", "{}");
    EXPECT_FALSE(a.IsError()) << a.body;
    return toolkit::JsonString(a.Map().Get("Country"));
  };
  const std::string before = summary();

  run::RunPlan plan;
  plan.totalProcess = 3;
  // The tables that change place together at the end of the run.
  plan.derived = {"LandingDashboard", "SummaryFTE", "SummaryIntra", "SummaryInentity"};
  run::Item build;
  build.number = 1;
  build.name = "Build";
  // The build step writes beside the live tables, under names ending in "_temp". Readers keep
  // seeing the old rows until the move.
  for (const std::string& d : plan.derived) build.writes.push_back(d + "_temp");
  build.prepare = build.writes;
  run::Item prepare;
  prepare.number = 2;
  prepare.kind = run::ItemKind::SwapPrepare;
  prepare.name = "swap";
  // Copied from the prepare item, so the two share the name "swap" and differ in number and kind.
  run::Item move = prepare;
  move.number = 3;
  move.kind = run::ItemKind::SwapMove;
  // The order matters: the temporary tables have to be filled before they are prepared, and
  // prepared before they are moved into place.
  plan.items = {build, prepare, move};
  run::StepTable steps;
  // Found under the item's name, so the key must equal build.name. It fills the four temporary
  // tables with the second run's rows and reports "failed" at the first save that returns an
  // error.
  steps["Build"] = [this](const std::vector<std::string>&) {
    for (const auto& [coll, doc] : RunRows(2)) {
      if (Raw()->Save(DbName(), coll + "_temp", doc)) return std::string("failed");
    }
    return std::string("success");
  };
  run::RunEnv env;
  env.db = Raw();
  env.database = DbName();
  // The run's progress record is not kept here; an empty error tells the run that saving went
  // well.
  env.saveRecord = [](const M&) { return toolkit::Error(); };
  env.print = [](const std::string&) {};
  M rec{{"_id", Value("run")}, {"status", Value(std::int64_t{1})}};

  // The request goes through the wrapper while the run is given Raw(), so the hook below is set on
  // the request's connection.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  // Read by the request's thread and set by the run's, hence atomic. It is set after result has
  // been assigned.
  std::atomic<bool> ended{false};
  std::thread runner;
  run::RunResult result;
  // Called as the summary is about to open its cursor on SummaryFTE, after it has begun with the
  // earlier table; this is the gap in which the run is started.
  faulty->BeforeCursor("SummaryFTE", [&] {
    // A second read of the same table must not start another run: assigning to a std::thread that
    // is still joinable ends the program.
    if (runner.joinable()) return;
    runner = std::thread([&] {
      result = run::Run(plan, steps, env, rec);
      ended = true;
    });
    // On until the run has put its tables in place, or waits to.
    while (!ended && toolkit::PublishGuard::Shared().PublishesWaiting() == 0) std::this_thread::yield();
  });
  // The first summary left its answer behind; without clearing it this request might read no table
  // and the hook would not fire.
  edition::analysis::KeptAnswers::Shared().Clear();
  const Answer during = Call("summaryfteresourcedefault", "{}");
  ASSERT_TRUE(runner.joinable()) << "the summary read no SummaryFTE";
  // Joined before result is read, so the run's writes to it are complete and visible here.
  runner.join();
  // Removes the hook. After the join runner is no longer joinable, so the next summary would
  // otherwise start a second run.
  faulty->Clear();
  ASSERT_FALSE(result.err) << result.err.Text();
  // The whole set has moved, in the order of the plan.
  EXPECT_EQ(result.moved, plan.derived);

  const std::string after = summary();
  // The two runs must answer differently, or the comparison at the end would hold whichever tables
  // the request had read.
  ASSERT_NE(before, after);
  ASSERT_FALSE(during.IsError()) << during.body;
  // The request that began with the previous run answers it whole.
  EXPECT_EQ(toolkit::JsonString(during.Map().Get("Country")), before) << "after the run: " << after;
}

}  // namespace
