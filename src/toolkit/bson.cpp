// BSON documents from and to values (libbson).
//
// Writing: maps in insertion order; records under their storage keys; numbers
// keep their kinds (int32, int64, double); times as UTC datetimes in
// milliseconds; byte strings as binary subtype 0; unsigned integers as int64
// when they fit. Reading: int32, int64 and double stay distinct; datetimes
// become UTC times; documents made maps; arrays lists; null and undefined nil;
// symbols text; decimal128 the nearest double. Other types (timestamps, code,
// db pointers, min/max keys, binary subtypes other than generic) are refused
// with an error naming the type and key.
#include <algorithm>
#include <bson/bson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"
#include "toolkit/record.h"

namespace toolkit {

namespace {

// The document handed in counts as level 1 and each list, map or record inside it adds one, so
// level 1000 is still handled and level 1001 is refused. The limit bounds the recursion both ways,
// including for a map that holds itself.
constexpr int kMaxBsonDepth = 1000;

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Appends values to a libbson document the caller owns, calling itself for nested ones. The first
// error ends the work and leaves the document partly filled, so the caller must discard it then.
class BsonWriter {
 public:
  // json_keys: records are written under their JSON keys and JSON field rules
  // (the binary value encoding, whose decoding matches JSON keys).
  explicit BsonWriter(bool json_keys = false) : json_keys_(json_keys) {}

  // A nil map adds no elements and so comes out as an empty document when it is the top one or a
  // nested map value.
  Error WriteDoc(bson_t* doc, const M& m, int depth) {
    if (depth > kMaxBsonDepth) return TooDeep();
    if (m.IsNil()) return {};
    for (const auto& [k, v] : m.entries()) {
      if (Error e = Append(doc, k, v, depth)) return e;
    }
    return {};
  }

  Error WriteRecord(bson_t* doc, const RecordValue& r, int depth) {
    if (depth > kMaxBsonDepth) return TooDeep();
    const auto& fields = r.type->fields;
    // Both bounds are checked because a record may carry fewer values than its type has fields;
    // the fields past the last value are left out.
    for (std::size_t i = 0; i < fields.size() && i < r.values.size(); ++i) {
      const FieldInfo& f = fields[i];
      // Skip and omit-when-empty flags exist once for each form, and so does the test for
      // emptiness, so one field can be present under the JSON rules and absent under the storage
      // rules.
      if (json_keys_) {
        if (f.flags & kJsonSkip) continue;
        if ((f.flags & kJsonOmitEmpty) && detail::IsEmptyForJson(r.values[i])) continue;
      } else {
        if (f.flags & kBsonSkip) continue;
        if ((f.flags & kBsonOmitEmpty) && detail::IsEmptyForBson(r.values[i])) continue;
      }
      if (Error e = Append(doc, json_keys_ ? f.json : f.bson, r.values[i], depth)) return e;
    }
    return {};
  }

 private:
  static Error TooDeep() {
    return Error::New("bson: value nested deeper than " + std::to_string(kMaxBsonDepth) +
                      " levels");
  }
  static Error TooLarge(std::string_view key) {
    return Error::New("bson: cannot append key " + Quoted(key) + ": document too large");
  }

  Error Append(bson_t* doc, std::string_view key, const Value& v, int depth) {
    // BSON ends a key at its first NUL byte, so such a key would be cut short and the bytes after
    // it read as the value. The message shows the key made valid UTF-8.
    if (key.find('\0') != std::string_view::npos) {
      return Error::New("bson: key " + Quoted(detail::ValidUtf8(key)) + " holds a NUL byte");
    }
    const char* k = key.data();
    // The length is passed along because a string_view need not end in a NUL byte.
    int kl = int(key.size());
    bool ok = true;
    switch (v.kind()) {
      case Kind::Nil: ok = bson_append_null(doc, k, kl); break;
      case Kind::Bool: ok = bson_append_bool(doc, k, kl, *v.AsBool()); break;
      case Kind::Int32: ok = bson_append_int32(doc, k, kl, *v.AsInt32()); break;
      case Kind::Int64: ok = bson_append_int64(doc, k, kl, *v.AsInt64()); break;
      case Kind::UInt64: {
        std::uint64_t u = *v.AsUInt64();
        // 9223372036854775807 is still written as an int64, while 9223372036854775808 would turn
        // negative and is refused.
        if (u > std::uint64_t(INT64_MAX)) {
          return Error::New(
              "BSON has no uint64 type, and value is too large to fit correctly in an int64");
        }
        ok = bson_append_int64(doc, k, kl, std::int64_t(u));
        break;
      }
      case Kind::Double: ok = bson_append_double(doc, k, kl, *v.AsDouble()); break;
      case Kind::String: {
        const std::string& s = *v.AsString();
        ok = bson_append_utf8(doc, k, kl, s.data(), int(s.size()));
        break;
      }
      case Kind::Time: ok = bson_append_date_time(doc, k, kl, v.AsTime()->UnixMilli()); break;
      case Kind::ObjectId: {
        bson_oid_t oid;
        bson_oid_init_from_data(&oid, v.AsObjectId()->bytes.data());
        ok = bson_append_oid(doc, k, kl, &oid);
        break;
      }
      case Kind::Bytes: {
        const Bytes& b = *v.AsBytes();
        // Gives libbson a valid pointer whatever data() returns for an empty byte string; with
        // length 0 nothing is read from it.
        static const std::uint8_t kNone = 0;
        ok = bson_append_binary(doc, k, kl, BSON_SUBTYPE_BINARY, b.size() ? b.data() : &kNone,
                                std::uint32_t(b.size()));
        break;
      }
      case Kind::Regex: {
        const Regex& r = *v.AsRegex();
        // Both parts are passed as C strings and stored NUL-terminated, so a NUL inside would
        // silently shorten them.
        if (r.pattern.find('\0') != std::string::npos || r.options.find('\0') != std::string::npos) {
          return Error::New("bson: regular expression under key " + Quoted(key) +
                            " holds a NUL byte");
        }
        ok = bson_append_regex(doc, k, kl, r.pattern.c_str(), r.options.c_str());
        break;
      }
      case Kind::List: {
        // Lists don't pass through WriteDoc, so the depth is checked here, before the child is
        // opened: a list directly inside level 1000 is refused.
        if (depth + 1 > kMaxBsonDepth) return TooDeep();
        bson_t child;
        if (!bson_append_array_begin(doc, k, kl, &child)) return TooLarge(key);
        const List& l = *v.AsList();
        Error err;
        char buf[16];
        // Stops at the first error, but still falls through to the end call below: libbson wants
        // an opened child closed before its parent is used again.
        for (std::size_t i = 0; i < l.size() && !err; ++i) {
          const char* ik;
          // An array is stored as a document with the keys "0", "1", "2" and so on. ik may point
          // at libbson's own constant text or into buf, so buf has to live until the append is
          // done.
          std::size_t il = bson_uint32_to_string(std::uint32_t(i), &ik, buf, sizeof buf);
          err = Append(&child, std::string_view(ik, il), l.at(i), depth + 1);
        }
        ok = bson_append_array_end(doc, &child);
        if (err) return err;
        break;
      }
      case Kind::Map: {
        bson_t child;
        if (!bson_append_document_begin(doc, k, kl, &child)) return TooLarge(key);
        Error err = WriteDoc(&child, *v.AsMap(), depth + 1);
        ok = bson_append_document_end(doc, &child);
        // The child's own error is returned before ok is looked at, since it says more than the
        // general message for a failed append.
        if (err) return err;
        break;
      }
      case Kind::Record: {
        const RecordRef& r = *v.AsRecord();
        // A reference to no record is written as null, so the key itself stays in the document.
        if (!r) {
          ok = bson_append_null(doc, k, kl);
          break;
        }
        bson_t child;
        if (!bson_append_document_begin(doc, k, kl, &child)) return TooLarge(key);
        Error err = WriteRecord(&child, *r, depth + 1);
        ok = bson_append_document_end(doc, &child);
        if (err) return err;
        break;
      }
    }
    // The libbson calls above only report true or false; a false from one of them that has not
    // returned already ends here.
    if (!ok) return TooLarge(key);
    return {};
  }

  // Set once for the writer, so records nested at any depth follow the same rules as the outer
  // ones.
  bool json_keys_;
};

// Names for the error message on types ReadValue refuses; the types it reads have no entry here.
const char* BsonTypeName(bson_type_t t) {
  switch (t) {
    case BSON_TYPE_DBPOINTER: return "dbpointer";
    case BSON_TYPE_CODE: return "javascript code";
    case BSON_TYPE_CODEWSCOPE: return "javascript code with scope";
    case BSON_TYPE_TIMESTAMP: return "timestamp";
    case BSON_TYPE_MAXKEY: return "maxkey";
    case BSON_TYPE_MINKEY: return "minkey";
    default: return "unknown";
  }
}

// The offset counts from the start of the document or array being walked, which for a nested one
// is not the start of the whole input.
Error Corrupt(std::uint32_t off) {
  return Error::New("bson: corrupt document at offset " + std::to_string(off));
}

// Declared ahead because ReadDoc and ReadValue call each other for nested documents.
Error ReadValue(bson_iter_t* it, Value& out, int depth);

// Fills a map of its own and moves it into out only at the end, so out keeps its old content when
// an element is refused or corrupt.
Error ReadDoc(bson_iter_t* it, M& out, int depth) {
  if (depth > kMaxBsonDepth) {
    return Error::New("bson: document nested deeper than " + std::to_string(kMaxBsonDepth) +
                      " levels");
  }
  M m = M::Make();
  while (bson_iter_next(it)) {
    Value v;
    if (Error e = ReadValue(it, v, depth)) return e;
    m.Set(std::string_view(bson_iter_key(it), bson_iter_key_len(it)), std::move(v));
  }
  // The iterator stops in the same way at the end and at a damaged element; only a nonzero err_off
  // tells the two apart. Without this check a damaged document would read as a shorter one.
  if (it->err_off) return Corrupt(it->err_off);
  out = std::move(m);
  return {};
}

Error ReadValue(bson_iter_t* it, Value& out, int depth) {
  bson_type_t t = bson_iter_type(it);
  switch (t) {
    case BSON_TYPE_DOUBLE: out = Value(bson_iter_double(it)); return {};
    case BSON_TYPE_UTF8:
    case BSON_TYPE_SYMBOL: {
      std::uint32_t len = 0;
      const char* s = t == BSON_TYPE_UTF8 ? bson_iter_utf8(it, &len) : bson_iter_symbol(it, &len);
      out = Value(std::string(s, len));
      return {};
    }
    case BSON_TYPE_DOCUMENT: {
      bson_iter_t child;
      if (!bson_iter_recurse(it, &child)) return Corrupt(it->off);
      M m;
      if (Error e = ReadDoc(&child, m, depth + 1)) return e;
      out = Value(std::move(m));
      return {};
    }
    case BSON_TYPE_ARRAY: {
      bson_iter_t child;
      if (!bson_iter_recurse(it, &child)) return Corrupt(it->off);
      // Arrays are read here and not through ReadDoc, so the same limit is applied again.
      if (depth + 1 > kMaxBsonDepth) {
        return Error::New("bson: document nested deeper than " + std::to_string(kMaxBsonDepth) +
                          " levels");
      }
      List l = List::Make();
      // The elements' keys are not looked at: the list follows the order of the bytes, even if the
      // stored indexes have gaps.
      while (bson_iter_next(&child)) {
        Value v;
        if (Error e = ReadValue(&child, v, depth + 1)) return e;
        l.push_back(std::move(v));
      }
      if (child.err_off) return Corrupt(child.err_off);
      out = Value(std::move(l));
      return {};
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t sub;
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(it, &sub, &len, &data);
      // The deprecated generic subtype is read too. The value keeps no subtype, so writing it
      // again gives subtype 0.
      if (sub != BSON_SUBTYPE_BINARY && sub != BSON_SUBTYPE_BINARY_DEPRECATED) {
        return Error::New("bson: unsupported binary subtype " + std::to_string(int(sub)) +
                          " under key " + Quoted(bson_iter_key(it)));
      }
      out = Value(Bytes(std::vector<std::uint8_t>(data, data + len)));
      return {};
    }
    case BSON_TYPE_UNDEFINED:
    case BSON_TYPE_NULL: out = Value(); return {};
    case BSON_TYPE_OID: {
      ObjectId id;
      std::memcpy(id.bytes.data(), bson_iter_oid(it)->bytes, 12);
      out = Value(id);
      return {};
    }
    case BSON_TYPE_BOOL: out = Value(bson_iter_bool(it)); return {};
    case BSON_TYPE_DATE_TIME: out = Value(Time::FromUnixMilli(bson_iter_date_time(it))); return {};
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(it, &options);
      // A std::string can't be made from a null pointer, so a missing part becomes empty text.
      out = Value(Regex{pattern ? pattern : "", options ? options : ""});
      return {};
    }
    case BSON_TYPE_INT32: out = Value(std::int32_t(bson_iter_int32(it))); return {};
    case BSON_TYPE_INT64: out = Value(std::int64_t(bson_iter_int64(it))); return {};
    // Converted by way of its decimal text: 1.5 becomes "1.5" and then the double 1.5. Digits
    // beyond a double's precision are lost.
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(it, &dec);
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, buf);
      out = Value(std::strtod(buf, nullptr));
      return {};
    }
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", unsigned(t));
      return Error::New(std::string("bson: unsupported BSON type ") + hex + " (" +
                        BsonTypeName(t) + ") under key " + Quoted(bson_iter_key(it)));
    }
  }
}

}  // namespace

namespace {
// Writes into out the BSON the general writer writes of m when every value
// of m is a scalar BSON holds as it is (nil, bool, int32, int64, uint64
// within the int64 range, double, text, time, ObjectId) under a key without
// a NUL byte, and the document stays under 16 MiB, without building a libbson
// document; false (out untouched) for any other map, which the general
// writer encodes (or refuses).
bool EncodeScalars(const M& m, std::vector<std::uint8_t>& out) {
  // A nil map is left to the general writer, which gives an empty document.
  if (m.IsNil()) return false;
  constexpr std::size_t kMaxBytes = std::size_t(16) << 20;
  // Sized first, then written in place.
  std::size_t total = 5;
  // This pass only measures and decides, and out is not touched until the whole map has passed.
  // The sum starts at 5 for the four length bytes and the closing zero.
  for (const auto& [k, v] : m.entries()) {
    std::size_t payload;
    switch (v.kind()) {
      case Kind::Nil: payload = 0; break;
      case Kind::Bool: payload = 1; break;
      case Kind::Int32: payload = 4; break;
      case Kind::UInt64:
        if (*v.AsUInt64() > std::uint64_t(INT64_MAX)) return false;
        payload = 8;
        break;
      case Kind::Int64:
      case Kind::Double:
      case Kind::Time: payload = 8; break;
      // Four length bytes and a NUL surround the text. Capping the size keeps the sum small and
      // changes no outcome, since a text of 16 MiB already fails the limit below.
      case Kind::String: payload = 5 + std::min(v.AsString()->size(), kMaxBytes); break;
      case Kind::ObjectId: payload = 12; break;
      default: return false;
    }
    if (k.find('\0') != std::string::npos) return false;
    // The 2 is the type byte and the key's NUL. A map with only "a" as an int32 takes 5 + 2 + 1 +
    // 4 = 12 bytes.
    total += 2 + k.size() + payload;
    if (total >= kMaxBytes) return false;
  }
  // From here the writes are unchecked, so the second pass must produce exactly the bytes counted
  // above. A kind added to the first switch needs its type code and its payload below, with the
  // same size.
  out.resize(total);
  std::uint8_t* at = out.data();
  // Writes the lowest byte first whatever the host's order: le(12, 4) gives 0C 00 00 00.
  auto le = [&at](std::uint64_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) *at++ = std::uint8_t(v >> (8 * b));
  };
  auto put = [&at](const void* p, std::size_t n) {
    std::memcpy(at, p, n);
    at += n;
  };
  le(total, 4);
  for (const auto& [k, v] : m.entries()) {
    const Kind kind = v.kind();
    // The code for null, which nil keeps; the other kinds admitted above replace it.
    std::uint8_t type = 0x0A;
    switch (kind) {
      case Kind::Bool: type = 0x08; break;
      case Kind::Int32: type = 0x10; break;
      case Kind::Int64:
      case Kind::UInt64: type = 0x12; break;
      case Kind::Double: type = 0x01; break;
      case Kind::String: type = 0x02; break;
      case Kind::Time: type = 0x09; break;
      case Kind::ObjectId: type = 0x07; break;
      default: break;
    }
    *at++ = type;
    put(k.data(), k.size());
    *at++ = 0;
    switch (kind) {
      case Kind::Bool: *at++ = *v.AsBool() ? 1 : 0; break;
      case Kind::Int32: le(std::uint32_t(*v.AsInt32()), 4); break;
      case Kind::Int64: le(std::uint64_t(*v.AsInt64()), 8); break;
      case Kind::UInt64: le(*v.AsUInt64(), 8); break;
      case Kind::Double: {
        std::uint64_t bits;
        // The bits are copied as they are, so negative zero, infinities and NaN come through
        // unchanged.
        std::memcpy(&bits, v.AsDouble(), 8);
        le(bits, 8);
        break;
      }
      case Kind::String: {
        const std::string& t = *v.AsString();
        // The stored length counts the closing NUL: "two" is written with length 4.
        le(std::uint32_t(t.size() + 1), 4);
        put(t.data(), t.size());
        *at++ = 0;
        break;
      }
      case Kind::Time: le(std::uint64_t(v.AsTime()->UnixMilli()), 8); break;
      case Kind::ObjectId: put(v.AsObjectId()->bytes.data(), 12); break;
      default: break;
    }
  }
  *at++ = 0;
  return true;
}

Error WriteBson(const M& doc, bool json_keys, std::vector<std::uint8_t>& out) {
  // Sized after this thread's last document: records of one stream are alike,
  // so the buffer rarely grows step by step.
  thread_local std::size_t lastSize = 0;
  // The reserve is a quarter above the last size: after a document of 1000 bytes, 1250 are set
  // aside. Up to 128 bytes the default buffer is used.
  bson_t* b = lastSize > 128 ? bson_sized_new(lastSize + lastSize / 4) : bson_new();
  BsonWriter w(json_keys);
  Error err = w.WriteDoc(b, doc, 1);
  if (!err) {
    const std::uint8_t* data = bson_get_data(b);
    // out is assigned only on success, so a refused document leaves the caller's bytes as they
    // were.
    out.assign(data, data + b->len);
    // Capped at 1 MiB, so that one huge document doesn't make the thread's later small ones
    // reserve as much.
    lastSize = std::min<std::size_t>(b->len, std::size_t(1) << 20);
  }
  // Reached on success and on error alike, since the buffer belongs to this function.
  bson_destroy(b);
  return err;
}
}  // namespace

// The direct writer is tried first; when it declines, nothing has been written and the general
// writer starts afresh and reports any error.
Error ToBson(const M& doc, std::vector<std::uint8_t>& out) {
  if (EncodeScalars(doc, out)) return {};
  return WriteBson(doc, false, out);
}

namespace detail {
// Goes past the direct writer, so that the two ways of writing can be compared.
Error ToBsonGeneral(const M& doc, std::vector<std::uint8_t>& out) { return WriteBson(doc, false, out); }

// The flag changes only how records are written; a map's own keys are used as they stand.
Error ToBsonJsonKeys(const M& doc, std::vector<std::uint8_t>& out) {
  return WriteBson(doc, true, out);
}
}  // namespace detail

Error FromBson(const std::uint8_t* data, std::size_t len, M& out) {
  bson_t b;
  // Five bytes is the smallest document: its length and the closing zero. bson_init_static checks
  // the stored length against len and copies nothing, so data must stay in place during the read
  // and b needs no destroy.
  if (!data || len < 5 || !bson_init_static(&b, data, len)) {
    return Error::New("bson: invalid document (length " + std::to_string(len) + ")");
  }
  bson_iter_t it;
  if (!bson_iter_init(&it, &b)) return Error::New("bson: invalid document");
  return ReadDoc(&it, out, 1);
}

}  // namespace toolkit
