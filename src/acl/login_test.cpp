/*
 * Exercises login, sessions, logout and login delays against a store fixture, and directory logins
 * against a fake LDAP server or a bare listening socket. A typical test makes users, calls Login,
 * then reads the acl_sessions or acl_users document back to see what was stored. The login clock,
 * the LDAP timeouts and the refusal floor are set through free functions in detail, not through
 * the fixture, so the tests that change one of them set it back at their end. Directory tests play
 * the server on a second thread, because Login blocks until it is answered, and join it before
 * checking what it captured.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acl/acl.h"
#include "acl/internal.h"
#include "acl/passhash.h"
#include "acl/testing_store.h"
#include "ldap/testing_fake_server.h"

namespace acl {
namespace {

using ldap::testing::FakeServer;
using testing::StoreTest;
using toolkit::M;
using toolkit::Value;

// The login delays' clock stopped for one test: it moves only when the test
// advances it, however slow the machine is between two logins.
struct StoppedLoginClock {
  // Stopping here and restarting in the destructor sets the clock going again even when an ASSERT
  // returns from the test early.
  StoppedLoginClock() { detail::StopLoginClockForTesting(true); }
  ~StoppedLoginClock() { detail::StopLoginClockForTesting(false); }
  // A copy would restart the clock on its own destruction while the first object still relies on
  // it standing still.
  StoppedLoginClock(const StoppedLoginClock&) = delete;
  StoppedLoginClock& operator=(const StoppedLoginClock&) = delete;
};

TEST_F(StoreTest, BasicLoginCases) {
  MakeUser("alice", "right");
  MakeUser("bob", "right", /*enable=*/false);
  MakeUser("carol", "");  // never given a password
  const std::string odd = MakeUser("dave", "right");
  // Written straight into the stored document; the dave row below depends on it.
  Set("acl_users", odd, M{{"logintype", 7}});

  // The rows run in order against one store, and failures count toward the delay of their login
  // id, so more failing alice rows could turn the later alice logins into delayed ones. The two
  // bob rows fix the order of the checks: only a caller with the right password learns that the
  // account is disabled.
  const struct {
    const char* login;
    const char* password;
    const char* error;  // empty: success
  } cases[] = {
      {"alice", "right", ""},
      {"alice", "wrong", "Username and password is incorrect"},
      {"alice", "", "Username and password is incorrect"},
      {"Alice", "right", "Username not found"},
      {"nobody", "right", "Username not found"},
      {"bob", "right", "Username is not active"},
      {"bob", "wrong", "Username and password is incorrect"},
      {"carol", "", "Username and password is incorrect"},
      {"carol", "anything", "Username and password is incorrect"},
      {"dave", "right", ""},  // an unknown login type logs in as basic
  };
  for (const auto& c : cases) {
    auto r = Login(c.login, c.password);
    if (*c.error) {
      EXPECT_EQ(r.err.Text(), c.error) << c.login << "/" << c.password;
      // A refusal must not hand out a session id along with the error.
      EXPECT_EQ(r.value, "");
    } else {
      ASSERT_FALSE(r.err) << c.login << ": " << r.err.Text();
      EXPECT_EQ(r.value.size(), 32u);
      // The id given to the client is not the document key; SecretKey maps it to the key the
      // session is stored under, which the next test pins as its SHA-256 digest.
      M s = Doc("acl_sessions", SecretKey(r.value));
      EXPECT_EQ(s.GetString("loginid"), c.login);
    }
  }
  // Every login makes a session of its own.
  auto a = Login("alice", "right");
  auto b = Login("alice", "right");
  EXPECT_NE(a.value, b.value);
}

TEST_F(StoreTest, SessionsAreStoredUnderTheDigestOfTheirId) {
  MakeUser("alice", "right");
  auto r = Login("alice", "right");
  ASSERT_FALSE(r.err);
  // A match on the raw id would mean that whoever can read the collection can take over the
  // sessions in it.
  EXPECT_TRUE(Docs("acl_sessions", M{{"_id", r.value}}).empty());
  EXPECT_EQ(Doc("acl_sessions", Sha256Hex(r.value)).GetString("loginid"), "alice");
  EXPECT_TRUE(IsSessionIDActive(r.value));
  EXPECT_FALSE(IsSessionIDActive(Sha256Hex(r.value)));  // the stored key opens nothing
  // Logout returns an error value, so false means that it worked.
  EXPECT_FALSE(Logout(r.value));
  EXPECT_FALSE(IsSessionIDActive(r.value));
}

TEST_F(StoreTest, RepeatedFailuresDelayFurtherAttemptsOfThatLoginOnly) {
  // The waits checked below are one and two seconds long; on a running clock a slow machine could
  // let them lapse between two calls.
  const StoppedLoginClock stopped;
  MakeUser("alice", "right");
  MakeUser("bob", "right");
  // Letter-case variants of the id count together.
  for (int i = 0; i < kLoginFailuresAllowed; ++i) {
    // Even turns use the stored spelling and fail on the password; odd turns use ALICE and fail on
    // the lookup. Both add to one count, so the loop uses up the allowance exactly.
    EXPECT_EQ(Login(i % 2 ? "ALICE" : "alice", "wrong").err.Text(),
              i % 2 ? "Username not found" : "Username and password is incorrect");
  }
  // Refused without looking at the password, even the right one.
  EXPECT_EQ(Login("alice", "right").err.Text(), kLoginDelayedText);
  EXPECT_FALSE(Login("bob", "right").err);  // other accounts go on
  // The first wait is one second. After it a login is examined again, and the wrong password that
  // follows sets a wait of two seconds: still refused one second later, let through after two.
  detail::AdvanceLoginClockForTesting(std::chrono::seconds(1));
  EXPECT_EQ(Login("alice", "wrong").err.Text(), "Username and password is incorrect");
  // Each failure doubles the wait.
  detail::AdvanceLoginClockForTesting(std::chrono::seconds(1));
  // Being refused for the delay must not lengthen it, or the login one second further on would
  // fail too.
  EXPECT_EQ(Login("alice", "right").err.Text(), kLoginDelayedText);
  detail::AdvanceLoginClockForTesting(std::chrono::seconds(1));
  EXPECT_FALSE(Login("alice", "right").err);  // and success clears the count
  // Had the success above left the count standing, this failure would start a new wait and the
  // next login would be refused.
  EXPECT_EQ(Login("alice", "wrong").err.Text(), "Username and password is incorrect");
  EXPECT_FALSE(Login("alice", "right").err);

  // Unknown login ids are counted alike; the wait never exceeds a minute.
  for (int i = 0; i < 20; ++i) {
    (void)Login("nobody", "x");
    // Advancing by the cap lets each attempt be examined and counted. If the wait could outgrow
    // the cap, later attempts would be refused as delayed and the check after the loop would see
    // that text instead.
    detail::AdvanceLoginClockForTesting(std::chrono::seconds(kLoginDelayCapSeconds));
  }
  EXPECT_EQ(Login("nobody", "x").err.Text(), "Username not found");
  // The clock has not moved since the failure just above, so its wait is still in force.
  EXPECT_EQ(Login("nobody", "x").err.Text(), kLoginDelayedText);
  detail::AdvanceLoginClockForTesting(std::chrono::seconds(kLoginDelayCapSeconds));
  EXPECT_EQ(Login("nobody", "x").err.Text(), "Username not found");
}

TEST_F(StoreTest, AnUnknownUserCostsWhatAWrongPasswordCosts) {
  MakeUser("alice", "right");
  // Returns the hash iterations that one refused login spends, as the difference of a running
  // total, so the result does not depend on the speed of the machine. The failure is forgotten
  // afterwards; otherwise enough calls would bring on the delay, which answers without looking at
  // the password.
  auto work = [](const std::string& login) {
    const std::int64_t before = detail::DerivedIterations();
    EXPECT_TRUE(Login(login, "wrong").err) << login;
    detail::ForgetLoginFailures();
    return detail::DerivedIterations() - before;
  };
  (void)Login("warm-up", "x");  // makes the decoy
  // The decoy has to exist before anything is measured: DecoyHash spends a whole derivation on
  // making it, which would be added to the first login that needs it.
  detail::ForgetLoginFailures();
  const std::int64_t known = work("alice");
  // Keeps the comparison below from passing as zero equals zero.
  EXPECT_GT(known, 0);
  EXPECT_EQ(work("nobody"), known) << "an unknown user spends the same hashing as a wrong password";
}

TEST_F(StoreTest, FailuresFromOneAddressDoNotHoldUpTheAccountElsewhere) {
  const StoppedLoginClock stopped;
  MakeUser("alice", "right");
  // The third argument is the client's address. The whole allowance is used up from one address,
  // so what follows shows whether the delay is tied to the login id alone or to both.
  for (int i = 0; i < kLoginFailuresAllowed; ++i) {
    EXPECT_EQ(Login("alice", "wrong", "203.0.113.9").err.Text(), "Username and password is incorrect");
  }
  EXPECT_EQ(Login("alice", "right", "203.0.113.9").err.Text(), kLoginDelayedText);
  // The account's own user, from another address, logs in.
  EXPECT_FALSE(Login("alice", "right", "10.0.0.5").err);
  // The success from the other address must not lift the delay held against this one.
  EXPECT_EQ(Login("alice", "right", "203.0.113.9").err.Text(), kLoginDelayedText);
}

TEST_F(StoreTest, AnAccountWithoutAPasswordCostsWhatAWrongPasswordCosts) {
  MakeUser("alice", "right");
  MakeUser("carol", "");  // never given a password
  // MakeUser returns the id of the new user, which lets the stored password be replaced.
  // VerifyPassword turns this text down for its missing '$' before any hashing, so Login has to
  // spend the work in another way for the counts below to match.
  Set("acl_users", MakeUser("odd", ""), M{{"password", "not a hash"}});
  const auto work = testing::RefusedLoginWork;
  (void)Login("warm-up", "x");  // makes the decoy
  detail::ForgetLoginFailures();
  const std::int64_t known = work("alice", "wrong");
  ASSERT_GT(known, 0);
  EXPECT_EQ(work("carol", "anything"), known) << "an account without a password";
  EXPECT_EQ(work("odd", "anything"), known) << "a stored text that is no hash";
  EXPECT_EQ(work("alice", ""), known) << "an empty password";
}

TEST_F(StoreTest, UserReadWithEmptyIdIsNotFound) {
  // The document carries the login id and is enabled, yet the answer must be the same as when
  // nothing matches.
  Put("acl_users", M{{"_id", "u1"}, {"loginid", "ghost"}, {"enable", true}});
  EXPECT_EQ(Login("ghost", "x").err.Text(), "Username not found");
}

TEST_F(StoreTest, SessionExpiryAndExtension) {
  const std::string uid = MakeUser("alice", "pw");
  auto r = Login("alice", "pw");
  ASSERT_FALSE(r.err);
  const std::string sid = r.value;

  // Active: answered true and moved to now plus the lifetime.
  const std::int64_t before = detail::Now().UnixMilli();
  // With five seconds left, an expiry two hours away can only come from the check that follows.
  Set("acl_sessions", SecretKey(sid), M{{"expired", detail::AddSeconds(detail::Now(), 5)}});
  EXPECT_TRUE(IsSessionIDActive(sid));
  std::int64_t expired = Doc("acl_sessions", SecretKey(sid)).Get("expired").AsTime()->UnixMilli();
  EXPECT_GE(expired, before + 7200 * 1000);

  auto who = FindUserBySessionID(sid);
  ASSERT_FALSE(who.err) << who.err.Text();
  EXPECT_EQ(who.value, uid);

  // Expired: false, and left as it was.
  const toolkit::Time past = detail::AddSeconds(detail::Now(), -60);
  // Extending an expired session would bring it back to life, so the check must answer false and
  // also write nothing; the stored time is compared to the millisecond.
  Set("acl_sessions", SecretKey(sid), M{{"expired", past}});
  EXPECT_FALSE(IsSessionIDActive(sid));
  EXPECT_EQ(Doc("acl_sessions", SecretKey(sid)).Get("expired").AsTime()->UnixMilli(), past.UnixMilli());
  EXPECT_EQ(FindUserBySessionID(sid).err.Text(), "Session has been expired");
  EXPECT_EQ(Logout(sid).Text(), "Session id is expired");

  // Unknown and empty ids.
  for (const std::string id : {"", "nope"}) {
    EXPECT_FALSE(IsSessionIDActive(id));
    Error e = Logout(id);
    // rfind from position 0 tests for a prefix, which leaves the rest of the error text open.
    EXPECT_EQ(e.Text().rfind("Get session, Found error : Acl.Get: ", 0), 0u) << e.Text();
    auto f = FindUserBySessionID(id);
    EXPECT_EQ(f.err.Text().rfind("Acl.Get: ", 0), 0u) << f.err.Text();
  }
}

TEST_F(StoreTest, LogoutEndsTheSessionOnce) {
  MakeUser("alice", "pw");
  auto r = Login("alice", "pw");
  ASSERT_FALSE(r.err);
  ASSERT_TRUE(IsSessionIDActive(r.value));
  ASSERT_FALSE(Logout(r.value));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(IsSessionIDActive(r.value));
  // The answer is the one for an expired session, not for an unknown id: the session document
  // outlives the logout.
  EXPECT_EQ(Logout(r.value).Text(), "Session id is expired");
}

TEST_F(StoreTest, SessionLifetimeIsReadAtEachUse) {
  MakeUser("alice", "pw");
  // Set before the login, since the expiry is written when the session is made.
  SetExpiredDuration(std::chrono::seconds(60));
  auto r = Login("alice", "pw");
  ASSERT_FALSE(r.err);
  M s = Doc("acl_sessions", SecretKey(r.value));
  std::int64_t span = s.Get("expired").AsTime()->UnixMilli() - s.Get("created").AsTime()->UnixMilli();
  // The span is compared exactly, so both times have to come from one reading of the clock.
  EXPECT_EQ(span, 60 * 1000);
}

TEST_F(StoreTest, LegacyDigestLogsInAndIsUpgraded) {
  const std::string uid = MakeUser("alice", "");
  // Puts a bare MD5 digest in place of the password: 32 lower-case hex digits, the shape that
  // IsLegacyDigest accepts.
  Set("acl_users", uid, M{{"password", Md5Hex("old-pw")}});

  EXPECT_EQ(Login("alice", "wrong").err.Text(), "Username and password is incorrect");
  EXPECT_EQ(Doc("acl_users", uid).GetString("password"), Md5Hex("old-pw"))
      << "a failed login changes nothing";

  ASSERT_FALSE(Login("alice", "old-pw").err);
  const std::string upgraded = Doc("acl_users", uid).GetString("password");
  EXPECT_EQ(upgraded.rfind("pbkdf2_sha256$", 0), 0u) << upgraded;
  // The new hash must be made from the password typed, not from the old digest, or this direct
  // check would fail.
  EXPECT_TRUE(VerifyPassword("old-pw", upgraded));

  // Later logins use the new form and leave it as it is.
  ASSERT_FALSE(Login("alice", "old-pw").err);
  // HashPassword draws a new salt on each call, so an unchanged text proves that nothing was
  // hashed and stored again.
  EXPECT_EQ(Doc("acl_users", uid).GetString("password"), upgraded);
  EXPECT_EQ(Login("alice", "wrong").err.Text(), "Username and password is incorrect");
}

TEST_F(StoreTest, DisablingOrDeletingAUserEndsItsSessions) {
  const std::string uid = MakeUser("alice", "pw");
  MakeUser("bob", "pw");
  auto a1 = Login("alice", "pw");
  auto a2 = Login("alice", "pw");
  auto b1 = Login("bob", "pw");
  ASSERT_FALSE(a1.err || a2.err || b1.err);
  // Asked for while alice is still enabled, so that a reset token is outstanding when the account
  // is disabled.
  auto reset = ResetPasswordByLoginID("alice");
  ASSERT_FALSE(reset.err) << reset.err.Text();

  User u;
  ASSERT_FALSE(FindByID(u, Value(uid)));
  u.FullName = "still enabled";
  ASSERT_FALSE(Save(u));
  EXPECT_TRUE(IsSessionIDActive(a1.value)) << "an ordinary save ends nothing";

  u.Enable = false;
  ASSERT_FALSE(Save(u));
  EXPECT_FALSE(IsSessionIDActive(a1.value));
  EXPECT_FALSE(IsSessionIDActive(a2.value));
  EXPECT_TRUE(IsSessionIDActive(b1.value)) << "other users keep theirs";
  // The token issued earlier is spent by now, so it cannot be used to give the disabled account a
  // new password.
  EXPECT_EQ(ChangePasswordToken(uid, "new", reset.tokenid).Text(),
            "Get token found : Token has been claimed");

  // Deleting: the sessions end as well.
  const std::string cid = MakeUser("carol", "pw");
  auto c1 = Login("carol", "pw");
  ASSERT_FALSE(c1.err);
  User c;
  ASSERT_FALSE(FindByID(c, Value(cid)));
  ASSERT_FALSE(Delete(c));
  EXPECT_FALSE(IsSessionIDActive(c1.value));
  EXPECT_TRUE(IsSessionIDActive(b1.value));
}

// ---- directory login ----

std::int64_t MessageId(const asn1ber::Packet& p) {
  // Stays -1 when the packet is empty. The message id is the first element of an LDAP message, and
  // a reply must repeat it for the client to match it to its request.
  std::int64_t id = -1;
  if (!p.Children.empty()) p.Children[0].Value.GetInteger(id);
  return id;
}

// Adds users whose password is checked by a directory. Their document holds the login type and the
// connection settings, and MakeLdapUser gives them no password of their own.
class LdapLoginTest : public StoreTest {
 protected:
  std::string MakeLdapUser(const std::string& login, const M& conf) {
    User u;
    u.LoginID = login;
    u.Enable = true;
    u.LoginType = LoginTypeLdap;
    u.LoginConf = conf;
    // An ASSERT cannot be used here, because it needs a function that returns void.
    EXPECT_FALSE(Save(u));
    return u.ID;
  }
};

TEST_F(LdapLoginTest, BindDecidesTheLogin) {
  // LDAP result codes: 0 is success, 49 is invalid credentials.
  for (int code : {0, 49}) {
    FakeServer server;
    // The code is part of the login id, so the two rounds use different users, uid=u0 and uid=u49.
    const std::string login = "uid=u" + std::to_string(code) + ",dc=example,dc=org";
    MakeLdapUser(login, M{{"address", server.Addr()}, {"security", "plain"}});
    std::string gotName, gotPassword;
    std::int64_t gotTag = -1;
    std::jthread peer([&] {
      if (!server.Accept()) return;
      auto req = server.Read();
      // An LDAP message holds its id first and the operation second. Returning early leaves gotTag
      // at -1, so the test fails on its checks.
      if (!req || req->Children.size() < 2) return;
      const asn1ber::Packet& op = req->Children[1];
      gotTag = std::int64_t(op.Tag);
      // A simple bind holds the version, the name and the password, in that order. The password
      // has a context-specific tag rather than a string type, so its raw bytes are taken.
      if (op.Children.size() == 3) {
        op.Children[1].Value.GetText(gotName);
        gotPassword = op.Children[2].Data;
      }
      // Application tag 1 marks a bind response.
      server.Send(FakeServer::Envelope(MessageId(*req),
                                       FakeServer::Result(1, code, code ? "bad credentials" : "")));
      server.Read();  // the client's close
    });
    auto r = Login(login, "dir-pw");
    // Joining here makes the thread's writes visible to the checks below; the destructor would
    // join only after them.
    peer.join();
    EXPECT_EQ(gotTag, 0) << "a bind request";
    EXPECT_EQ(gotName, login) << "the login id is the bind name, unchanged";
    EXPECT_EQ(gotPassword, "dir-pw");
    if (code == 0) {
      ASSERT_FALSE(r.err) << r.err.Text();
      EXPECT_EQ(r.value.size(), 32u);
    } else {
      EXPECT_EQ(r.err.Text(), "Username and password is incorrect");
    }
  }
}

// A listening socket that is never accepted: shows whether a client dialled.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, and getsockname reads back which it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // A connection completes in the backlog without being accepted and makes the listening socket
  // readable, so a poll that does not wait is enough to tell.
  bool Dialled() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // The next client, waiting up to ms; -1 when none came.
  int Accept(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return -1;
    // The caller owns the descriptor and has to close it.
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(LdapLoginTest, RefusedWithoutBinding) {
  Listener quiet;
  MakeLdapUser("empty", M{{"address", quiet.Addr()}});
  MakeLdapUser("mode", M{{"address", quiet.Addr()}, {"security", "ssl"}});
  MakeLdapUser("noaddr", M{{"other", "x"}});
  // A port with nothing listening.
  int closedPort;
  {
    Listener gone;
    closedPort = std::stoi(gone.Addr().substr(10));
  }
  MakeLdapUser("unreachable", M{{"address", "127.0.0.1:" + std::to_string(closedPort)}});

  EXPECT_EQ(Login("empty", "").err.Text(), "Username and password is incorrect");
  EXPECT_EQ(Login("mode", "pw").err.Text(), "Username and password is incorrect");
  // Both users above point at this one listener, so a single look after their two logins covers
  // them.
  EXPECT_FALSE(quiet.Dialled()) << "an empty password or an unknown mode dials nothing";
  EXPECT_EQ(Login("noaddr", "pw").err.Text(), "Username and password is incorrect");
  EXPECT_EQ(Login("unreachable", "pw").err.Text(), "Username and password is incorrect");
}

// Every refused login, whichever check refused it, is answered at one floor
// after it began (seen through the wait that pads it, not by timing it); a
// login that passes waits for nothing.
TEST_F(LdapLoginTest, EveryRefusalIsAnsweredAtOneFloor) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kFloor{60'000};  // far above any check's own time
  std::vector<Clock::time_point> answered;
  // The hook is handed the wait still owed and returns at once, so a floor of a minute costs the
  // test nothing. Now plus the rest is the moment the answer would have gone out.
  detail::SetRefusalFloorForTesting(kFloor, [&](Clock::duration rest) {
    answered.push_back(Clock::now() + rest);
  });
  FakeServer refusing;
  MakeLdapUser("dir-refused", M{{"address", refusing.Addr()}, {"security", "plain"}});
  int closedPort;
  {
    Listener gone;
    closedPort = std::stoi(gone.Addr().substr(10));
  }
  MakeLdapUser("dir-unreachable", M{{"address", "127.0.0.1:" + std::to_string(closedPort)}, {"security", "plain"}});
  MakeUser("stored", "right");
  MakeUser("nopassword", "");
  struct Case {
    const char* what;
    std::string login, password;
    bool bind;  // the directory answers a bind with "invalid credentials"
  };
  const Case cases[] = {
      {"a refused directory bind", "dir-refused", "pw", true},
      {"an unreachable directory", "dir-unreachable", "pw", false},
      {"a directory account without a password", "dir-refused", "", false},
      {"a wrong stored password", "stored", "wrong", false},
      {"an account without a password", "nopassword", "x", false},
      {"an unknown login id", "nobody", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the if so that the thread lives through the login; it stays empty, and is
    // not joined, in the cases without a bind.
    std::jthread peer;
    if (c.bind) {
      peer = std::jthread([&] {
        if (!refusing.Accept()) return;
        auto req = refusing.Read();
        if (!req) return;
        refusing.Send(FakeServer::Envelope(MessageId(*req), FakeServer::Result(1, 49, "bad credentials")));
        refusing.Read();
      });
    }
    answered.clear();
    // Read before Login begins, so it is no later than the start the floor is counted from, and
    // the comparison below cannot fail through timing.
    const Clock::time_point asked = Clock::now();
    EXPECT_TRUE(Login(c.login, c.password).err);
    if (peer.joinable()) peer.join();
    // dir-refused fails in two cases; forgetting keeps the counts from adding up across them.
    detail::ForgetLoginFailures();
    ASSERT_EQ(answered.size(), 1u) << "the refusal is padded once";
    EXPECT_GE(answered[0], asked + kFloor);
  }
  answered.clear();
  EXPECT_FALSE(Login("stored", "right").err);
  EXPECT_TRUE(answered.empty()) << "a login that passes is not held back";
  // The hook refers to the local vector, so this reset has to come before the vector goes away.
  detail::SetRefusalFloorForTesting(std::chrono::milliseconds(0));
}

TEST_F(LdapLoginTest, SilentServerIsBoundedByTheReadTimeout) {
  // Short limits, so that the silent server does not cost the test the 10 and 15 seconds that are
  // set back at the end.
  detail::SetLdapTimeoutsForTesting(std::chrono::milliseconds(1000), std::chrono::milliseconds(300));
  FakeServer server;
  MakeLdapUser("slow", M{{"address", server.Addr()}, {"security", "plain"}});
  std::jthread peer([&] {
    if (!server.Accept()) return;
    server.Read();  // the bind, never answered
    server.Read();  // whatever comes before the close
  });
  EXPECT_EQ(Login("slow", "pw").err.Text(), "Username and password is incorrect");
  // Ends the second Read if it is still waiting, so that the join returns.
  server.CloseClient();
  peer.join();
  detail::SetLdapTimeoutsForTesting(std::chrono::milliseconds(10000), std::chrono::milliseconds(15000));
}

TEST_F(LdapLoginTest, TlsModesNeverSendThePasswordInClear) {
  detail::SetLdapTimeoutsForTesting(std::chrono::milliseconds(2000), std::chrono::milliseconds(2000));
  // StartTLS, also where the login configuration names no mode: the first
  // request is the extended StartTLS request; a server that refuses it gets
  // no bind.
  for (const char* mode : {"starttls", ""}) {
    const std::string login = *mode ? "starttls" : "nomode";
    SCOPED_TRACE(login);
    FakeServer server;
    M conf{{"address", server.Addr()}};
    // For the empty mode the key is left out altogether, which tests the default rather than an
    // empty value.
    if (*mode) conf.Set("security", Value(mode));
    MakeLdapUser(login, conf);
    std::int64_t firstTag = -1;
    bool sawMore = false;
    std::jthread peer([&] {
      if (!server.Accept()) return;
      auto req = server.Read();
      if (!req || req->Children.size() < 2) return;
      firstTag = std::int64_t(req->Children[1].Tag);
      // Application tag 24 is an extended response, and a result code of 2, a protocol error,
      // refuses the upgrade.
      server.Send(FakeServer::Envelope(MessageId(*req), FakeServer::Result(24, 2, "no tls")));
      auto next = server.Read();
      // Only a bind, tag 0, counts, since it would carry the password in clear; an unbind or a
      // plain close is allowed.
      sawMore = next && next->Children.size() >= 2 && next->Children[1].Tag == 0;
    });
    EXPECT_EQ(Login(login, "pw").err.Text(), "Username and password is incorrect");
    server.CloseClient();
    peer.join();
    EXPECT_EQ(firstTag, 23);
    EXPECT_FALSE(sawMore) << "no bind after a refused StartTLS";
  }
  // LDAPS: the first byte on the wire opens a TLS handshake record (22),
  // not an LDAP message (48).
  {
    Listener raw;
    MakeLdapUser("ldaps", M{{"address", raw.Addr()}, {"security", "LDAPS"}});
    int first = -1;
    std::jthread peer([&] {
      // Both waits are bounded, so a client that never dials or sends leaves first at -1 instead
      // of hanging the join.
      int fd = raw.Accept(5000);
      if (fd < 0) return;
      pollfd p{fd, POLLIN, 0};
      unsigned char b = 0;
      // One byte is enough to tell the protocols apart; the close after it breaks off the
      // handshake, and the login is refused.
      if (::poll(&p, 1, 5000) == 1 && ::recv(fd, &b, 1, 0) == 1) first = b;
      ::close(fd);
    });
    EXPECT_EQ(Login("ldaps", "pw").err.Text(), "Username and password is incorrect");
    peer.join();
    EXPECT_EQ(first, 22);
  }
  detail::SetLdapTimeoutsForTesting(std::chrono::milliseconds(10000), std::chrono::milliseconds(15000));
}

}  // namespace
}  // namespace acl

namespace acl {
namespace {

TEST_F(StoreTest, AnEndedSessionIsNeverExtended) {
  MakeUser("alice", "pw");
  auto r = Login("alice", "pw");
  ASSERT_FALSE(r.err);
  // A request that read the session while it was active extends it only
  // while it still is: an end in between wins.
  const toolkit::Time past = detail::AddSeconds(detail::Now(), -1);
  Set("acl_sessions", SecretKey(r.value), M{{"expired", past}});
  // Called directly, without the check in IsSessionIDActive, so the refusal has to come from
  // ExtendSession itself.
  detail::ExtendSession(r.value);
  const Value after = Doc("acl_sessions", SecretKey(r.value)).Get("expired");
  EXPECT_EQ(after.AsTime()->UnixMilli(), past.UnixMilli());
}

}  // namespace
}  // namespace acl
