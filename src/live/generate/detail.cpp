/*
 * Turns raw rows into detail records and reads those rows from a collection. ReadDetailPages
 * fetches them over ten parallel connections, projected to DetailFields, and joins the pages in
 * order. BuildDetailRecords then puts each row into one group per view combination and entity
 * code, and counts in each group the distinct entities of the other codes. GroupBox supplies both
 * the fields that form a group and the fields that identify a counted entity, so the two functions
 * depend on the same field names.
 */
#include "live/generate/detail.h"

#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "edition/helper/alphabetic.h"
#include "edition/helper/calc.h"
#include "edition/helper/partskey.h"
#include "live/generate/frame.h"
#include "toolkit/fmt.h"

namespace live::generate {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The projection of ReadDetailPages. A field that GroupBox or Counts reads must be listed here, or
// rows read through that function arrive without it.
const std::vector<std::string>& DetailFields() {
  static const std::vector<std::string> f = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity", "categoryname_",
      "productfunction", "parentprocessname", "Global_Process_Owner", "processname", "servicedescription",
      "supplierid", "systemshublocation", "suppliername", "functionname", "teamcostcentre", "suppliertype",
      "servicefte", "iscrefid", "iscdescription", "contractid", "contractdescription", "hublocationcountry",
      "buildingid", "buildingname", "FMI_Access_Type", "slaid", "sladescription", "systemexternalyn"};
  return f;
}

// Each code both forms groups and is counted in the groups of the other codes. It needs an entry
// in GroupBox: without one its counted list is empty, and its count could never pass 1.
const std::vector<std::string>& DetailEntityCodes() {
  static const std::vector<std::string> c = {"L1", "L2", "L3", "MSA", "SLA", "CTR",
                                             "IS", "ES", "BDG", "TPV", "TEAM", "FMI"};
  return c;
}

// Appends the code's fields to those passed in, so calls can be chained; counted never includes
// the passed fields. GroupBox("L1", {"productfunction"}) groups by productfunction,
// parentprocessname and Global_Process_Owner, and counts by parentprocessname. An unknown code
// returns the fields unchanged and counts by nothing.
BoxFields GroupBox(const std::string& code, std::vector<std::string> fields) {
  using Names = std::vector<std::string>;
  // The first list forms the group, the second identifies a counted entity. They may differ: TPV
  // groups by suppliername but counts by supplierid.
  static const std::map<std::string, std::pair<Names, Names>> table = {
      {"RCV", {{"receivercountry", "receiverlegalentity"}, {}}},
      {"SPL", {{"suppliercountry", "supplierlegalentity"}, {}}},
      {"BP", {{"categoryname_"}, {}}},
      {"PF", {{"productfunction"}, {}}},
      {"L1", {{"parentprocessname", "Global_Process_Owner"}, {"parentprocessname"}}},
      {"L2", {{"parentprocessname", "processname", "Global_Process_Owner"}, {"parentprocessname", "processname"}}},
      {"L3",
       {{"parentprocessname", "processname", "servicedescription", "Global_Process_Owner"},
        {"parentprocessname", "processname", "servicedescription"}}},
      {"MSA", {{"iscrefid", "iscdescription"}, {"iscrefid", "iscdescription"}}},
      {"SLA", {{"slaid", "sladescription"}, {"slaid", "sladescription"}}},
      {"CTR", {{"contractid", "contractdescription"}, {"contractid", "contractdescription"}}},
      {"IS", {{"suppliername", "systemshublocation"}, {"supplierid", "systemshublocation"}}},
      {"ES", {{"supplierlegalentity", "suppliername", "systemshublocation"}, {"supplierid", "systemshublocation"}}},
      {"DC", {{"systemshublocation", "hublocationcountry"}, {"systemshublocation", "hublocationcountry"}}},
      {"BDG", {{"buildingid", "buildingname"}, {"buildingid", "buildingname"}}},
      {"TPV", {{"suppliername"}, {"supplierid"}}},
      {"TEAM", {{"functionname", "suppliername", "teamcostcentre", "servicefte"}, {"supplierid"}}},
      {"FMI",
       {{"suppliername", "FMI_Access_Type", "Global_Process_Owner"},
        {"suppliername", "FMI_Access_Type", "Global_Process_Owner"}}},
  };
  BoxFields out;
  auto it = table.find(code);
  if (it != table.end()) {
    fields.insert(fields.end(), it->second.first.begin(), it->second.first.end());
    out.counted = it->second.second;
  }
  out.group = std::move(fields);
  return out;
}

namespace {

// A code must not contain "_", because BuildDetailRecords splits combinations at that character.
const std::vector<std::string>& ViewCodes() {
  static const std::vector<std::string> v = {"PF"};
  return v;
}

bool Repeats(const std::vector<std::string>& l) {
  for (std::size_t i = 0; i < l.size(); ++i) {
    for (std::size_t j = i + 1; j < l.size(); ++j) {
      if (l[i] == l[j]) return true;
    }
  }
  return false;
}

// Depth first: each selection is extended by each unused code and recorded, until all codes are in
// it. Sorting gives one text to selections that differ only in order, which leaves duplicates for
// DetailCombinations to drop. With the single code "PF" the result is just "PF".
void Combine(const std::vector<std::string>& selection, std::vector<std::string>& out) {
  if (selection.size() == ViewCodes().size()) return;
  for (const std::string& code : ViewCodes()) {
    std::vector<std::string> next = selection;
    next.push_back(code);
    if (Repeats(next)) continue;
    edition::Alphabetic(next).Sort();
    std::string joined;
    for (const std::string& c : next) joined += (joined.empty() ? "" : "_") + c;
    out.push_back(joined);
    Combine(next, out);
  }
}

// Whether a row counts for entity code c.
bool Counts(const std::string& c, const M& row) {
  const std::string type = row.GetString("suppliertype");
  // A missing reference is the text "NULL"; an empty text is not, and counts.
  if (c == "MSA") return row.GetString("iscrefid") != "NULL";
  if (c == "SLA") return row.GetString("slaid") != "NULL";
  if (c == "TPV") return type == "TPS";
  if (c == "TEAM") return type == "IGS" || type == "Teams";
  // IS and ES split the "Systems" rows between them: any flag other than "Y" falls to IS.
  if (c == "IS") return type == "Systems" && row.GetString("systemexternalyn") != "Y";
  if (c == "ES") return type == "Systems" && row.GetString("systemexternalyn") == "Y";
  if (c == "CTR") return (type == "TPS" || type == "Systems") && row.GetString("contractid") != "NULL";
  return true;
}

// Fields left out here neither split groups nor reach the records, which are built from the key
// fields. This keeps TEAM from getting one group per servicefte value.
bool InKey(const std::string& f) { return f != "servicefte" && f != "suppliertype"; }

}  // namespace

std::vector<std::string> DetailCombinations() {
  std::vector<std::string> out;
  Combine({}, out);
  edition::DistinctArrayString(out);
  return out;
}

// A stop request is seen between rows. The records then cover only the rows handled so far, and
// nothing in the result says so; the caller has to check the token.
std::vector<M> BuildDetailRecords(const std::vector<M>& rows, std::stop_token stop) {
  const std::vector<std::string>& codes = DetailEntityCodes();
  struct Group {
    std::string combination, code;
    std::vector<std::pair<std::string, std::string>> fields;
    std::map<std::string, std::int64_t> counts;
  };
  // Groups keep the order of their first row. byKey holds indexes, not pointers, since the vector
  // moves its elements as it grows.
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> byKey;
  std::unordered_set<std::string> counted;
  // Field lists per (combination, code), made once.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> keyFields;
  std::map<std::string, std::vector<std::string>> countFields;
  const std::vector<std::string> combinations = DetailCombinations();
  for (const std::string& comb : combinations) {
    std::vector<std::string> base;
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = comb.find('_', from);
      // Each pass feeds the last result back in, so base gathers the fields of all codes in the
      // combination.
      base = GroupBox(comb.substr(from, at == std::string::npos ? std::string::npos : at - from), base).group;
      if (at == std::string::npos) break;
      from = at + 1;
    }
    for (const std::string& code : codes) {
      std::vector<std::string> f;
      for (const std::string& name : GroupBox(code, base).group) {
        if (InKey(name)) f.push_back(name);
      }
      keyFields[{comb, code}] = f;
    }
  }
  for (const std::string& code : codes) countFields[code] = GroupBox(code, {}).counted;

  for (const M& row : rows) {
    if (stop.stop_requested()) break;
    for (const std::string& comb : combinations) {
      for (const std::string& e : codes) {
        const auto& fields = keyFields[{comb, e}];
        std::string key = comb + "<++box++<<" + e + "<++key5Type++<<";
        std::vector<std::pair<std::string, std::string>> values;
        for (const std::string& f : fields) {
          const std::string v = row.GetString(f);
          key += f + "<++fieldname++<<" + v + "<++value++<<";
          values.emplace_back(f, v);
        }
        // groups.size() is the index the new group is about to get, so this must run before the
        // push_back.
        auto [it, fresh] = byKey.try_emplace(key, groups.size());
        if (fresh) groups.push_back(Group{comb, e, std::move(values), {}});
        Group& g = groups[it->second];
        for (const std::string& c : codes) {
          // A group never counts its own code, so that column is 0 in its record.
          if (c == e || !Counts(c, row)) continue;
          // The group's index stands for its key (one to one), which keeps
          // the table of counted keys small.
          // The counted fields are kept apart ("C1" / "2x" and "C12" / "x"
          // are two contracts).
          std::string countKey = std::to_string(it->second) + '\x1f' + c;
          for (const std::string& f : countFields[c]) edition::AppendKeyPart(countKey, row.GetString(f));
          // Only the first row with a given key raises the count: two rows of one contract add 1
          // to CTR.
          if (counted.insert(std::move(countKey)).second) ++g.counts[c];
        }
      }
    }
  }

  std::vector<M> out;
  out.reserve(groups.size());
  for (const Group& g : groups) {
    M rec{{"key5Type", Value(g.code)}};
    for (const auto& [f, v] : g.fields) rec.Set(f, Value(v));
    // Sets all codes, so a record carries a 0 where nothing was counted.
    for (const std::string& c : codes) {
      auto it = g.counts.find(c);
      rec.Set(c, Value(static_cast<std::int32_t>(it == g.counts.end() ? 0 : it->second)));
    }
    out.push_back(rec);
  }
  return out;
}

// All or nothing: one failed page fails the read. count sets the page size, rounded up: 95 gives
// pages of 10, the last holding 5. Rows beyond ten pages are not read, so count must not be below
// the collection's size.
toolkit::Outcome<std::vector<M>> ReadDetailPages(const Connector& connect, const std::string& coll,
                                                 std::int64_t count) {
  constexpr int kPages = 10;
  const std::int64_t pageSize = (count + kPages - 1) / kPages;
  // Dropping "_id" works only because the pipeline sorts by it before projecting.
  M project{{"_id", Value(0)}};
  for (const std::string& f : DetailFields()) project.Set(f, Value(1));
  std::mutex mu;
  // Sized before the workers start, so each one fills its own slot and the vector never
  // reallocates.
  std::vector<std::vector<M>> pages(kPages);
  std::string firstFailure;
  {
    // Declared in an inner scope so that its end joins the threads; after that firstFailure and
    // pages are read without the lock.
    std::vector<std::jthread> workers;
    for (int page = 1; page <= kPages; ++page) {
      // page is captured by value because the loop changes it while the workers run.
      workers.emplace_back([&, page] {
        auto fail = [&](const std::string& text) {
          toolkit::Println(text);
          std::lock_guard lock(mu);
          // Keeps the first failure in time, not the one of the lowest page.
          if (firstFailure.empty()) firstFailure = text;
        };
        const std::int64_t skip = pageSize * (page - 1);
        toolkit::Println(skip, pageSize);
        auto c = connect ? connect()
                         : toolkit::Outcome<std::shared_ptr<holdra::IConnection>>{
                               nullptr, toolkit::Error::New("no connection")};
        if (c.err || !c.value) return fail(c.err ? c.err.Text() : "no connection");
        // Sorted by "_id" first, so the pages cut one stable order.
        List stages{detail::Stage("$sort", Value(M{{"_id", Value(1)}})), detail::Stage("$project", Value(project)),
                    detail::Stage("$skip", Value(skip)), detail::Stage("$limit", Value(pageSize))};
        detail::Rows r = detail::Pipe(*c.value, coll, stages);
        // Closed before the checks, so the failure returns below leave no connection open.
        c.value->Close();
        if (!r.cursor) return fail(std::string(detail::kNoCursor));
        if (r.err) return fail(r.err.Text());
        std::lock_guard lock(mu);
        toolkit::Println(skip, pageSize, static_cast<std::int64_t>(r.rows.size()));
        pages[page - 1] = std::move(r.rows);
      });
    }
  }  // the workers are joined here
  if (!firstFailure.empty()) return {{}, toolkit::Error::New(firstFailure)};
  std::vector<M> rows;
  // Joined by page number, not by finishing order, which keeps the rows in "_id" order.
  for (auto& p : pages) rows.insert(rows.end(), p.begin(), p.end());
  return {std::move(rows), {}};
}

}  // namespace live::generate
