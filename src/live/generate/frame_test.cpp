#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edition/models/models.h"
#include "holdra/connection.h"
#include "live/generate/frame.h"
#include "live/generate/testenv.h"

namespace live::generate {
namespace {

using testing::Raw;
using toolkit::List;
using toolkit::M;
using toolkit::ObjectId;
using toolkit::Value;
using Bytes = std::vector<std::uint8_t>;

class SaveWays : public testing::StepDatabase {
 protected:
  // Every document of coll in its stored form, in the collection's order.
  std::vector<Bytes> Stored(const std::string& coll) {
    docstore::FindOptions q;
    auto c = s_->Find(kDatabase, coll, q);
    EXPECT_FALSE(c.err) << c.err.Text();
    std::vector<Bytes> out;
    if (c.err) return out;
    toolkit::BsonRef doc;
    while (c.value->NextBson(doc)) out.emplace_back(doc.data, doc.data + doc.size);
    EXPECT_FALSE(c.value->BsonErr()) << c.value->BsonErr().Text();
    c.value->Close();
    return out;
  }

  // Runs write on a step connection and gives what it printed.
  template <typename F>
  std::string Printed(F&& write) {
    std::string fail;
    auto conn = detail::StepConnection::Open(fail);
    EXPECT_TRUE(conn) << fail;
    if (!conn) return fail;
    ::testing::internal::CaptureStdout();
    write(**conn);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST(SaveWaysIds, RowsShareOutOnlyWithDistinctTextOrObjectIds) {
  const ObjectId o1 = ObjectId::New(), o2 = ObjectId::New();
  struct Case {
    const char* name;
    std::vector<Value> ids;  // nil: no "_id"
    bool distinct;
  };
  const std::vector<Case> cases = {
      {"object ids", {Value(o1), Value(o2)}, true},
      {"texts", {Value("a"), Value("b"), Value("A")}, true},
      {"a text and an object id of the same hex", {Value(o1.Hex()), Value(o1)}, true},
      {"none", {}, true},
      {"a repeated object id", {Value(o1), Value(o2), Value(o1)}, false},
      {"a repeated text", {Value("a"), Value("b"), Value("a")}, false},
      {"no _id", {Value("a"), Value()}, false},
      {"a number", {Value("a"), Value(1)}, false},
      {"a document", {Value(M{{"k", Value(1)}})}, false},
  };
  for (const Case& k : cases) {
    std::vector<M> docs;
    for (const Value& id : k.ids) {
      M d{{"v", Value(1)}};
      if (!id.IsNil()) d.Set("_id", id);
      docs.push_back(d);
    }
    EXPECT_EQ(detail::DistinctIds(docs), k.distinct) << k.name;
  }
}

// Documents (the CEF tables' rows: plain maps and model records) gathered by
// SaveAll end as one save each leaves them, byte for byte and in order: with
// more than a batch, with ids already stored (the bulk insert refuses its
// batch, which then goes one save each) and with names the save refuses
// (the same lines printed and failures passed on, the same documents left
// out).
TEST_F(SaveWays, GatheredDocumentsEndAsOneSaveEach) {
  struct Case {
    const char* name;
    std::size_t n;
    std::size_t storedEvery;  // every so many ids stored before (0: none)
    std::size_t dollarEvery;  // every so many documents carry "$weird" (0: none)
  };
  const std::vector<Case> cases = {
      {"a few", 7, 0, 0},
      {"more than a batch", 9000, 0, 0},
      {"ids stored before", 300, 37, 0},
      {"names the save refuses", 120, 0, 25},
      {"both, over two batches", 5000, 999, 1500},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Value> docs;
    std::vector<M> before;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < k.n; ++i) {
      const ObjectId id = ObjectId::New();
      if (k.storedEvery && i % k.storedEvery == 5) before.push_back(M{{"_id", Value(id)}, {"old", Value(true)}});
      if (i % 3 == 0) {
        edition::CEFFTEResourceModel rec;
        rec.Id = id;
        rec.Receivercountry = "KE" + std::to_string(i);
        rec.Teamfunctionname = "Ops";
        docs.emplace_back(rec);
        continue;
      }
      M d = M::Make();
      d.Set("_id", Value(id));
      d.Set("receivercountry", Value("UG" + std::to_string(i)));
      if (i % 2 == 0) d.Set("fte", Value(double(i) / 3));
      if (i % 5 == 0) d.Set("list", Value(List{Value(1), Value("x"), Value(nullptr)}));
      if (k.dollarEvery && i % k.dollarEvery == 1) {
        d.Set("$weird", Value(1));
        ++refused;
      }
      docs.push_back(Value(d));
    }
    const std::string gathered = "Gathered" + std::to_string(round);
    const std::string oneByOne = "Saved" + std::to_string(round++);
    Insert(gathered, before);
    Insert(oneByOne, before);
    std::vector<std::string> failedGathered, failedOneByOne;
    const std::string printedGathered = Printed([&](holdra::IConnection& c) {
      detail::SaveAll save(c, gathered, [&](const toolkit::Error& e) { failedGathered.push_back(e.Text()); });
      for (const Value& d : docs) save.Add(d);
      save.Flush();
    });
    const std::string printedOneByOne = Printed([&](holdra::IConnection& c) {
      detail::Saver save(c, oneByOne);
      for (const Value& d : docs) {
        if (toolkit::Error e = save.Save(d)) failedOneByOne.push_back(e.Text());
      }
    });
    EXPECT_EQ(printedGathered, printedOneByOne);
    EXPECT_EQ(failedGathered, failedOneByOne);
    EXPECT_EQ(failedOneByOne.size(), refused);
    std::size_t lines = 0;
    for (char ch : printedOneByOne) lines += ch == '\n';
    EXPECT_EQ(lines, refused);
    const std::vector<Bytes> a = Stored(gathered), b = Stored(oneByOne);
    ASSERT_EQ(a.size(), k.n - refused);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "document " << i;
  }
}

// Documents saved up to the first failure end as one save each that stops
// at its first failure leaves them, byte for byte and in order, with the
// same line printed and the same failure answered: ids stored before over
// more than a batch (the bulk insert refuses their batches, which then go
// one save each), a name the save refuses in the first batch, in the
// second, and after ids stored before in its batch, and an "_id" that the
// bulk insert and the save both refuse, in a batch.
TEST_F(SaveWays, DocumentsSavedUntilAFailureEndAsOneSaveEachThatStops) {
  struct Case {
    const char* name;
    std::size_t n;
    std::size_t storedEvery;  // every so many ids stored before (0: none)
    std::size_t refusedAt;    // the document carrying "$weird" (n: none)
    std::size_t badIdAt;      // the document whose "_id" is a list, which both refuse (n: none)
  };
  const std::vector<Case> cases = {
      {"ids stored before", 4500, 777, 4500, 4500},
      {"refused in the first batch", 300, 0, 121, 300},
      {"refused in the second batch", 6000, 0, 4501, 6000},
      {"refused after ids stored before", 6000, 1000, 4701, 6000},
      {"an id both refuse, in a batch", 4500, 0, 4500, 4203},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Value> docs;
    std::vector<M> before;
    for (std::size_t i = 0; i < k.n; ++i) {
      const ObjectId id = ObjectId::New();
      if (k.storedEvery && i % k.storedEvery == 5) before.push_back(M{{"_id", Value(id)}, {"old", Value(true)}});
      if (i % 4 == 0) {
        edition::CEFFTEResourceModel rec;
        rec.Id = id;
        rec.Receivercountry = "KE" + std::to_string(i);
        docs.emplace_back(rec);
        continue;
      }
      M d = M::Make();
      d.Set("_id", Value(id));
      d.Set("receivercountry", Value("UG" + std::to_string(i)));
      if (i % 3 == 0) d.Set("fte", Value(double(i) / 3));
      if (i == k.refusedAt) d.Set("$weird", Value(1));
      if (i == k.badIdAt) d.Set("_id", Value(List{Value(1), Value(2)}));
      docs.push_back(Value(d));
    }
    const std::string until = "Until" + std::to_string(round);
    const std::string oneByOne = "Stops" + std::to_string(round++);
    Insert(until, before);
    Insert(oneByOne, before);
    toolkit::Error got, want;
    const std::string printedUntil =
        Printed([&](holdra::IConnection& c) { got = detail::SaveUntilFailure(c, until, docs); });
    const std::string printedOneByOne = Printed([&](holdra::IConnection& c) {
      detail::Saver save(c, oneByOne);
      for (const Value& d : docs) {
        if ((want = save.Save(d))) break;
      }
    });
    const std::size_t stopAt = std::min({k.refusedAt, k.badIdAt, k.n});
    EXPECT_EQ(bool(want), stopAt < k.n);
    EXPECT_EQ(got.Text(), want.Text());
    EXPECT_EQ(printedUntil, printedOneByOne);
    const std::vector<Bytes> a = Stored(until), b = Stored(oneByOne);
    // What was stored before stays; of the documents, those before the refused one.
    std::size_t kept = before.size();
    for (std::size_t i = 0; i < stopAt; ++i) kept += k.storedEvery && i % k.storedEvery == 5 ? 0 : 1;
    ASSERT_EQ(b.size(), kept);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "document " << i;
  }
}

// Documents written ahead, a batch at a time on a thread of their own, end
// as SaveAllBson leaves them, byte for byte and in order, with the same
// lines printed and failures passed on: one, a batch and one, more batches
// than may wait at once, and ids stored before (the bulk insert refuses
// their batches, which then go one save each).
TEST_F(SaveWays, DocumentsWrittenAheadEndAsWrittenTogether) {
  struct Case {
    const char* name;
    std::size_t n;
    std::size_t storedEvery;  // every so many ids stored before (0: none)
  };
  const std::vector<Case> cases = {
      {"one", 1, 0},
      {"a batch and one", 4097, 0},
      {"more batches than wait", 30000, 0},
      {"ids stored before", 9000, 1777},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Bytes> docs;
    std::vector<M> before;
    for (std::size_t i = 0; i < k.n; ++i) {
      const ObjectId id = ObjectId::New();
      if (k.storedEvery && i % k.storedEvery == 3) before.push_back(M{{"_id", Value(id)}, {"old", Value(true)}});
      M d{{"_id", Value(id)}, {"receivercountry", Value("KE" + std::to_string(i))}, {"fte", Value(double(i) / 7)}};
      Bytes b;
      ASSERT_FALSE(toolkit::ToBson(d, b));
      docs.push_back(std::move(b));
    }
    const std::string ahead = "Ahead" + std::to_string(round);
    const std::string together = "Together" + std::to_string(round++);
    Insert(ahead, before);
    Insert(together, before);
    std::vector<std::string> failedAhead, failedTogether;
    const std::string printedAhead = Printed([&](holdra::IConnection& c) {
      detail::SaveAllBsonAhead save(c, ahead, [&](const toolkit::Error& e) { failedAhead.push_back(e.Text()); });
      for (const Bytes& d : docs) save.Add(d);
      save.Finish();
    });
    const std::string printedTogether = Printed([&](holdra::IConnection& c) {
      detail::SaveAllBson(c, together, docs, [&](const toolkit::Error& e) { failedTogether.push_back(e.Text()); });
    });
    EXPECT_EQ(printedAhead, printedTogether);
    EXPECT_EQ(failedAhead, failedTogether);
    const std::vector<Bytes> a = Stored(ahead), b = Stored(together);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), k.n);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "document " << i;
  }
}

}  // namespace
}  // namespace live::generate
