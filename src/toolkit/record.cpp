// Typed records: the field table and decoding of untyped values into fields
// by the JSON decoding rules.
#include "toolkit/record.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "toolkit/codec_detail.h"
#include "toolkit/internal.h"
#include "toolkit/numfmt.h"

namespace toolkit {

namespace {

Error TypeError(const Value& v, std::string_view type) {
  return Error::New("json: cannot unmarshal " + std::string(detail::JsonKind(v)) +
                    " into value of type " + std::string(type));
}

Error NumberError(const Value& v, std::string_view type) {
  std::string num;
  if (auto* d = v.AsDouble()) {
    // NaN and the infinities have no JSON form, so they take the other formatter.
    num = std::isfinite(*d) ? FormatFloatJSON(*d) : FormatFloatShortest(*d);
  } else if (auto* i32 = v.AsInt32()) {
    num = std::to_string(*i32);
  } else if (auto* i64 = v.AsInt64()) {
    num = std::to_string(*i64);
  } else if (auto* u = v.AsUInt64()) {
    num = std::to_string(*u);
  }
  return Error::New("json: cannot unmarshal number " + num + " into value of type " +
                    std::string(type));
}

// Integer decoding: whole numbers within [lo, hi].
template <class T>
Error DecodeInteger(const Value& v, T& out, std::string_view type) {
  // Null counts as success and leaves the target as it was; the other scalar decoders do the same.
  if (detail::IsJsonNull(v)) return {};
  constexpr long double lo = static_cast<long double>(std::numeric_limits<T>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<T>::max());
  long double x;
  if (auto* i32 = v.AsInt32()) {
    x = *i32;
  } else if (auto* i64 = v.AsInt64()) {
    x = static_cast<long double>(*i64);
  } else if (auto* u = v.AsUInt64()) {
    x = static_cast<long double>(*u);
  } else if (auto* d = v.AsDouble()) {
    // 3.0 passes as 3, while 3.5 is refused. NaN has to be stopped here, since both range
    // comparisons below would be false for it and let it through.
    if (!std::isfinite(*d) || *d != std::trunc(*d)) return NumberError(v, type);
    x = *d;
  } else {
    return TypeError(v, type);
  }
  // long double holds every 64-bit integer exactly, so the bounds are exact.
  if (x < lo || x > hi) return NumberError(v, type);
  // The 64-bit kinds are cast from their own integer, and x serves only for their range check. As
  // examples of that check, 2147483648 does not fit int32 and -1 does not fit uint64.
  if (auto* i64 = v.AsInt64()) {
    out = static_cast<T>(*i64);
  } else if (auto* u = v.AsUInt64()) {
    out = static_cast<T>(*u);
  } else {
    out = static_cast<T>(x);
  }
  return {};
}

// Widens any of the numeric kinds to double, and returns false with out untouched for the rest.
// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
bool NumberAsDouble(const Value& v, double& out) {
  if (auto* d = v.AsDouble()) {
    out = *d;
  } else if (auto* i32 = v.AsInt32()) {
    out = *i32;
  } else if (auto* i64 = v.AsInt64()) {
    out = double(*i64);
  } else if (auto* u = v.AsUInt64()) {
    out = double(*u);
  } else {
    return false;
  }
  return true;
}

// The JSON-visible fields of a record value as (key, value) pairs.
template <class F>
void ForJsonFields(const RecordValue& r, F&& f) {
  const auto& fields = r.type->fields;
  // Values pair with fields by index, in the order MakeRecordValue pushed them. The second bound
  // keeps a record with fewer values than fields from being read past its end.
  for (std::size_t i = 0; i < fields.size() && i < r.values.size(); ++i) {
    const FieldInfo& fi = fields[i];
    if (fi.flags & kJsonSkip) continue;
    if ((fi.flags & kJsonOmitEmpty) && detail::IsEmptyForJson(r.values[i])) continue;
    f(fi.json, r.values[i]);
  }
}

}  // namespace

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A null json name falls back to the name as written, a null bson name to its lower-case form:
// "UserId" gives "UserId" and "userid". The single entry comes back in a vector so that it can
// stand as one of the groups RecordType's constructor joins.
std::vector<FieldInfo> MakeFieldEntry(const char* name, const char* json, const char* bson,
                                      unsigned flags, FieldGetter get, FieldSetter set) {
  FieldInfo f;
  f.name = name;
  f.json = json ? json : name;
  f.bson = bson ? bson : LowerAscii(name);
  f.flags = flags;
  f.get = get;
  f.set = set;
  return {std::move(f)};
}

// Flattens the groups in the order given. That order matters later: lookups return the first
// match, and record values are stored by field position.
RecordType::RecordType(std::string n, std::initializer_list<std::vector<FieldInfo>> groups)
    : name(std::move(n)) {
  for (const auto& g : groups)
    for (const FieldInfo& f : g) fields.push_back(f);
}

// An exact match anywhere wins over a match that ignores case, hence two passes. With fields "ID"
// and "id", the key "id" finds the second, while "Id" finds the first.
const FieldInfo* RecordType::FindJson(std::string_view key) const {
  for (const FieldInfo& f : fields)
    if (!(f.flags & kJsonSkip) && f.json == key) return &f;
  for (const FieldInfo& f : fields)
    if (!(f.flags & kJsonSkip) && detail::EqualFoldAscii(f.json, key)) return &f;
  return nullptr;
}

// Unlike the JSON lookup, this one has no second pass that ignores case.
const FieldInfo* RecordType::FindBson(std::string_view key) const {
  for (const FieldInfo& f : fields)
    if (!(f.flags & kBsonSkip) && f.bson == key) return &f;
  return nullptr;
}

// rec must point to an object of the type the getters were written for, as the void pointer
// carries no check. The result keeps a pointer to type, so type has to outlive it.
RecordRef MakeRecordValue(const RecordType& type, const void* rec) {
  auto r = std::make_shared<RecordValue>();
  r->type = &type;
  r->values.reserve(type.fields.size());
  for (const FieldInfo& f : type.fields) r->values.push_back(f.get(rec));
  return r;
}

// Gives code outside this file the same mismatch message that the decoders here produce.
Error ListDecodeError(const Value& v, std::string_view target) { return TypeError(v, target); }

Error FromValue(const Value& v, bool& out) {
  if (detail::IsJsonNull(v)) return {};
  if (auto* b = v.AsBool()) {
    out = *b;
    return {};
  }
  return TypeError(v, "bool");
}

Error FromValue(const Value& v, std::int32_t& out) { return DecodeInteger(v, out, "int32"); }
Error FromValue(const Value& v, std::int64_t& out) { return DecodeInteger(v, out, "int64"); }
// Where std::int64_t is long, as on 64-bit Linux, long long is a distinct type and needs its own
// overload.
Error FromValue(const Value& v, long long& out) { return DecodeInteger(v, out, "int64"); }
Error FromValue(const Value& v, std::uint64_t& out) { return DecodeInteger(v, out, "uint64"); }

Error FromValue(const Value& v, double& out) {
  if (detail::IsJsonNull(v)) return {};
  double d;
  if (!NumberAsDouble(v, d)) return TypeError(v, "float64");
  out = d;
  return {};
}

Error FromValue(const Value& v, float& out) {
  if (detail::IsJsonNull(v)) return {};
  double d;
  if (!NumberAsDouble(v, d)) return TypeError(v, "float32");
  // Only finite values beyond the float range are refused, such as 1e39 against a maximum near
  // 3.4e38. Infinities and NaN carry over, and a value like 0.1 is rounded to the nearest float.
  if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX)) return NumberError(v, "float32");
  out = float(d);
  return {};
}

Error FromValue(const Value& v, std::string& out) {
  if (detail::IsJsonNull(v)) return {};
  // Kinds written as JSON text decode as that text.
  switch (v.kind()) {
    case Kind::String: out = *v.AsString(); return {};
    case Kind::ObjectId: {
      const ObjectId& id = *v.AsObjectId();
      // A default id becomes empty text; the ObjectId decoder turns empty text back into the
      // default id, so an unset id survives the round trip.
      out = id == ObjectId{} ? std::string() : id.Hex();
      return {};
    }
    case Kind::Time: out = v.AsTime()->RFC3339(); return {};
    case Kind::Bytes: {
      const Bytes& b = *v.AsBytes();
      out = detail::Base64Encode(b.data(), b.size());
      return {};
    }
    default: return TypeError(v, "string");
  }
}

Error FromValue(const Value& v, Time& out) {
  if (detail::IsJsonNull(v)) return {};
  if (auto* t = v.AsTime()) {
    out = *t;
    return {};
  }
  if (auto* s = v.AsString()) {
    // Parsed into a local first, so a failed parse leaves out unchanged. The ObjectId and Bytes
    // decoders work the same way.
    Time t;
    if (!Time::ParseRFC3339(*s, t)) {
      return Error::New("parsing time \"" + *s + "\" as RFC 3339: invalid format");
    }
    out = t;
    return {};
  }
  return TypeError(v, "toolkit.Time");
}

Error FromValue(const Value& v, ObjectId& out) {
  if (detail::IsJsonNull(v)) return {};
  if (auto* id = v.AsObjectId()) {
    out = *id;
    return {};
  }
  if (auto* s = v.AsString()) {
    if (s->empty()) {  // the unset id
      out = ObjectId{};
      return {};
    }
    ObjectId id;
    if (!ObjectId::FromHex(*s, id)) return Error::New("invalid ObjectId in JSON: \"" + *s + "\"");
    out = id;
    return {};
  }
  return TypeError(v, "toolkit.ObjectId");
}

Error FromValue(const Value& v, Bytes& out) {
  // Null resets the target here, as it does for List, M and Value, whereas the scalar decoders
  // keep the old content.
  if (detail::IsJsonNull(v)) {
    out = Bytes();
    return {};
  }
  if (auto* b = v.AsBytes()) {
    out = *b;
    return {};
  }
  if (auto* s = v.AsString()) {
    std::vector<std::uint8_t> data;
    std::size_t bad = 0;
    if (!detail::Base64Decode(*s, data, bad)) {
      return Error::New("illegal base64 data at input byte " + std::to_string(bad));
    }
    out = Bytes(std::move(data));
    return {};
  }
  return TypeError(v, "[]byte");
}

Error FromValue(const Value& v, List& out) {
  if (detail::IsJsonNull(v)) {
    out = List();
    return {};
  }
  const List* l = v.AsList();
  if (!l) return TypeError(v, "[]interface {}");
  // A new list of the same items: the target never shares the source's list.
  out = List(std::vector<Value>(l->items()));
  return {};
}

Error FromValue(const Value& v, M& out) {
  if (detail::IsJsonNull(v)) {
    out = M();
    return {};
  }
  if (const M* m = v.AsMap()) {
    // Keys are stored into the target map (made when needed); keys the source
    // does not mention stay.
    if (out.IsNil()) out = M::Make();
    // Decoding a map into itself has nothing to add, and going on would call Set on the very map
    // being iterated.
    if (m->SameHandle(out)) return {};
    for (const auto& [k, val] : m->entries()) out.Set(k, val);
    return {};
  }
  if (const RecordRef* r = v.AsRecord()) {
    if (out.IsNil()) out = M::Make();
    // The record's JSON names become the keys. A field left out as skipped or empty writes
    // nothing, so a key of that name already in the target keeps its old value.
    ForJsonFields(**r, [&](const std::string& k, const Value& val) { out.Set(k, val); });
    return {};
  }
  return TypeError(v, "toolkit.M");
}

// Takes a value of any kind, so this overload never reports an error.
Error FromValue(const Value& v, Value& out) {
  if (detail::IsJsonNull(v)) {
    out = Value();
    return {};
  }
  out = v;
  return {};
}

// Fills a record through its field table. The setters receive rec as a bare pointer, so it must
// point to an object of the type that this table describes.
Error FromValueToRecord(const Value& v, const RecordType& type, void* rec) {
  if (detail::IsJsonNull(v)) return {};
  // A field that cannot take its value is left as it was; the other fields are
  // still filled and the first such failure is reported.
  Error first;
  // Keys that match no field are ignored without an error.
  auto put = [&](std::string_view key, const Value& val) {
    const FieldInfo* f = type.FindJson(key);
    if (!f) return;
    Error e = f->set(rec, val);
    if (e && !first) first = e;
  };
  if (const M* m = v.AsMap()) {
    // Since lookup can ignore case, "name" and "NAME" may reach the same field; both are then set,
    // the later in entry order over the earlier.
    for (const auto& [k, val] : m->entries()) put(k, val);
    return first;
  }
  if (const RecordRef* r = v.AsRecord()) {
    // Records of different types can be decoded into each other, because fields meet by JSON name
    // and not by position. Fields the source omits leave the target's values alone.
    ForJsonFields(**r, put);
    return first;
  }
  return TypeError(v, type.name);
}

}  // namespace toolkit
