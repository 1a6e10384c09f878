#include "2016/run/indexes.h"

#include <algorithm>
#include <memory>

#include "docstore/docstore.h"
#include "holdra/dbc/mongo/mongo.h"

namespace ed2016::run {

using toolkit::Error;

const std::vector<PageIndex>& PageIndexes() {
  // The receiving country is the first filter of every analysis page and
  // the default sort of both record grids; a widget box reads the rows of
  // its own box; the report grids and their filter lists read the report
  // rows by the receiving legal entity picked; the receiver view's summaries
  // are read by the country picked, on the receiving or the supplying side.
  static const std::vector<PageIndex> k = {
      {"RawOCIRTranche", "pagereceivercountry", "receivercountry"},
      {"GroupRawOCIRTranche", "pagereceivercountry", "receivercountry"},
      {"MasterFilter", "pagereceivercountry", "receivercountry"},
      {"dataocirtrancesummarybox", "pagebox", "key.sbox"},
      {"dataocirtrancesummarybox", "pagereceivercountry", "key.receivercountry"},
      {"dataocirtrancereport", "pagereceiverlegalentity", "receiverlegalentity"},
      {"SummaryIntra", "pagereceivercountry", "receivercountry"},
      {"SummaryIntra", "pagesuppliercountry", "suppliercountry"},
      {"SummaryExternal", "pagereceivercountry", "receivercountry"},
      {"SummaryExternal", "pagesuppliercountry", "suppliercountry"},
  };
  return k;
}

bool PageIndexesServed(std::string_view host) {
  constexpr std::string_view kEmbedded = "embedded";
  return host == kEmbedded || (host.starts_with(kEmbedded) && host.size() > kEmbedded.size() &&
                               host[kEmbedded.size()] == ':');
}

Error EnsurePageIndexes(docstore::Session& db, const std::string& database, std::string_view coll,
                        const std::string& onto) {
  std::vector<docstore::IndexDef> have;
  bool read = false;
  for (const PageIndex& ix : PageIndexes()) {
    if (ix.collection != coll) continue;
    if (!read) {
      auto listed = db.Indexes(database, onto);
      if (listed.err) return listed.err;
      have = std::move(listed.value);
      read = true;
    }
    const std::vector<std::string> keys{std::string(ix.path)};
    if (std::any_of(have.begin(), have.end(), [&](const docstore::IndexDef& h) { return h.keys == keys; }))
      continue;
    docstore::IndexDef def;
    def.name = std::string(ix.name);
    def.keys = keys;
    if (Error e = db.EnsureIndex(database, onto, def)) return e;
  }
  return {};
}

std::vector<std::string> EnsurePageIndexesOf(holdra::IConnection& conn) {
  std::vector<std::string> failed;
  auto* mongo = dynamic_cast<holdra::mongo::Connection*>(&conn);
  std::shared_ptr<docstore::Session> s = mongo ? mongo->SharedSession() : nullptr;
  if (!s) return failed;
  const std::string database = mongo->DatabaseName(s);
  auto names = s->CollectionNames(database);
  if (names.err) return {names.err.Text()};
  std::vector<std::string_view> done;
  for (const PageIndex& ix : PageIndexes()) {
    if (std::find(done.begin(), done.end(), ix.collection) != done.end()) continue;
    done.push_back(ix.collection);
    if (std::find(names.value.begin(), names.value.end(), ix.collection) == names.value.end()) continue;
    const std::string coll(ix.collection);
    if (Error e = EnsurePageIndexes(*s, database, coll, coll)) failed.push_back(coll + ": " + e.Text());
  }
  return failed;
}

}  // namespace ed2016::run
