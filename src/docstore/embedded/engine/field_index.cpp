// Sorted field indexes and the planner that uses them.
#include "docstore/embedded/engine/field_index.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <thread>

#include "docstore/embedded/engine/internal.h"
#include "toolkit/parallel.h"

namespace docstore::engine {

// ---------------------------------------------------------------- building

namespace {

using Entry = FieldIndex::Entry;

bool EntryBefore(const Entry& a, const Entry& b) {
  int c = CompareValues(a.view(), b.view());
  return c ? c < 0 : a.ord < b.ord;
}

// The entries of the documents [from, to) of source (from being the first
// one's place in natural order), unsorted; whether every one of them
// reaches exactly one value and none an array.
bool Gather(const DocSource& source, const FieldPath& fp, std::size_t from, std::size_t to,
            std::vector<Entry>& out) {
  bool single = true;
  std::uint32_t ord = std::uint32_t(from);
  std::size_t before = out.size();  // entries of the documents before this one
  // Every value the filter's field test would look at: the value a path
  // reaches and, for an array, each element.
  auto emit = [&](ValueView v) {
    out.push_back(Entry{v.p, ord, v.type});
    if (v.type == BType::Array) {
      BsonIter it(v);
      while (it.Next()) {
        ValueView e = it.value();
        out.push_back(Entry{e.p, ord, e.type});
      }
    }
    return false;
  };
  std::size_t at = 0;
  for (const auto& chunk : source.chunks) {
    if (at >= to) break;
    const std::size_t a = std::max(from, at), b = std::min(to, at + chunk.size());
    for (std::size_t i = a; i < b; ++i) {
      const DocPtr& d = chunk[i - at];
      ValueView head = fp.Head(*d);
      if (fp.segments().size() == 1) {
        emit(head);
      } else {
        internal::Walk(head, fp.segments(), 1, emit);
      }
      if (out.size() != before + 1 || out.back().type == BType::Array) single = false;
      before = out.size();
      ++ord;
    }
    at += chunk.size();
  }
  return single;
}

// Below this many documents per part, a thread costs more than it saves.
constexpr std::size_t kDocsPerPart = 16384;

// Threads a build may use: those of the machine, at most 8.
unsigned BuildThreads() {
  static const unsigned n = [] {
    const unsigned hw = std::thread::hardware_concurrency();
    return hw <= 2 ? 1u : std::min(hw - 1, 8u);
  }();
  return n;
}

}  // namespace

// A large snapshot is indexed in parts on several threads: each part's
// documents gathered and sorted on a thread of its own, then the sorted
// parts merged pairwise (the merges of one round side by side). The order is
// that of one sort: entries are ordered by value and then by document, and
// the entries of one document that are equal either way are alike.
std::shared_ptr<const FieldIndex> FieldIndex::Build(const DocSource& source,
                                                     std::string_view path) {
  auto ix = std::make_shared<FieldIndex>();
  ix->path_ = std::string(path);
  FieldPath fp(path);
  const std::size_t docs = source.size();
  const unsigned parts =
      unsigned(std::max<std::size_t>(1, std::min<std::size_t>(BuildThreads(), docs / kDocsPerPart)));
  std::vector<Entry>& out = ix->entries_;
  if (parts == 1) {
    out.reserve(docs);
    ix->single_ = Gather(source, fp, 0, docs, out);
    std::sort(out.begin(), out.end(), EntryBefore);
  } else {
    const std::size_t per = (docs + parts - 1) / parts;
    std::vector<std::vector<Entry>> runs(parts);
    std::vector<char> single(parts, 1);
    toolkit::RunPooledParts(parts, [&](unsigned k) {
      const std::size_t from = std::min(docs, per * k), to = std::min(docs, per * (k + 1));
      runs[k].reserve(to - from);
      single[k] = Gather(source, fp, from, to, runs[k]);
      std::sort(runs[k].begin(), runs[k].end(), EntryBefore);
    });
    for (char s : single) ix->single_ = ix->single_ && s;
    // Merged two by two until one run is left.
    while (runs.size() > 1) {
      const unsigned pairs = unsigned(runs.size() / 2);
      std::vector<std::vector<Entry>> merged(pairs + runs.size() % 2);
      toolkit::RunPooledParts(pairs, [&](unsigned k) {
        std::vector<Entry>& a = runs[2 * k];
        std::vector<Entry>& b = runs[2 * k + 1];
        merged[k].resize(a.size() + b.size());
        std::merge(a.begin(), a.end(), b.begin(), b.end(), merged[k].begin(), EntryBefore);
        std::vector<Entry>().swap(a);
        std::vector<Entry>().swap(b);
      });
      if (runs.size() % 2) merged.back() = std::move(runs.back());
      runs = std::move(merged);
    }
    out = std::move(runs.front());
  }
  ix->docs_ = docs;
  ix->multi_ = out.size() != docs;
  return ix;
}

void FieldIndex::Range(int rank, const ValueView* lo, bool loIncl, const ValueView* hi,
                       bool hiIncl, std::size_t& from, std::size_t& to) const {
  // Entries are sorted by CompareValues, which orders by type rank first:
  // the entries of one rank are one run, and a bound of that rank splits it.
  auto rankBelow = [](const Entry& e, int r) { return TypeRank(e.type) < r; };
  auto rankAtMost = [](int r, const Entry& e) { return r < TypeRank(e.type); };
  auto b = entries_.begin(), e = entries_.end();
  auto first = lo ? (loIncl ? std::lower_bound(b, e, *lo,
                                                [](const Entry& x, const ValueView& v) {
                                                  return CompareValues(x.view(), v) < 0;
                                                })
                            : std::upper_bound(b, e, *lo,
                                               [](const ValueView& v, const Entry& x) {
                                                 return CompareValues(v, x.view()) < 0;
                                               }))
                  : std::lower_bound(b, e, rank, rankBelow);
  auto last = hi ? (hiIncl ? std::upper_bound(b, e, *hi,
                                              [](const ValueView& v, const Entry& x) {
                                                return CompareValues(v, x.view()) < 0;
                                              })
                           : std::lower_bound(b, e, *hi,
                                              [](const Entry& x, const ValueView& v) {
                                                return CompareValues(x.view(), v) < 0;
                                              }))
                 : std::upper_bound(b, e, rank, rankAtMost);
  // Bounds of another rank than the range's never meet here (the planner
  // gives one rank), but a run must not reach outside its rank either way.
  auto rankFirst = std::lower_bound(b, e, rank, rankBelow);
  auto rankEnd = std::upper_bound(b, e, rank, rankAtMost);
  if (first < rankFirst) first = rankFirst;
  if (last > rankEnd) last = rankEnd;
  from = std::size_t(first - b);
  to = std::size_t(std::max(first, last) - b);
}

// ---------------------------------------------------------------- planning

namespace {

// A scalar a condition can look up: numbers (not NaN), texts, object ids,
// booleans and dates. Null (which also stands for missing), documents,
// arrays and the rarer kinds are left to the scan.
bool Servable(ValueView v) {
  switch (v.type) {
    case BType::Int32:
    case BType::Int64: return true;
    case BType::Double: return !std::isnan(v.Double());
    case BType::String:
    case BType::ObjectId:
    case BType::Bool:
    case BType::Date: return true;
    default: return false;
  }
}

// The literal text every match of an anchored pattern starts with, when the
// pattern is "^" followed by literal characters (backslash-quoted
// punctuation counts as literal); nothing for case-insensitive, multi-line
// (where "^" also matches after a line break) or extended patterns, and for
// patterns with an alternation anywhere.
std::optional<std::string> LiteralPrefix(std::string_view pattern, std::string_view options) {
  for (char o : options) {
    if (o == 'i' || o == 'm' || o == 'x') return std::nullopt;
  }
  if (pattern.empty() || pattern[0] != '^') return std::nullopt;
  if (pattern.find('|') != std::string_view::npos) return std::nullopt;
  std::string prefix;
  std::size_t i = 1;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) {
        unsigned char n = static_cast<unsigned char>(pattern[i + 1]);
        // \Q...\E, \d, \w, \b and the like are not single literals.
        if (n < 0x80 && !std::isalnum(n)) {
          std::size_t len = prefix.size();
          prefix.push_back(char(n));
          i += 2;
          if (i < pattern.size() && (pattern[i] == '*' || pattern[i] == '?' ||
                                     pattern[i] == '{')) {
            prefix.resize(len);
            break;
          }
          continue;
        }
      }
      break;
    }
    if (std::string_view(".[]()*+?{}^$").find(c) != std::string_view::npos) {
      // A quantifier that may drop the last literal takes it off the prefix.
      if ((c == '*' || c == '?' || c == '{') && !prefix.empty()) prefix.pop_back();
      break;
    }
    prefix.push_back(c);
    ++i;
  }
  return prefix;
}

// The entries of one index in a few position runs.
struct Part {
  std::shared_ptr<const FieldIndex> index;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
};

// One way to narrow: the union of the documents of a few parts (one, or one
// per branch of a $or), with their entry count.
struct Plan {
  std::vector<Part> parts;
  std::size_t size = 0;
};

class Planner {
 public:
  Planner(const IndexSet& indexes, const DocSource& source) : indexes_(indexes), source_(source) {}

  // The fields q pins to points (an equality to a scalar or an $in of
  // scalars), at its top level and in the parts of a top-level $and.
  void Pin(const M& q, int depth) {
    if (depth > 8) return;
    for (const auto& [k, v] : q.entries()) {
      if (k == "$and") {
        if (const List* l = v.AsList()) {
          for (const Value& item : l->items()) {
            if (const M* m = item.AsMap()) Pin(*m, depth + 1);
          }
        }
        continue;
      }
      if (k.empty() || k[0] == '$') continue;
      const M* m = v.AsMap();
      bool pins = false;
      if (!m && !v.AsList() && !v.AsRegex()) {
        pins = true;
      } else if (m && !m->empty() && m->entries().front().first == "$in") {
        const List* l = m->entries().front().second.AsList();
        pins = l && !l->empty();
        for (std::size_t i = 0; pins && l && i < l->size(); ++i) {
          const Value& item = l->items()[i];
          pins = !item.AsMap() && !item.AsList() && !item.AsRegex();
        }
      } else if (m && !m->empty() && m->entries().front().first == "$eq") {
        const Value& arg = m->entries().front().second;
        pins = !arg.AsMap() && !arg.AsList() && !arg.AsRegex();
      }
      if (pins && std::find(pinned_.begin(), pinned_.end(), k) == pinned_.end()) pinned_.push_back(k);
    }
  }

  // Conditions of a query document (all of which every match meets).
  void Query(const M& q, int depth) {
    if (depth > 8) return;
    for (const auto& [k, v] : q.entries()) {
      if (k == "$and") {
        if (const List* l = v.AsList()) {
          for (const Value& item : l->items()) {
            if (const M* m = item.AsMap()) Query(*m, depth + 1);
          }
        }
        continue;
      }
      if (k == "$or") {
        Or(v, depth);
        continue;
      }
      if (k.empty() || k[0] == '$') continue;  // $nor, $comment, ...
      Field(k, v);
    }
  }

  std::optional<Plan> best;
  // Every way to narrow that the query's top level offered (not those of a
  // $or's branches): each one's documents hold every match, so their
  // intersection does too.
  std::vector<Plan> offered;
  std::size_t bestOffered = 0;  // the place of best among them

 private:
  void Field(const std::string& path, const Value& v) {
    if (const auto* r = v.AsRegex()) {
      Prefix(path, r->pattern, r->options);
      return;
    }
    const M* m = v.AsMap();
    if (m && !m->empty() && !m->entries().front().first.empty() &&
        m->entries().front().first[0] == '$') {
      Operators(path, *m);
      return;
    }
    if (m || v.AsList()) return;
    auto o = OwnedValue::From(v);
    if (o.err) return;
    Points(path, {o.value});
  }

  void Operators(const std::string& path, const M& ops) {
    std::optional<OwnedValue> lo, hi;
    bool loIncl = false, hiIncl = false;
    const Value* regex = nullptr;
    const Value* options = nullptr;
    for (const auto& [op, arg] : ops.entries()) {
      if (op == "$eq") {
        if (arg.AsMap() || arg.AsList()) continue;
        if (const auto* r = arg.AsRegex()) {
          (void)r;  // $eq of a regex compares regex values: left to the scan
          continue;
        }
        auto o = OwnedValue::From(arg);
        if (!o.err) Points(path, {o.value});
      } else if (op == "$in") {
        In(path, arg);
      } else if (op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
        auto o = OwnedValue::From(arg);
        if (o.err || !Servable(o.value.view())) continue;
        bool lower = op[1] == 'g';
        std::optional<OwnedValue>& slot = lower ? lo : hi;
        // One bound of each side makes the interval; further ones are left
        // to the filter's own test.
        if (slot) continue;
        slot = o.value;
        (lower ? loIncl : hiIncl) = op.size() == 4;
      } else if (op == "$regex") {
        regex = &arg;
      } else if (op == "$options") {
        options = &arg;
      }
    }
    if (lo && hi && TypeRank(lo->type()) != TypeRank(hi->type())) hi.reset();
    if (lo || hi) {
      auto ix = Index(path);
      if (ix) {
        ValueView l = lo ? lo->view() : ValueView{}, h = hi ? hi->view() : ValueView{};
        int rank = TypeRank((lo ? l : h).type);
        auto offer = [&](const ValueView* a, const ValueView* b) {
          Plan p;
          p.parts.push_back({ix, {}});
          std::size_t from, to;
          ix->Range(rank, a, loIncl, b, hiIncl, from, to);
          p.parts[0].runs.emplace_back(from, to);
          p.size = to - from;
          Offer(std::move(p));
        };
        if (lo && hi && ix->multi()) {
          // {$gte: 10, $lt: 12} holds for [5, 20]: each bound on its own.
          offer(&l, nullptr);
          offer(nullptr, &h);
        } else {
          offer(lo ? &l : nullptr, hi ? &h : nullptr);
        }
      }
    }
    if (regex) {
      const std::string* opts = options ? options->AsString() : nullptr;
      if (options && !opts) return;
      if (const auto* r = regex->AsRegex()) {
        // Flags on the pattern and beside it: any that rules out a prefix does.
        Prefix(path, r->pattern, r->options + (opts ? *opts : std::string()));
      } else if (const std::string* s = regex->AsString()) {
        Prefix(path, *s, opts ? *opts : std::string());
      }
    }
  }

  // A $or narrows only when each of its branches does: its candidates are
  // then the union of the branches' candidates (each still tested whole).
  void Or(const Value& v, int depth) {
    const List* l = v.AsList();
    if (!l || l->empty()) return;
    std::optional<Plan> outer = std::move(best);
    Plan joined;
    bool served = true;
    ++inOr_;
    for (const Value& item : l->items()) {
      const M* m = item.AsMap();
      best.reset();
      if (m) Query(*m, depth + 1);
      if (!m || !best) {
        served = false;
        break;
      }
      for (Part& p : best->parts) joined.parts.push_back(std::move(p));
      joined.size += best->size;
    }
    --inOr_;
    best = std::move(outer);
    if (served) Offer(std::move(joined));
  }

  void In(const std::string& path, const Value& arg) {
    const List* l = arg.AsList();
    if (!l) return;
    std::vector<OwnedValue> points;
    std::vector<std::string> prefixes;
    for (const Value& item : l->items()) {
      if (const auto* r = item.AsRegex()) {
        auto p = LiteralPrefix(r->pattern, r->options);
        if (!p) return;
        prefixes.push_back(*p);
        continue;
      }
      if (item.AsMap() || item.AsList()) return;
      auto o = OwnedValue::From(item);
      if (o.err || !Servable(o.value.view())) return;
      points.push_back(o.value);
    }
    if (!prefixes.empty()) return;  // mixed lists of patterns and values: scanned
    if (points.empty()) return;     // $in: [] matches nothing; the scan says so at once
    Points(path, points);
  }

  void Points(const std::string& path, const std::vector<OwnedValue>& points) {
    for (const OwnedValue& v : points) {
      if (!Servable(v.view())) return;
    }
    if (MostlyMet(path, points)) return;
    auto ix = Index(path);
    if (!ix) return;
    Plan p;
    p.parts.push_back({ix, {}});
    for (const OwnedValue& v : points) {
      ValueView pv = v.view();
      std::size_t from, to;
      ix->Range(TypeRank(pv.type), &pv, true, &pv, true, from, to);
      if (from < to) p.parts[0].runs.emplace_back(from, to);
      p.size += to - from;
    }
    Offer(std::move(p));
  }

  void Prefix(const std::string& path, const std::string& pattern, const std::string& options) {
    auto prefix = LiteralPrefix(pattern, options);
    if (!prefix) return;
    auto ix = Index(path);
    if (!ix) return;
    Plan p;
    p.parts.push_back({ix, {}});
    OwnedValue lo = OwnedValue::String(*prefix);
    ValueView l = lo.view();
    std::size_t from, to;
    // Texts from the prefix on (those that start with it come first), and
    // every regex value, which a pattern matches when it is the same one.
    ix->Range(TypeRank(BType::String), &l, true, nullptr, false, from, to);
    std::size_t end = from;
    const auto& es = ix->entries();
    // The run of texts that start with the prefix: found by bisection, as
    // they lie together at the start of the range.
    std::size_t a = from, b = to;
    while (a < b) {
      std::size_t mid = a + (b - a) / 2;
      if (es[mid].view().Str().starts_with(*prefix)) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    end = a;
    if (from < end) p.parts[0].runs.emplace_back(from, end);
    p.size = end - from;
    ix->Range(TypeRank(BType::Regex), nullptr, false, nullptr, false, from, to);
    if (from < to) p.parts[0].runs.emplace_back(from, to);
    p.size += to - from;
    Offer(std::move(p));
  }

  // Whether the documents of a sample spread over the snapshot mostly have
  // one of points at path: then the condition keeps far more documents than
  // the planner ever gathers, and its index (which may not be built yet: a
  // sort of every value) is not asked for. A sample that errs only costs a
  // scan or an index; the matches are the filter's either way.
  bool MostlyMet(const std::string& path, const std::vector<OwnedValue>& points) const {
    constexpr std::size_t kSample = 256;
    const std::size_t n = source_.size();
    if (n < 16 * kSample) return false;
    List in = List::Make();
    for (const OwnedValue& v : points) in.push_back(v.view().ToValue());
    auto m = CompileFilter(M{{path, Value(M{{"$in", Value(in)}})}});
    if (m.err) return false;
    std::size_t met = 0, seen = 0, at = 0, next = 0;
    const std::size_t step = n / kSample;
    for (const auto& chunk : source_.chunks) {
      while (next < at + chunk.size() && seen < kSample) {
        if (m.value->Matches(*chunk[next - at])) ++met;
        ++seen;
        next += step;
      }
      at += chunk.size();
    }
    return met * 2 > seen;
  }

  std::shared_ptr<const FieldIndex> Index(const std::string& path) {
    for (const auto& [p, ix] : asked_) {
      if (p == path) return ix;
    }
    auto ix = pinned_.empty() ? indexes_.Find(path) : indexes_.Find(path, pinned_);
    asked_.emplace_back(path, ix);
    return ix;
  }

  void Offer(Plan p) {
    const bool better = !best || p.size < best->size;
    if (inOr_ == 0) {
      if (better) bestOffered = offered.size();
      offered.push_back(p);
    }
    if (better) best = std::move(p);
  }

  int inOr_ = 0;  // the $or branches being planned

  const IndexSet& indexes_;
  const DocSource& source_;
  std::vector<std::pair<std::string, std::shared_ptr<const FieldIndex>>> asked_;
  std::vector<std::string> pinned_;
};

}  // namespace

namespace {

// Keeps of ords (documents' places, sorted) those that the other top-level
// ways to narrow also hold, where reading their entries costs less than the
// tests of the candidates they may drop: a filter of a few conditions, each
// of which keeps a large share, then tests only the documents that meet all
// of them (a box's rows of one country, say, rather than all of its box).
void NarrowByOthers(const std::vector<Plan>& offered, std::size_t bestAt, std::size_t n,
                    std::vector<std::uint32_t>& ords) {
  // An entry read costs a small part of a document's test: ways with up to
  // this many entries per candidate are worth reading.
  constexpr std::size_t kEntriesPerCandidate = 16;
  constexpr std::size_t kFewCandidates = 256;  // tested at once instead
  constexpr std::size_t kMostWays = 3;
  std::vector<const Plan*> ways;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (i != bestAt) ways.push_back(&offered[i]);
  }
  std::stable_sort(ways.begin(), ways.end(), [](const Plan* a, const Plan* b) { return a->size < b->size; });
  std::vector<std::uint64_t> held;
  std::size_t used = 0;
  for (const Plan* w : ways) {
    if (ords.size() < kFewCandidates || used == kMostWays) break;
    if (w->size > ords.size() * kEntriesPerCandidate) break;
    const bool thisSnapshot = std::all_of(w->parts.begin(), w->parts.end(),
                                          [n](const Part& p) { return p.index->docs() == n; });
    if (!thisSnapshot) continue;
    held.assign(n / 64 + 1, 0);
    for (const Part& part : w->parts) {
      const auto& es = part.index->entries();
      for (const auto& [from, to] : part.runs) {
        for (std::size_t i = from; i < to; ++i) held[es[i].ord / 64] |= std::uint64_t{1} << (es[i].ord % 64);
      }
    }
    std::erase_if(ords, [&held](std::uint32_t o) { return !(held[o / 64] >> (o % 64) & 1); });
    ++used;
  }
}

}  // namespace

bool PickCandidates(const M& filter, const DocSource& source, const IndexSet& indexes,
                    std::vector<DocPtr>& out) {
  if (filter.empty()) return false;
  Planner planner(indexes, source);
  planner.Pin(filter, 0);
  planner.Query(filter, 0);
  if (!planner.best) return false;
  const Plan& plan = *planner.best;
  const std::size_t n = source.size();
  for (const Part& part : plan.parts) {
    if (part.index->docs() != n) return false;  // not this snapshot's
  }
  // The planner's choice: gathering candidates costs a sort of their numbers
  // and a visit of each in natural order, a scan one test per document. With
  // more entries than a quarter of the documents the scan wins (and an entry
  // count above the documents means arrays, where gathering gains nothing).
  if (plan.size > n / 4) return false;
  std::vector<std::uint32_t> ords;
  ords.reserve(plan.size);
  for (const Part& part : plan.parts) {
    const auto& es = part.index->entries();
    for (const auto& [from, to] : part.runs) {
      for (std::size_t i = from; i < to; ++i) ords.push_back(es[i].ord);
    }
  }
  std::sort(ords.begin(), ords.end());
  ords.erase(std::unique(ords.begin(), ords.end()), ords.end());
  NarrowByOthers(planner.offered, planner.bestOffered, n, ords);
  std::vector<DocPtr> picked;
  picked.reserve(ords.size());
  std::size_t base = 0, next = 0;
  for (const auto& chunk : source.chunks) {
    while (next < ords.size() && ords[next] < base + chunk.size()) {
      picked.push_back(chunk[ords[next] - base]);
      ++next;
    }
    base += chunk.size();
  }
  out = std::move(picked);
  return true;
}

// ---------------------------------------------------------------- sorting

bool LeadingSortKey(const M& sort, std::string& path, bool& descending) {
  if (sort.empty()) return false;
  const auto& [key, dir] = sort.entries().front();
  if (key.empty() || key[0] == '$' || internal::CheckFieldPath(key)) return false;
  // The directions a sort accepts: 1 and -1 of any number kind.
  double d = 0;
  if (const auto* i = dir.AsInt32()) {
    d = *i;
  } else if (const auto* l = dir.AsInt64()) {
    d = double(*l);
  } else if (const auto* f = dir.AsDouble()) {
    d = *f;
  } else {
    return false;
  }
  if (d != 1 && d != -1) return false;
  path = key;
  descending = d < 0;
  return true;
}

std::optional<IndexOrder> IndexOrder::Of(const FieldIndex& index, const M& sort,
                                         const DocSource& source) {
  std::string path;
  bool descending = false;
  if (!LeadingSortKey(sort, path, descending) || path != index.path()) return std::nullopt;
  const std::size_t n = source.size();
  if (index.docs() != n || index.entries().size() != n || !index.single()) return std::nullopt;
  IndexOrder o(index, source);
  o.descending_ = descending;
  if (sort.size() > 1) {
    M rest = M::Make();
    bool first = true;
    for (const auto& [k, v] : sort.entries()) {
      if (!first) rest.Set(k, v);
      first = false;
    }
    auto c = CompileSort(rest);
    if (c.err) return std::nullopt;
    o.then_ = c.value;
  }
  o.starts_.reserve(source.chunks.size());
  std::size_t total = 0;
  for (const auto& chunk : source.chunks) {
    o.starts_.push_back(total);
    total += chunk.size();
  }
  return o;
}

const DocPtr& IndexOrder::At(std::uint32_t ord) const {
  // The last chunk that starts at or before ord holds it (an empty chunk
  // shares its start with the next one, which comes after it).
  const std::size_t c =
      std::size_t(std::upper_bound(starts_.begin(), starts_.end(), ord) - starts_.begin()) - 1;
  return source_->chunks[c][ord - starts_[c]];
}

void IndexOrder::Visit(const std::function<bool(const DocPtr&)>& visit) const {
  Reader r(*this);
  while (const DocPtr* d = r.Next()) {
    if (!visit(*d)) return;
  }
}

IndexOrder::Reader::Reader(const IndexOrder& order) : o_(&order) {}

// Moves to the next run of equal leading values: from the least up, or
// (descending) from the greatest down, each run's entries in natural order;
// sorted by the keys after the first when there are such keys.
bool IndexOrder::Reader::NextRun() {
  const auto& es = o_->index_->entries();
  const std::size_t n = es.size();
  auto before = [](const FieldIndex::Entry& a, const FieldIndex::Entry& b) {
    return CompareValues(a.view(), b.view()) < 0;
  };
  if (!o_->descending_) {
    const std::size_t from = started_ ? to_ : 0;
    if (from >= n) return false;
    from_ = from;
    to_ = std::size_t(
        std::upper_bound(es.begin() + std::ptrdiff_t(from), es.end(), es[from], before) - es.begin());
  } else {
    const std::size_t to = started_ ? from_ : n;
    if (to == 0) return false;
    to_ = to;
    from_ = std::size_t(
        std::lower_bound(es.begin(), es.begin() + std::ptrdiff_t(to), es[to - 1], before) - es.begin());
  }
  started_ = true;
  at_ = from_;
  run_.clear();
  if (o_->then_ && to_ - from_ > 1) {
    for (std::size_t i = from_; i < to_; ++i) run_.push_back(o_->At(es[i].ord));
    SortDocs(run_, *o_->then_);
  }
  return true;
}

const DocPtr* IndexOrder::Reader::Next() {
  if (!started_ || at_ >= to_) {
    if (!NextRun()) return nullptr;
  }
  const std::size_t i = at_++;
  if (!run_.empty()) return &run_[i - from_];
  return &o_->At(o_->index_->entries()[i].ord);
}

}  // namespace docstore::engine
