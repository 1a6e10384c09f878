// HTTP/1.1 on Boost.Beast: a few I/O threads run the sockets; every request,
// once read, is served on a worker thread of a pool that grows with the
// number of requests in progress, so a long request blocks nobody else.
// (The connections themselves are in listener_conn.h.)
#include "wendle/listener_shared.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <ctime>

#include <boost/beast/http/error.hpp>

namespace wendle::detail {

namespace listen {

namespace http = beast::http;

std::string HttpNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string NoLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Bytes free for an unprivileged writer in folder (made when missing);
// nullopt when that cannot be told.
std::optional<std::uint64_t> FreeBytes(const std::string& folder) {
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

// Parser failures that mean the client sent a malformed request (answered
// 400), as against the connection ending or timing out (closed silently).
bool Malformed(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer && ec != http::error::need_more;
}

}  // namespace listen

namespace {

using namespace listen;

// System messages start lower case in our texts ("bind: address already in use").
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

std::string AddressText(const net::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

class ListenerImpl : public Listener {
 public:
  ListenerImpl(Server& server, const ListenSettings& settings)
      : sh_(std::make_shared<Shared>(server, settings)), retry_(ioc_) {}

  ~ListenerImpl() override { Close(); }

  toolkit::Error Open(const ListenSettings& s) {
    // host:port, the host possibly in brackets.
    std::string host = s.Address, port;
    std::size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    std::uint16_t portNum = 0;
    if (!port.empty()) {
      try {
        unsigned long v = std::stoul(port);
        if (v > 65535) throw std::out_of_range("port");
        portNum = std::uint16_t(v);
      } catch (...) {
        return toolkit::Error::New("listen tcp " + s.Address + ": unknown port " + port);
      }
    }
    if (s.TLS) {
      tls_.emplace(ssl::context::tls_server);
      tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      beast::error_code ec;
      tls_->use_certificate_chain_file(s.CertificatePath, ec);
      if (ec) return toolkit::Error::New("tls: " + s.CertificatePath + ": " + ec.message());
      tls_->use_private_key_file(s.PrivateKeyPath, ssl::context::pem, ec);
      if (ec) return toolkit::Error::New("tls: " + s.PrivateKeyPath + ": " + ec.message());
    }

    beast::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    bool dualStack = false;
    if (host.empty()) {
      endpoints.emplace_back(net::ip::address_v6::any(), portNum);
      endpoints.emplace_back(net::ip::address_v4::any(), portNum);
      dualStack = true;
    } else {
      net::ip::address a = net::ip::make_address(host, ec);
      if (!ec) {
        endpoints.emplace_back(a, portNum);
      } else {
        tcp::resolver resolver(ioc_);
        auto results = resolver.resolve(host, std::to_string(portNum), ec);
        if (ec) return toolkit::Error::New("listen tcp " + s.Address + ": " + LowerFirst(ec.message()));
        for (const auto& r : results) endpoints.push_back(r.endpoint());
      }
    }
    std::string lastError = "no address";
    for (const tcp::endpoint& ep : endpoints) {
      beast::error_code e;
      tcp::acceptor acc(ioc_);
      acc.open(ep.protocol(), e);
      // Outside programs started by the server never inherit the listener
      // (one still running after the server ended would hold its port).
      if (!e) ::fcntl(acc.native_handle(), F_SETFD, FD_CLOEXEC);
      if (!e && dualStack && ep.address().is_v6()) acc.set_option(net::ip::v6_only(false), e);
      if (!e) acc.set_option(net::socket_base::reuse_address(true), e);
      if (!e) {
        acc.bind(ep, e);
        if (e) {
          lastError = "bind: " + LowerFirst(e.message());
          continue;
        }
      }
      if (!e) acc.listen(net::socket_base::max_listen_connections, e);
      if (e) {
        lastError = LowerFirst(e.message());
        continue;
      }
      acceptor_.emplace(std::move(acc));
      break;
    }
    if (!acceptor_) return toolkit::Error::New("listen tcp " + s.Address + ": " + lastError);
    port_ = acceptor_->local_endpoint().port();

    {
      std::lock_guard<std::mutex> lock(sh_->endMu);
      sh_->onConnectionEnd = [this] { ResumeAccept(); };
    }
    Accept();
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
    return {};
  }

  std::uint16_t Port() const override { return port_; }

  void Close() override {
    if (closed_.exchange(true)) return;
    {
      std::lock_guard<std::mutex> lock(sh_->endMu);
      sh_->onConnectionEnd = nullptr;
    }
    sh_->stopping.store(true);
    work_.reset();
    ioc_.stop();
    threads_.clear();
    if (acceptor_) {
      beast::error_code ec;
      acceptor_->close(ec);
    }
    sh_->pool.Stop();
  }

 private:
  // A connection ended: accepting goes on when it waited for the cap.
  void ResumeAccept() {
    {
      std::lock_guard<std::mutex> lock(acceptMu_);
      if (!paused_) return;
      paused_ = false;
    }
    net::post(ioc_, [this] { Accept(); });
  }

  void Accept() {
    if (closed_.load()) return;
    std::size_t cap = sh_->settings.MaxConnections;
    {
      std::lock_guard<std::mutex> lock(acceptMu_);
      if (cap != 0 && sh_->connections.load() >= cap) {
        // New clients wait in the listen queue until a connection ends.
        if (!capLogged_) {
          sh_->server.Log()->Warningf(
              "connection limit of %d reached: new connections wait until one ends", cap);
          capLogged_ = true;
        }
        paused_ = true;
        return;
      }
      capLogged_ = false;
    }
    acceptor_->async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket sock) {
      if (ec) {
        if (ec == net::error::operation_aborted || !acceptor_->is_open()) return;
        if (ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
            ec == net::error::no_memory) {
          // Out of descriptors: wait a little instead of trying again at once.
          if (!fdLogged_) {
            sh_->server.Log()->Warningf("accept: %s; retrying shortly", ec.message());
            fdLogged_ = true;
          }
          retry_.expires_after(std::chrono::milliseconds(200));
          retry_.async_wait([this](beast::error_code wec) {
            if (!wec) Accept();
          });
          return;
        }
      } else {
        fdLogged_ = false;
        ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
        beast::error_code rec;
        tcp::endpoint peer = sock.remote_endpoint(rec);
        std::string ip = rec ? std::string() : AddressText(peer.address());
        std::string remote;
        if (!rec) {
          remote = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
          remote += ":" + std::to_string(peer.port());
        }
        sock.set_option(tcp::no_delay(true), rec);
        if (!sh_->TakeClientSlot(ip)) {
          // One client holds its share of the connections: this one is
          // closed at once, so that it cannot keep others waiting.
          const auto now = std::chrono::steady_clock::now();
          if (now - perClientLogged_ > std::chrono::minutes(1)) {
            perClientLogged_ = now;
            sh_->server.Log()->Warningf("client %s holds %d connections: further ones are closed",
                                        ip, sh_->settings.MaxConnectionsPerClient);
          }
          sock.close(rec);
        } else {
          // A nearly full pool makes room for the new client by dropping the
          // oldest connection that has sent nothing yet: silent clients
          // cannot keep others waiting.
          const std::size_t cap = sh_->settings.MaxConnections;
          if (cap != 0 && sh_->connections.load() >= sh_->NearlyFull()) (void)sh_->DropOldestSilent();
          if (tls_) {
            ServeTls(sh_, ip, remote, std::move(sock), *tls_);
          } else {
            ServePlain(sh_, ip, remote, std::move(sock));
          }
        }
      }
      Accept();
    });
  }

  net::io_context ioc_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{
      net::make_work_guard(ioc_)};
  std::optional<ssl::context> tls_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Shared> sh_;
  net::steady_timer retry_;
  std::mutex acceptMu_;
  bool paused_ = false;
  bool capLogged_ = false;
  bool fdLogged_ = false;
  std::chrono::steady_clock::time_point perClientLogged_{};
  std::vector<std::jthread> threads_;
  std::atomic<bool> closed_{false};
};

}  // namespace

toolkit::Error Listener::Open(Server& server, const ListenSettings& settings,
                              std::unique_ptr<Listener>& out) {
  auto l = std::make_unique<ListenerImpl>(server, settings);
  if (toolkit::Error e = l->Open(settings)) return e;
  out = std::move(l);
  return {};
}

}  // namespace wendle::detail
