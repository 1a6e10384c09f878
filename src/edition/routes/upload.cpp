/*
 * Takes extract files from a multipart request into the upload store, lists the upload records,
 * starts the import of one record and reports the active run. Each handler opens its route first
 * and answers route.Stop() at once when that fails. UploadDoUpload and UploadDoProcess then ask
 * for an administrator before they decode the request. GuardUploadBodies has to run at start, as
 * it sets the folder that large bodies are spooled to; UploadDoUpload later hands such parts on by
 * path. The edition's kinds come in as an argument and pass through WithPolicy before the import
 * engine gets them.
 */
#include "edition/routes/upload.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/wiring/wiring.h"
#include "wendle/context.h"

namespace edition::routes {

namespace eng = edition::engines;

using toolkit::M;
using toolkit::Value;

namespace {

// Loading data replaces what every user sees: administrators only.
bool RefusedUnlessAdministrator(wendle::WebContext& k, ResultInfo& ri) {
  // True means refused, with the failure already written to ri, so the caller has only to return
  // its answer.
  if (IsAdministrator(k)) return false;
  ri.IsError = true;
  ri.Message = kAdministratorRequired;
  return true;
}

}  // namespace

// The closing words hold because UploadDoUpload counts the parts before its first StoreUpload.
std::string TooManyUploadFilesText(std::size_t given) {
  return "Too many files in one upload: " + std::to_string(given) + " given, at most " +
         std::to_string(kMaxUploadFiles) + "; nothing was stored";
}

// Works on a copy, so the caller's settings keep the policy they came with.
eng::ImportSettings WithPolicy(const BaseController& b, const eng::ImportSettings& kinds) {
  eng::ImportSettings s = kinds;
  s.policy = b.Profile().Upload;
  return s;
}

void GuardUploadBodies(wendle::App& app, const BaseController& b, const eng::ImportSettings& kinds) {
  app.LargeBodyAccess = IsAdministratorSession;
  app.LargeBodySpoolFolder = eng::UploadFolderPath(WithPolicy(b, kinds), b.Path, "");
  // Parts of uploads cut off by the end of the last process.
  std::error_code ec;
  // With the error-code overload a folder that cannot be opened gives the end iterator, so the
  // sweep then does nothing.
  for (const auto& e : std::filesystem::directory_iterator(app.LargeBodySpoolFolder, ec)) {
    const std::string name = e.path().filename().string();
    // Both the spool prefix and the suffix must match, so files of other names in this folder
    // stay. The size test comes before the compare because a name shorter than the suffix would
    // make the subtraction wrap to a huge position, and compare would throw.
    if (e.is_regular_file(ec) && name.rfind(wendle::kSpoolPrefix, 0) == 0 &&
        name.size() > std::string_view(wendle::kSpoolSuffix).size() &&
        name.compare(name.size() - std::string_view(wendle::kSpoolSuffix).size(), std::string::npos,
                     wendle::kSpoolSuffix) == 0) {
      // A part that cannot be removed is passed over, and the sweep goes on with the next.
      std::filesystem::remove(e.path(), ec);
    }
  }
}

// Answers the rights record itself, not the result envelope, so the route's result is marked
// successful separately.
Value UploadDefault(BaseController& b, wendle::WebContext& k) {
  auto route = b.Open(k, "Access Page", "View Page", wendle::OutputType::Template);
  if (!route) return route.Stop();
  route.Result().IsError = false;
  return Value(Previlege::FromRights(route.Rights()));
}

Value UploadDoUpload(BaseController& b, wendle::WebContext& k, const eng::ImportSettings& kinds) {
  auto route = b.Open(k, "Get Data", "get template name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (RefusedUnlessAdministrator(k, route.Result())) return route.Answer();
  // Failures past this point answer an envelope of their own without data; route.Result() is
  // filled on success only.
  auto fail = [](const std::string& message) {
    return Value(BaseController::ErrorResultInfo(message, Value()));
  };

  wendle::Files files;
  wendle::Values values;
  if (toolkit::Error e = k.GetPayloadMultipart(files, values)) return fail(e.Text());
  // The form values as GetForms gives them (a value that reads as a number
  // becomes that number).
  Value forms;
  (void)k.GetFormsValue(forms);
  const std::string delimiter = forms.ToMap().GetString("delimiter");

  const eng::ImportSettings settings = WithPolicy(b, kinds);
  // Points into files, which must stay alive and unchanged until the storing loop is done.
  std::vector<const wendle::UploadedFile*> parts;
  if (auto it = files.find("UploadFile"); it != files.end()) {
    for (const wendle::UploadedFile& f : it->second) parts.push_back(&f);
  }
  // A request without a file uploads nothing: a failure, not a started upload.
  if (parts.empty()) return fail(kNoUploadFile);
  // The limit itself is allowed: 100 parts pass, 101 are refused.
  if (parts.size() > kMaxUploadFiles) return fail(TooManyUploadFilesText(parts.size()));
  // Every name is checked before anything is stored, so a refused request
  // stores nothing.
  std::vector<std::string> names;
  for (const wendle::UploadedFile* f : parts) {
    auto name = eng::UploadBaseName(f->Filename);
    if (name.err) return fail(name.err.Text());
    // When the policy does not refuse unknown kinds here, such a name is stored like the others.
    if (settings.policy.RefuseUnknownKindAtUpload && !eng::FindKind(settings, name.value)) {
      return fail(eng::UnknownKindMessage(settings, name.value));
    }
    // names[i] belongs to parts[i]: each pass either adds one name or ends the request.
    names.push_back(name.value);
  }
  // Checked after the names, so a bad name is reported even without a database, and before the
  // loop below, which dereferences the connection.
  if (!parts.empty() && !b.Ctx.Connection) return fail("error saveConnection is not open");

  std::string folder;
  // Declared outside the loop so that each StoreUpload call of this request gets the same one.
  eng::FreeNames nextFree;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const wendle::UploadedFile& f = *parts[i];
    // An empty SpoolPath means the part's bytes are in Content; otherwise the spooled file is
    // named by path and not loaded here.
    eng::UploadContent content = f.SpoolPath.empty() ? eng::UploadContent(f.Content)
                                                     : eng::UploadContent::File(f.SpoolPath, f.SpoolLines);
    auto stored = eng::StoreUpload(settings, *b.Ctx.Connection, b.Path, names[i], content,
                                   delimiter, &nextFree);
    if (stored.err) return fail(stored.err.Text());
    // The answer has room for one folder: that of the last file stored.
    folder = stored.value.folder;
  }
  route.Result().IsError = false;
  route.Result().Message = "Data Upload is Running";
  route.Result().Data = Value(folder);
  return route.Answer();
}

Value UploadGetUploadLog(BaseController& b, wendle::WebContext& k) {
  auto route = b.Open(k, "Get Data", "get template name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!b.Ctx.Connection) {
    route.Result().Message = "Connection is not open";
    return route.Answer();
  }
  auto rows = eng::ListUploadLogs(*b.Ctx.Connection, b.Profile().Upload.LogOrder);
  if (rows.err) {
    route.Result().Message = rows.err.Text();
    route.Result().Data = Value();
    return route.Answer();
  }
  // An import this process does not run is not shown as running.
  eng::AsThisProcessKnows(rows.value);
  // Filled after the adjustment above, so that the answer carries the adjusted rows.
  toolkit::List list;
  for (const M& r : rows.value) list.push_back(Value(r));
  route.Result().IsError = false;
  route.Result().Message = "Get Data Success";
  route.Result().Data = Value(list);
  return route.Answer();
}

Value UploadDoProcess(BaseController& b, wendle::WebContext& k, const eng::ImportSettings& kinds,
                      const UploadEnv& env) {
  auto route = b.Open(k, "Get Data", "Process Upload Data", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (RefusedUnlessAdministrator(k, route.Result())) return route.Answer();
  Value payload;
  if (toolkit::Error e = k.GetPayloadValue(payload)) {
    route.Result().Message = "get payload found : " + e.Text();
    return route.Answer();
  }
  // The id is not checked here; what StartImport answers is passed on as it is.
  std::string id = payload.ToMap().GetString("_id");
  const EditionProfile* profile = &b.Profile();
  eng::ImportEnv ie;
  ie.conn = b.Ctx.Connection.get();
  // The fallback captures the profile pointer alone, nothing of this request, because background
  // tasks may call it after the handler has returned. The profile must outlive them.
  ie.connect = env.connect ? env.connect
                           : eng::ConnectFn([profile] { return PrepareConnection(*profile); });
  // The default is the same guard that UploadGetActiveGenerate reads.
  ie.guard = env.guard ? env.guard : &eng::RunGuardOf(*profile);
  eng::ImportAnswer a = eng::StartImport(WithPolicy(b, kinds), ie, id);
  route.Result().IsError = a.isError;
  route.Result().Message = a.message;
  return route.Answer();
}

toolkit::Value UploadGetActiveGenerate(BaseController& b, wendle::WebContext& k) {
  auto route = b.Open(k, "Get Data", "Get Active Data Generate", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!b.Ctx.Connection) {
    route.Result().Message = "get data found : Connection is not open";
    return route.Answer();
  }
  auto active = engines::ReadActiveRun(engines::RunGuardOf(b.Profile()), *b.Ctx.Connection);
  if (active.err) {
    route.Result().Message = "get data found : " + active.err.Text();
    return route.Answer();
  }
  // No active run is a success too; only a missing connection or a failed read leaves earlier.
  route.Result().IsError = false;
  route.Result().Message = "Data Generated Run";
  route.Result().Total = active.value ? 1 : 0;
  route.Result().Data = toolkit::Value(active.value ? *active.value : toolkit::M::Make());
  return route.Answer();
}

}  // namespace edition::routes
