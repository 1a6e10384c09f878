// The CEF consider list: one entry per business category ("settingcef").
#include "docstore/docstore.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/bytes.h"
#include "toolkit/result.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::M;
using toolkit::Value;

namespace {

// Names the live collection and also forms the prefix of the staging collection that a save fills.
constexpr const char* kConsider = "settingcef";

struct ConsiderSaveRequest {
  std::vector<SettingCEFModel> Data;
  NORVEX_RECORD(ConsiderSaveRequest, "settings.ConsiderSaveRequest", NV_FIELD(Data))
};

toolkit::Error CefConsiderFail(std::string_view op, std::string_view message) {
  return toolkit::Error::New("[norvex.edition.settings.SaveConsider." + std::string(op) + "] " +
                             std::string(message));
}

// The document session and database of the edition's connection.
toolkit::Error ConsiderSession(const BaseController& base,
                               std::shared_ptr<docstore::Session>& session, std::string& db) {
  // Replacing the list needs collection create, rename and drop, which go through the document
  // session, so a connection of any other type ends here with an error.
  auto conn = std::dynamic_pointer_cast<holdra::mongo::Connection>(base.Ctx.Connection);
  if (!conn) return CefConsiderFail("Replace", "no document database connection");
  std::shared_ptr<docstore::Session> shared = conn->SharedSession();
  if (!shared) return CefConsiderFail("Replace", "the database connection is not open");
  // The clone is separate from the shared session, so the caller can close it when done; on
  // success that close is the caller's duty.
  session = shared->Clone();
  if (!session) return CefConsiderFail("Replace", "no database session");
  db = conn->DatabaseName(session);
  return {};
}

}  // namespace

namespace settings_detail {

// Builds the new list beside the stored one and swaps it in at the end. With three entries where
// the second save fails, the loop stops at i = 1, the rename is skipped, the staging collection is
// dropped and that save's error is returned.
toolkit::Error ReplaceConsiderList(docstore::Session& s, const std::string& db,
                                   const std::vector<SettingCEFModel>& entries) {
  std::string staging(kConsider);
  staging += "_save_";
  staging += toolkit::RandomString(16);
  // Created explicitly rather than by the first save, so an empty list still has a collection to
  // rename and clears the stored entries.
  toolkit::Error e = s.CreateCollection(db, staging);
  for (std::size_t i = 0; !e && i < entries.size(); ++i) {
    e = s.Save(
        db, staging,
        M{{"_id", Value(entries[i].Id)}, {"businessfunction", Value(entries[i].Businessfunction)}});
  }
  // Readers see the old list until this step, which runs only when every entry was written.
  if (!e) e = s.RenameCollection(db, staging, kConsider, true);
  // The result of the drop is ignored so that the caller gets the error that caused the failure.
  if (e) (void)s.DropCollection(db, staging);
  return e;
}

}  // namespace settings_detail

toolkit::Outcome<std::vector<SettingCEFModel>> FetchMasterSettingCEF(const BaseController& base) {
  SettingCEFModel probe;
  orm::DataContext ctx = base.Ctx;
  M options = M::Make();
  // The entry's _id holds the category name, so ordering by it sorts by category; without the
  // profile flag no order is requested.
  if (base.Profile().ConsiderListByCategory) {
    options.Set("order", Value(toolkit::List{Value("_id")}));
  }
  auto cur = ctx.Find(probe, options);
  if (cur.err) return {{}, cur.err};
  std::vector<SettingCEFModel> rows;
  toolkit::Error e = holdra::FetchInto(*cur.value, rows, 0, false);
  // Closed before the error check, so a failed fetch releases the cursor too.
  cur.value->Close();
  if (e) return {{}, e};
  return {std::move(rows), {}};
}

Value GetMasterSettingCEF(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "GetMasterSettingCEF", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  auto read = FetchMasterSettingCEF(base);
  // A failed read is answered as the failure, never as an empty (or
  // default) list the page would take for the stored one.
  if (read.err) {
    ResultInfo& ri = route.Result();
    ri.IsError = true;
    ri.Message = read.err.Text();
    ri.Data = Value();
    return route.Answer();
  }
  // Success returns the bare list, while a failure returns the envelope, so callers must tell the
  // two shapes apart.
  route.Result().IsError = false;
  return toolkit::ToValue(read.value);
}

Value SaveMasterSettingCEF(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Save Data", "SaveMasterSettingCEF", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();
  ResultInfo& ri = route.Result();
  toolkit::Result result;
  ConsiderSaveRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return Value(result.SetError(e));
  std::shared_ptr<docstore::Session> session;
  std::string db;
  toolkit::Error e = ConsiderSession(base, session, db);
  // The session is closed whether or not the replacement worked, and is left alone when it was
  // never obtained.
  if (!e) {
    e = ReplaceConsiderList(*session, db, req.Data);
    session->Close();
  }
  if (e) return Value(result.SetError(e));
  ri.Data = Value(result);
  ri.IsError = false;
  return route.Answer();
}

}  // namespace edition::routes
