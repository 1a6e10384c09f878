// What every generation step shares: its own database connection, the two
// ways of reading (an aggregation pipeline or a plain query), the row-by-row
// save into a staging collection, the placeholder countries and the small
// value readers the steps use. Internal to this folder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/generate/frame.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "live/helper/places.h"
#include "toolkit/bsonread.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace docstore {
class Session;
}

namespace live::generate::detail {

// The answers, the reads, the save and the stage builders shared with the
// 2016 edition's steps (edition/generate/frame.h).
using ::edition::generate::DirectSession;
using ::edition::generate::DistinctIds;
using ::edition::generate::Fetch;
using ::edition::generate::GroupKey;
using ::edition::generate::GroupOf;
using ::edition::generate::kFetchPrefix;
using ::edition::generate::kNoCursor;
using ::edition::generate::kSuccess;
using ::edition::generate::LiftGroupKey;
using ::edition::generate::Pipe;
using ::edition::generate::Rows;
using ::edition::generate::Saver;
using ::edition::generate::Stage;
using ::edition::generate::SumValue;

// Seconds the database may take to answer a step's dial.
inline constexpr std::int64_t kStepTimeoutSeconds = 6000;

// The placeholder countries of the uploads (live/helper/places.h).
using ::live::NotPlaceholder;
using ::live::PlaceholderCountries;
using ::live::PlaceholderList;

// The step's own connection, closed when this object goes away.
class StepConnection {
 public:
  // Opens the live edition's connection. On failure the error is written to
  // the standard logger and nothing is returned; the error's text is kept in
  // failText.
  static std::optional<StepConnection> Open(std::string& failText);

  StepConnection(StepConnection&&) = default;
  StepConnection& operator=(StepConnection&&) = default;
  ~StepConnection();

  holdra::IConnection& operator*() const { return *conn_; }
  holdra::IConnection* operator->() const { return conn_.get(); }

 private:
  explicit StepConnection(std::shared_ptr<holdra::IConnection> c) : conn_(std::move(c)) {}
  std::shared_ptr<holdra::IConnection> conn_;
};

// A document in BSON form, built field by field, byte for byte as
// toolkit::ToBson writes the map of the same entries (keys must not repeat).
class BsonDoc {
 public:
  BsonDoc() { Clear(); }
  void ObjectId(std::string_view key, const toolkit::ObjectId& id);
  void String(std::string_view key, std::string_view s);
  void Double(std::string_view key, double d);
  // The document; the builder starts again.
  std::vector<std::uint8_t> Finish();

 private:
  void Clear() { b_.assign(4, 0); }  // the length, filled in by Finish
  std::vector<std::uint8_t> b_;
};

// Writes docs (BSON), each with an "_id" of its own, into target in their
// order, with the same outcome as one Saver save per document. On the
// database's own connection they go by batches through its bulk insert of
// BSON documents (no maps made); on any other connection by batches through
// the insert query. A batch the database refuses is written again document
// by document through the save query (an upsert by "_id", so what the
// refused insert stored is replaced by the same document), so that each
// refused document is printed, passed to failed and skipped while the rest
// land.
void SaveAllBson(holdra::IConnection& conn, const std::string& target,
                 const std::vector<std::vector<std::uint8_t>>& docs,
                 const std::function<void(const toolkit::Error&)>& failed);

// SaveAllBson while the caller goes on: documents added are written a batch
// at a time, in their order, on a thread and a session of this object's own,
// while the next batch is built (at most a few batches wait). A batch the
// bulk insert refuses, and those after it, are saved one save each on the
// caller's thread (in Add or Finish), which alone uses conn. Finish writes
// the rest and waits; going without Finish finishes. failed is called on
// either thread, one call after the other, and only until Finish returns.
class SaveAllBsonAhead {
 public:
  SaveAllBsonAhead(holdra::IConnection& conn, std::string target,
                   std::function<void(const toolkit::Error&)> failed);
  ~SaveAllBsonAhead();
  SaveAllBsonAhead(const SaveAllBsonAhead&) = delete;
  SaveAllBsonAhead& operator=(const SaveAllBsonAhead&) = delete;

  void Add(std::vector<std::uint8_t> doc);
  void Finish();

 private:
  struct Queue;
  std::vector<std::vector<std::uint8_t>> batch_;
  std::unique_ptr<Queue> queue_;
};

// Documents with new ids of their own, each saved as by one Saver save, in
// the order added: in BSON form, written through SaveAllBsonAhead a batch at
// a time as they come, the rest when Flush is called (and when this goes);
// failed is called on the writer's thread, one call after the other, until
// Flush returns. A document without a BSON form, or with a top-level name
// starting with "$", goes through the save itself after those before it. Every failure is printed as Saver prints it and
// passed to failed (when given), in the documents' order.
class SaveAll {
 public:
  SaveAll(holdra::IConnection& conn, std::string target,
          std::function<void(const toolkit::Error&)> failed = nullptr)
      : conn_(conn), target_(std::move(target)), failed_(std::move(failed)) {}
  ~SaveAll() { Flush(); }
  SaveAll(const SaveAll&) = delete;
  SaveAll& operator=(const SaveAll&) = delete;

  void Add(const toolkit::Value& doc);
  void Flush();

 private:
  holdra::IConnection& conn_;
  std::string target_;
  std::function<void(const toolkit::Error&)> failed_;
  std::unique_ptr<SaveAllBsonAhead> ahead_;
};

// Saves docs (each with an "_id" of its own) into target in their order as
// one Saver save each would, up to the first save that fails: that failure
// is printed as Saver prints it and returned, and no document after it is
// saved. They go by batches through the bulk insert (SaveAll's BSON form);
// a batch it refuses goes again one save each from its start (what the
// refused insert stored before the document it stopped at is replaced by
// the same documents), as does a document with no BSON form or a top-level
// name starting with "$". A step saving many documents in one go waits for
// the store's writer once a batch instead of once a document.
toolkit::Error SaveUntilFailure(holdra::IConnection& conn, const std::string& target,
                                const std::vector<toolkit::Value>& docs);

// Runs stages as an aggregation on coll, on a session of its own on the
// database behind conn (see DirectSession), and passes every row in BSON form
// to row (the bytes last until it returns). False when conn is not the
// database's own connection or the aggregation or a read fails: the rows
// passed on until then are then to be dropped, and a read through Pipe gives
// the answer.
bool ReadBson(holdra::IConnection& conn, const std::string& coll, const toolkit::List& stages,
              const std::function<void(toolkit::BsonRef)>& row);

// A grouped row's "_id" member read in place as GroupOf reads it: the fields
// of a document, none of anything else.
class BsonRow {
 public:
  explicit BsonRow(const toolkit::BsonField& id)
      : fields_(id.type == 0x03 ? id.Doc() : toolkit::BsonRef{}) {}
  // As M::GetString on GroupOf(row).
  std::string GetString(std::string_view key) const { return fields_.Find(key).GetString(); }

 private:
  mutable toolkit::BsonFields fields_;
};

}  // namespace live::generate::detail
