// Typed records: a struct declares its fields once, in a field table, and
// every conversion (to and from Value/M, JSON and BSON) is driven by that table.
//
//   struct User {
//     std::string ID;
//     std::string LoginID;
//     std::int64_t Count = 0;
//     NORVEX_RECORD(User, "acl.User",
//       NV_FIELD(ID, "_id", "_id"),
//       NV_FIELD(LoginID),                 // JSON "LoginID", stored as "loginid"
//       NV_FIELD(Count, "count", "count", toolkit::kJsonOmitEmpty))
//   };
//
// Defaults: the JSON key is the field's name, the storage key its lower-cased
// name. A record that embeds another (by inheriting from it) lists
// NV_EMBED(Base) where the base's fields belong; they then appear as the outer
// record's own fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "toolkit/value.h"

namespace toolkit {

enum FieldFlags : unsigned {
  kJsonOmitEmpty = 1u << 0,  // left out of JSON when empty
  kJsonSkip = 1u << 1,       // never in JSON ("-")
  kBsonOmitEmpty = 1u << 2,  // left out of stored documents when empty
  kBsonSkip = 1u << 3,       // never stored
  kOmitEmpty = kJsonOmitEmpty | kBsonOmitEmpty,
};

struct FieldInfo {
  std::string name;  // the field's own name
  std::string json;  // JSON key
  std::string bson;  // storage key
  unsigned flags = 0;
  std::function<Value(const void* rec)> get;
  // Decodes v into the field by the JSON decoding rules (see FromValue below).
  std::function<Error(void* rec, const Value& v)> set;
};

struct RecordType {
  std::string name;  // printed type name, e.g. "acl.User"
  std::vector<FieldInfo> fields;

  RecordType(std::string n, std::initializer_list<std::vector<FieldInfo>> groups);
  // Field whose JSON key equals key, exact match preferred over a match
  // regardless of letter case; nullptr when none. Fields marked kJsonSkip
  // are never found.
  const FieldInfo* FindJson(std::string_view key) const;
  // Field whose storage key equals key exactly; fields marked kBsonSkip are
  // never found.
  const FieldInfo* FindBson(std::string_view key) const;
};

// A record as an untyped value: its type and one value per field.
struct RecordValue {
  const RecordType* type = nullptr;
  std::vector<Value> values;
};

// ---- field encoders: member -> Value ----
inline Value ToValue(bool v) { return Value(v); }
inline Value ToValue(std::int32_t v) { return Value(v); }
inline Value ToValue(std::int64_t v) { return Value(v); }
inline Value ToValue(long long v) { return Value(v); }
inline Value ToValue(std::uint64_t v) { return Value(v); }
inline Value ToValue(double v) { return Value(v); }
inline Value ToValue(float v) { return Value(double(v)); }
inline Value ToValue(const std::string& v) { return Value(v); }
inline Value ToValue(const Time& v) { return Value(v); }
inline Value ToValue(const ObjectId& v) { return Value(v); }
inline Value ToValue(const Bytes& v) { return Value(v); }
inline Value ToValue(const List& v) { return Value(v); }
inline Value ToValue(const M& v) { return Value(v); }
inline Value ToValue(const Value& v) { return v; }

template <class T, class = decltype(T::RecordTypeInfo())>
Value ToValue(const T& rec);

template <class T>
Value ToValue(const std::vector<T>& items) {
  List l = List::Make();
  l.items().reserve(items.size());
  for (const auto& it : items) l.push_back(ToValue(it));
  return Value(l);
}

// ---- field decoders: Value -> member, by the JSON decoding rules ----
// A nil value leaves bool, number, text, time, id and record targets unchanged
// and empties list and map targets. A number decodes into an integer target
// only when it is whole and in range; text never decodes into a number and a
// number never into text. Text decodes into a time (RFC 3339), an object id
// (24 hex digits) and bytes (base64). The error text names the kinds involved.
Error FromValue(const Value& v, bool& out);
Error FromValue(const Value& v, std::int32_t& out);
Error FromValue(const Value& v, std::int64_t& out);
Error FromValue(const Value& v, long long& out);
Error FromValue(const Value& v, std::uint64_t& out);
Error FromValue(const Value& v, double& out);
Error FromValue(const Value& v, float& out);
Error FromValue(const Value& v, std::string& out);
Error FromValue(const Value& v, Time& out);
Error FromValue(const Value& v, ObjectId& out);
Error FromValue(const Value& v, Bytes& out);
Error FromValue(const Value& v, List& out);   // JSON-decoding form: nested maps stay M
Error FromValue(const Value& v, M& out);
Error FromValue(const Value& v, Value& out);

// Decodes a map (keys matched to JSON keys regardless of letter case, exact
// match preferred; unknown keys skipped) or a record value into a record.
Error FromValueToRecord(const Value& v, const RecordType& type, void* rec);

template <class T, class = decltype(T::RecordTypeInfo())>
Error FromValue(const Value& v, T& rec) {
  return FromValueToRecord(v, T::RecordTypeInfo(), &rec);
}

Error ListDecodeError(const Value& v, std::string_view target);

template <class T>
Error FromValue(const Value& v, std::vector<T>& out) {
  if (v.IsNil()) {
    out.clear();
    return {};
  }
  const List* l = v.AsList();
  if (!l) return ListDecodeError(v, "list");
  std::vector<T> res(l->size());
  for (std::size_t i = 0; i < l->size(); ++i) {
    if (Error e = FromValue(l->at(i), res[i])) return e;
  }
  out = std::move(res);
  return {};
}

// ---- the table makers ----
template <class>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};

std::string LowerAscii(std::string_view s);

// The accessors of one field. They are plain functions, so that every field
// table fills its std::function members from the same two pointer types (a
// lambda per field would instantiate std::function's machinery once per field
// in every unit that includes a record).
template <auto MP>
Value GetField(const void* r) {
  using C = typename MemberTraits<decltype(MP)>::Class;
  return ToValue(static_cast<const C*>(r)->*MP);
}
template <auto MP>
Error SetField(void* r, const Value& v) {
  using C = typename MemberTraits<decltype(MP)>::Class;
  return FromValue(v, static_cast<C*>(r)->*MP);
}

using FieldGetter = Value (*)(const void* rec);
using FieldSetter = Error (*)(void* rec, const Value& v);

// The field's entry, its keys defaulted as described above.
std::vector<FieldInfo> MakeFieldEntry(const char* name, const char* json, const char* bson,
                                      unsigned flags, FieldGetter get, FieldSetter set);

template <auto MP>
std::vector<FieldInfo> MakeField(const char* name, const char* json = nullptr,
                                 const char* bson = nullptr, unsigned flags = 0) {
  return MakeFieldEntry(name, json, bson, flags, &GetField<MP>, &SetField<MP>);
}

template <class Derived, class Base>
std::vector<FieldInfo> EmbedFields() {
  std::vector<FieldInfo> out;
  for (const FieldInfo& bf : Base::RecordTypeInfo().fields) {
    FieldInfo f = bf;
    auto g = bf.get;
    auto s = bf.set;
    f.get = [g](const void* r) {
      return g(static_cast<const Base*>(static_cast<const Derived*>(r)));
    };
    f.set = [s](void* r, const Value& v) {
      return s(static_cast<Base*>(static_cast<Derived*>(r)), v);
    };
    out.push_back(std::move(f));
  }
  return out;
}

#define NORVEX_RECORD(Type, TypeName, ...)                            \
  static const ::toolkit::RecordType& RecordTypeInfo() {              \
    using Self = Type;                                                \
    static const ::toolkit::RecordType t{TypeName, {__VA_ARGS__}};    \
    return t;                                                         \
  }

#define NV_FIELD(member, ...) ::toolkit::MakeField<&Self::member>(#member __VA_OPT__(, ) __VA_ARGS__)
#define NV_EMBED(Base) ::toolkit::EmbedFields<Self, Base>()

// ---- records as values ----
RecordRef MakeRecordValue(const RecordType& type, const void* rec);

template <class T, class>
Value ToValue(const T& rec) {
  return Value(MakeRecordValue(T::RecordTypeInfo(), &rec));
}

template <class T, class>
Value::Value(const T& rec) : v_(MakeRecordValue(T::RecordTypeInfo(), &rec)) {}

// Serde's untyped half: encodes o under serdeType and decodes the bytes into
// an untyped value. Errors carry the "toolkit.Serde: ..." texts.
Error SerdeValue(const Value& o, std::string_view serdeType, Value& decoded);
// Copies o into a typed target through the byte form named by serdeType.
// Fields the encoded form does not mention keep their values.
template <class T>
Error Serde(const Value& o, T& dest, std::string_view serdeType) {
  Value v;
  if (Error e = SerdeValue(o, serdeType, v)) return e;
  if (Error e = FromValue(v, dest)) {
    return Error::New("toolkit.Serde: Deserialization fail " + e.Text());
  }
  return {};
}

template <class T>
Error M::Cast(std::string_view k, T& target) const {
  Value v;
  if (Error e = CastValue(k, v)) return e;
  return FromValue(v, target);
}

}  // namespace toolkit
