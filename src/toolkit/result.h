// Result: an outcome record with a status, a message, a duration and data.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/value.h"

namespace toolkit {

inline constexpr std::string_view StatusOK = "OK";
inline constexpr std::string_view StatusNOK = "NOK";

// Text form of a duration in nanoseconds: 0s, 350ms, 1.5s, 1m30s, 1h0m0s, ...
std::string DurationString(std::int64_t ns);

class Result {
 public:
  Result();

  std::string Status;  // "OK", "NOK", or empty when nothing set it
  std::string Message;
  std::int64_t Duration = 0;  // nanoseconds
  std::string DurationTxt;
  Value Data;
  std::string EncoderID;

  using Fn = std::function<Outcome<Value>(const Value&)>;
  Result& Run(const Fn& f, const Value& parm);
  Result& SetData(const Value& o);
  Result& SetBytes(const Value& data, std::string_view encoderId);
  Error GetFromBytes(Value& out) const;
  void SetDuration();
  Result& SetError(const Error& e);
  Result& SetErrorTxt(std::string_view e);
  Error Err() const;  // the error when Status is "NOK"
  // Decodes the JSON form of Data into out ("" or "json" only).
  Error Cast(Value& out, std::string_view method) const;
  bool IsEncoded() const { return !EncoderID.empty(); }
  // The record as a value: the six public fields under their own names.
  Value ToValue() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace toolkit
