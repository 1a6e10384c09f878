/*
 * Checks the breakdown conditions, the two supplier-type matrices and the modal folds against
 * answers reached another way. Requests are filled by hand, passed through Fields and
 * BuildBreakdown with a route's table, and compared as JSON text or as filter lines. The matrices
 * are compared with a direct count of the same group rows. The folds are compared with OracleFold,
 * a slow fold over whole texts, on rows drawn from seeded generators. The last test runs an
 * embedded document store, so that a fold of raw records can be held against the database's own
 * $group. The tests share no state: each builds its own rows, and a failure can be repeated from
 * the seed in its trace.
 */
#include "edition/analysis/breakdown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "docstore/docstore.h"
#include "docstore/testing.h"
#include "toolkit/bytes.h"

namespace edition::analysis {
namespace {

using toolkit::M;
using toolkit::Value;

// The text lists a map's keys in byte order, capitals before small letters, so
// "Global_Process_Owner" comes before "active". The expected strings below therefore say nothing
// about the order in which the terms were added.
std::string Json(const M& m) { return toolkit::JsonString(Value(m)); }

// The filter list as "field op value" lines.
std::string Lines(const std::vector<holdra::Filter>& fs) {
  // Unlike the JSON of a match document, this keeps the order of the filters and shows a field as
  // often as it occurs, so both are part of what the filter tests compare.
  std::string out;
  for (const holdra::Filter& f : fs) {
    out += f.Field + " " + f.Op + " " + toolkit::JsonString(f.Value) + "\n";
  }
  return out;
}

TEST(BreakdownConditions, MatchFormRulesOnTheSupplierRecord) {
  struct Case {
    std::string name;
    FilterSupplierBreakdown req;
    std::string want;
  };
  FilterSupplierBreakdown empty;
  FilterSupplierBreakdown yes;
  // Exactly "Y" gives equality. The next request holds "N" and a small "y", which both count as
  // other texts and give $ne "Y": the comparison is case-sensitive.
  yes.Pfpcritical = "Y";
  FilterSupplierBreakdown no;
  no.Pfpcritical = "N";
  no.Cefcritical = "y";
  FilterSupplierBreakdown critical;
  // Critical works by being non-empty, not by its value: "N" here still sets both fields to "Y",
  // and the {"$ne": "Y"} that Pfpcritical left on the same key is overwritten.
  critical.Pfpcritical = "N";
  critical.Critical = "N";
  FilterSupplierBreakdown lists;
  // A list holding one empty text is not an empty list, so it must still give {"$in": [""]}. The
  // blank before KENYA must survive as well, and the number 7 must stay a number beside the text
  // in GPO.
  lists.ReceiverCountry = {Value("")};
  lists.GPO = {Value("Owner A"), Value(7)};
  lists.SupplierCountry = " KENYA";
  lists.Categoryname = "Retail Products";
  lists.Suppliertype = "IGS";
  const std::vector<Case> cases = {
      {"empty body: the active term alone", empty, R"({"active":"Y"})"},
      {"flag Y", yes, R"({"active":"Y","pfpcritical":"Y"})"},
      {"other flag texts: not Y", no,
       R"({"active":"Y","cefcritical":{"$ne":"Y"},"pfpcritical":{"$ne":"Y"}})"},
      {"Critical replaces the flag terms", critical,
       R"({"active":"Y","cefcritical":"Y","pfpcritical":"Y"})"},
      {"lists unchanged, texts with their blanks", lists,
       R"({"Global_Process_Owner":{"$in":["Owner A",7]},"active":"Y","categoryname_":"Retail Products","receivercountry":{"$in":[""]},"suppliercountry":" KENYA","suppliertype":"IGS"})"},
  };
  for (const Case& c : cases) {
    // One expected text serves both tables, so a change to either table that alters the conditions
    // for these requests fails here.
    for (const BreakdownTerms* t : {&kSupplierCountriesTerms, &kSupplierTypeTerms}) {
      const BreakdownConditions got = BuildBreakdown(*t, Fields(c.req));
      EXPECT_EQ(Json(got.match), c.want) << c.name;
      EXPECT_TRUE(got.filters.empty());
    }
  }
}

TEST(BreakdownConditions, FilterFormOfTheFiguresAndModals) {
  FilterSupplierBreakdown fig;
  // In the filter form "N" adds nothing. Cefcritical "Y" adds one filter, then Critical "x" adds
  // pfpcritical and cefcritical again, so cefcritical stands twice in the list: filters are
  // appended, where a match document would replace the key.
  fig.Pfpcritical = "N";
  fig.Cefcritical = "Y";
  fig.Critical = "x";
  fig.Categoryname = "Retail Products";
  fig.SupplierCountry = "INDIA";
  EXPECT_EQ(Lines(BuildBreakdown(kSummaryTerms, Fields(fig)).filters),
            "active $eq \"Y\"\ncefcritical $eq \"Y\"\npfpcritical $eq \"Y\"\ncefcritical $eq "
            "\"Y\"\nsuppliercountry $eq \"INDIA\"\ncategoryname_ $eq \"Retail Products\"\n");

  FilterModalProcessName pn;
  pn.ReceiverCountry = {Value("KENYA")};
  pn.LegalSignatory = "Signer";
  // The small "y" leaves no filter at all. Productfunction is the record's last field but its
  // filter comes directly after the active term, because the order is taken from the route's table
  // and not from the record.
  pn.Pfpcritical = "y";
  pn.Productfunction = {Value("Cash")};
  EXPECT_EQ(Lines(BuildBreakdown(kModalProcessNameTerms, Fields(pn)).filters),
            "active $eq \"Y\"\nproductfunction $in [\"Cash\"]\nreceivercountry $in "
            "[\"KENYA\"]\nlegalcontractsignatory $eq \"Signer\"\n");

  FilterModalThirdLevel tl;
  // The request names differ from the stored ones here: ReceivingCountry becomes receivercountry,
  // Business categoryname_, Levelone parentprocessname and Leveltwo processname.
  tl.ReceivingCountry = "KENYA";
  tl.Business = "Retail Products";
  tl.Levelone = "P1";
  tl.Leveltwo = "P1.1";
  EXPECT_EQ(Lines(BuildBreakdown(kModalThirdLevelTerms, Fields(tl)).filters),
            "active $eq \"Y\"\nreceivercountry $eq \"KENYA\"\ncategoryname_ $eq \"Retail "
            "Products\"\nparentprocessname $eq \"P1\"\nprocessname $eq \"P1.1\"\n");

  // Even an empty request carries two filters, the active term and the table's notNull field
  // compared with the text "NULL". The SLA table puts slaid there and the contract table
  // contractid.
  FilterModalSLAContract sla;
  EXPECT_EQ(Lines(BuildBreakdown(kModalSLATerms, Fields(sla)).filters),
            "active $eq \"Y\"\nslaid $ne \"NULL\"\n");
  sla.Levelthree = "S1";
  // GPO stands before Levelthree in the record, yet the contract table places its filter after
  // servicedescription.
  sla.GPO = "Owner";
  EXPECT_EQ(Lines(BuildBreakdown(kModalContractTerms, Fields(sla)).filters),
            "active $eq \"Y\"\ncontractid $ne \"NULL\"\nservicedescription $eq "
            "\"S1\"\nGlobal_Process_Owner $eq \"Owner\"\n");
}

TEST(BreakdownConditions, LevelCollectionsTakeThePrefixAndNoActiveTerm) {
  FilterLevelProcess lp;
  // With active switched off and nothing filled in, no term is left, and the empty document
  // matches the whole level collection.
  EXPECT_EQ(Json(BuildBreakdown(kLevelProcessTerms, Fields(lp)).match), "{}");
  // The flags are lists in this record, so the "Y" rule for flag texts does not apply: "N" is sent
  // inside $in as it stands and no $ne appears.
  lp.Pfpcritical = {Value("Y"), Value("N")};
  lp.GPO = {Value("O")};
  EXPECT_EQ(Json(BuildBreakdown(kLevelProcessTerms, Fields(lp)).match),
            R"({"_id.Global_Process_Owner":{"$in":["O"]},"_id.pfpcritical":{"$in":["Y","N"]}})");

  // This table reads without the "_id." prefix and opens with the active term again. Its
  // Cefcritical is a text, so "N" goes back to meaning {"$ne": "Y"}.
  FilterReceiverCategory rc;
  rc.Region = {Value("EMEA")};
  rc.Functiontype = {Value("Ops")};
  rc.Cefcritical = "N";
  EXPECT_EQ(Json(BuildBreakdown(kReceiverCategoryTerms, Fields(rc)).match),
            R"({"active":"Y","cefcritical":{"$ne":"Y"},"functiontype":{"$in":["Ops"]},"region":{"$in":["EMEA"]}})");
}

TEST(BreakdownConditions, DetailChartPrefixIsTheLastElementQuoted) {
  struct Case {
    std::vector<Value> product;
    std::string want;  // the productfunction condition; "" : none
  };
  // The last element alone counts: {"Cash", "AB (x"} gives "^AB \\(x" and Cash is dropped. The
  // element goes through its text form before it is escaped, so 1.5 becomes 1.500000 with its dot
  // escaped, and true, whose text is empty, leaves a bare "^" that any text satisfies. An empty
  // list adds no condition.
  const std::vector<Case> cases = {
      {{}, ""},
      {{Value("Cash"), Value("AB (x")}, R"({"$regex":"^AB \\(x"})"},
      {{Value("a.b[c]*")}, R"({"$regex":"^a\\.b\\[c\\]\\*"})"},
      {{Value(12)}, R"({"$regex":"^12"})"},
      {{Value(1.5)}, R"({"$regex":"^1\\.500000"})"},
      {{Value(true)}, R"({"$regex":"^"})"},
  };
  for (const Case& c : cases) {
    FilterDetailChart d;
    d.Productfunction = c.product;
    d.Functionname = "Payments Team";
    d.Pfpcritical = {Value("Y")};
    const BreakdownConditions got = BuildBreakdown(kDetailChartTerms, Fields(d));
    EXPECT_TRUE(got.refused.empty());
    EXPECT_EQ(got.match.GetString("functionname"), "Payments Team");
    EXPECT_EQ(Json(got.match.Get("pfpcritical").ToMap()), R"({"$in":["Y"]})");
    // Find gives a null pointer for an absent key, which keeps "no condition" apart from a
    // condition with an empty pattern.
    const Value* pf = got.match.Find("productfunction");
    EXPECT_EQ(pf ? toolkit::JsonString(*pf) : "", c.want);
  }
  FilterDetailChart longer;
  // One character past kMaxPrefix: the builder gives a reason in refused and leaves the key out of
  // the match. A caller that ignored refused would thus query without the product condition. At
  // exactly 512 the text is accepted.
  longer.Productfunction = {Value(std::string(513, 'a'))};
  const BreakdownConditions got = BuildBreakdown(kDetailChartTerms, Fields(longer));
  EXPECT_FALSE(got.refused.empty());
  EXPECT_FALSE(got.match.Has("productfunction"));
  longer.Productfunction = {Value(std::string(512, 'a'))};
  EXPECT_TRUE(BuildBreakdown(kDetailChartTerms, Fields(longer)).refused.empty());
}

TEST(BreakdownConditions, ShortHeads) {
  struct Case {
    std::string in, want;
  };
  // The cut is at the first hyphen and trimming follows it: "AB - Cash Management" is cut to "AB "
  // and then trimmed to "AB". A leading hyphen leaves nothing before it, hence the empty result
  // for "-lead".
  for (const Case& c : std::vector<Case>{{"AB - Cash Management", "AB"},
                                         {"Transaction Banking", "Transaction Banking"},
                                         {"  Trade  ", "Trade"},
                                         {"-lead", ""},
                                         {"", ""},
                                         {"A-B-C", "A"}}) {
    EXPECT_EQ(ShortHead(c.in), c.want) << c.in;
  }
}

// The matrices' folds, under the stored type each edition counts in the
// "TPS" column, against a direct count of the group rows.
TEST(BreakdownMatrices, ColumnsCountTheGroupsOfEachType) {
  const std::vector<std::string> types = {"IGS", "TPS", "FMI_TPS", "Teams", "Systems", "Other"};
  toolkit::List rows = toolkit::List::Make();
  // The remainders by 5, 3, 2 and 6 mix ids, descriptions and types into eight row keys. The
  // receiver country differs in each row, so each counts as a group of its own. The numeric id 7
  // checks that keys are built from the text form.
  for (int i = 0; i < 40; ++i) {
    M id{{"Contractid", i % 5 == 0 ? Value(std::int64_t(7)) : Value("C" + std::to_string(i % 3))},
         {"Contractdescription", Value("D" + std::to_string(i % 2))},
         {"Suppliertype", Value(types[i % types.size()])},
         {"Receivercountry", Value("R" + std::to_string(i))}};
    rows.push_back(Value(M{{"_id", Value(id)}}));
  }
  for (const char* tps : {"TPS", "FMI_TPS"}) {
    // Row key -> column -> groups.
    std::map<std::string, std::map<std::string, std::int64_t>> want;
    for (const Value& v : rows.items()) {
      const M id = v.ToMap().Get("_id").ToMap();
      const std::string key = TextOf(id.Get("Contractid")) + "|" + id.GetString("Contractdescription");
      std::string type = id.GetString("Suppliertype");
      // The direct count files the chosen stored type under "TPS" and the other one under "", a
      // column nobody reads. For key 7|D0 (rows 0, 10, 20 and 30, with types IGS, Systems, FMI_TPS
      // and IGS) the total is 3 under "TPS" and 4 under "FMI_TPS".
      if (type == tps) type = "TPS";
      else if (type == "TPS" || type == "FMI_TPS") type = "";
      want[key][type]++;
    }
    const M matrix = ProcessTypeMatrix(rows, "bylevel6", tps).ToMap();
    const toolkit::List records = *matrix.Get("Records").AsList();
    EXPECT_EQ(matrix.GetInt("Count"), std::int64_t(records.size()));
    // Equal sizes must be settled before the loop, because the lookup with want[...] there would
    // quietly add an empty entry for a key the direct count never met.
    ASSERT_EQ(records.size(), want.size()) << tps;
    for (const Value& r : records.items()) {
      const M row = r.ToMap();
      const auto& cells = want[row.GetString("Contractid") + "|" + row.GetString("ContractDesc")];
      std::int64_t total = 0;
      // The total is summed from the four columns, so a group of type Other takes a place in its
      // row's key but must not show up in Total.
      for (const char* c : {"IGS", "TPS", "Teams", "Systems"}) {
        const auto it = cells.find(c);
        const std::int64_t n = it == cells.end() ? 0 : it->second;
        EXPECT_EQ(row.GetInt(c), n) << tps << " " << c;
        total += n;
      }
      EXPECT_EQ(row.GetInt("Total"), total);
      // This level does not group on a process name, so the text is present but empty.
      EXPECT_EQ(row.GetString("Processname"), "");
    }
  }
}

TEST(BreakdownMatrices, SupplierNamesKeepTheirOrderAndTheLastCount) {
  toolkit::List rows = toolkit::List::Make();
  const struct {
    const char* name;
    const char* type;
    int count;
  } groups[] = {{"Zed", "IGS", 3}, {"Zed", "TPS", 2}, {"Ann", "FMI_TPS", 4},
                {"Bob", "Other", 9}, {"Zed", "IGS", 5}, {"Ann", "Teams", 1}};
  // Zed has IGS twice, 3 and then 5, and the matrix must show 5, not 8. Under "TPS" Zed's total is
  // 5 + 2 = 7, under "FMI_TPS" it is 5. Bob has only an uncounted type and still keeps a row, with
  // a total of 0.
  for (const auto& g : groups) {
    rows.push_back(Value(M{{"_id", Value(M{{"Processname", Value(g.name)}, {"Suppliertype", Value(g.type)}})},
                           {"Count", Value(std::int64_t(g.count))}}));
  }
  for (const char* tps : {"TPS", "FMI_TPS"}) {
    const M matrix = SupplierNameMatrix(rows, tps).ToMap();
    std::vector<std::string> names;
    for (const Value& r : matrix.Get("Records").AsList()->items()) {
      const M row = r.ToMap();
      names.push_back(row.GetString("Processname"));
      // The direct count: the last group of each name and type.
      std::map<std::string, std::int64_t> want;
      for (const auto& g : groups) {
        if (row.GetString("Processname") != g.name) continue;
        std::string type = g.type;
        if (type == tps) type = "TPS";
        else if (type == std::string("TPS") || type == std::string("FMI_TPS")) continue;
        // Plain assignment makes the last group of a name and type win, the rule the matrix
        // follows.
        want[type] = g.count;
      }
      std::int64_t total = 0;
      for (const char* c : {"IGS", "TPS", "Teams", "Systems"}) {
        EXPECT_EQ(row.GetInt(c), want[c]) << tps << " " << names.back() << " " << c;
        total += want[c];
      }
      EXPECT_EQ(row.GetInt("Total"), total);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "Ann", "Bob"})) << "first-met order";
  }
}

// The modal fold: records by the joined key texts in first-met order, the
// first row's texts and flag, distinct ids in their text form.
TEST(BreakdownModals, FoldJoinsKeyTextsAndCountsDistinctIds) {
  auto row = [](const char* rc, const char* rle, const char* service, Value sla, Value contract,
                const char* doi) {
    // The fields not passed in are the same in each row, so records can differ only by the two
    // receiver texts and, at the third level, by the service.
    M id{{"receivercountry", Value(rc)},      {"receiverlegalentity", Value(rle)},
         {"suppliercountry", Value("S")},     {"supplierlegalentity", Value("SLE")},
         {"categoryname_", Value("Cash")},    {"parentprocessname", Value("P1")},
         {"processname", Value("Q1")},        {"servicedescription", Value(service)},
         {"slaid", std::move(sla)},           {"doi", Value(doi)},
         {"contractid", std::move(contract)}, {"productfunction", Value("Pay")}};
    return Value(M{{"_id", Value(id)}});
  };
  toolkit::List rows = toolkit::List::Make();
  rows.push_back(row("AB", "C", "S1", Value("A"), Value(std::int64_t(12)), "N"));
  rows.push_back(row("A", "BC", "S2", Value("NULL"), Value("12"), "Y"));  // joins to the same key
  rows.push_back(row("AB", "C", "S1", Value("A"), Value(1.5), "Y"));
  rows.push_back(row("UK", "X", "S3", Value(""), Value("NULL"), "Y"));
  const struct {
    bool third;
    std::int64_t count;
    std::vector<std::string> keys;  // receivercountry of each record, in order
    std::vector<std::int64_t> levelthree, sla, contract;
    std::vector<std::string> doi;
  } cases[] = {
      // Process names: "AB"+"C" and "A"+"BC" are one record with the first
      // row's texts; the ids 12 and "12" count once, 1.5 apart; "NULL" counts.
      {false, 2, {"AB", "UK"}, {2, 1}, {2, 1}, {2, 1}, {"0", "1"}},
      // Third level: the service joins the key too; Count is the rows.
      {true, 4, {"AB", "A", "UK"}, {}, {1, 1, 1}, {2, 1, 1}, {"0", "1", "1"}},
  };
  // At the third level the services S1 and S2 keep the first two rows apart, which gives three
  // records. Rows one and three share the first of them: sla is 1, since both hold "A", and
  // contract is 2, for "12" and "1.500000". The flag stays "0" because the first row said "N".
  for (const auto& c : cases) {
    const M out = FoldModal(rows, c.third, /*joinedKeys=*/true).ToMap();
    EXPECT_EQ(out.GetInt("Count"), c.count) << c.third;
    const toolkit::List records = *out.Get("Records").AsList();
    ASSERT_EQ(records.size(), c.keys.size()) << c.third;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const M r = records.at(i).ToMap();
      EXPECT_EQ(r.GetString("receivercountry"), c.keys[i]) << c.third << " " << i;
      // The level-3 count and the service text exclude each other: where the service is part of
      // the key there is nothing left to count.
      EXPECT_EQ(r.Has("levelthree"), !c.third);
      EXPECT_EQ(r.Has("servicedescription"), c.third);
      if (!c.third) {
        EXPECT_EQ(r.GetInt("levelthree"), c.levelthree[i]) << i;
      }
      EXPECT_EQ(r.GetInt("sla"), c.sla[i]) << c.third << " " << i;
      EXPECT_EQ(r.GetInt("contract"), c.contract[i]) << c.third << " " << i;
      EXPECT_EQ(r.GetString("doi"), c.doi[i]) << c.third << " " << i;
    }
  }
}


// The modal fold as plainly as it can be said, over whole texts: the key is
// the list of texts (or their plain join), a pair met is the key with the
// value's text (joined: the one text key + value).
struct OracleFold {
  OracleFold(bool third, bool joined) : third(third), joined(joined) {}
  bool third, joined;
  std::int64_t rows = 0;
  // The keys as looked up, one per record and in step with records and the three count vectors.
  // Under the joined rule a key has a single element, the whole text, which is what lets FirstMet
  // use front().
  std::vector<std::vector<std::string>> keys;
  std::vector<M> records;
  std::vector<std::int64_t> levelthree, sla, contract;
  std::map<std::vector<std::string>, std::size_t> at;
  // Index 0 holds the level-3 texts, 1 the SLA texts and 2 the contract texts. metJoined uses the
  // same numbering.
  std::set<std::pair<std::vector<std::string>, std::string>> metApart[3];
  std::map<std::string, std::size_t> metJoined[3];  // and the record that met it first
  int crossMeetings = 0;  // joined pairs first met under another record

  // Missing, null, boolean, list and map values all read as "", so they count as one and the same
  // id. The numbers 2 and 2.0 read as "2" and "2.000000" and count as two.
  static std::string Text(const M& id, const char* f) {
    const Value* v = id.Find(f);
    if (!v) return "";
    switch (v->kind()) {
      case toolkit::Kind::String: return *v->AsString();
      case toolkit::Kind::Int32: return std::to_string(*v->AsInt32());
      case toolkit::Kind::Int64: return std::to_string(*v->AsInt64());
      case toolkit::Kind::Double: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", *v->AsDouble());
        return buf;
      }
      default: return "";
    }
  }
  // Tells whether the record's count must grow. Under the joined rule the pair is one plain text:
  // key "A" with value "BA" and key "AB" with value "A" both give "ABA", so the second is not
  // counted, although it belongs to another record. crossMeetings notes such cases. The record's
  // key must already be in keys.
  bool FirstMet(int set, std::size_t record, const std::string& v) {
    const std::vector<std::string>& key = keys[record];
    if (!joined) return metApart[set].insert({key, v}).second;
    auto [it, fresh] = metJoined[set].emplace(key.front() + v, record);
    crossMeetings += int(!fresh && it->second != record);
    return fresh;
  }
  void Add(const M& row) {
    ++rows;
    const M id = row.Get("_id").ToMap();
    const char* process[] = {"receivercountry", "receiverlegalentity", "suppliercountry",
                             "supplierlegalentity", "categoryname_", "parentprocessname",
                             "processname"};
    std::vector<std::string> key;
    // The order of the parts matters for the joined rule: seven process fields, then the service
    // at the third level (index 7, read back below), and the product function last.
    for (const char* f : process) key.push_back(Text(id, f));
    if (third) key.push_back(Text(id, "servicedescription"));
    key.push_back(Text(id, "productfunction"));
    std::vector<std::string> lookup = key;
    if (joined) {
      std::string whole;
      for (const std::string& k : key) whole += k;
      lookup = {whole};
    }
    // The index offered is the size before the push, so a new key points at the record about to be
    // added. A known key keeps its old index, and the row then affects counts only, never the
    // texts or the flag.
    auto [it, fresh] = at.emplace(lookup, records.size());
    if (fresh) {
      M r = M::Make();
      for (std::size_t i = 0; i < 7; ++i) r.Set(process[i], Value(key[i]));
      r.Set("productfunction", Value(key.back()));
      if (third) r.Set("servicedescription", Value(key[7]));
      r.Set("doi", Value(Text(id, "doi") == "Y" ? "1" : "0"));
      records.push_back(r);
      keys.push_back(lookup);
      levelthree.push_back(0);
      sla.push_back(0);
      contract.push_back(0);
    }
    const std::size_t i = it->second;
    if (!third && FirstMet(0, i, Text(id, "servicedescription"))) ++levelthree[i];
    if (FirstMet(1, i, Text(id, "slaid"))) ++sla[i];
    if (FirstMet(2, i, Text(id, "contractid"))) ++contract[i];
  }
  std::string Answer() {
    toolkit::List out = toolkit::List::Make();
    for (std::size_t i = 0; i < records.size(); ++i) {
      M r = records[i];
      if (!third) r.Set("levelthree", Value(levelthree[i]));
      r.Set("sla", Value(sla[i]));
      r.Set("contract", Value(contract[i]));
      out.push_back(Value(r));
    }
    // The third level reports the rows fed in, the process form the records made.
    const std::int64_t count = third ? rows : std::int64_t(records.size());
    return toolkit::JsonString(Value(M{{"Count", Value(count)}, {"Records", Value(out)}}));
  }
};

// Grouped rows of random texts from a few letters (so that keys join alike
// and one key joined runs into another's value), values missing, null, of
// other kinds and in several number forms; the same parent in every row of
// some catalogues, and catalogues of no row and one row.
toolkit::List RandomModalRows(std::uint64_t seed, int n, bool oneParent) {
  std::uint64_t state = seed * 2654435761u + 1;
  // A linear congruential generator. Its low bits repeat after short cycles, so the value is taken
  // from the high ones before the remainder.
  auto next = [&state](std::uint64_t below) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % below;
  };
  const char* letters[] = {"", "A", "B", "AB", "BA", "ABA", "Y"};
  // Ids draw from two more cases than other fields: integers of both widths, doubles, and texts
  // such as "1.000000", which equal the text form of the double 1.0 and must be counted together
  // with it.
  auto pick = [&](bool numbers) -> Value {
    switch (next(numbers ? 9 : 7)) {
      case 0: return Value();  // null
      case 1: return Value(std::string(letters[next(std::size(letters))]));
      case 2: return Value(std::string(letters[next(std::size(letters))]) + letters[next(std::size(letters))]);
      case 3:
      case 4: return Value(std::string(letters[next(std::size(letters))]));
      case 5: return Value(true);
      case 6: return Value(toolkit::List{Value("A")});
      case 7: return next(2) ? Value(std::int32_t(next(3))) : Value(std::int64_t(next(3)));
      default: return next(2) ? Value(double(next(3))) : Value(std::to_string(next(3)) + ".000000");
    }
  };
  const char* fields[] = {"receivercountry", "receiverlegalentity", "suppliercountry",
                          "supplierlegalentity", "categoryname_", "parentprocessname",
                          "processname", "servicedescription", "slaid", "doi",
                          "contractid", "productfunction"};
  toolkit::List rows = toolkit::List::Make();
  for (int i = 0; i < n; ++i) {
    M id = M::Make();
    for (const char* f : fields) {
      const std::string name = f;
      if (next(8) == 0) continue;  // missing
      const bool ids = name == "slaid" || name == "contractid";
      // The key fields shrink to "P" or missing, since the draw for a missing field comes first.
      // Many rows then fall on few records, and each record gathers many distinct ids.
      if (oneParent && name != "servicedescription" && !ids && name != "doi") {
        id.Set(name, Value(std::string("P")));
        continue;
      }
      id.Set(name, name == "doi" ? Value(next(2) ? "Y" : "N") : pick(ids));
    }
    rows.push_back(Value(M{{"_id", Value(id)}}));
  }
  return rows;
}

// The row with its "_id" fields named as a grouping under ModalProcessKeys
// names them.
Value ShortNamed(const Value& row) {
  const M id = row.ToMap().Get("_id").ToMap();
  M named = M::Make();
  // Renames by position, which relies on both lists having the same order. A missing field stays
  // missing and a null stays null.
  for (std::size_t i = 0; i < ModalProcessGroup().size(); ++i) {
    if (const Value* v = id.Find(ModalProcessGroup()[i])) named.Set(ModalProcessKeys()[i], *v);
  }
  return Value(M{{"_id", Value(named)}});
}

// The fold's answer is the plain fold's, text for text, in both key rules,
// over catalogues of every shape; records read one by one are the records
// taken whole, and rows grouped under the short names fold alike.
TEST(BreakdownModals, FoldEqualsThePlainFoldOverRandomRows) {
  struct Shape {
    int rows;
    bool oneParent;
  };
  const Shape shapes[] = {{0, false}, {1, false}, {40, false}, {400, false}, {1500, false},
                          {300, true}};
  // The catalogues hold keys that only split differently, and pairs that
  // join to the text of another record's pair.
  std::size_t apartRecords = 0, joinedRecords = 0;
  int crossMeetings = 0;
  for (const Shape& shape : shapes) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      const toolkit::List rows = RandomModalRows(seed, shape.rows, shape.oneParent);
      for (const bool third : {false, true}) {
        for (const bool joined : {false, true}) {
          SCOPED_TRACE("rows " + std::to_string(shape.rows) + " seed " + std::to_string(seed) +
                       (third ? " third" : " process") + (joined ? " joined" : " apart"));
          OracleFold oracle(third, joined);
          // The same rows feed two folds, one under the stored field names and one under the short
          // names, and both must give the oracle's answer.
          ModalFold fold(third, joined), named(third, joined, /*shortKeys=*/true);
          for (const Value& r : rows.items()) {
            oracle.Add(r.ToMap());
            fold.Add(r);
            named.Add(ShortNamed(r));
          }
          EXPECT_EQ(fold.Count(), third ? oracle.rows : std::int64_t(oracle.records.size()));
          ASSERT_EQ(fold.Size(), oracle.records.size());
          toolkit::List one = toolkit::List::Make();
          // Record reads without emptying the fold, so fold.Count() can still be asked further
          // down.
          for (std::size_t i = 0; i < fold.Size(); ++i) one.push_back(Value(fold.Record(i)));
          const std::string want = oracle.Answer();
          EXPECT_EQ(toolkit::JsonString(FoldModal(rows, third, joined)), want);
          // The count has to be read first: TakeRecords empties the fold.
          const std::int64_t namedCount = named.Count();
          toolkit::List byShortKeys = toolkit::List::Make();
          for (M& r : named.TakeRecords()) byShortKeys.push_back(Value(std::move(r)));
          EXPECT_EQ(named.Size(), 0u);
          EXPECT_EQ(toolkit::JsonString(Value(M{{"Count", Value(namedCount)},
                                                {"Records", Value(byShortKeys)}})),
                    want);
          EXPECT_EQ(toolkit::JsonString(Value(M{{"Count", Value(fold.Count())},
                                                {"Records", Value(one)}})),
                    want);
          (joined ? joinedRecords : apartRecords) += oracle.records.size();
          crossMeetings += oracle.crossMeetings;
        }
      }
    }
  }
  // Guards the test data itself. If no keys merged under the joined rule, or no pair met across
  // records, the two rules would agree on these rows and the comparisons above would prove little.
  EXPECT_LT(joinedRecords, apartRecords);
  EXPECT_GT(crossMeetings, 0);
}

// Raw records of the twelve grouped fields from small domains, so that
// records repeat their groups: texts that join alike, null, missing, and
// values of other kinds, among them numbers of several kinds that are equal
// (1, 1L, 1.0; 0 and -0.0), whose texts differ, and lists and maps of them.
std::vector<M> RandomRawRecords(std::uint64_t seed, int n) {
  std::uint64_t state = seed * 2654435761u + 7;
  auto next = [&state](std::uint64_t below) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % below;
  };
  auto pick = [&](bool kinds) -> Value {
    switch (next(kinds ? 16 : 5)) {
      case 0: return Value();
      case 1: return Value("A");
      case 2: return Value("AB");
      case 3: return Value("B");
      case 4: return Value("");
      case 5: return Value(std::int32_t(1));
      case 6: return Value(std::int64_t(1));
      case 7: return Value(1.0);
      case 8: return Value(1.5);
      case 9: return Value(-0.0);
      case 10: return Value(std::int32_t(0));
      case 11: return Value(true);
      case 12: return Value(toolkit::List{Value(std::int32_t(2))});
      case 13: return Value(toolkit::List{Value(2.0)});
      case 14: return Value(M{{"x", Value("A")}});
      default: return Value("1");
    }
  };
  // A value equal to v in another form where it has one.
  auto equal = [&](const Value& v) -> Value {
    // Turns a number into an equal one of a random kind. 1.5 has no whole-number form and is
    // returned as it is, and zero may come back as -0.0. The database puts such values in one
    // group although their texts differ, "1" against "1.000000".
    if (v.IsNumber()) {
      const double d = v.AsInt32()   ? *v.AsInt32()
                       : v.AsInt64() ? double(*v.AsInt64())
                                     : *v.AsDouble();
      if (d == 1.5) return v;
      switch (next(3)) {
        case 0: return Value(std::int32_t(d));
        case 1: return Value(std::int64_t(d));
        default: return Value(d == 0 && next(2) ? -0.0 : d);
      }
    }
    if (v.AsList()) return Value(toolkit::List{next(2) ? Value(std::int64_t(2)) : Value(2.0)});
    return v;
  };
  std::vector<M> out;
  for (int i = 0; i < n; ++i) {
    M r = M::Make();
    // About half the records reuse an earlier one, so groups repeat with records of other groups
    // in between. The reference to the earlier record is used only before push_back, which may
    // move the vector's elements.
    if (!out.empty() && next(2) == 0) {
      // An earlier record's group again, its numbers in other forms; now
      // and then another group of the same texts, a null left out or a
      // missing field null.
      const M& earlier = out[next(out.size())];
      r.Set("active", Value("Y"));
      for (const std::string& f : ModalProcessGroup()) {
        // A missing field turns into a null once in eight times and a null is dropped once in
        // four. Both read as the empty text, yet the database keeps null and missing in separate
        // groups, so the group count changes while the fold's texts do not.
        const Value* v = earlier.Find(f);
        if (!v) {
          if (next(8) == 0) r.Set(f, Value());
        } else if (!v->IsNil() || next(4) != 0) {
          r.Set(f, equal(*v));
        }
      }
      out.push_back(r);
      continue;
    }
    r.Set("active", Value("Y"));
    for (const std::string& f : ModalProcessGroup()) {
      if (next(6) == 0) continue;  // missing
      // Most fields of texts; the ids and one process field of any kind.
      const bool kinds = f == "slaid" || f == "contractid" || f == "processname" || next(9) == 0;
      r.Set(f, f == "doi" && next(2) ? Value(next(2) ? "Y" : "N") : pick(kinds));
    }
    out.push_back(r);
  }
  return out;
}

// The third-level modal folds the raw records in their natural order as it
// would fold the database's grouping of them on the twelve fields: the same
// records, texts and counts, and the groups' count, with the keys counted in
// memory or written out in many runs.
TEST(BreakdownModals, RecordFoldEqualsTheFoldOfTheDatabasesGrouping) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X's in place, hence the writable buffer of a
  // std::string.
  std::string dir = (fs::temp_directory_path() / "modal-fold-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  docstore::DialInfo info;
  info.host = "embedded:" + dir + "/data";
  info.database = "app";
  auto dialled = docstore::Dial(info);
  ASSERT_FALSE(dialled.err) << dialled.err.Text();
  const std::shared_ptr<docstore::Session> s = dialled.value;
  M id = M::Make();
  // Each field refers to its stored namesake, so the group's _id holds the twelve values under the
  // names the fold looks for.
  for (const std::string& f : ModalProcessGroup()) id.Set(f, Value("$" + f));
  const toolkit::List grouping{Value(M{{"$group", Value(M{{"_id", Value(id)}})}})};
  const toolkit::List matching{Value(M{{"$match", Value(M::Make())}})};
  std::int64_t records = 0, groups = 0;
  const int sizes[] = {0, 1, 30, 400, 1500};
  for (const int n : sizes) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(n) + " records, seed " + std::to_string(seed));
      const std::string coll = "raw" + std::to_string(n) + "_" + std::to_string(seed);
      const std::vector<M> docs = RandomRawRecords(seed, n);
      if (!docs.empty()) {
        ASSERT_FALSE(s->InsertMany("app", coll, docs));
      }
      auto grouped = docstore::testing::Drain(s->Aggregate("app", coll, grouping, true));
      ASSERT_FALSE(grouped.err) << grouped.err.Text();
      toolkit::List rows = toolkit::List::Make();
      for (const M& g : grouped.value) rows.push_back(Value(g));
      // The records are read back through an empty $match instead of being taken from docs, so the
      // fold gets the values and the order the collection itself gives.
      auto stored = docstore::testing::Drain(s->Aggregate("app", coll, matching, true));
      ASSERT_FALSE(stored.err) << stored.err.Text();
      // Both editions' folds: 2016 joins the keys, live keeps their parts.
      for (const bool joined : {true, false})
      for (const std::size_t budget : {std::size_t(0), std::size_t(200)}) {
        const std::string want =
            toolkit::JsonString(FoldModal(rows, /*thirdLevel=*/true, joined));
        // Where a group holds 1 and 1.0, the grouped row has a single value and so a single text.
        // The record fold must count that group from its first record alone, or its sla and
        // contract counts would exceed those of the grouped rows. The budget of 200 bytes makes
        // the keys spill to disk early.
        ModalRecordFold fold(/*thirdLevel=*/true, joined, budget);
        for (const M& r : stored.value) fold.Add(r);
        const toolkit::Outcome<std::int64_t> count = fold.Groups();
        ASSERT_FALSE(count.err) << count.err.Text();
        ModalFold folded = fold.TakeFold();
        toolkit::List out = toolkit::List::Make();
        for (M& r : folded.TakeRecords()) out.push_back(Value(std::move(r)));
        // Count is taken from Groups(), because the expected answer counts grouped rows and the
        // fold here was fed raw records.
        const M got{{"Count", Value(count.value)}, {"Records", Value(out)}};
        EXPECT_EQ(toolkit::JsonString(Value(got)), want)
            << "budget " << budget << " joined " << joined;
      }
      records += n;
      groups += std::int64_t(rows.size());
    }
  }
  // The records repeat their groups.
  EXPECT_LT(groups, records);
  // The session is closed before its directory is removed. With the error code overload a failed
  // removal does not throw and leaves the test's result alone.
  s->Close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace edition::analysis
