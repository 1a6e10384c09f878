/*
 * Runs single operations, chosen by an action name, directly on the database that a set of
 * settings names. Each call dials a session of its own, does one thing and closes the session on
 * return. The functions ending in "With" take the settings from the caller; the other two read the
 * live configuration on every call and pass it on.
 */
#include "live/helper/mgo.h"

#include <memory>
#include <string>

#include "docstore/docstore.h"
#include "toolkit/convert.h"

namespace live {

namespace {

// The configuration file the direct operations read.
constexpr std::string_view kEdition = "live";

// A session dialled from the settings, closed when the holder goes.
struct DialledSession {
  // Stays null until Dial has succeeded; the destructor tests for that, so a failed dial closes
  // nothing, and every return path after a good one closes the session.
  std::shared_ptr<docstore::Session> session;
  std::string db;
  ~DialledSession() {
    if (session) session->Close();
  }
};

// Fills out just on success. Once it returns no error, out.session is not null and callers may
// dereference it untested.
toolkit::Error Dial(const config::ConfigMap& cfg, DialledSession& out) {
  docstore::DialInfo info;
  info.host = cfg.Get("host");
  info.database = cfg.Get("database");
  info.username = cfg.Get("username");
  info.password = cfg.Get("password");
  // An authentication database matters just when a user name is set; "source" names it, and
  // without one the user is looked up in the database being opened.
  if (!info.username.empty()) {
    info.authDatabase = cfg.Get("source");
    if (info.authDatabase.empty()) info.authDatabase = info.database;
  }
  info.timeoutSeconds = kMgoDialTimeoutSeconds;
  auto dialled = docstore::Dial(info);
  if (dialled.err) return dialled.err;
  if (!dialled.value) return toolkit::Error::New("no database session");
  out.session = std::move(dialled.value);
  // With no database configured, the operations go to the session's default one.
  out.db = info.database.empty() ? out.session->DefaultDatabase() : info.database;
  return {};
}

// Joins ten figures in the fixed order of kKeys with "$$$", so a reader can find each by position.
std::string Statistics(docstore::Session& s, const std::string& db) {
  static const char* const kKeys[] = {"numExtents", "indexes",   "collections", "objects",
                                      "storageSize", "indexSize", "db",          "ok",
                                      "avgObjSize",  "dataSize"};
  auto stats = s.DbStats(db);
  std::string out;
  bool first = true;
  for (const char* k : kKeys) {
    // Written even when the statistics could not be read: the result then holds the nine
    // separators with nothing between them, and the positions stay the same.
    if (!first) out += "$$$";
    first = false;
    if (!stats.err) out += toolkit::ToString(stats.value.Get(k));
  }
  return out;
}

}  // namespace

toolkit::Error MgoQueryWith(const config::ConfigMap& cfg, const std::string& collection,
                            const std::string& action, const std::vector<std::string>& keys,
                            const std::string& newName, const std::string& indexName) {
  DialledSession d;
  // Dialling comes before the action is looked at, so a connection error is returned whatever the
  // action is.
  if (toolkit::Error e = Dial(cfg, d)) return e;
  docstore::Session& s = *d.session;
  // An empty filter matches every document: "RemoveAll" empties the collection, while "Remove"
  // takes out a single document that the caller cannot choose.
  const toolkit::M all = toolkit::M::Make();

  if (action == "Remove") return s.RemoveOne(d.db, collection, all);
  if (action == "RemoveAll") return s.RemoveAll(d.db, collection, all).err;
  if (action == "CreateIndex") {
    docstore::IndexDef index;
    index.name = indexName;
    index.keys = keys;
    index.unique = false;
    index.dropDups = true;
    index.background = true;
    index.sparse = true;
    return s.EnsureIndex(d.db, collection, index);
  }
  if (action == "DropCollection") return s.DropCollection(d.db, collection);
  if (action == "CreateCollection") {
    (void)s.CreateCollection(d.db, collection);  // an existing collection is fine
    return {};
  }
  if (action == "RenameCollection") {
    (void)s.RenameCollection(d.db, collection, newName, false);
    return {};
  }
  // The count travels as the text of the returned error, since that is the only result the
  // function has. For this action and "StatusServer" a set error carries the answer: 12 documents
  // give the text "12", and a failed count gives "0".
  if (action == "CountCollection") {
    auto n = s.Count(d.db, collection, all);
    return toolkit::Error::New(n.err ? std::string("0") : std::to_string(n.value));
  }
  if (action == "StatusServer") return toolkit::Error::New(Statistics(s, d.db));
  // An action name not listed above ends here without an error and without touching any data.
  return {};
}

toolkit::Outcome<std::vector<std::string>> MgoInFindWith(const config::ConfigMap& cfg,
                                                         const std::string& collection,
                                                         const std::string& action,
                                                         const toolkit::M& filter,
                                                         const std::string& field) {
  DialledSession d;
  if (toolkit::Error e = Dial(cfg, d)) return {{}, e};
  // Any other action gives an empty list and no error, which looks the same as a field without
  // values.
  if (action != "Distinct") return {};

  // A nil filter is replaced by an empty one, so leaving it out means all documents.
  auto found = d.session->Distinct(d.db, collection, field, filter.IsNil() ? toolkit::M::Make() : filter);
  if (found.err) return {{}, found.err};
  std::vector<std::string> out;
  out.reserve(found.value.size());
  for (const toolkit::Value& v : found.value.items()) {
    const std::string* text = v.AsString();
    // All or nothing: the first value that is not a text drops those already collected and returns
    // an error with the field and the kind found.
    if (!text) {
      return {{}, toolkit::Error::New("distinct value of " + field + " is of kind " +
                                      std::string(toolkit::KindName(v.kind())) +
                                      ", not a text")};
    }
    out.push_back(*text);
  }
  return {std::move(out), {}};
}

toolkit::Error MgoQuery(const std::string& collection, const std::string& action,
                        const std::vector<std::string>& keys, const std::string& newName,
                        const std::string& indexName) {
  // The settings are read anew on each call, so an edited configuration applies from the next call
  // on.
  return MgoQueryWith(config::ReadConfig(kEdition), collection, action, keys, newName, indexName);
}

toolkit::Outcome<std::vector<std::string>> MgoInFind(const std::string& collection,
                                                     const std::string& action,
                                                     const toolkit::M& filter,
                                                     const std::string& field) {
  return MgoInFindWith(config::ReadConfig(kEdition), collection, action, filter, field);
}

}  // namespace live
