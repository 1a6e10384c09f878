#include "toolkit/result.h"

#include "toolkit/bytes.h"

namespace toolkit {

namespace {

std::int64_t NanosSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

// Writes the fraction of v (prec decimal digits) into buf, dropping trailing
// zeros and a bare point; returns the whole part.
std::uint64_t Frac(std::string& buf, std::uint64_t v, int prec) {
  bool print = false;
  std::string digits;
  for (int i = 0; i < prec; ++i) {
    int d = int(v % 10);
    print = print || d != 0;
    if (print) digits.insert(digits.begin(), char('0' + d));
    v /= 10;
  }
  if (print) buf.insert(0, "." + digits);
  return v;
}

void Int(std::string& buf, std::uint64_t v) { buf.insert(0, std::to_string(v)); }

}  // namespace

std::string DurationString(std::int64_t d) {
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  bool neg = d < 0;
  // Magnitude in unsigned arithmetic, so the most negative span works too.
  std::uint64_t u = neg ? std::uint64_t(0) - std::uint64_t(d) : std::uint64_t(d);
  std::string buf;
  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < kMicro) {
      buf = "ns";
      prec = 0;
    } else if (u < kMilli) {
      buf = "\u00b5s";  // micro sign
      prec = 3;
    } else {
      buf = "ms";
      prec = 6;
    }
    u = Frac(buf, u, prec);
    Int(buf, u);
  } else {
    buf = "s";
    u = Frac(buf, u, 9);
    Int(buf, u % 60);
    u /= 60;
    if (u > 0) {
      buf.insert(0, "m");
      Int(buf, u % 60);
      u /= 60;
      if (u > 0) {
        buf.insert(0, "h");
        Int(buf, u);
      }
    }
  }
  if (neg) buf.insert(0, "-");
  return buf;
}

Result::Result() : start_(std::chrono::steady_clock::now()) {}

Result& Result::Run(const Fn& f, const Value& parm) {
  auto t0 = std::chrono::steady_clock::now();
  Status = std::string(StatusOK);
  Message.clear();
  if (!f) {
    Data = Value();
  } else {
    Outcome<Value> r = f(parm);
    if (r.err) {
      Status = std::string(StatusNOK);
      Message = r.err.Text();
      Data = Value();
    } else {
      Data = std::move(r.value);
    }
  }
  Duration = NanosSince(t0);
  return *this;
}

Result& Result::SetData(const Value& o) {
  Data = o;
  SetDuration();
  return *this;
}

Result& Result::SetBytes(const Value& data, std::string_view encoderId) {
  EncoderID = encoderId.empty() ? std::string("json") : std::string(encoderId);
  Data = Value(Bytes(toolkit::ToBytes(data, EncoderID)));
  return *this;
}

Error Result::GetFromBytes(Value& out) const {
  if (EncoderID.empty()) return Error::New("Data is not encoded");
  const Bytes* b = Data.AsBytes();
  // Data replaced by something other than bytes after SetBytes.
  if (!b) return Error::New("Data is not a byte list");
  return FromBytes(b->vec(), EncoderID, out);
}

void Result::SetDuration() {
  Duration = NanosSince(start_);
  DurationTxt = DurationString(Duration);
}

Result& Result::SetError(const Error& e) {
  Status = std::string(StatusNOK);
  Message = e.Text();
  SetDuration();
  return *this;
}

Result& Result::SetErrorTxt(std::string_view e) {
  Status = std::string(StatusNOK);
  Message = std::string(e);
  SetDuration();
  return *this;
}

Error Result::Err() const {
  if (Status == StatusNOK) return Error::New(Message);
  return {};
}

Error Result::Cast(Value& out, std::string_view method) const {
  if (Data.IsNil()) return Error::New("Data is nil");
  if (!method.empty() && method != "json") {
    return Error::New("Unable to cast due to unknown cast method");
  }
  std::string json;
  if (Error e = JsonEncode(Data, json)) return Error::New("Can not decode data. " + e.Text());
  if (Error e = Unjson(json, out)) return Error::New("Can not decode data. " + e.Text());
  return {};
}

Value Result::ToValue() const { return Value(*this); }

}  // namespace toolkit
