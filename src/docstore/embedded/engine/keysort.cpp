// Sorting documents by a list of keys: one key at a time over the runs that
// the keys before it left tied, each value summed up in 64 bits that order
// as the values do, so that most comparisons touch no document.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docstore/embedded/engine/internal.h"
#include "toolkit/parallel.h"

namespace docstore::engine::internal {

namespace {

// One document's value for the key being sorted on.
struct Entry {
  // Within a rank, a summary of the value that never orders two values
  // against CompareValues: a < b gives pre(a) <= pre(b), equal values give
  // equal summaries.
  std::uint64_t pre;
  const Doc* doc;
  std::uint32_t idx;   // the document's position in the input
  std::uint8_t rank;   // TypeRank of the value
  bool exact;          // for two exact entries, equal summaries mean equal values
  // For keys one level into a top-level field ("_id.a", "_id.b", ...: the
  // usual order after a compound group _id): that field's value, read once
  // (type kUnread until then), so that later keys look into it straight away.
  std::uint8_t headType;
  // kInHead: v is the value of a field of the kept top-level field, found
  // there directly; kDistinct: the document vouches for its keys being all
  // different (Doc::ReadsBackAsItself), so the next key's field can be
  // looked for from the end of v's.
  std::uint8_t marks;
  const std::uint8_t* head;
  ValueView v;
};
constexpr std::uint8_t kUnread = 0xFE;  // no BSON type has this code
constexpr std::uint8_t kInHead = 1, kDistinct = 2;
// From this many documents on, the leading keys are sorted on at once (see
// SortLeading).
constexpr std::size_t kWholeMin = 64;

std::uint64_t BigEndian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t(p[i]) << (56 - 8 * i);
  return w;
}

// A double's bits turned so that they order as the numbers do: NaN lowest
// (CompareValues puts it below every number), -0 as 0.
std::uint64_t OrderedDouble(double d) {
  if (std::isnan(d)) return 0;
  if (d == 0) d = 0;
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  return (b >> 63) ? ~b : (b | (std::uint64_t(1) << 63));
}

// Text compares byte-wise, a prefix first. The summary holds 7 bytes from
// byte `from` on (zeros past the end) and the length past `from` capped at
// 8: texts of at most 7 bytes past `from` are told apart exactly. Only for
// texts that share their first `from` bytes.
constexpr std::size_t kTextBytes = 7;

void SummariseText(Entry& e, std::string_view s, std::size_t from) {
  const std::size_t n = s.size() - from;
  std::uint8_t b[kTextBytes] = {};
  std::memcpy(b, s.data() + from, std::min(n, kTextBytes));
  e.pre = (BigEndian(b, kTextBytes) & ~std::uint64_t(0xFF)) | std::min(n, kTextBytes + 1);
  e.exact = n <= kTextBytes;
}

bool IsText(int rank) { return rank == 3 || rank == 13; }

void Summarise(Entry& e, std::size_t textFrom) {
  const ValueView v = e.v;
  e.pre = 0;
  e.exact = false;
  switch (e.rank) {
    case 0:
    case 1:
    case 15: e.exact = true; return;  // one value per rank
    case 2: {
      e.pre = OrderedDouble(v.NumberAsDouble());
      if (v.type == BType::Int64) {
        const std::int64_t i = v.Int64();
        e.exact = i >= -(std::int64_t(1) << 53) && i <= (std::int64_t(1) << 53);
      } else {
        e.exact = true;  // int32, double, and decimal (compared as its double)
      }
      return;
    }
    case 3:
    case 13: SummariseText(e, v.Str(), textFrom); return;
    case 6: e.pre = v.BinaryData().size(); return;  // size first, then subtype and bytes
    case 7: e.pre = BigEndian(v.ObjectIdBytes(), 8); return;
    case 8:
      e.pre = v.Bool() ? 1 : 0;
      e.exact = true;
      return;
    case 9:
      e.pre = std::uint64_t(v.DateMillis()) ^ (std::uint64_t(1) << 63);
      e.exact = true;
      return;
    case 10:
      std::memcpy(&e.pre, v.p, 8);
      e.exact = true;
      return;
    default: return;  // documents, arrays, regexes, ...: CompareValues decides
  }
}

template <bool kDesc>
struct Before {
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.rank != b.rank) return (a.rank < b.rank) != kDesc;
    if (a.pre != b.pre) return (a.pre < b.pre) != kDesc;
    if (!(a.exact && b.exact)) {
      const int c = CompareValues(a.v, b.v);
      if (c) return (c < 0) != kDesc;
    }
    return a.idx < b.idx;  // equal values keep their input order
  }
};

bool Tied(const Entry& a, const Entry& b) {
  return a.rank == b.rank && a.pre == b.pre &&
         ((a.exact && b.exact) || CompareValues(a.v, b.v) == 0);
}

// SortKeyOf(*e.doc, *key.path, key.desc). viaHead: the key is a two-level
// path into the entries' kept top-level field; that field is read once per
// entry, and the key's value is the first field of its name there when it is
// a document (arrays are left to SortKeyOf, as is all else).
// Keys in the kept field's own order (as a grouping's _id is sorted) are
// then found one step after the one before.
ValueView ValueOf(Entry& e, const SortKeyDef& key, bool viaHead) {
  const bool after = (e.marks & (kInHead | kDistinct)) == (kInHead | kDistinct);
  e.marks &= std::uint8_t(~kInHead);
  if (!viaHead) return SortKeyOf(*e.doc, *key.path, key.desc);
  const auto& segs = key.path->segments();
  if (e.headType == kUnread) {
    const ValueView h = key.path->Head(*e.doc);
    e.headType = std::uint8_t(h.type);
    e.head = h.p;
    if (e.doc->ReadsBackAsItself()) e.marks |= kDistinct;
  }
  if (e.headType != std::uint8_t(BType::Document)) return SortKeyOf(*e.doc, *key.path, key.desc);
  const ValueView head{BType::Document, e.head};
  ValueView v;
  if (after) {
    const std::uint8_t* at = e.v.p + e.v.PayloadSize();  // the end of the field found last
    v = FindInBsonFrom(head, segs[1], at);
  } else {
    v = FindInBson(head, segs[1]);
  }
  if (v.type == BType::Array) return SortKeyOf(*e.doc, *key.path, key.desc);
  if (!v.missing()) e.marks |= kInHead;
  return v;
}

class KeySorter {
 public:
  explicit KeySorter(const std::vector<SortKeyDef>& keys) : keys_(keys) {
    // The top-level field the entries keep: that of the first two-level key.
    for (const SortKeyDef& k : keys_) {
      if (k.path->segments().size() == 2) {
        head_ = &k.path->segments()[0];
        break;
      }
    }
  }

  // Whether key is read through the top-level field the entries keep.
  bool ViaHead(const SortKeyDef& key) const {
    const auto& segs = key.path->segments();
    return head_ && segs.size() == 2 && segs[0] == *head_;
  }

  // Orders [a, b), whose entries are tied on the keys before key j.
  void Run(Entry* a, Entry* b, std::size_t j) {
    const SortKeyDef& key = keys_[j];
    Extract(a, b, key);
    if (key.desc) {
      std::sort(a, b, Before<true>());
    } else {
      std::sort(a, b, Before<false>());
    }
    if (j + 1 == keys_.size()) return;
    for (Entry* p = a; p < b;) {
      Entry* q = p + 1;
      while (q < b && Tied(*p, *q)) ++q;
      if (q - p > 1) Run(p, q, j + 1);
      p = q;
    }
  }

 private:
  void Extract(Entry* a, Entry* b, const SortKeyDef& key) {
    constexpr std::ptrdiff_t kObjAhead = 16, kDataAhead = 8;
    const std::ptrdiff_t n = b - a;
    const bool viaHead = ViaHead(key);
    bool allText = true;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      if (i + kObjAhead < n) __builtin_prefetch(a[i + kObjAhead].doc);
      if (i + kDataAhead < n) a[i + kDataAhead].doc->Prefetch(256);
      Entry& e = a[i];
      e.v = ValueOf(e, key, viaHead);
      e.rank = std::uint8_t(TypeRank(e.v.type));
      allText = allText && e.rank == a[0].rank && IsText(e.rank);
    }
    // Texts that all begin alike are summed up past their common beginning.
    std::size_t from = 0;
    if (allText && n > 1) {
      std::string_view first = a[0].v.Str();
      from = first.size();
      for (std::ptrdiff_t i = 1; i < n && from > 0; ++i) {
        std::string_view s = a[i].v.Str();
        std::size_t m = std::min(from, s.size()), k = 0;
        while (k < m && s[k] == first[k]) ++k;
        from = k;
      }
    }
    for (Entry* e = a; e < b; ++e) Summarise(*e, from);
  }

  const std::vector<SortKeyDef>& keys_;
  const std::string* head_ = nullptr;  // the top-level field kept in entries, if any
};

// ---- the leading keys at once ----
//
// Each document's values for the leading keys are read in one pass in input
// order (the order in which a stage's output lies in memory), and each key's
// value is replaced by its place among that key's distinct values (found by
// a hash of the value and ValuesEqual, then ordered by CompareValues). The
// places and the input position, written one after the other as a string of
// bits, order the documents as those keys do, ties in input order: one sort
// of these strings, compared a word at a time, touches no document. Runs
// still tied then go on key by key as above.

// A hash that equal values (ValuesEqual) share: texts by their bytes (a
// string and a symbol alike), everything else by AppendKey.
std::uint64_t HashOfValue(ValueView v, std::string& scratch) {
  if (v.type == BType::String || v.type == BType::Symbol) {
    const std::string_view s = v.Str();
    return HashBytes(s.data(), s.size()) ^ 0x7E47u;
  }
  scratch.clear();
  AppendKey(v, scratch);
  return HashBytes(scratch.data(), scratch.size());
}

bool SameValue(ValueView a, ValueView b) {
  const bool at = a.type == BType::String || a.type == BType::Symbol;
  const bool bt = b.type == BType::String || b.type == BType::Symbol;
  if (at && bt) return a.Str() == b.Str();
  if (at != bt) return false;
  return ValuesEqual(a, b);
}

// The distinct values of one key, numbered as met. Texts of up to 8 bytes
// (codes, countries, flags) are told apart by their bytes read as one number
// and their length; other values by a hash and SameValue.
class DistinctValues {
 public:
  std::uint32_t Number(ValueView v, std::string& scratch) {
    if (v.type == BType::String || v.type == BType::Symbol) {
      const std::string_view s = v.Str();
      if (s.size() <= 8) return NumberShort(ShortTextWord(s.data(), s.size()), std::uint32_t(s.size()), v);
    }
    if ((reps_.size() - shorts_ + 1) * 2 > slots_.size()) Grow(slots_);
    const std::uint64_t h = HashOfValue(v, scratch);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Home(h, 0) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.id == kEmpty) {
        s = Slot{h, std::uint32_t(reps_.size()), 0};
        reps_.push_back(v);
        return s.id;
      }
      if (s.key == h && SameValue(reps_[s.id], v)) return s.id;
    }
  }
  std::size_t size() const { return reps_.size(); }
  const std::vector<ValueView>& values() const { return reps_; }
  // place[id]: the value's place in the key's order (desc: from the top);
  // values that compare equal share their place.
  std::vector<std::uint32_t> Places(bool desc) const {
    const std::size_t d = reps_.size();
    std::vector<std::uint32_t> order(d), place(d);
    for (std::uint32_t i = 0; i < d; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return CompareValues(reps_[a], reps_[b]) < 0;
    });
    std::uint32_t at = 0;
    for (std::size_t r = 0; r < d; ++r) {
      if (r && CompareValues(reps_[order[r - 1]], reps_[order[r]]) != 0) ++at;
      place[order[r]] = at;
    }
    if (desc) {
      for (std::uint32_t& p : place) p = at - p;
    }
    return place;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  // key: the hash, or for a short text its word (len: its length).
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = kEmpty;
    std::uint32_t len = 0;
  };
  static std::size_t Home(std::uint64_t key, std::uint32_t len) {
    return std::size_t(((key ^ (std::uint64_t(len) << 59)) * 0x9E3779B97F4A7C15ull) >> 20);
  }
  std::uint32_t NumberShort(std::uint64_t w, std::uint32_t len, ValueView v) {
    if ((shorts_ + 1) * 2 > short_.size()) Grow(short_);
    const std::size_t mask = short_.size() - 1;
    for (std::size_t i = Home(w, len) & mask;; i = (i + 1) & mask) {
      Slot& s = short_[i];
      if (s.id == kEmpty) {
        s = Slot{w, std::uint32_t(reps_.size()), len};
        reps_.push_back(v);
        ++shorts_;
        return s.id;
      }
      if (s.key == w && s.len == len) return s.id;
    }
  }
  // Both tables hash by key and len (a hash's len is 0).
  static void Grow(std::vector<Slot>& slots) {
    std::vector<Slot> old = std::move(slots);
    slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& s : old) {
      if (s.id == kEmpty) continue;
      std::size_t i = Home(s.key, s.len) & mask;
      while (slots[i].id != kEmpty) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
  std::vector<Slot> slots_, short_;
  std::size_t shorts_ = 0;
  std::vector<ValueView> reps_;
};

// The payload size of a value of the usual kinds, checked to end before
// `end`; 0 for other kinds or when it would not.
std::size_t PlainPayloadSize(ValueView v, const std::uint8_t* end) {
  std::size_t n;
  switch (v.type) {
    case BType::Double:
    case BType::Date:
    case BType::Int64: n = 8; break;
    case BType::Int32: n = 4; break;
    case BType::Bool: n = 1; break;
    case BType::ObjectId: n = 12; break;
    case BType::String:
    case BType::Symbol: {
      if (end - v.p < 4) return 0;
      std::int32_t len;
      std::memcpy(&len, v.p, 4);
      if (len < 1) return 0;
      n = 4 + std::size_t(len);
      break;
    }
    default: return 0;
  }
  return std::size_t(end - v.p) >= n ? n : 0;
}

// For an entry whose last value was a field of its kept top-level document
// found there directly (in a document that vouches for distinct keys): the
// field right after it when that one is named `name` and of a usual kind, as
// ValueOf would find it; Missing otherwise (ValueOf then looks for it).
ValueView NextInHead(const Entry& e, std::string_view name) {
  if ((e.marks & (kInHead | kDistinct)) != (kInHead | kDistinct) ||
      e.headType != std::uint8_t(BType::Document)) {
    return {};
  }
  std::uint32_t size;
  std::memcpy(&size, e.head, 4);
  if (size == 0) return {};  // packed: its fields are found by their slots
  const std::uint8_t* end = e.head + size - 1;  // the closing NUL
  const std::size_t last = PlainPayloadSize(e.v, end);
  if (last == 0) return {};
  const std::uint8_t* at = e.v.p + last;
  const std::size_t n = name.size();
  if (std::size_t(end - at) < n + 2 || at[0] == 0 || at[1 + n] != 0) return {};
  for (std::size_t i = 0; i < n; ++i) {
    if (at[1 + i] != std::uint8_t(name[i])) return {};
  }
  const ValueView v{BType(at[0]), at + 2 + n};
  return PlainPayloadSize(v, end) ? v : ValueView{};
}

unsigned BitsFor(std::size_t distinct) {
  return distinct <= 1 ? 0u : unsigned(std::bit_width(distinct - 1));
}

// Writes the low `bits` bits of code at bit `pos` of a row of words (the
// first word's top bit is bit 0).
void PutBits(std::uint64_t* row, unsigned pos, unsigned bits, std::uint64_t code) {
  if (bits == 0) return;
  const unsigned w = pos / 64, off = pos % 64;
  const unsigned first = std::min(bits, 64 - off);  // bits that go into word w
  row[w] |= (code >> (bits - first)) << (64 - off - first);
  if (first < bits) {
    const unsigned rest = bits - first;
    row[w + 1] |= (code & ((std::uint64_t(1) << rest) - 1)) << (64 - rest);
  }
}

// Rows of one word from which they are sorted by their digits rather than
// compared.
constexpr std::size_t kDigitsFrom = 4096;
constexpr unsigned kDigitBits = 11;

// Sorts the one-word rows [a, b), which are in ascending order of their low
// `low` bits and all different there, on their bits from `low` on, keeping
// the order of rows equal in those: the order of std::sort, reached a digit
// at a time, from the lowest, each pass keeping the order of the last.
// (low == 64: the rows are in order already.)
void SortByDigits(std::uint64_t* a, std::uint64_t* b, unsigned low) {
  const std::size_t n = std::size_t(b - a);
  const unsigned passes = (64 - low + kDigitBits - 1) / kDigitBits;
  constexpr std::size_t kRadix = std::size_t(1) << kDigitBits;
  std::vector<std::uint32_t> counts(std::size_t(passes) * kRadix);
  std::uint64_t seen = 0;  // the bits set in any row
  for (std::size_t i = 0; i < n; ++i) {
    seen |= a[i];
    for (unsigned d = 0; d < passes; ++d) ++counts[d * kRadix + ((a[i] >> (low + d * kDigitBits)) & (kRadix - 1))];
  }
  std::vector<std::uint64_t> spare(n);
  std::uint64_t* from = a;
  std::uint64_t* to = spare.data();
  for (unsigned d = 0; d < passes; ++d) {
    const unsigned shift = low + d * kDigitBits;
    if (((seen >> shift) & (kRadix - 1)) == 0) continue;  // every row has 0 there
    std::uint32_t* c = counts.data() + d * kRadix;
    std::uint32_t at = 0;
    for (std::size_t v = 0; v < kRadix; ++v) {
      const std::uint32_t m = c[v];
      c[v] = at;
      at += m;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[(from[i] >> shift) & (kRadix - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + n, a);
}

// Sorts each of the parts [bounds[p], bounds[p + 1]) of n rows of W words
// on its own thread, then merges neighbouring parts, pairs side by side,
// until one run is left. Rows of one word are in ascending order of their
// bits below `low` (the input position, then zeros) within each part.
template <std::size_t W>
void SortRows(std::vector<std::uint64_t>& flat, const std::vector<std::size_t>& bounds, unsigned low) {
  using Row = std::array<std::uint64_t, W>;
  static_assert(sizeof(Row) == 8 * W);
  const unsigned parts = unsigned(bounds.size() - 1);
  const std::size_t n = bounds.back();
  Row* rows = reinterpret_cast<Row*>(flat.data());
  toolkit::RunPooledParts(parts, [&](unsigned p) {
    if (W == 1 && bounds[p + 1] - bounds[p] >= kDigitsFrom) {
      SortByDigits(flat.data() + bounds[p], flat.data() + bounds[p + 1], low);
    } else {
      std::sort(rows + bounds[p], rows + bounds[p + 1]);
    }
  });
  if (parts == 1) return;
  std::vector<std::uint64_t> spare(flat.size());
  Row* from = rows;
  Row* to = reinterpret_cast<Row*>(spare.data());
  for (unsigned step = 1; step < parts; step *= 2) {
    const unsigned pairs = (parts + 2 * step - 1) / (2 * step);
    toolkit::RunPooledParts(pairs, [&](unsigned q) {
      const unsigned a = q * 2 * step, b = std::min(parts, a + step), c = std::min(parts, a + 2 * step);
      std::merge(from + bounds[a], from + bounds[b], from + bounds[b], from + bounds[c], to + bounds[a]);
    });
    std::swap(from, to);
  }
  if (from != rows) std::copy(from, from + n, rows);
}

// The most words a row may take.
constexpr unsigned kMaxWords = 4;
// The most leading keys read at once: further keys are read only for
// documents still tied on these.
constexpr std::size_t kWholeKeys = 16;
// Documents per thread below which a part is not worth a thread.
constexpr std::size_t kPerThread = 16384;
// Documents looked at to choose how many leading keys to read at once.
constexpr std::size_t kSample = 1024;

// entry's value for key j, read right after its value for key j - 1.
ValueView NextKey(Entry& e, const SortKeyDef& key, bool viaHead) {
  const ValueView next = viaHead ? NextInHead(e, key.path->segments()[1]) : ValueView{};
  return next.missing() ? ValueOf(e, key, viaHead) : next;
}

// How many leading keys to read at once (at least 1; 0: none, the sort goes
// key by key). Runs left tied on them are sorted key by key, reading each of
// their documents again out of order, which costs far more per document than
// reading one more key in the pass: keys are taken until a sample of the
// documents says that together they likely tell (nearly) all documents
// apart. Keys whose values are documents or arrays (a whole compound _id)
// are numbered only at the cost of encoding each value: they and the keys
// after them are left to the key-by-key sort.
std::size_t LeadingKeys(const std::vector<Entry>& entries, const std::vector<SortKeyDef>& keys,
                        const std::vector<bool>& viaHead) {
  const std::size_t n = entries.size(), most = std::min(keys.size(), kWholeKeys);
  // A quarter of a small input: reading all of it twice would cost small
  // sorts more than the choice saves them.
  const std::size_t s = std::min(kSample, std::max<std::size_t>(n / 4, 1));
  std::vector<DistinctValues> distinct(most);
  std::string scratch;
  std::size_t k = most;
  for (std::size_t i = 0; i < s; ++i) {
    Entry e = entries[i * n / s];
    for (std::size_t j = 0; j < k; ++j) {
      e.v = NextKey(e, keys[j], viaHead[j]);
      if (e.v.IsDocOrArray()) {
        k = j;
        break;
      }
      distinct[j].Number(e.v, scratch);
    }
  }
  // A key with most sampled values different may well have as many values
  // as documents.
  const double enough = double(n) * 256;
  double together = 1;
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t d = distinct[j].size();
    together *= 2 * d > s ? double(n) * double(d) / double(s) : double(d);
    if (together >= enough) return j + 1;
  }
  return k;
}

bool SortLeading(std::vector<DocPtr>& docs, const std::vector<SortKeyDef>& keys,
                 std::vector<Entry>& entries, unsigned threads) {
  const std::size_t n = entries.size();
  if (n >= (std::size_t(1) << 32)) return false;
  const unsigned parts = unsigned(std::clamp<std::size_t>(n / kPerThread, 1, std::max(1u, threads)));
  std::vector<std::size_t> bounds(parts + 1);
  for (unsigned p = 0; p <= parts; ++p) bounds[p] = n * p / parts;
  std::vector<bool> viaHead(std::min(keys.size(), kWholeKeys));
  {
    const KeySorter sorter(keys);
    for (std::size_t j = 0; j < viaHead.size(); ++j) viaHead[j] = sorter.ViaHead(keys[j]);
  }
  const std::size_t k = LeadingKeys(entries, keys, viaHead);
  if (k == 0) return false;
  // Each part numbers the values it meets; ids[i * k + j]: its number of
  // entry i's value for key j.
  std::vector<std::vector<DistinctValues>> distinct(parts, std::vector<DistinctValues>(k));
  std::unique_ptr<std::uint32_t[]> ids(new std::uint32_t[n * k]);
  toolkit::RunPooledParts(parts, [&](unsigned p) {
    std::string scratch;
    constexpr std::size_t kObjAhead = 16, kDataAhead = 8;
    const std::size_t to = bounds[p + 1];
    for (std::size_t i = bounds[p]; i < to; ++i) {
      if (i + kObjAhead < to) __builtin_prefetch(entries[i + kObjAhead].doc);
      if (i + kDataAhead < to) entries[i + kDataAhead].doc->Prefetch(256);
      Entry& e = entries[i];
      for (std::size_t j = 0; j < k; ++j) {
        e.v = NextKey(e, keys[j], viaHead[j]);
        ids[i * k + j] = distinct[p][j].Number(e.v, scratch);
      }
    }
  });
  // The parts' numbers become places among all parts' values.
  const unsigned idxBits = std::max(1u, BitsFor(n));
  unsigned total = idxBits;
  std::vector<unsigned> bits(k);
  std::vector<std::vector<std::vector<std::uint32_t>>> place(parts, std::vector<std::vector<std::uint32_t>>(k));
  {
    std::string scratch;
    for (std::size_t j = 0; j < k; ++j) {
      DistinctValues all;
      for (unsigned p = 0; p < parts; ++p) {
        std::vector<std::uint32_t>& mine = place[p][j];
        for (const ValueView& v : distinct[p][j].values()) mine.push_back(all.Number(v, scratch));
      }
      const std::vector<std::uint32_t> places = all.Places(keys[j].desc);
      for (unsigned p = 0; p < parts; ++p) {
        for (std::uint32_t& id : place[p][j]) id = places[id];
      }
      total += bits[j] = BitsFor(all.size());
    }
  }
  // The keys whose places fit in a row with the position (the first always
  // does): those after are left to the key-by-key sort.
  std::size_t packed = k;
  while (total > 64 * kMaxWords) total -= bits[--packed];
  const unsigned words = (total + 63) / 64;
  std::vector<std::uint64_t> flat(n * words);
  toolkit::RunPooledParts(parts, [&](unsigned p) {
    for (std::size_t i = bounds[p]; i < bounds[p + 1]; ++i) {
      std::uint64_t* row = flat.data() + i * words;
      unsigned pos = 0;
      for (std::size_t j = 0; j < packed; ++j) {
        PutBits(row, pos, bits[j], place[p][j][ids[i * k + j]]);
        pos += bits[j];
      }
      row[words - 1] |= entries[i].idx;  // the input position, last
    }
  });
  ids.reset();
  switch (words) {
    // One word: the places on top, the position at the bottom, zeros between.
    case 1: SortRows<1>(flat, bounds, 64 - (total - idxBits)); break;
    case 2: SortRows<2>(flat, bounds, 0); break;
    case 3: SortRows<3>(flat, bounds, 0); break;
    default: SortRows<4>(flat, bounds, 0); break;
  }
  const std::uint64_t mask = (std::uint64_t(1) << idxBits) - 1;
  auto at = [&](std::size_t r) { return flat[r * words + words - 1] & mask; };
  // order[r]: the input position of the document in place r.
  std::unique_ptr<std::uint32_t[]> order(new std::uint32_t[n]);
  toolkit::RunPooledParts(parts, [&](unsigned p) {
    for (std::size_t r = bounds[p]; r < bounds[p + 1]; ++r) order[r] = std::uint32_t(at(r));
  });
  if (packed < keys.size()) {
    // Runs tied on the leading keys (rows equal but for the position), in
    // input order, are ordered on the keys after them; each thread takes
    // the runs that begin in its part.
    auto tied = [&](std::size_t r, std::size_t s) {
      const std::uint64_t* a = flat.data() + r * words;
      const std::uint64_t* b = flat.data() + s * words;
      for (unsigned w = 0; w + 1 < words; ++w) {
        if (a[w] != b[w]) return false;
      }
      return (a[words - 1] >> idxBits) == (b[words - 1] >> idxBits);
    };
    toolkit::RunPooledParts(parts, [&](unsigned p) {
      KeySorter mine(keys);
      std::vector<Entry> run;
      std::size_t r = bounds[p];
      while (r > 0 && r < bounds[p + 1] && tied(r - 1, r)) ++r;  // a run begun before is not ours
      while (r < bounds[p + 1]) {
        std::size_t s = r + 1;
        while (s < n && tied(r, s)) ++s;
        if (s - r > 1) {
          run.clear();
          for (std::size_t q = r; q < s; ++q) run.push_back(entries[order[q]]);
          mine.Run(run.data(), run.data() + run.size(), packed);
          for (std::size_t q = r; q < s; ++q) order[q] = run[q - r].idx;
        }
        r = s;
      }
    });
  }
  std::vector<DocPtr> out(n);
  toolkit::RunPooledParts(parts, [&](unsigned p) {
    for (std::size_t r = bounds[p]; r < bounds[p + 1]; ++r) out[r] = std::move(docs[order[r]]);
  });
  docs = std::move(out);
  return true;
}

}  // namespace

void SortByKeys(std::vector<DocPtr>& docs, const std::vector<SortKeyDef>& keys, unsigned threads) {
  const std::size_t n = docs.size();
  if (n < 2 || keys.empty()) return;
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries[i].idx = std::uint32_t(i);
    entries[i].doc = docs[i].get();
    entries[i].headType = kUnread;
    entries[i].marks = 0;
  }
  if (n >= kWholeMin && SortLeading(docs, keys, entries, threads)) return;
  for (Entry& e : entries) {
    e.headType = kUnread;
    e.marks = 0;
  }
  KeySorter(keys).Run(entries.data(), entries.data() + n, 0);
  std::vector<DocPtr> out;
  out.reserve(n);
  for (const Entry& e : entries) out.push_back(std::move(docs[e.idx]));
  docs = std::move(out);
}

}  // namespace docstore::engine::internal
