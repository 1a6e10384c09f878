/*
 * Implements the dynamic Value and its containers, together with equality and hashing over them.
 * List and M are handles to storage behind a shared pointer: a null pointer is the nil state,
 * which reads as empty, and most writing calls create the storage when it is missing. M keeps its
 * entries in insertion order in a MapData, which adds a hash index once the map grows. SameValue
 * and HashValue recurse through nested values and must be changed together, since equal values
 * have to give equal hashes.
 */
#include "toolkit/value.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"

namespace toolkit {

// ---------------------------------------------------------------- kinds

Kind Value::kind() const {
  // The numbers are the positions of the alternatives in v_, so a change of their order must be
  // repeated here. The last alternative, Record, is reached through default.
  switch (v_.index()) {
    case 0: return Kind::Nil;
    case 1: return Kind::Bool;
    case 2: return Kind::Int32;
    case 3: return Kind::Int64;
    case 4: return Kind::UInt64;
    case 5: return Kind::Double;
    case 6: return Kind::String;
    case 7: return Kind::Time;
    case 8: return Kind::ObjectId;
    case 9: return Kind::Bytes;
    case 10: return Kind::Regex;
    case 11: return Kind::List;
    case 12: return Kind::Map;
    default: return Kind::Record;
  }
}

bool Value::IsNumber() const {
  switch (kind()) {
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Double: return true;
    default: return false;
  }
}

bool Value::IsInteger() const {
  switch (kind()) {
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64: return true;
    default: return false;
  }
}

// UInt64 is not accepted, however small the number, although IsInteger counts it. out is left
// alone when the result is false.
bool Value::GetSigned(std::int64_t& out) const {
  if (auto* i = AsInt32()) {
    out = *i;
    return true;
  }
  if (auto* i = AsInt64()) {
    out = *i;
    return true;
  }
  return false;
}

// The names follow the kind of the underlying representation: an object id is
// a text type, times, regexes and records are structures, bytes and lists are
// slices. Nil has no kind ("invalid").
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Nil: return "invalid";
    case Kind::Bool: return "bool";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::UInt64: return "uint64";
    case Kind::Double: return "float64";
    case Kind::String: return "string";
    case Kind::Time: return "struct";
    case Kind::ObjectId: return "string";
    case Kind::Bytes: return "slice";
    case Kind::Regex: return "struct";
    case Kind::List: return "slice";
    case Kind::Map: return "map";
    case Kind::Record: return "struct";
  }
  return "invalid";
}

// ---------------------------------------------------------------- Bytes

const std::vector<std::uint8_t>& Bytes::vec() const {
  // The result is a reference, so the nil case needs an object that outlives the call.
  static const std::vector<std::uint8_t> empty;
  return p_ ? *p_ : empty;
}

// ---------------------------------------------------------------- List

namespace {
const Value& NilValue() {
  static const Value nil;
  return nil;
}
const std::vector<Value>& EmptyItems() {
  static const std::vector<Value> empty;
  return empty;
}
}  // namespace

List::List(std::initializer_list<Value> items)
    : p_(std::make_shared<std::vector<Value>>(items)) {}

// The storage is made even when items is empty, so the result is an empty list rather than a nil
// one.
List::List(std::vector<Value> items) : p_(std::make_shared<std::vector<Value>>(std::move(items))) {}

// A made empty list is not the same as a default-constructed one: SameList and HashValue tell them
// apart.
List List::Make() {
  List l;
  l.p_ = std::make_shared<std::vector<Value>>();
  return l;
}

std::size_t List::size() const { return p_ ? p_->size() : 0; }

const Value& List::at(std::size_t i) const {
  // An index past the end, or any index on a nil list, reads as nil instead of failing.
  if (!p_ || i >= p_->size()) return NilValue();
  return (*p_)[i];
}

// Unlike at(), this checks nothing: the list must have storage and i must be below size(). Set has
// the same precondition.
Value& List::operator[](std::size_t i) { return (*p_)[i]; }

void List::push_back(Value v) { items().push_back(std::move(v)); }

void List::Set(std::size_t i, Value v) { (*p_)[i] = std::move(v); }

void List::clear() {
  // The vector is emptied in place: a nil list stays nil, a made one stays made, and other handles
  // to the same storage see it empty too.
  if (p_) p_->clear();
}

// Asking for the writable items turns a nil list into a made empty one, even if nothing is then
// added. The const overload leaves it nil.
std::vector<Value>& List::items() {
  if (!p_) p_ = std::make_shared<std::vector<Value>>();
  return *p_;
}

const std::vector<Value>& List::items() const { return p_ ? *p_ : EmptyItems(); }

// ---------------------------------------------------------------- M

// Entries in insertion order. Small maps are searched linearly; from
// kIndexFrom entries on, an open-addressing table of positions (hashed by
// key, at most half full) is kept as well. The table holds no copy of the
// keys: one allocation for the whole index instead of one node per key.
struct MapData {
  static constexpr std::size_t kIndexFrom = 12;

  std::vector<M::Entry> entries;
  // Empty while the map is small; otherwise the size is a power of two, so that "& mask" can stand
  // in for a modulo. Positions are stored because pointers into entries would break when the
  // vector grows.
  std::vector<std::uint32_t> slots;  // position + 1; 0 is a free slot

  static std::size_t Hash(std::string_view k) { return std::hash<std::string_view>{}(k); }

  std::ptrdiff_t Position(std::string_view k) const {
    if (!slots.empty()) {
      const std::size_t mask = slots.size() - 1;
      // Linear probing. The loop has no bound of its own: it ends because at least half of the
      // slots are free, so a 0 is always met if the key is absent.
      for (std::size_t i = Hash(k) & mask;; i = (i + 1) & mask) {
        const std::uint32_t s = slots[i];
        if (s == 0) return -1;
        // Different keys can meet in the same run of slots, so the key itself is compared.
        if (entries[s - 1].first == k) return std::ptrdiff_t(s - 1);
      }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == k) return std::ptrdiff_t(i);
    }
    return -1;
  }

  // Expects the entry to be in entries already, its key not yet in the table, and a free slot to
  // exist. It does not look for duplicates.
  void Place(std::size_t pos) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = Hash(entries[pos].first) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = std::uint32_t(pos + 1);
  }

  void Reindex() {
    if (entries.size() < kIndexFrom) {
      // Swapping with an empty vector releases the memory, which clear() would keep. The empty
      // table also sends Position back to the linear search.
      std::vector<std::uint32_t>().swap(slots);
      return;
    }
    // Doubling from 32 keeps the table at most half full: 12 to 16 entries use 32 slots, 17 need
    // 34 and so get 64.
    std::size_t cap = 32;
    while (cap < entries.size() * 2) cap *= 2;
    slots.assign(cap, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) Place(i);
  }

  // The caller must have checked that k is absent, as Set does. The entry is appended first
  // because Reindex and Place read its key from entries.
  void Add(std::string_view k, Value v) {
    entries.emplace_back(std::string(k), std::move(v));
    if (entries.size() < kIndexFrom) return;
    // The 12th entry finds no table and builds one of 32 slots; the 13th to 16th are only placed;
    // the 17th finds 32 < 34 and rebuilds with 64.
    if (slots.size() < entries.size() * 2) {
      Reindex();
    } else {
      Place(entries.size() - 1);
    }
  }

  void Remove(std::size_t pos) {
    // Erasing keeps the insertion order of the rest, at a cost that grows with the size of the
    // map.
    entries.erase(entries.begin() + std::ptrdiff_t(pos));
    Reindex();  // positions after pos moved down
  }
};

M::M(std::initializer_list<Entry> entries) : p_(std::make_shared<MapData>()) {
  // Going through Set means that a repeated key keeps its first position and takes the last value.
  for (const Entry& e : entries) Set(e.first, e.second);
}

M M::Make() {
  M m;
  m.p_ = std::make_shared<MapData>();
  return m;
}

M M::Make(std::size_t capacity) {
  M m = Make();
  // Only the entries are reserved; the index is still built and enlarged as entries arrive.
  m.p_->entries.reserve(capacity);
  return m;
}

// Skips the lookup that Set does for each key, so the caller must guarantee distinct keys. With a
// repeated key both entries would stay and be counted, and Find would return the first.
M M::OfDistinct(std::vector<Entry> entries) {
  M m = Make();
  m.p_->entries = std::move(entries);
  m.p_->Reindex();
  return m;
}

MapData& M::data() {
  // Storage is created on the first write, so Set works on a nil map and leaves it made.
  if (!p_) p_ = std::make_shared<MapData>();
  return *p_;
}

std::size_t M::size() const { return p_ ? p_->entries.size() : 0; }

M& M::Set(std::string_view k, Value v) {
  MapData& d = data();
  std::ptrdiff_t pos = d.Position(k);
  if (pos >= 0) {
    // Replacing a value leaves the entry where it is, so the order of Keys does not change and the
    // index stays valid.
    d.entries[std::size_t(pos)].second = std::move(v);
  } else {
    d.Add(k, std::move(v));
  }
  return *this;
}

// The pointer leads into the entries vector. Adding a key may move the entries and removing one
// shifts them, so it must not be kept across such calls.
const Value* M::Find(std::string_view k) const {
  if (!p_) return nullptr;
  std::ptrdiff_t pos = p_->Position(k);
  return pos < 0 ? nullptr : &p_->entries[std::size_t(pos)].second;
}

Value* M::Find(std::string_view k) {
  if (!p_) return nullptr;
  std::ptrdiff_t pos = p_->Position(k);
  return pos < 0 ? nullptr : &p_->entries[std::size_t(pos)].second;
}

// A missing key and a stored nil both give nil here; Has tells them apart.
Value M::Get(std::string_view k) const {
  const Value* v = Find(k);
  return v ? *v : Value();
}

Value M::Get(std::string_view k, const Value& def) const {
  const Value* v = Find(k);
  // The default also replaces a value that is present but nil or empty, not just a missing one.
  // The typed getters below inherit this.
  if (!v || IsNilOrEmpty(*v)) return def;
  return *v;
}

std::string M::GetString(std::string_view k) const { return ToString(Get(k, Value(""))); }

std::int64_t M::GetInt(std::string_view k) const { return ToInt(Get(k, Value(0)), RoundAuto); }

double M::GetFloat64(std::string_view k) const {
  return ToFloat64(Get(k, Value(0)), 6, RoundAuto);
}

float M::GetFloat32(std::string_view k) const {
  return ToFloat32(Get(k, Value(0)), 4, RoundAuto);
}

bool M::Has(std::string_view k) const { return Find(k) != nullptr; }

void M::Unset(std::string_view k) {
  // Removing from a nil map leaves it nil, as no storage is made.
  if (!p_) return;
  std::ptrdiff_t pos = p_->Position(k);
  if (pos >= 0) p_->Remove(std::size_t(pos));
}

std::vector<std::string> M::Keys() const {
  std::vector<std::string> out;
  if (!p_) return out;
  out.reserve(p_->entries.size());
  for (const Entry& e : p_->entries) out.push_back(e.first);
  return out;
}

std::vector<Value> M::Values() const {
  std::vector<Value> out;
  if (!p_) return out;
  out.reserve(p_->entries.size());
  for (const Entry& e : p_->entries) out.push_back(e.second);
  return out;
}

const std::vector<M::Entry>& M::entries() const {
  static const std::vector<Entry> empty;
  return p_ ? p_->entries : empty;
}

// Follows a dotted path through nested maps: "a.b" finds "a" here and then "b" in the map found.
// Only maps are entered, so a segment that would index a list fails, and a key that itself
// contains a dot cannot be reached. An empty path or segment looks up the key "". On failure out
// is set to nil.
Error M::PathGet(std::string_view path, Value& out) const {
  Value cur{*this};
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    std::string_view seg =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const M* m = cur.AsMap();
    const Value* next = m ? m->Find(seg) : nullptr;
    if (!next) {
      out = Value();
      return ErrorPathNotFound();
    }
    Value v = *next;  // copy before cur (which may own *next) is replaced
    cur = std::move(v);
    // The last segment ends the walk before its value is looked into, so the result may be of any
    // kind.
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out = std::move(cur);
  return {};
}

// ---------------------------------------------------------------- equality

namespace {

bool SameDouble(double a, double b) {
  // Not-a-number equals itself here, so that grouping by such a key makes one
  // group rather than one per occurrence.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // This makes 0 and -0 equal, which HashValue has to match.
  return a == b;
}

bool SameMap(const M& a, const M& b) {
  if (a.SameHandle(b)) return true;
  // A map that was never made differs from a made empty one (they are
  // written differently: null and {}).
  if (a.IsNil() != b.IsNil()) return false;
  if (a.size() != b.size()) return false;
  // Keys within a map are distinct and the sizes are equal, so looking up each key of a in b is
  // enough; the order of entries does not count.
  for (const auto& [k, v] : a.entries()) {
    const Value* o = b.Find(k);
    if (!o || !SameValue(v, *o)) return false;
  }
  return true;
}

bool SameList(const List& a, const List& b) {
  if (a.SameHandle(b)) return true;
  if (a.IsNil() != b.IsNil()) return false;
  if (a.size() != b.size()) return false;
  // Unlike in maps, position matters here.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameValue(a.at(i), b.at(i))) return false;
  }
  return true;
}

bool SameRecord(const RecordRef& a, const RecordRef& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // The type is compared by identity, so two records with equal values but different type objects
  // are not equal.
  if (a->type != b->type || a->values.size() != b->values.size()) return false;
  for (std::size_t i = 0; i < a->values.size(); ++i) {
    if (!SameValue(a->values[i], b->values[i])) return false;
  }
  return true;
}

// The outcome depends on the order of the calls, which suits lists and records; maps need the sum
// used in HashValue.
std::size_t Mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

bool SameValue(const Value& a, const Value& b) {
  // Numbers are not converted: an Int32 1 and an Int64 1 are different values.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Nil: return true;
    case Kind::Bool: return *a.AsBool() == *b.AsBool();
    case Kind::Int32: return *a.AsInt32() == *b.AsInt32();
    case Kind::Int64: return *a.AsInt64() == *b.AsInt64();
    case Kind::UInt64: return *a.AsUInt64() == *b.AsUInt64();
    case Kind::Double: return SameDouble(*a.AsDouble(), *b.AsDouble());
    case Kind::String: return *a.AsString() == *b.AsString();
    case Kind::Time: return *a.AsTime() == *b.AsTime();
    case Kind::ObjectId: return *a.AsObjectId() == *b.AsObjectId();
    case Kind::Bytes:
      // Nil bytes and empty bytes have the same view, so the nil state is compared separately.
      return a.AsBytes()->IsNil() == b.AsBytes()->IsNil() &&
             a.AsBytes()->view() == b.AsBytes()->view();
    case Kind::Regex: return *a.AsRegex() == *b.AsRegex();
    case Kind::List: return SameList(*a.AsList(), *b.AsList());
    case Kind::Map: return SameMap(*a.AsMap(), *b.AsMap());
    case Kind::Record: return SameRecord(*a.AsRecord(), *b.AsRecord());
  }
  return false;
}

std::size_t HashValue(const Value& v) {
  // The kind goes in first, so equal payloads of different kinds, such as Int32 1 and Int64 1,
  // start from different seeds.
  std::size_t h = std::size_t(v.kind()) * 0x100000001b3ULL;
  switch (v.kind()) {
    case Kind::Nil: return h;
    case Kind::Bool: return Mix(h, *v.AsBool() ? 1 : 0);
    case Kind::Int32: return Mix(h, std::hash<std::int64_t>{}(*v.AsInt32()));
    case Kind::Int64: return Mix(h, std::hash<std::int64_t>{}(*v.AsInt64()));
    case Kind::UInt64: return Mix(h, std::hash<std::uint64_t>{}(*v.AsUInt64()));
    case Kind::Double: {
      double d = *v.AsDouble();
      // Not-a-number has many bit patterns, all equal to SameDouble, so they share one constant.
      if (std::isnan(d)) return Mix(h, 0x7ff8);
      if (d == 0) d = 0;  // -0 and 0 are the same value
      return Mix(h, std::hash<double>{}(d));
    }
    case Kind::String: return Mix(h, std::hash<std::string>{}(*v.AsString()));
    case Kind::Time: {
      const Time& t = *v.AsTime();
      h = Mix(h, std::hash<std::int64_t>{}(t.sec));
      h = Mix(h, std::hash<std::int32_t>{}(t.nsec));
      // Zone and offset are mixed in as well as the instant, so one instant seen in two zones
      // normally gives two hashes.
      h = Mix(h, std::size_t(t.zone));
      return Mix(h, std::hash<std::int32_t>{}(t.offset));
    }
    case Kind::ObjectId: {
      const auto& b = v.AsObjectId()->bytes;
      return Mix(h, std::hash<std::string_view>{}(
                        std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
    case Kind::Bytes:
      return Mix(Mix(h, v.AsBytes()->IsNil() ? 1 : 0),
                 std::hash<std::string_view>{}(v.AsBytes()->view()));
    case Kind::Regex:
      return Mix(Mix(h, std::hash<std::string>{}(v.AsRegex()->pattern)),
                 std::hash<std::string>{}(v.AsRegex()->options));
    case Kind::List: {
      const List& l = *v.AsList();
      h = Mix(h, l.IsNil() ? 1 : 0);
      for (const Value& it : l.items()) h = Mix(h, HashValue(it));
      return h;
    }
    case Kind::Map: {
      const M& m = *v.AsMap();
      h = Mix(h, m.IsNil() ? 1 : 0);
      // Order-independent: the sum of the entries' hashes.
      std::size_t sum = 0;
      for (const auto& [k, val] : m.entries()) {
        // Key and value are mixed into one number before summing, which ties each value to its
        // key. The sum may wrap around, which is well defined for an unsigned type.
        sum += Mix(std::hash<std::string>{}(k), HashValue(val));
      }
      return Mix(h, sum);
    }
    case Kind::Record: {
      const RecordRef& r = *v.AsRecord();
      // Null records equal each other in SameRecord, and here they all get the hash of the bare
      // kind.
      if (!r) return h;
      // Hashes the address of the type, in line with the identity comparison in SameRecord. Such a
      // hash holds only within the running process.
      h = Mix(h, std::hash<const void*>{}(r->type));
      for (const Value& it : r->values) h = Mix(h, HashValue(it));
      return h;
    }
  }
  return h;
}

}  // namespace toolkit
