// Sort orders, projections, find, count and distinct.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/internal.h"

namespace docstore::engine {

using internal::Fail;

// ---------------------------------------------------------------- sort keys

namespace internal {

// Reduces a document to the one value it sorts by. An array under the path stands for its smallest
// element when ascending and its greatest when descending: {a: [3, 1, 2]} sorts by 1 or by 3. The
// direction must therefore be known here and not only when two keys are compared.
ValueView SortKeyOf(const Doc& doc, const FieldPath& path, bool descending) {
  ValueView best;
  bool have = false;
  auto consider = [&](ValueView v) {
    if (!have) {
      best = v;
      have = true;
      return;
    }
    int c = CompareValues(v, best);
    if (descending ? c > 0 : c < 0) best = v;
  };
  auto visit = [&](ValueView v) {
    // Arrays are opened one level only; an array inside the array is compared as a whole value.
    if (v.type == BType::Array) {
      BsonIter it(v);
      while (it.Next()) consider(it.value());
    } else if (!v.missing()) {
      consider(v);
    }
    return false;
  };
  ValueView head = path.Head(doc);
  if (path.segments().size() == 1) {
    // A one-segment path to anything but an array needs no search, so the value is returned as it
    // is, even when it is missing.
    if (head.type != BType::Array) return head;
    visit(head);
  } else {
    // Head has already resolved segment 0, so the walk goes on from segment 1.
    Walk(head, path.segments(), 1, visit);
  }
  // An empty array, or a path that reaches no value, leaves nothing to choose from and yields the
  // default view.
  return have ? best : ValueView{};
}

}  // namespace internal

namespace {

// The compiled form of a sort definition. Compare serves callers that hold just a SortSpec; the
// sorts in this file read keys() instead, so that they can extract each document's keys once.
class SortSpecImpl final : public SortSpec {
 public:
  struct Key {
    FieldPath path;
    bool desc = false;
    bool meta = false;  // {"$meta": "textScore"}: every score is equal here
  };

  explicit SortSpecImpl(std::vector<Key> keys) : keys_(std::move(keys)) {}

  int Compare(const Doc& a, const Doc& b) const override {
    for (const Key& k : keys_) {
      if (k.meta) continue;
      int c = CompareValues(internal::SortKeyOf(a, k.path, k.desc),
                            internal::SortKeyOf(b, k.path, k.desc));
      // The first key that differs decides. Descending flips the sign: for 5 against 3,
      // CompareValues is positive, the result negative, and the 5 comes first.
      if (c) return k.desc ? -c : c;
    }
    return 0;
  }
  bool empty() const override { return keys_.empty(); }
  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

// Sorts docs by def, keeping the natural order of equal keys; with keep > 0
// only the first keep documents need to be in order (the rest is dropped).
void SortDecorated(std::vector<DocPtr>& docs, const SortSpecImpl& def, std::size_t keep,
                   unsigned threads = 1) {
  const auto& keys = def.keys();
  // Positions in keys of those that can tell documents apart; textScore keys never do, so they are
  // left out of the key table.
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!keys[k].meta) active.push_back(k);
  }
  const std::size_t n = docs.size(), nk = active.size();
  if (n < 2 || nk == 0) {
    // With nothing to order, the natural order already is the answer, but the caller still relies
    // on being cut to keep documents.
    if (keep && keep < docs.size()) docs.resize(keep);
    return;
  }
  // A full sort, asked for with keep 0 or a keep that covers all documents, goes to SortByKeys.
  // Below this point 0 < keep < n holds.
  if (!keep || keep >= n) {
    std::vector<internal::SortKeyDef> defs;
    for (std::size_t k : active) defs.push_back({&keys[k].path, keys[k].desc});
    internal::SortByKeys(docs, defs, threads);
    return;
  }
  // One flat table, a row of nk keys per document, so each key is looked up once and not at each
  // comparison. With nk = 2, key 1 of document 3 is at 3 * 2 + 1 = 7.
  std::vector<ValueView> kv(n * nk);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < nk; ++j) {
      const auto& key = keys[active[j]];
      kv[i * nk + j] = internal::SortKeyOf(*docs[i], key.path, key.desc);
    }
  }
  std::vector<std::uint32_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0u);
  auto less = [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t j = 0; j < nk; ++j) {
      int c = CompareValues(kv[a * nk + j], kv[b * nk + j]);
      if (c) return keys[active[j]].desc ? c > 0 : c < 0;
    }
    // partial_sort is not stable, so the original position has to break ties. It also makes the
    // order strict, with no two entries equal.
    return a < b;  // natural order among equals
  };
  if (keep && keep < n) {
    std::partial_sort(idx.begin(), idx.begin() + std::ptrdiff_t(keep), idx.end(), less);
    idx.resize(keep);
  } else {
    std::sort(idx.begin(), idx.end(), less);
  }
  std::vector<DocPtr> out;
  out.reserve(idx.size());
  // Each index occurs once in idx, so every pointer is moved out at most once; those not listed
  // are released when docs is replaced.
  for (std::uint32_t i : idx) out.push_back(std::move(docs[i]));
  docs = std::move(out);
}

}  // namespace

// Turns a definition into keys in the order of its entries, the first being the most significant.
// An empty definition is valid and gives a spec whose empty() is true, which Find takes as no
// sort.
Outcome<std::shared_ptr<const SortSpec>> CompileSort(const M& def) {
  std::vector<SortSpecImpl::Key> keys;
  for (const auto& [k, v] : def.entries()) {
    if (Error e = internal::CheckFieldPath(k)) return {nullptr, e};
    SortSpecImpl::Key key;
    key.path = FieldPath(k);
    if (const M* m = v.AsMap()) {
      const Value* meta = m->Find("$meta");
      const std::string* s = meta ? meta->AsString() : nullptr;
      // The map form is accepted only as exactly {"$meta": "textScore"}; a second entry or another
      // string is an error.
      if (m->size() != 1 || !s || *s != "textScore") {
        return {nullptr, Fail("$sort key ordering must be 1 (for ascending) or -1 (for descending)")};
      }
      key.meta = true;
    } else {
      auto o = OwnedValue::From(v);
      ValueView n = o.value.view();
      double d = n.IsNumber() ? n.NumberAsDouble() : 0;
      // The range is tested before the cast because converting a double that does not fit is
      // undefined behaviour. NaN, infinities and huge numbers become 0 and are refused below. The
      // cast truncates, so 1.9 counts as 1, while 0.5 becomes 0 and fails.
      long long i = std::isfinite(d) && std::fabs(d) < 1e18 ? (long long)d : 0;
      if (!n.IsNumber() || (i != 1 && i != -1)) {
        return {nullptr, Fail("$sort key ordering must be 1 (for ascending) or -1 (for descending)")};
      }
      key.desc = i == -1;
    }
    keys.push_back(std::move(key));
  }
  return {std::make_shared<SortSpecImpl>(std::move(keys)), {}};
}

// Specs made by CompileSort take the path that extracts keys beforehand. Any other SortSpec is
// sorted through its own Less, with a stable sort so that equal documents keep their order there
// too.
void SortDocs(std::vector<DocPtr>& docs, const SortSpec& def, unsigned threads) {
  if (auto* impl = dynamic_cast<const SortSpecImpl*>(&def)) {
    SortDecorated(docs, *impl, 0, threads);
    return;
  }
  std::stable_sort(docs.begin(), docs.end(),
                   [&](const DocPtr& a, const DocPtr& b) { return def.Less(*a, *b); });
}

// ---------------------------------------------------------------- projection

namespace internal {

// Finds the child or appends it, so kids stay in definition order, which ComputeDoc relies on when
// it appends fields. Use the pointer only until another child is added to the same node, since
// that may move the kids.
ProjTree::Node* ProjTree::Node::Child(std::string_view k) {
  for (auto& [name, n] : kids) {
    if (name == k) return &n;
  }
  kids.emplace_back(std::string(k), Node());
  return &kids.back().second;
}

const ProjTree::Node* ProjTree::Node::Find(std::string_view k) const {
  for (const auto& [name, n] : kids) {
    if (name == k) return &n;
  }
  return nullptr;
}

// Marks a path as a leaf, meaning its whole subtree is covered. The result does not depend on the
// order of calls: "a" then "a.b" stops at the leaf "a", and "a.b" then "a" turns "a" into a leaf
// and drops its kids.
void ProjTree::AddPath(std::string_view dotted) {
  Node* n = &root;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = dotted.find('.', start);
    n = n->Child(dotted.substr(start, dot == dotted.npos ? dotted.npos : dot - start));
    if (n->leaf) return;  // a shorter path already covers it
    if (dot == dotted.npos) break;
    start = dot + 1;
  }
  n->leaf = true;
  n->kids.clear();
}

// An undotted name goes into computed with its expression. A dotted one stores the expression in
// the tree and lists only its head in computed, with a null expression that sends Apply to
// ComputeValue. "a.b" and "a.c" share one entry for "a".
void ProjTree::AddComputed(std::string_view dotted, ExprPtr expr) {
  std::size_t dot = dotted.find('.');
  if (dot == dotted.npos) {
    computed.emplace_back(std::string(dotted), std::move(expr));
    return;
  }
  std::string_view head = dotted.substr(0, dot);
  bool listed = false;
  for (const auto& c : computed) listed = listed || (!c.second && c.first == head);
  if (!listed) computed.emplace_back(std::string(head), nullptr);
  Node* n = &root;
  std::size_t start = 0;
  for (;;) {
    dot = dotted.find('.', start);
    n = n->Child(dotted.substr(start, dot == dotted.npos ? dotted.npos : dot - start));
    if (dot == dotted.npos) break;
    // Set on each node above the last, so that the walk knows to take the computing branch there
    // and not the plain projection.
    n->computedBelow = true;
    start = dot + 1;
  }
  n->expr = std::move(expr);
}

namespace {

// Declared ahead because the functions recurse into each other: ComputeDoc calls both, and
// ComputeValue calls ComputeDoc again for nested documents.
ValueView ProjectValue(const ProjTree::Node& node, ValueView v, bool exclusion, EvalCtx& ctx);
ValueView ComputeValue(const ProjTree::Node& node, ValueView v, EvalCtx& ctx);

// Inclusion under a node with computed fields: the included sub-fields in
// document order, computed ones in place of a field of the same name, the
// rest appended in definition order.
ValueView ComputeDoc(const ProjTree::Node& node, ValueView doc, EvalCtx& ctx) {
  BsonBuilder b(ctx.arena.Buffer());
  // One flag per kid, by position, which is why the loop below searches for an index and does not
  // use Find.
  std::vector<char> done(node.kids.size(), 0);
  BsonIter it(doc);
  while (it.Next()) {
    std::size_t i = 0;
    while (i < node.kids.size() && node.kids[i].first != it.key()) ++i;
    if (i == node.kids.size()) continue;
    const ProjTree::Node& kid = node.kids[i].second;
    if (kid.leaf) {
      b.Append(it.key(), it.value());
    } else if (kid.expr || kid.computedBelow) {
      // Should the document repeat a field name, the computed value is written for the first
      // occurrence only.
      if (done[i]) continue;
      done[i] = 1;
      // Eval receives just ctx, whose doc is the top-level document set by Apply. An expression
      // under an array is thus evaluated against the whole document for each element, not against
      // the element.
      b.Append(it.key(), kid.expr ? kid.expr->Eval(ctx) : ComputeValue(kid, it.value(), ctx));
    } else {
      b.Append(it.key(), ProjectValue(kid, it.value(), false, ctx));
    }
  }
  for (std::size_t i = 0; i < node.kids.size(); ++i) {
    const ProjTree::Node& kid = node.kids[i].second;
    // Only computed kids are added when the document lacks them; a plain included field that is
    // absent stays absent.
    if (done[i] || !(kid.expr || kid.computedBelow)) continue;
    b.Append(node.kids[i].first, kid.expr ? kid.expr->Eval(ctx) : ComputeValue(kid, {}, ctx));
  }
  return ctx.arena.Store(BType::Document, b.Finish());
}

// The value of a field whose subtree holds computed fields: documents get
// them, arrays element by element (other elements dropped, as inclusion
// does), anything else becomes a new document of them.
ValueView ComputeValue(const ProjTree::Node& node, ValueView v, EvalCtx& ctx) {
  if (v.type == BType::Document) return ComputeDoc(node, v, ctx);
  if (v.type == BType::Array) {
    BsonBuilder b(ctx.arena.Buffer());
    BsonIter it(v);
    while (it.Next()) {
      if (it.value().IsDocOrArray()) b.Push(ComputeValue(node, it.value(), ctx));
    }
    return ctx.arena.Store(BType::Array, b.Finish());
  }
  static constexpr std::uint8_t kEmpty[5] = {5, 0, 0, 0, 0};
  // Going through a document without fields makes ComputeDoc append all computed fields of the
  // node. This covers scalars, which are replaced, and the default view passed for an absent
  // field.
  return ComputeDoc(node, ValueView{BType::Document, kEmpty}, ctx);
}

// Projects a nested document; returns it stored in the arena.
ValueView ProjectDoc(const ProjTree::Node& node, ValueView doc, bool exclusion, EvalCtx& ctx) {
  BsonBuilder b(ctx.arena.Buffer());
  BsonIter it(doc);
  while (it.Next()) {
    const ProjTree::Node* child = node.Find(it.key());
    if (!child) {
      if (exclusion) b.Append(it.key(), it.value());
      continue;
    }
    // A leaf settles the field as a whole: copied for an inclusion, left out for an exclusion. A
    // field without a node gets the opposite treatment above.
    if (child->leaf) {
      if (!exclusion) b.Append(it.key(), it.value());
      continue;
    }
    b.Append(it.key(), ProjectValue(*child, it.value(), exclusion, ctx));
  }
  return ctx.arena.Store(BType::Document, b.Finish());
}

// A value under a node with sub-paths: documents are projected, arrays
// element by element; other values are dropped (inclusion) or kept
// (exclusion).
ValueView ProjectValue(const ProjTree::Node& node, ValueView v, bool exclusion, EvalCtx& ctx) {
  if (v.type == BType::Document) return ProjectDoc(node, v, exclusion, ctx);
  if (v.type == BType::Array) {
    BsonBuilder b(ctx.arena.Buffer());
    BsonIter it(v);
    while (it.Next()) b.Push(ProjectValue(node, it.value(), exclusion, ctx));
    return ctx.arena.Store(BType::Array, b.Finish());
  }
  return exclusion ? v : ValueView{};
}

}  // namespace

// Builds the projected document in one pass over the source, so kept fields follow the document's
// order and not the projection's. Computed fields not written in place come last, in definition
// order.
DocPtr ProjTree::Apply(const Doc& doc, EvalCtx& ctx) const {
  // Reused between calls on a thread, hence the Clear. Nothing that runs before Finish may call
  // Apply on the same thread, as it would wipe the half-built document.
  thread_local DocBuilder b;
  b.Clear();
  ctx.doc = &doc;
  std::vector<bool> done(computed.size(), false);
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const std::string& k = doc.key(i);
    ValueView v = doc.at(i);
    // Only an inclusion writes a computed field in the place of the existing one, and it does so
    // before consulting the tree, so that the field is not also copied.
    if (!exclusion) {
      bool wasComputed = false;
      for (std::size_t c = 0; c < computed.size(); ++c) {
        if (!done[c] && computed[c].first == k) {
          done[c] = true;
          wasComputed = true;
          const auto& e = computed[c].second;
          // A null expression marks a head from AddComputed, which also created its node in root,
          // so Find can be dereferenced here.
          b.Append(k, e ? e->Eval(ctx) : ComputeValue(*root.Find(k), v, ctx));
          break;
        }
      }
      if (wasComputed) continue;
    }
    const Node* child = root.Find(k);
    if (!child) {
      if (exclusion) b.Append(k, v);
      continue;
    }
    if (child->leaf) {
      if (!exclusion) b.Append(k, v);
      continue;
    }
    b.Append(k, ProjectValue(*child, v, exclusion, ctx));
  }
  for (std::size_t c = 0; c < computed.size(); ++c) {
    if (done[c]) continue;
    const auto& [name, e] = computed[c];
    b.Append(name, e ? e->Eval(ctx) : ComputeValue(*root.Find(name), {}, ctx));
  }
  return b.Finish();
}

}  // namespace internal

namespace {

// Applies a ProjTree to single documents. An empty projection hands back the same pointer without
// a copy; otherwise each call makes a new document, with an EvalCtx of its own that lives only for
// that call.
class FindProjection final : public Projection {
 public:
  explicit FindProjection(internal::ProjTree t, bool empty) : t_(std::move(t)), empty_(empty) {}
  DocPtr Apply(const DocPtr& doc) const override {
    if (empty_) return doc;
    internal::EvalCtx ctx;
    return t_.Apply(*doc, ctx);
  }
  bool empty() const override { return empty_; }

 private:
  internal::ProjTree t_;
  bool empty_;
};

}  // namespace

// Checks the definition first and builds the tree afterwards, because whether a listed path means
// keep or drop is known only once all entries have been seen.
Outcome<std::shared_ptr<const Projection>> CompileProjection(const M& projection) {
  internal::ProjTree t;
  if (projection.empty()) return {std::make_shared<FindProjection>(std::move(t), true), {}};
  int includes = 0, excludes = 0;
  bool idExcluded = false, idIncluded = false;
  std::vector<std::pair<std::string, bool>> paths;  // path, included
  std::vector<std::string> metas;
  for (const auto& [k, v] : projection.entries()) {
    if (k.empty() || k[0] == '$') return {nullptr, Fail("Unsupported projection option: " + k)};
    if (const M* m = v.AsMap()) {
      const Value* meta = m->Find("$meta");
      const std::string* s = meta ? meta->AsString() : nullptr;
      if (m->size() == 1 && s && *s == "textScore") {
        metas.push_back(k);
        continue;
      }
      return {nullptr, Fail("Unsupported projection option: " + k)};
    }
    auto o = OwnedValue::From(v);
    if (o.err) return {nullptr, o.err};
    ValueView n = o.value.view();
    bool include;
    if (n.type == BType::Bool) {
      include = n.Bool();
    } else if (n.IsNumber()) {
      // Any number other than zero includes, so 0.5 and -1 act like 1.
      include = n.NumberAsDouble() != 0;
    } else {
      return {nullptr, Fail("Unsupported projection option: " + k)};
    }
    // _id is kept out of both counts, so {a: 1, _id: 0} is not refused as a mix.
    if (k == "_id") {
      idExcluded = !include;
      idIncluded = include;
      continue;
    }
    if (Error e = internal::CheckFieldPath(k)) return {nullptr, e};
    (include ? includes : excludes)++;
    paths.emplace_back(k, include);
  }
  if (includes && excludes) {
    return {nullptr, Fail("Projection cannot have a mix of inclusion and exclusion.")};
  }
  // A score alone does not make an inclusion: the whole document, plus it.
  // {_id: 1} alone is an inclusion of _id only.
  t.exclusion = includes == 0 && !idIncluded;
  // The tree lists what is dropped in an exclusion and what is kept in an inclusion. So {_id: 0}
  // alone lists _id to drop it, {a: 1} lists _id along with a because _id is kept by default, and
  // {a: 1, _id: 0} lists only a.
  if (t.exclusion ? idExcluded : !idExcluded) t.AddPath("_id");
  for (const auto& [p, inc] : paths) t.AddPath(p);
  for (const auto& m : metas) {
    internal::Scope scope;
    // The score is the constant 0.0 for each document, which agrees with sort keys on textScore
    // being treated as equal.
    auto e = internal::CompileExpr(Value(M{{"$literal", 0.0}}), scope);
    t.computed.emplace_back(m, std::move(e.value));
  }
  return {std::make_shared<FindProjection>(std::move(t), false), {}};
}

// ---------------------------------------------------------------- find

namespace {

// RunFind's body. With ordered, the documents come from it in the sort's
// order; else from source, sorted here.
Outcome<FindResult> Find(const FindQuery& q, const DocSource& source, const OrderedDocs* ordered) {
  // Filter, sort and projection are all compiled before the first document is read, so a bad query
  // fails even on an empty source.
  auto filter = CompileFilter(q.filter);
  if (filter.err) return {{}, filter.err};
  auto sort = CompileSort(q.sort);
  if (sort.err) return {{}, sort.err};
  auto proj = CompileProjection(q.projection);
  if (proj.err) return {{}, proj.err};
  if (q.skip < 0) return {{}, Fail("bad skip value in query")};
  // A negative limit counts by its size, and 0 means no limit. Adding 1 before negating avoids
  // overflow for the lowest integer: -5 gives -(-4) + 1 = 5.
  std::uint64_t limit = q.limit < 0 ? std::uint64_t(-(q.limit + 1)) + 1 : std::uint64_t(q.limit);
  std::uint64_t skip = std::uint64_t(q.skip);

  FindResult r;
  const Matcher& m = *filter.value;
  bool all = m.MatchesAll();
  bool sorted = !sort.value->empty() && !ordered;
  // The cast holds because CompileSort makes no other kind of SortSpec.
  const auto& spec = static_cast<const SortSpecImpl&>(*sort.value);
  // With a page size a sort keeps no more than about twice the page's end:
  // the first of its order are kept each time the hits reach that.
  const std::size_t keep =
      sorted && limit && skip + limit < (std::uint64_t(1) << 40) ? std::size_t(skip + limit) : 0;
  // Keeps small pages from sorting over and over: with keep = 10 the hits are trimmed at 1024 and
  // not at 20, while keep = 1000 trims at 2000.
  constexpr std::size_t kMinTrim = 1024;
  // The hits held count against the memory ceiling: per hit its pointer,
  // and while sorting, its keys and the order's own entry.
  const std::int64_t perHit = 16 + (sorted ? 48 + std::int64_t(spec.keys().size() * sizeof(ValueView)) : 0);
  toolkit::MemoryLease held(toolkit::MemoryUse::Working);
  std::int64_t pending = 0;
  bool refused = false;
  std::vector<DocPtr> hits;
  // Charges the lease in steps of 1 MiB rather than per hit. A false result means the ceiling was
  // reached, and visit passes it on to end the scan.
  auto charge = [&] {
    pending += perHit;
    if (pending < (std::int64_t(1) << 20)) return true;
    refused = !held.Add(pending);
    pending = 0;
    return !refused;
  };
  // Called for each candidate document; true asks for the next one, false ends the scan.
  auto visit = [&](const DocPtr& d) {
    if (!all && !m.Matches(*d)) return true;
    ++r.matched;
    // Without a sort only the requested page is kept.
    if (!sorted) {
      // Zero-based position among the matches. With skip 20 and limit 10, positions 20 to 29 are
      // kept. An unordered scan then runs on so that matched counts everything, whereas an ordered
      // one stops at 29.
      std::uint64_t pos = std::uint64_t(r.matched - 1);
      if (pos < skip) return true;
      if (limit && pos >= skip + limit) return true;
      hits.push_back(d);
      if (!charge()) return false;
      // In the sort's order nothing after the page is wanted.
      return !(ordered && limit && pos + 1 >= skip + limit);
    }
    hits.push_back(d);
    if (!charge()) return false;
    if (keep && hits.size() >= 2 * keep && hits.size() >= kMinTrim) {
      // What is kept stays ahead of what comes later: ties keep their order.
      SortDecorated(hits, spec, keep);
      // The trimmed hits are accounted for as a whole, so what was pending for the dropped ones
      // must not be added later.
      held.Hold(perHit * std::int64_t(hits.size()));
      pending = 0;
    }
    return true;
  };
  if (ordered) {
    (*ordered)(visit);
  } else if (all) {
    for (const auto& chunk : source.chunks) {
      for (const DocPtr& d : chunk) {
        if (!visit(d)) break;
      }
      // The inner break leaves only the current chunk. Without a given order, visit returns false
      // only on a refusal, so this test ends the whole scan.
      if (refused) break;
    }
  } else {
    std::vector<std::string> fields;
    // The field list is passed on only if FilterFields reports it as known; otherwise ScanSource
    // gets null.
    bool known = internal::FilterFields(q.filter, fields);
    internal::ScanSource(source, known ? &fields : nullptr, visit);
  }
  // The last step, below 1 MiB, has not been charged yet.
  if (!refused && pending > 0) refused = !held.Add(pending);
  if (refused) return {{}, Fail(std::string(toolkit::kOverCeilingText))};
  if (sorted) {
    // Hits gathered since the last trim are still unsorted, so a final sort is needed. Skipped
    // documents must take part in it: with skip 20 and limit 10, the first 30 are ordered, 20 are
    // erased and 10 remain.
    SortDecorated(hits, spec, keep < hits.size() ? keep : 0);
    if (skip >= hits.size()) {
      hits.clear();
    } else {
      hits.erase(hits.begin(), hits.begin() + std::ptrdiff_t(skip));
    }
    // Matters when keep was left at 0 despite a limit, as when skip + limit reaches 2^40.
    if (limit && hits.size() > limit) hits.resize(std::size_t(limit));
  }
  // The result holds its pointers, and the documents a projection makes
  // whole, for as long as it is kept.
  r.memory = std::make_shared<toolkit::MemoryLease>(toolkit::MemoryUse::Working);
  // Without a projection the result shares the source's documents and is charged for pointers
  // only. Projected documents are new, so their own size is added one by one.
  std::int64_t bytes = 16 * std::int64_t(hits.size());
  if (!proj.value->empty()) {
    for (auto& d : hits) {
      d = proj.value->Apply(d);
      bytes += std::int64_t(d->MemoryBytes());
      if (bytes >= (std::int64_t(1) << 20)) {
        if (!r.memory->Add(bytes)) return {{}, Fail(std::string(toolkit::kOverCeilingText))};
        bytes = 0;
      }
    }
  }
  // The scan's charge is given back before the last Add, so that it does not count against the
  // result.
  held.Clear();
  if (!r.memory->Add(bytes)) return {{}, Fail(std::string(toolkit::kOverCeilingText))};
  r.docs = std::move(hits);
  return {std::move(r), {}};
}

}  // namespace

Outcome<FindResult> RunFind(const FindQuery& q, const DocSource& source) {
  return Find(q, source, nullptr);
}

// The callback must deliver documents in the order of q.sort, since Find does not sort them again.
// The empty source is never read.
Outcome<FindResult> RunFindOrdered(const FindQuery& q, const OrderedDocs& ordered) {
  return Find(q, DocSource{}, &ordered);
}

Outcome<std::int64_t> CountMatches(const M& filter, const DocSource& source) {
  auto f = CompileFilter(filter);
  if (f.err) return {0, f.err};
  // A filter that matches everything is answered from the source's size without visiting a
  // document.
  if (f.value->MatchesAll()) return {std::int64_t(source.size()), {}};
  std::int64_t n = 0;
  const Matcher& m = *f.value;
  std::vector<std::string> fields;
  bool known = internal::FilterFields(filter, fields);
  internal::ScanSource(source, known ? &fields : nullptr, [&](const DocPtr& d) {
    if (m.Matches(*d)) ++n;
    return true;
  });
  return {n, {}};
}

// Collects the different values under key in the order first met. Arrays contribute their
// elements: {a: [1, 2]} and {a: 2} give [1, 2].
Outcome<List> Distinct(const std::string& key, const M& filter, const DocSource& source) {
  if (Error e = internal::CheckFieldPath(key)) return {List(), e};
  auto f = CompileFilter(filter);
  if (f.err) return {List(), f.err};
  FieldPath path(key);
  std::unordered_set<std::string> seen;
  List out = List::Make();
  std::string k;
  auto add = [&](ValueView v) {
    if (v.missing()) return;
    k.clear();
    // Values are the same when AppendKey writes the same bytes for them; the first one met is the
    // one returned. The buffer k is reused, so it has to be cleared each time.
    AppendKey(v, k);
    if (seen.insert(k).second) out.push_back(v.ToValue());
  };
  auto visit = [&](ValueView v) {
    if (v.type == BType::Array) {
      // Only the outer array is opened; an array among its elements is added as one value.
      BsonIter it(v);
      while (it.Next()) add(it.value());
    } else {
      add(v);
    }
    return false;
  };
  for (const auto& chunk : source.chunks) {
    for (const DocPtr& d : chunk) {
      if (!f.value->MatchesAll() && !f.value->Matches(*d)) continue;
      ValueView head = path.Head(*d);
      // As in SortKeyOf, Head covers the first segment, and Walk is needed only for what follows
      // it.
      if (path.segments().size() == 1) {
        visit(head);
      } else {
        internal::Walk(head, path.segments(), 1, visit);
      }
    }
  }
  return {out, {}};
}

}  // namespace docstore::engine
