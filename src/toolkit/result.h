// Result: an outcome record with a status, a message, a duration and data.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/record.h"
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
  // Decodes into a typed target (a record, a list of records, ...).
  template <class T>
  Error GetFromBytes(T& out) const {
    Value v;
    if (Error e = GetFromBytes(v)) return e;
    return FromValue(v, out);
  }
  void SetDuration();
  Result& SetError(const Error& e);
  Result& SetErrorTxt(std::string_view e);
  Error Err() const;  // the error when Status is "NOK"
  // Decodes the JSON form of Data into out ("" or "json" only).
  Error Cast(Value& out, std::string_view method) const;
  template <class T>
  Error Cast(T& out, std::string_view method) const {
    Value v;
    if (Error e = Cast(v, method)) return e;
    if (Error e = FromValue(v, out)) return Error::New("Can not decode data. " + e.Text());
    return {};
  }
  bool IsEncoded() const { return !EncoderID.empty(); }
  // The record as a value: the six public fields under their own names, in
  // this order (so its JSON form keeps them in order).
  Value ToValue() const;

  NORVEX_RECORD(Result, "toolkit.Result", NV_FIELD(Status), NV_FIELD(Message), NV_FIELD(Duration),
                NV_FIELD(DurationTxt), NV_FIELD(Data), NV_FIELD(EncoderID))

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace toolkit
