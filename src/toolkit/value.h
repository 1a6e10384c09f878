// Untyped values: the one value type held in maps, lists, records and rows.
//
// A Value is one of the kinds below. Lists, maps and byte strings are handles:
// copying a Value that holds one shares the underlying data. Everything else
// is copied by value.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/error.h"

namespace toolkit {

class Value;
struct RecordValue;

// Kinds are kept distinct wherever conversions decide by kind.
enum class Kind : std::uint8_t {
  Nil,
  Bool,
  Int32,
  Int64,
  UInt64,
  Double,
  String,
  Time,
  ObjectId,
  Bytes,
  Regex,
  List,
  Map,
  Record,
};

// Lower-case name of a kind as printed in messages ("string", "int64", "map",
// "struct", "slice", ...).
std::string_view KindName(Kind k);

// An instant with the zone it is held in. Two times are the same value only
// when they are the same instant held in the same zone.
struct Time {
  enum class Zone : std::uint8_t { UTC, Local, Fixed };

  // Seconds since 1970-01-01T00:00:00Z and the nanoseconds within that second.
  // The zero time is 0001-01-01T00:00:00Z.
  std::int64_t sec = kZeroSec;
  std::int32_t nsec = 0;
  // Offset east of UTC in seconds, as in force at this instant in `zone`.
  std::int32_t offset = 0;
  Zone zone = Zone::UTC;

  static constexpr std::int64_t kZeroSec = -62135596800LL;

  static Time Now();                                        // local zone
  static Time Zero() { return Time{}; }                     // 0001-01-01 UTC
  static Time FromUnixNano(std::int64_t ns);                // UTC
  static Time FromUnixMilli(std::int64_t ms);               // UTC
  static Time FromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                        int second = 0, int nsec = 0);      // UTC
  bool IsZero() const { return sec == kZeroSec && nsec == 0; }
  std::int64_t UnixNano() const;   // saturates outside the 64-bit range
  std::int64_t UnixMilli() const;
  Time InUTC() const;
  Time InLocal() const;
  Time InFixed(std::int32_t offset_seconds) const;
  // Same instant (zones ignored).
  bool SameInstant(const Time& o) const { return sec == o.sec && nsec == o.nsec; }
  bool Before(const Time& o) const { return sec < o.sec || (sec == o.sec && nsec < o.nsec); }
  // Same instant in the same zone.
  bool operator==(const Time& o) const {
    return SameInstant(o) && zone == o.zone && offset == o.offset;
  }

  // Civil fields in the time's own zone.
  struct Civil {
    int year, month, day, hour, minute, second, nsec, weekday, yday;
  };
  Civil ToCivil() const;
  // Zone abbreviation ("UTC", the local zone's name, or "+0100" for fixed zones).
  std::string ZoneName() const;
  // RFC 3339 with as many fractional digits as are not zero.
  std::string RFC3339() const;
  // Parses RFC 3339 (fraction optional, "Z" or numeric offset). Returns false on error.
  static bool ParseRFC3339(std::string_view text, Time& out);
};

// The database's 12-byte object id.
struct ObjectId {
  std::array<std::uint8_t, 12> bytes{};

  static ObjectId New();                                     // fresh, process-unique
  static bool FromHex(std::string_view hex, ObjectId& out);  // 24 hex digits
  std::string Hex() const;                                   // 24 lower-case hex digits
  // Own text form: ObjectIdHex("<24 hex digits>").
  std::string String() const { return "ObjectIdHex(\"" + Hex() + "\")"; }
  Time Timestamp() const;
  bool operator==(const ObjectId& o) const { return bytes == o.bytes; }
};

// A regular expression value as the database stores it.
struct Regex {
  std::string pattern;
  std::string options;
  bool operator==(const Regex& o) const { return pattern == o.pattern && options == o.options; }
};

// Shared byte string.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> b)
      : p_(std::make_shared<std::vector<std::uint8_t>>(std::move(b))) {}
  explicit Bytes(std::string_view s)
      : p_(std::make_shared<std::vector<std::uint8_t>>(s.begin(), s.end())) {}
  bool IsNil() const { return !p_; }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  const std::uint8_t* data() const { return p_ ? p_->data() : nullptr; }
  std::string_view view() const {
    return p_ ? std::string_view(reinterpret_cast<const char*>(p_->data()), p_->size())
              : std::string_view();
  }
  const std::vector<std::uint8_t>& vec() const;

 private:
  std::shared_ptr<std::vector<std::uint8_t>> p_;
};

// A handle on one shared list of values. A list that was never made is nil:
// it reads as empty and is written as JSON null. Writing into a nil list makes it.
class List {
 public:
  List() = default;
  List(std::initializer_list<Value> items);
  explicit List(std::vector<Value> items);
  static List Make();  // made, empty

  bool IsNil() const { return !p_; }
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Item at i; nil when out of range.
  const Value& at(std::size_t i) const;
  Value& operator[](std::size_t i);  // i must be in range
  void push_back(Value v);
  void Set(std::size_t i, Value v);  // i must be in range
  void clear();
  // The shared vector (made on demand for the mutable form).
  std::vector<Value>& items();
  const std::vector<Value>& items() const;
  bool SameHandle(const List& o) const { return p_ == o.p_; }

 private:
  std::shared_ptr<std::vector<Value>> p_;
};

using RecordRef = std::shared_ptr<const RecordValue>;

struct MapData;

// `M`: a handle on one shared, insertion-ordered map from text to Value.
// Copies share the map: a key set through any copy is seen through all.
// An M that was never made reads as empty (every lookup misses) and is written
// as JSON null; writing a key into it makes it first.
class M {
 public:
  using Entry = std::pair<std::string, Value>;

  M() = default;
  M(std::initializer_list<Entry> entries);  // made
  static M Make();                          // made, empty
  static M Make(std::size_t capacity);      // made, empty, room for that many keys
  // Made of entries whose keys are all different, in their order: what Set
  // of each in turn gives, without looking each key up first.
  static M OfDistinct(std::vector<Entry> entries);

  bool IsNil() const { return !p_; }
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // Stores v under k, replacing an earlier value (its position is kept).
  M& Set(std::string_view k, Value v);
  // The stored value, or nil when absent.
  Value Get(std::string_view k) const;
  // With a default: the stored value unless IsNilOrEmpty calls it missing.
  Value Get(std::string_view k, const Value& def) const;
  // Direct pointer to the stored value; nullptr when absent.
  const Value* Find(std::string_view k) const;
  Value* Find(std::string_view k);
  std::string GetString(std::string_view k) const;
  std::int64_t GetInt(std::string_view k) const;
  double GetFloat64(std::string_view k) const;
  float GetFloat32(std::string_view k) const;
  bool Has(std::string_view k) const;
  void Unset(std::string_view k);
  std::vector<std::string> Keys() const;  // insertion order
  std::vector<Value> Values() const;      // insertion order
  // Entries in insertion order.
  const std::vector<Entry>& entries() const;
  // Follows a dotted path through nested maps.
  Error PathGet(std::string_view path, Value& out) const;
  // Copies the value under k into a typed target through its JSON form.
  template <class T>
  Error Cast(std::string_view k, T& target) const;
  Error CastValue(std::string_view k, Value& target) const;
  // Byte form: "json" (also empty) or "gob"; any other name gives no bytes.
  std::vector<std::uint8_t> ToBytes(std::string_view encoder = "json") const;

  bool SameHandle(const M& o) const { return p_ == o.p_; }

 private:
  MapData& data();
  std::shared_ptr<MapData> p_;
};

// The value itself. Construction from unsigned integers is explicit, since
// unsigned values convert differently from signed ones (most conversions give
// empty text or 0 for them).
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::uint64_t,
                               double, std::string, Time, ObjectId, Bytes, Regex, List, M,
                               RecordRef>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int32_t(i)) {}
  Value(long i) : v_(std::int64_t(i)) {}
  Value(long long i) : v_(std::int64_t(i)) {}
  explicit Value(unsigned i) : v_(std::uint64_t(i)) {}
  explicit Value(unsigned long i) : v_(std::uint64_t(i)) {}
  explicit Value(unsigned long long i) : v_(std::uint64_t(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(double(f)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Time t) : v_(t) {}
  Value(ObjectId o) : v_(o) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(Regex r) : v_(std::move(r)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(M m) : v_(std::move(m)) {}
  Value(RecordRef r) : v_(std::move(r)) {}
  // Any record type declared with the field table (see record.h).
  template <class T, class = decltype(T::RecordTypeInfo())>
  Value(const T& rec);

  Kind kind() const;
  bool IsNil() const { return v_.index() == 0; }
  bool IsNumber() const;   // signed, unsigned or floating
  bool IsInteger() const;  // signed or unsigned

  // Typed access; nullptr when the value is of another kind.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const std::int32_t* AsInt32() const { return std::get_if<std::int32_t>(&v_); }
  const std::int64_t* AsInt64() const { return std::get_if<std::int64_t>(&v_); }
  const std::uint64_t* AsUInt64() const { return std::get_if<std::uint64_t>(&v_); }
  const double* AsDouble() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const Time* AsTime() const { return std::get_if<Time>(&v_); }
  const ObjectId* AsObjectId() const { return std::get_if<ObjectId>(&v_); }
  const Bytes* AsBytes() const { return std::get_if<Bytes>(&v_); }
  const Regex* AsRegex() const { return std::get_if<Regex>(&v_); }
  const List* AsList() const { return std::get_if<List>(&v_); }
  List* AsList() { return std::get_if<List>(&v_); }
  const RecordRef* AsRecord() const { return std::get_if<RecordRef>(&v_); }
  const M* AsMap() const { return std::get_if<M>(&v_); }
  M* AsMap() { return std::get_if<M>(&v_); }
  // The held map (sharing it); an unmade M for any other kind.
  M ToMap() const { auto* m = AsMap(); return m ? *m : M(); }

  // Signed integers (int32, int64) as int64; false for other kinds.
  bool GetSigned(std::int64_t& out) const;

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// Deep equality: same kind and equal contents (maps compare keys and values
// regardless of order, lists item by item). Used where "same type and equal"
// is asked, e.g. grouping keys.
bool SameValue(const Value& a, const Value& b);
// Hash consistent with SameValue.
std::size_t HashValue(const Value& v);

}  // namespace toolkit
