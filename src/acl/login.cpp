// Login by password or directory bind, and the login sessions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "acl/acl.h"
#include "acl/internal.h"
#include "acl/passhash.h"
#include "ldap/connection.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace acl {

namespace {

// Bounds of one directory login: dialling (and the TLS handshake) and the
// wait for the bind's answer.
std::atomic<std::int64_t> g_ldapConnectMs{10'000};
std::atomic<std::int64_t> g_ldapReadMs{15'000};

// A refused login is answered no sooner than this after it began, whichever
// check refused it (an unknown login id, a wrong stored password, a refused
// or unreachable directory): the time of the answer then tells none of them
// apart. Above the cost of a password hash and of a directory's refusal.
constexpr std::chrono::milliseconds kRefusalFloor{500};
std::mutex g_refusalMu;
std::chrono::milliseconds g_refusalFloor = kRefusalFloor;
std::function<void(std::chrono::steady_clock::duration)> g_refusalWait;

// Waits out the rest of the floor of a refusal that began at `began`.
void PadRefusal(std::chrono::steady_clock::time_point began) {
  std::chrono::milliseconds floor;
  std::function<void(std::chrono::steady_clock::duration)> wait;
  {
    std::lock_guard<std::mutex> lock(g_refusalMu);
    floor = g_refusalFloor;
    wait = g_refusalWait;
  }
  const auto rest = began + floor - std::chrono::steady_clock::now();
  if (rest <= std::chrono::steady_clock::duration::zero()) return;
  if (wait) {
    wait(rest);
  } else {
    std::this_thread::sleep_for(rest);
  }
}

bool Contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// Failed logins per login id (lower case).
struct Failures {
  int count = 0;
  std::int64_t last = 0;  // seconds of the login clock
};
std::mutex g_failMu;
std::unordered_map<std::string, Failures> g_failures;
std::atomic<std::int64_t> g_clockOffset{0};
// Tests stop the clock (a reading, or -1 while it runs) so that a slow
// machine cannot let a delay run out between two of their steps.
std::atomic<std::int64_t> g_clockStoppedAt{-1};
// Counts kept at most; the oldest beyond a day go first.
constexpr std::size_t kMaxFailureEntries = 100000;

std::int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t LoginClock() {
  const std::int64_t stopped = g_clockStoppedAt.load();
  return (stopped >= 0 ? stopped : SteadySeconds()) + g_clockOffset.load();
}

std::int64_t DelayAfter(int failures, int allowed) {
  if (failures < allowed) return 0;
  int doublings = std::min(failures - allowed, 6);
  return std::min<std::int64_t>(std::int64_t(1) << doublings, kLoginDelayCapSeconds);
}

bool MustWait(const std::string& key, int allowed = kLoginFailuresAllowed) {
  std::lock_guard<std::mutex> lock(g_failMu);
  auto it = g_failures.find(key);
  if (it == g_failures.end()) return false;
  return LoginClock() < it->second.last + DelayAfter(it->second.count, allowed);
}

void RecordFailure(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_failMu);
  const std::int64_t now = LoginClock();
  if (g_failures.size() >= kMaxFailureEntries) {
    for (auto it = g_failures.begin(); it != g_failures.end();) {
      it = now - it->second.last > 24 * 3600 ? g_failures.erase(it) : std::next(it);
    }
    if (g_failures.size() >= kMaxFailureEntries) g_failures.clear();
  }
  Failures& f = g_failures[key];
  ++f.count;
  f.last = now;
}

void ClearFailures(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_failMu);
  g_failures.erase(key);
}

// Failed password checks count per login id (letter case ignored) and client
// address: those of logins and those of the current password alike.
std::string PasswordCheckKey(const std::string& loginId, const std::string& client) {
  return Lower(loginId) + '\n' + client;
}

}  // namespace

std::string SecretKey(const std::string& id) { return id.empty() ? std::string() : Sha256Hex(id); }

namespace detail {

void AdvanceLoginClockForTesting(std::chrono::seconds by) { g_clockOffset += by.count(); }

void StopLoginClockForTesting(bool stop) { g_clockStoppedAt = stop ? SteadySeconds() : -1; }

void ForgetLoginFailures() {
  std::lock_guard<std::mutex> lock(g_failMu);
  g_failures.clear();
}

bool checkloginbasic(const std::string& spassword, const std::string& upassword) {
  // No password given, or none stored yet (or a stored text no password
  // matches): the same hashing as a wrong password, so the time of the
  // answer does not tell these accounts apart.
  if (spassword.empty() || !IsVerifiableHash(upassword)) {
    (void)VerifyPassword(spassword, DecoyHash());
    return false;
  }
  return VerifyPassword(spassword, upassword);
}

bool checkloginldap(const std::string& username, const std::string& password,
                    const M& loginconf) {
  const std::string addr = toolkit::ToString(loginconf.Get("address"));
  if (addr.empty()) return false;

  ldap::Connection conn;
  conn.Addr = addr;
  conn.NetworkConnectTimeout = std::chrono::milliseconds(g_ldapConnectMs.load());
  conn.ReadTimeout = std::chrono::milliseconds(g_ldapReadMs.load());

  // Transport security: STARTTLS unless the login configuration asks for
  // "ldaps" (TLS from the first byte) or, for a test directory, "plain". An
  // unknown mode is refused rather than sending the password in clear.
  const std::string security = Lower(toolkit::ToString(loginconf.Get("security")));
  if (security == "ldaps") {
    conn.IsSSL = true;
  } else if (security.empty() || security == "starttls") {
    conn.IsTLS = true;
  } else if (security != "plain") {
    return false;
  }
  if (conn.IsSSL || conn.IsTLS) {
    ldap::TlsConfig tls;
    tls.RootCAFile = toolkit::ToString(loginconf.Get("cafile"));
    tls.ServerName = toolkit::ToString(loginconf.Get("servername"));
    conn.TlsConfig = tls;
  }

  if (conn.Connect()) return false;
  ldap::Error e = conn.Bind(username, password);
  conn.Close();
  return !e;
}

void SetLdapTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
  g_ldapConnectMs.store(connect.count());
  g_ldapReadMs.store(read.count());
}

void SetRefusalFloorForTesting(std::optional<std::chrono::milliseconds> floor,
                               std::function<void(std::chrono::steady_clock::duration)> wait) {
  std::lock_guard<std::mutex> lock(g_refusalMu);
  g_refusalFloor = floor ? *floor : kRefusalFloor;
  g_refusalWait = std::move(wait);
}

void ExtendSession(const std::string& sessionKey) {
  const Time now = Now();
  (void)UpdateWhere("acl_sessions", M{{"_id", sessionKey}, {"expired", M{{"$gte", now}}}},
                    M{{"expired", AddSeconds(now, ExpiredDuration().count())}});
}

Error EndUserSessionsExcept(const std::string& userId, const std::string& keepSessionId) {
  const Time now = Now();
  M selector{{"userid", userId}, {"expired", M{{"$gte", now}}}};
  if (!keepSessionId.empty()) selector.Set("_id", M{{"$ne", SecretKey(keepSessionId)}});
  // Strictly in the past, so no check in the same instant finds it active.
  auto r = UpdateWhere("acl_sessions", selector, M{{"expired", AddSeconds(now, -1)}});
  return r.err;
}

Error EndUserTokens(const std::string& userId) {
  auto r = UpdateWhere("acl_tokens",
                       M{{"userid", userId},
                         {"purpose", "ChangePassword"},
                         {"claimed", Time::Zero()}},
                       M{{"claimed", Now()}});
  return r.err;
}

bool PasswordChecksMustWait(const std::string& loginId, const std::string& client) {
  return MustWait(PasswordCheckKey(loginId, client));
}

void NotePasswordCheck(const std::string& loginId, const std::string& client, bool passed) {
  if (passed) {
    ClearFailures(PasswordCheckKey(loginId, client));
  } else {
    RecordFailure(PasswordCheckKey(loginId, client));
  }
}

}  // namespace detail

bool TakeResetRequest(const std::string& email, const std::string& client) {
  // A key of its own: reset requests neither slow logins nor are cleared by one.
  const std::string key = "reset\n" + Lower(email) + '\n' + client;
  if (MustWait(key, kResetRequestsAllowed)) return false;
  RecordFailure(key);
  return true;
}

Outcome<std::string> Login(const std::string& username, const std::string& password,
                           const std::string& client) {
  // Failures count per login id and client address: failures from elsewhere
  // never hold up the account's own user.
  const std::string throttle = PasswordCheckKey(username, client);
  if (MustWait(throttle)) return {"", Error::New(kLoginDelayedText)};
  const auto began = std::chrono::steady_clock::now();
  auto refused = [&](std::string text) -> Outcome<std::string> {
    PadRefusal(began);
    return {"", Error::New(std::move(text))};
  };
  User u;
  Error found = FindUserByLoginID(u, Value(username));
  if (found || u.ID.empty()) {
    // As much work as a wrong password of a known user.
    (void)VerifyPassword(password, DecoyHash());
    RecordFailure(throttle);
    if (found && !Contains(found.Text(), "Not found")) {
      return refused(std::string(kLoginStoreFailedText) +
                     toolkit::Sprintf("Found error : %v", found.Text()));
    }
    return refused("Username not found");
  }

  bool ok = false;
  if (u.LoginType == LoginTypeLdap) {
    ok = !password.empty() && detail::checkloginldap(username, password, u.LoginConf);
    // A refused directory login costs what a wrong password of a stored
    // account does, so that the time of the answer does not tell directory
    // accounts apart.
    if (!ok) (void)VerifyPassword(password, DecoyHash());
  } else {
    ok = detail::checkloginbasic(password, u.Password);
  }
  if (!ok) {
    RecordFailure(throttle);
    return refused("Username and password is incorrect");
  }
  ClearFailures(throttle);
  if (!u.Enable) return {"", Error::New("Username is not active")};

  // A legacy digest is replaced by the salted form now that the password is
  // known; only when it is still the stored one.
  if (u.LoginType != LoginTypeLdap && IsLegacyDigest(u.Password)) {
    std::string upgraded = HashPassword(password);
    if (!upgraded.empty()) {
      (void)detail::UpdateWhere("acl_users", M{{"_id", u.ID}, {"password", u.Password}},
                                M{{"password", upgraded}});
    }
  }

  Session s;
  const Time now = detail::Now();
  const std::string id = toolkit::RandomString(32);
  s.ID = SecretKey(id);
  s.UserID = u.ID;
  s.LoginID = u.LoginID;
  s.Created = now;
  s.Expired = detail::AddSeconds(now, ExpiredDuration().count());
  if (Error e = Save(s)) return {"", Error::New(std::string(kLoginStoreFailedText) + e.Text())};
  return {id, {}};
}

Error Logout(const std::string& sessionid) {
  Session s;
  if (Error e = FindByID(s, Value(SecretKey(sessionid)))) {
    return Error::New(toolkit::Sprintf("Get session, Found error : %s", e.Text()));
  }
  if (s.ID.empty()) return Error::New("Session id not found");
  const Time now = detail::Now();
  if (!detail::IsActive(s.Expired, now)) return Error::New("Session id is expired");
  s.Expired = now;
  if (Error e = Save(s)) {
    return Error::New(toolkit::Sprintf("Save session, Found error : %s", e.Text()));
  }
  return {};
}

bool IsSessionIDActive(const std::string& sessionid) {
  Session s;
  if (sessionid.empty() || FindByID(s, Value(SecretKey(sessionid)))) return false;
  if (!detail::IsActive(s.Expired, detail::Now())) return false;
  detail::ExtendSession(s.ID);
  return true;
}

Outcome<std::string> FindUserBySessionID(const std::string& sessionid) {
  Session s;
  if (Error e = FindByID(s, Value(SecretKey(sessionid)))) return {"", e};
  if (!detail::IsActive(s.Expired, detail::Now())) {
    return {"", Error::New("Session has been expired")};
  }
  detail::ExtendSession(s.ID);
  User u;
  if (Error e = FindByID(u, Value(s.UserID))) {
    return {u.ID, Error::New(toolkit::Sprintf("Find user by id found : %v", e.Text()))};
  }
  return {u.ID, {}};
}

Error EndUserSessions(const std::string& userId) {
  Error a = detail::EndUserSessionsExcept(userId, "");
  Error b = detail::EndUserTokens(userId);
  return a ? a : b;
}

}  // namespace acl
