// What the HTTP/1.1 listener and its connections share (internal to the
// listener: included only by listener.cpp and listener_conn.h).
#pragma once

#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include "wendle/listener.h"

#include <utility>  // before Boost.Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/error.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "toolkit/memceiling.h"
#include "wendle/http.h"
#include "wendle/server.h"

namespace wendle::detail::listen {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// Idle time allowed between keep-alive requests, and for writing an answer.
// A connection that has sent no byte yet has ListenSettings::HeaderDeadline
// for its first one, as a header has for its rest once begun.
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

std::string HttpNow();
std::string NoLineBreaks(std::string_view s);

// Bytes free for an unprivileged writer in folder (made when missing);
// nullopt when that cannot be told.
std::optional<std::uint64_t> FreeBytes(const std::string& folder);

// Parser failures that mean the client sent a malformed request (answered
// 400), as against the connection ending or timing out (closed silently).
bool Malformed(const beast::error_code& ec);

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
  // Open connections per client address, for MaxConnectionsPerClient.
  std::mutex clientsMu;
  std::unordered_map<std::string, std::size_t> perClient;
  // A connection of this client may be served (and is counted until
  // ReleaseClientSlot); an unknown address is not counted.
  bool TakeClientSlot(const std::string& ip) {
    const std::size_t cap = settings.MaxConnectionsPerClient;
    if (cap == 0 || ip.empty()) return true;
    std::lock_guard<std::mutex> lock(clientsMu);
    std::size_t& n = perClient[ip];
    if (n >= cap) return false;
    ++n;
    return true;
  }
  void ReleaseClientSlot(const std::string& ip) {
    if (settings.MaxConnectionsPerClient == 0 || ip.empty()) return;
    std::lock_guard<std::mutex> lock(clientsMu);
    auto it = perClient.find(ip);
    if (it != perClient.end() && --it->second == 0) perClient.erase(it);
  }
  // Called when a connection ends (the acceptor may be waiting for one).
  std::mutex endMu;
  std::function<void()> onConnectionEnd;

  // The connections that have sent no byte yet, oldest first, each with
  // what drops it: when the pool is nearly full they go first.
  std::mutex silentMu;
  std::uint64_t silentNext = 0;
  std::map<std::uint64_t, std::function<void()>> silent;
  std::uint64_t AddSilent(std::function<void()> drop) {
    std::lock_guard<std::mutex> lock(silentMu);
    silent.emplace(++silentNext, std::move(drop));
    return silentNext;
  }
  void RemoveSilent(std::uint64_t id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> lock(silentMu);
    silent.erase(id);
  }
  // Drops the oldest silent connection; false when there is none.
  bool DropOldestSilent() {
    std::function<void()> drop;
    {
      std::lock_guard<std::mutex> lock(silentMu);
      if (silent.empty()) return false;
      drop = std::move(silent.begin()->second);
      silent.erase(silent.begin());
    }
    drop();
    return true;
  }
  // Open connections from which silent ones are dropped for new ones: nine
  // tenths of MaxConnections (the whole of a cap below ten).
  std::size_t NearlyFull() const { return settings.MaxConnections - settings.MaxConnections / 10; }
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

// Serves a connection accepted on the listener, in plain TCP
// (listener_plain.cpp) or in TLS with the listener's context
// (listener_tls.cpp), until it ends.
void ServePlain(std::shared_ptr<Shared> sh, std::string peerIp, std::string remote, tcp::socket sock);
void ServeTls(std::shared_ptr<Shared> sh, std::string peerIp, std::string remote, tcp::socket sock,
              ssl::context& tls);

}  // namespace wendle::detail::listen
