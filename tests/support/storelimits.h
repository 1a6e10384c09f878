// The process-wide limits a route test narrows for its own run, put back
// after it: the memory ceiling, and the store's memo of aggregation answers
// (which keeps answers over large collections only); and the store's own
// account of a collection in memory.
#pragma once

#include <cstdint>
#include <string>

#include "docstore/embedded/embedded.h"
#include "docstore/embedded/memo.h"
#include "toolkit/memceiling.h"

namespace testsupport {

// The store's line for a collection in its memory account ("" without one):
// its documents, "_id" index and query indexes.
inline std::string StoreAccountLine(const std::string& coll) {
  const std::string all = docstore::embedded::MemoryAccount();
  const std::size_t at = all.find("   " + coll + ": ");
  return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
}

// A ceiling `room` bytes above what is charged now.
struct CeilingScope {
  explicit CeilingScope(std::int64_t room) : before(toolkit::MemoryCeiling()) {
    toolkit::SetMemoryCeiling(toolkit::MemoryUses().total + room);
  }
  ~CeilingScope() { toolkit::SetMemoryCeiling(before); }
  CeilingScope(const CeilingScope&) = delete;
  CeilingScope& operator=(const CeilingScope&) = delete;
  std::int64_t before;
};

// The memo keeps answers over collections of any size, starting empty.
struct AnswerMemoForSmallCollections {
  AnswerMemoForSmallCollections() : before(docstore::embedded::Answers().GetLimits()) {
    docstore::embedded::AnswerMemo::Limits l = before;
    l.fromDocs = 0;
    docstore::embedded::Answers().SetLimits(l);
    docstore::embedded::Answers().Clear();
  }
  ~AnswerMemoForSmallCollections() {
    docstore::embedded::Answers().Clear();
    docstore::embedded::Answers().SetLimits(before);
  }
  AnswerMemoForSmallCollections(const AnswerMemoForSmallCollections&) = delete;
  AnswerMemoForSmallCollections& operator=(const AnswerMemoForSmallCollections&) = delete;
  std::uint64_t Hits() const { return docstore::embedded::Answers().Counts().hits; }
  docstore::embedded::AnswerMemo::Limits before;
};

}  // namespace testsupport
