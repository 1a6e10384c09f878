#include "docstore/embedded/engine/flatproject.h"

namespace docstore::engine::internal {

namespace {

// Where each of n input fields (key(i) the ith's key) goes in a flat tree's
// output: included fields in input order, a computed field at the place of
// an input field of its name (its first), the other computed fields after,
// in definition order.
template <class Key>
void PlanSlots(const ProjTree& t, std::size_t n, Key key, std::vector<int>& slot,
               std::vector<int>& rest) {
  slot.assign(n, FlatPlan::kDrop);
  std::vector<char> done(t.computed.size(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view k = key(i);
    bool wasComputed = false;
    for (std::size_t c = 0; c < t.computed.size(); ++c) {
      if (!done[c] && t.computed[c].first == k) {
        done[c] = 1;
        wasComputed = true;
        slot[i] = int(c);
        break;
      }
    }
    if (wasComputed) continue;
    const ProjTree::Node* child = t.root.Find(k);
    if (child && child->leaf) slot[i] = FlatPlan::kKeep;
  }
  rest.clear();
  for (std::size_t c = 0; c < t.computed.size(); ++c) {
    if (!done[c]) rest.push_back(int(c));
  }
}

// The output laid out by slot and rest: value(i) of the input fields kept,
// compute(c) of the computed ones, missing values left out.
template <class Key, class Val, class Compute>
void PlacedOutput(const ProjTree& t, const std::vector<int>& slot, const std::vector<int>& rest,
                  Key key, Val value, Compute compute, Fields& out) {
  out.clear();
  auto put = [&out](std::string_view k, ValueView v) {
    if (!v.missing()) out.emplace_back(k, v);
  };
  for (std::size_t i = 0; i < slot.size(); ++i) {
    const int c = slot[i];
    if (c >= 0) {
      put(key(i), compute(c));
    } else if (c == FlatPlan::kKeep) {
      put(key(i), value(i));
    }
  }
  for (const int c : rest) put(t.computed[std::size_t(c)].first, compute(c));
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

namespace {

// Every plain field path read by e, with the input field of its head.
using Heads = std::vector<std::pair<const FieldPath*, int>>;

void PlanPaths(const Expr& e, const Fields& in, Heads& heads, int depth) {
  if (const FieldPath* path = e.AsFieldPath()) {
    int at = -1;
    for (std::size_t i = 0; i < in.size() && at < 0; ++i) {
      if (in[i].first == path->segments()[0]) at = int(i);
    }
    heads.emplace_back(path, at);
  } else if (const auto* fields = e.AsObject(); fields && depth <= 100) {
    for (const auto& [name, sub] : *fields) PlanPaths(*sub, in, heads, depth + 1);
  }
}
void PlanPaths(const ProjTree::Node& node, const Fields& in, Heads& heads, int depth) {
  for (const auto& [name, kid] : node.kids) {
    if (kid.expr) {
      PlanPaths(*kid.expr, in, heads, 0);
    } else if (kid.computedBelow && depth <= 100) {
      PlanPaths(kid, in, heads, depth + 1);
    }
  }
}

}  // namespace

bool PlanFields(const ProjTree& t, const Fields& in, FieldsPlan& plan) {
  bool same = plan.keys.size() == in.size();
  for (std::size_t i = 0; same && i < in.size(); ++i) same = plan.keys[i] == in[i].first;
  if (same) return plan.lifts;
  plan.keys.assign(in.size(), std::string());
  for (std::size_t i = 0; i < in.size(); ++i) plan.keys[i] = in[i].first;
  plan.lifts = true;
  for (const auto& [name, e] : t.computed) {
    if (e) continue;
    for (const auto& [k, v] : in) plan.lifts = plan.lifts && k != name;
  }
  PlanSlots(
      t, in.size(), [&in](std::size_t i) { return in[i].first; }, plan.slot, plan.rest);
  Heads heads;
  for (const auto& [name, e] : t.computed) {
    if (e) {
      PlanPaths(*e, in, heads, 0);
    } else {
      PlanPaths(*t.root.Find(name), in, heads, 0);
    }
  }
  std::size_t size = 8;
  while (size < 2 * heads.size()) size *= 2;
  plan.head.assign(size, {nullptr, -1});
  for (const auto& [path, at] : heads) {
    std::size_t i = FieldsPlan::Slot(path, size - 1);
    while (plan.head[i].first && plan.head[i].first != path) i = (i + 1) & (size - 1);
    plan.head[i] = {path, at};
  }
  return plan.lifts;
}

void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out, FlatPlan& plan) {
  if (plan.shape.get() != &doc.shape()) {
    plan.shape = doc.shape_ptr();
    PlanSlots(
        t, doc.size(), [&doc](std::size_t i) -> std::string_view { return doc.key(i); }, plan.slot,
        plan.rest);
  }
  ctx.doc = &doc;
  PlacedOutput(
      t, plan.slot, plan.rest, [&doc](std::size_t i) -> std::string_view { return doc.key(i); },
      [&doc](std::size_t i) { return doc.at(i); },
      [&](int c) { return t.computed[std::size_t(c)].second->Eval(ctx); }, out);
}

namespace {

// Evaluates a tree's computed fields over a list of fields (see
// ApplyFlatFields).
class FieldsEval {
 public:
  FieldsEval(const Fields& in, EvalCtx& ctx, FieldsPlan& plan, int changed)
      : in_(in), ctx_(ctx), plan_(plan), changed_(changed) {
    if (changed_ < 0) plan_.runs.clear();  // made again for the new values
  }

  ValueView Computed(const ProjTree& t, int c) {
    const auto& [name, e] = t.computed[std::size_t(c)];
    return e ? Eval(*e, 0) : Fresh(*t.root.Find(name));
  }

 private:
  ValueView Eval(const Expr& e, int depth) {
    const FieldPath* path = e.AsFieldPath();
    if (!path) {
      const auto* fields = e.AsObject();
      if (!fields) return e.Eval(ctx_);  // a constant
      // As an object expression builds it.
      BsonBuilder b(ctx_.arena.Buffer());
      for (const auto& [k, sub] : *fields) b.Append(k, Eval(*sub, depth + 1));
      return ctx_.arena.Store(BType::Document, b.Finish());
    }
    const auto& segs = path->segments();
    int at = -1;
    if (!plan_.Head(path, at)) {  // not planned (nested too deep): looked up
      for (std::size_t i = 0; i < in_.size() && at < 0; ++i) {
        if (in_[i].first == segs[0]) at = int(i);
      }
    }
    const ValueView head = at < 0 ? ValueView{} : in_[std::size_t(at)].second;
    if (segs.size() == 1 || head.type != BType::Document) return FollowPath(head, *path, ctx_);
    if (head.p != indexed_) {
      indexed_ = head.p;
      inner_.clear();
      BsonIter it(head);
      while (it.Next()) {
        bool seen = false;
        for (const auto& [k, v] : inner_) seen = seen || k == it.key();
        if (!seen) inner_.emplace_back(it.key(), it.value());
      }
    }
    ValueView v;
    for (const auto& [k, x] : inner_) {
      if (k == segs[1]) {
        v = x;
        break;
      }
    }
    return segs.size() == 2 ? v : FollowPathFrom(v, *path, 2, ctx_);
  }

  // A computed field with dotted names below it, where the input has no
  // field of its name: a new document of them, in definition order. Runs of
  // fields that do not read the changing field are taken as made for the
  // first call of the run (see FieldsPlan::runs).
  ValueView Fresh(const ProjTree::Node& node) {
    BsonBuilder b(ctx_.arena.Buffer());
    const auto& kids = node.kids;
    for (std::size_t i = 0; i < kids.size();) {
      const FieldsPlan::Run* known = nullptr;
      if (changed_ >= 0) {
        for (const FieldsPlan::Run& r : plan_.runs) {
          if (r.first == &kids[i]) known = &r;
        }
      }
      if (known) {
        b.AppendElements(known->bytes, known->end - i);
        i = known->end;
        continue;
      }
      if (!Steady(kids[i].second)) {
        AppendKid(b, kids[i]);
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < kids.size() && Steady(kids[end].second)) ++end;
      BsonBuilder run;
      for (std::size_t k = i; k < end; ++k) AppendKid(run, kids[k]);
      const std::string made = run.Finish();
      // The elements alone: without the length before and the end after.
      plan_.runs.push_back({&kids[i], end, made.substr(4, made.size() - 5)});
      b.AppendElements(plan_.runs.back().bytes, end - i);
      i = end;
    }
    return ctx_.arena.Store(BType::Document, b.Finish());
  }

  void AppendKid(BsonBuilder& b, const std::pair<std::string, ProjTree::Node>& kid) {
    const auto& [name, node] = kid;
    if (node.expr) {
      b.Append(name, Eval(*node.expr, 0));
    } else if (node.computedBelow) {
      b.Append(name, Fresh(node));
    }
  }

  // Whether a field of a new document gives what it gave in the call before
  // (a computed one: it reads no changing field; included or nested
  // fields are made each time).
  bool Steady(const ProjTree::Node& node) const {
    return changed_ >= 0 && node.expr && !Reads(*node.expr, 0);
  }
  // Whether e reads the changing field (or may: nested too deep).
  bool Reads(const Expr& e, int depth) const {
    if (e.IsConstant()) return false;
    if (const FieldPath* path = e.AsFieldPath()) {
      int at = -1;
      return !plan_.Head(path, at) || at == changed_;
    }
    const auto* fields = e.AsObject();
    if (!fields || depth > 100) return true;
    for (const auto& [k, sub] : *fields) {
      if (Reads(*sub, depth + 1)) return true;
    }
    return false;
  }

  const Fields& in_;
  EvalCtx& ctx_;
  FieldsPlan& plan_;
  const int changed_;
  // The fields of the embedded document looked into last (each key at its
  // first place, as a lookup finds it): lifting many fields out of one
  // document reads it once.
  const std::uint8_t* indexed_ = nullptr;
  static thread_local Fields inner_;
};

thread_local Fields FieldsEval::inner_;

}  // namespace

void ApplyFlatFields(const ProjTree& t, const Fields& in, EvalCtx& ctx, Fields& out,
                     FieldsPlan& plan, int changed) {
  ctx.doc = nullptr;  // constants and paths only: no document is read
  FieldsEval eval(in, ctx, plan, changed);
  PlacedOutput(
      t, plan.slot, plan.rest, [&in](std::size_t i) { return in[i].first; },
      [&in](std::size_t i) { return in[i].second; }, [&](int c) { return eval.Computed(t, c); },
      out);
}

}  // namespace docstore::engine::internal
