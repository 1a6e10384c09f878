// The command side of the wire front: runs one command document against the
// session and gives the reply document. Holds the server-side cursors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docstore/docstore.h"
#include "docstore/wire/wire.h"

namespace docstore::wire::detail {

// Bytes of one BSON document inside a received message (not yet checked).
struct DocRef {
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
};

// An OP_MSG document sequence (section kind 1), e.g. "documents" of an insert.
struct Sequence {
  std::string id;
  std::vector<DocRef> docs;
};

struct OpenCursor;

class Commands {
 public:
  Commands(std::shared_ptr<Session> session, Options options);
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Runs an OP_MSG command. False when a document is not valid BSON (the
  // connection is then closed); otherwise reply holds the reply document.
  bool Run(DocRef body, const std::vector<Sequence>& sequences, std::int64_t connectionId,
           std::vector<std::uint8_t>& reply);
  // Runs a command that came as OP_QUERY on "<db>.$cmd": only the handshake
  // is answered, everything else is refused as a server does.
  bool RunLegacy(std::string_view collection, DocRef query, std::int64_t connectionId,
                 std::vector<std::uint8_t>& reply);

  // Closes cursors that were not read within the idle timeout.
  void ReapIdle();
  // Closes every cursor.
  void CloseAll();
  std::size_t OpenCursors();

 private:
  struct Call;
  std::vector<std::uint8_t> Dispatch(Call& call);
  std::vector<std::uint8_t> Hello(Call& call);
  std::vector<std::uint8_t> Find(Call& call);
  std::vector<std::uint8_t> GetMore(Call& call);
  std::vector<std::uint8_t> KillCursors(Call& call);
  std::vector<std::uint8_t> Aggregate(Call& call);
  std::vector<std::uint8_t> Count(Call& call);
  std::vector<std::uint8_t> Distinct(Call& call);
  std::vector<std::uint8_t> Insert(Call& call);
  std::vector<std::uint8_t> Update(Call& call);
  std::vector<std::uint8_t> Delete(Call& call);
  std::vector<std::uint8_t> Create(Call& call);
  std::vector<std::uint8_t> Drop(Call& call);
  std::vector<std::uint8_t> Rename(Call& call);
  std::vector<std::uint8_t> CreateIndexes(Call& call);
  std::vector<std::uint8_t> ListIndexes(Call& call);
  std::vector<std::uint8_t> ListCollections(Call& call);
  std::vector<std::uint8_t> DbStats(Call& call);

  // Gives the first batch of results and keeps the rest as a server cursor.
  std::vector<std::uint8_t> FirstBatch(std::unique_ptr<Cursor> cursor, const std::string& ns,
                                       std::int64_t batchSize, bool singleBatch);

  std::shared_ptr<Session> session_;
  const Options options_;
  std::mutex mu_;
  std::unordered_map<std::int64_t, std::shared_ptr<OpenCursor>> cursors_;
};

}  // namespace docstore::wire::detail
