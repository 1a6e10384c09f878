/*
 * Checks parsing and printing of object ids, their time field, and the process bytes and counter
 * of newly made ones.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "toolkit/value.h"

namespace toolkit {
namespace {

TEST(ObjectId, HexRoundTripAndRejects) {
  ObjectId id;
  ASSERT_TRUE(ObjectId::FromHex("5A1F2b3c4d5e6f7081920a1b", id));
  EXPECT_EQ(id.Hex(), "5a1f2b3c4d5e6f7081920a1b");
  EXPECT_EQ(id.bytes[0], 0x5a);
  EXPECT_EQ(id.bytes[11], 0x1b);
  EXPECT_EQ(id.String(), "ObjectIdHex(\"5a1f2b3c4d5e6f7081920a1b\")");
  // FromHex fills a local id and assigns it only on success, so a bad digit at the very end must
  // still leave id as it was.
  ObjectId untouched = id;
  // Lengths 0, 23 and 25, then 24 characters with a bad one in the last and in the first place.
  for (const char* bad : {"", "5a1f2b3c4d5e6f7081920a1", "5a1f2b3c4d5e6f7081920a1b0",
                          "5a1f2b3c4d5e6f7081920a1g", " a1f2b3c4d5e6f7081920a1b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ObjectId::FromHex(bad, id));
    EXPECT_EQ(id, untouched);
  }
}

TEST(ObjectId, TimestampIsTheFirstFourBytes) {
  ObjectId id;
  ASSERT_TRUE(ObjectId::FromHex("5a48ad80" "0000000000000000", id));
  EXPECT_EQ(id.Timestamp(), Time::FromCivil(2017, 12, 31, 9, 27, 28));
}

TEST(ObjectId, NewIdsShareTheProcessPartAndCount) {
  std::int64_t before = std::time(nullptr);
  ObjectId a = ObjectId::New();
  ObjectId b = ObjectId::New();
  std::int64_t after = std::time(nullptr);
  EXPECT_GE(a.Timestamp().sec, before);
  EXPECT_LE(b.Timestamp().sec, after);
  for (int i = 4; i < 9; ++i) EXPECT_EQ(a.bytes[std::size_t(i)], b.bytes[std::size_t(i)]);
  auto counter = [](const ObjectId& o) {
    return std::uint32_t(o.bytes[9]) << 16 | std::uint32_t(o.bytes[10]) << 8 | o.bytes[11];
  };
  // The mask lets the check hold when the 3-byte counter wraps from 0xFFFFFF to 0 between the two
  // ids.
  EXPECT_EQ(counter(b), (counter(a) + 1) & 0xFFFFFF);
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(ObjectId::New().Hex());
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace toolkit
