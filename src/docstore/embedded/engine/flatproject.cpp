#include "docstore/embedded/engine/flatproject.h"

#include <functional>

namespace docstore::engine::internal {

namespace {

// The output of a flat tree over n input fields (key(i), value(i)): included
// fields in input order, a computed field at the place of an input field of
// its name (its first), the other computed fields after, in definition
// order; compute(c) evaluates computed field c.
template <class Key, class Val, class Compute>
void FlatOutput(const ProjTree& t, std::size_t n, Key key, Val value, Compute compute, Fields& out,
                std::vector<char>& done) {
  out.clear();
  auto put = [&out](std::string_view k, ValueView v) {
    if (!v.missing()) out.emplace_back(k, v);
  };
  done.assign(t.computed.size(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view k = key(i);
    bool wasComputed = false;
    for (std::size_t c = 0; c < t.computed.size(); ++c) {
      if (!done[c] && t.computed[c].first == k) {
        done[c] = 1;
        wasComputed = true;
        put(k, compute(c));
        break;
      }
    }
    if (wasComputed) continue;
    const ProjTree::Node* child = t.root.Find(k);
    if (child && child->leaf) put(k, value(i));
  }
  for (std::size_t c = 0; c < t.computed.size(); ++c) {
    if (!done[c]) put(t.computed[c].first, compute(c));
  }
}

}  // namespace

bool IsFlat(const ProjTree& t) {
  if (t.exclusion) return false;
  for (const auto& [name, e] : t.computed) {
    if (!e) return false;  // a dotted computed name
  }
  for (const auto& [name, node] : t.root.kids) {
    if (!node.leaf) return false;  // a dotted included path
  }
  return true;
}

namespace {

// A constant, a plain field path, or an object of such.
bool ReadsFields(const Expr& e, int depth) {
  if (e.IsConstant() || e.AsFieldPath()) return true;
  const auto* fields = e.AsObject();
  if (!fields || depth > 100) return false;
  for (const auto& [name, sub] : *fields) {
    if (!ReadsFields(*sub, depth + 1)) return false;
  }
  return true;
}

// A subtree of computed fields (with included ones beside them, which a
// new document does not get) whose expressions read fields only.
bool ComputedOnly(const ProjTree::Node& node, int depth) {
  if (depth > 100) return false;
  for (const auto& [name, kid] : node.kids) {
    if (kid.leaf) continue;
    if (kid.expr) {
      if (!ReadsFields(*kid.expr, 0)) return false;
    } else if (!kid.computedBelow || !ComputedOnly(kid, depth + 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadsFieldsOnly(const ProjTree& t) {
  if (t.exclusion) return false;
  for (const auto& [name, e] : t.computed) {
    if (e ? !ReadsFields(*e, 0) : !ComputedOnly(*t.root.Find(name), 0)) return false;
  }
  for (const auto& [name, node] : t.root.kids) {
    if (node.leaf) continue;
    bool computed = false;
    for (const auto& [c, e] : t.computed) computed = computed || (!e && c == name);
    if (!computed) return false;  // a dotted included path
  }
  return true;
}

bool LiftsFrom(const ProjTree& t, const Fields& in) {
  for (const auto& [name, e] : t.computed) {
    if (e) continue;
    for (const auto& [k, v] : in) {
      if (k == name) return false;
    }
  }
  return true;
}

void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out) {
  ctx.doc = &doc;
  thread_local std::vector<char> done;
  FlatOutput(
      t, doc.size(), [&doc](std::size_t i) -> std::string_view { return doc.key(i); },
      [&doc](std::size_t i) { return doc.at(i); },
      [&](std::size_t c) { return t.computed[c].second->Eval(ctx); }, out, done);
}

void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out, FlatPlan& plan) {
  if (plan.shape.get() != &doc.shape()) {
    // As FlatOutput places them.
    plan.shape = doc.shape_ptr();
    plan.slot.assign(doc.size(), FlatPlan::kDrop);
    std::vector<char> done(t.computed.size(), 0);
    for (std::size_t i = 0; i < doc.size(); ++i) {
      const std::string& k = doc.key(i);
      bool wasComputed = false;
      for (std::size_t c = 0; c < t.computed.size(); ++c) {
        if (!done[c] && t.computed[c].first == k) {
          done[c] = 1;
          wasComputed = true;
          plan.slot[i] = int(c);
          break;
        }
      }
      if (wasComputed) continue;
      const ProjTree::Node* child = t.root.Find(k);
      if (child && child->leaf) plan.slot[i] = FlatPlan::kKeep;
    }
    plan.rest.clear();
    for (std::size_t c = 0; c < t.computed.size(); ++c) {
      if (!done[c]) plan.rest.push_back(int(c));
    }
  }
  out.clear();
  ctx.doc = &doc;
  auto put = [&out](std::string_view k, ValueView v) {
    if (!v.missing()) out.emplace_back(k, v);
  };
  for (std::size_t i = 0; i < plan.slot.size(); ++i) {
    const int c = plan.slot[i];
    if (c >= 0) {
      put(doc.key(i), t.computed[std::size_t(c)].second->Eval(ctx));
    } else if (c == FlatPlan::kKeep) {
      put(doc.key(i), doc.at(i));
    }
  }
  for (const int c : plan.rest) {
    const auto& [name, e] = t.computed[std::size_t(c)];
    put(name, e->Eval(ctx));
  }
}

void ApplyFlatFields(const ProjTree& t, const Fields& in, EvalCtx& ctx, Fields& out) {
  ctx.doc = nullptr;  // constants and paths only: no document is read
  thread_local std::vector<char> done;
  // The fields of the embedded document looked into last (each key at its
  // first place, as a lookup finds it): lifting many fields out of one
  // document reads it once.
  thread_local Fields inner;
  const std::uint8_t* indexed = nullptr;
  std::function<ValueView(const Expr&, int)> eval = [&](const Expr& e, int depth) -> ValueView {
    const FieldPath* path = e.AsFieldPath();
    if (!path) {
      const auto* fields = e.AsObject();
      if (!fields) return e.Eval(ctx);  // a constant
      // As an object expression builds it.
      BsonBuilder b(ctx.arena.Buffer());
      for (const auto& [k, sub] : *fields) b.Append(k, eval(*sub, depth + 1));
      return ctx.arena.Store(BType::Document, b.Finish());
    }
    const auto& segs = path->segments();
    ValueView head;
    for (const auto& [k, v] : in) {
      if (k == segs[0]) {
        head = v;
        break;
      }
    }
    if (segs.size() == 1 || head.type != BType::Document) return FollowPath(head, *path, ctx);
    if (head.p != indexed) {
      indexed = head.p;
      inner.clear();
      BsonIter it(head);
      while (it.Next()) {
        bool seen = false;
        for (const auto& [k, v] : inner) seen = seen || k == it.key();
        if (!seen) inner.emplace_back(it.key(), it.value());
      }
    }
    ValueView v;
    for (const auto& [k, x] : inner) {
      if (k == segs[1]) {
        v = x;
        break;
      }
    }
    return segs.size() == 2 ? v : FollowPathFrom(v, *path, 2, ctx);
  };
  // A computed field with dotted names below it, where the input has no
  // field of its name: a new document of them, in definition order.
  std::function<ValueView(const ProjTree::Node&)> fresh = [&](const ProjTree::Node& node) {
    BsonBuilder b(ctx.arena.Buffer());
    for (const auto& [name, kid] : node.kids) {
      if (kid.expr) {
        b.Append(name, eval(*kid.expr, 0));
      } else if (kid.computedBelow) {
        b.Append(name, fresh(kid));
      }
    }
    return ctx.arena.Store(BType::Document, b.Finish());
  };
  auto compute = [&](std::size_t c) {
    const auto& [name, e] = t.computed[c];
    return e ? eval(*e, 0) : fresh(*t.root.Find(name));
  };
  FlatOutput(
      t, in.size(), [&in](std::size_t i) { return in[i].first; },
      [&in](std::size_t i) { return in[i].second; }, compute, out, done);
}

}  // namespace docstore::engine::internal
