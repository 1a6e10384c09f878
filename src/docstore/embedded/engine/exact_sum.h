// Exact sums of doubles, as the $sum and $avg accumulators keep them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace docstore::engine {

// An exact sum of doubles kept as non-overlapping partials (each addition
// is error-free): the result is the sum rounded once, whatever the order of
// the addends, so sums taken over parts of the input on several threads
// merge to exactly the one-pass answer. Infinities and NaN are added apart,
// as plain doubles add them.
class ExactSum {
 public:
  void Add(double x) {
    if (!std::isfinite(x)) {
      special_ += x;
      nonfinite_ = true;
      return;
    }
    std::size_t i = 0;
    for (std::size_t j = 0; j < n_; ++j) {
      double y = At(j);
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      if (lo != 0) Set(i++, lo);
      x = hi;
    }
    if (!std::isfinite(x)) {  // the finite values overflowed
      special_ += x;
      nonfinite_ = true;
      n_ = i;
      return;
    }
    Set(i, x);
    n_ = i + 1;
  }
  void Merge(const ExactSum& o) {
    for (std::size_t j = 0; j < o.n_; ++j) Add(o.At(j));
    if (o.nonfinite_) {
      special_ += o.special_;
      nonfinite_ = true;
    }
  }
  // The sum rounded to nearest, ties to even.
  double Value() const {
    if (nonfinite_) return special_;
    if (n_ == 0) return 0;
    std::size_t k = n_ - 1;
    double hi = At(k), lo = 0;
    while (k > 0) {
      const double x = hi, y = At(--k);
      hi = x + y;
      lo = y - (hi - x);
      if (lo != 0) break;
    }
    // Half-way cases: the partials below decide the rounding direction.
    if (k > 0 && ((lo < 0 && At(k - 1) < 0) || (lo > 0 && At(k - 1) > 0))) {
      const double y = lo * 2, x = hi + y;
      if (y == x - hi) hi = x;
    }
    return hi + 0.0;  // no negative zero, as a plain sum from 0 gives
  }

 private:
  static constexpr std::size_t kInline = 3;
  double At(std::size_t j) const { return j < kInline ? in_[j] : (*more_)[j - kInline]; }
  void Set(std::size_t j, double v) {
    if (j < kInline) {
      in_[j] = v;
      return;
    }
    if (!more_) more_ = std::make_unique<std::vector<double>>();
    if (more_->size() <= j - kInline) more_->resize(j - kInline + 1);
    (*more_)[j - kInline] = v;
  }

  double in_[kInline] = {};
  std::unique_ptr<std::vector<double>> more_;  // partials past the inline ones (rare)
  std::size_t n_ = 0;
  double special_ = 0;
  bool nonfinite_ = false;
};

// The same sum in 24 bytes while it is one partial (every addition so far
// exact, as with small integers or eighths): the partial held here, the
// very state ExactSum would hold. The first addition that would make a
// second partial, or meets an infinity or NaN, moves the sum into an
// ExactSum of its own, which goes on from the same state: results are
// those of ExactSum, bit for bit.
class CompactExactSum {
 public:
  CompactExactSum() = default;
  CompactExactSum(const CompactExactSum&) = delete;
  CompactExactSum& operator=(const CompactExactSum&) = delete;

  void Add(double x) {
    if (!full_) {
      if (std::isfinite(x)) {
        if (n_ == 0) {
          d_ = x;
          n_ = 1;
          return;
        }
        // ExactSum's step over its one partial.
        double a = x, b = d_;
        if (std::fabs(a) < std::fabs(b)) std::swap(a, b);
        const double hi = a + b;
        const double lo = b - (hi - a);
        if (lo == 0 && std::isfinite(hi)) {
          d_ = hi;
          return;
        }
      }
      Spill();
    }
    full_->Add(x);
  }
  void Merge(const CompactExactSum& o) {
    if (!o.full_) {
      if (o.n_) Add(o.d_);
      return;
    }
    if (!full_) Spill();
    full_->Merge(*o.full_);
  }
  // The sum rounded to nearest, ties to even (as ExactSum::Value).
  double Value() const {
    if (full_) return full_->Value();
    return n_ ? d_ + 0.0 : 0;
  }
  // Whether the sum has moved into an ExactSum (for tests).
  bool Spilled() const { return full_ != nullptr; }

 private:
  void Spill() {
    full_ = std::make_unique<ExactSum>();
    if (n_) full_->Add(d_);
  }

  double d_ = 0;  // the one partial, when n_ is 1
  std::unique_ptr<ExactSum> full_;
  std::uint8_t n_ = 0;
};

}  // namespace docstore::engine
