// For tests only: reading whole results.
#pragma once

#include <memory>
#include <vector>

#include "docstore/docstore.h"

namespace docstore::testing {

// Every document the cursor gives, closing it; the error of opening it or of
// reading it (the documents read before a read error are kept).
inline Outcome<std::vector<M>> Drain(Outcome<std::unique_ptr<Cursor>> c) {
  std::vector<M> out;
  if (c.err || !c.value) return {out, c.err};
  M m;
  while (c.value->Next(m)) {
    out.push_back(m);
    m = M();
  }
  Error e = c.value->Err();
  c.value->Close();
  return {out, e};
}

// Every document of coll in db matching filter, in natural order.
inline Outcome<std::vector<M>> FindAll(Session& s, const std::string& db, const std::string& coll,
                                       const M& filter = M()) {
  FindOptions q;
  q.filter = filter;
  return Drain(s.Find(db, coll, q));
}

}  // namespace docstore::testing
