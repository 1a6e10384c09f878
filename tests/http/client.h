// A small HTTP/1.1 client for the whole-system tests (one request per
// connection, plain or TLS without certificate checks).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testhttp {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // set when the exchange failed

  // The first value of a header (names compared without letter case).
  std::string Header(const std::string& name) const;
  std::vector<std::string> Headers(const std::string& name) const;
  bool Has(const std::string& name) const;
};

struct Request {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Reply Do(std::uint16_t port, const Request& req, bool tls = false);
// The same to another address of this machine.
Reply DoAt(const std::string& ip, std::uint16_t port, const Request& req);
// Sends the bytes as they are and reads one answer.
Reply Raw(std::uint16_t port, const std::string& bytes);
Reply Get(std::uint16_t port, const std::string& target,
          std::vector<std::pair<std::string, std::string>> headers = {});

// The value of the cookie named name in the reply's Set-Cookie headers.
std::string SetCookieValue(const Reply& r, const std::string& name);
// The whole Set-Cookie header of that cookie.
std::string SetCookieLine(const Reply& r, const std::string& name);

// Decompresses a gzip body; empty on failure.
std::string Gunzip(const std::string& data);

// A free loopback port (bound and released).
std::uint16_t FreePort();
// Whether something accepts connections on 127.0.0.1:port.
bool Accepts(std::uint16_t port);

// A socket of the kernel's TCP tables (/proc/net/tcp and /proc/net/tcp6):
// its own and its peer's port, its state as the table writes it ("0A"
// listening, "01" established, "06" time-wait) and its inode.
struct TcpSocket {
  std::uint16_t localPort = 0;
  std::uint16_t remotePort = 0;
  std::string state;
  std::string inode;
};
// Every TCP socket of this machine, IPv4 and IPv6.
std::vector<TcpSocket> TcpSockets();

// An IPv4 address of this machine outside 127.0.0.0/8; empty when there is none.
std::string NonLoopbackAddress();

}  // namespace testhttp
