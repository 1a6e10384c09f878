// For tests only: the fixture of the record tests of both editions, a data
// context on a fresh test database of the backend the test is given
// ("embedded" or "remote"), and the keys of a record's JSON form.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/cursor.h"
#include "holdra/dbc/mongo/testenv.h"
#include "orm/orm.h"
#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace edition::testing {

// The keys of a record's JSON form, in the order written.
inline std::vector<std::string> JsonKeys(const toolkit::Value& rec) {
  toolkit::Value parsed;
  toolkit::Error e = toolkit::Unjson(toolkit::JsonString(rec), parsed);
  EXPECT_FALSE(e) << e.Text();
  return parsed.ToMap().Keys();
}

class RecordStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<holdra::mongo::testing::TestDatabase>(GetParam());
    if (db_->Skip()) GTEST_SKIP() << "set " << holdra::mongo::testing::kRemoteVariable;
    auto c = db_->Open();
    ASSERT_FALSE(c.err) << c.err.Text();
    ctx_.Connection = c.value;
  }
  void TearDown() override {
    ctx_.Close();
    db_.reset();
  }

  // The stored documents of a collection, with their stored types.
  std::vector<toolkit::M> Stored(const std::string& table) {
    auto c = ctx_.Connection->NewQuery()->From(table)->Cursor(toolkit::M());
    EXPECT_FALSE(c.err) << c.err.Text();
    std::vector<toolkit::M> rows;
    if (!c.err) {
      toolkit::Error e = holdra::FetchInto(*c.value, rows, 0, true);
      EXPECT_FALSE(e) << e.Text();
    }
    return rows;
  }

  // One stored document, given that the collection holds exactly one.
  toolkit::M Only(const std::string& table) {
    std::vector<toolkit::M> rows = Stored(table);
    EXPECT_EQ(rows.size(), 1u) << table;
    return rows.empty() ? toolkit::M::Make() : rows[0];
  }

  template <class T>
  toolkit::Error Save(T& m) {
    ctx_.NewModel(m);
    return ctx_.Save(m);
  }

  std::unique_ptr<holdra::mongo::testing::TestDatabase> db_;
  orm::DataContext ctx_;
};

}  // namespace edition::testing
