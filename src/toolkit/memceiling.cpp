#include "toolkit/memceiling.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "toolkit/allocator.h"

namespace toolkit {

namespace {

std::atomic<std::int64_t> g_ceiling{DefaultMemoryCeiling()};
std::atomic<std::int64_t> g_bytes[kMemoryUses];
std::atomic<std::int64_t> g_total{0};
std::atomic<std::int64_t> g_peak{0};
std::atomic<std::int64_t> g_refusals{0};

std::atomic<bool> g_measure{false};

std::mutex g_giveWayMu;  // guards g_giveWay; held while it runs
std::function<void(std::int64_t)> g_giveWay;

void NotePeak(std::int64_t total) {
  std::int64_t p = g_peak.load(std::memory_order_relaxed);
  while (total > p && !g_peak.compare_exchange_weak(p, total, std::memory_order_relaxed)) {
  }
}

void Move(MemoryUse u, std::int64_t delta) {
  g_bytes[int(u)].fetch_add(delta, std::memory_order_relaxed);
  NotePeak(g_total.fetch_add(delta, std::memory_order_relaxed) + delta);
}

// Takes n for u when the total stays within the ceiling.
bool Take(MemoryUse u, std::int64_t n, std::int64_t ceiling) {
  std::int64_t t = g_total.load(std::memory_order_relaxed);
  do {
    if (t + n > ceiling) return false;
  } while (!g_total.compare_exchange_weak(t, t + n, std::memory_order_relaxed));
  g_bytes[int(u)].fetch_add(n, std::memory_order_relaxed);
  NotePeak(t + n);
  return true;
}

}  // namespace

void MeasureResident(bool on) { g_measure.store(on); }

std::int64_t ResidentBytes() {
  // The second figure of statm: resident pages.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return std::int64_t(resident) * std::int64_t(::sysconf(_SC_PAGESIZE));
}

namespace {

// What the allocator has handed out. A reading can be costly (the C
// library's allocator walks every arena's free lists under their locks:
// seconds on a large fragmented heap, every thread that allocates stalled
// meanwhile), so the figure is read again only after a pause of at least
// kHeapEvery and at least kQuietFactor times what the last reading cost: the
// readings then take at most 2 % of one core, however large the heap grows.
// The hand-back keeps the same rule with its own cost.
constexpr auto kHeapEvery = std::chrono::milliseconds(2);
constexpr int kQuietFactor = 50;
// The least pause (kHeapEvery unless set for a test).
std::atomic<std::int64_t> g_leastPauseNanos{
    std::chrono::duration_cast<std::chrono::nanoseconds>(kHeapEvery).count()};
std::chrono::steady_clock::duration LeastPause() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(g_leastPauseNanos.load(std::memory_order_relaxed)));
}

// A reading of something expensive, kept until it may be taken again.
struct Paced {
  std::chrono::steady_clock::time_point at;  // when last taken (zero: never)
  std::chrono::steady_clock::duration wait{};  // pause before the next one

  bool Due(std::chrono::steady_clock::time_point now) const {
    return at == std::chrono::steady_clock::time_point() || now - at >= wait;
  }
  void Took(std::chrono::steady_clock::time_point start) {
    at = std::chrono::steady_clock::now();
    wait = std::max<std::chrono::steady_clock::duration>(LeastPause(), (at - start) * kQuietFactor);
  }
};

std::mutex g_heapMu;
Paced g_heapPace;
std::int64_t g_heapInUse = 0;
// The least the resident memory has held beyond the heap in use right after
// a hand-back (code, stacks, the allocator's bookkeeping: they do not grow by
// hundreds of megabytes), -1 before the first. Not the gap the last one left:
// that counts whatever else was mapped then (a file being imported is, whole),
// and once it was let go the free heap could stay with the process up to that
// much more, every hand-back skipping.
std::atomic<std::int64_t> g_leastGap{-1};
std::atomic<std::int64_t> g_outsideHeap{0};
std::atomic<std::int64_t> g_handBacks{0};
Paced g_trimPace;  // guarded by ReturnFreeMemory's own mutex

std::int64_t ReadHeapInUseLocked() {
  const auto start = std::chrono::steady_clock::now();
  g_heapInUse = AllocatedBytes();
  g_heapPace.Took(start);
  return g_heapInUse;
}

// fresh: read now whatever it costs (reports and right after a hand-back).
// kept (when given) receives when a figure kept from before may be read
// again, or nothing when the figure given was read now.
std::int64_t HeapInUse(bool fresh = false,
                       std::chrono::steady_clock::time_point* kept = nullptr) {
  std::lock_guard lk(g_heapMu);
  if (kept) *kept = {};
  if (fresh || g_heapPace.Due(std::chrono::steady_clock::now())) return ReadHeapInUseLocked();
  if (kept) *kept = g_heapPace.at + g_heapPace.wait;
  return g_heapInUse;
}

}  // namespace

namespace {

std::mutex g_trimMu;  // held by whoever is at a hand-back (ReturnFreeMemory)
// Set on the thread that makes owed hand-backs.
thread_local bool t_handBackThread = false;

// A hand-back asked for while the last one's pause still ran is owed: a
// thread of its own makes it once the pause is over, so that what the last
// requests before a quiet spell let go does not stay with the process until
// the next request comes (after a page pass at a million rows, the pauses,
// fifty times a walk of a large heap, outlast the pass's last requests).
class OwedHandBack {
 public:
  // Asks for a hand-back once `due` has come; the thread starts on the
  // first ask.
  void Ask(std::chrono::steady_clock::time_point due) {
    std::lock_guard lk(mu_);
    if (!owed_ || due < due_) due_ = due;
    owed_ = true;
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
      return;
    }
    cv_.notify_one();
  }
  // Hand-backs made by the thread since the process started.
  std::int64_t made() const { return made_.load(std::memory_order_relaxed); }

 private:
  // Not inlined into the thread's lambda, where the compiler takes the
  // token's release for a use after free.
  [[gnu::noinline]] void Loop(std::stop_token stop) {
    t_handBackThread = true;
    std::unique_lock lk(mu_);
    while (!stop.stop_requested()) {
      if (!owed_) {
        cv_.wait(lk, stop, [&] { return owed_; });
        continue;
      }
      const auto due = due_;
      if (cv_.wait_until(lk, stop, due, [&] { return owed_ && due_ < due; })) continue;
      if (stop.stop_requested()) break;
      owed_ = false;
      lk.unlock();
      made_.fetch_add(1, std::memory_order_relaxed);
      ReturnFreeMemory();  // asks again when its pause has not ended yet
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool owed_ = false;
  std::chrono::steady_clock::time_point due_;
  std::atomic<std::int64_t> made_{0};
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

OwedHandBack& Owed() {
  static OwedHandBack owed;
  return owed;
}

}  // namespace

std::int64_t OwedHandBacksMade() { return Owed().made(); }

void NoteMappedOutsideHeap(std::int64_t delta) {
  g_outsideHeap.fetch_add(delta, std::memory_order_relaxed);
}

std::int64_t HandBacksMade() { return g_handBacks.load(std::memory_order_relaxed); }

void ReturnFreeMemory() {
  if (!g_measure.load(std::memory_order_relaxed)) return;
  std::unique_lock lk(g_trimMu, std::defer_lock);
  if (t_handBackThread) {
    lk.lock();
  } else if (!lk.try_lock()) {
    // Another thread is at it, and may have measured before what this caller
    // let go: the thread of its own looks again after it (paced as ever).
    Owed().Ask(std::chrono::steady_clock::now());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t ceiling = MemoryCeiling();
  // The slack: a sixty-fourth of the ceiling, between 32 and 64 MB.
  const std::int64_t slack =
      std::clamp<std::int64_t>(ceiling / 64, std::int64_t(32) << 20, std::int64_t(64) << 20);
  const std::int64_t resident = ResidentBytes();
  if (ceiling > 0) {
    const std::int64_t held = resident - g_outsideHeap.load(std::memory_order_relaxed);
    if (held > ceiling && held - HeapInUse() > slack) {
      // Past the ceiling itself, with more than the slack free: what the
      // allocator keeps goes back now, on this thread and whatever the pause
      // (jemalloc keeps the pages freed in the last seconds, in the arena of
      // the thread that freed them, which under a low ceiling can be a good
      // part of it).
      ReturnFreePages();
      g_handBacks.fetch_add(1, std::memory_order_relaxed);
      g_trimPace.Took(start);
      return;
    }
  }
  if (!g_trimPace.Due(start)) {
    // Made once the pause is over, whether or not work comes meanwhile.
    Owed().Ask(g_trimPace.at + g_trimPace.wait);
    return;
  }
  {
    // Each new high of the resident memory, by steps, goes to the log with
    // what it is held by.
    constexpr std::int64_t kHighStep = std::int64_t(256) << 20;
    static std::atomic<std::int64_t> logged{0};
    std::int64_t was = logged.load(std::memory_order_relaxed);
    if (resident >= was + kHighStep &&
        logged.compare_exchange_strong(was, resident, std::memory_order_relaxed)) {
      std::fprintf(stderr, "memory high: %s\n", MemoryUsesText().c_str());
    }
  }
  // What the allocator keeps free goes back to the system once the resident
  // memory (what is mapped outside the heap aside) holds more beyond the heap
  // in use than the least gap seen after a hand-back, past the slack (so that what the store
  // unloads, and what a large answer or grouping let go, leaves the process,
  // wherever it lay). Where that least gap came out low (a large block
  // allocated, not yet written), more hand-backs find little to give: their
  // pacing bounds what they cost.
  std::chrono::steady_clock::time_point kept;
  const std::int64_t heapNow = ceiling > 0 ? HeapInUse(false, &kept) : 0;
  const std::int64_t gapNow = resident - g_outsideHeap.load(std::memory_order_relaxed) - heapNow;
  const std::int64_t least = g_leastGap.load(std::memory_order_relaxed);
  if (ceiling <= 0 || gapNow <= std::max<std::int64_t>(0, least) + slack) {
    // Nothing to hand back: look again after the shortest pause, and, when
    // the heap's figure was one kept from before (taken while more was in
    // use, maybe), once a new one may be read.
    g_trimPace.at = std::chrono::steady_clock::now();
    g_trimPace.wait = LeastPause();
    if (ceiling > 0 && kept != std::chrono::steady_clock::time_point()) Owed().Ask(kept);
    return;
  }
  if (!t_handBackThread) {
    // The walk of a large heap takes a while (a tenth of a second and more
    // at a million rows): the thread of its own makes it, not a request
    // whose answer would wait for it.
    Owed().Ask(start);
    return;
  }
  ReturnFreePages();
  const std::int64_t gap = std::max<std::int64_t>(
      0, ResidentBytes() - g_outsideHeap.load(std::memory_order_relaxed) - HeapInUse(true));
  if (least < 0 || gap < least) g_leastGap.store(gap, std::memory_order_relaxed);
  g_handBacks.fetch_add(1, std::memory_order_relaxed);
  g_trimPace.Took(start);
}

namespace {

std::int64_t Uncharged(bool fresh) {
  if (!g_measure.load(std::memory_order_relaxed)) return 0;
  ReturnFreeMemory();
  const std::int64_t extra = HeapInUse(fresh) - g_total.load(std::memory_order_relaxed);
  return extra > 0 ? extra : 0;
}

}  // namespace

std::int64_t UnchargedBytes() { return Uncharged(false); }

std::int64_t UnchargedBytesNow() { return Uncharged(true); }

void SetLeastHeapPause(std::chrono::nanoseconds d) {
  g_leastPauseNanos.store(std::max<std::int64_t>(0, d.count()), std::memory_order_relaxed);
  std::lock_guard lk(g_heapMu);
  g_heapPace.wait = LeastPause();
}

std::string_view MemoryUseName(MemoryUse u) {
  switch (u) {
    case MemoryUse::Cache:
      return "store cache";
    case MemoryUse::Working:
      return "sorts and groupings";
    case MemoryUse::Answer:
      return "answers being built";
    case MemoryUse::Body:
      return "request bodies";
    case MemoryUse::Export:
      return "export jobs";
  }
  return "other";
}

std::int64_t DefaultMemoryCeiling() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return std::int64_t(4) << 30;
  return std::int64_t(pages) * std::int64_t(size) / 8 * 5;
}

void SetMemoryCeiling(std::int64_t bytes) { g_ceiling.store(bytes < 0 ? 0 : bytes); }

std::int64_t MemoryCeiling() { return g_ceiling.load(std::memory_order_relaxed); }

void SetCacheGiveWay(std::function<void(std::int64_t)> fn) {
  std::lock_guard lk(g_giveWayMu);
  g_giveWay = std::move(fn);
}

void SettleAfterWork() {
  {
    // One at a time; a give-way running now does the same.
    std::unique_lock lk(g_giveWayMu, std::try_to_lock);
    if (lk.owns_lock() && g_giveWay) g_giveWay(0);
  }
  ReturnFreeMemory();
}

void ChargeCache(std::int64_t delta) { Move(MemoryUse::Cache, delta); }

namespace {

// gaveWay: set when the cache was asked to give way for this charge.
bool TakeCharge(MemoryUse u, std::int64_t n, bool& gaveWay) {
  const std::int64_t ceiling = MemoryCeiling();
  if (ceiling <= 0) {
    Move(u, n);
    return true;
  }
  std::int64_t extra = UnchargedBytes();
  if (Take(u, n, ceiling - extra)) return true;
  // The cache gives way, and a charge is refused, only on the allocator's
  // figure read now, not one kept from earlier.
  if (g_measure.load(std::memory_order_relaxed)) {
    extra = Uncharged(true);
    if (Take(u, n, ceiling - extra)) return true;
  }
  {
    // One give-way at a time: the cache's trim takes its databases' locks.
    std::lock_guard lk(g_giveWayMu);
    if (Take(u, n, ceiling - extra)) return true;
    if (g_giveWay) g_giveWay(n + extra);
    gaveWay = true;
  }
  if (Take(u, n, ceiling - Uncharged(true))) return true;
  g_refusals.fetch_add(1, std::memory_order_relaxed);
  // Where the memory went, for whoever reads the server's log.
  std::fprintf(stderr, "memory ceiling: %s of %lld KB refused; %s\n",
               std::string(MemoryUseName(u)).c_str(), static_cast<long long>(n >> 10),
               MemoryUsesText().c_str());
  return false;
}

// Sorts and groupings share the store's budget with its cache: once one has
// taken more, the cache is brought back within that budget (the give-way
// with nothing more wanted; see SetCacheGiveWay) by this caller, unless the
// charge had it give way already or another thread is at it.
void CacheMakesRoom() {
  std::unique_lock lk(g_giveWayMu, std::try_to_lock);
  if (lk.owns_lock() && g_giveWay) g_giveWay(0);
}

}  // namespace

bool TryCharge(MemoryUse u, std::int64_t n) {
  if (n <= 0) {
    if (n < 0) ReleaseCharge(u, -n);
    return true;
  }
  bool gaveWay = false;
  if (!TakeCharge(u, n, gaveWay)) return false;
  if (u == MemoryUse::Working && !gaveWay) CacheMakesRoom();
  return true;
}

void ReleaseCharge(MemoryUse u, std::int64_t n) {
  if (n > 0) Move(u, -n);
}

MemoryUseFigures MemoryUses() {
  MemoryUseFigures f;
  f.ceiling = MemoryCeiling();
  for (int i = 0; i < kMemoryUses; ++i) f.bytes[i] = g_bytes[i].load(std::memory_order_relaxed);
  f.total = g_total.load(std::memory_order_relaxed);
  f.peak = g_peak.load(std::memory_order_relaxed);
  f.refusals = g_refusals.load(std::memory_order_relaxed);
  return f;
}

std::string MemoryUsesText() {
  const MemoryUseFigures f = MemoryUses();
  auto mb = [](std::int64_t b) { return std::to_string(b >> 20) + " MB"; };
  std::string s = "ceiling " + (f.ceiling > 0 ? mb(f.ceiling) : std::string("none")) + ";";
  for (int i = 0; i < kMemoryUses; ++i) {
    s += (i ? ", " : " ") + std::string(MemoryUseName(MemoryUse(i))) + " " + mb(f.bytes[i]);
  }
  if (g_measure.load(std::memory_order_relaxed)) {
    s += "; resident " + mb(ResidentBytes()) + ", allocated " + mb(HeapInUse(true));
    s += ", mapped outside the heap " + mb(g_outsideHeap.load(std::memory_order_relaxed)) +
         "; hand-backs " + std::to_string(HandBacksMade()) + ", least gap after one " +
         mb(std::max<std::int64_t>(0, g_leastGap.load(std::memory_order_relaxed)));
  }
  return s;
}

bool MemoryLease::Add(std::int64_t n) {
  if (n <= 0) return true;
  if (!TryCharge(use_, n)) return false;
  held_ += n;
  return true;
}

bool MemoryLease::Hold(std::int64_t n) {
  if (n < 0) n = 0;
  if (n > held_) return Add(n - held_);
  ReleaseCharge(use_, held_ - n);
  held_ = n;
  return true;
}

void MemoryLease::Clear() {
  ReleaseCharge(use_, held_);
  held_ = 0;
}

}  // namespace toolkit
