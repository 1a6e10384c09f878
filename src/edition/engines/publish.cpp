/*
 * Swaps a finished scratch collection into a target's place, drops leftover scratches and checks
 * whether a collection has documents. Each function first finds the Mongo session and database
 * name behind the connection it is given.
 */
#include "edition/engines/publish.h"

#include <memory>

#include "docstore/docstore.h"
#include "holdra/dbc/mongo/mongo.h"

namespace edition::engines {

using toolkit::Error;

namespace {

struct Db {
  std::shared_ptr<docstore::Session> session;
  std::string name;
};

// Goes inward through wrapping connections until one is a Mongo connection. If the chain ends
// without one, the result has a null session, which callers must check before using it.
Db DbOf(holdra::IConnection& conn) {
  holdra::IConnection* c = &conn;
  while (c && !dynamic_cast<holdra::mongo::Connection*>(c)) c = c->Wrapped();
  auto* mongo = dynamic_cast<holdra::mongo::Connection*>(c);
  if (!mongo) return {};
  Db db{mongo->SharedSession(), ""};
  if (db.session) db.name = mongo->DatabaseName(db.session);
  return db;
}

}  // namespace

Error Publish(holdra::IConnection& conn, const std::string& scratch, const std::string& target,
              const std::vector<NamedIndex>& indexes) {
  Db db = DbOf(conn);
  if (!db.session) return Error::New("publish " + target + ": the connection has no database session");
  // Indexes come before the rename, so a failure here returns with the target untouched, and
  // readers never meet the new records without their indexes.
  for (const NamedIndex& ix : indexes) {
    docstore::IndexDef def;
    def.name = ix.name;
    def.keys = ix.keys;
    if (Error e = db.session->EnsureIndex(db.name, scratch, def)) return e;
  }
  return db.session->RenameCollection(db.name, scratch, target, true);
}

Error DropScratch(holdra::IConnection& conn, const std::string& scratch) {
  Db db = DbOf(conn);
  if (!db.session) return Error::New("drop " + scratch + ": the connection has no database session");
  // The names are listed first so that a missing scratch ends as success without a drop being
  // tried.
  auto names = db.session->CollectionNames(db.name);
  if (names.err) return names.err;
  for (const std::string& n : names.value) {
    if (n == scratch) return db.session->DropCollection(db.name, scratch);
  }
  return {};
}

bool HoldsDocuments(holdra::IConnection& conn, const std::string& coll) {
  Db db = DbOf(conn);
  if (!db.session) return false;
  auto n = db.session->Count(db.name, coll, toolkit::M());
  return !n.err && n.value > 0;
}

}  // namespace edition::engines
