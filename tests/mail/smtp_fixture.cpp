/*
 * Runs the SMTP server script as a child process and turns the files it leaves on disk into values
 * a test can compare. Start makes a folder under /tmp, puts the certificates there, spawns the
 * script and waits until the port file has text in it. Messages and AuthAttempts read the out
 * folder again on each call, so they show what has been written up to that moment. Stop ends the
 * child and deletes the folder, so messages have to be fetched before it.
 */
#include "smtp_fixture.h"

#include "child.h"
#include "testpki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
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


#ifndef MAIL_TEST_DATA_DIR
#error "MAIL_TEST_DATA_DIR must name the folder of the server script"
#endif

namespace mailtest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";


// Turns two digits at a time into one byte: "4869" gives "Hi". A single digit left at the end is
// ignored. Hex lets bodies with line breaks or tabs fit on one summary line.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Keeps empty fields: "a\t\tb" gives three parts and "" gives one empty part. The result is
// therefore never empty, and ParseSummary can read parts[0] without a check.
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

// Splits each line at its first space, so a value may itself hold spaces. Recipients, headers,
// attachments and defects add up in file order; for the other keys the last line wins, and unknown
// keys are passed over.
Received ParseSummary(const std::string& text) {
  Received r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    // Without this check, npos + 1 would wrap to 0 and a line with no space would become its own
    // value.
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
      // An attachment with no file name still has three parts, because SplitTabs keeps the empty
      // one.
      if (parts.size() == 3) r.attachments.push_back({parts[0], parts[1], FromHex(parts[2])});
    } else if (key == "defect") {
      r.defects.push_back(val);
    }
  }
  return r;
}

}  // namespace

int FreePort() { return testsupport::FreePort(); }

// Names match without regard to case, so "subject" finds "Subject"; the values come back
// unchanged.
std::vector<std::string> Received::Header(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  }
  return out;
}

// The marker texts let a plain EXPECT_EQ fail with a readable reason, where indexing an empty list
// would be undefined.
std::string Received::One(const std::string& name) const {
  auto all = Header(name);
  if (all.empty()) return "<missing>";
  if (all.size() > 1) return "<repeated>";
  return all[0];
}

// The paths are all built from dir_, so the folder must exist before this runs.
bool SmtpServer::WriteCertificates() {
  return testsupport::WriteTestPki("Mail Test", CAFile(), OtherCAFile(), dir_ + "/server.pem",
                                   dir_ + "/server.key");
}

bool SmtpServer::Start(const ServerOptions& opts) {
  if (::access(kPython, X_OK) != 0) {
    error_ = "/usr/bin/python3 is not installed";
    return false;
  }
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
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

  // The script reports the port it listens on through this file, which is how the caller learns it
  // when opts.port is 0.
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

  pid_t pid = testsupport::Spawn(args, log, {"MAIL_TEST_PASSWORD=" + opts.authPassword});
  if (pid < 0) {
    error_ = "cannot start /usr/bin/python3";
    return false;
  }
  pid_ = pid;

  // The steady clock keeps the 15 second limit true even if the system time is changed meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG this returns 0 while the child runs. Once it returns the pid, the child has
    // been reaped and the system may reuse the number, so pid_ is reset.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the SMTP server exited: " + testsupport::Tail(log);
      return false;
    }
    std::string p = testsupport::ReadAll(portFile);
    if (!p.empty()) {
      port_ = std::stoi(p);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // The log is read before Stop, which deletes the folder the log is in.
  error_ = "the SMTP server did not listen in time: " + testsupport::Tail(log);
  Stop();
  return false;
}

// Counts up from msg-1 and ends at the first number without a .txt file, so the numbering must
// have no gaps.
std::vector<Received> SmtpServer::Messages() const {
  std::vector<Received> out;
  for (int n = 1;; ++n) {
    std::string base = dir_ + "/out/msg-" + std::to_string(n);
    if (!std::filesystem::exists(base + ".txt")) break;
    Received r = ParseSummary(testsupport::ReadAll(base + ".txt"));
    r.raw = testsupport::ReadAll(base + ".eml");
    out.push_back(std::move(r));
  }
  return out;
}

// One line end counts as one attempt; an empty log gives 0.
int SmtpServer::AuthAttempts() const {
  std::string log = testsupport::ReadAll(dir_ + "/out/auth.log");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// The child is stopped first so that it no longer writes into the folder being removed. Clearing
// dir_ makes a second call, such as the destructor's after an explicit Stop, skip the removal.
void SmtpServer::Stop() {
  testsupport::StopChild(pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code form reports a failure without throwing, which matters because the destructor
    // comes through here.
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

SmtpServer::~SmtpServer() { Stop(); }

}  // namespace mailtest
