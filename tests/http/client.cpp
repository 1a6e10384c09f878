// A blocking HTTP client with some socket helpers, for tests that talk to servers on this machine.
// Do and DoAt connect and then pass the stream to Exchange, which sends one request and reads one
// response, while Raw sends its bytes exactly as given. Their connect, write and read failures
// come back as a Reply whose error text starts with the failed step. Nothing is shared between
// calls, as each opens its own connection. The macro must come before any Beast header, since it
// selects std::string_view as Beast's string view type.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include <utility>  // before Boost.Asio, whose coroutine header needs std::exchange

#include "client.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace testhttp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// A template so that the same code serves the plain and the TLS stream; the caller must have
// connected it, and finished the handshake for TLS.
template <class Stream>
Reply Exchange(Stream& stream, const Request& req) {
  Reply out;
  http::request<http::string_body> r;
  r.method_string(req.method);
  r.target(req.target);
  r.version(11);
  r.set(http::field::host, "127.0.0.1");
  // insert adds a field where set would replace it, so a header name listed twice is sent twice.
  for (const auto& [k, v] : req.headers) r.insert(k, v);
  r.body() = req.body;
  // Sets Content-Length. POST and PUT get it even with an empty body, as a length of 0, while a
  // GET without a body goes out without the field.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") r.prepare_payload();
  r.keep_alive(false);
  beast::error_code ec;
  http::write(stream, r, ec);
  if (ec) {
    out.error = "write: " + ec.message();
    return out;
  }
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Raises the limit to 4 GiB, because Beast's default for responses is far lower and would turn a
  // large download into a read error.
  parser.body_limit(std::uint64_t(1) << 32);
  // A HEAD response may announce a length but carries no body; without this the read would wait
  // for bytes that don't come.
  parser.skip(req.method == "HEAD");
  http::read(stream, buf, parser, ec);
  if (ec) {
    out.error = "read: " + ec.message();
    return out;
  }
  auto res = parser.release();
  out.status = int(res.result_int());
  // One entry per header line, so repeated fields such as Set-Cookie stay separate and in order.
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  return out;
}

}  // namespace

// Returns the first match, ignoring case. An empty result means either an absent or an empty
// header; Has tells the two apart.
std::string Reply::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Reply::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) out.push_back(v);
  }
  return out;
}

bool Reply::Has(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return true;
  }
  return false;
}

Reply Do(std::uint16_t port, const Request& req, bool tls) {
  net::io_context ioc;
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
  beast::error_code ec;
  if (!tls) {
    beast::tcp_stream stream(ioc);
    stream.connect(ep, ec);
    if (ec) return Reply{0, {}, {}, "connect: " + ec.message()};
    return Exchange(stream, req);
  }
  net::ssl::context ctx(net::ssl::context::tls_client);
  ctx.set_verify_mode(net::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  beast::get_lowest_layer(stream).connect(ep, ec);
  if (ec) return Reply{0, {}, {}, "connect: " + ec.message()};
  // The handshake runs over the TCP connection, so it has to follow the connect.
  stream.handshake(net::ssl::stream_base::client, ec);
  if (ec) return Reply{0, {}, {}, "handshake: " + ec.message()};
  return Exchange(stream, req);
}

Reply DoAt(const std::string& ip, std::uint16_t port, const Request& req) {
  net::io_context ioc;
  beast::error_code ec;
  // The error code overload turns a malformed address into a Reply with an "address: " error
  // instead of an exception.
  net::ip::address a = net::ip::make_address(ip, ec);
  if (ec) return Reply{0, {}, {}, "address: " + ec.message()};
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(a, port), ec);
  if (ec) return Reply{0, {}, {}, "connect: " + ec.message()};
  return Exchange(stream, req);
}

// Bypasses the request serializer, so a test can send input that Exchange could not produce. The
// response is read without Exchange's raised body limit and without its HEAD handling.
Reply Raw(std::uint16_t port, const std::string& bytes) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return Reply{0, {}, {}, "connect: " + ec.message()};
  net::write(stream, net::buffer(bytes), ec);
  if (ec) return Reply{0, {}, {}, "write: " + ec.message()};
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res, ec);
  if (ec) return Reply{0, {}, {}, "read: " + ec.message()};
  Reply out;
  out.status = int(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  return out;
}

Reply Get(std::uint16_t port, const std::string& target,
          std::vector<std::pair<std::string, std::string>> headers) {
  Request r;
  r.target = target;
  r.headers = std::move(headers);
  return Do(port, r);
}

std::string SetCookieLine(const Reply& r, const std::string& name) {
  for (const std::string& line : r.Headers("Set-Cookie")) {
    // Including "=" in the prefix keeps a search for "sid" from matching a cookie named "sid2".
    if (line.rfind(name + "=", 0) == 0) return line;
  }
  return {};
}

std::string SetCookieValue(const Reply& r, const std::string& name) {
  std::string line = SetCookieLine(r, name);
  if (line.empty()) return {};
  std::string v = line.substr(name.size() + 1);
  // Cuts off the attributes: "sid=abc; Path=/" gives "abc". Without a semicolon find returns npos
  // and the whole rest is kept.
  return v.substr(0, v.find(';'));
}

std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return {};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Truncated or empty input ends here too: once no progress is possible inflate returns
    // Z_BUF_ERROR, and the partial output is dropped.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return {};
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

std::uint16_t FreePort() {
  net::io_context ioc;
  // Port 0 lets the system pick a free port. The acceptor closes on return, so the caller can bind
  // the port, but it is not reserved.
  tcp::acceptor acc(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acc.local_endpoint().port();
}

bool Accepts(std::uint16_t port) {
  net::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // Interfaces may come without an address, so the pointer is checked before the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    // address_v4 takes the number in host byte order, while the structure holds it in network
    // order.
    net::ip::address_v4 a(ntohl(sin->sin_addr.s_addr));
    if (!a.is_loopback() && !a.is_unspecified()) found = a.to_string();
  }
  freeifaddrs(list);
  return found;
}

std::vector<TcpSocket> TcpSockets() {
  std::vector<TcpSocket> out;
  auto port = [](const std::string& address) {
    const std::size_t colon = address.rfind(':');
    return colon == std::string::npos ? std::uint16_t(0)
                                      : std::uint16_t(std::stoul(address.substr(colon + 1), nullptr, 16));
  };
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // If a table can't be opened, for example without IPv6, the reads fail and it adds no entries.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      // Column 9, the inode, is the last one used, so a line needs at least ten. Columns 1 to 3
      // are the local address, the remote address and the state.
      if (f.size() < 10) continue;
      out.push_back(TcpSocket{port(f[1]), port(f[2]), f[3], f[9]});
    }
  }
  return out;
}

}  // namespace testhttp
