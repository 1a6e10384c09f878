// Password changes and reset tokens.
#include <string>

#include "acl/acl.h"
#include "acl/internal.h"
#include "acl/passhash.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"

namespace acl {

namespace {

constexpr const char* kResetPurpose = "ChangePassword";

// Reads the user, stores the new hash with the mapper's own save (the
// store's Save keeps the old password), then ends the user's sessions (but
// keepSessionId) and open reset tokens. check, when given, must accept the
// user as read.
template <class Check>
Error SetPassword(const std::string& userId, const std::string& passwd,
                  const std::string& keepSessionId, Check check) {
  if (passwd.empty()) return Error::New("Acl.ChangePassword: Password is empty");
  User u;
  if (Error e = FindByID(u, Value(userId))) return Error::New("Found Error : " + e.Text());
  if (u.ID.empty()) return Error::New("User not found");
  if (Error e = check(u)) return e;
  const std::string hashed = HashPassword(passwd);
  if (hashed.empty()) return Error::New("Acl.ChangePassword: the password could not be hashed");
  u.Password = hashed;
  orm::v1::DataContext* c = detail::Ctx();
  if (!c) return Error::New("Acl.ChangePassword: " + detail::CtxError());
  if (Error e = c->Save(u)) return Error::New("Acl.ChangePassword: " + e.Text());
  Error a = detail::EndUserSessionsExcept(u.ID, keepSessionId);
  Error b = detail::EndUserTokens(u.ID);
  if (Error e = a ? a : b) {
    return Error::New("Acl.ChangePassword: the password is changed, but the user's sessions were "
                      "not ended: " + e.Text());
  }
  return {};
}

}  // namespace

Error ChangePassword(const std::string& userId, const std::string& passwd) {
  return SetPassword(userId, passwd, "", [](const User&) { return Error(); });
}

Error ChangePasswordFromOld(const std::string& userId, const std::string& passwd,
                            const std::string& old, const std::string& keepSessionId,
                            const std::string& client) {
  return SetPassword(userId, passwd, keepSessionId, [&](const User& u) {
    // Guesses of the current password are held up as failed logins are,
    // with the same count: a session at hand gives no faster way to try.
    if (detail::PasswordChecksMustWait(u.LoginID, client)) {
      return Error::New(kPasswordCheckDelayedText);
    }
    const bool passed = detail::checkloginbasic(old, u.Password);
    detail::NotePasswordCheck(u.LoginID, client, passed);
    if (!passed) return Error::New("Acl.ChangePassword: Password not matched");
    return Error();
  });
}

void Token::Claim() {
  Claimed = detail::Now();
  (void)Save(*this);
}

Error CreateToken(const std::string& userId, const std::string& purpose,
                  std::chrono::seconds validity, std::string* token) {
  Token t;
  const Time now = detail::Now();
  const std::string id = toolkit::RandomString(32);
  if (token) *token = id;
  t.ID = SecretKey(id);
  t.UserID = userId;
  t.Purpose = purpose;
  t.Created = now;
  t.Expired = detail::AddSeconds(now, validity.count());
  return Save(t);
}

Outcome<Token> GetToken(const std::string& UserID, const std::string& TokenPurpose) {
  orm::v1::DataContext* c = detail::Ctx();
  if (!c) return {Token(), Error::New("Acl.GetToken: " + detail::CtxError())};
  Token probe;
  M opts{{"where", Value(toolkit::List{Value(holdra::Filter{"userid", "$eq", Value(UserID)}),
                                       Value(holdra::Filter{"purpose", "$eq",
                                                            Value(TokenPurpose)})})},
         {"order", Value(toolkit::List{Value("-expired")})}};
  auto cur = c->Find(probe, opts);
  if (cur.err) return {Token(), Error::New("Acl.GetToken: " + cur.err.Text())};
  const Time now = detail::Now();
  Error remembered;
  for (;;) {
    Value doc{M::Make()};
    if (cur.value->Fetch(doc, 1, false)) break;
    Token t;
    if (t.Load(doc)) continue;
    if (t.Expired.Before(now)) {
      remembered = Error::New("Token has been expired");
    } else if (!t.Claimed.IsZero()) {
      remembered = Error::New("Token has been claimed");
    } else {
      cur.value->Close();
      return {t, {}};
    }
  }
  cur.value->Close();
  return {Token(), remembered};
}

Error ChangePasswordToken(const std::string& userId, const std::string& passwd,
                          const std::string& tokenid) {
  auto got = GetToken(userId, kResetPurpose);
  if (got.err) return Error::New(toolkit::Sprintf("Get token found : %v", got.err.Text()));
  const Token& t = got.value;
  if (t.ID.empty() || tokenid.empty() || !ConstantTimeEqual(t.ID, SecretKey(tokenid))) {
    return Error::New("Token is not match");
  }
  if (passwd.empty()) return Error::New("Acl.ChangePassword: Password is empty");

  // Claim first, in one conditional write: of two uses of the same link at
  // the same moment only one finds the token open.
  const Time now = detail::Now();
  auto claimed = detail::UpdateWhere(
      "acl_tokens",
      M{{"_id", t.ID}, {"userid", userId}, {"purpose", kResetPurpose},
        {"claimed", Time::Zero()}, {"expired", M{{"$gte", now}}}},
      M{{"claimed", now}});
  if (claimed.err) return Error::New(toolkit::Sprintf("Get token found : %v", claimed.err.Text()));
  if (claimed.value == 0) {
    return Error::New(toolkit::Sprintf("Get token found : %v", "Token has been claimed"));
  }

  if (Error e = ChangePassword(userId, passwd)) {
    // The password stayed as it was: give the link back.
    (void)detail::UpdateWhere("acl_tokens", M{{"_id", t.ID}, {"claimed", now}},
                              M{{"claimed", Time::Zero()}});
    return e;
  }
  return {};
}

ResetResult ResetPasswordByParam(const std::string& param, const std::string& itype) {
  // An empty address or login id would match accounts that have none.
  if (param.empty()) return {"", "", Error::New("Username not found")};
  User u;
  Error e = itype == "loginid" ? FindUserByLoginID(u, Value(param)) : FindUserByEmail(u, param);
  if (e) {
    if (e.Text().find("Not found") != std::string::npos) {
      return {"", "", Error::New("Username not found")};
    }
    return {"", "", Error::New(toolkit::Sprintf("Found error : %v", e.Text()))};
  }
  if (u.ID.empty()) return {"", "", Error::New("Username not found")};
  if (u.LoginType != LoginTypeBasic) {
    return {u.ID, "", Error::New("Only login type basic permited to change")};
  }

  // Only the digest of a token is kept, so an open one cannot be mailed
  // again: it ends, and the new link is the only one that works.
  (void)detail::EndUserTokens(u.ID);
  std::string token;
  if (CreateToken(u.ID, kResetPurpose, ExpiredDuration(), &token)) {
    return {u.ID, "", Error::New("Reset password failed to create token")};
  }
  auto made = GetToken(u.ID, kResetPurpose);
  if (made.err || made.value.ID != SecretKey(token)) {
    return {u.ID, "", Error::New("Reset password failed to get token")};
  }
  return {u.ID, token, {}};
}

ResetResult ResetPassword(const std::string& email) { return ResetPasswordByParam(email, "email"); }

ResetResult ResetPasswordByLoginID(const std::string& loginid) {
  return ResetPasswordByParam(loginid, "loginid");
}

}  // namespace acl
