// Internals of the access-control library shared by its files and its tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acl/acl.h"
#include "toolkit/value.h"

namespace acl::detail {

// The cached mapper context; null (and the reason kept) when none can be made.
orm::v1::DataContext* Ctx();
// The reason the context could not be made; empty when it could.
std::string CtxError();

// Now, and now plus the session lifetime.
toolkit::Time Now();
toolkit::Time AddSeconds(const toolkit::Time& t, std::int64_t seconds);
bool IsActive(const toolkit::Time& expired, const toolkit::Time& now);

// Applies {"$set": set} to the documents of table that match selector, in
// one atomic step per document; gives how many matched. Needs a connection of
// the "mongo" driver.
toolkit::Outcome<std::int64_t> UpdateWhere(const std::string& table, const toolkit::M& selector,
                                           const toolkit::M& set);

// Moves the expiry of an active session (by its stored key) to now plus the
// lifetime, only while it is still active (an ended session is never revived).
void ExtendSession(const std::string& sessionKey);

// Ends the user's open reset tokens (marks them claimed).
toolkit::Error EndUserTokens(const std::string& userId);
// Ends the user's active sessions except keepSessionId.
toolkit::Error EndUserSessionsExcept(const std::string& userId, const std::string& keepSessionId);

// Test tooling: forgets the held connection and context (as at process
// start), and sets the iterations of new password hashes.
void ResetStoreForTesting();
void SetHashIterationsForTesting(int iterations);
// The directory login's bounds (10 s to connect, 15 s for the answer).
void SetLdapTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds read);
// The floor of a refused login's answer (500 ms; nullopt: back to it), and
// what waits out its rest in place of sleeping (empty: sleep).
void SetRefusalFloorForTesting(std::optional<std::chrono::milliseconds> floor,
                               std::function<void(std::chrono::steady_clock::duration)> wait = {});
int HashIterations();
// Password-hash iterations this process has spent so far, for tests.
std::int64_t DerivedIterations();
// Moves the clock of the login delays forward; forgets every failure count.
void AdvanceLoginClockForTesting(std::chrono::seconds by);
// Stops the clock of the login delays where it is (it then moves only when
// advanced), or lets it run again.
void StopLoginClockForTesting(bool stop);
void ForgetLoginFailures();

// The directory check of an LDAP user.
bool checkloginldap(const std::string& username, const std::string& password,
                    const toolkit::M& loginconf);
bool checkloginbasic(const std::string& spassword, const std::string& upassword);

// The throttle of failed logins, shared by the checks of a user's current
// password: true while checks of this login id from this client address must
// wait (see kLoginFailuresAllowed); a check made is noted, a passed one
// clearing the count.
bool PasswordChecksMustWait(const std::string& loginId, const std::string& client);
void NotePasswordCheck(const std::string& loginId, const std::string& client, bool passed);

}  // namespace acl::detail
