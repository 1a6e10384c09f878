// The batched insert of the row-by-row tables: every document in the order
// added, a batch at a time, and a failed batch ends the writes there.
#include "live/widgets/pipe.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/widgets/testdb.h"

namespace live::widgets {
namespace {

using toolkit::M;
using toolkit::Value;

class BatchedInsertTest : public testing::StepDatabase {};

TEST_F(BatchedInsertTest, WritesEveryDocumentInOrderABatchAtATime) {
  const std::size_t kBatch = detail::BatchedInsert::kBatch;
  struct Case {
    std::size_t docs;
    std::vector<std::size_t> batches;
  };
  // The sizes sit on the edges: no documents means no report, exactly 1000 leaves nothing for
  // Finish to write, and 2037 gives two full batches and a rest of 37.
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {kBatch, {kBatch}},
      {2 * kBatch + 37, {kBatch, kBatch, 37}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.docs);
    // A collection of its own for each case keeps the counts apart.
    const std::string coll = "batched" + std::to_string(n++);
    detail::StepConnection conn;
    ASSERT_FALSE(conn.Error()) << conn.Error().Text();
    std::vector<std::size_t> batches;
    std::size_t writtenAtLastBatch = 0;
    detail::BatchedInsert insert(conn.Conn(), coll, [&](std::size_t k) {
      batches.push_back(k);
      // Read inside the callback, so it shows what is stored at the moment of the report. With no
      // documents the callback is not called and the 0 stands.
      writtenAtLastBatch = All(coll).size();
    });
    for (std::size_t i = 0; i < c.docs; ++i) {
      // Every other document without "_id": it gets a new ObjectId.
      M doc = i % 2 ? M{{"_id", Value(std::int64_t(i))}, {"v", Value(std::int64_t(i * 3))}}
                    : M{{"v", Value(std::int64_t(i * 3))}};
      ASSERT_TRUE(insert.Add(doc));
    }
    ASSERT_FALSE(insert.Finish());
    EXPECT_EQ(batches, c.batches);
    EXPECT_EQ(writtenAtLastBatch, c.docs) << "each batch is stored when it is reported";
    const std::vector<M> got = All(coll);
    ASSERT_EQ(got.size(), c.docs);
    // The value v is three times the insertion index, so comparing by position checks the order as
    // well as the contents.
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].GetInt("v"), std::int64_t(i * 3)) << i;
      if (i % 2) {
        EXPECT_EQ(got[i].GetInt("_id"), std::int64_t(i)) << i;
      } else {
        EXPECT_NE(got[i].Get("_id").AsObjectId(), nullptr) << i;
      }
    }
  }
}

TEST_F(BatchedInsertTest, AFailedBatchEndsTheWritesAndKeepsWhatCameBefore) {
  const std::size_t kBatch = detail::BatchedInsert::kBatch;
  detail::StepConnection conn;
  ASSERT_FALSE(conn.Error()) << conn.Error().Text();
  std::vector<std::size_t> batches;
  detail::BatchedInsert insert(conn.Conn(), "refused", [&](std::size_t k) { batches.push_back(k); });
  bool refused = false;
  // Index 1010 repeats id 5, but its batch is written only when index 1999 fills it, so Add
  // returns false there and the loop ends before a third batch.
  for (std::size_t i = 0; i < 3 * kBatch && !refused; ++i) {
    // The second batch repeats an "_id" of the first.
    const std::int64_t id = i == kBatch + 10 ? 5 : std::int64_t(i);
    refused = !insert.Add(M{{"_id", Value(id)}});
  }
  EXPECT_TRUE(refused) << "Add says so once its batch failed";
  toolkit::Error e = insert.Finish();
  EXPECT_NE(e.Text().find("duplicate key"), std::string::npos) << e.Text();
  EXPECT_EQ(batches, std::vector<std::size_t>{kBatch});
  const std::vector<M> got = All("refused");
  // The first 1000 are certain. Of the failing batch, the ten documents ahead of the repeated id
  // may or may not be stored, and both outcomes are accepted.
  ASSERT_GE(got.size(), kBatch);
  ASSERT_LE(got.size(), kBatch + 10) << "nothing after the refused document";
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].GetInt("_id"), std::int64_t(i));
  // The id 2^40 was not used before, so the refusal comes from the kept error and not from another
  // duplicate.
  EXPECT_FALSE(insert.Add(M{{"_id", Value(std::int64_t(1) << 40)}}));
  EXPECT_EQ(All("refused").size(), got.size());
}

}  // namespace
}  // namespace live::widgets
