// A private OpenLDAP slapd for the directory client's tests: its own
// configuration, database and TLS certificates (from a throw-away test CA) in
// a temporary folder, listening for plain LDAP and LDAPS on free loopback
// ports. Started as a child process, never as the system's service.
#pragma once

#include <sys/types.h>

#include <string>

namespace ldaptest {

inline constexpr const char* kSuffix = "dc=example,dc=org";
inline constexpr const char* kRootDN = "cn=admin,dc=example,dc=org";
inline constexpr const char* kPeopleDN = "ou=people,dc=example,dc=org";
inline constexpr int kPeople = 12;  // uid=user00 .. user11, password "pw-userNN"

class Slapd {
 public:
  // Starts the server; on failure Error() tells why and nothing runs.
  bool Start();
  void Stop();
  ~Slapd() { Stop(); }

  const std::string& Error() const { return error_; }
  std::string PlainAddr() const { return "127.0.0.1:" + std::to_string(plainPort_); }
  std::string TlsAddr() const { return "127.0.0.1:" + std::to_string(tlsPort_); }
  // PEM file of the CA that signed the server's certificate.
  std::string CAFile() const { return dir_ + "/ca.pem"; }
  // PEM file of another CA, which the server's certificate does not chain to.
  std::string OtherCAFile() const { return dir_ + "/other-ca.pem"; }
  // The root password, made fresh for each run.
  const std::string& RootPassword() const { return rootPassword_; }

 private:
  bool WriteFiles();
  bool Launch();

  std::string dir_;
  std::string error_;
  std::string rootPassword_;
  int plainPort_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

}  // namespace ldaptest
