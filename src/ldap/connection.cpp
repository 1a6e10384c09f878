// The connection: dialling with a time limit, TLS (LDAPS and StartTLS) with
// certificate verification, and one I/O thread that owns the socket.
//
// The I/O thread does every read and write of the socket (and of the TLS
// session over it, which must not be used from two threads at once): it
// writes the requests handed to it in order, reads responses, and routes each
// by its message id to the queue of the request that waits for it. When a
// queue is full it holds the response back and stops reading until the
// request takes one, so a slow consumer never makes it drop responses, and
// writes go on meanwhile.
#include "ldap/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <variant>

#include "ldap/internal.h"
#include "toolkit/fmt.h"

namespace ldap {

using asn1ber::Packet;
using Clock = std::chrono::steady_clock;

// ---- result queues ----

bool ResultQueue::TryPush(std::unique_ptr<Packet>& packet) {
  {
    std::lock_guard lock(mu_);
    // A packet that nobody will read is dropped and reported as taken; returning false would make
    // the I/O thread hold it back and stop reading for all requests.
    if (closed_ || finished_) {
      packet.reset();
      return true;
    }
    // On a full queue the packet stays with the caller, who keeps it and tries again once there is
    // room.
    if (q_.size() >= kCapacity) return false;
    q_.push_back(std::move(packet));
  }
  cv_.notify_all();
  return true;
}

ResultQueue::Popped ResultQueue::Pop(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  // Close also satisfies the wait, so a waiting consumer does not hang when the connection ends.
  auto ready = [&] { return !q_.empty() || closed_; };
  if (deadline) {
    // The result is that of the condition, so a response that is already queued is returned even
    // if the deadline has passed.
    if (!cv_.wait_until(lock, *deadline, ready)) return {nullptr, Status::Timeout};
  } else {
    cv_.wait(lock, ready);
  }
  // Checked before closed_, so responses queued ahead of Close are still handed out; Closed is
  // reported once they are gone.
  if (q_.empty()) return {nullptr, Status::Closed};
  // Taken before the pop, because only a queue that was full can have made the I/O thread hold a
  // response back. Other pops need no wake-up.
  bool wasFull = q_.size() >= kCapacity;
  Popped out{std::move(q_.front()), Status::Ok};
  q_.pop_front();
  // The callback runs without the lock, so it cannot block or deadlock others who use this queue.
  lock.unlock();
  if (wasFull && onRoom_) onRoom_();
  return out;
}

void ResultQueue::Close() {
  {
    std::lock_guard lock(mu_);
    // Queued responses are kept for the consumer, in contrast to Finish, which throws them away.
    closed_ = true;
  }
  cv_.notify_all();
}

void ResultQueue::Finish() {
  {
    std::lock_guard lock(mu_);
    // Called when the consumer is done: later pushes are dropped, and the wake-up below lets the
    // I/O thread get rid of a response it is holding for this queue.
    finished_ = true;
    q_.clear();
  }
  if (onRoom_) onRoom_();
}

bool ResultQueue::Dropping() {
  std::lock_guard lock(mu_);
  return closed_ || finished_;
}

namespace {

// Wakes the I/O thread out of its poll.
struct Waker {
  int fd = -1;
  // Non-blocking, so that Drain returns at once when nobody has called Wake.
  Waker() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Waker() {
    if (fd >= 0) ::close(fd);
  }
  void Wake() const {
    std::uint64_t one = 1;
    // The eventfd adds the writes up, so several wake-ups before one Drain collapse into one. The
    // count is of no interest, only that the descriptor becomes readable.
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t v;
    [[maybe_unused]] auto n = ::read(fd, &v, sizeof v);
  }
};

// Empties OpenSSL's error queue of the calling thread and joins the entries with "; ". A second
// call in a row therefore returns an empty text, which callers replace with a general message.
std::string SslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

bool SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  // For "[::1]:636" the bracket closes at index 4, which gives the host "::1" and the port "636".
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return false;
    }
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    // An IPv6 address without brackets is refused: "::1:636" would otherwise be split at its last
    // colon by guesswork.
    if (host.find(':') != std::string::npos) return false;
  }
  return !port.empty();
}

// Handshake uses this to choose between a DNS name and an address, both for the name it sends and
// for the check of the certificate.
bool IsIPLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Milliseconds left until the deadline, for poll (-1 without a deadline).
int PollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  // The cast cuts fractions off: 2.7 ms left becomes 2 and is passed on as 3, so poll does not
  // wake just before the deadline and spin.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : int(left.count()) + 1;
}

Outcome<int> Dial(const std::string& addr, std::chrono::nanoseconds timeout) {
  std::string host, port;
  if (!SplitHostPort(addr, host, port)) {
    return {-1, Error::Plain("dial tcp " + addr + ": address " + addr + ": missing port in address")};
  }
  std::optional<Clock::time_point> deadline;
  // A timeout of zero or less sets no deadline, and poll then waits for as long as the system lets
  // the connect run.
  if (timeout.count() > 0) deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return {-1, Error::Plain("dial tcp " + addr + ": lookup " + host + ": " + gai_strerror(rc))};
  }
  std::string lastError = "no address";
  int fd = -1;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Non-blocking from the start, so connect returns at once and poll can apply the deadline. The
    // I/O thread relies on the same mode later.
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      // A signal may interrupt poll; each retry computes the time left from the fixed deadline, so
      // interruptions do not extend it.
      do {
        n = ::poll(&p, 1, PollTimeout(deadline));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        lastError = "i/o timeout";
        ::close(fd);
        fd = -1;
        break;  // the time limit covers the whole dial
      }
      // A socket also becomes writable when the connect fails, so the real outcome has to be
      // fetched with SO_ERROR. It goes into errno for the message below.
      int soerr = 0;
      socklen_t len = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      rc = soerr == 0 ? 0 : -1;
      errno = soerr;
    }
    if (rc == 0) break;
    lastError = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  // When every address fails, only the reason of the last one tried is reported.
  if (fd < 0) return {-1, Error::Plain("dial tcp " + addr + ": " + lastError)};
  int one = 1;
  // Turns off the delay TCP applies to small segments, which would slow down short requests that
  // wait for an answer.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {fd, {}};
}

enum class CmdKind { Send, Stop, Handshake, Resume };
// Work handed from a caller to the I/O thread. Only Handshake carries a promise here; it is
// fulfilled by the thread, or with a closing error by Post or StopSequence, so the waiting caller
// gets an answer.
struct Command {
  CmdKind kind;
  std::int64_t id = 0;
  std::string bytes;
  std::shared_ptr<std::promise<Error>> done;
};

}  // namespace

struct Connection::Impl {
  Connection* owner = nullptr;
  // Shared because the queues refer to it weakly: a queue may outlive the connection, and its
  // wake-up then does nothing.
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();

  std::mutex mu;  // guards the fields below up to the thread's own state
  bool started = false;
  bool running = false;
  // Starts at 1, since LDAP reserves message id 0 for unsolicited notices; this also lets
  // pauseAfterID use 0 for "no pause".
  std::int64_t counter = 1;
  // Has a value only while the connection accepts requests: Connect creates it and StopSequence
  // removes it.
  std::optional<std::map<std::int64_t, std::shared_ptr<ResultQueue>>> table;
  std::deque<Command> cmds;
  std::int64_t pauseAfterID = 0;  // StartTLS: stop reading after this response

  // Owned by the I/O thread once it runs.
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::string host;
  std::chrono::nanoseconds handshakeLimit{0};
  bool debug = false;

  std::thread io;

  ~Impl() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    // SSL_set_fd leaves the descriptor's ownership with the caller, so SSL_free does not close it
    // and it is closed here, after the thread has been joined.
    if (fd >= 0) ::close(fd);
  }

  void Post(Command c) {
    {
      std::lock_guard lock(mu);
      // Tested under the lock that StopSequence holds to clear running and take the command list.
      // A command is thus either refused here or seen by the thread, and no promise is left
      // waiting.
      if (!running) {
        if (c.done) c.done->set_value(Error::New(ErrorClosing, "Connection closing/closed"));
        return;
      }
      cmds.push_back(std::move(c));
    }
    waker->Wake();
  }

  Error MakeContext(const std::optional<ldap::TlsConfig>& cfg) {
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return Error::Plain("tls: " + SslErrors());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // SSL_write may then accept part of the data, and a retry may pass another address. Both are
    // needed because the output string is appended to, and may move, between attempts.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool verify = !(cfg && cfg->InsecureSkipVerify);
    if (verify) {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      // A given CA file is used in place of the system's trusted authorities, not in addition to
      // them.
      if (cfg && !cfg->RootCAFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, cfg->RootCAFile.c_str(), nullptr) != 1) {
          return Error::Plain("tls: cannot load trusted authorities from " + cfg->RootCAFile +
                              ": " + SslErrors());
        }
      } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return Error::Plain("tls: cannot load the system's trusted authorities: " + SslErrors());
      }
    } else {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    return {};
  }

  // TLS client handshake over the socket, on the I/O thread.
  Error Handshake(const std::optional<ldap::TlsConfig>& cfg) {
    // Clears leftovers of earlier calls on this thread, so that a failure below reports its own
    // cause.
    ERR_clear_error();
    SSL* s = SSL_new(ctx);
    if (!s) return Error::Plain("tls: " + SslErrors());
    std::string name = cfg && !cfg->ServerName.empty() ? cfg->ServerName : host;
    bool verify = !(cfg && cfg->InsecureSkipVerify);
    // The server name extension carries DNS names only, so it is left out for an IP address.
    if (!IsIPLiteral(name)) SSL_set_tlsext_host_name(s, name.c_str());
    if (verify) {
      X509_VERIFY_PARAM* param = SSL_get0_param(s);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // An address is matched against the certificate's IP entries and a name against its host
      // names. Setting it here makes a mismatch fail the handshake itself.
      int ok = IsIPLiteral(name) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                                 : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
      if (ok != 1) {
        SSL_free(s);
        return Error::Plain("tls: invalid server name " + name);
      }
    }
    SSL_set_fd(s, fd);
    auto deadline = Clock::now() + handshakeLimit;
    while (true) {
      int rc = SSL_connect(s);
      if (rc == 1) break;
      int e = SSL_get_error(s, rc);
      // The socket is non-blocking, so wanting to read or write is the normal course; any other
      // result ends the handshake.
      short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (events == 0) {
        std::string why;
        // Read before SSL_free, and preferred over the error queue because it names the exact
        // certificate problem.
        long vr = SSL_get_verify_result(s);
        if (vr != X509_V_OK) {
          why = std::string("certificate verify failed: ") + X509_verify_cert_error_string(vr);
        } else {
          why = SslErrors();
          if (why.empty()) why = e == SSL_ERROR_SYSCALL ? "connection closed" : "handshake failed";
        }
        SSL_free(s);
        return Error::Plain("tls: " + why);
      }
      pollfd p{fd, events, 0};
      int n = ::poll(&p, 1, PollTimeout(deadline));
      if (n == 0) {
        SSL_free(s);
        return Error::Plain("tls: handshake timeout");
      }
      // An interrupted poll is no failure; the loop calls SSL_connect again and the deadline stays
      // the same.
      if (n < 0 && errno != EINTR) {
        SSL_free(s);
        return Error::Plain(std::string("tls: ") + std::strerror(errno));
      }
    }
    // Set only after success. From here on ReadSome and WriteSome go through TLS instead of the
    // bare socket.
    ssl = s;
    return {};
  }

  // Reads what is there; false when the stream ended or failed.
  enum class IoResult { Progress, WouldBlock, Failed };
  IoResult ReadSome(std::string& in, bool& wantWrite, std::string& why) {
    char buf[16384];
    if (ssl) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) {
        in.append(buf, std::size_t(n));
        return IoResult::Progress;
      }
      int e = SSL_get_error(ssl, n);
      if (e == SSL_ERROR_WANT_READ) return IoResult::WouldBlock;
      // TLS may have to send before it can read on; the flag makes Run poll for writability.
      if (e == SSL_ERROR_WANT_WRITE) {
        wantWrite = true;
        return IoResult::WouldBlock;
      }
      why = e == SSL_ERROR_ZERO_RETURN ? "EOF" : SslErrors();
      if (why.empty()) why = "EOF";
      return IoResult::Failed;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      in.append(buf, std::size_t(n));
      return IoResult::Progress;
    }
    // An interrupted call is treated like an empty socket: Run polls and comes back.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return IoResult::WouldBlock;
    }
    why = n == 0 ? "EOF" : std::strerror(errno);
    return IoResult::Failed;
  }

  IoResult WriteSome(std::string& out, bool& wantRead, std::string& why) {
    if (ssl) {
      // The size is capped at 1048576 bytes so that it fits the int parameter. The caller makes
      // sure there is something to write, since SSL_write is not defined for zero bytes.
      int n = SSL_write(ssl, out.data(), int(std::min<std::size_t>(out.size(), 1 << 20)));
      if (n > 0) {
        // Only the accepted bytes are removed; the rest stays at the front and goes out next,
        // which keeps the requests in order.
        out.erase(0, std::size_t(n));
        return IoResult::Progress;
      }
      int e = SSL_get_error(ssl, n);
      if (e == SSL_ERROR_WANT_WRITE) return IoResult::WouldBlock;
      if (e == SSL_ERROR_WANT_READ) {
        wantRead = true;
        return IoResult::WouldBlock;
      }
      why = SslErrors();
      if (why.empty()) why = "write failed";
      return IoResult::Failed;
    }
    // The flag keeps a closed peer from raising SIGPIPE. SSL_write offers no such flag, so the
    // signal is also blocked for the whole thread in Run.
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out.erase(0, std::size_t(n));
      return IoResult::Progress;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return IoResult::WouldBlock;
    }
    why = std::strerror(errno);
    return IoResult::Failed;
  }

  enum class Parse { Packet, NeedMore, Bad };
  // One whole element from the front of the input.
  Parse ParseOne(std::string& in, std::unique_ptr<Packet>& out) {
    if (in.empty()) return Parse::NeedMore;
    // The header is decoded first, on a reader of its own, so that a large element arriving in
    // many chunks is not parsed in full each time.
    asn1ber::BufferReader header(in);
    asn1ber::Identifier id;
    std::int64_t length = 0;
    if (toolkit::Error err = asn1ber::ReadHeader(header, id, length)) {
      return err.Is(asn1ber::ErrUnexpectedEOF()) ? Parse::NeedMore : Parse::Bad;
    }
    if (length != asn1ber::LengthIndefinite) {
      std::size_t headerLen = in.size() - header.Remaining().size();
      // With a 2-byte header announcing 12 bytes and 10 bytes buffered, 8 content bytes are there,
      // so more input is needed.
      if (in.size() - headerLen < std::uint64_t(length)) return Parse::NeedMore;
    }
    asn1ber::BufferReader r(in);
    auto res = asn1ber::ReadPacket(r);
    if (res.err) return res.err.Is(asn1ber::ErrUnexpectedEOF()) ? Parse::NeedMore : Parse::Bad;
    // Removes just the element that was read; the start of the next one may already follow it in
    // the buffer.
    in.erase(0, in.size() - r.Remaining().size());
    out = std::move(res.value);
    return Parse::Packet;
  }

  // Routes one response. False when it has no integer message id.
  bool Route(std::unique_ptr<Packet> packet, std::unique_ptr<Packet>& pending,
             std::shared_ptr<ResultQueue>& pendingQueue, bool& paused) {
    addLDAPDescriptions(*packet);  // labels only; a failure is of no concern here
    if (packet->Children.empty()) return false;
    const std::int64_t* id = packet->Children[0].Value.AsInt64();
    if (!id) return false;
    std::shared_ptr<ResultQueue> queue;
    {
      std::lock_guard lock(mu);
      if (pauseAfterID != 0 && *id == pauseAfterID) {
        // The response is still delivered, but Run reads no further until a Handshake or Resume
        // command, which leaves the socket to the TLS handshake.
        paused = true;
        pauseAfterID = 0;
      }
      if (table) {
        auto it = table->find(*id);
        // The copied shared_ptr keeps the queue alive if finishMessage removes the entry while the
        // response is still being held back.
        if (it != table->end()) queue = it->second;
      }
    }
    if (debug) std::cout << toolkit::Sprintf("Receiving message %d\n", *id) << std::flush;
    if (!queue) {
      if (debug) {
        std::cout << toolkit::Sprintf(
                         "Message Result chan not found (possible Abandon), MessageID: %d\n", *id)
                  << std::flush;
      }
      // A response for a request that has already finished is dropped; only a malformed one
      // returns false and ends the connection.
      return true;
    }
    // Routing only names the target; Run does the push, because it has to keep the packet when the
    // queue is full.
    pending = std::move(packet);
    pendingQueue = std::move(queue);
    return true;
  }

  void Run(std::optional<ldap::TlsConfig> tlsConfig, bool paused) {
    // Writes on a socket that the peer closed must fail, not signal.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);

    std::string in, out;
    std::unique_ptr<Packet> pending;
    std::shared_ptr<ResultQueue> pendingQueue;
    std::string why;
    bool stop = false;
    while (!stop) {
      // Must come before the commands are taken: one posted after this point leaves the descriptor
      // readable, and the poll below returns at once. Draining later could lose that wake-up.
      waker->Drain();
      std::deque<Command> todo;
      {
        std::lock_guard lock(mu);
        // Swapped out so that the lock is not held during a handshake, which can take long.
        todo.swap(cmds);
      }
      for (auto& c : todo) {
        switch (c.kind) {
          case CmdKind::Send:
            if (debug) std::cout << toolkit::Sprintf("Sending message %d\n", c.id) << std::flush;
            out += c.bytes;
            break;
          case CmdKind::Stop:
            stop = true;
            break;
          case CmdKind::Resume:
            paused = false;
            break;
          case CmdKind::Handshake: {
            Error err = Handshake(tlsConfig);
            // Releases the caller waiting in Connect or startTLS; on failure the loop then ends on
            // its own.
            c.done->set_value(err);
            if (err) stop = true;  // the stream is in no usable state
            paused = false;
            break;
          }
        }
      }
      if (stop) break;

      // Deliver what is held back, then every whole response buffered.
      bool progressed = false;
      while (true) {
        if (pending) {
          // The queue is full: the packet stays in pending, and Pop or Finish on that queue wakes
          // the thread to try again.
          if (!pendingQueue->TryPush(pending)) break;
          pending.reset();
          pendingQueue.reset();
        }
        // Tested after the delivery above, so the StartTLS response that caused the pause still
        // reaches its request.
        if (paused) break;
        std::unique_ptr<Packet> packet;
        Parse p = ParseOne(in, packet);
        if (p == Parse::NeedMore) break;
        if (p == Parse::Bad || !Route(std::move(packet), pending, pendingQueue, paused)) {
          if (debug) std::cout << "ldap.reader: invalid response\n" << std::flush;
          stop = true;
          break;
        }
      }
      if (stop) break;

      bool readWantsWrite = false, writeWantsRead = false, readBlocked = false;
      // Reading stops while a response is held back, so the input holds at
      // most one element (bounded by the reader's content limit) and a chunk.
      if (!paused && !pending) {
        IoResult r = ReadSome(in, readWantsWrite, why);
        if (r == IoResult::Failed) {
          if (debug) std::cout << toolkit::Sprintf("ldap.reader: %s\n", why) << std::flush;
          break;
        }
        if (r == IoResult::Progress) progressed = true;
        if (r == IoResult::WouldBlock) readBlocked = true;
      }
      if (!paused && !out.empty()) {
        IoResult w = WriteSome(out, writeWantsRead, why);
        if (w == IoResult::Failed) {
          if (debug) std::cout << toolkit::Sprintf("Error Sending Message: %s\n", why) << std::flush;
          break;
        }
        if (w == IoResult::Progress && !out.empty()) progressed = true;
      }
      // Polls only once nothing moves any more. This matters for TLS, where decrypted data can
      // wait inside the session while the socket shows nothing to read.
      if (progressed) continue;

      pollfd fds[2] = {{waker->fd, POLLIN, 0}, {fd, 0, 0}};
      // The directions can cross: a TLS write may wait for input, and a TLS read may wait for room
      // to send.
      bool wantRead = (!paused && !pending && readBlocked) || writeWantsRead;
      bool wantWrite = (!paused && !out.empty()) || readWantsWrite;
      if (wantRead) fds[1].events |= POLLIN;
      if (wantWrite) fds[1].events |= POLLOUT;
      if (fds[1].events == 0) fds[1].fd = -1;  // nothing wanted: ignore hang-ups too
      ::poll(fds, 2, -1);
    }
    StopSequence();
  }

  void StopSequence() {
    std::map<std::int64_t, std::shared_ptr<ResultQueue>> queues;
    std::deque<Command> dropped;
    {
      // All four changes happen under one lock, so sendMessage either finds no table or has its
      // queue among those closed below.
      std::lock_guard lock(mu);
      running = false;
      if (table) queues.swap(*table);
      table.reset();
      dropped.swap(cmds);
    }
    if (ssl) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_RDWR);
    if (debug) StdLog("Shutting down\n");
    for (auto& [id, q] : queues) {
      if (debug) std::cout << toolkit::Sprintf("Closing channel for MessageID %d\n", id) << std::flush;
      // Done without the connection's lock; consumers can still take what is queued and see Closed
      // after that.
      q->Close();
    }
    for (auto& c : dropped) {
      if (c.done) c.done->set_value(Error::New(ErrorClosing, "Connection closing/closed"));
    }
  }
};

Connection::Connection() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

Connection::~Connection() {
  // Stop is posted first, since the join would otherwise wait for a thread that has no reason to
  // end. If the thread has already ended, Post drops the command.
  Close();
  if (impl_->io.joinable()) impl_->io.join();
}

Error Connection::Connect() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    // The flag is never reset, so a connection whose first attempt failed cannot be dialled again
    // either.
    if (m.started) return Error::Plain("ldap: connection already connected once");
    m.started = true;
  }
  std::string port;
  // A malformed address is not reported here; Dial splits it again and returns the error.
  SplitHostPort(Addr, m.host, port);
  m.debug = Debug;
  // With no connect limit and a ReadTimeout of 5 s, the handshake gets 5 s.
  m.handshakeLimit = NetworkConnectTimeout.count() > 0 ? NetworkConnectTimeout
                     : ReadTimeout.count() > 0        ? ReadTimeout
                                                      : std::chrono::hours(1);
  if (IsSSL || IsTLS) {
    // Prepared before dialling, so an unreadable CA file fails without any network traffic.
    if (Error err = m.MakeContext(TlsConfig)) return err;
  }
  auto dialed = Dial(Addr, NetworkConnectTimeout);
  if (dialed.err) return dialed.err;
  m.fd = dialed.value;
  {
    // Set before the thread starts, so that Post accepts the handshake command below.
    std::lock_guard lock(m.mu);
    m.running = true;
    m.table.emplace();
  }
  bool ssl = IsSSL;
  // The settings are copied into the thread. For LDAPS it starts paused, so nothing is read or
  // written in the clear before the handshake.
  m.io = std::thread([&m, cfg = TlsConfig, ssl] { m.Run(cfg, ssl); });
  if (ssl) {
    auto done = std::make_shared<std::promise<Error>>();
    auto result = done->get_future();
    m.Post({CmdKind::Handshake, 0, {}, done});
    if (Error err = result.get()) {
      m.io.join();  // the thread stops after a failed handshake
      return err;
    }
  }
  if (IsTLS) return startTLS();
  return {};
}

Error Connection::Close() {
  Impl& m = *impl_;
  if (Debug) StdLog("Starting Close()");
  // Only asks the thread to stop and does not wait; the queues close a little later. Calling Close
  // again does no harm.
  m.Post({CmdKind::Stop, 0, {}, nullptr});
  return {};
}

std::pair<std::int64_t, bool> Connection::nextMessageID() {
  Impl& m = *impl_;
  std::pair<std::int64_t, bool> out{0, false};
  {
    std::lock_guard lock(m.mu);
    // Ids are handed out under the lock, so concurrent callers get different ones; once the
    // connection has stopped the result is 0 and false.
    if (m.running) out = {m.counter++, true};
  }
  if (Debug) StdLog(toolkit::Sprintf("MessageID: %d, ok: %v\n", out.first, out.second));
  return out;
}

Outcome<std::shared_ptr<ResultQueue>> Connection::sendMessage(const Packet& envelope) {
  Impl& m = *impl_;
  const std::int64_t* id =
      envelope.Children.empty() ? nullptr : envelope.Children[0].Value.AsInt64();
  if (!id) {
    std::string v = envelope.Children.empty() ? "<nil>" : envelope.Children[0].Value.Format();
    return {nullptr, Error::Plain(toolkit::Sprintf("type assertion int64 for %v failed!", v))};
  }
  std::weak_ptr<Waker> waker = m.waker;
  auto queue = std::make_shared<ResultQueue>([waker] {
    if (auto w = waker.lock()) w->Wake();
  });
  {
    std::lock_guard lock(m.mu);
    if (!m.table) return {nullptr, Error::New(ErrorClosing, "Connection closing/closed")};
    // Responses are routed by id alone, so a second request with the same id would mix its answers
    // with those of the first.
    if (m.table->count(*id)) {
      return {nullptr, Error::New(ErrorUnexpectedResponse,
                                  toolkit::Sprintf("chanResults already allocated, message_id: %d",
                                                   *id))};
    }
    // Registered before the request is posted; otherwise a fast answer could find no queue and be
    // dropped.
    m.table->emplace(*id, queue);
  }
  if (Debug) {
    std::ostringstream q;
    q << static_cast<const void*>(queue.get());
    StdLog(toolkit::Sprintf("sendMessage-> message_id: %d, out: %v\n", *id, q.str()));
  }
  m.Post({CmdKind::Send, *id, envelope.Bytes(), nullptr});
  return {queue, {}};
}

void Connection::finishMessage(std::int64_t messageID) {
  Impl& m = *impl_;
  std::shared_ptr<ResultQueue> queue;
  {
    std::lock_guard lock(m.mu);
    if (m.table) {
      auto it = m.table->find(messageID);
      if (it != m.table->end()) {
        queue = it->second;
        m.table->erase(it);
      }
    }
  }
  // Called after the entry is gone and the lock released. An id without an entry is ignored, so
  // finishing twice is harmless.
  if (queue) queue->Finish();
  if (Debug) std::cout << toolkit::Sprintf("Finished message %d\n", messageID) << std::flush;
}

Error Connection::startTLS() {
  Impl& m = *impl_;
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "MessageID channel is closed.");
  // This is also the result when both IsSSL and IsTLS are set, because Connect has finished the
  // LDAPS handshake by then.
  if (IsSSL) return Error::New(ErrorNetwork, "Already encrypted");
  {
    std::lock_guard lock(m.mu);
    // Set before the request goes out, because the answer could otherwise be routed before the
    // thread knows where to pause.
    m.pauseAfterID = id;
  }
  auto envelope = requestBuildPacket(id, encodeTLSRequest(), {});
  if (envelope.err) return envelope.err;
  if (Error err = sendReqRespPacket(id, envelope.value)) {
    {
      std::lock_guard lock(m.mu);
      m.pauseAfterID = 0;
    }
    // The answer may have arrived and paused the thread even though the request failed, so it is
    // told to go on in the clear.
    m.Post({CmdKind::Resume, 0, {}, nullptr});
    return err;
  }
  auto done = std::make_shared<std::promise<Error>>();
  auto result = done->get_future();
  // Handed to the I/O thread, which is the only one that touches the socket; the pause ends with
  // the handshake.
  m.Post({CmdKind::Handshake, 0, {}, done});
  if (Error err = result.get()) return err;
  // Changed only after a successful handshake; a further startTLS call is then refused.
  IsSSL = true;
  return {};
}

}  // namespace ldap
