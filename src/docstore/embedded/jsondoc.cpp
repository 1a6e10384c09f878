#include "docstore/embedded/jsondoc.h"


// The reader scans texts and blanks 16 bytes at a time (SSE2, which every
// x86-64 processor has) in NUL-terminated texts.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"

namespace docstore::embedded {

namespace {

constexpr int kMaxDepth = 64;

// The length of the valid UTF-8 sequence that begins at b (avail bytes
// there; its first byte 0x80 or above), or 0 when none does.
std::size_t Utf8Sequence(const unsigned char* b, std::size_t avail) {
  std::uint32_t cp = 0;
  return toolkit::detail::Utf8SeqLen(std::string_view(reinterpret_cast<const char*>(b), avail), 0, cp);
}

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
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = Utf8Sequence(b + i, n - i);
    if (len == 0) return false;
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
  bool Double(double d) {
    bool negative = false;
    if (text_ && toolkit::JsonZeroNumberAt(text_, size_, ms_->Tell(), negative)) d = negative ? -0.0 : 0.0;
    return Number(d);
  }
  // The text being read, for the numbers the reader misreads (see
  // toolkit::JsonZeroNumberAt).
  void ReadFrom(const char* text, std::size_t size, const rapidjson::StringStream* ms) {
    text_ = text;
    size_ = size;
    ms_ = ms;
  }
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
  const char* text_ = nullptr;
  std::size_t size_ = 0;
  const rapidjson::StringStream* ms_ = nullptr;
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
  bool nul_ = false;  // a "\u0000" met since it was last cleared
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// JsonToBson through the JSON reader's events: the reference the scanner
// below agrees with, and the path of every text the scanner leaves.
bool ReadToBson(const std::string& text, std::vector<std::uint8_t>& out, bool& hasId) {
  out.clear();
  BsonHandler h(out);
  // Read up to the terminating NUL: a NUL within the text ends the reading
  // there, and the text is then refused below.
  rapidjson::StringStream ms(text.c_str());
  h.ReadFrom(text.c_str(), text.size(), &ms);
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

// The quick path: one pass over the text that writes each element's BSON
// as it goes, texts copied 16 bytes at a time, numbers read where they
// stand, keys checked for repeats by their hashes. It takes the texts the
// service records and the imports give (objects of texts, numbers, literals
// and nested containers) and leaves to ReadToBson whatever it is not sure
// of, failures included: a number with more digits than it reads exactly, a
// lone surrogate, a key whose hash repeats, any text that is not JSON.
class Scanner {
 public:
  Scanner(const std::string& text, std::vector<std::uint8_t>& out)
      : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool Run(bool& hasId) {
    Blanks();
    if (p_ == end_ || *p_ != '{') return false;
    ++p_;
    // Room for an "_id" in front, dropped at the end when the document has
    // one of its own.
    out_.resize(std::max<std::size_t>(out_.size(), 4 + kIdFrontBytes + 64 + std::size_t(end_ - p_)));
    at_ = 4 + kIdFrontBytes;
    std::memset(out_.data(), 0, at_);
    out_[4] = 0x07;
    std::memcpy(out_.data() + 5, "_id", 4);
    Frames& fs = State();
    fs.frames.clear();
    fs.hashes.clear();
    fs.frames.push_back(Frame{0, false, 0, 0});
    if (!Members(fs)) return false;
    Blanks();
    if (p_ != end_) return false;
    hasId = hasId_;
    if (hasId_) {
      std::memmove(out_.data() + 4, out_.data() + 4 + kIdFrontBytes, at_ - 4 - kIdFrontBytes);
      at_ -= kIdFrontBytes;
    }
    if (at_ > 0x7FFFFFFF) return false;
    out_.resize(at_);
    const auto len = std::uint32_t(at_);
    std::memcpy(out_.data(), &len, 4);
    return true;
  }

 private:
  struct Frame {
    std::size_t start;  // where the container's length goes
    bool array;
    std::uint32_t items;  // of an array
    std::size_t keys;     // of an object: its entries at the end of hashes
  };
  // Kept per thread from one document to the next.
  struct Frames {
    std::vector<Frame> frames;
    std::vector<std::uint64_t> hashes;  // of the open objects' keys
    std::vector<std::uint64_t> sorted;
    // The key hashes, in order, of the last object of many keys found
    // distinct: the next document's object of the same keys needs no sort.
    std::vector<std::uint64_t> lastDistinct;
  };
  static Frames& State() {
    thread_local Frames f;
    return f;
  }

  void Blanks() {
    while (p_ != end_ && Blank(*p_)) ++p_;
  }
  // Makes room for n more bytes at at_.
  void Room(std::size_t n) {
    if (at_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, at_ + n));
  }
  void Byte(std::uint8_t b) {
    Room(1);
    out_[at_++] = b;
  }

  // The members of the object whose '{' was read, to its '}' (the frame on
  // top of fs), and every container within it; containers nest through the
  // frames, not the call stack.
  bool Members(Frames& fs) {
    bool first = true;
    for (;;) {
      Frame& f = fs.frames.back();
      Blanks();
      if (p_ == end_) return false;
      if (first && *p_ == (f.array ? ']' : '}')) {  // an empty container
        ++p_;
        if (!Close(fs)) return false;
        if (fs.frames.empty()) return true;
        first = false;
        if (!AfterValue(fs)) return false;
        if (fs.frames.empty()) return true;
        continue;
      }
      if (f.array) {
        // The item's key: its index.
        char key[12];
        std::uint32_t i = f.items++, n = 0;
        do {
          key[n++] = char('0' + i % 10);
          i /= 10;
        } while (i);
        Room(n + 2);
        typeAt_ = at_++;
        for (std::uint32_t k = 0; k < n; ++k) out_[at_++] = std::uint8_t(key[n - 1 - k]);
        out_[at_++] = 0;
      } else {
        if (*p_ != '"') return false;
        ++p_;
        Room(1);
        typeAt_ = at_++;
        const std::size_t keyAt = at_;
        nul_ = false;
        if (!Text() || nul_) return false;
        const std::size_t n = at_ - keyAt;
        if (fs.frames.size() == 1 && n == 3 && std::memcmp(out_.data() + keyAt, "_id", 3) == 0)
          hasId_ = true;
        Room(8);  // KeyHash reads whole words
        fs.hashes.push_back(KeyHash(out_.data() + keyAt, n));
        ++f.keys;
        Byte(0);
        Blanks();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        Blanks();
        if (p_ == end_) return false;
      }
      // The value.
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (fs.frames.size() >= std::size_t(kMaxDepth)) return false;
        ++p_;
        out_[typeAt_] = c == '{' ? 0x03 : 0x04;
        Room(4);
        fs.frames.push_back(Frame{at_, c == '[', 0, 0});
        at_ += 4;
        first = true;
        continue;
      }
      if (c == '"') {
        ++p_;
        out_[typeAt_] = 0x02;
        Room(4);
        const std::size_t lenAt = at_;
        at_ += 4;
        if (!Text()) return false;
        const std::size_t n = at_ - lenAt - 4;
        if (n >= 0x7FFFFFFF) return false;
        const auto len = std::uint32_t(n + 1);
        std::memcpy(out_.data() + lenAt, &len, 4);
        Byte(0);
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!Literal()) return false;
      } else if (!Number()) {
        return false;
      }
      first = false;
      if (!AfterValue(fs)) return false;
      if (fs.frames.empty()) return true;
    }
  }

  // After a value: the ',' that goes on or the closing of its container
  // (and of those it closes in turn).
  bool AfterValue(Frames& fs) {
    for (;;) {
      Blanks();
      if (p_ == end_) return false;
      const Frame& f = fs.frames.back();
      if (*p_ == ',') {
        ++p_;
        if (!f.array) {
          Blanks();
          if (p_ == end_ || *p_ != '"') return false;
        }
        return true;
      }
      if (*p_ != (f.array ? ']' : '}')) return false;
      ++p_;
      if (!Close(fs)) return false;
      if (fs.frames.empty()) return true;
    }
  }

  // Ends the container on top: its keys distinct, its length in place.
  bool Close(Frames& fs) {
    const Frame f = fs.frames.back();
    fs.frames.pop_back();
    if (!f.array && f.keys > 1) {
      const std::uint64_t* h = fs.hashes.data() + (fs.hashes.size() - f.keys);
      if (!Distinct(fs, h, f.keys)) return false;
      fs.hashes.resize(fs.hashes.size() - f.keys);
    } else if (!f.array) {
      fs.hashes.resize(fs.hashes.size() - f.keys);
    }
    Byte(0);
    if (fs.frames.empty()) return true;  // the root: its length is written last
    const std::size_t len = at_ - f.start;
    if (len > 0x7FFFFFFF) return false;
    const auto len32 = std::uint32_t(len);
    std::memcpy(out_.data() + f.start, &len32, 4);
    return true;
  }

  // True when the n hashes differ from one another (keys of equal hashes
  // are left to the reader, which tells repeated keys from collisions).
  static bool Distinct(Frames& fs, const std::uint64_t* h, std::size_t n) {
    if (n <= 8) {
      for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (h[i] == h[j]) return false;
      return true;
    }
    if (fs.lastDistinct.size() == n && std::memcmp(fs.lastDistinct.data(), h, n * 8) == 0) return true;
    fs.sorted.assign(h, h + n);
    std::sort(fs.sorted.begin(), fs.sorted.end());
    if (std::adjacent_find(fs.sorted.begin(), fs.sorted.end()) != fs.sorted.end()) return false;
    fs.lastDistinct.assign(h, h + n);
    return true;
  }

  // The hash of the key s[0, n), read a word at a time: the buffer holds
  // at least 8 bytes from s + n rounded down to a word.
  static std::uint64_t KeyHash(const std::uint8_t* s, std::size_t n) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    if (i < n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      w &= ~std::uint64_t(0) >> (64 - 8 * (n - i));  // the key's bytes only (little-endian)
      h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    return h ^ (h >> 32);
  }

  bool Literal() {
    auto word = [&](const char* w, std::size_t n) {
      if (std::size_t(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
      p_ += n;
      return true;
    };
    if (*p_ == 'n') {
      if (!word("null", 4)) return false;
      out_[typeAt_] = 0x0A;
      return true;
    }
    const bool t = *p_ == 't';
    if (!(t ? word("true", 4) : word("false", 5))) return false;
    out_[typeAt_] = 0x08;
    Byte(t ? 1 : 0);
    return true;
  }

  // A number as the reader gives it, for those it reads exactly the same:
  // integers of up to 19 digits (a negative zero among them reads as zero)
  // and decimals of up to 19 significant digits whose value is a normal
  // double; every number a double.
  bool Number() {
    const char* start = p_;
    const bool minus = *p_ == '-';
    if (minus) ++p_;
    if (p_ == end_) return false;
    std::uint64_t u = 0;
    int digits = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return false;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        if (++digits > 19) return false;
        u = u * 10 + std::uint64_t(*p_ - '0');
        ++p_;
      }
    } else {
      return false;
    }
    bool decimal = false, zero = digits == 0;
    if (p_ != end_ && *p_ == '.') {
      decimal = true;
      ++p_;
      const char* f = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == f) return false;
      // Significant digits: those of the integer part and the fraction's,
      // its leading zeros not counted when the integer part is zero.
      const char* s = f;
      if (digits == 0)
        while (s != p_ && *s == '0') ++s;
      if (digits + (p_ - s) > 19) return false;
      zero = zero && s == p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      decimal = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* e = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == e || p_ - e > 3) return false;
      // A zero with an exponent is left to the reader's path, which mends
      // the reader's misreading of it (toolkit::JsonZeroNumberAt): one text
      // gives one document whichever path reads it.
      if (zero) return false;
    }
    double d;
    if (!decimal) {
      d = double(u);
      if (minus && u) d = -d;
    } else {
      const auto r = std::from_chars(start, p_, d);
      if (r.ec != std::errc() || r.ptr != p_) return false;
      if (!std::isfinite(d) || (d != 0 && std::fabs(d) < std::numeric_limits<double>::min())) return false;
    }
    out_[typeAt_] = 0x01;
    Room(8);
    std::memcpy(out_.data() + at_, &d, 8);
    at_ += 8;
    return true;
  }

  // The text after an opening '"', to its closing one (read), decoded at
  // at_: escapes resolved, UTF-8 checked; false for control characters,
  // lone surrogates and bytes that are not UTF-8.
  bool Text() {
    for (;;) {
      Room(16);
#if defined(__SSE2__)
      while (end_ - p_ >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out_.data() + at_), v);
        // Quotes, backslashes, and (signed) bytes below 0x20: control
        // characters and every byte of 0x80 and above.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        const unsigned mask = unsigned(_mm_movemask_epi8(special));
        if (mask == 0) {
          p_ += 16;
          at_ += 16;
          Room(16);
          continue;
        }
        const unsigned k = unsigned(__builtin_ctz(mask));
        p_ += k;
        at_ += k;
        break;
      }
#endif
      // Plain bytes one at a time (near the end of the text, or without
      // SSE2).
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        Byte(c);
        ++p_;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!Escape()) return false;
      } else if (!Utf8()) {
        return false;
      }
    }
  }

  // One UTF-8 sequence of two to four bytes, copied when valid.
  bool Utf8() {
    const std::size_t len =
        Utf8Sequence(reinterpret_cast<const unsigned char*>(p_), std::size_t(end_ - p_));
    if (len == 0) return false;
    Room(len);
    std::memcpy(out_.data() + at_, p_, len);
    at_ += len;
    p_ += len;
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits after "\\u".
  bool Unit(std::uint32_t& u) {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    u = 0;
    for (int k = 2; k < 6; ++k) {
      const int h = Hex(p_[k]);
      if (h < 0) return false;
      u = u << 4 | std::uint32_t(h);
    }
    p_ += 6;
    return true;
  }
  bool Escape() {
    if (end_ - p_ < 2) return false;
    char plain;
    switch (p_[1]) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!Unit(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp == 0) nul_ = true;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (!Unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        Room(4);
        std::uint8_t* o = out_.data() + at_;
        if (cp < 0x80) {
          o[0] = std::uint8_t(cp);
          at_ += 1;
        } else if (cp < 0x800) {
          o[0] = std::uint8_t(0xC0 | cp >> 6);
          o[1] = std::uint8_t(0x80 | (cp & 0x3F));
          at_ += 2;
        } else if (cp < 0x10000) {
          o[0] = std::uint8_t(0xE0 | cp >> 12);
          o[1] = std::uint8_t(0x80 | (cp >> 6 & 0x3F));
          o[2] = std::uint8_t(0x80 | (cp & 0x3F));
          at_ += 3;
        } else {
          o[0] = std::uint8_t(0xF0 | cp >> 18);
          o[1] = std::uint8_t(0x80 | (cp >> 12 & 0x3F));
          o[2] = std::uint8_t(0x80 | (cp >> 6 & 0x3F));
          o[3] = std::uint8_t(0x80 | (cp & 0x3F));
          at_ += 4;
        }
        return true;
      }
      default:
        return false;
    }
    p_ += 2;
    Byte(std::uint8_t(plain));
    return true;
  }

  const char* p_;
  const char* const end_;
  std::vector<std::uint8_t>& out_;
  std::size_t at_ = 0;      // bytes written
  std::size_t typeAt_ = 0;  // the type code of the element being read
  bool hasId_ = false;
  bool nul_ = false;  // a "\u0000" met since it was last cleared
};


}  // namespace

bool ScanJsonToBson(const std::string& text, std::vector<std::uint8_t>& out, bool& hasId) {
  Scanner s(text, out);
  return s.Run(hasId);
}

bool JsonToBson(const std::string& text, std::vector<std::uint8_t>& out, bool& hasId) {
  if (ScanJsonToBson(text, out, hasId)) return true;
  return ReadToBson(text, out, hasId);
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
