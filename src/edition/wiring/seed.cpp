#include "edition/wiring/seed.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "config/config.h"
#include "edition/wiring/wiring.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "toolkit/value.h"

namespace edition {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Keys whose readers take whole numbers (JSON gives every number as a
// floating number), per collection. The collections have the same shape in
// both editions.
const std::map<std::string, std::set<std::string>>& IntegerKeys() {
  static const std::map<std::string, std::set<std::string>> keys = {
      {"CountryLocation", {"zoom"}},
      {"datacefreport", {"subgroupid"}},
      {"datacefreport-listlastcef", {"subgroupid"}},
      {"datacefreport-listnextcef", {"subgroupid"}},
  };
  return keys;
}

// Keys whose readers take dates, per collection: a text in RFC 3339 form
// is stored as a date; any other value (the text "NULL" included) as given.
const std::map<std::string, std::set<std::string>>& DateKeys() {
  static const std::map<std::string, std::set<std::string>> keys = {
      {"datacefreport", {"lastcefassmtdate", "nextcefassmtdate"}},
      {"datacefreport-listlastcef", {"lastcefassmtdate"}},
      {"datacefreport-listnextcef", {"nextcefassmtdate"}},
      {"AutoLoaderLog", {"timestamp"}},
  };
  return keys;
}

// A collection name taken from a file name: letters, digits, "_", "-" and
// ".", not a system collection.
bool UsableCollectionName(const std::string& name) {
  if (name.empty() || name.rfind("system.", 0) == 0 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

Error ReadDocuments(const std::filesystem::path& file, const std::string& collection,
                    std::vector<M>& docs) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error::New("cannot read " + file.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  Value v;
  if (Error e = toolkit::FromBytes(bytes, "json", v)) {
    return Error::New(file.filename().string() + ": " + e.Text());
  }
  const List* list = v.AsList();
  if (!list) return Error::New(file.filename().string() + ": not a JSON array of documents");
  const auto found = IntegerKeys().find(collection);
  const auto dates = DateKeys().find(collection);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const M* src = list->at(i).AsMap();
    if (!src) {
      return Error::New(file.filename().string() + ": item " + std::to_string(i) +
                        " is not a document");
    }
    M doc = M::Make();
    if (!src->Has("_id")) doc.Set("_id", Value(toolkit::ObjectId::New()));
    for (const auto& [k, val] : src->entries()) {
      const double* d = val.AsDouble();
      const std::string* text = val.AsString();
      toolkit::Time when;
      if (text && dates != DateKeys().end() && dates->second.count(k) &&
          toolkit::Time::ParseRFC3339(*text, when)) {
        doc.Set(k, Value(when));
        continue;
      }
      if (d && found != IntegerKeys().end() && found->second.count(k) && std::isfinite(*d) &&
          std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) {
        doc.Set(k, Value(static_cast<std::int64_t>(*d)));
      } else {
        doc.Set(k, val);
      }
    }
    docs.push_back(std::move(doc));
  }
  return {};
}

// Whether the collection holds at least one document (a missing collection
// holds none). A failed read is an error, so that nothing is written blindly.
toolkit::Outcome<bool> HasDocuments(holdra::IConnection& conn, const std::string& collection) {
  auto q = conn.NewQuery();
  auto c = q->From(collection)->Take(1)->Cursor(M());
  if (c.err) {
    q->Close();
    return {false, c.err};
  }
  std::vector<M> rows;
  Error e = holdra::FetchInto(*c.value, rows, 0, true);
  c.value->Close();
  q->Close();
  if (e) return {false, e};
  return {!rows.empty(), {}};
}

Error InsertDocuments(holdra::IConnection& conn, const std::string& collection,
                      const std::vector<M>& docs) {
  List rows = List::Make();
  for (const M& d : docs) rows.push_back(Value(d));
  auto q = conn.NewQuery();
  Error e = q->From(collection)->Insert()->Exec(M{{"data", Value(rows)}});
  q->Close();
  return e;
}

}  // namespace

SeedReport LoadSeedData(holdra::IConnection& conn, const std::string& folder) {
  SeedReport report;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return report;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  if (ec) report.Failures.push_back("seed folder " + folder + ": " + ec.message());
  std::sort(files.begin(), files.end());

  for (const auto& file : files) {
    const std::string collection = file.stem().string();
    if (!UsableCollectionName(collection)) {
      report.Failures.push_back(file.filename().string() + ": not a collection name");
      continue;
    }
    auto has = HasDocuments(conn, collection);
    if (has.err) {
      report.Failures.push_back(collection + ": " + has.err.Text());
      continue;
    }
    if (has.value) continue;  // existing data is never replaced
    std::vector<M> docs;
    if (Error e = ReadDocuments(file, collection, docs)) {
      report.Failures.push_back(e.Text());
      continue;
    }
    if (docs.empty()) continue;
    if (Error e = InsertDocuments(conn, collection, docs)) {
      report.Failures.push_back(collection + ": " + e.Text());
      continue;
    }
    report.Loaded.emplace_back(collection, static_cast<std::int64_t>(docs.size()));
  }
  return report;
}

std::string SeedFolder(const EditionProfile& profile) {
  return config::Wd() + profile.Name + "/seed/";
}

void LoadSeedDataAtStart(const EditionProfile& profile) {
  auto conn = PrepareConnection(profile);
  if (conn.err) {
    toolkit::Println("Seed data:", conn.err.Text());
    return;
  }
  SeedReport r = LoadSeedData(*conn.value, SeedFolder(profile));
  conn.value->Close();
  for (const auto& [collection, n] : r.Loaded) {
    toolkit::Println(toolkit::Sprintf("Seed data: %d documents loaded into %s", n, collection));
  }
  for (const std::string& f : r.Failures) toolkit::Println("Seed data:", f);
}

}  // namespace edition
