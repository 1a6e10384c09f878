// Failures are values: an operation that can fail returns an Error beside its
// result. A default-made Error means "no error".
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace toolkit {

class Error {
 public:
  Error() = default;
  static Error New(std::string text);
  // True when this holds an error.
  explicit operator bool() const { return p_ != nullptr; }
  bool ok() const { return p_ == nullptr; }
  // The error's text; empty when there is none.
  const std::string& Text() const;
  // Identity: the very same error value (errors made once and compared by identity).
  bool Is(const Error& o) const { return p_ && p_ == o.p_; }

 private:
  std::shared_ptr<const std::string> p_;
};

// A result beside its error, for operations that give both.
template <class T>
struct Outcome {
  T value{};
  Error err;
};

}  // namespace toolkit
