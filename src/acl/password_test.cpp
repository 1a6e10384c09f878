/*
 * Runs password changes, reset links and tokens against a test store and checks the returned error
 * texts together with the records left behind. The reset cases follow the path from a request
 * through the stored token to ChangePasswordToken, which claims the token before it changes the
 * password. Side effects are checked as well: sessions ended or kept, tokens closed, and failed
 * checks that count towards the delay of Login. Since the store holds a token under its digest, a
 * test that has the id from the link looks the record up by SecretKey.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "acl/acl.h"
#include "acl/internal.h"
#include "acl/passhash.h"
#include "acl/testing_store.h"

namespace acl {
namespace {

using testing::StoreTest;
using toolkit::M;
using toolkit::Value;

TEST_F(StoreTest, ChangePasswordStoresTheSaltedForm) {
  const std::string uid = MakeUser("alice", "");
  ASSERT_FALSE(ChangePassword(uid, "first"));
  const std::string stored = Doc("acl_users", uid).GetString("password");
  EXPECT_EQ(stored.rfind("pbkdf2_sha256$", 0), 0u) << stored;
  EXPECT_TRUE(VerifyPassword("first", stored));
  EXPECT_FALSE(Login("alice", "first").err);

  // An unknown id fails in FindByID. SetPassword puts its own prefix in front and keeps the cause,
  // so both parts are looked for.
  Error e = ChangePassword("missing", "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("Found Error : ", 0), 0u) << e.Text();
  EXPECT_NE(e.Text().find("Not found"), std::string::npos) << e.Text();

  // The empty text is refused and changes nothing.
  EXPECT_EQ(ChangePassword(uid, "").Text(), "Acl.ChangePassword: Password is empty");
  EXPECT_EQ(Doc("acl_users", uid).GetString("password"), stored);
}

TEST_F(StoreTest, ChangePasswordFromOld) {
  const std::string uid = MakeUser("alice", "old");
  const std::string stored = Doc("acl_users", uid).GetString("password");
  EXPECT_EQ(ChangePasswordFromOld(uid, "new", "wrong").Text(),
            "Acl.ChangePassword: Password not matched");
  EXPECT_EQ(ChangePasswordFromOld(uid, "new", "").Text(),
            "Acl.ChangePassword: Password not matched");
  EXPECT_EQ(Doc("acl_users", uid).GetString("password"), stored);
  ASSERT_FALSE(ChangePasswordFromOld(uid, "new", "old"));
  EXPECT_TRUE(Login("alice", "old").err);
  EXPECT_FALSE(Login("alice", "new").err);

  // A legacy digest is accepted as the old password too.
  Set("acl_users", uid, M{{"password", Md5Hex("legacy")}});
  // The change also replaces the digest with a salted hash, so the login below verifies against
  // the new form.
  ASSERT_FALSE(ChangePasswordFromOld(uid, "newer", "legacy"));
  EXPECT_FALSE(Login("alice", "newer").err);

  // A user never given a password never passes.
  const std::string fresh = MakeUser("bob", "");
  EXPECT_EQ(ChangePasswordFromOld(fresh, "x", "").Text(), "Acl.ChangePassword: Password not matched");
}

// Wrong current passwords count with the failed logins of the user from that
// client: past the allowance the right one waits too, logins from that
// client wait as well, other clients go on.
TEST_F(StoreTest, GuessesOfTheCurrentPasswordCountAsFailedLogins) {
  // With the login clock stopped the delay cannot run out between two calls, however long the
  // hashing takes. The test moves the clock by hand further down and lets it run again at the end.
  detail::StopLoginClockForTesting(true);
  const std::string uid = MakeUser("alice", "right");
  const std::string stored = Doc("acl_users", uid).GetString("password");
  const std::string client = "203.0.113.9";
  // Each wrong guess is really compared and then noted, which uses up the allowance exactly. The
  // call after the loop is the first one held up.
  for (int i = 0; i < kLoginFailuresAllowed; ++i) {
    EXPECT_EQ(ChangePasswordFromOld(uid, "new", "wrong", "", client).Text(),
              "Acl.ChangePassword: Password not matched");
  }
  // The wait is checked before the password is compared, so even the right one gets the delay text
  // and the stored hash stays as it was.
  EXPECT_EQ(ChangePasswordFromOld(uid, "new", "right", "", client).Text(), kPasswordCheckDelayedText);
  EXPECT_EQ(Doc("acl_users", uid).GetString("password"), stored);
  EXPECT_EQ(Login("alice", "right", client).err.Text(), kLoginDelayedText);
  EXPECT_FALSE(Login("alice", "right", "10.0.0.5").err);
  // After the wait the right one passes and clears the count.
  detail::AdvanceLoginClockForTesting(std::chrono::seconds(1));
  ASSERT_FALSE(ChangePasswordFromOld(uid, "new", "right", "", client));
  // A plain mismatch and not the delay text: this failure is the first of a new count, so the
  // login that follows is not held up either.
  EXPECT_EQ(ChangePasswordFromOld(uid, "newer", "wrong", "", client).Text(),
            "Acl.ChangePassword: Password not matched");
  EXPECT_FALSE(Login("alice", "new", client).err);
  detail::StopLoginClockForTesting(false);
}

TEST_F(StoreTest, ChangingAPasswordEndsSessionsAndResetTokens) {
  const std::string uid = MakeUser("alice", "pw");
  MakeUser("bob", "pw");
  // One session to keep, one of the same user that must end, and one of another user that must be
  // left alone.
  auto mine = Login("alice", "pw");
  auto other = Login("alice", "pw");
  auto bobs = Login("bob", "pw");
  ASSERT_FALSE(mine.err || other.err || bobs.err);
  auto reset = ResetPasswordByLoginID("alice");
  ASSERT_FALSE(reset.err);

  // The caller's own session may be kept.
  ASSERT_FALSE(ChangePasswordFromOld(uid, "pw2", "pw", mine.value));
  EXPECT_TRUE(IsSessionIDActive(mine.value));
  EXPECT_FALSE(IsSessionIDActive(other.value));
  EXPECT_TRUE(IsSessionIDActive(bobs.value));
  // The open link was ended by the password change. It is still found, but as a claimed token, so
  // GetToken has no open one to give and reports that reason.
  EXPECT_EQ(ChangePasswordToken(uid, "pw3", reset.tokenid).Text(),
            "Get token found : Token has been claimed");

  // ChangePassword passes an empty session id to SetPassword, so the session spared above ends
  // this time.
  ASSERT_FALSE(ChangePassword(uid, "pw4"));
  EXPECT_FALSE(IsSessionIDActive(mine.value));
  EXPECT_TRUE(IsSessionIDActive(bobs.value));
}

TEST_F(StoreTest, ResetByTokenWorksOnce) {
  const std::string uid = MakeUser("alice", "old", true, "alice@x.org");
  auto r1 = ResetPassword("alice@x.org");
  ASSERT_FALSE(r1.err) << r1.err.Text();
  EXPECT_EQ(r1.userid, uid);
  EXPECT_EQ(r1.tokenid.size(), 32u);
  // Stored under its digest only.
  EXPECT_TRUE(Docs("acl_tokens", M{{"_id", r1.tokenid}}).empty());
  M tok = Doc("acl_tokens", SecretKey(r1.tokenid));
  EXPECT_EQ(tok.GetString("_id"), Sha256Hex(r1.tokenid));
  EXPECT_EQ(tok.GetString("purpose"), "ChangePassword");
  // Both times come from the same reading of the clock in CreateToken, so the difference is
  // exactly the validity in force, 7200 seconds, without any tolerance for a slow run.
  EXPECT_EQ(tok.Get("expired").AsTime()->UnixMilli() - tok.Get("created").AsTime()->UnixMilli(),
            7200 * 1000);

  // A second request makes a new link; the first one ends.
  auto r2 = ResetPasswordByLoginID("alice");
  ASSERT_FALSE(r2.err);
  EXPECT_NE(r2.tokenid, r1.tokenid);
  EXPECT_FALSE(ChangePasswordToken(uid, "new", r1.tokenid).Text().empty());
  r1 = r2;

  // None of these three refusals uses up the link: the id is compared and the empty password
  // refused before the claim is written, so the good call after them still finds the token open.
  EXPECT_EQ(ChangePasswordToken(uid, "new", "").Text(), "Token is not match");
  EXPECT_EQ(ChangePasswordToken(uid, "new", r1.tokenid + "x").Text(), "Token is not match");
  EXPECT_EQ(ChangePasswordToken(uid, "", r1.tokenid).Text(), "Acl.ChangePassword: Password is empty");
  ASSERT_FALSE(ChangePasswordToken(uid, "new", r1.tokenid));
  EXPECT_FALSE(Login("alice", "new").err);
  EXPECT_FALSE(Doc("acl_tokens", SecretKey(r1.tokenid)).Get("claimed").AsTime()->IsZero());
  // The second use fails before any password is stored, which is why "new" still logs in
  // afterwards.
  EXPECT_EQ(ChangePasswordToken(uid, "again", r1.tokenid).Text(),
            "Get token found : Token has been claimed");
  EXPECT_FALSE(Login("alice", "new").err);

  // After the claim a reset makes a new token.
  auto r3 = ResetPassword("alice@x.org");
  ASSERT_FALSE(r3.err);
  EXPECT_NE(r3.tokenid, r1.tokenid);
}

TEST_F(StoreTest, ResetFailures) {
  const std::string uid = MakeUser("alice", "pw");
  User ldapUser;
  ldapUser.LoginID = "dir";
  ldapUser.Email = "dir@x.org";
  ldapUser.LoginType = LoginTypeLdap;
  // Save leaves the id made for the new record in ldapUser.ID, which is compared with the result
  // further down.
  ASSERT_FALSE(Save(ldapUser));

  // alice has no address: an empty one matches nobody and makes no token.
  EXPECT_EQ(ResetPassword("").err.Text(), "Username not found");
  EXPECT_TRUE(Docs("acl_tokens").empty());
  auto a = ResetPassword("nobody@x.org");
  EXPECT_EQ(a.err.Text(), "Username not found");
  EXPECT_EQ(a.userid, "");
  auto b = ResetPasswordByLoginID("nobody");
  EXPECT_EQ(b.err.Text(), "Username not found");
  auto c = ResetPassword("dir@x.org");
  EXPECT_EQ(c.err.Text(), "Only login type basic permited to change");
  // The account was found, so its id comes back along with the refusal. No token is made for it.
  EXPECT_EQ(c.userid, ldapUser.ID);
  EXPECT_EQ(c.tokenid, "");

  // No token at all: never a match, whatever the id.
  for (const std::string id : {"", "anything"}) {
    // GetToken returns an empty token without an error here, so it is the check for an empty t.ID
    // that refuses, before any digest is compared.
    EXPECT_EQ(ChangePasswordToken(uid, "x", id).Text(), "Token is not match");
  }
  // Only an expired token.
  auto r = ResetPasswordByLoginID("alice");
  ASSERT_FALSE(r.err);
  // The expiry is moved to one second ago in the store, which saves waiting for it. GetToken then
  // passes over the token and remembers that it has expired.
  Set("acl_tokens", SecretKey(r.tokenid), M{{"expired", detail::AddSeconds(detail::Now(), -1)}});
  EXPECT_EQ(ChangePasswordToken(uid, "x", r.tokenid).Text(),
            "Get token found : Token has been expired");
  EXPECT_FALSE(Login("alice", "pw").err);
}

TEST_F(StoreTest, GetTokenSkipsNewerClaimedOnes) {
  const std::string uid = MakeUser("alice", "pw");
  ASSERT_FALSE(CreateToken(uid, "ChangePassword", std::chrono::seconds(100)));
  ASSERT_FALSE(CreateToken(uid, "ChangePassword", std::chrono::seconds(500)));
  // This one expires last, but its purpose differs, so it must not turn up in the lookups below.
  ASSERT_FALSE(CreateToken(uid, "Other", std::chrono::seconds(900)));
  std::string older, newer;
  for (const M& d : Docs("acl_tokens", M{{"purpose", "ChangePassword"}})) {
    const Value created = d.Get("created");
    const Value expired = d.Get("expired");
    // The ids were not asked for at creation, so the two tokens are told apart by their lifetime:
    // 500000 ms marks the one that expires later.
    const std::int64_t span = expired.AsTime()->UnixMilli() - created.AsTime()->UnixMilli();
    (span == 500 * 1000 ? newer : older) = d.GetString("_id");
  }
  ASSERT_FALSE(older.empty() || newer.empty());

  auto first = GetToken(uid, "ChangePassword");
  ASSERT_FALSE(first.err);
  EXPECT_EQ(first.value.ID, newer);

  Token t = first.value;
  // The claimed token still sorts first by expiry. The next GetToken has to step past it and go on
  // to the older one instead of stopping with the remembered reason.
  t.Claim();
  auto second = GetToken(uid, "ChangePassword");
  ASSERT_FALSE(second.err) << second.err.Text();
  EXPECT_EQ(second.value.ID, older);

  auto none = GetToken("someone-else", "ChangePassword");
  // Having no token at all is not an error, so callers must test the ID for being empty.
  EXPECT_FALSE(none.err);
  EXPECT_EQ(none.value.ID, "");
}

TEST_F(StoreTest, ConcurrentUsesOfOneLinkHaveOneWinner) {
  const std::string uid = MakeUser("alice", "old");
  // The link of a round is spent by its winner, so each round asks for a new one. The round and
  // racer numbers in the passwords show whose change was stored.
  for (int round = 0; round < 3; ++round) {
    auto r = ResetPasswordByLoginID("alice");
    ASSERT_FALSE(r.err) << r.err.Text();
    constexpr int kRacers = 6;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Error> results(kRacers);
    {
      // Leaving this inner scope joins the threads, so results is read only after they have all
      // finished.
      std::vector<std::jthread> racers;
      for (int i = 0; i < kRacers; ++i) {
        // i is captured by value, as the loop goes on counting while the thread runs. Each thread
        // writes its own element, so results needs no lock.
        racers.emplace_back([&, i] {
          ++ready;
          while (!go.load()) std::this_thread::yield();
          results[std::size_t(i)] =
              ChangePasswordToken(uid, "pw-" + std::to_string(round) + "-" + std::to_string(i), r.tokenid);
        });
      }
      while (ready.load() < kRacers) std::this_thread::yield();
      // The threads are let go only once all six have reported ready, so that their calls overlap
      // instead of running one after the other.
      go = true;
    }
    int winners = 0, winner = -1;
    for (int i = 0; i < kRacers; ++i) {
      if (!results[std::size_t(i)]) {
        ++winners;
        winner = i;
      } else {
        // A loser either sees the claim already in GetToken or finds that its conditional update
        // matches no record. Both ways end in the same text.
        EXPECT_EQ(results[std::size_t(i)].Text(), "Get token found : Token has been claimed");
      }
    }
    ASSERT_EQ(winners, 1) << "round " << round;
    EXPECT_FALSE(Login("alice", "pw-" + std::to_string(round) + "-" + std::to_string(winner)).err);
  }
}

TEST_F(StoreTest, ClaimMarksTheTokenUsed) {
  const std::string uid = MakeUser("alice", "pw");
  ASSERT_FALSE(CreateToken(uid, "ChangePassword", std::chrono::seconds(60)));
  auto t = GetToken(uid, "ChangePassword");
  ASSERT_FALSE(t.err);
  ASSERT_FALSE(t.value.ID.empty());
  // Claim drops the error of its save, so the stored record is read to see that the mark arrived.
  t.value.Claim();
  EXPECT_FALSE(Doc("acl_tokens", t.value.ID).Get("claimed").AsTime()->IsZero());
  auto again = GetToken(uid, "ChangePassword");
  EXPECT_EQ(again.err.Text(), "Token has been claimed");
  EXPECT_EQ(again.value.ID, "");
}

}  // namespace
}  // namespace acl
