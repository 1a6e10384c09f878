// The connections of the HTTP/1.1 listener (internal to the listener:
// included only by the two units that compile Conn, one for each kind of
// stream, so that Beast's HTTP templates are compiled in these two units alone
// and the two in parallel).
#pragma once

#include "wendle/listener_shared.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <span>

namespace wendle::detail::listen {

namespace http = beast::http;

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
    sh_->RemoveSilent(silentId_);
    sh_->ReleaseClientSlot(peerIp_);  // taken when the connection was accepted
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
    // Silent until its first byte: dropped first when the pool is nearly full.
    std::weak_ptr<Conn> weak = self;
    silentId_ = sh_->AddSilent([weak] {
      if (auto c = weak.lock()) {
        net::post(c->stream_.get_executor(), [c] {
          beast::error_code ec;
          c->Lowest().socket().close(ec);
        });
      }
    });
    net::dispatch(stream_.get_executor(), [self] {
      if constexpr (kTLS) {
        // The handshake is the client's first bytes.
        self->Lowest().expires_after(self->sh_->settings.HeaderDeadline);
        self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
          if (ec) return;
          self->Spoke();
          self->Read();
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
    spoolBlock_.reset();
    charge_.reset();
    received_ = 0;
    large_ = false;
    // Bytes of the next request already read: its header has begun.
    if (buffer_.size() > 0) return ReadHeader();
    // A client between keep-alive requests may wait long for the next
    // one's first byte; a connection that never sent one has no more time
    // than a header has, and once the byte comes the header has a short
    // deadline, so that neither a silent client nor one sending a header
    // bit by bit holds a connection for long.
    if (silentId_ != 0) {
      Lowest().expires_after(sh_->settings.HeaderDeadline);
    } else {
      Lowest().expires_after(kHeaderTimeout);
    }
    auto self = this->shared_from_this();
    stream_.async_read_some(buffer_.prepare(16 * 1024), [self](beast::error_code ec, std::size_t n) {
      if (ec) return self->OnHeader(ec);
      self->Spoke();
      self->buffer_.commit(n);
      self->ReadHeader();
    });
  }

  // The first byte came: no longer silent.
  void Spoke() {
    sh_->RemoveSilent(silentId_);
    silentId_ = 0;
  }

  void ReadHeader() {
    Lowest().expires_after(sh_->settings.HeaderDeadline);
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

  // Where a body is read to: a large block for a form spooled to disk (so
  // that it is scanned and written in large pieces), the connection's own
  // small one otherwise.
  std::span<char> BodyBlock() {
    if (!reader_) return std::span<char>(chunk_.data(), chunk_.size());
    if (!spoolBlock_) spoolBlock_ = std::make_unique<char[]>(kSpoolReadBlock);
    return std::span<char>(spoolBlock_.get(), kSpoolReadBlock);
  }

  void ReadBody() {
    // The socket is read in pieces of what the buffer has room for: room
    // for large pieces while a body comes (given back once it is in).
    if (buffer_.capacity() < kBodyReadRoom) buffer_.reserve(kBodyReadRoom);
    auto& body = parser_->get().body();
    const std::span<char> block = BodyBlock();
    body.data = block.data();
    body.size = block.size();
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
    const std::span<char> block = BodyBlock();
    std::size_t got = block.size() - parser_->get().body().size;
    received_ += got;
    if (received_ > limit_) {
      if (large_) return SendSimple(413, sh_->server.OverLimitText());
      return SendSimple(413, "413 Request Entity Too Large");
    }
    std::string_view piece(block.data(), got);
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
    spoolBlock_.reset();
    buffer_.shrink_to_fit();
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
      toolkit::SettleAfterWork();
      if (ok && w->Streamed()) return self->SendStreamed(*w, keepAlive, version, head);
      // An answer built whole is charged as it grows, and held until it is
      // handed to the connection; one the process had no room for is
      // answered with the refusal.
      auto answer = w->Charge();
      if (ok && w->OverCeiling()) {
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
    // What the producer held (the rows of a long answer) is let go now, and
    // the memory settled as after any other piece of work: the settling
    // before the stream ran came while it was all still held.
    w.SetStreamBody({});
    toolkit::SettleAfterWork();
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
    Lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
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
  static constexpr std::size_t kSpoolReadBlock = std::size_t(1) << 20;
  static constexpr std::size_t kBodyReadRoom = std::size_t(64) << 10;
  std::unique_ptr<char[]> spoolBlock_;  // BodyBlock's large block, while a form is read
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
  // Its place among the silent connections while it has sent no byte (0 after).
  std::uint64_t silentId_ = 0;
};

}  // namespace wendle::detail::listen
