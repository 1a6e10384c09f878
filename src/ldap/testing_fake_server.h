// A scripted directory peer for the client's tests: listens on a loopback
// port, accepts one connection, reads requests as BER packets and writes the
// responses a test gives it. Test-only; not part of the library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "asn1ber/ber.h"

namespace ldap::testing {

class FakeServer {
 public:
  FakeServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~FakeServer() {
    CloseClient();
    if (listen_ >= 0) ::close(listen_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // Waits (up to 5 s) for the client to connect.
  bool Accept() {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

  // The next request (null when the client closed or 5 s passed).
  std::unique_ptr<asn1ber::Packet> Read() {
    SocketReader r(client_);
    auto res = asn1ber::ReadPacket(r);
    return res.err ? nullptr : std::move(res.value);
  }

  // True when nothing arrives within the given time.
  bool Silent(int ms) {
    pollfd p{client_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

  void SendRaw(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += std::size_t(n);
    }
  }
  void Send(const asn1ber::Packet& p) { SendRaw(p.Bytes()); }

  void CloseClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

  // ---- response builders ----

  static asn1ber::Packet Envelope(std::int64_t id, asn1ber::Packet op) {
    using namespace asn1ber;
    Packet env = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
    env.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, id, ""));
    env.AppendChild(std::move(op));
    return env;
  }
  // An LDAPResult-shaped operation with the given application tag.
  static asn1ber::Packet Result(std::uint64_t tag, int code, const std::string& text) {
    using namespace asn1ber;
    Packet op = Encode(ClassApplication, TypeConstructed, tag, {}, "");
    op.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagEnumerated, code, ""));
    op.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "", ""));
    op.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, text, ""));
    return op;
  }
  static asn1ber::Packet EntryOp(const std::string& dn,
                                 const std::vector<std::pair<std::string, std::vector<std::string>>>& attrs) {
    using namespace asn1ber;
    Packet op = Encode(ClassApplication, TypeConstructed, 4, {}, "");
    op.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, dn, ""));
    Packet list = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
    for (const auto& [name, values] : attrs) {
      Packet a = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
      a.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, name, ""));
      Packet set = Encode(ClassUniversal, TypeConstructed, TagSet, {}, "");
      for (const auto& v : values) {
        set.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, v, ""));
      }
      a.AppendChild(std::move(set));
      list.AppendChild(std::move(a));
    }
    op.AppendChild(std::move(list));
    return op;
  }
  // A response paging control: size and cookie.
  static asn1ber::Packet PagingControls(int size, const std::string& cookie) {
    using namespace asn1ber;
    Packet controls = Encode(ClassContext, TypeConstructed, 0, {}, "");
    Packet control = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
    control.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString,
                                  "1.2.840.113556.1.4.319", ""));
    Packet inner = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
    inner.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, size, ""));
    inner.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, cookie, ""));
    control.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, inner.Bytes(), ""));
    controls.AppendChild(std::move(control));
    return controls;
  }

 private:
  class SocketReader : public asn1ber::ByteReader {
   public:
    explicit SocketReader(int fd) : fd_(fd) {}
    std::size_t Read(char* buf, std::size_t n, toolkit::Error& err) override {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) {
        err = toolkit::Error::New("fake server: read timeout");
        return 0;
      }
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got < 0) err = toolkit::Error::New("fake server: read failed");
      return got > 0 ? std::size_t(got) : 0;
    }

   private:
    int fd_;
  };

  int listen_ = -1;
  int client_ = -1;
  int port_ = 0;
};

}  // namespace ldap::testing
