// HTTP/1.1 on Boost.Beast: a few I/O threads run the sockets; every request,
// once read, is served on a worker thread of a pool that grows with the
// number of requests in progress, so a long request blocks nobody else.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include "wendle/listener.h"

#include <utility>  // before Boost.Asio, whose coroutine header needs std::exchange

#include <fcntl.h>
#include <sys/statvfs.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "toolkit/memceiling.h"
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
// keep-alive requests), and for writing an answer.
constexpr auto kHeaderTimeout = std::chrono::seconds(120);
constexpr auto kWriteTimeout = std::chrono::hours(1);
// Form values of a spooled multipart body held in memory at most.
constexpr std::size_t kSpoolValueLimit = 1 << 20;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kMaxWorkers = 1024;
// After an answer given before the body was read, what the client still
// sends is read and dropped for this long (and this much) at most, so the
// answer reaches it instead of being lost to the reset that closing on
// unread bytes causes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::uint64_t kLingerBytes = std::uint64_t(64) << 20;
// A streamed body goes out in pieces of about this size.
constexpr std::size_t kStreamPiece = 64 * 1024;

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

std::string AddressText(const net::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

// Parser failures that mean the client sent a malformed request (answered
// 400), as against the connection ending or timing out (closed silently).
bool Malformed(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer && ec != http::error::need_more;
}

struct Shared {
  Shared(Server& s, const ListenSettings& ls) : server(s), settings(ls) {}
  Server& server;
  ListenSettings settings;
  WorkerPool pool;
  // Bytes of request bodies held in memory, across all connections.
  std::atomic<std::uint64_t> bodyHeld{0};
  std::atomic<std::size_t> connections{0};
  // Set when the listener closes: workers streaming a body stop waiting
  // for writes that its I/O threads will no longer make.
  std::atomic<bool> stopping{false};
  // Called when a connection ends (the acceptor may be waiting for one).
  std::mutex endMu;
  std::function<void()> onConnectionEnd;
};

// Body bytes a request holds in memory, counted against the shared budget
// until the request has been served.
class BodyCharge {
 public:
  explicit BodyCharge(std::shared_ptr<Shared> sh) : sh_(std::move(sh)) {}
  ~BodyCharge() { sh_->bodyHeld.fetch_sub(held_); }
  bool Add(std::uint64_t n) {
    std::uint64_t cap = sh_->settings.BodyMemoryBytes;
    std::uint64_t before = sh_->bodyHeld.fetch_add(n);
    if (cap != 0 && before + n > cap) {
      sh_->bodyHeld.fetch_sub(n);
      return false;
    }
    // Bodies count against the process's memory ceiling too.
    if (!lease_.Add(std::int64_t(n))) {
      sh_->bodyHeld.fetch_sub(n);
      overCeiling_ = true;
      return false;
    }
    held_ += n;
    return true;
  }
  // The last refusal was the process's memory ceiling's.
  bool OverCeiling() const { return overCeiling_; }

 private:
  std::shared_ptr<Shared> sh_;
  std::uint64_t held_ = 0;
  toolkit::MemoryLease lease_{toolkit::MemoryUse::Body};
  bool overCeiling_ = false;
};

template <class Stream>
class Conn : public std::enable_shared_from_this<Conn<Stream>> {
 public:
  static constexpr bool kTLS = !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... Args>
  Conn(std::shared_ptr<Shared> sh, std::string peerIp, std::string remote, Args&&... args)
      : stream_(std::forward<Args>(args)...),
        sh_(std::move(sh)),
        peerIp_(std::move(peerIp)),
        remote_(std::move(remote)) {
    sh_->connections.fetch_add(1);
  }

  ~Conn() {
    sh_->connections.fetch_sub(1);
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(sh_->endMu);
      f = sh_->onConnectionEnd;
    }
    if (f) f();
  }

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
    // Body limits depend on the route and the session, known only once the
    // header is in: they are applied while the body is read.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->header_limit(std::uint32_t(kHeaderLimit));
    hr_.reset();
    body_.clear();
    reader_.reset();
    charge_.reset();
    received_ = 0;
    large_ = false;
    Lowest().expires_after(kHeaderTimeout);
    auto self = this->shared_from_this();
    http::async_read_header(stream_, buffer_, *parser_,
                            [self](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) {
      if (Malformed(ec)) return SendSimple(400, "400 Bad Request");
      return Close();
    }
    auto& req = parser_->get();
    hr_ = std::make_shared<HttpRequest>();
    hr_->Method = std::string(req.method_string());
    hr_->RequestURI = std::string(req.target());
    std::string target = hr_->URL();
    std::size_t q = target.find('?');
    if (q != std::string::npos) hr_->RawQuery = target.substr(q + 1);
    // A NUL byte would cut a file name short below a static folder.
    if (!Unescape(target.substr(0, q), false, hr_->Path) ||
        hr_->Path.find('\0') != std::string::npos) {
      return SendSimple(400, "400 Bad Request");
    }
    for (const auto& f : req) {
      if (beast::iequals(f.name_string(), "REMOTE_ADDR")) continue;
      hr_->Headers.Add(std::string(f.name_string()), std::string(f.value()));
    }
    // The client's address is the connection's peer, whatever the client sends.
    hr_->Headers.Set("REMOTE_ADDR", peerIp_);
    hr_->Host = std::string(req[http::field::host]);
    hr_->RemoteAddr = remote_;
    hr_->TLS = kTLS;
    keepAlive_ = req.keep_alive();

    auto length = parser_->content_length();
    bool hasBody = parser_->chunked() || (length && *length > 0);
    if (!hasBody) return Dispatch();
    Server::BodyPolicy policy = sh_->server.BodyPolicyFor(*hr_);
    if (policy.limit == 0) {
      // No route takes a body here: answer without reading it, then close.
      keepAlive_ = false;
      return Dispatch();
    }
    if (length && *length > policy.limit) {
      if (policy.large) return SendSimple(413, sh_->server.OverLimitText());
      return SendSimple(413, "413 Request Entity Too Large");
    }
    limit_ = policy.limit;
    large_ = policy.large;
    std::string type = hr_->Headers.Get("Content-Type");
    if (policy.spool && MediaType(type, nullptr) == "multipart/form-data") {
      std::string folder = policy.spoolFolder;
      if (folder.empty()) folder = sh_->settings.SpoolFolder;
      if (folder.empty()) folder = std::filesystem::temp_directory_path().string();
      if (length) {
        std::optional<std::uint64_t> free = FreeBytes(folder);
        if (free && *length > *free) return SendSimple(507, Server::NoSpaceText(*free));
      }
      reader_ = std::make_unique<MultipartReader>(type, folder, kSpoolValueLimit);
    } else {
      charge_ = std::make_shared<BodyCharge>(sh_);
      hr_->DecodeLimit = policy.decodeLimit;
      std::weak_ptr<BodyCharge> weak = charge_;
      hr_->ChargeMemory = [weak](std::uint64_t n) {
        std::shared_ptr<BodyCharge> c = weak.lock();
        return c && c->Add(n);
      };
    }
    auto self = this->shared_from_this();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                     req.version());
      http::async_write(stream_, *cont, [self, cont](beast::error_code wec, std::size_t) {
        if (wec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    body.more = true;
    // Dropped when no byte arrives for this long.
    Lowest().expires_after(sh_->settings.BodyIdleTimeout);
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_,
                     [self](beast::error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      if (Malformed(ec)) return SendSimple(400, "400 Bad Request");
      return Close();
    }
    std::size_t got = chunk_.size() - parser_->get().body().size;
    received_ += got;
    if (received_ > limit_) {
      if (large_) return SendSimple(413, sh_->server.OverLimitText());
      return SendSimple(413, "413 Request Entity Too Large");
    }
    std::string_view piece(chunk_.data(), got);
    if (reader_) {
      // A malformed form is the handler's to answer: the rest is read and dropped.
      (void)reader_->Feed(piece);
    } else if (got > 0) {
      if (!charge_->Add(got)) {
        if (charge_->OverCeiling()) return SendSimple(503, std::string(toolkit::kOverCeilingText));
        return SendSimple(503, "503 Service Unavailable");
      }
      body_.append(piece);
    }
    if (!parser_->is_done()) return ReadBody();
    if (reader_) {
      auto m = std::make_shared<MultipartBody>();
      m->err = reader_->Finish();
      m->reader = std::move(reader_);
      hr_->SetMultipart(std::move(m));
    } else {
      hr_->SetBody(std::move(body_));
      body_ = std::string();
    }
    Dispatch();
  }

  void Dispatch() {
    auto hr = std::move(hr_);
    auto charge = std::move(charge_);
    bool keepAlive = keepAlive_;
    unsigned version = parser_->get().version();
    bool head = parser_->get().method() == http::verb::head;
    Lowest().expires_never();

    auto self = this->shared_from_this();
    sh_->pool.Submit([self, hr, charge, keepAlive, version, head]() mutable {
      auto w = std::make_shared<ResponseWriter>();
      bool ok = true;
      try {
        self->sh_->server.Serve(*hr, *w);
      } catch (const std::exception& e) {
        ok = false;
        self->sh_->server.Log()->Errorf("%s %s Error: request ended by a failure: %s",
                                        self->sh_->server.LogURL(*hr),
                                        hr->RemoteAddr, std::string(e.what()));
      } catch (...) {
        ok = false;
        self->sh_->server.Log()->Errorf("%s %s Error: request ended by a failure",
                                        self->sh_->server.LogURL(*hr),
                                        hr->RemoteAddr);
      }
      // The body's memory is free once the handler is done with it.
      hr.reset();
      charge.reset();
      toolkit::ReturnFreeMemory();
      if (ok && w->Streamed()) return self->SendStreamed(*w, keepAlive, version, head);
      // An answer built whole is held until it is handed to the connection;
      // one the process has no room for is answered with the refusal.
      auto answer = std::make_shared<toolkit::MemoryLease>(toolkit::MemoryUse::Answer);
      if (ok && !answer->Add(std::int64_t(w->Body().size()))) {
        auto refusal = std::make_shared<ResponseWriter>();
        WriteText(*refusal, 503, toolkit::kOverCeilingText);
        w = std::move(refusal);
      }
      net::post(self->stream_.get_executor(), [self, w, answer, ok, keepAlive, version, head] {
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
    SecurityHeaders(res);
  }

  // On every answer: no framing (unless the handler allowed its own pages
  // to), no type guessing, no full URL (with its
  // query) sent to other sites, and the content policy (a rendered page sets
  // its own, listing its inline scripts; see ContentSecurityPolicy).
  template <class Msg>
  static void SecurityHeaders(Msg& res) {
    if (res.find("Content-Security-Policy") == res.end()) {
      res.set("Content-Security-Policy", ContentSecurityPolicy());
    }
    if (res.find("X-Frame-Options") == res.end()) res.set("X-Frame-Options", "DENY");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "same-origin");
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

  // Runs fn(done) on the connection's executor and waits (on this worker)
  // until it calls done; false when it failed or the listener closes.
  bool Await(std::function<void(std::function<void(bool)>)> fn) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> f = done->get_future();
    auto self = this->shared_from_this();
    net::post(stream_.get_executor(), [self, fn = std::move(fn), done] {
      fn([done](bool ok) { done->set_value(ok); });
    });
    while (f.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (sh_->stopping.load()) return false;
    }
    return f.get();
  }

  // A streamed body (ResponseWriter::SetStreamBody), on the worker that
  // served the request: the header, then the producer's pieces, each
  // written before the producer goes on (so that a slow reader holds the
  // producer back instead of the answer piling up in memory).
  void SendStreamed(ResponseWriter& w, bool keepAlive, unsigned version, bool head) {
    w.Finish();
    auto res = std::make_shared<http::response<http::empty_body>>();
    res->result(unsigned(w.Status()));
    res->version(version);
    FillHeaders(*res, w.SentHeaders());
    const bool chunked = version >= 11 && !head;
    if (chunked) {
      res->chunked(true);
    } else if (!head) {
      keepAlive = false;  // HTTP/1.0: the end of the connection ends the body
    }
    res->keep_alive(keepAlive);
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
    auto self = this->shared_from_this();
    bool ok = Await([self, res, sr](std::function<void(bool)> done) {
      self->Lowest().expires_after(kWriteTimeout);
      http::async_write_header(self->stream_, *sr, [done, res, sr](beast::error_code ec, std::size_t) {
        done(!ec);
      });
    });
    std::string pending;
    auto flush = [&]() {
      if (pending.empty()) return true;
      auto piece = std::make_shared<std::string>(std::move(pending));
      pending = std::string();
      return Await([self, piece, chunked](std::function<void(bool)> done) {
        self->Lowest().expires_after(kWriteTimeout);
        auto after = [done, piece](beast::error_code ec, std::size_t) { done(!ec); };
        if (chunked) {
          net::async_write(self->stream_, http::make_chunk(net::buffer(*piece)), after);
        } else {
          net::async_write(self->stream_, net::buffer(*piece), after);
        }
      });
    };
    if (ok && !head && !Bodyless(w.Status())) {
      bool open = true;
      ResponseWriter::Send send = [&](std::string_view data) {
        if (!open) return false;
        pending.append(data);
        if (pending.size() >= kStreamPiece) open = flush();
        return open;
      };
      bool whole = false;
      try {
        whole = w.Stream()(send);
      } catch (...) {
        whole = false;
      }
      ok = whole && open && flush();
      if (ok && chunked) {
        ok = Await([self](std::function<void(bool)> done) {
          self->Lowest().expires_after(kWriteTimeout);
          net::async_write(self->stream_, http::make_chunk_last(),
                           [done](beast::error_code ec, std::size_t) { done(!ec); });
        });
      }
    }
    net::post(stream_.get_executor(), [self, ok, keepAlive] {
      if (!ok) return self->Abort();
      if (keepAlive) return self->Read();
      self->Close();
    });
  }

  // Ends the connection at once (a reset): an answer cut short must not
  // read as a whole one.
  void Abort() {
    beast::error_code ec;
    Lowest().socket().set_option(tcp::socket::linger(true, 0), ec);
    Lowest().socket().close(ec);
  }

  // An answer of the connection itself; the connection closes after it.
  void SendSimple(int status, std::string_view text, bool keepAlive = false) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->result(unsigned(status));
    res->version(11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::date, HttpNow());
    SecurityHeaders(*res);
    res->body() = std::string(text) + "\n";
    res->prepare_payload();
    res->keep_alive(keepAlive);
    Write(res);
  }

  template <class Msg>
  void Write(std::shared_ptr<Msg> res) {
    Lowest().expires_after(kWriteTimeout);
    auto self = this->shared_from_this();
    bool close = res->need_eof();
    http::async_write(stream_, *res, [self, res, close](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!close) return self->Read();
      if constexpr (!kTLS) {
        if (self->parser_ && self->parser_->is_header_done() && !self->parser_->is_done()) {
          return self->Linger();
        }
      }
      self->Close();
    });
  }

  // The answer went out before the body was read: the client may still be
  // sending it (most do not wait for an early answer).
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    lingerEnd_ = std::chrono::steady_clock::now() + kLingerTime;
    lingered_ = 0;
    LingerRead();
  }

  void LingerRead() {
    if (lingered_ >= kLingerBytes) return;  // dropping the connection closes it
    Lowest().expires_at(lingerEnd_);
    auto self = this->shared_from_this();
    Lowest().async_read_some(net::buffer(chunk_), [self](beast::error_code ec, std::size_t n) {
      if (ec) return;
      self->lingered_ += n;
      self->LingerRead();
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
  std::shared_ptr<Shared> sh_;
  std::string peerIp_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::array<char, 64 * 1024> chunk_{};
  std::shared_ptr<HttpRequest> hr_;
  bool keepAlive_ = false;
  std::uint64_t limit_ = 0;
  bool large_ = false;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point lingerEnd_;
  std::uint64_t lingered_ = 0;
  std::string body_;
  std::unique_ptr<MultipartReader> reader_;
  std::shared_ptr<BodyCharge> charge_;
};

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
      // Outside programs started by the server never inherit the listener.
      ::fcntl(acc.native_handle(), F_SETFD, FD_CLOEXEC);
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
  std::shared_ptr<Shared> sh_;
  net::steady_timer retry_;
  std::mutex acceptMu_;
  bool paused_ = false;
  bool capLogged_ = false;
  bool fdLogged_ = false;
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
