/*
 * Builds a small certificate chain in memory with OpenSSL, writes it out as PEM, and probes
 * loopback TCP ports. WriteTestPki makes three P-256 keys, has MakeCert issue two self-signed
 * authorities and one server certificate, and saves them only once all three exist. MakeCert adds
 * extensions through AddExt and signs last, since the signature covers everything set before it.
 * The socket helpers share nothing with the certificate code and close their descriptor before
 * returning.
 */
#include "testpki.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace testsupport {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the key of cert, and "keyid:always" is copied from issuer, so the
  // context needs both.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // X509_add_ext stores its own copy, so ext is freed here whether or not the add worked; -1
  // appends it.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key, named cn, signed by issuerKey (issuer null: self-signed).
CertPtr MakeCert(EVP_PKEY* key, const std::string& org, const char* cn, X509* issuer,
                 EVP_PKEY* issuerKey, bool ca) {
  CertPtr cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Valid from an hour ago, so a slightly slow clock still accepts it, until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate copies its own subject as issuer, so the name entries must already
  // be in place.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid:always" reads this identifier from its authority; without it
    // that extension fails and MakeCert returns null.
    ok = ok && AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok || !X509_sign(cert.get(), issuerKey, EVP_sha256())) return CertPtr(nullptr, X509_free);
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  // A non-null cert wins and key is ignored; otherwise the private key is written unencrypted, as
  // no cipher is given.
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  return ok;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(port));
  return a;
}

}  // namespace

bool WriteTestPki(const std::string& org, const std::string& caFile,
                  const std::string& otherCaFile, const std::string& certFile,
                  const std::string& keyFile) {
  KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr otherKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caKey || !otherKey || !serverKey) return false;
  const std::string caName = org + " CA";
  CertPtr ca = MakeCert(caKey.get(), org, caName.c_str(), nullptr, caKey.get(), true);
  // Same name but a different key: a client trusting this one finds an issuer by name, yet the
  // server certificate does not verify against it.
  CertPtr other = MakeCert(otherKey.get(), org, caName.c_str(), nullptr, otherKey.get(), true);
  if (!ca || !other) return false;
  CertPtr server = MakeCert(serverKey.get(), org, "localhost", ca.get(), caKey.get(), false);
  if (!server) return false;
  // Stops at the first failed write, leaving earlier files in place. The authorities' private keys
  // are never saved.
  return WritePem(caFile, ca.get(), nullptr) && WritePem(otherCaFile, other.get(), nullptr) &&
         WritePem(certFile, server.get(), nullptr) && WritePem(keyFile, nullptr, serverKey.get());
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // Port 0 lets the kernel choose; getsockname then reads the choice back into a.
  sockaddr_in a = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a = Loopback(port);
  // Succeeds as soon as the port is listening, even before the server calls accept.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace testsupport
