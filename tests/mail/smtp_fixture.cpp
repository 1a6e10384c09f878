#include "smtp_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

#ifndef MAIL_TEST_DATA_DIR
#error "MAIL_TEST_DATA_DIR must name the folder of the server script"
#endif

namespace mailtest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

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

// A certificate for key named cn; signed by issuerKey, self-signed when
// issuer is null.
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
                             reinterpret_cast<const unsigned char*>("Mail Test"), -1, -1, 0);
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Tail(const std::string& path) {
  std::string all = ReadAll(path);
  return all.size() > 1500 ? all.substr(all.size() - 1500) : all;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t tab = s.find('\t', pos);
    out.push_back(s.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) return out;
    pos = tab + 1;
  }
}

Received ParseSummary(const std::string& text) {
  Received r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string val = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "mail_from") {
      r.mailFrom = val;
    } else if (key == "rcpt") {
      r.rcpt.push_back(val);
    } else if (key == "tls") {
      r.tls = val == "1";
    } else if (key == "auth") {
      r.auth = val;
    } else if (key == "header") {
      auto parts = SplitTabs(val);
      r.headers.emplace_back(parts[0], parts.size() > 1 ? parts[1] : "");
    } else if (key == "html") {
      r.html = FromHex(val);
    } else if (key == "attachment") {
      auto parts = SplitTabs(val);
      if (parts.size() == 3) r.attachments.push_back({parts[0], parts[1], FromHex(parts[2])});
    } else if (key == "defect") {
      r.defects.push_back(val);
    }
  }
  return r;
}

}  // namespace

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

std::vector<std::string> Received::Header(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  }
  return out;
}

std::string Received::One(const std::string& name) const {
  auto all = Header(name);
  if (all.empty()) return "<missing>";
  if (all.size() > 1) return "<repeated>";
  return all[0];
}

bool SmtpServer::WriteCertificates() {
  KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr otherKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caKey || !otherKey || !serverKey) return false;
  CertPtr ca = MakeCert(caKey.get(), "Mail Test CA", nullptr, caKey.get(), true);
  CertPtr other = MakeCert(otherKey.get(), "Mail Test CA", nullptr, otherKey.get(), true);
  if (!ca || !other) return false;
  CertPtr server = MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), false);
  if (!server) return false;
  return WritePem(CAFile(), ca.get(), nullptr) && WritePem(OtherCAFile(), other.get(), nullptr) &&
         WritePem(dir_ + "/server.pem", server.get(), nullptr) &&
         WritePem(dir_ + "/server.key", nullptr, serverKey.get());
}

bool SmtpServer::Start(const ServerOptions& opts) {
  if (::access(kPython, X_OK) != 0) {
    error_ = "/usr/bin/python3 is not installed";
    return false;
  }
  char tmpl[] = "/tmp/mail-smtp-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "cannot make a temporary folder";
    return false;
  }
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ + "/out");
  if (!WriteCertificates()) {
    error_ = "cannot write the test certificates";
    return false;
  }

  const std::string portFile = dir_ + "/port";
  const std::string log = dir_ + "/server.log";
  std::vector<std::string> args = {kPython,     std::string(MAIL_TEST_DATA_DIR) + "/smtp_server.py",
                                   "--mode",    opts.mode,
                                   "--port",    std::to_string(opts.port),
                                   "--port-file", portFile,
                                   "--outdir",  dir_ + "/out",
                                   "--cert",    dir_ + "/server.pem",
                                   "--key",     dir_ + "/server.key"};
  if (!opts.authUser.empty()) {
    args.push_back("--auth-user");
    args.push_back(opts.authUser);
  }
  for (const auto& r : opts.rejectRcpt) {
    args.push_back("--reject-rcpt");
    args.push_back(r);
  }
  if (opts.rejectData) args.push_back("--reject-data");

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("MAIL_TEST_PASSWORD=", 0) != 0) envStore.emplace_back(*e);
  }
  envStore.push_back("MAIL_TEST_PASSWORD=" + opts.authPassword);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error_ = "cannot start /usr/bin/python3";
    return false;
  }
  pid_ = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the SMTP server exited: " + Tail(log);
      return false;
    }
    std::string p = ReadAll(portFile);
    if (!p.empty()) {
      port_ = std::stoi(p);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  error_ = "the SMTP server did not listen in time: " + Tail(log);
  Stop();
  return false;
}

std::vector<Received> SmtpServer::Messages() const {
  std::vector<Received> out;
  for (int n = 1;; ++n) {
    std::string base = dir_ + "/out/msg-" + std::to_string(n);
    if (!std::filesystem::exists(base + ".txt")) break;
    Received r = ParseSummary(ReadAll(base + ".txt"));
    r.raw = ReadAll(base + ".eml");
    out.push_back(std::move(r));
  }
  return out;
}

int SmtpServer::AuthAttempts() const {
  std::string log = ReadAll(dir_ + "/out/auth.log");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

void SmtpServer::Stop() {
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

SmtpServer::~SmtpServer() { Stop(); }

}  // namespace mailtest
