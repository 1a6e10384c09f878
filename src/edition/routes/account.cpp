#include "edition/routes/account.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acl/acl.h"
#include "config/config.h"
#include "edition/mail/outbox.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/userhooks.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"
#include "wendle/http.h"

namespace edition::routes {

namespace {

using toolkit::M;
using toolkit::Value;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The payload key as text; empty when absent or not text-like.
std::string Text(const M& p, std::string_view key) { return toolkit::ToString(p.Get(key)); }
// Present with a non-empty text.
bool Given(const M& p, std::string_view key) { return p.Has(key) && !Text(p, key).empty(); }

// Decodes the body into an object.
toolkit::Error Payload(wendle::WebContext& k, M& out) {
  out = M::Make();
  if (toolkit::Error e = k.GetPayload(out)) return e;
  if (out.IsNil()) out = M::Make();
  return {};
}

// Work done whose mail could not go out is still a success: the answer
// keeps IsError false and its message gains
// "; the <what> mail was not sent: <error>" (the pages read this form).
void TellMailNotSent(ResultInfo& ri, std::string_view what, const toolkit::Error& unsent) {
  ri.IsError = false;
  ri.Message += "; the " + std::string(what) + " mail was not sent: " + unsent.Text();
}

ResultInfo PageRecord(std::string_view message) {
  ResultInfo ri = BaseController::InitialResultInfo("Access Page", message);
  ri.IsError = false;
  return ri;
}

// The page template of the route alone, without the layout.
Value PageWithoutLayout(wendle::WebContext& k) {
  k.Config.NoLog = true;
  k.Config.OutputType = wendle::OutputType::Template;
  k.Config.LayoutTemplate.clear();
  return Value(std::string());
}

// Ids of the users whose key equals value; on a failed lookup the error.
toolkit::Error UsersWith(const char* key, const std::string& value, std::vector<std::string>& ids) {
  acl::User probe;
  holdra::Filter f{key, "$eq", Value(value)};
  auto cur = acl::Find(probe, &f, M());
  if (cur.err) return cur.err;
  std::vector<acl::User> users;
  toolkit::Error e = holdra::FetchInto(*cur.value, users, 0, false);
  cur.value->Close();
  if (e) return e;
  for (const acl::User& u : users) ids.push_back(u.ID);
  return {};
}

// True when another user than self holds value under key (also when the
// lookup fails, so a doubtful save is refused).
bool HeldByOther(const char* key, const std::string& value, const std::string& self) {
  std::vector<std::string> ids;
  if (UsersWith(key, value, ids)) return true;
  for (const std::string& id : ids) {
    if (id != self) return true;
  }
  return false;
}

// The rows of one access-control collection into ri (every list route). A
// cursor that cannot be opened or read gives the answer that replaces the
// envelope instead.
std::optional<ResultInfo> ListInto(ResultInfo& ri, orm::v1::IModel& probe,
                                   const holdra::Filter* filter,
                                   const std::vector<std::string>& dropKeys) {
  auto cur = acl::Find(probe, filter, M());
  if (cur.err) {
    ResultInfo failed;
    failed.IsError = true;
    failed.Message = "109. Cursor found error";
    failed.Data = Value(M::Make());
    return failed;
  }
  Value rows;
  toolkit::Error e = cur.value->Fetch(rows, 0, false);
  cur.value->Close();
  if (e) {
    ResultInfo failed;
    failed.IsError = true;
    failed.Message = "115. " + e.Text();
    return failed;
  }
  toolkit::List list = toolkit::List::Make();
  if (const toolkit::List* l = rows.AsList()) {
    for (const Value& row : l->items()) {
      if (const M* m = row.AsMap()) {
        M shared = *m;  // a handle on the same map
        for (const std::string& key : dropKeys) shared.Unset(key);
      }
      list.push_back(row);
    }
  }
  ri.IsError = false;
  ri.Total = std::int64_t(list.size());
  ri.Data = Value(list);
  return std::nullopt;
}

// ---- user administration ----

// Opens a user-administration route: JSON output, the envelope, the action
// log; with the session gate first unless the profile has the route check
// the session itself (AdministratorPasses).
RouteScope OpenUserAdmin(const BaseController& base, wendle::WebContext& k,
                         std::string_view message) {
  if (!base.Profile().UserAdminChecksSessionItself) {
    return base.Open(k, "Get Data", message, wendle::OutputType::JSON);
  }
  k.Config.NoLog = true;
  k.Config.OutputType = wendle::OutputType::JSON;
  return RouteScope(base, k, true, {}, BaseController::InitialResultInfo("Get Data", message));
}

// The route's own session check (where the profile asks for it) and the
// administrator check.
bool AdministratorPasses(const BaseController& base, wendle::WebContext& k) {
  if (base.Profile().UserAdminChecksSessionItself && !acl::IsSessionIDActive(SessionID(k))) {
    return false;
  }
  return IsAdministrator(k);
}

// The rows of one list route, or its failure answer (logged as the profile
// says).
Value ListAnswer(const BaseController& base, RouteScope& route, orm::v1::IModel& probe,
                 const holdra::Filter* filter, const std::vector<std::string>& dropKeys) {
  std::optional<ResultInfo> failed = ListInto(route.Result(), probe, filter, dropKeys);
  if (!failed) return route.Answer();
  if (!base.Profile().UserListFailureLogsFirstEnvelope) route.Result() = *failed;
  return Value(*failed);
}

}  // namespace

// ---- mails ----

std::string LinkAppUrl(const BaseController& base) {
  if (base.Profile().AppUrlReadPerLink) {
    return config::ReadConfig(base.Profile().Name).Get("appurl");
  }
  return base.AppUrl;
}

std::string ResetLink(const BaseController& base, const std::string& appUrl,
                      const std::string& userId, const std::string& tokenId) {
  return "<a href='" + appUrl + "/" + base.Profile().Name + "/acluser/confirmreset?1=" + userId +
         "&2=" + tokenId + "'>Click</a>";
}

std::string ResetMailBody(const std::string& link) {
  std::string body = "Hi, <br/><br/> We received a request to reset your password, <br/><br/>";
  body = body + "Follow the link below to set a new password : <br/><br/> " + link + " <br/><br/>";
  body = body +
         "If you don't want to change your password, you can ignore this email <br/><br/> "
         "Thanks,</body></html>";
  return body;
}

std::string ChangeConfirmationBody() {
  std::string body = "Hi, <br/><br/> Your request for change password has been saved, <br/><br/>";
  body = body + "You can login using your new password <br/><br/>";
  body = body + "Thanks,</body></html>";
  return body;
}

std::string WelcomeMailBody(const BaseController& base, const std::string& appUrl,
                            const std::string& link) {
  const std::string site = appUrl + "/" + base.Profile().Name + "/";
  const std::string img = site + "static/img/";
  const std::string support = base.SenderMail;
  const std::string title = "<span class='emailgreen'>OCIR Varden</span>";
  std::string b;
  b += "<html><head><style>body, td, p { font-size: 12px; font-family: 'Arial'; } "
       ".emailgreen { color: #3F9E35; }</style></head><body>";
  b += "<table width='960' cellpadding='0' cellspacing='0' border='0'>";
  b += "<tr><td><img src='" + img + "emaillogo.jpg' alt=''/></td>"
       "<td colspan='2'><h2>Operational Continuity in Resolution </h2></td>"
       "<td>21 November 2016</td></tr>";
  b += "<tr><td colspan='4'><img src='" + img + "emailline.jpg' alt='' width='960'/></td></tr>";
  b += "<tr><td colspan='4'><p>Dear All,</p>"
       "<p>The resolution planning programme asks every legal entity of the group to show that "
       "its critical services continue through a resolution. It has four aims: identify the "
       "critical economic functions, map their dependencies, assess them against the proposed "
       "rules, and remediate the barriers that are found.</p>"
       "<p>To support this work we introduce <b>" + title + "</b>, the application that holds the "
       "catalogue of services and their dependencies and lets you analyse them.</p></td></tr>";
  b += "<tr><td colspan='4'><img src='" + img + "emailcontent.png' alt='' width='600'/></td></tr>";
  b += "<tr><td colspan='4'><ul>"
       "<li>Visualisation of the service catalogue</li>"
       "<li>Summary dashboard and drill-down analysis</li>"
       "<li>Report generation with the widget analysis screen</li>"
       "<li>Single-click scenario builder</li></ul>";
  b += "<p>By receiving this email, you already have an auto-generated user account for " + title +
       ". Administrative and support details can be found below.</p>";
  b += "<p><b>Initial Login URL: </b><br/>Link to OCIR Varden: " + link + "</p>";
  b += "<p>Please right-click on \"Click\", copy the link and open it in Google Chrome. For later "
       "logins please use " + site + ".</p>";
  b += "<p><b>Login Details</b><br/>Please find below your user id and password details:<br/>"
       "User ID: Your PSID<br/>Password: Generated by user upon initial login</p>";
  b += "<p><b>Starter Pack</b><br/>Please find attached the Starter Pack highlighting key pages "
       "and functionality available to users.</p>";
  b += "<p><b>Support</b><br/>For queries on " + title +
       " functionality or the data reflected on any screens, please reach out to your dedicated "
       "Business/Functional Implementation Manager and/or your Regional Implementation "
       "Manager.<br/>For system access please write to " + support + ".</p></td></tr>";
  b += "<tr><td colspan='2'><b>OCIR Varden team</b><br/>Product owner</td>"
       "<td colspan='2'><b>Resolution planning office</b><br/>Programme management</td></tr>";
  b += "</table></body></html>";
  return b;
}

// ---- login and session ----

toolkit::Value LoginPage(const BaseController& base, wendle::WebContext& k) {
  ResultInfo ri = PageRecord("View Page Login");
  auto log = base.DeferLogBase(k, ri);
  if (acl::IsSessionIDActive(SessionID(k))) {
    k.Config.OutputType = wendle::OutputType::None;
    base.CokRedirect(k, base.Profile().Name, "dashboard", "default");
    return {};
  }
  return PageWithoutLayout(k);
}

ResultInfo CheckConnection(const BaseController& base) {
  ResultInfo ri = BaseController::InitialResultInfo("System Authentication", "System Authentication");
  bool found = false;
  if (base.Ctx.Connection) {
    auto q = base.Ctx.Connection->NewQuery();
    q->Select({"_id"})->From("acl_access")->Take(1);
    auto cur = q->Cursor(M());
    if (!cur.err && cur.value) {
      Value rows;
      if (!cur.value->Fetch(rows, 0, false)) {
        const toolkit::List* l = rows.AsList();
        found = l && !l->empty();
      }
      cur.value->Close();
    }
    q->Close();
  }
  if (found) {
    ri.IsError = false;
    ri.Message = "Connection Success";
    ri.Action = "Connection Success";
  } else {
    ri.IsError = true;
    ri.Message = "Wrong Database Name";
    ri.Action = "System Authentication";
  }
  return ri;
}

toolkit::Value Login(const BaseController& base, wendle::WebContext& k) {
  k.Config.NoLog = true;
  k.Config.OutputType = wendle::OutputType::JSON;
  ResultInfo ri = BaseController::InitialResultInfo("Login", "not yet login");
  if (CheckConnection(base).IsError) {
    ri.IsError = true;
    ri.Message = "Wrong Database Name";
    ri.Action = "System Authentication";
    return Value(ri);
  }
  auto log = base.DeferLogBase(k, ri);
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    ri.Message = "get payload found : " + e.Text();
    return Value(ri);
  }
  const std::string username = Text(p, "username");
  auto session = acl::Login(username, Text(p, "password"), k.RemoteIP());
  if (session.err) {
    // The store's failure is said as one; the credentials' as the one text
    // that tells nothing of which was wrong.
    const std::string& why = session.err.Text();
    ri.Message = why.rfind(acl::kLoginStoreFailedText, 0) == 0 ? why : "Wrong Login ID or Password.";
    return Value(ri);
  }
  ri.IsError = false;
  ri.Message = "login success";
  ri.Data = Value(session.value);
  k.RenewSession();
  k.SetSession("sessionid", Value(session.value));
  k.SetSession("username", Value(username));
  return Value(ri);
}

toolkit::Value Logout(const BaseController& base, wendle::WebContext& k) {
  k.Config.NoLog = true;
  k.Config.OutputType = wendle::OutputType::JSON;
  ResultInfo ri = BaseController::InitialResultInfo("Logout", "Logout fail");
  {
    // Logged before the session is renewed, so that the action record names
    // who logged out; the new session keeps nothing of the old one.
    auto log = base.DeferLogBase(k, ri);
    const std::string sid = SessionID(k);
    if (toolkit::Error e = sid.empty() ? toolkit::Error::New("Not found") : acl::Logout(sid)) {
      // A caller without a session (none, unknown or ended) is told so plainly,
      // not with the store's look-up chain.
      const bool none = e.Text().find("Not found") != std::string::npos;
      ri.Message = "logout process found : " + (none ? std::string(kNoActiveSession) : e.Text());
      return Value(ri);
    }
    ri.IsError = false;
    ri.Message = "Logout Success";
  }
  k.RenewSession();
  // The envelope follows the redirect as its body.
  k.Writer.Headers().Set("Content-Type", "application/json; charset=utf-8");
  wendle::Redirect(k.Request, k.Writer, base.Profile().AccountLogoutRedirect, 307);
  return Value(ri);
}

toolkit::Value GetListTopMenu(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "Get data top menu fail", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  auto menu = acl::GetListMenuBySessionId(Value(SessionID(k)));
  if (menu.err) {
    route.Result().Message = menu.err.Text();
    return route.Answer();
  }
  // The entries saved on the top-menu settings page.
  if (toolkit::Error e = ApplyMenuRecords(base, menu.value)) {
    route.Result().Message = e.Text();
    return route.Answer();
  }
  route.Result().IsError = false;
  route.Result().Message = "Get data top menu success";
  route.Result().Data = Value(menu.value);
  return route.Answer();
}

toolkit::Value GetListTab(const BaseController& base, wendle::WebContext& k) {
  return GetListTabOf(base, k, kSysAdminTabGroup);
}

toolkit::Value GetListTabOf(const BaseController& base, wendle::WebContext& k,
                            const std::string& group) {
  auto route = base.Open(k, "Get Data", "Get data list tab", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  auto tabs = acl::GetListTabBySessionId(Value(SessionID(k)), group);
  if (tabs.err) {
    route.Result().Message = tabs.err.Text();
    return route.Answer();
  }
  route.Result().IsError = false;
  route.Result().Data = Value(tabs.value);
  return route.Answer();
}

toolkit::Value IsAuthenticate(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Has Access", "ACL has Access check", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    route.Result().Message = e.Text();
    return route.Answer();
  }
  bool ok = acl::HasAccess(Value(SessionID(k)), acl::IDTypeSession, Text(p, "accessid"),
                           acl::AccessRead);
  route.Result().IsError = false;
  route.Result().Data = Value(ok);
  return route.Answer();
}

// ---- passwords ----

toolkit::Value ResetPassword(const BaseController& base, wendle::WebContext& k) {
  k.Config.OutputType = wendle::OutputType::JSON;
  ResultInfo ri = BaseController::InitialResultInfo("Reset Password", "Request reset password fail");
  auto log = base.DeferLogBase(k, ri);
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    ri.Message = e.Text();
    return Value(ri);
  }
  // The address must be a text that is not blank: an empty one would match
  // the accounts that have none.
  const Value emailValue = p.Get("email");
  const std::string* given = emailValue.AsString();
  bool blank = !given || given->find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank || (base.Profile().ResetRequiresBaseUrl && !p.Has("baseurl"))) {
    ri.Message = "Data is not complete";
    return Value(ri);
  }
  // Whatever happens next, the caller learns nothing about the address: the
  // answer is one text, the action log keeps what happened.
  ResultInfo neutral = ri;
  neutral.IsError = false;
  neutral.Message = kResetRequestAnswer;
  const std::string email = Lower(*given);
  // Throttled per address and client, so that nobody floods an account with
  // mails (each of which also ends the link mailed before it).
  if (!acl::TakeResetRequest(email, k.RemoteIP())) {
    ri.Message = acl::kResetDelayedText;
    return Value(neutral);
  }
  acl::ResetResult r = acl::ResetPassword(email);
  if (r.err) {
    ri.Message = r.err.Text();
    return Value(neutral);
  }
  std::string body = ResetMailBody(ResetLink(base, LinkAppUrl(base), r.userid, r.tokenid));
  // The mail goes out after the answer, so the time the request takes does
  // not tell a known address from an unknown one; a failed send is in the
  // process log.
  SharedMailOutbox().Post([mailer = base.Mail(), email, body = std::move(body)] {
    if (toolkit::Error e = mailer.OcirSendEmail(email, body))
      config::StdLog("reset mail to " + email + " not sent: " + e.Text());
  });
  ri.IsError = false;
  ri.Message = "Request reset password Success";
  return Value(neutral);
}

toolkit::Value ConfirmReset(const BaseController& base, wendle::WebContext& k) {
  // The link's query carries the reset token: the action log keeps the path
  // alone (the framework's request line is switched off below).
  std::string& uri = k.Request.RequestURI;
  uri = uri.substr(0, uri.find('?'));
  ResultInfo ri = PageRecord("View Page Confirm Reset Password");
  auto log = base.DeferLogBase(k, ri);
  return PageWithoutLayout(k);
}

toolkit::Value SaveNewPassword(const BaseController& base, wendle::WebContext& k) {
  k.Config.NoLog = true;
  k.Config.OutputType = wendle::OutputType::JSON;
  ResultInfo ri = BaseController::InitialResultInfo("Change Password", "Change Password fail");
  auto log = base.DeferLogBase(k, ri);
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    ri.Message = e.Text();
    return Value(ri);
  }
  const std::string sid = SessionID(k);
  if (!p.Has("newpassword") || !(p.Has("tokenid") || !sid.empty())) {
    ri.Message = "Data is not complete";
    return Value(ri);
  }
  std::string userId;
  toolkit::Error changed;
  if (p.Has("tokenid")) {
    userId = Text(p, "userid");
    changed = acl::ChangePasswordToken(userId, Text(p, "newpassword"), Text(p, "tokenid"));
  } else {
    auto own = acl::FindUserBySessionID(sid);
    if (own.err) {
      ri.Message = own.err.Text();
      return Value(ri);
    }
    userId = own.value;
    // A page that does not hold the session id leaves the key out; the
    // browser's own session and the old password then stand for the user.
    if (p.Has("sessionid") && Text(p, "sessionid") != sid) {
      changed = toolkit::Error::New("session is not match");
    } else {
      changed = acl::ChangePasswordFromOld(userId, Text(p, "newpassword"), Text(p, "oldpassword"),
                                           sid, k.RemoteIP());
    }
  }
  if (changed) {
    ri.Message = changed.Text();
    return Value(ri);
  }
  // The password is changed from here on: a confirmation that cannot go
  // out does not make the answer a failure, it is told beside the success.
  ri.IsError = false;
  ri.Message = "Change Password Success";
  acl::User u;
  toolkit::Error unsent = acl::FindByID(u, Value(userId));
  if (!unsent) unsent = base.Mail().OcirSendEmail(u.Email, ChangeConfirmationBody());
  if (unsent) TellMailNotSent(ri, "confirmation", unsent);
  return Value(ri);
}

namespace {

// Own user or administrator, then the change itself (both forms of the
// route below). A user's own password is changed only with the current one
// ("oldpassword"), administrators or not: a session left open or taken over
// does not take the account over for good. Administrators set others'.
void ChangeUserPasswordChecked(wendle::WebContext& k, const M& p, ResultInfo& ri) {
  const std::string userId = Text(p, "userid");
  if (!IsOwnUserOrAdministrator(k, userId)) return;
  auto own = acl::FindUserBySessionID(SessionID(k));
  const bool self = !own.err && !userId.empty() && own.value == userId;
  if (toolkit::Error e =
          self ? acl::ChangePasswordFromOld(userId, Text(p, "newpassword"), Text(p, "oldpassword"), "",
                                            k.RemoteIP())
               : acl::ChangePassword(userId, Text(p, "newpassword"))) {
    ri.Message = "Change user password, found : " + e.Text();
    return;
  }
  ri.IsError = false;
}

}  // namespace

toolkit::Value ChangeUserPassword(const BaseController& base, wendle::WebContext& k) {
  if (base.Profile().ChangeUserPasswordCheckWithoutRedirect) {
    k.Config.NoLog = true;
    k.Config.OutputType = wendle::OutputType::JSON;
    ResultInfo ri = BaseController::InitialResultInfo("Get Data", "Change user password");
    auto log = base.DeferLogBase(k, ri);
    M p;
    if (toolkit::Error e = Payload(k, p)) return Value(M{{"message", Value(e.Text())}});
    if (acl::IsSessionIDActive(SessionID(k))) ChangeUserPasswordChecked(k, p, ri);
    return Value(ri);
  }
  auto route = base.Open(k, "Get Data", "Change user password", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    return Value(M{{"message", Value(e.Text())}});
  }
  ChangeUserPasswordChecked(k, p, route.Result());
  return route.Answer();
}

toolkit::Value ResetPasswordByAdmin(const BaseController& base, wendle::WebContext& k) {
  auto route = OpenUserAdmin(base, k, "Reset user password");
  if (!route) return route.Stop();
  if (!AdministratorPasses(base, k)) return route.Answer();
  const bool toPayloadAddress = base.Profile().AdminResetMailsPayloadAddress;
  ResultInfo& ri = route.Result();
  const std::string prefix = "Reset user password, Found : ";
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    ri.Message = prefix + e.Text();
    return route.Answer();
  }
  if (!p.Has("email") || (!toPayloadAddress && !p.Has("baseurl"))) {
    ri.Message = prefix + "Data is not completed";
    return route.Answer();
  }
  acl::ResetResult r = acl::ResetPasswordByLoginID(Text(p, "loginid"));
  if (r.err) {
    ri.Message = prefix + r.err.Text();
    return route.Answer();
  }
  // The link goes to the account's own stored address only, whatever the
  // payload's "email" says: a reset link mailed elsewhere hands the account
  // to whoever reads that mailbox.
  acl::User u;
  if (toolkit::Error e = acl::FindByID(u, Value(r.userid))) {
    ri.Message = prefix + e.Text();
    return route.Answer();
  }
  const std::string to = u.Email;
  std::string body = ResetMailBody(ResetLink(base, LinkAppUrl(base), r.userid, r.tokenid));
  if (toolkit::Error e = base.Mail().OcirSendEmail(to, body)) {
    ri.Message = prefix + e.Text();
    return route.Answer();
  }
  ri.IsError = false;
  return route.Answer();
}

// ---- user administration ----

toolkit::Value SaveDataUser(const BaseController& base, wendle::WebContext& k) {
  auto route = OpenUserAdmin(base, k, "Save data user");
  if (!route) return route.Stop();
  if (!AdministratorPasses(base, k)) return route.Answer();
  ResultInfo& ri = route.Result();
  const std::string fail = "110. save user found : ";
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    ri.Message = "get payload found : " + e.Text();
    return route.Answer();
  }

  const bool edit = Given(p, "userid");
  acl::User u;
  if (edit) {
    if (toolkit::Error e = acl::FindByID(u, Value(Text(p, "userid")))) {
      ri.Message = "109. get user by id found : " + e.Text();
      return route.Answer();
    }
  }
  if (Given(p, "fullname")) u.FullName = Text(p, "fullname");
  if (Given(p, "email")) {
    u.Email = Lower(Text(p, "email"));
    if (Given(p, "loginid")) u.LoginID = Text(p, "loginid");
    if (Given(p, "bankid")) u.LoginID = Text(p, "bankid");
  }
  const Value enable = p.Get("enable");
  const Value groups = p.Get("groups");
  if (base.Profile().SaveUserRefusesWrongKinds) {
    if (p.Has("enable") && !enable.AsBool()) {
      ri.Message = fail + "\"enable\" must be true or false";
      return route.Answer();
    }
    if (p.Has("groups") && !groups.AsList()) {
      ri.Message = fail + "\"groups\" must be a list";
      return route.Answer();
    }
  }
  if (p.Has("enable")) {
    const bool* b = enable.AsBool();
    u.Enable = b && *b;
  }
  if (p.Has("groups")) {
    u.Groups.clear();
    if (const toolkit::List* l = groups.AsList()) {
      for (const Value& g : l->items()) u.Groups.push_back(toolkit::ToString(g));
    }
  }
  u.LoginType = acl::LoginTypeBasic;

  if (u.LoginID.empty() || u.FullName.empty() || u.Email.empty()) {
    ri.Message = fail + "Data loginid, fullname, email cannot blank";
    return route.Answer();
  }
  // A login id or address belongs to one user only: the reset mail finds
  // its user by address. The check and the save are one step in this
  // process (two saves at once would both pass the check), and the store's
  // unique index on login ids refuses a second one from anywhere.
  static std::mutex userSaveMu;
  std::unique_lock<std::mutex> oneSave(userSaveMu);
  if (edit ? HeldByOther("loginid", u.LoginID, u.ID) : acl::IsUserExist(Value(u.LoginID))) {
    ri.Message = fail + "User is exist";
    return route.Answer();
  }
  if (HeldByOther("email", u.Email, u.ID)) {
    ri.Message = fail + "Email is exist";
    return route.Answer();
  }
  if (toolkit::Error e = acl::Save(u)) {
    ri.Message = fail + (acl::IsDuplicateKey(e) ? std::string("User is exist") : e.Text());
    return route.Answer();
  }
  oneSave.unlock();
  RunUserSavedHooks(u);
  if (edit) {
    ri.IsError = false;
    return route.Answer();
  }

  acl::ResetResult r = acl::ResetPasswordByParam(u.Email, "email");
  if (r.err) {
    ri.Message = "Save user auto password, Found : " + r.err.Text();
    return route.Answer();
  }
  const std::string appUrl = LinkAppUrl(base);
  std::string body = WelcomeMailBody(base, appUrl, ResetLink(base, appUrl, r.userid, r.tokenid));
  // The user is saved from here on: a welcome mail that cannot go out is
  // told beside the success (the administrator may send a reset link).
  ri.IsError = false;
  if (toolkit::Error e = base.Mail().OcirSendEmailAttachment("Welcome to OCIR Varden", body,
                                                             u.Email, "", base.Attachemail)) {
    TellMailNotSent(ri, "welcome", e);
  }
  return route.Answer();
}

toolkit::Value DeleteDataUser(const BaseController& base, wendle::WebContext& k) {
  auto route = OpenUserAdmin(base, k, "Delete data user");
  if (!route) return route.Stop();
  if (!AdministratorPasses(base, k)) return route.Answer();
  ResultInfo& ri = route.Result();
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    ri.Message = "get payload found : " + e.Text();
    return route.Answer();
  }
  if (!Given(p, "userid")) {
    ri.Message = "User ID not found";
    return route.Answer();
  }
  acl::User u;
  u.ID = Text(p, "userid");
  if (toolkit::Error e = acl::Delete(u)) {
    ri.Message = "delete user found : " + e.Text();
    return route.Answer();
  }
  RunUserDeletedHooks(u.ID);
  ri.IsError = false;
  return route.Answer();
}

toolkit::Value GetDataUser(const BaseController& base, wendle::WebContext& k) {
  auto route = OpenUserAdmin(base, k, "Get data user");
  if (!route) return route.Stop();
  if (!AdministratorPasses(base, k)) return route.Answer();
  M p;
  if (toolkit::Error e = Payload(k, p)) {
    BaseController::WriteLog(Value(e.Text()));
    route.Result().Message = "get payload found : " + e.Text();
    return route.Answer();
  }
  acl::User probe;
  if (p.Has("userid")) {
    holdra::Filter f{"_id", "$eq", Value(Text(p, "userid"))};
    return ListAnswer(base, route, probe, &f, {"password"});
  }
  return ListAnswer(base, route, probe, nullptr, {"password"});
}

toolkit::Value GetDataAccess(const BaseController& base, wendle::WebContext& k) {
  auto route = OpenUserAdmin(base, k, "Get data access");
  if (!route) return route.Stop();
  if (!AdministratorPasses(base, k)) return route.Answer();
  acl::Access probe;
  return ListAnswer(base, route, probe, nullptr, {});
}

toolkit::Value GetDataGroup(const BaseController& base, wendle::WebContext& k) {
  auto route = OpenUserAdmin(base, k, "Get data group");
  if (!route) return route.Stop();
  if (!AdministratorPasses(base, k)) return route.Answer();
  acl::Group probe;
  return ListAnswer(base, route, probe, nullptr, {});
}

toolkit::Value GetDataSession(const BaseController& base, wendle::WebContext& k) {
  auto route = OpenUserAdmin(base, k, "Get data session login");
  if (!route) return route.Stop();
  if (!AdministratorPasses(base, k)) return route.Answer();
  acl::Session probe;
  return ListAnswer(base, route, probe, nullptr, {"_id", "id"});
}

}  // namespace edition::routes
