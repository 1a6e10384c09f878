// Sorted field indexes and the planner that uses them.
#include "docstore/embedded/engine/field_index.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "docstore/embedded/engine/internal.h"

namespace docstore::engine {

// ---------------------------------------------------------------- building

std::shared_ptr<const FieldIndex> FieldIndex::Build(const DocSource& source,
                                                     std::string_view path) {
  auto ix = std::make_shared<FieldIndex>();
  ix->path_ = std::string(path);
  FieldPath fp(path);
  std::vector<Entry>& out = ix->entries_;
  out.reserve(source.size());
  std::uint32_t ord = 0;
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
  for (const auto& chunk : source.chunks) {
    for (const DocPtr& d : chunk) {
      ValueView head = fp.Head(*d);
      if (fp.segments().size() == 1) {
        emit(head);
      } else {
        internal::Walk(head, fp.segments(), 1, emit);
      }
      ++ord;
    }
  }
  ix->docs_ = ord;
  ix->multi_ = out.size() != ord;
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    int c = CompareValues(a.view(), b.view());
    return c ? c < 0 : a.ord < b.ord;
  });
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

// One way to narrow: the entries of an index in a few position runs.
struct Plan {
  std::shared_ptr<const FieldIndex> index;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t size = 0;
  // For a prefix: entries of the text runs must start with it.
  std::optional<std::string> prefix;
};

class Planner {
 public:
  Planner(const IndexSet& indexes) : indexes_(indexes) {}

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
      if (k.empty() || k[0] == '$') continue;  // $or, $nor, $comment, ...
      Field(k, v);
    }
  }

  std::optional<Plan> best;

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
          p.index = ix;
          std::size_t from, to;
          ix->Range(rank, a, loIncl, b, hiIncl, from, to);
          p.runs.emplace_back(from, to);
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
    auto ix = Index(path);
    if (!ix) return;
    Plan p;
    p.index = ix;
    for (const OwnedValue& v : points) {
      ValueView pv = v.view();
      std::size_t from, to;
      ix->Range(TypeRank(pv.type), &pv, true, &pv, true, from, to);
      if (from < to) p.runs.emplace_back(from, to);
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
    p.index = ix;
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
    if (from < end) p.runs.emplace_back(from, end);
    p.size = end - from;
    ix->Range(TypeRank(BType::Regex), nullptr, false, nullptr, false, from, to);
    if (from < to) p.runs.emplace_back(from, to);
    p.size += to - from;
    Offer(std::move(p));
  }

  std::shared_ptr<const FieldIndex> Index(const std::string& path) {
    for (const auto& [p, ix] : asked_) {
      if (p == path) return ix;
    }
    auto ix = indexes_.Find(path);
    asked_.emplace_back(path, ix);
    return ix;
  }

  void Offer(Plan p) {
    if (!best || p.size < best->size) best = std::move(p);
  }

  const IndexSet& indexes_;
  std::vector<std::pair<std::string, std::shared_ptr<const FieldIndex>>> asked_;
};

}  // namespace

bool PickCandidates(const M& filter, const DocSource& source, const IndexSet& indexes,
                    std::vector<DocPtr>& out) {
  if (filter.empty()) return false;
  Planner planner(indexes);
  planner.Query(filter, 0);
  if (!planner.best) return false;
  const Plan& plan = *planner.best;
  const std::size_t n = source.size();
  if (plan.index->docs() != n) return false;  // not this snapshot's
  // The planner's choice: gathering candidates costs a sort of their numbers
  // and a visit of each in natural order, a scan one test per document. With
  // more entries than a quarter of the documents the scan wins (and an entry
  // count above the documents means arrays, where gathering gains nothing).
  if (plan.size > n / 4) return false;
  std::vector<std::uint32_t> ords;
  ords.reserve(plan.size);
  const auto& es = plan.index->entries();
  for (const auto& [from, to] : plan.runs) {
    for (std::size_t i = from; i < to; ++i) ords.push_back(es[i].ord);
  }
  std::sort(ords.begin(), ords.end());
  ords.erase(std::unique(ords.begin(), ords.end()), ords.end());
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

}  // namespace docstore::engine
