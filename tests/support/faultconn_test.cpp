// The data-layer seam misbehaves only where told and otherwise answers as
// the wrapped connection does.
#include "faultconn.h"

#include <gtest/gtest.h>

#include "acl/testing_store.h"
#include "holdra/cursor.h"
#include "holdra/query.h"

namespace {

using toolkit::M;
using toolkit::Value;

class FaultConnTest : public acl::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (int i = 0; i < 5; ++i) {
      Put("rows", M{{"_id", Value("r" + std::to_string(i))}, {"n", Value(std::int64_t(i))}});
      Put("other", M{{"_id", Value("o" + std::to_string(i))}});
    }
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
  }

  // Reads the collection through the seam with fetches of n rows until the
  // end or a failure; gives the rows and the failure text.
  std::pair<size_t, std::string> ReadAll(const std::string& coll, int n) {
    auto q = faulty_->NewQuery()->From(coll);
    auto c = q->Cursor(M());
    if (!c.value) return {0, "no cursor: " + c.err.Text()};
    size_t rows = 0;
    for (;;) {
      Value v{toolkit::List::Make()};
      toolkit::Error e = c.value->Fetch(v, n, false);
      const size_t got = v.AsList() ? v.AsList()->size() : 0;
      rows += got;
      if (e) return {rows, e.Text()};
      if (n == 0 || got == 0) return {rows, ""};
    }
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

TEST_F(FaultConnTest, MisbehavesOnlyForTheNamedCollection) {
  faulty_->NoCursor("rows");
  EXPECT_EQ(ReadAll("rows", 0).second, std::string("no cursor: ") + testsupport::kInjectedNoCursor);
  EXPECT_EQ(ReadAll("other", 0), std::make_pair(size_t(5), std::string()));
  faulty_->Clear();
  EXPECT_EQ(ReadAll("rows", 0), std::make_pair(size_t(5), std::string()));
  EXPECT_EQ(faulty_->Queries("rows"), 2);
}

TEST_F(FaultConnTest, FetchFailsOnceTheBudgetIsSpent) {
  struct Case {
    std::int64_t limit;
    int n;
    size_t rows;
    bool fails;
  } cases[] = {
      {3, 0, 3, true},   // one read of everything: three rows, then the failure
      {3, 2, 3, true},   // paged: 2, then 1 of the next page and the failure
      {0, 0, 0, true},   // fails at once
      {5, 0, 5, false},  // the budget covers every row
      {9, 2, 5, false},
  };
  for (const Case& c : cases) {
    faulty_->FailFetchAfter("rows", c.limit);
    auto [rows, err] = ReadAll("rows", c.n);
    EXPECT_EQ(rows, c.rows) << c.limit << "/" << c.n;
    EXPECT_EQ(err == testsupport::kInjectedFetch, c.fails) << c.limit << "/" << c.n << " " << err;
  }
}

TEST_F(FaultConnTest, RefusedWritesStoreNothing) {
  faulty_->FailWrites("rows");
  auto q = faulty_->NewQuery()->From("rows")->Save();
  toolkit::Error e = q->Exec(M{{"data", Value(M{{"_id", Value("new")}, {"n", Value(std::int64_t(9))}})}});
  EXPECT_EQ(e.Text(), testsupport::kInjectedWrite);
  EXPECT_TRUE(Docs("rows", M{{"_id", Value("new")}}).empty());

  auto ok = faulty_->NewQuery()->From("other")->Save();
  EXPECT_FALSE(ok->Exec(M{{"data", Value(M{{"_id", Value("new")}})}}));
  EXPECT_EQ(Docs("other", M{{"_id", Value("new")}}).size(), 1u);
}

}  // namespace
