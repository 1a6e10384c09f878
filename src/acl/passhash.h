// Password hashes of the access-control store.
//
// New and changed passwords are stored as salted PBKDF2-HMAC-SHA256 in a
// self-describing text:
//
//   pbkdf2_sha256$<iterations>$<salt, base64>$<derived key, base64>
//
// A stored legacy digest (the MD5 of the password as 32 lower-case hex
// digits) still verifies; IsLegacyDigest tells the caller to replace it.
// Comparisons run in constant time.
#pragma once

#include <string>
#include <string_view>

namespace acl {

// Iterations used for new hashes.
inline constexpr int kDefaultHashIterations = 600000;

// The stored form of password (fresh random salt). Empty text when the
// platform's random source or digest fails.
std::string HashPassword(std::string_view password);
// True when password matches the stored form (new or legacy). An empty
// stored text, and any text of another form, never matches.
bool VerifyPassword(std::string_view password, std::string_view stored);
// A stored form that no password matches, made with the current iterations:
// a login of an unknown user verifies against it, so it costs what a known
// user's does.
std::string DecoyHash();
// True for 32 lower-case hex digits (the legacy form).
bool IsLegacyDigest(std::string_view stored);
// True for a stored text some password could match: the salted or the
// legacy form.
bool IsVerifiableHash(std::string_view stored);
// The legacy digest itself: MD5 of the bytes as 32 lower-case hex digits.
std::string Md5Hex(std::string_view text);
// The SHA-256 of the bytes as 64 lower-case hex digits: the stored key of a
// session id or reset token, so that the store never holds the secret.
std::string Sha256Hex(std::string_view text);
// Equality of two texts in time that depends on their lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace acl
