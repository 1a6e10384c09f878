#include "slapd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ldaptest {

namespace {

constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";
constexpr const char* kSchemaDir = "/etc/ldap/schema";
constexpr const char* kModuleDir = "/usr/lib/ldap";

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

std::string RandomHex(int bytes) {
  std::vector<unsigned char> b(std::size_t(bytes), 0);
  RAND_bytes(b.data(), bytes);
  std::string out;
  char buf[3];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key, named cn, signed by issuerKey (issuer null: self-signed).
CertPtr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  CertPtr cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Directory Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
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
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  return ok;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Starts a program from an argument vector with its output going to logPath.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  return all.size() > 1500 ? all.substr(all.size() - 1500) : all;
}

}  // namespace

bool Slapd::WriteFiles() {
  KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr otherKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caKey || !otherKey || !serverKey) return false;
  CertPtr ca = MakeCert(caKey.get(), "Directory Test CA", nullptr, caKey.get(), true);
  CertPtr other = MakeCert(otherKey.get(), "Directory Test CA", nullptr, otherKey.get(), true);
  if (!ca || !other) return false;
  CertPtr server = MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), false);
  if (!server) return false;
  if (!WritePem(CAFile(), ca.get(), nullptr) || !WritePem(OtherCAFile(), other.get(), nullptr) ||
      !WritePem(dir_ + "/server.pem", server.get(), nullptr) ||
      !WritePem(dir_ + "/server.key", nullptr, serverKey.get())) {
    return false;
  }

  rootPassword_ = RandomHex(12);
  std::ofstream conf(dir_ + "/slapd.conf");
  conf << "include " << kSchemaDir << "/core.schema\n"
       << "include " << kSchemaDir << "/cosine.schema\n"
       << "include " << kSchemaDir << "/inetorgperson.schema\n"
       << "pidfile " << dir_ << "/slapd.pid\n"
       << "argsfile " << dir_ << "/slapd.args\n"
       << "modulepath " << kModuleDir << "\n"
       << "moduleload back_mdb\n"
       << "TLSCACertificateFile " << CAFile() << "\n"
       << "TLSCertificateFile " << dir_ << "/server.pem\n"
       << "TLSCertificateKeyFile " << dir_ << "/server.key\n"
       << "database mdb\n"
       << "maxsize 16777216\n"
       << "suffix \"" << kSuffix << "\"\n"
       << "rootdn \"" << kRootDN << "\"\n"
       << "rootpw " << rootPassword_ << "\n"
       << "directory " << dir_ << "/db\n"
       << "index objectClass eq\n"
       << "access to attrs=userPassword\n  by self write\n  by anonymous auth\n  by * none\n"
       << "access to *\n  by * read\n";
  conf.close();

  std::ofstream ldif(dir_ + "/data.ldif");
  ldif << "dn: " << kSuffix << "\nobjectClass: dcObject\nobjectClass: organization\n"
       << "dc: example\no: Example\n\n"
       << "dn: " << kPeopleDN << "\nobjectClass: organizationalUnit\nou: people\n\n";
  for (int i = 0; i < kPeople; ++i) {
    char uid[16];
    std::snprintf(uid, sizeof uid, "user%02d", i);
    ldif << "dn: uid=" << uid << "," << kPeopleDN << "\nobjectClass: inetOrgPerson\n"
         << "uid: " << uid << "\ncn: User " << i << "\nsn: " << i << "\n"
         << "userPassword: pw-" << uid << "\n\n";
  }
  ldif.close();
  std::filesystem::create_directories(dir_ + "/db");
  return conf.good() && ldif.good();
}

bool Slapd::Launch() {
  std::string log = dir_ + "/slapd.log";
  pid_t add = Spawn({kSlapadd, "-q", "-f", dir_ + "/slapd.conf", "-l", dir_ + "/data.ldif"}, log);
  int status = 0;
  if (add < 0 || waitpid(add, &status, 0) != add || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    error_ = "slapadd failed: " + Tail(log);
    return false;
  }
  plainPort_ = FreePort();
  tlsPort_ = FreePort();
  std::string urls = "ldap://127.0.0.1:" + std::to_string(plainPort_) + "/ ldaps://127.0.0.1:" +
                     std::to_string(tlsPort_) + "/";
  pid_ = Spawn({kSlapd, "-h", urls, "-f", dir_ + "/slapd.conf", "-d", "0"}, log);
  if (pid_ < 0) {
    error_ = "cannot start slapd";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "slapd exited: " + Tail(log);
      return false;
    }
    if (CanConnect(plainPort_) && CanConnect(tlsPort_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "slapd did not listen in time: " + Tail(log);
  Stop();
  return false;
}

bool Slapd::Start() {
  if (::access(kSlapd, X_OK) != 0 || ::access(kSlapadd, X_OK) != 0) {
    error_ = "slapd is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  char tmpl[] = "/tmp/ldap-slapd-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "cannot make a temporary folder";
    return false;
  }
  dir_ = tmpl;
  if (!WriteFiles()) {
    error_ = "cannot write the test CA, certificates or configuration";
    return false;
  }
  // A port taken between choosing and binding makes slapd exit: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Launch()) return true;
    std::filesystem::remove_all(dir_ + "/db");
    std::filesystem::create_directories(dir_ + "/db");
  }
  return false;
}

void Slapd::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

}  // namespace ldaptest
