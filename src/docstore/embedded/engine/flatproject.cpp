#include "docstore/embedded/engine/flatproject.h"

namespace docstore::engine::internal {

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

void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out) {
  out.clear();
  ctx.doc = &doc;
  auto put = [&out](std::string_view k, ValueView v) {
    if (!v.missing()) out.emplace_back(k, v);
  };
  thread_local std::vector<char> done;
  done.assign(t.computed.size(), 0);
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const std::string& k = doc.key(i);
    bool wasComputed = false;
    for (std::size_t c = 0; c < t.computed.size(); ++c) {
      if (!done[c] && t.computed[c].first == k) {
        done[c] = 1;
        wasComputed = true;
        put(k, t.computed[c].second->Eval(ctx));
        break;
      }
    }
    if (wasComputed) continue;
    const ProjTree::Node* child = t.root.Find(k);
    if (child && child->leaf) put(k, doc.at(i));
  }
  for (std::size_t c = 0; c < t.computed.size(); ++c) {
    if (!done[c]) put(t.computed[c].first, t.computed[c].second->Eval(ctx));
  }
}

}  // namespace docstore::engine::internal
