// Applications, controllers and per-route output settings.
//
// A controller is a class whose route methods take the request's WebContext
// and return one toolkit::Value. C++ has no reflection, so each controller
// lists its routes in one table beside the class:
//
//   class DashboardController {
//    public:
//     explicit DashboardController(std::shared_ptr<BaseController> b) : base(std::move(b)) {}
//     toolkit::Value Default(wendle::WebContext& k);
//     toolkit::Value GetData(wendle::WebContext& k);
//     WENDLE_CONTROLLER(DashboardController,
//                       WENDLE_ROUTE(Default),
//                       WENDLE_ROUTE(GetData),
//                       WENDLE_ROUTE_AS("GetSummary", &shared::GetSummary))
//    private:
//     std::shared_ptr<BaseController> base;
//   };
//
// WENDLE_ROUTE_AS binds a route name to any callable taking (Controller&,
// WebContext&) and returning toolkit::Value, so a table can point a route at
// a body that several controllers share. The container serves each entry at
// /<app>/<controller>/<method>, all lower case, where <controller> is the type
// name without its ending "Controller" (AclUserController -> acluser).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/value.h"

namespace wendle {

class WebContext;
class App;

// How a handler's value is written. 0 means unset.
enum class OutputType : int {
  Unset = 0,
  None = 1,
  Template = 2,
  HTML = 10,
  JSON = 100,
  Byte = 1000,
};
// "None", "Template", "HTML", "JSON", "Byte"; "N/A" for anything else.
std::string OutputTypeString(OutputType t);

// The framework's default output type, used at writing time when a request
// leaves its own unset. Unset until the process entry sets it.
OutputType DefaultOutputType();
void SetDefaultOutputType(OutputType t);

// The route-handler shape.
using FnContent = std::function<toolkit::Value(WebContext&)>;

// One route's output settings. Each request works on its own copy.
struct ResponseConfig {
  std::string AppName;
  std::string ControllerName;  // URL segment, lower case
  std::string MethodName;      // own letter case
  std::string ViewName;        // relative to the views folder; empty: derived
  wendle::OutputType OutputType = wendle::OutputType::Unset;
  bool IgnoreValidation = false;
  std::string LayoutTemplate;
  std::string ViewsPath;
  std::vector<std::string> IncludeFiles;
  bool NoLog = false;
  // The route changes data: only POST reaches it.
  bool ChangesData = false;
  std::map<std::string, std::string> Headers;
  std::shared_ptr<wendle::App> App;

  // Free per-request data (a copy starts with its own, empty map).
  toolkit::Value Data(std::string_view key, const toolkit::Value& def) const;
  void SetData(std::string_view key, toolkit::Value value);
  void ResetData() { data_ = toolkit::M(); }

 private:
  toolkit::M data_;
};

// ---- controller tables ----

struct ControllerRoute {
  std::string Name;  // method name in its own letter case
  std::function<toolkit::Value(void* self, WebContext&)> Call;
  // The route changes data whatever its name (see App::DataChangingPrefixes):
  // it answers POST only.
  bool ChangesData = false;
};

struct ControllerInfo {
  std::string TypeName;  // e.g. "AclUserController"
  std::vector<ControllerRoute> Routes;
};

template <class C, class F>
ControllerRoute MakeRoute(const char* name, F f) {
  static_assert(std::is_invocable_v<F, C&, WebContext&>,
                "a route takes the controller and a WebContext&");
  static_assert(std::is_same_v<std::invoke_result_t<F, C&, WebContext&>, toolkit::Value>,
                "a route returns toolkit::Value");
  if constexpr (std::is_empty_v<F> && std::is_default_constructible_v<F>) {
    // A stateless callable (a lambda without captures) goes in as a plain
    // function pointer: all such routes then share one std::function target
    // type instead of instantiating its machinery once per route.
    toolkit::Value (*call)(void*, WebContext&) = [](void* self, WebContext& k) -> toolkit::Value {
      return std::invoke(F{}, *static_cast<C*>(self), k);
    };
    return ControllerRoute{name, call};
  } else {
    return ControllerRoute{name, [f](void* self, WebContext& k) -> toolkit::Value {
                             return std::invoke(f, *static_cast<C*>(self), k);
                           }};
  }
}

#define WENDLE_CONTROLLER(Type, ...)                                       \
  static const ::wendle::ControllerInfo& WendleControllerInfo() {          \
    using Self = Type;                                                     \
    (void)sizeof(Self);                                                    \
    static const ::wendle::ControllerInfo info{#Type, {__VA_ARGS__}};      \
    return info;                                                           \
  }

#define WENDLE_ROUTE(method) ::wendle::MakeRoute<Self>(#method, &Self::method)
#define WENDLE_ROUTE_AS(name, fn) ::wendle::MakeRoute<Self>(name, fn)

// A registered controller object with its table.
struct ControllerEntry {
  const ControllerInfo* Info = nullptr;
  std::shared_ptr<void> Object;
};

template <class C>
ControllerEntry MakeControllerEntry(std::shared_ptr<C> c) {
  return ControllerEntry{&C::WendleControllerInfo(), std::static_pointer_cast<void>(std::move(c))};
}

// ---- applications ----

class App {
 public:
  std::string Name;
  bool Enable = false;
  std::string LayoutTemplate;
  std::string ViewsPath;  // ends with "/"
  wendle::OutputType DefaultOutputType = wendle::OutputType::Unset;
  bool UseSSL = false;
  std::string CertificatePath;
  std::string PrivateKeyPath;
  // Decides whether a visitor may fetch files below the private folders of
  // this application's static folders (see Server::PrivateStaticFolders).
  // Unset: the visitor's session must hold a non-empty "sessionid".
  std::function<bool(WebContext&)> StaticAccess;
  // Decides, for a file below those folders (once StaticAccess let the
  // visitor in), whether this visitor may have it: `file` is its path on
  // disk. Unset: every visitor StaticAccess lets in.
  std::function<bool(WebContext&, const std::string& file)> StaticFileAccess;
  // Route methods that change data start with one of these words (followed
  // by the end or an upper-case letter: "Do" names DoUpload, not Download).
  // They answer POST only.
  std::vector<std::string> DataChangingPrefixes;
  bool ChangesData(std::string_view method) const;
  // Routes ("controller/method", lower case) that answer POST only whatever
  // their names: those that write files, such as the exports.
  std::vector<std::string> PostOnlyRoutes;
  bool PostOnly(std::string_view controller, std::string_view method) const;
  // Routes ("controller/method", lower case) that take large bodies (see
  // Server::AllowLargeBody).
  std::vector<std::string> LargeBodyRoutes;
  // Decides, from the value "sessionid" of the visitor's session, whether
  // the visitor may send a large body to those routes; unset: any signed-in
  // visitor. Asked once the header is in, before any body byte is read.
  std::function<bool(const std::string& sessionId)> LargeBodyAccess;
  // Where the file parts of those bodies are written as they arrive (the
  // server's spool folder when empty): best on the disk they are kept on.
  std::string LargeBodySpoolFolder;

  // Files the controller under its type name in lower case, replacing one
  // registered before under that name. A null controller is refused with
  // "Unable to register %v, type is not pointer \n".
  template <class C>
  toolkit::Error Register(std::shared_ptr<C> c) {
    if (!c) return RegisterError();
    return RegisterEntry(MakeControllerEntry(std::move(c)));
  }
  toolkit::Error RegisterEntry(ControllerEntry e);

  // Sets the folder of a static URL key; an empty folder removes the key.
  void Static(const std::string& prefix, const std::string& path);
  const std::map<std::string, std::string>& Statics() const { return statics_; }
  const std::map<std::string, ControllerEntry>& Controllers() const { return controllers_; }

  void SetValidation(bool require, std::function<bool(WebContext&)> fnValidate,
                     std::function<std::string(WebContext&)> fnRedirect);
  bool RequireValidation() const { return requireValidation_; }
  const std::function<bool(WebContext&)>& FnValidate() const { return fnValidate_; }
  const std::function<std::string(WebContext&)>& FnRedirectUrl() const { return fnRedirectUrl_; }

 private:
  static toolkit::Error RegisterError();
  std::map<std::string, ControllerEntry> controllers_;
  std::map<std::string, std::string> statics_;
  bool requireValidation_ = false;
  std::function<bool(WebContext&)> fnValidate_;
  std::function<std::string(WebContext&)> fnRedirectUrl_;
};

// The application registry, filled by the editions' wiring before the
// container starts and only read afterwards.
void RegisterApp(const std::string& name, std::shared_ptr<App> app);
std::map<std::string, std::shared_ptr<App>> Apps();

// Include files of a views folder: names beginning with "_", those in
// sub-folders as "sub/_name.html", in ascending order; empty when the folder
// cannot be read.
std::vector<std::string> GetIncludeFiles(const std::string& dirname);

// The shared views folder of an application's views folder: for
// "<root>/<app>/views/" it is "<root>/shared/views/" (the templates every
// application renders; an application's own file of the same name takes its
// place). Empty when viewsPath has not that form.
std::string SharedViewsFolder(const std::string& viewsPath);

// The include files of an application's views folder and of its shared one
// (GetIncludeFiles of each), each name once, in ascending order.
std::vector<std::string> ViewIncludeFiles(const std::string& viewsPath);

// Lower case, with "/" added in front (preSlash) and at the end (postSlash)
// when missing.
std::string FixUrlPath(std::string_view urlPath, bool preSlash, bool postSlash);

}  // namespace wendle
