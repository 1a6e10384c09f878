// Maps of every kind of value BSON writing meets, scalars and others, at
// their edges: for tests comparing ways of writing them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/value.h"

namespace toolkit::testing {

// The name labels the case in a test's failure output, so it should tell the case apart from the
// others.
struct BsonCase {
  const char* name;
  M doc;  // with "_id" first, or without one
};

// Builds the whole table anew on each call, the large text included, so a caller should keep the
// result for its loop. The last two cases are ones the writers must refuse; the others must
// encode.
inline std::vector<BsonCase> BsonCases() {
  // NaN is not equal to itself, so this case has to be compared by the bytes written and not by
  // value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ObjectId oid;
  // The bytes run upwards from 0xF0: they all differ and all have the top bit set, so a wrong
  // order or a sign slip would show.
  for (std::size_t i = 0; i < oid.bytes.size(); ++i) oid.bytes[i] = std::uint8_t(0xF0 + i);
  // At 17 MiB it is over the 16 MiB limit at which the direct writer hands the map to the general
  // one.
  const std::string big(17 << 20, 'x');  // past the direct writer's size
  return {
      {"nil and bools", M{{"_id", 1}, {"n", Value()}, {"t", true}, {"f", false}}},
      {"int32", M{{"_id", std::int32_t(0)}, {"min", std::int32_t(INT32_MIN)}, {"max", std::int32_t(INT32_MAX)}, {"m1", std::int32_t(-1)}}},
      {"int64", M{{"_id", std::int64_t(7)}, {"min", std::int64_t(INT64_MIN)}, {"max", std::int64_t(INT64_MAX)}, {"m1", std::int64_t(-1)}}},
      {"uint64 within int64", M{{"_id", 2}, {"z", Value(std::uint64_t(0))}, {"top", Value(std::uint64_t(INT64_MAX))}}},
      {"doubles", M{{"_id", 0.5}, {"z", 0.0}, {"nz", -0.0}, {"nan", nan}, {"inf", inf}, {"minf", -inf},
                    {"big", 1.5e300}, {"tiny", 4.9e-324}}},
      {"texts", M{{"_id", ""}, {"a", "a"}, {"nul", std::string("a\0b", 3)}, {"utf8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                  {"bad utf8", "\xFF\xFE"}, {"long", std::string(70000, 'y')}}},
      {"times", M{{"_id", 3}, {"epoch", Time::FromUnixMilli(0)}, {"before", Time::FromUnixMilli(-86400001)},
                  {"ms", Time::FromUnixMilli(1700000000123)}}},
      {"object ids", M{{"_id", oid}, {"other", ObjectId()}}},
      {"odd keys", M{{"_id", 4}, {"", 1}, {"a.b", 2}, {"$x", 3}, {"\xC3\xA9", 4}}},
      {"no id", M{{"a", 1}, {"b", "two"}}},
      {"empty", M::Make()},
      {"a nested map", M{{"_id", 5}, {"m", M{{"a", 1}}}, {"after", "x"}}},
      {"a list", M{{"_id", 6}, {"l", List{1, "two"}}}},
      {"bytes", M{{"_id", 7}, {"b", toolkit::Bytes(std::vector<std::uint8_t>{1, 0, 3})}}},
      {"a regex", M{{"_id", 8}, {"r", toolkit::Regex{"^a", "i"}}}},
      {"a large document", M{{"_id", 9}, {"big", big}}},
      {"uint64 past int64", M{{"_id", 10}, {"u", Value(std::uint64_t(INT64_MAX) + 1)}}},
      {"a key holding a NUL", M{{"_id", 11}, {std::string("a\0b", 3), 1}}},
  };
}

}  // namespace toolkit::testing
