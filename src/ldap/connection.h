// The LDAP v3 client connection (RFC 4511): TCP, optionally TLS from the
// start (LDAPS) or upgraded with StartTLS; message numbering; one I/O thread
// that writes every request and reads every response, routing each response
// by its message id to the request that waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "asn1ber/ber.h"
#include "ldap/control.h"
#include "ldap/error.h"
#include "ldap/search.h"
#include "ldap/write.h"

namespace ldap {

// TLS client settings, used both for LDAPS and for StartTLS. The server's
// certificate is verified against the trusted authorities and the host name
// unless InsecureSkipVerify is set. When a connection has no TlsConfig, the
// system's authorities and the host part of Addr are used.
struct TlsConfig {
  std::string ServerName;           // name the certificate must carry; empty: Addr's host
  std::string RootCAFile;           // PEM file of trusted authorities; empty: system store
  bool InsecureSkipVerify = false;  // accept any certificate
};

// Outcomes of a search, for callers that want them on a queue as well. The
// search only sends on it, and sending never waits.
class ErrorChannel {
 public:
  void Send(Error e);
  // Waits for the next outcome.
  Error Receive();
  // The next outcome when one is there.
  bool TryReceive(Error& out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Error> q_;
};

class ResultQueue;

class Connection {
 public:
  // Set before Connect.
  bool IsTLS = false;  // upgrade with StartTLS after connecting
  bool IsSSL = false;  // TLS right after dialling; also set by a successful StartTLS
  bool Debug = false;  // trace lines and packet dumps (passwords are never printed)
  std::string Addr;    // "host:port" ("[v6]:port" for IPv6 literals)
  // Limit for dialling and for a TLS handshake; zero or negative: no limit
  // for dialling, and ReadTimeout for a handshake.
  std::chrono::nanoseconds NetworkConnectTimeout{0};
  // How long a request waits for its response; zero means one hour. A search
  // waits this long for each of its responses when it is set, and without
  // limit when it is zero.
  std::chrono::nanoseconds ReadTimeout{0};
  bool AbandonMessageOnReadTimeout = false;  // tell the server to abandon timed-out requests
  std::optional<ldap::TlsConfig> TlsConfig;

  Connection();
  ~Connection();  // closes and waits for the I/O thread
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Dials, starts the I/O thread, and performs StartTLS when IsTLS is set. A
  // connection is connected once; on failure Close does nothing more.
  Error Connect();
  // Stops the connection: waiting requests fail with 211 "Response Channel
  // Closed", later ones with 211 "MessageID channel is closed.". Always none.
  Error Close();

  // Simple bind (RFC 4511 4.2). The name and password are sent unchanged: an
  // empty password with a name is an unauthenticated bind (RFC 4513 5.1.2),
  // which a server may accept, so a caller that checks a password refuses an
  // empty one before binding. The password is never printed in debug dumps.
  Error Bind(std::string_view username, std::string_view password);

  // Tells the server to abandon a request; does not wait.
  Error Abandon(std::int64_t abandonMessageID);

  // Searches; the result holds what arrived before a failure too.
  Outcome<SearchResult> Search(const SearchRequest& request);
  Error SearchWithHandler(const SearchRequest& request, SearchResultHandler& handler,
                          ErrorChannel* errors = nullptr);
  // Fetches all pages with the paged results control, which is appended to
  // the request's controls and left there holding the last cookie.
  Outcome<SearchResult> SearchWithPaging(SearchRequest& request, std::uint32_t pagingSize);

  Error Add(const AddRequest& request);
  Error Modify(const ModifyRequest& request);
  Error Delete(const DeleteRequest& request);
  Error ModDn(const ModDnRequest& request);
  // True when the server answers compareTrue; false for compareFalse and for
  // every other result (see write.cpp).
  Outcome<bool> Compare(const CompareRequest& request);
  Error Passwd(const PasswordModifyRequest& request);

 private:
  struct Impl;

  std::pair<std::int64_t, bool> nextMessageID();
  Outcome<std::shared_ptr<ResultQueue>> sendMessage(const asn1ber::Packet& envelope);
  Error sendReqRespPacket(std::int64_t messageID, const asn1ber::Packet& envelope);
  void finishMessage(std::int64_t messageID);
  Error startTLS();
  Error sendSingle(std::int64_t messageID, asn1ber::Packet op, const ControlList& controls);

  std::unique_ptr<Impl> impl_;
};

}  // namespace ldap
