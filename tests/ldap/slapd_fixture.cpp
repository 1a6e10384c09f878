/*
 * Builds and runs a throw-away slapd: Start makes a temporary folder, WriteFiles fills it with
 * certificates, configuration and LDIF, and Launch loads the data with slapadd and then starts the
 * server. Launch reports success once both ports accept connections and /proc shows that the child
 * itself owns the listening sockets. Start makes up to three attempts, each on newly chosen ports.
 * The folder in dir_ and the process in pid_ are the shared state, and Stop ends both.
 */
#include "slapd_fixture.h"

#include "child.h"
#include "testpki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <signal.h>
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


namespace ldaptest {

namespace {

// Whether process pid holds the socket listening on 127.0.0.1:port. Ports
// are chosen free and bound later, so another test's server may have taken
// this one meanwhile; a connection that succeeds could then be that server's.
bool ListensOn(pid_t pid, int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line, inode;
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    // State 0A is LISTEN. Without this test, a connection that merely uses the port could match.
    if (local == want && state == "0A") inode = node;
  }
  if (inode.empty()) return false;
  const std::string socket = "socket:[" + inode + "]";
  std::error_code ec;
  // With ec, a process that is already gone gives an empty listing rather than an exception, so
  // the answer is false.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link;
    if (std::filesystem::read_symlink(fd.path(), link).string() == socket) return true;
  }
  return false;
}

constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";
constexpr const char* kSchemaDir = "/etc/ldap/schema";
constexpr const char* kModuleDir = "/usr/lib/ldap";

// Gives two hex digits per byte, so 12 bytes make 24 characters, none of which needs quoting in
// slapd.conf.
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

}  // namespace

bool Slapd::WriteFiles() {
  if (!testsupport::WriteTestPki("Directory Test", CAFile(), OtherCAFile(), dir_ + "/server.pem",
                                 dir_ + "/server.key")) {
    return false;
  }

  rootPassword_ = RandomHex(12);
  std::ofstream conf(dir_ + "/slapd.conf");
  // slapd applies the first access rule that matches, so the userPassword rule must precede the
  // general one, or everybody could read the passwords. The indented "by" lines continue their
  // directive.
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
  // A blank line ends each LDIF entry, and parents come before their children: suffix, people,
  // then users. For i = 3 the entry is uid=user03 with password pw-user03.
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
  // The mdb backend does not create its directory, so it must exist before slapadd runs.
  std::filesystem::create_directories(dir_ + "/db");
  return conf.good() && ldif.good();
}

bool Slapd::Launch() {
  std::string log = dir_ + "/slapd.log";
  pid_t add = testsupport::Spawn({kSlapadd, "-q", "-f", dir_ + "/slapd.conf", "-l", dir_ + "/data.ldif"}, log);
  int status = 0;
  // The test for a negative add comes first because waitpid(-1) would wait for any child.
  if (add < 0 || waitpid(add, &status, 0) != add || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    error_ = "slapadd failed: " + testsupport::Tail(log);
    return false;
  }
  plainPort_ = testsupport::FreePort();
  tlsPort_ = testsupport::FreePort();
  std::string urls = "ldap://127.0.0.1:" + std::to_string(plainPort_) + "/ ldaps://127.0.0.1:" +
                     std::to_string(tlsPort_) + "/";
  // Giving -d keeps slapd in the foreground, so pid_ is the server itself and not a parent that
  // forks and exits.
  pid_ = testsupport::Spawn({kSlapd, "-h", urls, "-f", dir_ + "/slapd.conf", "-d", "0"}, log);
  if (pid_ < 0) {
    error_ = "cannot start slapd";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused and must not be signalled later.
      pid_ = -1;
      error_ = "slapd exited: " + testsupport::Tail(log);
      return false;
    }
    if (testsupport::CanConnect(plainPort_) && testsupport::CanConnect(tlsPort_)) {
      if (ListensOn(pid_, plainPort_) && ListensOn(pid_, tlsPort_)) return true;
      // Another server holds a port: this slapd is stopped, and started
      // again on other ports.
      testsupport::StopChild(pid_);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The log is read before Stop deletes the folder that holds it.
  error_ = "slapd did not listen in time: " + testsupport::Tail(log);
  Stop();
  return false;
}

bool Slapd::Start() {
  if (::access(kSlapd, X_OK) != 0 || ::access(kSlapadd, X_OK) != 0) {
    error_ = "slapd is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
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
    // After slapd exits early, db still holds the entries slapadd loaded, and loading them again
    // would collide.
    std::filesystem::remove_all(dir_ + "/db");
    std::filesystem::create_directories(dir_ + "/db");
  }
  return false;
}

// Also runs from the destructor: the error_code overload avoids throwing there, and clearing dir_
// makes a second call skip the removal. The server is stopped first because it uses files in the
// folder.
void Slapd::Stop() {
  testsupport::StopChild(pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

}  // namespace ldaptest
