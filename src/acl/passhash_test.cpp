/*
 * Exercises the password hashing with fixed digests, freshly made hashes and hand-built malformed
 * texts. Tests that want a cheap salted hash lower the shared iteration count, hash, and put the
 * default back with 0, so verification has to take the count from the stored text. The malformed
 * salted cases are put together from the parts of one good hash, which is itself verified at the
 * end.
 */
#include "acl/passhash.h"

#include <gtest/gtest.h>

#include <string>

#include "acl/internal.h"

namespace acl {
namespace {

TEST(PassHash, Md5HexOfKnownTexts) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("password"), "5f933566e6a228758725650790720349");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(PassHash, NewFormIsSaltedSelfDescribingAndVerifies) {
  // The low count covers the two hashes only. The checks run after it is reset, so they pass only
  // if VerifyPassword reads 1000 from the text.
  detail::SetHashIterationsForTesting(1000);
  const std::string a = HashPassword("s3cret");
  const std::string b = HashPassword("s3cret");
  detail::SetHashIterationsForTesting(0);
  ASSERT_EQ(a.rfind("pbkdf2_sha256$1000$", 0), 0u) << a;
  EXPECT_NE(a, b) << "each hash has its own salt";
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_FALSE(IsLegacyDigest(a));
  EXPECT_TRUE(VerifyPassword("s3cret", a));
  EXPECT_TRUE(VerifyPassword("s3cret", b));
  // Nothing is trimmed or case-folded: one added space makes another password.
  EXPECT_FALSE(VerifyPassword("s3cret ", a));
  EXPECT_FALSE(VerifyPassword("S3cret", a));
  EXPECT_FALSE(VerifyPassword("", a));
}

TEST(PassHash, ProductionIterationCount) {
  // With 0 the default is in force, so the hash and both checks run the full 600000 iterations
  // each.
  detail::SetHashIterationsForTesting(0);
  const std::string h = HashPassword("pw");
  EXPECT_EQ(h.rfind("pbkdf2_sha256$" + std::to_string(kDefaultHashIterations) + "$", 0), 0u) << h;
  EXPECT_TRUE(VerifyPassword("pw", h));
  EXPECT_FALSE(VerifyPassword("px", h));
}

TEST(PassHash, LegacyDigest) {
  const std::string legacy = Md5Hex("password");
  EXPECT_TRUE(IsLegacyDigest(legacy));
  EXPECT_TRUE(VerifyPassword("password", legacy));
  EXPECT_FALSE(VerifyPassword("Password", legacy));
  // Stored digests are compared exactly: upper-case hex was never written.
  std::string upper = legacy;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(IsLegacyDigest(upper));
  EXPECT_FALSE(VerifyPassword("password", upper));
}

TEST(PassHash, MalformedStoredFormsNeverMatch) {
  detail::SetHashIterationsForTesting(1000);
  const std::string good = HashPassword("pw");
  detail::SetHashIterationsForTesting(0);
  // "pbkdf2_sha256$" is 14 characters and "1000$" is 5, so the salt starts at 19 and runs to the
  // next '$'. Base64 has no '$', so the key is what follows the last one.
  const std::string salt = good.substr(19, good.find('$', 19) - 19);
  const std::string key = good.substr(good.rfind('$') + 1);
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"plain text password", "pw"},
      {"31 hex digits", Md5Hex("pw").substr(1)},
      {"other scheme", "pbkdf2_sha1$1000$" + salt + "$" + key},
      {"zero iterations", "pbkdf2_sha256$0$" + salt + "$" + key},
      {"negative iterations", "pbkdf2_sha256$-5$" + salt + "$" + key},
      {"absurd iterations", "pbkdf2_sha256$999999999999$" + salt + "$" + key},
      {"iterations with junk", "pbkdf2_sha256$1000x$" + salt + "$" + key},
      {"missing key", "pbkdf2_sha256$1000$" + salt},
      {"empty key", "pbkdf2_sha256$1000$" + salt + "$"},
      {"empty salt", "pbkdf2_sha256$1000$$" + key},
      {"bad base64", "pbkdf2_sha256$1000$" + salt + "$!!!!"},
      {"extra part", good + "$AAAA"},
      {"other iteration count", "pbkdf2_sha256$1001$" + salt + "$" + key},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(VerifyPassword("pw", c.stored)) << c.name;
    // The empty password is tried too: a missing or empty key must not match it.
    EXPECT_FALSE(VerifyPassword("", c.stored)) << c.name;
  }
  // The untouched hash still matches, so the refusals above come from the changes and not from a
  // bad starting text.
  EXPECT_TRUE(VerifyPassword("pw", good));
}

TEST(PassHash, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

}  // namespace
}  // namespace acl
