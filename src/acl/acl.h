// The access-control store: users, groups, access entries (menus, tabs,
// widgets), login sessions, one-time tokens and the activity log, kept in the
// collections "acl_users", "acl_groups", "acl_access", "acl_sessions",
// "acl_tokens" and "acl_logs" through the record mapper (orm/v1).
//
// One store serves the whole process. Start-up sets the session lifetime and
// hands the store its connection (SetDb); the mapper context is made at the
// first use and kept for the life of the process.
//
//   acl::SetExpiredDuration(std::chrono::seconds(7200));
//   if (auto e = acl::SetDb(conn)) ...;
//   auto s = acl::Login("jdoe", "secret");     // s.value: the session id
//   bool ok = acl::IsSessionIDActive(s.value);  // extends the session
//
// Stored form: every field under its lower-cased name; the id under "_id"
// and, except for Log, also under "id" (reading fills ID from "id", for Log
// from "_id"); times as dates, the zero time as 0001-01-01.
//
// Passwords are stored as salted PBKDF2-SHA256 hashes in a self-describing
// text form (see passhash.h). A stored legacy digest (32 lower-case hex
// digits of MD5) still verifies and is replaced at the next successful login.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "orm/v1/orm.h"
#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace acl {

using toolkit::Error;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Time;
using toolkit::Value;

// How a user's password is verified.
enum LoginTypeEnum : int {
  LoginTypeBasic = 0,  // against the stored password hash
  LoginTypeLdap = 1,   // simple bind to the user's directory server
};

// One bit per right.
enum AccessTypeEnum : int {
  AccessCreate = 1,
  AccessRead = 2,
  AccessUpdate = 4,
  AccessDelete = 8,
  AccessSpecial1 = 16,
  AccessSpecial2 = 32,
  AccessSpecial3 = 64,
  AccessSpecial4 = 128,
};

// The kind of an access entry; compared for equality only. The application
// uses 2 (top-menu entries), 4 (bar-chart widgets) and 5 (tabs).
using AccessCategoryEnum = int;

// What an identifier given to HasAccess names.
enum IDTypeEnum : int {
  IDTypeUser = 0,     // a login id
  IDTypeGroup = 1,    // a group id
  IDTypeSession = 2,  // a session id
};

// The kind of a group; stored, never interpreted.
using GroupTypeEnum = int;

// One right set on one access entry.
struct AccessGrant {
  std::string AccessID;
  int AccessValue = 0;

  NORVEX_RECORD(AccessGrant, "acl.AccessGrant", NV_FIELD(AccessID), NV_FIELD(AccessValue))
};

// The listed bits of in (1, 2, 4, ... 128 wholly contained in it), ascending.
std::vector<int> splitgrantvalue(int in);
std::vector<AccessTypeEnum> Splitinttogrant(int in);
// Position of the first grant for AccessID.
std::pair<bool, std::size_t> getgrantindex(const std::vector<AccessGrant>& ag,
                                           const std::string& AccessID);

// ---- records ----

struct User : orm::v1::ModelBase {
  std::string ID;
  std::string LoginID;
  std::string FullName;
  std::string Email;
  // The stored password hash; never written to JSON. Only the password
  // operations change it in the store.
  std::string Password;
  bool Enable = false;
  std::vector<std::string> Groups;
  std::vector<AccessGrant> Grants;
  int LoginType = LoginTypeBasic;
  // LDAP settings: "address" (host:port) and the optional "security"
  // ("plain", "ldaps" or "starttls"), "cafile" and "servername".
  M LoginConf;

  NORVEX_RECORD(User, "acl.User", NV_FIELD(ID, "ID", "id"), NV_FIELD(LoginID), NV_FIELD(FullName),
                NV_FIELD(Email), NV_FIELD(Password, "Password", "password", toolkit::kJsonSkip),
                NV_FIELD(Enable), NV_FIELD(Groups), NV_FIELD(Grants), NV_FIELD(LoginType),
                NV_FIELD(LoginConf))

  std::string TableName() override { return "acl_users"; }
  Value RecordID() override { return Value(ID); }
  // A new user (empty ID) is refused when its login id is taken; otherwise
  // it gets a random ID.
  Error PreSave() override;
  Value Data() const override;
  Error Load(const Value& doc) override;

  void Grant(const std::string& tAccessID, std::initializer_list<int> tAccessEnum);
  void Grant(const std::string& tAccessID, const std::vector<int>& tAccessEnum);
  void Revoke(const std::string& tAccessID, std::initializer_list<int> tAccessEnum);
  void Revoke(const std::string& tAccessID, const std::vector<int>& tAccessEnum);
  std::vector<AccessGrant> GetAccessList() const { return Grants; }
  // Membership changes in memory (the caller saves): the group is read to
  // check it exists. Errors "Acl.UserAddToGroup: ..." (both).
  Error AddToGroup(const std::string& tGroupID);
  Error RemoveFromGroup(const std::string& tGroupID);
};

struct Group : orm::v1::ModelBase {
  std::string ID;
  std::string Title;
  bool Enable = false;
  std::vector<AccessGrant> Grants;
  std::string Owner;
  GroupTypeEnum GroupType = 0;
  M GroupConf;
  M MemberConf;

  NORVEX_RECORD(Group, "acl.Group", NV_FIELD(ID, "ID", "id"), NV_FIELD(Title), NV_FIELD(Enable),
                NV_FIELD(Grants), NV_FIELD(Owner), NV_FIELD(GroupType), NV_FIELD(GroupConf),
                NV_FIELD(MemberConf))

  std::string TableName() override { return "acl_groups"; }
  Value RecordID() override { return Value(ID); }
  Error PreSave() override;
  Value Data() const override;
  Error Load(const Value& doc) override;

  void Grant(const std::string& tAccessID, std::initializer_list<int> tAccessEnum);
  void Grant(const std::string& tAccessID, const std::vector<int>& tAccessEnum);
  void Revoke(const std::string& tAccessID, std::initializer_list<int> tAccessEnum);
  void Revoke(const std::string& tAccessID, const std::vector<int>& tAccessEnum);
  std::vector<AccessGrant> GetAccessList() const { return Grants; }
};

struct Access : orm::v1::ModelBase {
  std::string ID;
  std::string Title;
  AccessCategoryEnum Category = 0;
  std::string Icon;
  std::string ParentId;
  std::string Url;
  int Index = 0;
  std::string Group1;
  std::string Group2;
  std::string Group3;
  bool Enable = false;
  std::string SpecialAccess1;
  std::string SpecialAccess2;
  std::string SpecialAccess3;
  std::string SpecialAccess4;

  NORVEX_RECORD(Access, "acl.Access", NV_FIELD(ID, "ID", "id"), NV_FIELD(Title),
                NV_FIELD(Category), NV_FIELD(Icon), NV_FIELD(ParentId), NV_FIELD(Url),
                NV_FIELD(Index), NV_FIELD(Group1), NV_FIELD(Group2), NV_FIELD(Group3),
                NV_FIELD(Enable), NV_FIELD(SpecialAccess1), NV_FIELD(SpecialAccess2),
                NV_FIELD(SpecialAccess3), NV_FIELD(SpecialAccess4))

  std::string TableName() override { return "acl_access"; }
  Value RecordID() override { return Value(ID); }
  Error PreSave() override;
  Value Data() const override;
  Error Load(const Value& doc) override;
};

struct Session : orm::v1::ModelBase {
  std::string ID;
  std::string UserID;
  std::string LoginID;
  Time Created;
  Time Expired;

  NORVEX_RECORD(Session, "acl.Session", NV_FIELD(ID, "ID", "id"), NV_FIELD(UserID),
                NV_FIELD(LoginID), NV_FIELD(Created), NV_FIELD(Expired))

  std::string TableName() override { return "acl_sessions"; }
  Value RecordID() override { return Value(ID); }
  Value Data() const override;
  Error Load(const Value& doc) override;
};

struct Token : orm::v1::ModelBase {
  std::string ID;
  std::string UserID;
  Time Created;
  Time Expired;
  Time Claimed;  // zero until used
  std::string Purpose;
  std::string Data1;
  std::string Data2;
  std::string Data3;
  std::string Data4;

  NORVEX_RECORD(Token, "acl.Token", NV_FIELD(ID, "ID", "id"), NV_FIELD(UserID), NV_FIELD(Created),
                NV_FIELD(Expired), NV_FIELD(Claimed), NV_FIELD(Purpose), NV_FIELD(Data1),
                NV_FIELD(Data2), NV_FIELD(Data3), NV_FIELD(Data4))

  std::string TableName() override { return "acl_tokens"; }
  Value RecordID() override { return Value(ID); }
  Value Data() const override;
  Error Load(const Value& doc) override;

  // Marks the token used now and saves it; a failure is not reported.
  void Claim();
};

struct Log : orm::v1::ModelBase {
  std::string ID;
  std::string SessionId;
  std::string LoginId;
  std::string Action;
  std::string Reference;
  std::string RequestAddr;
  toolkit::Time Time;
  std::string LoadingTimes;
  std::string Description;

  NORVEX_RECORD(Log, "acl.Log", NV_FIELD(ID, "ID", "_id"), NV_FIELD(SessionId), NV_FIELD(LoginId),
                NV_FIELD(Action), NV_FIELD(Reference), NV_FIELD(RequestAddr),
                NV_FIELD(Time), NV_FIELD(LoadingTimes), NV_FIELD(Description))
  NORVEX_MODEL(Log)

  std::string TableName() override { return "acl_logs"; }
  Value RecordID() override { return Value(ID); }
  // Gives an empty ID 32 random characters; Time becomes now.
  Error PreSave() override;
};

// ---- process-wide state and store operations ----

// The lifetime of sessions and reset tokens (1800 s until set).
void SetExpiredDuration(std::chrono::seconds d);
std::chrono::seconds ExpiredDuration();

// Opens conn and holds it; on failure "Acl.SetDB: Test Connect: <reason>"
// and the held connection stays. The store keeps using the context made from
// the connection held at its first use.
// Also makes sure the store keeps login ids unique (a unique index on
// "acl_users").
Error SetDb(std::shared_ptr<holdra::IConnection> conn);
// The start of a login's failure that is the store's (the user could not be
// read or the session not saved), not the credentials'.
inline constexpr const char* kLoginStoreFailedText = "Login failed, the store answered: ";
// Whether a save was refused for a value a unique index holds already.
bool IsDuplicateKey(const Error& e);
// How many times users, groups or access entries have been saved or removed
// through this store since the process started: what was read of anyone's
// rights before the count last moved may be out of date.
std::uint64_t RightsChanges();

// Stores the record (upsert by id). A user's stored password is kept: a new
// user is stored without password. Saving a disabled user ends its sessions
// and open reset tokens. Errors "Acl.Save: <mapper text>".
Error Save(orm::v1::IModel& o);
// A cursor over o's collection with one filter (or none); config "take" and
// "skip". The caller closes it. Errors "Acl.Find: ...".
Outcome<holdra::ICursor::Ptr> Find(orm::v1::IModel& o, const holdra::Filter* filter,
                                   const M& config = M());
// Loads the record with _id == id. Errors "Acl.Get: ..." ("Not found" inside
// when absent).
Error FindByID(orm::v1::IModel& o, const Value& id);
// Removes the record. Deleting a user ends its sessions and open reset
// tokens. Errors "Acl.Delete : ...".
Error Delete(orm::v1::IModel& o);
Error FindUserByLoginID(orm::v1::IModel& o, const Value& id);
Error FindUserByEmail(orm::v1::IModel& o, const std::string& email);
// True when a user has this login id, and when the lookup fails.
bool IsUserExist(const Value& id);

// ---- login and sessions ----

// Session ids and reset tokens are secrets the store never holds: it keeps
// their SHA-256 (64 hex digits) as the record's key, and every look-up
// digests the id presented. Empty for an empty id.
std::string SecretKey(const std::string& id);

// Failed logins of one login id (letter case ignored, unknown ids alike) from
// one client address make further attempts of that id from that address wait
// once there are kLoginFailuresAllowed: 1 s after
// the fifth failure, doubling with each failure up to kLoginDelayCapSeconds. An
// attempt made while waiting is refused with kLoginDelayedText without
// checking the password; a successful login clears the count.
inline constexpr int kLoginFailuresAllowed = 5;
inline constexpr std::int64_t kLoginDelayCapSeconds = 60;
inline constexpr const char* kLoginDelayedText = "Too many failed logins, try again later";

// Requests of a password-reset mail for one address (letter case ignored)
// from one client address are counted as failed logins are: past
// kResetRequestsAllowed, further ones wait 1 s, doubling with each up to
// kLoginDelayCapSeconds. True when this request may go on (it is counted);
// false while it must wait (not counted).
inline constexpr int kResetRequestsAllowed = 3;
inline constexpr const char* kResetDelayedText = "Too many reset requests, try again later";
bool TakeResetRequest(const std::string& email, const std::string& client);

// Authenticates and makes a session; gives its id. An unknown user costs
// the same password check as a known one.
Outcome<std::string> Login(const std::string& username, const std::string& password,
                           const std::string& client = std::string());
Error Logout(const std::string& sessionid);
// True for a stored, active session, which is extended.
bool IsSessionIDActive(const std::string& sessionid);
// The user of an active session, which is extended.
Outcome<std::string> FindUserBySessionID(const std::string& sessionid);
// Ends every active session and every open reset token of the user.
Error EndUserSessions(const std::string& userId);

// ---- rights and menu trees ----

bool HasAccess(const Value& ID, IDTypeEnum IDType, const std::string& AccessID,
               int AccessFind);
// Trees of access entries of one category reachable by a user, nested by
// ParentId under "submenu" and sorted by Index. Options: "level" (depth limit,
// default 5), "parentid", "group1", "group2", "group3".
Outcome<toolkit::List> GetListAccessByLoginId(const Value& loginId, AccessCategoryEnum cat,
                                              const M& config = M());
Outcome<toolkit::List> GetListAccessBySessionId(const Value& sessionId, AccessCategoryEnum cat,
                                                const M& config = M());
Outcome<toolkit::List> GetListMenuBySessionId(const Value& sessionId);
Outcome<toolkit::List> GetListTabBySessionId(const Value& sessionId, const std::string& igroup);
// Stable insertion sort by "index".
toolkit::List sortarrayaccess(const toolkit::List& sarrtkm);
// Puts sub as "submenu" of the node whose "_id" is key (searched depth first).
std::pair<toolkit::List, bool> insertchild(const std::string& key, const toolkit::List& sub,
                                           const toolkit::List& parrent);

// ---- passwords and reset tokens ----

// Sets the password (refused when empty) and ends the user's sessions and
// open reset tokens.
Error ChangePassword(const std::string& userId, const std::string& passwd);
// As ChangePassword when old is the current password. The session
// keepSessionId (the caller's own, when given) is not ended. A wrong old
// password counts as a failed login of the user from client; while the
// user's logins from client must wait, the check is refused with
// kPasswordCheckDelayedText without trying the password.
inline constexpr const char* kPasswordCheckDelayedText =
    "Too many failed password checks, try again later";
Error ChangePasswordFromOld(const std::string& userId, const std::string& passwd,
                            const std::string& old, const std::string& keepSessionId = "",
                            const std::string& client = "");
// Sets the password when tokenid is the user's open reset token; the token is
// claimed atomically first, so it works once.
Error ChangePasswordToken(const std::string& userId, const std::string& passwd,
                          const std::string& tokenid);
struct ResetResult {
  std::string userid;
  std::string tokenid;
  Error err;
};
// A fresh reset token for the user found (older open ones end): tokenid is
// the token itself, for the link. An empty address never matches a user.
ResetResult ResetPassword(const std::string& email);
ResetResult ResetPasswordByLoginID(const std::string& loginid);
ResetResult ResetPasswordByParam(const std::string& param, const std::string& itype);
// Stores a new token under SecretKey of its id; the id itself goes to token
// when given (the only place it is ever seen).
Error CreateToken(const std::string& userId, const std::string& purpose,
                  std::chrono::seconds validity, std::string* token = nullptr);
// The user's open token of that purpose (newest expiry first).
Outcome<Token> GetToken(const std::string& UserID, const std::string& TokenPurpose);

}  // namespace acl
