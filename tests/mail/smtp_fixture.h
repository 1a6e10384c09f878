// A loopback SMTP server for the mail tests: aiosmtpd run by /usr/bin/python3
// with the small server script in data/, its own TLS certificates (from a
// throw-away test authority made here) and its own folder for the messages it
// receives. Started as a child process; stopped by the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace mailtest {

struct ServerOptions {
  std::string mode = "plain";  // "plain", "starttls" or "smtps"
  int port = 0;                // 0: a free port
  std::string authUser;        // empty: no login offered that can succeed
  std::string authPassword;
  std::vector<std::string> rejectRcpt;  // recipients refused with 550
  bool rejectData = false;              // every message refused with 554
};

struct ReceivedAttachment {
  std::string contentType;
  std::string fileName;
  std::string data;
};

// One message as the server received it, read by Python's email package.
struct Received {
  std::string mailFrom;
  std::vector<std::string> rcpt;
  bool tls = false;
  std::string auth;  // the login used, "-" for none
  std::vector<std::pair<std::string, std::string>> headers;  // decoded
  std::string html;
  std::vector<ReceivedAttachment> attachments;
  std::vector<std::string> defects;
  std::string raw;  // the bytes received

  // Values of every header of that name, in order.
  std::vector<std::string> Header(const std::string& name) const;
  // The only value of the header; "<missing>" or "<repeated>" otherwise.
  std::string One(const std::string& name) const;
};

class SmtpServer {
 public:
  // Starts the server; on failure Error() tells why and nothing runs.
  bool Start(const ServerOptions& opts);
  void Stop();
  ~SmtpServer();

  const std::string& Error() const { return error_; }
  int Port() const { return port_; }
  // PEM file of the authority that signed the server's certificate.
  std::string CAFile() const { return dir_ + "/ca.pem"; }
  // PEM file of another authority, which the server's certificate does not
  // chain to.
  std::string OtherCAFile() const { return dir_ + "/other-ca.pem"; }
  // A scratch folder that lives as long as the server.
  const std::string& Dir() const { return dir_; }

  // The messages received so far, in arrival order.
  std::vector<Received> Messages() const;
  // Number of AUTH attempts the server saw.
  int AuthAttempts() const;

 private:
  bool WriteCertificates();

  std::string dir_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port with nothing listening on it (at the moment of asking).
int FreePort();

}  // namespace mailtest
