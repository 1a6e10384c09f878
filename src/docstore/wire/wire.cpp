// The wire front's socket side: the listener, one thread per connection, and
// the framing of OP_MSG / OP_QUERY messages. Commands run in commands.cpp.
#include "docstore/wire/wire.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "docstore/wire/commands.h"

namespace docstore::wire {

namespace {

using detail::DocRef;
using detail::Sequence;

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpQuery = 2004;
constexpr std::int32_t kOpMsg = 2013;
// Four 32-bit fields: length, request id, the id being answered, and opcode. The length counts
// these 16 bytes too.
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMaxMessage = 48000000;
constexpr std::uint32_t kChecksumPresent = 1u << 0;
constexpr std::uint32_t kMoreToCome = 1u << 1;

// Joined byte by byte, low byte first, so the result depends neither on the host's byte order nor
// on p's alignment. The bytes 1a 00 00 00 give 26. The caller must know that four bytes are there.
std::int32_t ReadI32(const std::uint8_t* p) {
  std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                    std::uint32_t(p[3]) << 24;
  return std::int32_t(v);
}

void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) {
  auto u = std::uint32_t(v);
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
}

void PutI64(std::vector<std::uint8_t>& out, std::int64_t v) {
  auto u = std::uint64_t(v);
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
}

// A BSON document starting at p with at most avail bytes: its length, or 0
// when it cannot be one.
std::size_t DocLen(const std::uint8_t* p, std::size_t avail) {
  // The smallest document has 5 bytes: its own four-byte length and the closing zero.
  if (avail < 5) return 0;
  std::int32_t len = ReadI32(p);
  // The order matters: a negative length is caught before the cast to an unsigned type, and the
  // length is held against avail before p[len - 1] is read. The elements inside are not looked at
  // here.
  if (len < 5 || std::size_t(len) > avail || p[len - 1] != 0) return 0;
  return std::size_t(len);
}

// Parses the body of an OP_MSG (after the header). False when malformed.
bool ParseMsg(const std::uint8_t* p, std::size_t n, std::uint32_t& flags, DocRef& body,
              std::vector<Sequence>& seqs) {
  // body and seqs end up pointing into p and copy no document, so the caller must keep the buffer
  // unchanged for as long as it uses them.
  if (n < 4) return false;
  flags = std::uint32_t(ReadI32(p));
  // Unknown required bits (0-15) must make the message fail.
  if (flags & 0xffffu & ~(kChecksumPresent | kMoreToCome)) return false;
  std::size_t end = n;
  if (flags & kChecksumPresent) {
    // Four bytes of flags and four of checksum are the least that can be there. Taking the
    // checksum off end keeps the loop below from reading it as a section.
    if (end < 8) return false;
    end -= 4;
  }
  std::size_t off = 4;
  bool haveBody = false;
  // Each round reads one kind byte and then a section whose size is held against end - off before
  // anything in it is used.
  while (off < end) {
    std::uint8_t kind = p[off++];
    if (kind == 0) {
      if (haveBody) return false;
      std::size_t len = DocLen(p + off, end - off);
      if (!len) return false;
      body = DocRef{p + off, len};
      haveBody = true;
      off += len;
    } else if (kind == 1) {
      if (end - off < 4) return false;
      std::int32_t size = ReadI32(p + off);
      // size counts its own four bytes, so 5 is the least: the size and the zero that ends an
      // empty id. With the id "documents" and one empty document it is 4 + 10 + 5 = 19.
      if (size < 5 || std::size_t(size) > end - off) return false;
      const std::uint8_t* s = p + off + 4;
      std::size_t left = std::size_t(size) - 4;
      const void* nul = std::memchr(s, 0, left);
      if (!nul) return false;
      Sequence seq;
      std::size_t idLen = std::size_t(static_cast<const std::uint8_t*>(nul) - s);
      seq.id.assign(reinterpret_cast<const char*>(s), idLen);
      s += idLen + 1;
      left -= idLen + 1;
      // The documents must fill the section exactly. In the example above left goes from 15 to 5
      // after the id and to 0 after the document; stray bytes at the end make DocLen return 0.
      while (left > 0) {
        std::size_t len = DocLen(s, left);
        if (!len) return false;
        seq.docs.push_back(DocRef{s, len});
        s += len;
        left -= len;
      }
      seqs.push_back(std::move(seq));
      // off still stands at the size field, so adding size skips the whole section.
      off += std::size_t(size);
    } else {
      return false;
    }
  }
  // A message made of sequences alone is malformed, since the command itself is in the body.
  return haveBody && off == end;
}

std::vector<std::uint8_t> MsgReply(std::int32_t requestId, std::int32_t responseTo,
                                   const std::vector<std::uint8_t>& doc) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + 5 + doc.size());
  // Header, flags, one kind byte, document: a 5-byte document gives 16 + 4 + 1 + 5 = 26. The
  // length goes first, so it must match what is appended below.
  PutI32(out, std::int32_t(kHeaderSize + 4 + 1 + doc.size()));
  PutI32(out, requestId);
  PutI32(out, responseTo);
  PutI32(out, kOpMsg);
  PutI32(out, 0);  // flags
  // Section kind 0, the single body that ParseMsg reads likewise.
  out.push_back(0);
  out.insert(out.end(), doc.begin(), doc.end());
  return out;
}

std::vector<std::uint8_t> QueryReply(std::int32_t requestId, std::int32_t responseTo,
                                     const std::vector<std::uint8_t>& doc) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + 20 + doc.size());
  // The 20 bytes are the four fields after the header, 4 + 8 + 4 + 4. They must change together.
  PutI32(out, std::int32_t(kHeaderSize + 20 + doc.size()));
  PutI32(out, requestId);
  PutI32(out, responseTo);
  PutI32(out, kOpReply);
  PutI32(out, 0);  // responseFlags
  PutI64(out, 0);  // cursorID
  PutI32(out, 0);  // startingFrom
  PutI32(out, 1);  // numberReturned
  out.insert(out.end(), doc.begin(), doc.end());
  return out;
}

// Reads exactly n bytes; false on end of stream or error.
bool ReadFull(int fd, std::uint8_t* p, std::size_t n) {
  // A stream socket may hand over fewer bytes than asked for, so the loop goes on until n is used
  // up. For n == 0 it succeeds without a call, as for a message that is only a header.
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= std::size_t(r);
  }
  return true;
}

bool WriteFull(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, which by
    // default ends the whole process.
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= std::size_t(r);
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  // The zeroing also provides the zero that ends the path, as memcpy below copies only its
  // characters; hence a path as long as sun_path is refused.
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Whether a server answers on the socket at path.
bool Live(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A leftover file with no listener refuses the connection. A live server sees the probe as a
  // client that leaves without sending anything.
  bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

// Reads errno when called, so Start builds its error before the unlink and close that could change
// it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

struct Server::Impl {
  // Kept behind a unique_ptr so that its address stays the same while list entries move: the
  // connection's thread holds a reference to it. fd is closed only after that thread is joined, so
  // the number can't be given to another file while still in use.
  struct Conn {
    int fd = -1;
    std::int64_t id = 0;
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  Options options;
  std::shared_ptr<Session> session;
  std::unique_ptr<detail::Commands> commands;
  std::string path;
  dev_t dev = 0;  // the socket file made by Start, to remove only that one
  ino_t ino = 0;
  int listenFd = -1;
  // An eventfd polled beside the listener; Stop writes to it to end AcceptLoop.
  int wakeFd = -1;
  std::atomic<bool> running{false};
  std::atomic<std::int32_t> nextRequestId{1};
  // Touched by the accept thread alone, so it needs no lock. It is not reset by a restart, so ids
  // go on rising.
  std::int64_t nextConnId = 1;
  std::jthread acceptor;
  std::mutex mu;  // guards conns
  std::list<std::unique_ptr<Conn>> conns;
  // Serializes Start, Stop and SocketPath. Stop holds it while joining, so the accept and
  // connection threads must not take it.
  std::mutex stopMu;

  void AcceptLoop() {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
      // The timeout lets the two reaping calls below run about once a second even when no client
      // arrives.
      int r = ::poll(fds, 2, 1000);
      if (r < 0 && errno != EINTR) break;
      if (fds[1].revents) break;  // Stop
      Reap();
      commands->ReapIdle();
      if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors or memory: wait a little rather than spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (!SameUser(fd)) {
        ::close(fd);
        continue;
      }
      // The count includes connections that ended but were not yet reaped; Reap ran earlier in
      // this pass to free their places.
      std::lock_guard lk(mu);
      if (conns.size() >= options.maxConnections) {
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->id = nextConnId++;
      Conn* raw = c.get();
      try {
        // The thread gets the raw pointer because c itself is moved into the list, perhaps after
        // the thread has started.
        c->thread = std::jthread([this, raw] { Serve(*raw); });
      } catch (const std::exception&) {
        ::close(fd);  // no thread to be had: refuse this one
        continue;
      }
      conns.push_back(std::move(c));
    }
  }

  // Only processes of the server's own user may connect.
  static bool SameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // A failed lookup counts as another user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
  }

  // Joins the threads of connections that ended.
  void Reap() {
    // Ended entries are moved out under mu and joined after it is released, so a join never holds
    // up others that need the list.
    std::list<std::unique_ptr<Conn>> ended;
    {
      std::lock_guard lk(mu);
      for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->done.load()) {
          ended.push_back(std::move(*it));
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : ended) {
      c->thread.join();
      ::close(c->fd);
    }
  }

  void Serve(Conn& c) {
    // An exception leaving a thread's function would terminate the process.
    try {
      ServeMessages(c);
    } catch (const std::exception&) {
      // Out of memory on a message: this connection ends, the others go on.
    }
    ::shutdown(c.fd, SHUT_RDWR);
    // Set last, so Reap's join has almost nothing to wait for. The descriptor stays open until
    // Reap or Stop closes it.
    c.done.store(true);
  }

  void ServeMessages(Conn& c) {
    std::vector<std::uint8_t> msg;
    std::vector<std::uint8_t> reply;
    std::uint8_t header[kHeaderSize];
    while (running.load()) {
      if (!ReadFull(c.fd, header, kHeaderSize)) break;
      std::int32_t length = ReadI32(header);
      std::int32_t requestId = ReadI32(header + 4);
      std::int32_t opCode = ReadI32(header + 12);
      // Checked before the resize, so a length from the wire can't ask for more than kMaxMessage.
      // A length of 16 passes but leaves an empty body, which both branches below refuse.
      if (length < std::int32_t(kHeaderSize) || std::size_t(length) > kMaxMessage) break;
      if (opCode != kOpMsg && opCode != kOpQuery) break;
      msg.resize(std::size_t(length) - kHeaderSize);
      if (!ReadFull(c.fd, msg.data(), msg.size())) break;
      if (opCode == kOpMsg) {
        std::uint32_t flags = 0;
        DocRef body;
        std::vector<Sequence> seqs;
        if (!ParseMsg(msg.data(), msg.size(), flags, body, seqs)) break;
        // body and seqs point into msg, which must stay as it is until Run returns.
        if (!commands->Run(body, seqs, c.id, reply)) break;
        if (flags & kMoreToCome) continue;  // the client wants no answer
        auto out = MsgReply(nextRequestId.fetch_add(1), requestId, reply);
        if (!WriteFull(c.fd, out.data(), out.size())) break;
      } else {
        // flags, full collection name, skip, return count, query [, fields]
        const std::uint8_t* p = msg.data();
        std::size_t n = msg.size();
        if (n < 4) break;
        const void* nul = std::memchr(p + 4, 0, n - 4);
        if (!nul) break;
        std::size_t nameLen = std::size_t(static_cast<const std::uint8_t*>(nul) - (p + 4));
        std::string_view coll(reinterpret_cast<const char*>(p + 4), nameLen);
        // Flags, name, its zero, then skip and return count of four bytes each: for "admin.$cmd" 4
        // + 10 + 1 + 8 = 23.
        std::size_t off = 4 + nameLen + 1 + 8;
        // Must come before n - off, which would wrap around to a huge size.
        if (off > n) break;
        std::size_t len = DocLen(p + off, n - off);
        if (!len) break;
        if (!commands->RunLegacy(coll, DocRef{p + off, len}, c.id, reply)) break;
        auto out = QueryReply(nextRequestId.fetch_add(1), requestId, reply);
        if (!WriteFull(c.fd, out.data(), out.size())) break;
      }
      // Let go of the room a large message took.
      if (msg.capacity() > (std::size_t(1) << 20)) std::vector<std::uint8_t>().swap(msg);
    }
  }
};

Server::Server() : Server(Options{}) {}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }

// The threads use *impl_, so they must be joined before it is destroyed.
Server::~Server() { Stop(); }

bool Server::Running() const { return impl_->running.load(); }

std::string Server::SocketPath() const {
  std::lock_guard lk(impl_->stopMu);
  return impl_->path;
}

Error Server::Start(std::shared_ptr<Session> session, const std::string& socketPath) {
  std::lock_guard lk(impl_->stopMu);
  Impl& s = *impl_;
  if (s.running.load()) return Error::New("wire front already started on " + s.path);
  if (!session) return Error::New("wire front: no session to serve");
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr))
    return Error::New("socket path is empty or longer than " +
                      std::to_string(sizeof addr.sun_path - 1) + " bytes: " + socketPath);
  static const std::string kSuffix = ".sock";
  if (socketPath.size() <= kSuffix.size() ||
      socketPath.compare(socketPath.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return Error::New("socket path must end in \".sock\": " + socketPath);

  struct stat st;
  // lstat doesn't follow a symbolic link, so a link is refused as something other than a socket.
  if (::lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return Error::New("socket path exists and is not a socket: " + socketPath);
    if (Live(socketPath)) return Error::New("another server is listening on " + socketPath);
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
      return Error::New(Errno("cannot remove stale socket " + socketPath));
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::New(Errno("socket"));
  // Nobody can connect before listen(), so the file's mode is narrowed to
  // 0600 between bind and listen.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Error e = Error::New(Errno("cannot bind " + socketPath));
    ::close(fd);
    return e;
  }
  if (::chmod(socketPath.c_str(), 0600) != 0) {
    Error e = Error::New(Errno("cannot set the mode of " + socketPath));
    ::unlink(socketPath.c_str());
    ::close(fd);
    return e;
  }
  // The file is looked up again to learn the identity of the one just bound, which Stop compares
  // before it removes anything.
  if (::lstat(socketPath.c_str(), &st) != 0 || ::listen(fd, 128) != 0) {
    Error e = Error::New(Errno("cannot listen on " + socketPath));
    ::unlink(socketPath.c_str());
    ::close(fd);
    return e;
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    Error e = Error::New(Errno("eventfd"));
    ::unlink(socketPath.c_str());
    ::close(fd);
    return e;
  }
  // All of this is set before the thread starts, because AcceptLoop and the connection threads
  // read it without stopMu. running must be true by then, or ServeMessages would end at once.
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.path = socketPath;
  s.listenFd = fd;
  s.wakeFd = wake;
  s.session = std::move(session);
  s.commands = std::make_unique<detail::Commands>(s.session, s.options);
  s.running.store(true);
  try {
    s.acceptor = std::jthread([&s] { s.AcceptLoop(); });
  } catch (const std::exception& ex) {
    s.running.store(false);
    s.commands.reset();
    s.session.reset();
    ::unlink(socketPath.c_str());
    ::close(fd);
    ::close(wake);
    s.listenFd = s.wakeFd = -1;
    return Error::New(std::string("wire front: cannot start its thread: ") + ex.what());
  }
  return {};
}

void Server::Stop() {
  std::lock_guard lk(impl_->stopMu);
  Impl& s = *impl_;
  // The exchange lets one call through; later calls, or a call before any successful Start, return
  // here.
  if (!s.running.exchange(false)) return;
  // An eventfd takes an 8-byte count. Nobody reads it back, so it stays readable until closed.
  std::uint64_t one = 1;
  (void)!::write(s.wakeFd, &one, sizeof one);
  // Joined first, so that no connection can be added after the list is taken below.
  s.acceptor.join();
  ::close(s.listenFd);
  s.listenFd = -1;
  // Remove the socket file unless another one took its place meanwhile.
  struct stat st;
  if (::lstat(s.path.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino)
    ::unlink(s.path.c_str());
  // End every connection: a blocked read returns at once; a command in
  // progress finishes first.
  std::list<std::unique_ptr<Impl::Conn>> conns;
  {
    std::lock_guard ck(s.mu);
    conns.swap(s.conns);
  }
  // All are shut down before the first join, so the threads wind down side by side instead of one
  // after another.
  for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : conns) {
    c->thread.join();
    ::close(c->fd);
  }
  // Only after the joins, as the connection threads call into commands.
  s.commands->CloseAll();
  s.commands.reset();
  // Drops the server's reference without closing the session, so its owner can serve it again.
  s.session.reset();
  ::close(s.wakeFd);
  s.wakeFd = -1;
}

std::string SocketUri(const std::string& socketPath) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "mongodb://";
  // Taken as unsigned char, or bytes above 127 could be negative and index kHex out of range. Each
  // byte is encoded by itself: '/' is 0x2F and becomes "%2F".
  for (unsigned char ch : socketPath) {
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 ch == '-' || ch == '.' || ch == '_' || ch == '~';
    if (plain) {
      out += char(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace docstore::wire
