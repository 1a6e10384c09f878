#include "live/controllers/upload.h"

#include <string>
#include <utility>
#include <vector>

#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/wiring/wiring.h"
#include "live/controllers/upload_kinds.h"
#include "live/run/run.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

namespace eng = edition::engines;

using edition::BaseController;
using toolkit::M;
using toolkit::Value;

UploadController::UploadController(std::shared_ptr<edition::BaseController> b)
    : base(std::move(b)) {
  const edition::EditionProfile* profile = &base->Profile();
  connect = [profile] { return edition::PrepareConnection(*profile); };
  guard = &eng::RunGuardOf(*profile);
  runBody = [profile](M& rec, const std::string& path) {
    return live::run::GenerateData(*profile, rec, path);
  };
}

Value UploadController::Default(wendle::WebContext& k) {
  auto route = base->Open(k, "Access Page", "View Page", wendle::OutputType::Template);
  if (!route) return route.Stop();
  route.Result().IsError = false;
  return Value(edition::Previlege::FromRights(route.Rights()));
}

namespace {

// Loading data replaces what every user sees: administrators only.
bool RefusedUnlessAdministrator(wendle::WebContext& k, edition::ResultInfo& ri) {
  if (edition::routes::IsAdministrator(k)) return false;
  ri.IsError = true;
  ri.Message = edition::routes::kAdministratorRequired;
  return true;
}

}  // namespace

Value UploadController::DoUpload(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "get template name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (RefusedUnlessAdministrator(k, route.Result())) return route.Answer();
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

  const eng::ImportSettings& settings = LiveImportSettings();
  std::vector<const wendle::UploadedFile*> parts;
  if (auto it = files.find("UploadFile"); it != files.end()) {
    for (const wendle::UploadedFile& f : it->second) parts.push_back(&f);
  }
  // Every name is checked before anything is stored, so a refused request
  // stores nothing.
  std::vector<std::string> names;
  for (const wendle::UploadedFile* f : parts) {
    auto name = eng::UploadBaseName(f->Filename);
    if (name.err) return fail(name.err.Text());
    if (!eng::FindKind(settings, name.value)) {
      return fail(eng::UnknownKindMessage(settings, name.value));
    }
    names.push_back(name.value);
  }
  if (!parts.empty() && !base->Ctx.Connection) return fail("error saveConnection is not open");

  std::string folder;
  eng::FreeNames nextFree;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const wendle::UploadedFile& f = *parts[i];
    eng::UploadContent content = f.SpoolPath.empty() ? eng::UploadContent(f.Content)
                                                     : eng::UploadContent::File(f.SpoolPath);
    auto stored = eng::StoreUpload(settings, *base->Ctx.Connection, base->Path, names[i], content,
                                   delimiter, &nextFree);
    if (stored.err) return fail(stored.err.Text());
    folder = stored.value.folder;
  }
  route.Result().IsError = false;
  route.Result().Message = "Data Upload is Running";
  route.Result().Data = Value(folder);
  return route.Answer();
}

Value UploadController::GetUploadLog(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "get template name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!base->Ctx.Connection) {
    route.Result().Message = "Connection is not open";
    return route.Answer();
  }
  auto rows = eng::ListUploadLogs(*base->Ctx.Connection);
  if (rows.err) {
    route.Result().Message = rows.err.Text();
    route.Result().Data = Value();
    return route.Answer();
  }
  toolkit::List list;
  for (const M& r : rows.value) list.push_back(Value(r));
  route.Result().IsError = false;
  route.Result().Message = "Get Data Success";
  route.Result().Data = Value(list);
  return route.Answer();
}

Value UploadController::DoProcess(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "Process Upload Data", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (RefusedUnlessAdministrator(k, route.Result())) return route.Answer();
  Value payload;
  if (toolkit::Error e = k.GetPayloadValue(payload)) {
    route.Result().Message = "get payload found : " + e.Text();
    return route.Answer();
  }
  std::string id = payload.ToMap().GetString("_id");
  eng::ImportEnv env;
  env.conn = base->Ctx.Connection.get();
  env.connect = connect;
  env.guard = guard;
  eng::ImportAnswer a = eng::StartImport(LiveImportSettings(), env, id);
  route.Result().IsError = a.isError;
  route.Result().Message = a.message;
  return route.Answer();
}

Value UploadController::DoGenerate(wendle::WebContext& k) {
  auto route = base->Open(k, "Process Data", "Process Generate Data", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (RefusedUnlessAdministrator(k, route.Result())) return route.Answer();
  if (!base->Ctx.Connection || !guard) {
    route.Result().Message = "get data found : Connection is not open";
    return route.Answer();
  }
  toolkit::Error e = eng::StartGenerate(*guard, *base->Ctx.Connection, connect, runBody, base->Path,
                                       &LiveImportSettings());
  if (e) {
    route.Result().Message = e.Text();
    return route.Answer();
  }
  route.Result().IsError = false;
  route.Result().Message = "Data Generated Run";
  return route.Answer();
}

Value UploadController::GetActiveGenerate(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "Get Active Data Generate", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!base->Ctx.Connection) {
    route.Result().Message = "get data found : Connection is not open";
    return route.Answer();
  }
  auto active = eng::ReadActiveGenerateLog(*base->Ctx.Connection);
  if (active.err) {
    route.Result().Message = "get data found : " + active.err.Text();
    return route.Answer();
  }
  route.Result().IsError = false;
  route.Result().Message = "Data Generated Run";
  route.Result().Total = active.value ? 1 : 0;
  route.Result().Data = Value(active.value ? *active.value : M::Make());
  return route.Answer();
}

}  // namespace live
