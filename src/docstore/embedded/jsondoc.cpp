#include "docstore/embedded/jsondoc.h"

// The reader scans texts and blanks 16 bytes at a time (SSE2, which every
// x86-64 processor has) in NUL-terminated texts.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace docstore::embedded {

namespace {

constexpr int kMaxDepth = 64;

// True when s is valid UTF-8 (then the JSON reader keeps it as it is).
bool ValidUtf8(const char* s, std::size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  while (i < n) {
    // Eight plain ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = b[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::uint64_t KeyHash(const char* s, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ n;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ std::uint8_t(s[i])) * 0x100000001b3ull;
  return h;
}

// Receives the reader's events and writes the BSON elements as they come:
// an element's type code is put in when its value arrives.
class BsonHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BsonHandler> {
 public:
  explicit BsonHandler(std::vector<std::uint8_t>& out) : out_(out) {}

  bool Null() { return Element(0x0A); }
  bool Bool(bool b) {
    if (!Element(0x08)) return false;
    out_.push_back(b ? 1 : 0);
    return true;
  }
  bool Int(int i) { return Number(double(i)); }
  bool Uint(unsigned u) { return Number(double(u)); }
  bool Int64(std::int64_t i) { return Number(double(i)); }
  bool Uint64(std::uint64_t u) { return Number(double(u)); }
  bool Double(double d) { return Number(d); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!ValidUtf8(s, n) || !Element(0x02)) return false;
    const std::uint32_t len = n + 1;
    Put(&len, 4);
    Put(s, n);
    out_.push_back(0);
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (std::memchr(s, 0, n) || !ValidUtf8(s, n)) return false;
    Frame& f = frames_.back();
    if (frames_.size() == 1 && n == 3 && std::memcmp(s, "_id", 3) == 0) hasId_ = true;
    keyHashes_.push_back(KeyHash(s, n));
    ++f.keys;
    typeAt_ = out_.size();
    out_.push_back(0);
    Put(s, n);
    out_.push_back(0);
    return true;
  }
  bool StartObject() { return Start(false); }
  bool EndObject(rapidjson::SizeType) {
    Frame& f = frames_.back();
    // A key met twice: the map keeps one entry, so the document is left to
    // the map path.
    if (f.keys > 1) {
      auto first = keyHashes_.end() - std::ptrdiff_t(f.keys);
      std::sort(first, keyHashes_.end());
      if (std::adjacent_find(first, keyHashes_.end()) != keyHashes_.end()) return false;
    }
    keyHashes_.resize(keyHashes_.size() - f.keys);
    return End();
  }
  bool StartArray() { return Start(true); }
  bool EndArray(rapidjson::SizeType) { return End(); }

  bool hasId() const { return hasId_; }

 private:
  struct Frame {
    std::size_t start;  // where the document's length goes
    bool array;
    std::uint32_t items = 0;  // of an array
    std::size_t keys = 0;     // of an object: its entries in keyHashes_
  };

  void Put(const void* p, std::size_t n) {
    const std::size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }
  // The element of the value about to be written: its type code in place
  // (an object's member) or its index as key (an array's item). The root
  // must be an object.
  bool Element(std::uint8_t type) {
    if (frames_.empty()) return false;
    Frame& f = frames_.back();
    if (f.array) {
      char key[16];
      const int n = std::snprintf(key, sizeof key, "%u", f.items++);
      out_.push_back(type);
      Put(key, std::size_t(n) + 1);
    } else {
      out_[typeAt_] = type;
    }
    return true;
  }
  bool Number(double d) {
    if (!Element(0x01)) return false;
    Put(&d, 8);
    return true;
  }
  bool Start(bool array) {
    if (frames_.size() >= kMaxDepth) return false;
    if (frames_.empty()) {
      if (array) return false;
      // Room for an "_id" in front, dropped at the end when the document
      // has one of its own.
      out_.resize(4 + kIdFrontBytes, 0);
      out_[4] = 0x07;
      std::memcpy(out_.data() + 5, "_id", 4);
      frames_.push_back(Frame{0, false});
      return true;
    }
    if (!Element(array ? 0x04 : 0x03)) return false;
    frames_.push_back(Frame{out_.size(), array});
    out_.resize(out_.size() + 4);
    return true;
  }
  bool End() {
    const Frame f = frames_.back();
    frames_.pop_back();
    out_.push_back(0);
    const std::size_t len = out_.size() - f.start;
    if (len > 0x7FFFFFFF) return false;
    const auto len32 = std::uint32_t(len);
    std::memcpy(out_.data() + f.start, &len32, 4);
    return true;
  }

  std::vector<std::uint8_t>& out_;
  std::vector<Frame> frames_;
  std::vector<std::uint64_t> keyHashes_;  // of the open objects' keys
  std::size_t typeAt_ = 0;                // the type code of the member whose key came last
  bool hasId_ = false;
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool JsonToBson(const std::string& text, std::vector<std::uint8_t>& out, bool& hasId) {
  out.clear();
  BsonHandler h(out);
  // Read up to the terminating NUL: a NUL within the text ends the reading
  // there, and the text is then refused below.
  rapidjson::StringStream ms(text.c_str());
  rapidjson::Reader reader;
  // The flags of the toolkit's JSON reader: the same numbers come out.
  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseIterativeFlag;
  if (reader.Parse<kFlags>(ms, h).IsError()) return false;
  for (std::size_t i = ms.Tell(); i < text.size(); ++i) {
    if (!Blank(text[i])) return false;
  }
  hasId = h.hasId();
  if (hasId) {
    // The room left in front goes.
    out.erase(out.begin() + 4, out.begin() + 4 + std::ptrdiff_t(kIdFrontBytes));
    const auto len = std::uint32_t(out.size());
    std::memcpy(out.data(), &len, 4);
  }
  return true;
}

void ZeroIdInFront(const std::vector<std::uint8_t>& doc, std::vector<std::uint8_t>& out) {
  out.assign(4 + kIdFrontBytes, 0);
  out[4] = 0x07;
  std::memcpy(out.data() + 5, "_id", 4);
  out.insert(out.end(), doc.begin() + 4, doc.end());
  const auto len = std::uint32_t(out.size());
  std::memcpy(out.data(), &len, 4);
}

}  // namespace docstore::embedded
