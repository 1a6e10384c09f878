// The JSON form of values: our own compact writer and a RapidJSON SAX reader
// that builds values directly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"
#include "toolkit/memceiling.h"
#include "toolkit/numfmt.h"
#include "toolkit/record.h"

namespace toolkit {
namespace detail {

namespace {
// The position of a character in this table is its 6-bit value, so the table must stay in step
// with the ranges in B64Index, which does the reverse lookup.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the 6-bit value of c, or -1 for anything outside the alphabet. The padding sign '=' also
// gives -1, so Base64Decode has to deal with padding before it trusts the result.
int B64Index(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t Utf8SeqLen(std::string_view s, std::size_t i, std::uint32_t& cp) {
  // The caller must pass i below s.size(), since the lead byte is read without a check. Bytes are
  // taken as unsigned so that the range tests hold where char is signed.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  std::uint32_t min;
  // The lead byte fixes the length, the payload bits it carries and the smallest code point that
  // needs that length. C0, C1 and F5 to FF can start no valid sequence and fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and the check keeps the loop
  // below from reading past the end.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, values beyond Unicode and surrogates. For example E0 80 80 decodes to
  // 0, below the 0x800 a three-byte form must reach, and ED A0 80 gives the surrogate 0xD800. cp
  // has been written by then, so it means something only when the result is not 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Every three bytes become four characters, and a rest of one or two bytes is padded with '=' to a
// full four. The two bytes 77 97 give "TWE=", the single byte 77 gives "TQ==", and no input gives
// empty text.
std::string Base64Encode(const std::uint8_t* data, std::size_t len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (len - i == 1) {
    std::uint32_t v = std::uint32_t(data[i]) << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (len - i == 2) {
    std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Decodes groups of four significant characters and requires the padding to be present. On failure
// bad_offset is a position in text as given, line breaks included, and out may already hold the
// bytes of earlier groups. bad_offset is left alone on success. Empty text decodes to no bytes.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out, std::size_t& bad_offset) {
  out.clear();
  // Significant characters with their input offsets (line breaks are skipped).
  std::vector<std::pair<char, std::size_t>> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    chars.emplace_back(text[i], i);
  }
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t q = 0; q < chars.size(); q += 4) {
    // Padding is accepted in the last group only, and there only in its third and fourth place.
    // Anywhere else '=' is looked up like other characters and refused.
    bool last = q + 4 >= chars.size();
    int v[4] = {0, 0, 0, 0};
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (q + k >= chars.size()) {  // incomplete final quantum
        bad_offset = text.size();
        return false;
      }
      char c = chars[q + k].first;
      if (c == '=' && last && k >= 2) {
        ++pad;
        continue;
      }
      v[k] = B64Index(static_cast<unsigned char>(c));
      // Besides characters outside the alphabet, this catches a data character after padding: in
      // "TQ=A" the 'A' is valid by itself but follows a '=', so offset 3 is reported.
      if (v[k] < 0 || pad > 0) {
        bad_offset = chars[q + k].second;
        return false;
      }
    }
    // Padded places are still 0 here, and pad tells how many of the three bytes are real. "TWE="
    // gives the values 19, 22, 4, 0 with pad 1, so the bytes 77 and 97 are kept and the third is
    // dropped.
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                      (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out.push_back(std::uint8_t(n >> 16));
    if (pad < 2) out.push_back(std::uint8_t(n >> 8));
    if (pad < 1) out.push_back(std::uint8_t(n));
  }
  return true;
}

// Picks the shortest form for cp and spreads its bits over the bytes, six to each continuation
// byte. U+20AC lies below 0x10000 and becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Copies s with U+FFFD in place of each byte that starts no valid sequence. Only one byte is
// skipped at a time, so reading picks up again at the next valid start: E2 82 41 becomes two
// replacement characters followed by "A".
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    std::size_t n = Utf8SeqLen(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// The ASCII bytes a string's text keeps as they are (no escape).
constexpr std::array<bool, 128> PlainAscii() {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}
// Built at compile time. It has 128 entries, so a byte must be known to be below 0x80 before it is
// used as an index.
constexpr std::array<bool, 128> kPlainAscii = PlainAscii();

}  // namespace

// Appends s as a quoted JSON string. Valid UTF-8 beyond ASCII stays as it is, apart from two line
// separators, and invalid bytes are replaced, so the result is valid UTF-8 whatever s holds.
void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of bytes kept as they are goes in at once.
    std::size_t end = i;
    while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80 &&
           kPlainAscii[static_cast<unsigned char>(s[end])]) {
      ++end;
    }
    if (end > i) {
      out.append(s.data() + i, end - i);
      i = end;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    std::uint32_t cp;
    std::size_t n = Utf8SeqLen(s, i, cp);
    // An invalid byte is written as the escape for U+FFFD, and the scan moves on by that one byte
    // only, as in ValidUtf8.
    if (n == 0) {
      out += "\\ufffd";
      // U+2028 and U+2029 are legal inside JSON strings, but older JavaScript treats them as line
      // ends within a literal, hence the escapes.
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

// True for the values JsonWriter writes as null. A nil list, map or byte string differs from an
// empty one: the nil list is written null, the empty one [].
bool IsJsonNull(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return true;
    case Kind::List: return v.AsList()->IsNil();
    case Kind::Map: return v.AsMap()->IsNil();
    case Kind::Bytes: return v.AsBytes()->IsNil();
    case Kind::Record: return *v.AsRecord() == nullptr;
    default: return false;
  }
}

// Names the JSON type a value is written as. The null test comes first because a nil list or
// record would otherwise be named by its kind. Maps, records and regexes reach the default, as
// each is written as an object.
std::string_view JsonKind(const Value& v) {
  if (IsJsonNull(v)) return "null";
  switch (v.kind()) {
    case Kind::Bool: return "bool";
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Double: return "number";
    case Kind::String:
    case Kind::Time:
    case Kind::ObjectId:
    case Kind::Bytes: return "string";
    case Kind::List: return "array";
    default: return "object";
  }
}

// Decides whether WriteRecord leaves out a field flagged kJsonOmitEmpty. False, zero, the zero id
// and zero-length values count as empty along with nil ones. A time or a regex never does, nor
// does a record that is set, even if all its fields are empty.
bool IsEmptyForJson(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return true;
    case Kind::Bool: return !*v.AsBool();
    case Kind::Int32: return *v.AsInt32() == 0;
    case Kind::Int64: return *v.AsInt64() == 0;
    case Kind::UInt64: return *v.AsUInt64() == 0;
    case Kind::Double: return *v.AsDouble() == 0;
    case Kind::String: return v.AsString()->empty();
    case Kind::ObjectId: return *v.AsObjectId() == ObjectId{};
    case Kind::Bytes: return v.AsBytes()->size() == 0;
    case Kind::List: return v.AsList()->size() == 0;
    case Kind::Map: return v.AsMap()->size() == 0;
    case Kind::Record: return *v.AsRecord() == nullptr;
    case Kind::Time:
    case Kind::Regex: return false;
  }
  return false;
}

// Differs from IsEmptyForJson in three kinds: the zero time is empty, a regex is empty when both
// its parts are, and a record is empty when each of its values is, checked recursively. Other
// kinds follow the JSON rule.
bool IsEmptyForBson(const Value& v) {
  switch (v.kind()) {
    case Kind::Time: return v.AsTime()->IsZero();
    case Kind::Regex: return v.AsRegex()->pattern.empty() && v.AsRegex()->options.empty();
    case Kind::Record: {
      const RecordRef& r = *v.AsRecord();
      if (!r) return true;
      for (const Value& f : r->values)
        if (!IsEmptyForBson(f)) return false;
      return true;
    }
    default: return IsEmptyForJson(v);
  }
}

// Orders the entries by key, so that a map's text does not depend on the order its entries are
// stored in. The pointers lead into m itself, which must stay alive and unchanged while they are
// used.
std::vector<const M::Entry*> SortedEntries(const M& m) {
  std::vector<const M::Entry*> es;
  if (m.IsNil()) return es;
  es.reserve(m.entries().size());
  for (const auto& e : m.entries()) es.push_back(&e);
  std::sort(es.begin(), es.end(),
            [](const M::Entry* a, const M::Entry* b) { return a->first < b->first; });
  return es;
}

}  // namespace detail

namespace {

// Deepest nesting of arrays and objects read or written. Real documents stay
// far below it; the bound keeps recursion over values within any thread's stack.
constexpr int kMaxJsonDepth = 1000;

// Writes a value tree by recursion, appending to a string it does not own. After an error the
// string holds a partial text and path_ still lists the open containers, so both the text and the
// writer have to be dropped, as JsonEncode does.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, MemoryLease* charge = nullptr) : out_(out), charge_(charge) {}

  Error Write(const Value& v) {
    switch (v.kind()) {
      case Kind::Nil: out_ += "null"; return {};
      case Kind::Bool: out_ += *v.AsBool() ? "true" : "false"; return {};
      case Kind::Int32: out_ += std::to_string(*v.AsInt32()); return {};
      case Kind::Int64: out_ += std::to_string(*v.AsInt64()); return {};
      case Kind::UInt64: out_ += std::to_string(*v.AsUInt64()); return {};
      case Kind::Double: {
        double d = *v.AsDouble();
        // JSON has no notation for NaN or the infinities, so a single such number anywhere in the
        // tree fails the whole encoding.
        if (std::isnan(d)) return Error::New("json: unsupported value: NaN");
        if (std::isinf(d)) return Error::New(d > 0 ? "json: unsupported value: +Inf"
                                                   : "json: unsupported value: -Inf");
        out_ += FormatFloatJSON(d);
        return {};
      }
      case Kind::String: detail::AppendJsonString(out_, *v.AsString()); return {};
      case Kind::Time: {
        const Time& t = *v.AsTime();
        int year = t.ToCivil().year;
        // RFC 3339 has room for four year digits only, so years outside 0 to 9999 are refused
        // before formatting.
        if (year < 0 || year > 9999) {
          return Error::New("Time.MarshalJSON: year outside of range [0,9999]");
        }
        detail::AppendJsonString(out_, t.RFC3339());
        return {};
      }
      case Kind::ObjectId: {
        const ObjectId& id = *v.AsObjectId();
        // The zero id is the unset id: written as empty text.
        detail::AppendJsonString(out_, id == ObjectId{} ? std::string() : id.Hex());
        return {};
      }
      case Kind::Bytes: {
        const Bytes& b = *v.AsBytes();
        if (b.IsNil()) {
          out_ += "null";
        } else {
          // Base64 text holds no character that needs escaping, so it goes between the quotes
          // directly.
          out_ += '"';
          out_ += detail::Base64Encode(b.data(), b.size());
          out_ += '"';
        }
        return {};
      }
      case Kind::Regex: {
        const Regex& r = *v.AsRegex();
        out_ += "{\"Pattern\":";
        detail::AppendJsonString(out_, r.pattern);
        out_ += ",\"Options\":";
        detail::AppendJsonString(out_, r.options);
        out_ += '}';
        return {};
      }
      case Kind::List: return WriteList(v);
      case Kind::Map: return WriteMap(v);
      case Kind::Record: return WriteRecord(v);
    }
    return {};
  }

 private:
  // Opens one container level, and must be paired with a pop of path_ once the container is
  // written. With 1000 levels open the next one is refused. Cycles are looked for only then, which
  // spares ordinary documents the search: a map that holds itself runs to the limit and is then
  // found on the path by its handle.
  Error Enter(const Value& v, std::string_view type) {
    if (int(path_.size()) >= kMaxJsonDepth) {
      // Tell a map or list that holds itself from plain deep nesting.
      for (const Value* p : path_) {
        bool same = false;
        if (v.AsMap() && p->AsMap()) same = v.AsMap()->SameHandle(*p->AsMap());
        if (v.AsList() && p->AsList()) same = v.AsList()->SameHandle(*p->AsList());
        if (same) {
          return Error::New("json: unsupported value: encountered a cycle via " +
                            std::string(type));
        }
      }
      return Error::New("json: unsupported value: nesting deeper than " +
                        std::to_string(kMaxJsonDepth) + " levels");
    }
    path_.push_back(&v);
    return {};
  }

  Error WriteList(const Value& v) {
    const List& l = *v.AsList();
    if (l.IsNil()) {
      out_ += "null";
      return {};
    }
    if (Error e = Enter(v, "[]interface {}")) return e;
    out_ += '[';
    bool first = true;
    for (const Value& item : l.items()) {
      if (!first) out_ += ',';
      first = false;
      if (Error e = Write(item)) return e;
      // Charged after each element, so that a long list is stopped soon after passing the ceiling
      // rather than once it is fully written.
      if (Error e = Charge()) return e;
    }
    out_ += ']';
    path_.pop_back();
    return {};
  }

  Error WriteMap(const Value& v) {
    const M& m = *v.AsMap();
    if (m.IsNil()) {
      out_ += "null";
      return {};
    }
    if (Error e = Enter(v, "toolkit.M")) return e;
    out_ += '{';
    bool first = true;
    for (const M::Entry* en : detail::SortedEntries(m)) {
      if (!first) out_ += ',';
      first = false;
      detail::AppendJsonString(out_, en->first);
      out_ += ':';
      if (Error e = Write(en->second)) return e;
      if (Error e = Charge()) return e;
    }
    out_ += '}';
    path_.pop_back();
    return {};
  }

  Error WriteRecord(const Value& v) {
    const RecordRef& r = *v.AsRecord();
    if (!r) {
      out_ += "null";
      return {};
    }
    if (Error e = Enter(v, r->type->name)) return e;
    out_ += '{';
    bool first = true;
    const auto& fields = r->type->fields;
    // Fields and values are matched by position, and a record with fewer values than its type has
    // fields is written as far as its values go.
    for (std::size_t i = 0; i < fields.size() && i < r->values.size(); ++i) {
      const FieldInfo& f = fields[i];
      if (f.flags & kJsonSkip) continue;
      const Value& fv = r->values[i];
      if ((f.flags & kJsonOmitEmpty) && detail::IsEmptyForJson(fv)) continue;
      // The comma comes after both skip tests, so fields left out at the start or in between leave
      // no stray comma.
      if (!first) out_ += ',';
      first = false;
      detail::AppendJsonString(out_, f.json);
      out_ += ':';
      if (Error e = Write(fv)) return e;
      if (Error e = Charge()) return e;
    }
    out_ += '}';
    path_.pop_back();
    return {};
  }


 public:
  // The text's buffer grows by doubling: charged as it grows.
  Error Charge() {
    // Compares the buffer's capacity, not its length, with what is held, so the lease is asked
    // only after the buffer has grown. Hold is given the whole capacity, not the increase. Without
    // a lease nothing is charged.
    if (!charge_ || std::int64_t(out_.capacity()) <= charge_->held()) return {};
    if (charge_->Hold(std::int64_t(out_.capacity()))) return {};
    return Error::New(std::string(kOverCeilingText));
  }

 private:

  std::string& out_;
  MemoryLease* charge_;
  // The containers now open, outermost first; its size is the nesting depth. The pointers lead
  // into the tree being written, which must not change meanwhile.
  std::vector<const Value*> path_;
};

// SAX handler building values.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  // Without a budget nothing is counted, and only the depth limit applies.
  explicit Builder(JsonBudget* budget = nullptr) : budget_(budget) {}
  // Offers what is left to charge at the end of a reading.
  bool Settle() {
    // pending_ is cleared before the charge, so the same bytes are not offered twice. A refusal
    // marks the budget as exceeded, which Read uses to choose its message.
    if (!budget_ || pending_ == 0) return true;
    std::uint64_t n = pending_;
    pending_ = 0;
    if (budget_->charge && !budget_->charge(n)) return Over();
    return true;
  }
  bool Null() { return Add(Value()); }
  bool Bool(bool b) { return Add(Value(b)); }
  // Every number becomes a double, whichever callback delivers it, so integers beyond 2^53 may be
  // rounded: 9007199254740993 becomes 9007199254740992.
  bool Int(int i) { return Add(Value(double(i))); }
  bool Uint(unsigned u) { return Add(Value(double(u))); }
  bool Int64(std::int64_t i) { return Add(Value(double(i))); }
  bool Uint64(std::uint64_t u) { return Add(Value(double(u))); }
  bool Double(double d) {
    bool negative = false;
    // The text itself decides whether the number is a zero written with a fraction or an exponent.
    // If so, the reader's d is replaced by an exact zero that keeps its sign.
    if (text_ && JsonZeroNumberAt(text_, size_, ms_->Tell(), negative)) d = negative ? -0.0 : 0.0;
    return Add(Value(d));
  }
  // The text being read, for the numbers the reader misreads (see
  // JsonZeroNumberAt).
  void ReadFrom(const char* text, std::size_t size, const rapidjson::MemoryStream* ms) {
    text_ = text;
    size_ = size;
    ms_ = ms;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    // Spent before the copy is made, so a string over the budget is refused without being copied.
    if (!Spend(n)) return false;
    return Add(Value(detail::ValidUtf8(std::string_view(s, n))));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    // A member pays for its entry and name here, and for its value when that is added. "title"
    // with a three-byte string costs kJsonEntryCost + 5, then 3, then kJsonElementCost.
    if (!Spend(kJsonEntryCost + n)) return false;
    stack_.back().key = detail::ValidUtf8(std::string_view(s, n));
    return true;
  }
  bool StartObject() {
    if (!CanNest()) return false;
    stack_.push_back(Frame{true, M::Make(), List(), {}});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    // The map is moved out before the pop destroys its frame. Add must follow the pop, so that the
    // finished map goes to its parent and not into itself.
    M m = std::move(stack_.back().m);
    stack_.pop_back();
    return Add(Value(std::move(m)));
  }
  bool StartArray() {
    if (!CanNest()) return false;
    stack_.push_back(Frame{false, M(), List::Make(), {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    List l = std::move(stack_.back().l);
    stack_.pop_back();
    return Add(Value(std::move(l)));
  }

  Value root;
  bool too_deep = false;

 private:
  const char* text_ = nullptr;
  std::size_t size_ = 0;
  const rapidjson::MemoryStream* ms_ = nullptr;
  // One open container. is_object tells which of m and l is in use, and key holds the latest
  // member name until its value is complete, however deeply that value nests.
  struct Frame {
    bool is_object;
    M m;
    List l;
    std::string key;
  };

  bool CanNest() {
    // Up to 1000 containers may be open at once. too_deep records the cause, because the reader
    // reports any refusal by the handler with the same code.
    if (int(stack_.size()) >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  }

  bool Over() {
    budget_->exceeded = true;
    return false;
  }

  // Counts n against the budget before memory is used for it. The limit maxBytes is tested on
  // every call, with 0 meaning no limit, while charge is called only once kJsonChargeStep bytes
  // have gathered.
  bool Spend(std::uint64_t n) {
    if (!budget_) return true;
    budget_->used += n;
    if (budget_->maxBytes != 0 && budget_->used > budget_->maxBytes) return Over();
    pending_ += n;
    if (pending_ >= kJsonChargeStep) return Settle();
    return true;
  }

  // Puts a finished value where it belongs: the root if nothing is open, else the innermost
  // container. In {"a":{"b":1}} the 1 is set under "b"; when the inner object ends, its frame is
  // popped and it is set under "a", which the outer frame kept.
  bool Add(Value v) {
    if (!Spend(kJsonElementCost)) return false;
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back().is_object) {
      stack_.back().m.Set(stack_.back().key, std::move(v));
    } else {
      stack_.back().l.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> stack_;
  JsonBudget* budget_;
  std::uint64_t pending_ = 0;
};

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Shows a byte in quotes for an error message. Bytes outside printable ASCII appear in hex, so a
// stray 0x07 reads '\x07' and the message stays plain ASCII.
std::string CharText(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) {
    if (c == '\'') return "'\\''";
    return std::string("'") + char(c) + "'";
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  return buf;
}

}  // namespace

// Encodes into a buffer of its own, so out keeps its former content when encoding fails.
Error JsonEncode(const Value& o, std::string& out) {
  std::string buf;
  JsonWriter w(buf);
  if (Error e = w.Write(o)) return e;
  out = std::move(buf);
  return {};
}

Error JsonEncode(const Value& o, std::string& out, MemoryLease& charge) {
  std::string buf;
  JsonWriter w(buf, &charge);
  Error e = w.Write(o);
  // Charges once more at the end, because a lone scalar and the closing brackets add text after
  // the last charge made inside a container.
  if (!e) e = w.Charge();
  if (e) {
    // The buffer is freed before its charge is given back, so the memory is accounted for as long
    // as it is in use. On success the lease stays held for the text now in out.
    buf = std::string();
    charge.Clear();
    return e;
  }
  out = std::move(buf);
  return {};
}

// A value that cannot be encoded, such as one holding NaN, yields {} and the error is dropped.
// Callers that must tell the two apart need JsonEncode.
std::vector<std::uint8_t> Jsonify(const Value& o) {
  std::string s;
  if (JsonEncode(o, s)) return {'{', '}'};
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::string JsonString(const Value& o) {
  std::string s;
  if (JsonEncode(o, s)) return "{}";
  return s;
}

// True when the number touching position at is a zero written with a fraction or an exponent, such
// as 0.0 or 0e5; a plain 0 and 0.5 give false. In "[-0.0]" both at = 5, just past the number, and
// at = 1, its start, find the same "-0.0" and set negative. negative is to be used only when the
// result is true.
bool JsonZeroNumberAt(const char* text, std::size_t size, std::size_t at, bool& negative) {
  auto numberChar = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  // The reader's stream stands just past the number, or (where the reader
  // reads a copy of its stream) at its start: no number follows a number
  // char directly.
  std::size_t start = at, end = at;
  if (at > 0 && numberChar(text[at - 1])) {
    while (start > 0 && numberChar(text[start - 1])) --start;
  } else {
    while (end < size && numberChar(text[end])) ++end;
  }
  std::size_t i = start;
  negative = i < end && text[i] == '-';
  if (negative) ++i;
  bool digit = false, fractionOrExponent = false;
  for (; i < end && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      fractionOrExponent = true;
    } else if (text[i] == '0') {
      digit = true;
    } else {
      return false;  // a digit other than zero, or a sign out of place
    }
  }
  if (i < end) fractionOrExponent = true;  // an exponent follows
  return digit && fractionOrExponent;
}

namespace {

Error Read(std::string_view b, Value& result, JsonBudget* budget) {
  Builder h(budget);
  rapidjson::MemoryStream ms(b.data(), b.size());
  h.ReadFrom(b.data(), b.size(), &ms);
  rapidjson::Reader reader;
  // Stopping when done leaves text after the value to the check further down, which names the
  // offending character. The iterative mode keeps the reader from recursing on nested input, and
  // full precision rounds decimals correctly.
  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag |
                              rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
  rapidjson::ParseResult pr = reader.Parse<kFlags>(ms, h);
  // Bytes below the last full charge step are still pending, so they are offered now. A refusal is
  // turned into a parse error, to be reported through the same branch as the others.
  if (!pr.IsError() && !h.Settle()) pr.Set(rapidjson::kParseErrorTermination, ms.Tell());
  if (pr.IsError()) {
    // A budget or depth refusal reaches the reader only as a generic termination, so the flags are
    // checked before its own error text is used.
    if (budget && budget->exceeded) {
      return Error::New("json: the decoded value is larger than allowed (offset " +
                        std::to_string(pr.Offset()) + ")");
    }
    if (h.too_deep) {
      return Error::New("json: exceeded max depth of " + std::to_string(kMaxJsonDepth) +
                        " (offset " + std::to_string(pr.Offset()) + ")");
    }
    std::string reason = rapidjson::GetParseError_En(pr.Code());
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    return Error::New("json: " + reason + " (offset " + std::to_string(pr.Offset()) + ")");
  }
  // Only blanks may follow the value. For "{} x" the scan starts at offset 2, passes the space and
  // reports 'x' at offset 3.
  for (std::size_t i = ms.Tell(); i < b.size(); ++i) {
    if (!IsJsonBlank(b[i])) {
      return Error::New("json: invalid character " + CharText(static_cast<unsigned char>(b[i])) +
                        " after top-level value (offset " + std::to_string(i) + ")");
    }
  }
  // Set only after all checks have passed, so result is unchanged on every error.
  result = std::move(h.root);
  return {};
}

}  // namespace

Error Unjson(std::string_view b, Value& result) { return Read(b, result, nullptr); }

Error Unjson(std::string_view b, Value& result, JsonBudget& budget) {
  // Clears what an earlier reading left behind, so one budget can serve several readings in turn;
  // maxBytes and charge stay as the caller set them.
  budget.exceeded = false;
  budget.used = 0;
  return Read(b, result, &budget);
}

}  // namespace toolkit
