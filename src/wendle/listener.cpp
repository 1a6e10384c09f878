// HTTP/1.1 on Boost.Beast: a few I/O threads run the sockets; every request,
// once read, is served on a worker thread of a pool that grows with the
// number of requests in progress, so a long request blocks nobody else.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include "wendle/listener.h"

#include <utility>  // before Boost.Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "wendle/http.h"
#include "wendle/server.h"

namespace wendle::detail {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Idle time allowed before a request's header arrives (also between
// keep-alive requests), and for reading a body or writing an answer.
constexpr auto kHeaderTimeout = std::chrono::seconds(120);
constexpr auto kTransferTimeout = std::chrono::hours(1);
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kMaxWorkers = 1024;

// Worker threads for request handlers. A new thread starts whenever more
// requests wait than threads are idle; threads are kept for later requests.
class WorkerPool {
 public:
  void Submit(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    q_.push_back(std::move(f));
    if (q_.size() > idle_ && threads_.size() < kMaxWorkers) {
      threads_.emplace_back([this] { Loop(); });
    }
    cv_.notify_one();
  }

  void Stop() {
    std::vector<std::jthread> threads;
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      dropped.swap(q_);
      threads.swap(threads_);
    }
    cv_.notify_all();
    threads.clear();  // joins; requests in progress finish first
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !q_.empty(); });
      --idle_;
      if (stopping_) return;
      std::function<void()> f = std::move(q_.front());
      q_.pop_front();
      lock.unlock();
      f();
      f = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  std::vector<std::jthread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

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

struct Shared {
  Server& server;
  std::uint64_t maxBody;
  WorkerPool pool;
};

template <class Stream>
class Conn : public std::enable_shared_from_this<Conn<Stream>> {
 public:
  static constexpr bool kTLS = !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... Args>
  Conn(Shared& sh, std::string peerIp, std::string remote, Args&&... args)
      : stream_(std::forward<Args>(args)...),
        sh_(sh),
        peerIp_(std::move(peerIp)),
        remote_(std::move(remote)) {}

  void Run() {
    auto self = this->shared_from_this();
    net::dispatch(stream_.get_executor(), [self] {
      if constexpr (kTLS) {
        self->Lowest().expires_after(kHeaderTimeout);
        self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
          if (!ec) self->Read();
        });
      } else {
        self->Read();
      }
    });
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void Read() {
    parser_.emplace();
    parser_->body_limit(sh_.maxBody);
    parser_->header_limit(std::uint32_t(kHeaderLimit));
    Lowest().expires_after(kHeaderTimeout);
    auto self = this->shared_from_this();
    http::async_read_header(stream_, buffer_, *parser_,
                            [self](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::body_limit) return SendSimple(413, "413 Request Entity Too Large");
    if (ec) return Close();
    auto self = this->shared_from_this();
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                     parser_->get().version());
      http::async_write(stream_, *cont, [self, cont](beast::error_code wec, std::size_t) {
        if (wec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    Lowest().expires_after(kTransferTimeout);
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_,
                     [self](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::body_limit) return SendSimple(413, "413 Request Entity Too Large");
    if (ec) return Close();
    http::request<http::string_body> req = parser_->release();
    auto hr = std::make_shared<HttpRequest>();
    hr->Method = std::string(req.method_string());
    hr->RequestURI = std::string(req.target());
    std::string target = hr->URL();
    std::size_t q = target.find('?');
    if (q != std::string::npos) hr->RawQuery = target.substr(q + 1);
    // A NUL byte would cut a file name short below a static folder.
    if (!Unescape(target.substr(0, q), false, hr->Path) ||
        hr->Path.find('\0') != std::string::npos) {
      return SendSimple(400, "400 Bad Request", req.keep_alive());
    }
    for (const auto& f : req) {
      if (beast::iequals(f.name_string(), "REMOTE_ADDR")) continue;
      hr->Headers.Add(std::string(f.name_string()), std::string(f.value()));
    }
    // The client's address is the connection's peer, whatever the client sends.
    hr->Headers.Set("REMOTE_ADDR", peerIp_);
    hr->Host = std::string(req[http::field::host]);
    hr->RemoteAddr = remote_;
    hr->TLS = kTLS;
    hr->SetBody(std::move(req.body()));
    bool keepAlive = req.keep_alive();
    unsigned version = req.version();
    bool head = req.method() == http::verb::head;

    auto self = this->shared_from_this();
    sh_.pool.Submit([self, hr, keepAlive, version, head] {
      auto w = std::make_shared<ResponseWriter>();
      bool ok = true;
      try {
        self->sh_.server.Serve(*hr, *w);
      } catch (const std::exception& e) {
        ok = false;
        self->sh_.server.Log()->Errorf("%s %s Error: request ended by a failure: %s", hr->URL(),
                                       hr->RemoteAddr, std::string(e.what()));
      } catch (...) {
        ok = false;
        self->sh_.server.Log()->Errorf("%s %s Error: request ended by a failure", hr->URL(),
                                       hr->RemoteAddr);
      }
      net::post(self->stream_.get_executor(), [self, w, ok, keepAlive, version, head] {
        if (!ok) return self->Close();
        self->Send(*w, keepAlive, version, head);
      });
    });
  }

  template <class Msg>
  void FillHeaders(Msg& res, const Header& h) {
    for (const auto& [k, v] : h.items()) {
      if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Transfer-Encoding") ||
          beast::iequals(k, "Connection")) {
        continue;
      }
      res.insert(NoLineBreaks(k), NoLineBreaks(v));
    }
    if (!h.Has("Date")) res.set(http::field::date, HttpNow());
  }

  static bool Bodyless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

  void Send(ResponseWriter& w, bool keepAlive, unsigned version, bool head) {
    w.Finish();
    const Header& h = w.SentHeaders();
    int status = w.Status();
    if (!w.FilePath().empty() && !head && !Bodyless(status)) {
      http::file_body::value_type body;
      beast::error_code ec;
      body.open(w.FilePath().c_str(), beast::file_mode::scan, ec);
      if (!ec) {
        auto res = std::make_shared<http::response<http::file_body>>();
        res->result(unsigned(status));
        res->version(version);
        FillHeaders(*res, h);
        res->body() = std::move(body);
        res->prepare_payload();
        res->keep_alive(keepAlive);
        return Write(res);
      }
      return SendSimple(404, "404 page not found", keepAlive);
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    res->result(unsigned(status));
    res->version(version);
    FillHeaders(*res, h);
    std::string& body = w.MutableBody();
    if (!h.Has("Content-Type") && !body.empty()) {
      res->set(http::field::content_type, DetectContentType(body));
    }
    if (Bodyless(status)) {
      // no body, no length
    } else if (head) {
      res->content_length(w.FilePath().empty() ? body.size() : w.FileSize());
    } else {
      res->body() = std::move(body);
      res->prepare_payload();
    }
    res->keep_alive(keepAlive);
    Write(res);
  }

  void SendSimple(int status, std::string_view text, bool keepAlive = false) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->result(unsigned(status));
    res->version(11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::date, HttpNow());
    res->body() = std::string(text) + "\n";
    res->prepare_payload();
    res->keep_alive(keepAlive);
    Write(res);
  }

  template <class Msg>
  void Write(std::shared_ptr<Msg> res) {
    Lowest().expires_after(kTransferTimeout);
    auto self = this->shared_from_this();
    bool close = res->need_eof();
    http::async_write(stream_, *res, [self, res, close](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (close) return self->Close();
      self->Read();
    });
  }

  void Close() {
    if constexpr (kTLS) {
      Lowest().expires_after(std::chrono::seconds(5));
      auto self = this->shared_from_this();
      stream_.async_shutdown([self](beast::error_code) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  Stream stream_;
  Shared& sh_;
  std::string peerIp_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

class ListenerImpl : public Listener {
 public:
  ListenerImpl(Server& server, std::uint64_t maxBody) : sh_{server, maxBody, {}} {}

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

    Accept();
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
    return {};
  }

  std::uint16_t Port() const override { return port_; }

  void Close() override {
    if (closed_.exchange(true)) return;
    work_.reset();
    ioc_.stop();
    threads_.clear();
    if (acceptor_) {
      beast::error_code ec;
      acceptor_->close(ec);
    }
    sh_.pool.Stop();
  }

 private:
  void Accept() {
    acceptor_->async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket sock) {
      if (ec) {
        if (ec == net::error::operation_aborted || !acceptor_->is_open()) return;
      } else {
        beast::error_code rec;
        tcp::endpoint peer = sock.remote_endpoint(rec);
        std::string ip = rec ? std::string() : AddressText(peer.address());
        std::string remote;
        if (!rec) {
          remote = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
          remote += ":" + std::to_string(peer.port());
        }
        sock.set_option(tcp::no_delay(true), rec);
        if (tls_) {
          std::make_shared<Conn<beast::ssl_stream<beast::tcp_stream>>>(sh_, ip, remote,
                                                                        std::move(sock), *tls_)
              ->Run();
        } else {
          std::make_shared<Conn<beast::tcp_stream>>(sh_, ip, remote, std::move(sock))->Run();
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
  Shared sh_;
  std::vector<std::jthread> threads_;
  std::atomic<bool> closed_{false};
};

}  // namespace

toolkit::Error Listener::Open(Server& server, const ListenSettings& settings,
                              std::unique_ptr<Listener>& out) {
  auto l = std::make_unique<ListenerImpl>(server, settings.MaxBodyBytes);
  if (toolkit::Error e = l->Open(settings)) return e;
  out = std::move(l);
  return {};
}

}  // namespace wendle::detail
