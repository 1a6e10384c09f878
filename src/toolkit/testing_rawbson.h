// For tests only: BSON documents written byte by byte, so that tests can hold
// what the value encoders never write (repeated keys, odd array keys, types
// that do not come back as they were).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::testing {

class RawBson {
 public:
  // An element: type code, key and the payload's bytes as they are.
  RawBson& El(std::uint8_t type, std::string_view key, const std::string& payload) {
    body_.push_back(char(type));
    body_.append(key);
    body_.push_back('\0');
    body_ += payload;
    return *this;
  }
  // The document's bytes (also the payload of a document or array element).
  std::string Bytes() const {
    std::string out = I32(std::int32_t(4 + body_.size() + 1));
    out += body_;
    out.push_back('\0');
    return out;
  }
  std::vector<std::uint8_t> Doc() const {
    const std::string b = Bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }

  static std::string I32(std::int32_t v) { return Le(&v, 4); }
  static std::string I64(std::int64_t v) { return Le(&v, 8); }
  static std::string F64(double v) { return Le(&v, 8); }
  // A string payload: length with the NUL, bytes, NUL.
  static std::string Str(std::string_view s) {
    return I32(std::int32_t(s.size() + 1)) + std::string(s) + std::string(1, '\0');
  }
  static std::string Bin(std::uint8_t subtype, std::string_view data) {
    return I32(std::int32_t(data.size())) + std::string(1, char(subtype)) + std::string(data);
  }
  static std::string Oid(std::uint8_t fill) { return std::string(12, char(fill)); }

 private:
  static std::string Le(const void* p, std::size_t n) {
    std::string s(n, '\0');
    std::memcpy(s.data(), p, n);
    return s;
  }
  std::string body_;
};

}  // namespace toolkit::testing
