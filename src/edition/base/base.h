// The controller base that every controller of an edition holds, and the
// result envelope of its data routes.
//
// A logged data route opens like this:
//
//   toolkit::Value DistributionListController::GetData(wendle::WebContext& k) {
//     auto route = base->Open(k, "Get Data", "get distribution list", wendle::OutputType::JSON);
//     if (!route) return route.Stop();   // redirected to the login page
//     ...
//     route.Result().IsError = false;
//     route.Result().Data = rows;
//     return route.Answer();
//   }                                    // the action log is written here
//
// Open runs the session gate (LoadBase), sets the output type, makes the
// envelope (InitialResultInfo) and writes the action log (LogBase) once when
// the route leaves its scope, whichever way it leaves. Routes that need the
// pieces separately use LoadBase and DeferLogBase; both results are
// [[nodiscard]], so a route cannot drop the gate's answer unnoticed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/base/profile.h"
#include "edition/base/routerights.h"
#include "edition/mail/mail.h"
#include "orm/orm.h"
#include "toolkit/error.h"
#include "toolkit/publishguard.h"
#include "toolkit/record.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace wendle {
class WebContext;
}

namespace edition {

// The JSON envelope of the data routes; keys in this order.
struct ResultInfo {
  bool IsError = false;
  std::string Message;
  std::int64_t Total = 0;
  toolkit::Value Data;
  toolkit::Time StartTime;  // zero unless made by InitialResultInfo
  std::string Action;

  NORVEX_RECORD(ResultInfo, "base.ResultInfo", NV_FIELD(IsError), NV_FIELD(Message),
                NV_FIELD(Total), NV_FIELD(Data), NV_FIELD(StartTime), NV_FIELD(Action))
};

// Bytes one action-log record holds at most (a longer request text is not
// kept whole), and the bytes of a record that count against no quota.
inline constexpr std::size_t kActionRecordBytes = std::size_t(64) << 10;
inline constexpr std::size_t kActionRecordFreeBytes = std::size_t(4) << 10;

// Keys whose values are secrets (a session id is as good as a password):
// "pass", "pwd", "secret", "token", "sessionid", "apikey", "authorization",
// "credential", ... anywhere in the key, in any letter case, or "pw" at
// either end.
bool IsSecretKey(std::string_view key);
// The value with every secret key's value (at any depth) made "*****" and
// every address with credentials ("scheme://user:password@host") without its
// password: what the action log and the process log show of a request.
toolkit::M HideSecretsInMap(const toolkit::M& in);
toolkit::Value HideSecrets(const toolkit::Value& v);

// The page rights a page template receives.
struct Previlege {
  bool View = false;
  bool Create = false;
  bool Edit = false;
  bool Delete = false;
  bool Approve = false;
  bool Process = false;
  std::string Menuid;
  std::string Menuname;
  std::string Username;

  NORVEX_RECORD(Previlege, "base.Previlege", NV_FIELD(View), NV_FIELD(Create), NV_FIELD(Edit),
                NV_FIELD(Delete), NV_FIELD(Approve), NV_FIELD(Process), NV_FIELD(Menuid),
                NV_FIELD(Menuname), NV_FIELD(Username))

  // Filled from page-rights entries in turn, so the last one stands; all
  // flags false and texts empty for an empty list.
  static Previlege FromRights(const std::vector<toolkit::M>& rights);
};

// The answer of the session gate. False: the visitor was redirected to the
// login page, or refused the route (the refusal written), and the route must
// return at once (with Stop()).
//
// A gate that passed holds a share of the publish guard (toolkit/
// publishguard.h) for as long as it lives: the route's reads of a run's
// tables all find one run, even when a run puts its tables in place
// meanwhile (the publish waits for the route).
class [[nodiscard]] SessionGate {
 public:
  SessionGate(bool passed, std::vector<toolkit::M> rights, toolkit::PublishGuard::Share reading = {})
      : passed_(passed), rights_(std::move(rights)), reading_(std::move(reading)) {}
  explicit operator bool() const { return passed_; }
  bool Passed() const { return passed_; }
  // The page-rights entries (always empty: pages get no rights from here).
  const std::vector<toolkit::M>& Rights() const { return rights_; }
  // What a stopped route returns: nothing (the redirect or the refusal is
  // the whole answer).
  toolkit::Value Stop() const { return {}; }
  // The share, for a scope that outlives the gate (RouteScope, the analysis
  // frame).
  toolkit::PublishGuard::Share TakeReading() { return std::move(reading_); }

 private:
  bool passed_;
  std::vector<toolkit::M> rights_;
  toolkit::PublishGuard::Share reading_;
};

class BaseController;

// Writes the action log of a route once, when it goes out of scope, with the
// envelope as the route last left it.
class [[nodiscard]] ActionLogGuard {
 public:
  ActionLogGuard(const BaseController& base, wendle::WebContext& k, const ResultInfo& ri)
      : base_(base), k_(k), ri_(ri) {}
  ActionLogGuard(const ActionLogGuard&) = delete;
  ActionLogGuard& operator=(const ActionLogGuard&) = delete;
  ~ActionLogGuard();

 private:
  const BaseController& base_;
  wendle::WebContext& k_;
  const ResultInfo& ri_;
};

// A logged route in progress (see the example at the top).
class [[nodiscard]] RouteScope {
 public:
  RouteScope(const BaseController& base, wendle::WebContext& k, bool passed,
             std::vector<toolkit::M> rights, ResultInfo ri, toolkit::PublishGuard::Share reading = {})
      : base_(base), k_(k), passed_(passed), rights_(std::move(rights)), ri_(std::move(ri)),
        reading_(std::move(reading)) {}
  RouteScope(const RouteScope&) = delete;
  RouteScope& operator=(const RouteScope&) = delete;
  ~RouteScope();

  explicit operator bool() const { return passed_; }
  toolkit::Value Stop() const { return {}; }
  const std::vector<toolkit::M>& Rights() const { return rights_; }
  ResultInfo& Result() { return ri_; }
  // The envelope as the route's value.
  toolkit::Value Answer() const { return toolkit::Value(ri_); }

 private:
  const BaseController& base_;
  wendle::WebContext& k_;
  bool passed_;
  std::vector<toolkit::M> rights_;
  ResultInfo ri_;
  // Let go once the destructor has written the action log.
  toolkit::PublishGuard::Share reading_;
};

// One per edition, filled at start-up and only read afterwards (the counter
// draw has its own lock). Controllers hold it through a shared pointer.
class BaseController {
 public:
  explicit BaseController(const EditionProfile& profile) : profile_(profile) {}
  BaseController(const BaseController&) = delete;
  BaseController& operator=(const BaseController&) = delete;

  const EditionProfile& Profile() const { return profile_; }
  // The mail helper over the edition's configuration file and mail policy.
  Mailer Mail() const;

  orm::DataContext Ctx;
  // Opens a connection apart from Ctx's for a route that reads through one
  // of its own (and closes it when done). Unset: the configuration's
  // connection of the edition. Tests set it to read through a seam.
  std::function<toolkit::Outcome<std::shared_ptr<holdra::IConnection>>()> OpenOwnConnection;
  std::string UploadPath;
  std::string Path;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string Endpoint;
  std::string AccAmazone;
  std::string Attachemail;
  std::string SMTPAddress;
  std::int64_t SMTPPort = 0;
  std::string SMTPUsername;
  std::string SMTPPassword;
  std::string SenderMail;
  std::string SenderName;
  // Kept only when the profile asks for the extended settings.
  std::string AppStatus;
  std::string AppUrl;
  std::string Username;
  std::string Password;
  std::string Source;
  std::string Host;
  std::string Database;

  // Reads the grants of the request's session (set by the wiring). Unset:
  // the gate checks the session only.
  std::function<toolkit::Outcome<Grants>(wendle::WebContext&)> ReadGrants;

  // ---- session gate ----
  // Switches the request log off, then checks the access-control session
  // and whether the session's user may call the route (Admit).
  SessionGate LoadBase(wendle::WebContext& k) const;
  // IsAuthenticate, then the route's rights (see routerights.h) from the
  // session's kept grants: a route the user may not call is answered with
  // a ResultInfo (IsError true, kRouteRefusedText, or the failure of the
  // grants' read), the output type is None and false comes back.
  [[nodiscard]] bool Admit(wendle::WebContext& k) const;
  // Switches the request log off and extends an active session; never
  // redirects.
  void LoadBaseAjaxServ(wendle::WebContext& k) const;
  // True for an active access-control session (which is extended). Else
  // clears "sessionid", sets the output type None and redirects (307) to the
  // profile's login page.
  [[nodiscard]] bool IsAuthenticate(wendle::WebContext& k) const;

  // Gate, output type, envelope and action log in one (see the top).
  RouteScope Open(wendle::WebContext& k, std::string_view action, std::string_view message,
                  wendle::OutputType output) const;

  // ---- action log ----
  // Writes one "acl_logs" record for the request and its envelope, where the
  // profile says; a failure to write is ignored. withPayload false leaves the
  // request body out of the record (a record of its own, such as a mail's).
  void LogBase(wendle::WebContext& k, const ResultInfo& ri, bool withPayload = true) const;
  ActionLogGuard DeferLogBase(wendle::WebContext& k, const ResultInfo& ri) const {
    return ActionLogGuard(*this, k, ri);
  }

  // ---- envelopes ----
  // IsError true, the message and action, StartTime now.
  static ResultInfo InitialResultInfo(std::string_view action, std::string_view message);
  static ResultInfo SetResultInfo(bool isError, std::string_view message, toolkit::Value data);
  static ResultInfo ErrorResultInfo(std::string_view message, toolkit::Value data);

  // ---- session questions ----
  // The rights of the first role in the session "roles" on the page of the
  // request URL (without its query): empty, or one entry.
  std::vector<toolkit::M> AccessMenu(wendle::WebContext& k) const;
  bool IsLoggedIn(wendle::WebContext& k) const;
  std::string GetCurrentUser(wendle::WebContext& k) const;

  // ---- redirects (307); the route returns afterwards itself ----
  void Redirect(wendle::WebContext& k, std::string_view first, std::string_view second) const;
  void CokRedirect(wendle::WebContext& k, std::string_view edition, std::string_view controller,
                   std::string_view method) const;

  // One debugging line on the standard logger: the value with its type and
  // field names.
  static void WriteLog(const toolkit::Value& v);

  // The next number of the named counter ("Sequence"); -9999 and the error
  // when the counter is missing or cannot be read or saved. Draws are
  // serialised, so two calls never get the same number.
  toolkit::Outcome<std::int64_t> GetNextIdSeq(std::string_view name);

  // "Red" when value <= red, else "Green" when value > green, else "Amber".
  static std::string GetColor(double value, double red, double unused, double green);

 private:
  const EditionProfile& profile_;
  std::mutex seqMu_;
  mutable GrantCache grants_;
};

}  // namespace edition

// A route-table entry (inside WENDLE_CONTROLLER) of a controller whose shared
// base is the member `base`, served by a shared body taking the base and the
// request: EDITION_ROUTE("GetData", edition::routes::GetData).
#define EDITION_ROUTE(name, body)                                                  \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return body(*c.base, k);                                                       \
  })
