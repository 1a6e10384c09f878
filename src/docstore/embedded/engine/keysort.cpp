// Sorting documents by a list of keys: one key at a time over the runs that
// the keys before it left tied, each value summed up in 64 bits that order
// as the values do, so that most comparisons touch no document.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "docstore/embedded/engine/internal.h"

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
    const auto& segs = key.path->segments();
    const bool viaHead = head_ && segs.size() == 2 && segs[0] == *head_;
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

}  // namespace

void SortByKeys(std::vector<DocPtr>& docs, const std::vector<SortKeyDef>& keys) {
  const std::size_t n = docs.size();
  if (n < 2 || keys.empty()) return;
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries[i].idx = std::uint32_t(i);
    entries[i].doc = docs[i].get();
    entries[i].headType = kUnread;
    entries[i].marks = 0;
  }
  KeySorter(keys).Run(entries.data(), entries.data() + n, 0);
  std::vector<DocPtr> out;
  out.reserve(n);
  for (const Entry& e : entries) out.push_back(std::move(docs[e.idx]));
  docs = std::move(out);
}

}  // namespace docstore::engine::internal
