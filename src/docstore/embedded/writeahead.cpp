#include "docstore/embedded/writeahead.h"

#include <algorithm>
#include <system_error>

namespace docstore::embedded {

using toolkit::Error;

WriteAhead::WriteAhead(Options o, Make make, Write write)
    : o_([&] {
        o.makers = std::max(1u, o.makers);
        o.perWrite = std::max<std::size_t>(1, o.perWrite);
        // A write waits for a whole group: room for one at least.
        o.ahead = std::max(o.ahead, o.perWrite);
        return o;
      }()),
      make_(std::move(make)),
      write_(std::move(write)),
      slots_(o_.ahead) {
  try {
    writer_ = std::jthread([this] { WriterLoop(); });
  } catch (const std::system_error&) {
    inlineWrite_ = true;
  }
  // Without a writer, the slices are made in Add too (nobody would write
  // the slices makers finish while Add waits for room).
  for (unsigned t = 0; t < o_.makers && !inlineWrite_; ++t) {
    try {
      makers_.emplace_back([this] { MakerLoop(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  inlineMake_ = makers_.empty();
}

WriteAhead::~WriteAhead() {
  if (!finished_) (void)Finish();
}

bool WriteAhead::Taking() const {
  return !quit_ && makeUntil_ == SIZE_MAX && (!writeErr_ || o_.makeAfterFailure);
}

bool WriteAhead::Writing() const {
  std::lock_guard lk(mu_);
  return !writeErr_;
}

bool WriteAhead::Add(const std::function<void(std::size_t)>& fill) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !Taking() || added_ < written_ + o_.ahead; });
  if (!Taking()) return false;
  const std::size_t k = added_;
  if (fill) fill(k);
  ++added_;
  cv_.notify_all();
  if (inlineMake_) {
    ++next_;
    MakeOne(lk, k);
  }
  if (inlineWrite_)
    while (WriteNext(lk)) {
    }
  return true;
}

Error WriteAhead::Drain() {
  std::unique_lock lk(mu_);
  draining_ = true;
  cv_.notify_all();
  if (inlineWrite_)
    while (WriteNext(lk)) {
    }
  cv_.wait(lk, [&] { return written_ == added_; });
  draining_ = false;
  return writeErr_ ? writeErr_ : makeErr_;
}

Error WriteAhead::Finish() {
  Error e = Drain();
  {
    std::lock_guard lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  makers_.clear();  // joined
  if (writer_.joinable()) writer_.join();
  finished_ = true;
  return e;
}

void WriteAhead::Passed(std::size_t k) {
  slots_[k % o_.ahead].passed = true;
  while (turn_ < added_ && slots_[turn_ % o_.ahead].passed) ++turn_;
  cv_.notify_all();
}

void WriteAhead::AwaitTurn(std::size_t k) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return turn_ >= k; });
}

void WriteAhead::PassTurn(std::size_t k) {
  std::lock_guard lk(mu_);
  Passed(k);
}

void WriteAhead::MakeOne(std::unique_lock<std::mutex>& lk, std::size_t k) {
  Error err;
  if (k < makeUntil_) {
    lk.unlock();
    err = make_(k);
    lk.lock();
  }
  Slot& s = slots_[k % o_.ahead];
  s.made = true;
  s.err = err;
  // No slice after a failed one is made.
  if (err) makeUntil_ = std::min(makeUntil_, k + 1);
  Passed(k);
}

bool WriteAhead::WriteNext(std::unique_lock<std::mutex>& lk) {
  const std::size_t w = written_;
  if (w == added_) return false;
  const std::size_t g = std::min(w + o_.perWrite, added_);
  std::size_t e = w;
  bool failed = false;
  while (e < g && slots_[e % o_.ahead].made && !failed) failed = bool(slots_[e++ % o_.ahead].err);
  const bool whole = (e == g && (g - w == o_.perWrite || draining_)) || (o_.greedy && e > w);
  if (!failed && !whole) return false;
  const std::size_t upto = std::min(e, makeUntil_);
  if (!writeErr_ && upto > w) {
    lk.unlock();
    Error err = write_(w, upto - w);
    lk.lock();
    if (err) {
      writeErr_ = err;
      if (!o_.makeAfterFailure) makeUntil_ = std::min(makeUntil_, next_);
    }
  }
  if (failed && !makeErr_) makeErr_ = slots_[(e - 1) % o_.ahead].err;
  for (std::size_t k = w; k < e; ++k) slots_[k % o_.ahead] = Slot{};
  written_ = e;
  cv_.notify_all();
  return true;
}

void WriteAhead::MakerLoop() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return quit_ || next_ < added_; });
    if (next_ < added_) {
      MakeOne(lk, next_++);
      continue;
    }
    return;
  }
}

void WriteAhead::WriterLoop() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (WriteNext(lk)) continue;
    if (quit_) return;
    cv_.wait(lk);
  }
}

}  // namespace docstore::embedded
