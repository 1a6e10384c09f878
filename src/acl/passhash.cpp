/*
 * Hashes passwords with salted PBKDF2-HMAC-SHA256 and checks a password against a stored text in
 * that form or as a bare MD5 hex digest. The salted text reads scheme$iterations$salt$key, with
 * the last two in Base64, so a stored hash names its own cost and stays valid when the iteration
 * setting changes. Key derivations go through one function that also keeps a running total of
 * iterations, by which the work of two paths can be compared. The public functions that make text
 * return an empty string when OpenSSL fails, and an empty stored text matches no password.
 */
#include "acl/passhash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "acl/internal.h"

namespace acl {

namespace {

constexpr std::string_view kScheme = "pbkdf2_sha256";
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// Stored hashes outside this range are refused rather than computed.
constexpr long kMaxIterations = 10'000'000;

std::atomic<int> g_iterations{kDefaultHashIterations};

std::string Base64(const unsigned char* data, int len) {
  // Four characters for each three bytes begun, plus one for the zero that EVP_EncodeBlock
  // appends: 16 bytes need 24 + 1. The resize drops the extra one.
  std::string out(std::size_t(4 * ((len + 2) / 3)) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, len);
  out.resize(std::size_t(n));
  return out;
}

bool Unbase64(std::string_view text, std::vector<unsigned char>& out) {
  // Refusing empty text here also keeps text.back() below valid.
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3 + 1, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          int(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes: the 24 characters of a 16-byte salt decode to
  // 18, and their two '=' bring that down to 16.
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(std::size_t(n) - pad);
  return true;
}

// Hash iterations spent so far by this process (tests compare the work of two paths).
std::atomic<std::int64_t> g_derived{0};

bool Derive(std::string_view password, const unsigned char* salt, int saltLen, int iterations,
            unsigned char* key, int keyLen) {
  // Relaxed order is enough, because no other data depends on this counter.
  g_derived.fetch_add(iterations, std::memory_order_relaxed);
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, saltLen, iterations,
                           EVP_sha256(), keyLen, key) == 1;
}

// Splits "a$b$c$d" into exactly four parts.
bool Split4(std::string_view s, std::string_view (&parts)[4]) {
  for (int i = 0; i < 3; ++i) {
    std::size_t p = s.find('$');
    if (p == std::string_view::npos) return false;
    parts[i] = s.substr(0, p);
    s.remove_prefix(p + 1);
  }
  if (s.find('$') != std::string_view::npos) return false;
  parts[3] = s;
  return true;
}

}  // namespace

std::string Md5Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// Gives a hash of a random secret that is not kept, for spending a real verification's work where
// no usable hash is stored. It is cached under the lock and remade when the iteration setting
// changes, since its cost would otherwise differ from that of new hashes.
std::string DecoyHash() {
  static std::mutex mu;
  static int madeWith = 0;
  static std::string decoy;
  std::lock_guard<std::mutex> lock(mu);
  const int iterations = g_iterations.load();
  if (decoy.empty() || madeWith != iterations) {
    unsigned char secret[32];
    if (RAND_bytes(secret, sizeof secret) != 1) return {};
    decoy = HashPassword(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret));
    madeWith = iterations;
  }
  return decoy;
}

std::string Sha256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, which must not reach the comparison.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Accepts just what Md5Hex writes, so upper-case digits fail. A salted hash cannot pass, as '$' is
// not a hex digit.
bool IsLegacyDigest(std::string_view stored) {
  if (stored.size() != 32) return false;
  for (char c : stored) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Each call draws a new salt, so two hashes of one password differ and can be compared only
// through VerifyPassword.
std::string HashPassword(std::string_view password) {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, kSaltBytes) != 1) return {};
  const int iterations = g_iterations.load();
  unsigned char key[kKeyBytes];
  if (!Derive(password, salt, kSaltBytes, iterations, key, kKeyBytes)) return {};
  std::string out(kScheme);
  out += '$';
  out += std::to_string(iterations);
  out += '$';
  out += Base64(salt, kSaltBytes);
  out += '$';
  out += Base64(key, kKeyBytes);
  OPENSSL_cleanse(key, sizeof key);
  return out;
}

namespace {

// The parts of a salted stored form; false for any other text.
bool ParseSalted(std::string_view stored, long& iterations, std::vector<unsigned char>& salt,
                 std::vector<unsigned char>& want) {
  std::string_view parts[4];
  if (!Split4(stored, parts) || parts[0] != kScheme) return false;
  iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The number must fill its whole part, so "1000x" is refused. The upper bound also lets
  // VerifyPassword narrow the count to int without loss.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 ||
      iterations > kMaxIterations)
    return false;
  // An empty key has to be refused, since comparing zero bytes would report a match.
  return Unbase64(parts[2], salt) && Unbase64(parts[3], want) && !salt.empty() && !want.empty() &&
         want.size() <= 64;
}

}  // namespace

bool IsVerifiableHash(std::string_view stored) {
  if (IsLegacyDigest(stored)) return true;
  long iterations = 0;
  std::vector<unsigned char> salt, want;
  return ParseSalted(stored, iterations, salt, want);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  if (stored.empty()) return false;
  if (IsLegacyDigest(stored)) return ConstantTimeEqual(Md5Hex(password), stored);

  long iterations = 0;
  std::vector<unsigned char> salt, want;
  if (!ParseSalted(stored, iterations, salt, want)) return false;
  // The key length comes from the stored text, not from kKeyBytes, so keys of other lengths up to
  // 64 bytes verify too.
  std::vector<unsigned char> got(want.size());
  if (!Derive(password, salt.data(), int(salt.size()), int(iterations), got.data(),
              int(got.size())))
    return false;
  bool same = CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
  OPENSSL_cleanse(got.data(), got.size());
  return same;
}

namespace detail {

void SetHashIterationsForTesting(int iterations) {
  // Zero or a negative number brings the default back.
  g_iterations.store(iterations > 0 ? iterations : kDefaultHashIterations);
}
int HashIterations() { return g_iterations.load(); }
std::int64_t DerivedIterations() { return g_derived.load(); }

}  // namespace detail

}  // namespace acl
