// The 2016 analysis page's supplier-type matrices, drill-down modals and CEF
// charts, called through the 2016 route table; every answer is compared with
// a direct count over the generated records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "edition/analysis/breakdown.h"
#include "edition/analysis/lookup.h"
#include "fixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace analysis2016 {
namespace {

using toolkit::List;

// The answer's "Records" (an empty list when it holds none).
List Records(const M& data) {
  // An answer whose "Records" is null or no list reads here as zero rows, so a test that must tell
  // null from an empty list checks the value itself, as the process matrix test does.
  const Value v = data.Get("Records");
  return v.AsList() ? *v.AsList() : List::Make();
}

// The catalogue is edited in place and then loaded, so the loops over catalogue_.rows in the tests
// walk the very records the routes query. A change to a row after SetUp would need another Load,
// or the two sides would drift apart.
class Matrix2016Test : public Analysis2016Test {
 protected:
  void SetUp() override {
    Analysis2016Test::SetUp();
    // The doi flag and a few ids stored as numbers, which the routes read
    // in their text form.
    for (std::size_t i = 0; i < catalogue_.rows.size(); ++i) {
      // Taken by reference: a copy would leave the flag and the numeric ids out of both the loaded
      // data and the expected counts.
      M& r = catalogue_.rows[i];
      // Rows 0, 3, 6 and so on say "Y" and the rest "N", so a modal group may well hold both
      // flags.
      r.Set("doi", Value(i % 3 == 0 ? "Y" : "N"));
      // Row 0 satisfies this condition and the next one, so it carries both a whole-number
      // contract id and a fractional SLA id. These values are what the id test below looks for as
      // "123" and "1.500000".
      if (i % 29 == 0) r.Set("contractid", Value(std::int64_t(123)));
      if (i % 31 == 0) r.Set("slaid", Value(1.5));
    }
    // This has to follow the loop, since the routes see what was loaded and not later edits of the
    // rows.
    Load(catalogue_.rows);
  }
};

// ---- the oracle's reading of the request ----

// The mixed rule of the matrices over one record.
struct MixedAsk {
  // The asks are written as positional initialisers, so the order of the fields matters: {"",
  // "IGS", "Cash", "", "", {}} sets the supplier type and the category. A new field belongs at the
  // end, or each list of asks must be rewritten.
  std::string receiver;  // one receiver country ("" none)
  std::string supplierType, category, parent, pfp;
  std::vector<std::string> receivers;  // the supplier-name matrix's list
};

// Decides whether an active record belongs to a matrix. The receiver rule has three exclusive
// branches: one named country, else a list of countries, else everything but the test countries.
// Naming a test country therefore lets it in on the receiver side, while a test country as
// supplier is refused in every branch.
bool KeepMixed(const M& r, const MixedAsk& a) {
  if (Text(r, "active") != "Y") return false;
  const std::string rc = Text(r, "receivercountry");
  if (!a.receiver.empty()) {
    if (rc != a.receiver) return false;
  } else if (!a.receivers.empty()) {
    if (std::find(a.receivers.begin(), a.receivers.end(), rc) == a.receivers.end()) return false;
  } else if (IsTestCountry(rc)) {
    return false;
  }
  if (IsTestCountry(Text(r, "suppliercountry"))) return false;
  if (!a.supplierType.empty() && Text(r, "suppliertype") != a.supplierType) return false;
  if (!a.category.empty() && Text(r, "categoryname_") != a.category) return false;
  if (!a.parent.empty() && Text(r, "parentprocessname") != a.parent) return false;
  // The flag is not a plain equality. "Y" keeps the records marked "Y"; another non-empty value
  // such as "N" keeps every record not marked "Y", including those whose flag is blank or some
  // other text; an empty ask does not filter at all.
  if (a.pfp == "Y" && Text(r, "pfpcritical") != "Y") return false;
  if (!a.pfp.empty() && a.pfp != "Y" && Text(r, "pfpcritical") == "Y") return false;
  return true;
}

// Builds the request that matches what KeepMixed filters by. With list set it is the supplier-name
// matrix's form, countries as an array and no level; otherwise the process matrix's form. Empty
// fields are left out of the body, so "no filter" is tested as an absent key.
std::string MixedBody(const MixedAsk& a, const std::string& level, bool list) {
  M b = M::Make();
  if (!a.receiver.empty()) b.Set("ReceiverCountry", Value(a.receiver));
  // A receivers list is dropped from the body when list is false, though KeepMixed would still
  // apply it. Asks for the process matrix must therefore leave receivers empty, as the ones below
  // do.
  if (list && !a.receivers.empty()) {
    List l = List::Make();
    for (const std::string& s : a.receivers) l.push_back(Value(s));
    b.Set("ReceiverCountry", Value(l));
  }
  if (!a.supplierType.empty()) b.Set("Suppliertype", Value(a.supplierType));
  if (!a.category.empty()) b.Set("Categoryname", Value(a.category));
  if (!a.parent.empty()) b.Set("Parentprocessname", Value(a.parent));
  if (!a.pfp.empty()) b.Set("Pfpcritical", Value(a.pfp));
  // The level is sent even when empty, so the default grouping is asked for with an explicit empty
  // text.
  if (!list) b.Set("LevelProcess", Value(level));
  return toolkit::JsonString(Value(b));
}

// An id in its text form: texts as they stand, whole numbers in decimal,
// other numbers with six decimals (a whole number read back from JSON may
// come as a floating one).
std::string IdText(const M& r, const std::string& f) {
  const Value v = r.Get(f);
  if (v.AsString()) return *v.AsString();
  if (v.IsNil()) return "";
  // Only a fractional number takes this path: 1.5 becomes "1.500000", while 123.0 equals its whole
  // part and falls through to print as "123". Stored and answered ids thus compare equal whether a
  // whole number arrives as an integer or as a double.
  if (const double* d = v.AsDouble(); d && *d != double(std::int64_t(*d))) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", *d);
    return buf;
  }
  return toolkit::JsonString(Value(toolkit::ToInt(v)));
}

// The descriptive texts of a matrix row of the level, as the answer names
// them.
std::map<std::string, std::string> Describe(const M& r, const std::string& level) {
  // Levels four to seven each return their own pair of columns and no process texts. The remaining
  // levels build up from the parent process: the empty level has it alone, bylevel2 adds the
  // process, bylevel3 adds the process and the service. Keys are the answer's column names and
  // values come from the record's fields, so Buildingid is filled from buildingname.
  if (level == "bylevel4") return {{"Slaid", IdText(r, "slaid")}, {"Sladescription", Text(r, "sladescription")}};
  if (level == "bylevel5") {
    return {{"Suppliercountry", Text(r, "suppliercountry")}, {"Buildingid", Text(r, "buildingname")}};
  }
  if (level == "bylevel6") {
    return {{"Contractid", IdText(r, "contractid")}, {"ContractDesc", Text(r, "contractdescription")}};
  }
  if (level == "bylevel7") {
    return {{"Hublocation", Text(r, "hublocationcountry")}, {"Systemhub", Text(r, "systemshublocation")}};
  }
  std::map<std::string, std::string> d{{"Parentprocess", Text(r, "parentprocessname")}};
  if (level == "bylevel2" || level == "bylevel3") d["Processname"] = Text(r, "processname");
  if (level == "bylevel3") d["Servicedesc"] = Text(r, "servicedescription");
  return d;
}

// All eleven descriptive columns, whichever level is asked. With the four type columns and Total
// they make the 16 keys the process matrix test expects of each row.
constexpr const char* kDescriptive[] = {"Parentprocess", "Processname", "Servicedesc",
                                        "Slaid",         "Sladescription", "Suppliercountry",
                                        "Buildingid",    "Contractid",  "ContractDesc",
                                        "Hublocation",   "Systemhub"};
// These texts serve twice, as the answer's column names and as the suppliertype values looked up
// in the expected counts, so both must keep the same spelling.
constexpr const char* kColumns[] = {"IGS", "TPS", "Teams", "Systems"};

// Joins the columns in the fixed order of kDescriptive, each with its name, so an expected row and
// an answered one give the same text. The column name keeps equal values in different columns
// apart: "Slaid=x|" is not "Contractid=x|".
std::string RowName(const M& row) {
  std::string s;
  for (const char* k : kDescriptive) s += std::string(k) + "=" + row.GetString(k) + "|";
  return s;
}

// Runs five filters over seven levels. A cell counts distinct receiver countries and not records:
// three matching IGS records under one row, two for UK and one for KENYA, give IGS = 2.
TEST_F(Matrix2016Test, ProcessMatrixCountsDistinctReceiverCountriesPerType) {
  const std::vector<std::string> levels = {"",         "bylevel2", "bylevel3", "bylevel4",
                                           "bylevel5", "bylevel6", "bylevel7"};
  const std::vector<MixedAsk> asks = {
      {},
      {"UK", "", "", "", "", {}},
      {"", "IGS", "Cash", "", "", {}},
      {"", "", "", "P1", "N", {}},
      {"KENYA", "", "", "", "Y", {}},
  };
  for (const MixedAsk& ask : asks) {
    for (const std::string& level : levels) {
      const std::string body = MixedBody(ask, level, false);
      // Row name -> type -> receiver countries.
      std::map<std::string, std::map<std::string, std::set<std::string>>> want;
      for (const M& r : catalogue_.rows) {
        if (!KeepMixed(r, ask)) continue;
        M row = M::Make();
        // Columns outside the level are expected as empty texts, so all are blanked before
        // Describe fills those that belong to it.
        for (const char* k : kDescriptive) row.Set(k, Value(""));
        for (const auto& [k, v] : Describe(r, level)) row.Set(k, Value(v));
        // The set does the distinct count, as a second record with the same row, type and country
        // changes nothing. The row comes into being whatever the type, so a row without any of the
        // four types would still be expected, with zero cells.
        want[RowName(row)][Text(r, "suppliertype")].insert(Text(r, "receivercountry"));
      }
      const M data = Ok("processnamesuppliertype", body);
      const Value* records = data.Find("Records");
      // Read without the Records helper on purpose of the check: a null list must fail here, where
      // the helper would turn it into an empty one.
      ASSERT_TRUE(records && records->AsList()) << body;
      EXPECT_EQ(data.GetInt("Count"), std::int64_t(records->AsList()->size())) << body;
      std::map<std::string, std::vector<std::int64_t>> got, expected;
      for (const Value& v : records->AsList()->items()) {
        const M row = v.ToMap();
        EXPECT_EQ(row.Keys().size(), 16u) << body;
        std::vector<std::int64_t> cells;
        std::int64_t total = 0;
        for (const char* c : kColumns) {
          cells.push_back(row.GetInt(c));
          total += row.GetInt(c);
          if (!ask.receiver.empty()) {
            // With a single receiver country asked for, a distinct count of countries can be 0 or
            // 1 and no more; a larger cell would mean that records were counted instead.
            EXPECT_LE(row.GetInt(c), 1) << body;
          }
        }
        // Total is the sum of the four cells, so a country served by two supplier types counts
        // twice in it.
        EXPECT_EQ(row.GetInt("Total"), total) << body;
        got[RowName(row)] = cells;
      }
      for (const auto& [name, types] : want) {
        std::vector<std::int64_t> cells;
        for (const char* c : kColumns) {
          auto it = types.find(c);
          // A type the row has no record of must be answered as 0, which is why the lookup does
          // not insist on finding it.
          cells.push_back(it == types.end() ? 0 : std::int64_t(it->second.size()));
        }
        expected[name] = cells;
      }
      // Comparing whole maps catches rows left out, rows too many and wrong cells at once.
      EXPECT_EQ(got, expected) << body;
    }
  }
}

// Covers what the counting test leaves open: how numeric ids are written, how an unknown level is
// refused, and what an empty or undecodable selection gives.
TEST_F(Matrix2016Test, ProcessMatrixIdsAndLevelsOutsideTheTable) {
  // A whole-number contract id reads as its digits, a floating one with six
  // decimals.
  const M contracts = Ok("processnamesuppliertype", R"({"LevelProcess":"bylevel6"})");
  std::set<std::string> ids;
  for (const Value& v : contracts.Get("Records").AsList()->items()) {
    ids.insert(v.ToMap().GetString("Contractid"));
  }
  EXPECT_TRUE(ids.count("123"));
  const M slas = Ok("processnamesuppliertype", R"({"LevelProcess":"bylevel4"})");
  std::set<std::string> slaIds;
  for (const Value& v : slas.Get("Records").AsList()->items()) {
    slaIds.insert(v.ToMap().GetString("Slaid"));
  }
  EXPECT_TRUE(slaIds.count("1.500000"));
  // A level outside the table (case counts) is refused by the database on
  // the fetch path; the server stays up.
  for (const char* level : {"bylevelX", "ByLevel2"}) {
    const Answer a = Call("processnamesuppliertype",
                          std::string(R"({"LevelProcess":")") + level + "\"}");
    EXPECT_TRUE(a.IsError()) << a.body;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the code and leaves the database's own wording free.
    EXPECT_EQ(a.Message().rfind("115. ", 0), 0u) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  }
  // Nothing matched: an empty list, not null.
  const Answer none = Call("processnamesuppliertype", R"({"ReceiverCountry":"Nowhere"})");
  EXPECT_FALSE(none.IsError());
  // The whole text is compared, because a parsed null and a parsed empty list could both pass for
  // "no rows".
  EXPECT_EQ(toolkit::JsonString(none.Map().Get("Data")), R"({"Count":0,"Records":[]})");
  // A receiver country sent as a list leaves the field empty: the test
  // countries stay out and the route answers.
  const M asList = Ok("processnamesuppliertype", R"({"ReceiverCountry":["UK"]})");
  EXPECT_GT(asList.GetInt("Count"), 0);
}

// Here a cell counts records, unlike the process matrix: two matching IGS records of one supplier
// for the same country give 2.
TEST_F(Matrix2016Test, SupplierNameMatrixCountsRecordsPerType) {
  const std::vector<MixedAsk> asks = {
      {}, {"", "", "Trade", "", "", {"UK", "KENYA"}}, {"", "TPS", "", "P2", "", {}}};
  for (const MixedAsk& ask : asks) {
    const std::string body = MixedBody(ask, "", true);
    std::map<std::string, std::map<std::string, std::int64_t>> want;
    for (const M& r : catalogue_.rows) {
      if (KeepMixed(r, ask)) want[Text(r, "suppliername")][Text(r, "suppliertype")]++;
    }
    const M data = Ok("suppliernamesuppliertype", body);
    const List records = Records(data);
    EXPECT_EQ(data.GetInt("Count"), std::int64_t(records.size()));
    // The size must be checked before the loop, since want[name][c] adds an entry for each name or
    // type it does not find. It must also be an ASSERT, as the row checks mean little once the
    // number of suppliers is wrong.
    ASSERT_EQ(records.size(), want.size()) << body;
    std::string previous;
    bool first = true;
    for (const Value& v : records.items()) {
      const M row = v.ToMap();
      // The supplier's name is answered in the column called Processname.
      const std::string name = row.GetString("Processname");
      if (!first) {
        // The comparison is strict, so a supplier answered twice in a row fails as well as one out
        // of order. The first row has nothing before it and is skipped.
        EXPECT_GT(previous, name) << "names descend";
      }
      first = false;
      previous = name;
      std::int64_t total = 0;
      for (const char* c : kColumns) {
        EXPECT_EQ(row.GetInt(c), want[name][c]) << body << " " << name << " " << c;
        total += want[name][c];
      }
      EXPECT_EQ(row.GetInt("Total"), total) << name;
    }
  }
}

// ---- the modals ----

struct ModalAsk {
  // Pairs a request with the rule its records must meet. keep is a plain function pointer, so a
  // lambda given here cannot capture anything.
  std::string route, body;
  bool (*keep)(const M& r);
};

// The whole condition of an unfiltered modal. Unlike KeepMixed it does not leave out the test
// countries, so their active records are expected in the modals.
bool Active(const M& r) { return Text(r, "active") == "Y"; }

TEST_F(Matrix2016Test, ModalsListWhatLiesUnderTheSelection) {
  // Two asks send a value that must not filter. In the third-level modal a country given as a list
  // is not read, so the last predicate tests only the category. "Pfpcritical":"N" is the other, in
  // the process-name modal.
  const std::vector<ModalAsk> asks = {
      {"modalprocessname", R"({"ReceiverCountry":["UK","Dummy Country"]})",
       [](const M& r) {
         const std::string c = Text(r, "receivercountry");
         return Active(r) && (c == "UK" || c == "Dummy Country");
       }},
      {"modalprocessname", R"({"Categoryname":"Cash","Pfpcritical":"N","Parentprocessname":"P1"})",
       [](const M& r) {
         // No condition on pfpcritical stands here although the body sends "N": in this modal "N"
         // does not narrow the selection, whereas in the matrices it excludes the records marked
         // "Y".
         return Active(r) && Text(r, "categoryname_") == "Cash" &&
                Text(r, "parentprocessname") == "P1";
       }},
      {"modalprocessname", R"({"Critical":"x","LegalSignatory":"Sig A"})",
       [](const M& r) {
         // One Critical value in the request must demand both flags, pfpcritical and cefcritical.
         return Active(r) && Text(r, "pfpcritical") == "Y" && Text(r, "cefcritical") == "Y" &&
                Text(r, "legalcontractsignatory") == "Sig A";
       }},
      {"modalthirdlevel", "{}", Active},
      {"modalthirdlevel", R"({"ReceivingCountry":"KENYA","Levelone":"P2","Leveltwo":"Q1"})",
       [](const M& r) {
         return Active(r) && Text(r, "receivercountry") == "KENYA" &&
                Text(r, "parentprocessname") == "P2" && Text(r, "processname") == "Q1";
       }},
      {"modalthirdlevel", R"({"ReceivingCountry":["KENYA"],"Business":"Trade"})",
       [](const M& r) { return Active(r) && Text(r, "categoryname_") == "Trade"; }},
  };
  for (const ModalAsk& ask : asks) {
    // The two modals differ in their key. The third-level one lists each service description as
    // its own record; the process-name one folds them together and reports how many there were in
    // levelthree.
    const bool third = ask.route == "modalthirdlevel";
    // Key -> the distinct level-3 processes, SLA and contract ids; the
    // distinct grouped rows.
    struct Want {
      // Sets, as the answer gives numbers of distinct values. A record without an id adds the
      // empty text, which counts as one value like any other.
      std::set<std::string> l3, sla, contract;
      std::set<std::string> doi;
    };
    std::map<std::string, Want> want;
    std::set<std::string> groups;
    for (const M& r : catalogue_.rows) {
      if (!ask.keep(r)) continue;
      std::string key;
      for (const char* f : {"receivercountry", "receiverlegalentity", "suppliercountry",
                            "supplierlegalentity", "categoryname_", "parentprocessname",
                            "processname"}) {
        // The field order and the "|" must match the key built from the answer further down, or no
        // record would be found in want.
        key += Text(r, f) + "|";
      }
      if (third) key += Text(r, "servicedescription") + "|";
      key += Text(r, "productfunction");
      Want& w = want[key];
      w.l3.insert(Text(r, "servicedescription"));
      w.sla.insert(IdText(r, "slaid"));
      w.contract.insert(IdText(r, "contractid"));
      w.doi.insert(Text(r, "doi"));
      // The finer grouping before the fold: the key plus service, SLA id, flag and contract id.
      // Its size is needed only for the third-level Count.
      std::string g = key;
      for (const char* f : {"servicedescription", "slaid", "doi", "contractid"}) {
        g += "|" + IdText(r, f);
      }
      groups.insert(g);
    }
    const M data = Ok(ask.route, ask.body);
    const List records = Records(data);
    EXPECT_EQ(records.size(), want.size()) << ask.body;
    // The third-level modal's Count is the number of grouped rows before the fold, the other's the
    // number of records listed. Two records alike but for contract ids C1 and C2 make one listed
    // record with contract = 2; Count is then 2 in the third-level modal and 1 in the process-name
    // modal.
    EXPECT_EQ(data.GetInt("Count"),
              third ? std::int64_t(groups.size()) : std::int64_t(records.size()))
        << ask.body;
    for (const Value& v : records.items()) {
      const M row = v.ToMap();
      std::string key;
      for (const char* f : {"receivercountry", "receiverlegalentity", "suppliercountry",
                            "supplierlegalentity", "categoryname_", "parentprocessname",
                            "processname"}) {
        key += row.GetString(f) + "|";
      }
      if (third) key += row.GetString("servicedescription") + "|";
      key += row.GetString("productfunction");
      // An ASSERT, because the lookup by [] just after it would otherwise add an empty entry for
      // an unknown key.
      ASSERT_TRUE(want.count(key)) << ask.body << " " << key;
      const Want& w = want[key];
      EXPECT_EQ(row.Has("levelthree"), !third);
      if (!third) {
        EXPECT_EQ(row.GetInt("levelthree"), std::int64_t(w.l3.size())) << key;
      }
      EXPECT_EQ(row.GetInt("sla"), std::int64_t(w.sla.size())) << key;
      EXPECT_EQ(row.GetInt("contract"), std::int64_t(w.contract.size())) << key;
      // The flag of the first row: "1" only where some record says "Y".
      const std::string doi = row.GetString("doi");
      EXPECT_TRUE(doi == "0" || doi == "1");
      if (doi == "1") {
        EXPECT_TRUE(w.doi.count("Y")) << key;
      }
      // Which row comes first within a key is not fixed, so a key with both flags may answer
      // either. "0" is wrong only where every record of the key says "Y".
      if (doi == "0") {
        EXPECT_TRUE(w.doi.size() > 1 || !w.doi.count("Y")) << key;
      }
    }
  }
}

TEST_F(Matrix2016Test, SlaAndContractModalsListDistinctIdsOtherThanNull) {
  // fields are the parts of the group key that are compared, and id is the one whose text "NULL"
  // keeps a record out. In the asks "Cefcritical":"Y" filters, while "n" is expected to leave the
  // selection as it is.
  const struct {
    std::string route, body;
    std::vector<std::string> fields;
    std::string id;
    bool (*keep)(const M& r);
  } asks[] = {
      {"modalsla", "{}", {"slaid", "sladescription"}, "slaid", Active},
      {"modalsla", R"({"Levelone":"P1","Leveltwo":"Q2","Levelthree":"S3","Cefcritical":"Y"})",
       {"slaid", "sladescription"}, "slaid",
       [](const M& r) {
         return Active(r) && Text(r, "parentprocessname") == "P1" &&
                Text(r, "processname") == "Q2" && Text(r, "servicedescription") == "S3" &&
                Text(r, "cefcritical") == "Y";
       }},
      {"modalcontract", "{}", {"contractid", "legalcontractsignatory"}, "contractid", Active},
      {"modalcontract", R"({"SupplierCountry":"INDIA","Cefcritical":"n"})",
       {"contractid", "legalcontractsignatory"}, "contractid",
       [](const M& r) { return Active(r) && Text(r, "suppliercountry") == "INDIA"; }},
  };
  for (const auto& ask : asks) {
    std::set<std::string> want;
    for (const M& r : catalogue_.rows) {
      // It is the literal text "NULL" that is excluded here, on top of the ask's own rule.
      if (!ask.keep(r) || Text(r, ask.id) == "NULL") continue;
      std::string t;
      for (const std::string& f : ask.fields) t += IdText(r, f) + "|";
      want.insert(t);
    }
    const M data = Ok(ask.route, ask.body);
    const List records = Records(data);
    EXPECT_EQ(data.GetInt("Count"), std::int64_t(records.size()));
    std::set<std::string> got;
    for (const Value& v : records.items()) {
      // These modals answer the groups as they come from the read, with the fields nested under
      // "_id" rather than laid flat as in the two folded modals.
      const M id = v.ToMap().Get("_id").ToMap();
      // Grouped fields no record holds are left out of the group's key.
      EXPECT_LE(id.Keys().size(), 6u) << ask.body;
      EXPECT_TRUE(id.Has(ask.id)) << ask.body;
      std::string t;
      for (const std::string& f : ask.fields) t += IdText(id, f) + "|";
      got.insert(t);
    }
    EXPECT_EQ(got, want) << ask.route << " " << ask.body;
    // The set hides repeats, so the length is compared too: each pair of texts must be listed
    // exactly once.
    EXPECT_EQ(records.size(), want.size()) << ask.route << " " << ask.body;
  }
  // The SLA's parent reference is the one the import stores ("Slaparentreference"),
  // answered under the modal's name.
  std::set<std::string> want, got;
  for (const M& r : catalogue_.rows) {
    if (!Active(r) || Text(r, "slaid") == "NULL") continue;
    // The stored name begins with a capital and the answered one does not; reading either side
    // under the other's name would compare different fields.
    want.insert(IdText(r, "slaid") + "|" + IdText(r, "Slaparentreference"));
  }
  const List slas = Records(Ok("modalsla", "{}"));
  for (const Value& v : slas.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    got.insert(IdText(id, "slaid") + "|" + IdText(id, "slaparentreference"));
  }
  EXPECT_EQ(got, want);
  bool someParent = false;
  // Each text ends in the parent reference, so one that ends in "|" has none. Without this check
  // the comparison above could succeed on blanks alone.
  for (const std::string& g : got) someParent = someParent || g.back() != '|';
  EXPECT_TRUE(someParent) << "no parent reference in the fixture";
}

// The modals write their records out as the answer goes: the text is the
// whole envelope's own, and with no filter its data is the 2016 fold (keys
// joined) of the same grouped read built whole.
TEST_F(Matrix2016Test, ModalsAreStreamedInTheTextOfTheEnvelopeBuiltWhole) {
  namespace a = edition::analysis;
  const struct {
    std::string route, body;
    // With terms the expected data is built independently of the route. Without them it is taken
    // from the answer itself, so those asks check the text and its place in the envelope, not the
    // selection.
    const a::BreakdownTerms* terms;  // the unfiltered conditions' terms, or none
    const std::vector<std::string>& group;
    int fold;  // -1 the rows as they come, 0 process name, 1 third level
  } asks[] = {
      {"modalprocessname", "{}", &a::kModalProcessNameTerms, a::ModalProcessGroup(), 0},
      {"modalthirdlevel", "{}", &a::kModalThirdLevelTerms, a::ModalProcessGroup(), 1},
      {"modalsla", "{}", &a::kModalSLATerms, a::ModalSLAGroup(), -1},
      {"modalcontract", "{}", &a::kModalContractTerms, a::ModalContractGroup(), -1},
      {"modalprocessname", R"({"Categoryname":"Cash","Parentprocessname":"P1"})", nullptr,
       a::ModalProcessGroup(), 0},
      {"modalthirdlevel", R"({"ReceivingCountry":"KENYA","Levelone":"nothing"})", nullptr,
       a::ModalProcessGroup(), 1},
      {"modalsla", R"({"Levelone":"P1","Leveltwo":"Q2"})", nullptr, a::ModalSLAGroup(), -1},
  };
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.route + " " + ask.body);
    const Answer got = Call(ask.route, ask.body);
    ASSERT_EQ(got.status, 200);
    // The parsed content would look the same from an answer built whole, so the way of sending is
    // checked on its own, along with the stream having run to its end.
    EXPECT_TRUE(got.streamed);
    EXPECT_FALSE(got.cut);
    ASSERT_TRUE(got.json.AsMap()) << got.body.substr(0, 200);
    EXPECT_FALSE(got.IsError());
    // The data in its place among the envelope's fields, in its whole text.
    Value data = got.Map().Get("Data");
    if (ask.terms) {
      // An empty filter leaves only the conditions that the terms themselves bring, which is what
      // a "{}" body must amount to.
      const a::BreakdownConditions c = a::BuildBreakdown(*ask.terms, a::Fields(a::FilterModalSLAContract{}));
      // The SLA modal reads the parent reference under its stored name and
      // answers it under its own.
      const bool sla = ask.group == a::ModalSLAGroup();
      a::Rows rows = a::Grouped(*base_, "RawOCIRTranche", c.filters, {}, sla ? a::ModalSLAFields() : ask.group);
      ASSERT_TRUE(rows) << rows.Failure(true);
      if (sla) {
        List renamed = List::Make();
        for (const Value& v : rows.rows.items()) {
          M id = M::Make();
          const M was = v.ToMap().Get("_id").ToMap();
          // Every key keeps its value and its turn; only the parent reference changes its name.
          // The rebuilt "_id" can then be compared as text with the streamed one.
          for (const std::string& k : was.Keys()) id.Set(k == "Slaparentreference" ? "slaparentreference" : k, was.Get(k));
          renamed.push_back(Value(M{{"_id", Value(id)}}));
        }
        rows.rows = renamed;
      }
      // The SLA and contract modals wrap the grouped rows as they are, with their number as Count.
      // The other two pass through the fold, told by its second argument whether it is the third
      // level.
      data = ask.fold < 0 ? Value(M{{"Count", Value(std::int64_t(rows.rows.size()))}, {"Records", Value(rows.rows)}})
                          : a::FoldModal(rows.rows, ask.fold == 1, /*joinedKeys=*/false);
      // Two empty lists would have equal texts, so the read must have found something for the
      // comparison to count.
      EXPECT_GT(data.ToMap().GetInt("Count"), 0);
    }
    // The search includes the neighbouring "StartTime", which pins where the data ends: extra or
    // cut records at the end would break the match.
    EXPECT_NE(got.body.find("\"Data\":" + toolkit::JsonString(data) + ",\"StartTime\":"), std::string::npos)
        << got.body.substr(0, 300);
  }
}

TEST_F(Matrix2016Test, ModalRecordsWhoseTextsOnlyJoinAlikeStayTwo) {
  // "LE" + "XUK" and "LEX" + "UK": two records of the process-name and
  // third-level modals, never one.
  auto rec = [](const char* id, const char* legal, const char* supplierCountry) {
    // The two records differ only in "_id", legal entity and supplier country. Joined without a
    // separator both pairs read "LEXUK", so a fold keyed on such a text would answer 1 where 2 is
    // right.
    return M{{"_id", Value(id)},
             {"active", Value("Y")},
             {"receivercountry", Value("QQ")},
             {"receiverlegalentity", Value(legal)},
             {"suppliercountry", Value(supplierCountry)},
             {"supplierlegalentity", Value("S")},
             {"categoryname_", Value("C")},
             {"parentprocessname", Value("P")},
             {"processname", Value("L2")},
             {"servicedescription", Value("L3")}};
  };
  Load({rec("j1", "LE", "XUK"), rec("j2", "LEX", "UK")});
  const M names = Ok("modalprocessname", R"({"ReceiverCountry":["QQ"]})");
  EXPECT_EQ(names.GetInt("Count"), 2) << toolkit::JsonString(Value(names));
  // The third-level modal takes its country as a single text, the process-name modal as a list,
  // hence the two shapes of the same filter.
  const M level = Ok("modalthirdlevel", R"({"ReceivingCountry":"QQ","Levelone":"P"})");
  const Value records = level.Get("Records");
  ASSERT_TRUE(records.AsList()) << toolkit::JsonString(Value(level));
  EXPECT_EQ(records.AsList()->size(), 2u) << toolkit::JsonString(Value(level));
}

TEST_F(Matrix2016Test, ModalFailuresFollowEachRoutesRule) {
  // The process-name modal answers a body it cannot decode at once.
  for (const char* body : {"", R"({"ReceiverLegalEntity":["x"]})"}) {
    const Answer a = Call("modalprocessname", body);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message().rfind("Payload Decode Error: ", 0), 0u) << a.body;
    EXPECT_EQ(a.Map().GetString("Action"), "");
  }
  // The others go on with the fields read.
  const M level = Ok("modalthirdlevel", R"({"ReceivingCountry":["UK"],"Levelone":"P3"})");
  EXPECT_GT(level.GetInt("Count"), 0);
  // A failed fetch is answered as the failure, never as the rows read (none).
  faulty_->FailFetchAfter("RawOCIRTranche", 0);
  for (const char* r : {"modalprocessname", "modalthirdlevel", "modalsla", "modalcontract"}) {
    const Answer a = Call(r, R"({"ReceiverCountry":["UK"]})");
    EXPECT_TRUE(a.IsError()) << r << " " << a.body;
    EXPECT_EQ(a.Message(), "115. injected: fetch failed") << r;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << r;
  }
  // The injected fault stays in force until cleared, so each use is paired with a Clear.
  faulty_->Clear();
}

// ---- the CEF charts ----

TEST_F(Matrix2016Test, CefProductsKeepToTheTwoCefCategories) {
  // The added rows go into a copy that is both loaded and walked below, so the expected set covers
  // the catalogue's own records too.
  std::vector<M> rows = catalogue_.rows;
  const char* cats[] = {"Retail Products", "Transaction Banking", "retail products"};
  // The added rows mix every reason for exclusion. Row 1 is active, Transaction Banking, Cards,
  // UK, subgroup 1, critical "Y", and is kept; row 4 falls out for its test country, row 5 for
  // being inactive, and row 2 for its lower-case category, which must not match "Retail Products".
  for (int i = 0; i < 40; ++i) {
    M r = M::Make();
    r.Set("active", Value(i % 5 == 0 ? "N" : "Y"));
    r.Set("categoryname_", Value(cats[i % 3]));
    r.Set("productfunction", Value(i % 2 ? "Cards" : "Loans"));
    r.Set("receivercountry", Value(i % 4 == 0 ? "Dummy Country" : (i % 3 ? "UK" : "KENYA")));
    r.Set("suppliercountry", Value("INDIA"));
    r.Set("subgroupid", Value(std::int64_t(i % 4)));
    r.Set("cefcritical", Value(i % 6 ? "Y" : "N"));
    rows.push_back(r);
  }
  Load(rows);
  // categories is what should remain after the request is cut down to the two CEF categories. A
  // repeat counts once, "Cash" and the number 5 drop out, and a list with nothing usable leaves no
  // category at all, so an empty answer is expected and not the default pair.
  const struct {
    std::string body;
    std::set<std::string> categories;
    std::string cef;
  } asks[] = {
      {"{}", {"Retail Products", "Transaction Banking"}, ""},
      {R"({"Categoryname":["Retail Products","Cash","Retail Products"]})", {"Retail Products"}, ""},
      {R"({"Categoryname":["retail products","Cash"]})", {}, ""},
      {R"({"Categoryname":[5,"Transaction Banking"],"Cefcritical":["Y"]})",
       {"Transaction Banking"}, "Y"},
  };
  for (const auto& ask : asks) {
    std::set<std::string> want;
    for (const M& r : rows) {
      if (Text(r, "active") != "Y" || IsTestCountry(Text(r, "receivercountry")) ||
          IsTestCountry(Text(r, "suppliercountry"))) {
        continue;
      }
      if (!ask.categories.count(Text(r, "categoryname_"))) continue;
      if (!ask.cef.empty() && Text(r, "cefcritical") != ask.cef) continue;
      // The subgroup id is a number, so it is compared in its JSON text on both sides.
      want.insert(Text(r, "productfunction") + "|" + Text(r, "receivercountry") + "|" +
                  toolkit::JsonString(r.Get("subgroupid")) + "|" + Text(r, "cefcritical"));
    }
    // This route answers a bare list with no envelope around it, so the parsed JSON is itself the
    // list.
    const Value got = Call("getproductnamecef", ask.body).json;
    ASSERT_TRUE(got.AsList()) << ask.body << " " << toolkit::JsonString(got);
    std::set<std::string> seen;
    std::string previous;
    for (const Value& v : got.AsList()->items()) {
      const M id = v.ToMap().Get("_id").ToMap();
      const std::string sortKey = id.GetString("productfunction") + "|" + id.GetString("receivercountry");
      // The order is promised on product and country only. Neighbours that differ just in subgroup
      // or critical flag have equal sort keys, so equality is allowed.
      EXPECT_LE(previous, sortKey);
      previous = sortKey;
      seen.insert(id.GetString("productfunction") + "|" + id.GetString("receivercountry") + "|" +
                  toolkit::JsonString(id.Get("subgroupid")) + "|" + id.GetString("cefcritical"));
    }
    EXPECT_EQ(seen, want) << ask.body;
    EXPECT_EQ(got.AsList()->size(), want.size()) << ask.body;
  }
}

// Noon UTC, so that the day stands in any zone the server may read it in.
toolkit::Time Day(int y, int m, int d) { return toolkit::Time::FromCivil(y, m, d, 12); }

// The route joins three collections: the assessment row, the report row with the last date, and
// the setting that gives the next one. The assessment rows hold the id as sbgroupid and the report
// rows as subgroupid.
TEST_F(Matrix2016Test, CefDetailDatesFollowTheSetting) {
  Load({M{{"receivercountry", Value("UK")}, {"sbgroupid", Value(std::int64_t(7))},
          {"subgroupname", Value("Cards")}},
        M{{"receivercountry", Value("UK")}, {"sbgroupid", Value(std::int64_t(8))},
          {"subgroupname", Value("Loans")}},
        M{{"receivercountry", Value("UK")}, {"sbgroupid", Value(std::int64_t(9))},
          {"subgroupname", Value("Bonds")}}},
       "CEFAssessmentChart");
  // Subgroup 7 has a real last date, 8 has the text "NULL" in its place, and 9 has no report row,
  // which gives the cases below their three kinds of last date.
  Load({M{{"subgroupid", Value(std::int64_t(7))}, {"countryname", Value("UK")},
          {"lastcefassmtdate", Value(Day(2016, 1, 31))}},
        M{{"subgroupid", Value(std::int64_t(8))}, {"countryname", Value("KENYA")},
          {"lastcefassmtdate", Value("NULL")}}},
       "datacefreport");
  // The next date is the base plus the pattern in months, where a day the month lacks runs over
  // into the next: 31-08-2016 plus 1 month is 31 September, so 01-10-2016. The base is the last
  // assessment date or a fixed dd-MM-yyyy text, and the pattern may be a number or a text. "+007"
  // is read as subgroup 7. The country's own setting goes before ALL, even when its base gives no
  // date.
  const struct {
    std::vector<M> settings;
    std::string body, last, next;
  } cases[] = {
      {{M{{"countryname", Value("UK")}, {"basedofrecurrence", Value("lastcefassmtdate")},
          {"recurrencepattern", Value(std::int64_t(12))}}},
       R"({"ReceiverCountry":"UK","SubGroupid":"7"})", "31-01-2016", "31-01-2017"},
      {{M{{"countryname", Value("ALL")}, {"basedofrecurrence", Value("31-08-2016")},
          {"recurrencepattern", Value("1")}}},
       R"({"ReceiverCountry":"UK","SubGroupid":"+007"})", "31-01-2016", "01-10-2016"},
      {{M{{"countryname", Value("ALL")}, {"basedofrecurrence", Value("30-09-2016")},
          {"recurrencepattern", Value("6")}},
        M{{"countryname", Value("UK")}, {"basedofrecurrence", Value("2016-09-30")},
          {"recurrencepattern", Value(std::int64_t(3))}}},
       // A base that is no dd-MM-yyyy date gives no next date (never year 1).
       R"({"ReceiverCountry":"UK","SubGroupid":"7"})", "31-01-2016", ""},
      {{M{{"countryname", Value("KENYA")}, {"basedofrecurrence", Value("lastcefassmtdate")},
          {"recurrencepattern", Value(std::int64_t(12))}}},
       R"({"ReceiverCountry":"UK","SubGroupid":"8"})", "", ""},
      // No report row: the country is empty, so a lone ALL setting applies.
      {{M{{"countryname", Value("ALL")}, {"basedofrecurrence", Value("30-09-2016")},
          {"recurrencepattern", Value("6")}}},
       R"({"ReceiverCountry":"UK","SubGroupid":"9"})", "", "30-03-2017"},
      // Two ALL settings and none for the country: no setting.
      {{M{{"countryname", Value("ALL")}, {"basedofrecurrence", Value("30-09-2016")}},
        M{{"countryname", Value("ALL")}, {"basedofrecurrence", Value("30-09-2016")}}},
       R"({"ReceiverCountry":"UK","SubGroupid":"9"})", "", ""},
      // No assessment record: the two empty dates.
      {{}, R"({"ReceiverCountry":"KENYA","SubGroupid":"7"})", "", ""},
  };
  for (const auto& c : cases) {
    Load(c.settings, "settingassessmentdate");
    const Answer a = Call("getproductnamecefdetail", c.body);
    const M rec = a.Map();
    // Success is the record itself without an envelope, so the mere presence of "IsError" would
    // mean a failure.
    EXPECT_FALSE(rec.Has("IsError")) << c.body << " " << a.body;
    EXPECT_EQ(rec.GetString("lastvalidation"), c.last) << c.body;
    EXPECT_EQ(rec.GetString("nextvalidation"), c.next) << c.body;
    // Only the request body is searched, so the case with a KENYA setting but a UK request takes
    // the first branch. The one KENYA request finds no assessment, and its answer holds nothing
    // but the two dates.
    if (c.body.find("KENYA") == std::string::npos) {
      EXPECT_EQ(rec.GetString("receivercountry"), "UK") << c.body;
    } else {
      EXPECT_EQ(rec.Keys().size(), 2u) << a.body;
    }
  }
  // Each body lacks a usable country or a usable positive id: an empty country, zero, a trailing
  // letter, a leading blank, a number where a text is expected, and digits beyond 64 bits. All
  // share one message, so a parse failure is not told apart from an absent value.
  for (const char* body : {R"({"ReceiverCountry":"","SubGroupid":"7"})",
                           R"({"ReceiverCountry":"UK","SubGroupid":"0"})",
                           R"({"ReceiverCountry":"UK","SubGroupid":"7a"})",
                           R"({"ReceiverCountry":"UK","SubGroupid":" 7"})",
                           R"({"ReceiverCountry":"UK","SubGroupid":7})",
                           R"({"ReceiverCountry":"UK","SubGroupid":"99999999999999999999"})"}) {
    const Answer a = Call("getproductnamecefdetail", body);
    EXPECT_TRUE(a.IsError()) << body;
    EXPECT_EQ(a.Message(), "receivercountry or subgroupid, cannot be null") << body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil());
  }
}

TEST_F(Matrix2016Test, CefAssessmentChartSumsOneCriterionPerSubgroup) {
  std::vector<M> recs;
  // Forty-five records over fifteen subgroups give each three, at i, i + 15 and i + 30. The names
  // SG10 to SG24 all have two digits, so their order as texts is also their order as numbers.
  for (int i = 0; i < 45; ++i) {
    M r = M::Make();
    r.Set("subgroupname", Value("SG" + std::to_string(10 + i % 15)));
    r.Set("categoryname", Value(i % 9 == 0 ? "Other" : (i % 2 ? "Retail Products" : "Transaction Banking")));
    r.Set("receivercountry", Value(i % 11 == 0 ? "Dummy Country" : (i % 2 ? "UK" : "KENYA")));
    r.Set("receiverlegalentity", Value(i % 3 ? "RLE 1" : "RLE 2"));
    r.Set("assets", Value(double(i) + 0.25));
    // Liabilities are stored as texts and assets as doubles, so the sum has to accept both; every
    // fourth record has a text that is no number.
    r.Set("liabilities", Value(i % 4 ? std::to_string(i * 2) : std::string("n/a")));
    recs.push_back(r);
  }
  Load(recs, "CEFAssessmentChart");
  // Flag names the field to sum. Without a category list the two CEF categories apply, and a given
  // list replaces them, even with "Other". The last ask has no rule since the lower-case flag
  // names no criterion, and an empty list is expected.
  const struct {
    std::string body, field;
    bool (*keep)(const M& r);
  } asks[] = {
      {R"({"Flag":"Assets"})", "assets",
       [](const M& r) {
         return Text(r, "categoryname") != "Other" && !IsTestCountry(Text(r, "receivercountry"));
       }},
      {R"({"Flag":"Liabilities","ReceiverCountry":["UK","Dummy Country"]})", "liabilities",
       [](const M& r) {
         // Asking for a test country by name brings its records in, where the default leaves them
         // out.
         return Text(r, "categoryname") != "Other" &&
                (Text(r, "receivercountry") == "UK" || Text(r, "receivercountry") == "Dummy Country");
       }},
      {R"({"Flag":"Assets","Categoryname":["Other"],"ReceiverLegalEntity":["RLE 2"]})", "assets",
       [](const M& r) {
         return Text(r, "categoryname") == "Other" && Text(r, "receiverlegalentity") == "RLE 2" &&
                !IsTestCountry(Text(r, "receivercountry"));
       }},
      {R"({"Flag":"assets"})", "", nullptr},
  };
  for (const auto& ask : asks) {
    std::map<std::string, double> want;
    if (ask.keep) {
      for (const M& r : recs) {
        if (!ask.keep(r)) continue;
        const Value v = r.Get(ask.field);
        // Text that is no number adds 0, but its subgroup still gets an entry and so a place among
        // the ten.
        double x = 0;
        if (const double* d = v.AsDouble()) x = *d;
        if (const std::string* s = v.AsString(); s && *s != "n/a") x = std::stod(*s);
        // For Assets, SG11 sums records 1, 16 and 31: 1.25 + 16.25 + 31.25 = 48.75. For
        // Liabilities with the two countries, record 16 is KENYA and drops out, leaving 2 + 62 =
        // 64.
        want[Text(r, "subgroupname")] += x;
      }
    }
    // The first ten subgroups by name.
    while (want.size() > 10) want.erase(std::prev(want.end()));
    // The limit of ten applies after the filter and the sum: with Assets all fifteen subgroups
    // have a record left, and SG10 to SG19 are expected.
    const Value got = Call("cefassessmentchart", ask.body).json;
    ASSERT_TRUE(got.AsList()) << ask.body;
    std::map<std::string, double> seen;
    for (const Value& v : got.AsList()->items()) {
      seen[v.ToMap().GetString("_id")] = v.ToMap().GetFloat64("Count");
    }
    ASSERT_EQ(seen.size(), want.size()) << ask.body;
    // Floating sums depend on the order of addition, which the database need not share, so a small
    // tolerance stands in for equality.
    for (const auto& [k, x] : want) EXPECT_NEAR(seen[k], x, 1e-6) << ask.body << " " << k;
  }
}

TEST_F(Matrix2016Test, NewRoutesAnswerTheirFailures) {
  // Each route is paired with the collection it reads, because a fault set on another collection
  // would not reach it.
  struct Failing {
    std::string route, collection;
  } routes[] = {
      {"processnamesuppliertype", "RawOCIRTranche"},
      {"suppliernamesuppliertype", "RawOCIRTranche"},
      {"modalprocessname", "RawOCIRTranche"},
      {"modalthirdlevel", "RawOCIRTranche"},
      {"modalsla", "RawOCIRTranche"},
      {"modalcontract", "RawOCIRTranche"},
      {"getproductnamecef", "RawOCIRTranche"},
      {"cefassessmentchart", "CEFAssessmentChart"},
  };
  for (const Failing& r : routes) {
    const std::string body = R"({"ReceiverCountry":["UK"]})";
    const Answer out = Call(r.route, body, "");
    EXPECT_NE(out.status, 200) << r.route;
    EXPECT_NE(out.location.find("acluser"), std::string::npos) << r.route;
    // Objects with operator keys stand where plain texts belong. Each route must answer an error
    // instead of running them as conditions.
    const Answer op = Call(r.route, R"({"ReceiverCountry":[{"$ne":"x"}],"Productfunction":[{"$gt":""}]})");
    EXPECT_TRUE(op.IsError()) << r.route << " " << op.body;
    faulty_->NoCursor(r.collection);
    const Answer nc = Call(r.route, body);
    EXPECT_TRUE(nc.IsError()) << r.route << " " << nc.body;
    EXPECT_EQ(nc.Message(), "109. Cursor Not initialized..") << r.route;
    // Cleared between the two faults so that they do not overlap: no cursor must give message 109
    // and a failed fetch message 115.
    faulty_->Clear();
    faulty_->FailFetchAfter(r.collection, 0);
    // A failed fetch is reported by every route (the modals passed it over).
    const Answer ff = Call(r.route, body);
    EXPECT_TRUE(ff.IsError()) << r.route << " " << ff.body;
    EXPECT_EQ(ff.Message(), "115. injected: fetch failed") << r.route;
    faulty_->Clear();
  }
  // The detail route is tried apart from the table, since it needs one country as text and a valid
  // subgroup id; without them it would answer its own message about those two fields.
  faulty_->NoCursor("CEFAssessmentChart");
  const Answer nc = Call("getproductnamecefdetail", R"({"ReceiverCountry":"UK","SubGroupid":"7"})");
  EXPECT_TRUE(nc.IsError()) << nc.body;
  EXPECT_EQ(nc.Message(), "109. Cursor Not initialized..");
  faulty_->Clear();
}

}  // namespace
}  // namespace analysis2016
