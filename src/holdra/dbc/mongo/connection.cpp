#include <cstdio>
#include <string>
#include <utility>

#include "docstore/docstore.h"
#include "errorlib/errorlib.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace holdra::mongo {

namespace {

constexpr std::string_view kSource = "norvex.holdra.dbc.mongo";

// Replaces every occurrence of secret in text.
std::string Redact(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

// A host written as a URI may carry "user:password@": the password part is
// masked before the host goes into a message.
std::string HostForMessage(const std::string& host) { return toolkit::WithoutCredentials(host); }

}  // namespace

void Register() { RegisterConnector("mongo", NewConnection); }

toolkit::Outcome<std::shared_ptr<IConnection>> NewConnection(std::shared_ptr<ConnectionInfo> ci) {
  if (ci && ci->Settings.IsNil()) ci->Settings = toolkit::M::Make();
  return {std::make_shared<Connection>(std::move(ci)), {}};
}

Connection::Connection(std::shared_ptr<ConnectionInfo> info)
    : holdra::Connection(std::move(info),
                         NewFilterBuilder(std::make_shared<mongo::FilterBuilder>())) {}

void Connection::Close() {
  std::shared_ptr<docstore::Session> s = SharedSession();
  if (s) s->Close();
}

toolkit::Error Connection::Connect() {
  std::shared_ptr<ConnectionInfo> ci = Info();
  if (!ci) return errorlib::Error(kSource, "Connection", "Connect", "ConnectionInfo is not initialized");
  if (ci->Settings.IsNil()) ci->Settings = toolkit::M::Make();

  docstore::DialInfo dial;
  dial.host = ci->Host;
  dial.database = ci->Database;
  if (!ci->UserName.empty()) {
    dial.username = ci->UserName;
    dial.password = ci->Password;
    dial.authDatabase = "admin";
  }
  std::int64_t poolLimit = ci->Settings.GetInt("poollimit");
  if (poolLimit > 0) dial.poolLimit = int(poolLimit);
  std::int64_t timeout = ci->Settings.GetInt("timeout");
  if (timeout > 0) dial.timeoutSeconds = int(timeout);
  if (ci->Settings.Find("storememorymb")) dial.memoryBudgetMiB = ci->Settings.GetInt("storememorymb");

  auto dialled = docstore::Dial(dial);
  if (dialled.err || !dialled.value) {
    std::string cause = dialled.err ? dialled.err.Text() : std::string("no session");
    // The message names the user and the place, never the password.
    std::string msg = Redact(cause, ci->Password) + " " + ci->UserName + "@" +
                      HostForMessage(Redact(ci->Host, ci->Password)) + "/" + ci->Database;
    return errorlib::Error(kSource, "Connection", "Connect", msg);
  }
  dialled.value->SetMonotonic();
  std::lock_guard<std::mutex> lock(mu_);
  session_ = std::move(dialled.value);
  return {};
}

std::shared_ptr<IQuery> Connection::NewQuery() {
  auto q = std::make_shared<mongo::Query>();
  q->SetThis(q);
  q->SetConnection(shared_from_this());
  return q;
}

std::vector<std::string> Connection::ObjectNames(ObjTypeEnum obj) {
  std::vector<std::string> names;
  std::shared_ptr<docstore::Session> s = SharedSession();
  if (!s) return names;
  const std::string db = DatabaseName(s);
  if (obj.empty()) obj = ObjTypeAllObject;

  if (obj == ObjTypeTable || obj == ObjTypeAllObject) {
    auto listed = s->CollectionNames(db);
    if (!listed.err) {
      for (std::string& n : listed.value) {
        if (n.ends_with(".indexes") || n.ends_with(".js")) continue;
        names.push_back(std::move(n));
      }
    }
  }
  if (obj == ObjTypeProcedure || obj == ObjTypeAllObject) {
    auto found = s->Find(db, "system.js", docstore::FindOptions{});
    toolkit::Error err = found.err;
    std::vector<std::string> procs;
    if (!err) {
      toolkit::M doc;
      while (found.value->Next(doc)) procs.push_back(toolkit::ToString(doc.Get("_id")));
      err = found.value->Err();
      found.value->Close();
    }
    if (err) {
      std::printf("%s\n", err.Text().c_str());
      std::fflush(stdout);
      return {};
    }
    names.insert(names.end(), procs.begin(), procs.end());
  }
  return names;
}

std::shared_ptr<docstore::Session> Connection::SharedSession() const {
  std::lock_guard<std::mutex> lock(mu_);
  return session_;
}

std::string Connection::DatabaseName(const std::shared_ptr<docstore::Session>& s) {
  std::shared_ptr<ConnectionInfo> ci = Info();
  if (ci && !ci->Database.empty()) return ci->Database;
  return s ? s->DefaultDatabase() : std::string();
}

}  // namespace holdra::mongo

// The registration object. Programs that link the driver keep it through the
// linker option set in CMakeLists.txt (it names this symbol).
extern "C" {
extern const int norvex_holdra_mongo_registration;
const int norvex_holdra_mongo_registration = [] {
  holdra::mongo::Register();
  return 1;
}();
}
