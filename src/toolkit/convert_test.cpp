/*
 * Pins the results of the conversion, rounding, date and comparison functions with tables of
 * inputs and expected values. Most tests walk such a table in a loop and put the row's name or
 * input in a trace, so a failure tells which row broke. Results that do not fit the table's check,
 * such as not-a-number, follow as single checks. The tests share only two constants and a sample
 * id. The two that depend on the local zone open their own zone scope, so no test relies on
 * another having run before it.
 */
#include "toolkit/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/testing_zone.h"

namespace toolkit {
namespace {

// Not-a-number compares unequal even to itself, so a result that should be one is checked with
// std::isnan and not with an equality macro.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Fills the id with rising bytes from 0x50, so its text runs 50, 51 and so on up to 5b. With
// distinct bytes, a swapped or dropped one shows up in the text.
ObjectId SampleId() {
  ObjectId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = std::uint8_t(0x50 + i);
  return id;
}

using testing_zone::LocalZoneScope;

// Only signed integers, floats, text and object ids are expected to give text; the other kinds in
// the table give an empty string. The text rows of the Compare tests rest on this, since there a
// map and a list count as equal.
TEST(ToString, ByKind) {
  struct Case {
    const char* name;
    Value in;
    std::string want;
  };
  // The map, list, bytes and regex rows hold content, so their empty result comes from the kind
  // and not from having nothing to write.
  M m{{"a", 1}};
  const std::vector<Case> cases = {
      {"int", Value(7), "7"},
      {"negative int", Value(-3), "-3"},
      {"int64", Value(std::int64_t(-9000000000LL)), "-9000000000"},
      {"whole float", Value(2.0), "2.000000"},
      {"float", Value(12.5), "12.500000"},
      {"small negative float", Value(-0.25), "-0.250000"},
      {"text", Value("abc"), "abc"},
      {"object id", Value(SampleId()), "ObjectIdHex(\"505152535455565758595a5b\")"},
      {"unsigned", Value(7u), ""},
      {"bool", Value(true), ""},
      {"nil", Value(), ""},
      {"time", Value(Time::FromCivil(2017, 1, 5)), ""},
      {"map", Value(m), ""},
      {"list", Value(List{1, 2}), ""},
      {"bytes", Value(Bytes(std::string_view("xy"))), ""},
      {"regex", Value(Regex{"a.*", "i"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToString(c.in), c.want);
  }
}

// Up and down move toward plus and minus infinity, not away from and toward zero: -2.5 at 0 gives
// -2 up and -3 down. Auto takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
TEST(Rounding, Formulas) {
  struct Case {
    double f;
    // A negative count rounds to the left of the point: 1250 at -2 is 12.5 hundreds, so up and
    // auto give 1300 and down gives 1200.
    int dp;
    double up, down, autoR;
  };
  const std::vector<Case> cases = {
      {3.14159, 2, 3.15, 3.14, 3.14},
      {-2.5, 0, -2, -3, -3},
      {2.5, 0, 3, 2, 3},
      {-3.14159, 2, -3.14, -3.15, -3.14},
      // 1.005 is just below 1.005 in binary: 100.49999... rounds down.
      {1.005, 2, 1.01, 1.0, 1.0},
      {1234.5, -2, 1300, 1200, 1200},
      {1250, -2, 1300, 1200, 1300},
      {0, 3, 0, 0, 0},
      // The largest double below 0.5: adding 0.5 rounds up to 1 before floor.
      {0.49999999999999994, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " at " << c.dp);
    // EXPECT_DOUBLE_EQ accepts a difference of four units in the last place, which covers the
    // small error that scaling by a power of ten and back can leave.
    EXPECT_DOUBLE_EQ(RoundingUp64(c.f, c.dp), c.up);
    EXPECT_DOUBLE_EQ(RoundingDown64(c.f, c.dp), c.down);
    EXPECT_DOUBLE_EQ(RoundingAuto64(c.f, c.dp), c.autoR);
  }
  // Non-finite input is expected to come out as it went in, although scaling and cutting have no
  // meaning for it.
  EXPECT_TRUE(std::isnan(RoundingAuto64(kNaN, 2)));
  EXPECT_EQ(RoundingDown64(kInf, 2), kInf);
  EXPECT_EQ(RoundingUp64(-kInf, 2), -kInf);
}

// The mode decides more than the digits. Without one, infinite and not-a-number values are
// expected as 0; with one they are kept. Text that is no number gives 0 in both situations.
TEST(ToFloat64, KindsModesAndText) {
  struct Case {
    const char* name;
    Value in;
    int dp;
    std::string_view mode;
    double want;
  };
  const std::vector<Case> cases = {
      {"text up", Value("3.14159"), 2, RoundUp, 3.15},
      {"text down", Value("3.14159"), 2, RoundDown, 3.14},
      {"text auto", Value("3.14159"), 2, RoundAuto, 3.14},
      {"negative half", Value(-2.5), 0, RoundAuto, -3},
      {"int", Value(5), 2, RoundAuto, 5},
      {"int64", Value(std::int64_t(1) << 40), 0, "", double(std::int64_t(1) << 40)},
      {"not a number text", Value("abc"), 2, RoundAuto, 0},
      {"lower-case mode does not round", Value(3.14159), 2, "roundauto", 3.14159},
      {"unknown mode", Value(2.71828), 0, "Round", 2.71828},
      {"unsigned", Value(7u), 0, "", 0},
      {"bool", Value(true), 0, RoundAuto, 0},
      {"nil", Value(), 0, RoundAuto, 0},
      {"exponent text", Value("1.5e3"), 0, "", 1500},
      {"infinite text with no mode", Value("inf"), 0, "", 0},
      {"out of range text", Value("1e400"), 0, RoundAuto, 0},
      {"text with blanks", Value(" 2"), 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(ToFloat64(c.in, c.dp, c.mode), c.want);
  }
  EXPECT_EQ(ToFloat64(Value(kNaN), 2, ""), 0);
  EXPECT_TRUE(std::isnan(ToFloat64(Value("nan"), 2, RoundAuto)));
  EXPECT_TRUE(std::isnan(ToFloat64(Value("NaN"), 0, RoundUp)));
  EXPECT_EQ(ToFloat64(Value("-Infinity"), 2, RoundAuto), -kInf);
  // At four decimals 1.23456 scales to 12345.6, rounds to 12346 and returns as 1.2346. The float
  // macro is used because the result has single precision only.
  EXPECT_FLOAT_EQ(ToFloat32(Value(1.23456), 4, RoundAuto), 1.2346f);
}

// Overflow and underflow are judged differently: "1e400" is rejected yet still yields infinity,
// while "1e-400" is accepted as 0. "nan" is a number here, but "+nan" is not.
TEST(StringToFloat, Syntax) {
  struct Case {
    const char* in;
    bool ok;
    double want;
  };
  const std::vector<Case> cases = {
      {"12", true, 12},       {"-0.5", true, -0.5},  {"+3", true, 3},
      {".5", true, 0.5},      {"5.", true, 5},       {"1E3", true, 1000},
      {"2e-2", true, 0.02},   {"1e-400", true, 0},   {"INF", true, kInf},
      {"-infinity", true, -kInf},
      {"", false, 0},         {".", false, 0},       {"1e", false, 0},
      {"e5", false, 0},       {"12abc", false, 0},   {"1,5", false, 0},
      {"0x10", false, 0},     {"infin", false, 0},   {"+nan", false, 0},
      {"1e400", false, kInf}, {"-1e400", false, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts as the opposite of the expected flag, so a call that leaves ok untouched fails the
    // row.
    bool ok = !c.ok;
    double f = StringToFloat(c.in, ok);
    EXPECT_EQ(ok, c.ok);
    // The value is checked for accepted text and for infinite results. For other rejected text
    // only the flag counts, so the 0 in those rows is not tested.
    if (c.ok || std::isinf(c.want)) {
      EXPECT_EQ(f, c.want);
    }
  }
  bool ok = false;
  // Kept out of the table because the loop compares with EXPECT_EQ, which not-a-number can never
  // satisfy.
  EXPECT_TRUE(std::isnan(StringToFloat("nAn", ok)));
  EXPECT_TRUE(ok);
}

// Text with a point is read as a float and then rounded; text without one must be a whole decimal
// integer. So "1.5e3" gives 1500 but "1e3" gives 0, and "7.5" gives 8 under RoundAuto and 7 with
// no mode.
TEST(ToInt, KindsAndModes) {
  struct Case {
    const char* name;
    Value in;
    // No mode cuts toward zero, so -2.7 gives -2. RoundDown goes to the lower integer instead, so
    // -2.1 gives -3.
    std::string_view mode;
    std::int64_t want;
  };
  // Leaving the 64-bit range has two outcomes: the integer text "9223372036854775808" gives 0,
  // while an infinite float under a mode saturates at INT64_MAX.
  const std::vector<Case> cases = {
      {"float no mode", Value(2.7), "", 2},
      {"negative float no mode", Value(-2.7), "", -2},
      {"float auto", Value(2.7), RoundAuto, 3},
      {"negative float auto", Value(-2.7), RoundAuto, -3},
      {"half auto", Value(2.5), RoundAuto, 3},
      {"negative half auto", Value(-2.5), RoundAuto, -3},
      {"float down", Value(-2.1), RoundDown, -3},
      {"float up", Value(2.1), RoundUp, 3},
      {"int32", Value(-12), RoundAuto, -12},
      {"unsigned", Value(7u), "", 7},
      {"text", Value("12"), "", 12},
      {"signed text", Value("-12"), "", -12},
      {"text with point", Value("7.5"), RoundAuto, 8},
      {"text with point, no mode", Value("7.5"), "", 7},
      {"exponent with point", Value("1.5e3"), "", 1500},
      {"exponent without point", Value("1e3"), RoundAuto, 0},
      {"trailing letters", Value("12abc"), "", 0},
      {"letters", Value("abc"), RoundAuto, 0},
      {"not a number with point", Value("a.b"), RoundAuto, 0},
      {"integer out of range", Value("9223372036854775808"), "", 0},
      {"largest integer", Value("9223372036854775807"), "", INT64_MAX},
      {"smallest integer", Value("-9223372036854775808"), "", INT64_MIN},
      {"bool", Value(true), RoundAuto, 0},
      {"nil", Value(), RoundAuto, 0},
      {"list", Value(List{1}), RoundAuto, 0},
      // Infinity: no mode makes it 0, a mode keeps it and it saturates.
      {"infinite text, no mode", Value("1.0e400"), "", 0},
      {"infinite text, auto", Value("1.0e400"), RoundAuto, INT64_MAX},
      {"not-a-number, auto", Value(kNaN), RoundAuto, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToInt(c.in, c.mode), c.want);
  }
}

// Empty does not mean without content: false, the zero time, a zero object id, and empty lists and
// bytes all count as present. For maps the line runs between an unmade one, which is empty, and a
// made one without entries, which is not.
TEST(IsNilOrEmpty, ByKind) {
  struct Case {
    const char* name;
    Value in;
    bool want;
  };
  const std::vector<Case> cases = {
      {"empty text", Value(""), true},
      {"zero int", Value(0), true},
      {"zero int64", Value(std::int64_t(0)), true},
      {"zero unsigned", Value(0u), true},
      {"zero float", Value(0.0), true},
      {"negative zero", Value(-0.0), true},
      {"nil", Value(), true},
      {"unmade map", Value(M()), true},
      {"text", Value("x"), false},
      {"number", Value(0.1), false},
      {"not-a-number", Value(kNaN), false},
      {"false", Value(false), false},
      {"empty list", Value(List::Make()), false},
      {"unmade list", Value(List()), false},
      {"made empty map", Value(M::Make()), false},
      {"object id", Value(ObjectId{}), false},
      {"zero time", Value(Time::Zero()), false},
      {"empty bytes", Value(Bytes()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNilOrEmpty(c.in), c.want);
  }
}

// What counts is the kind of the value, so the text "1" is no number here although ToInt reads
// numbers from text.
TEST(IsNumber, Kinds) {
  EXPECT_TRUE(IsNumber(Value(1)));
  EXPECT_TRUE(IsNumber(Value(1u)));
  EXPECT_TRUE(IsNumber(Value(1.5)));
  EXPECT_FALSE(IsNumber(Value("1")));
  EXPECT_FALSE(IsNumber(Value(List{1, 2})));
  EXPECT_FALSE(IsNumber(Value()));
}

// The text must match the whole format. A mismatch, an impossible date or leftover text gives the
// zero time and no other sign of failure. Two-digit years turn at 69: 69 means 1969 and 68 means
// 2068.
TEST(String2Date, Formats) {
  struct Case {
    const char* text;
    const char* format;
    Time want;
  };
  const Time zero = Time::Zero();
  // Seconds accept a fraction that the format does not mention: "07:05:09.25" under HH:mm:ss
  // carries 250000000 nanoseconds.
  const std::vector<Case> cases = {
      {"31-12-2017", "dd-MM-yyyy", Time::FromCivil(2017, 12, 31)},
      {"05-Jan-2017", "", Time::FromCivil(2017, 1, 5)},
      {"05-JAN-2017", "", Time::FromCivil(2017, 1, 5)},
      {"2017-12-31", "dd-MM-yyyy", zero},
      {"5/1/2017", "d/M/yyyy", Time::FromCivil(2017, 1, 5)},
      {"15/11/2017", "d/M/yyyy", Time::FromCivil(2017, 11, 15)},
      {"05 January 17", "dd MMMM yy", Time::FromCivil(2017, 1, 5)},
      {"05 may 69", "dd MMMM yy", Time::FromCivil(1969, 5, 5)},
      {"05 May 68", "dd MMM YY", Time::FromCivil(2068, 5, 5)},
      {"2017-03-04 7:05:09", "YYYY-MM-dd H:mm:ss", Time::FromCivil(2017, 3, 4, 7, 5, 9)},
      {"2017-03-04 17:5:9", "yyyy-MM-dd HH:m:s", Time::FromCivil(2017, 3, 4, 17, 5, 9)},
      {"2017-03-04 07:05:09.25", "yyyy-MM-dd HH:mm:ss",
       Time::FromCivil(2017, 3, 4, 7, 5, 9, 250000000)},
      {"04/03/2017 12:30 AM", "dd/MM/yyyy hh:mm A", Time::FromCivil(2017, 3, 4, 0, 30)},
      {"04/03/2017 1:30 PM", "dd/MM/yyyy h:mm A", Time::FromCivil(2017, 3, 4, 13, 30)},
      {"04/03/2017 1:30 pm", "dd/MM/yyyy h:mm A", zero},
      // Exactly two digits for dd, MM, mm, ss, hh; four for yyyy.
      {"5-12-2017", "dd-MM-yyyy", zero},
      {"05-12-17", "dd-MM-yyyy", zero},
      {"2017-03-04 07:5", "yyyy-MM-dd HH:mm", zero},
      // Range checks.
      {"31-02-2017", "dd-MM-yyyy", zero},
      {"29-02-2016", "dd-MM-yyyy", Time::FromCivil(2016, 2, 29)},
      {"01-13-2017", "dd-MM-yyyy", zero},
      {"2017-03-04 24:00", "yyyy-MM-dd HH:mm", zero},
      {"2017-03-04 13:00 PM", "yyyy-MM-dd hh:mm A", zero},
      // Extra or missing text.
      {"05-Jan-2017x", "", zero},
      {"05-Jan-", "", zero},
      {"", "", zero},
      // "T" is the zone token, not a separator.
      {"2017-12-31T10:00:00", "yyyy-MM-ddTHH:mm:ss", zero},
      {"2017-12-31UTC10:00:00", "yyyy-MM-ddTHH:mm:ss", Time::FromCivil(2017, 12, 31, 10)},
      // "D" is literal: it never matches a digit.
      {"05-12-2017", "DD-MM-YYYY", zero},
      {"DD-12-2017", "DD-MM-YYYY", Time::FromCivil(2017, 12, 1)},
      // Fields not in the format: year 0, January, day 1.
      {"9:05", "H:mm", Time::FromCivil(0, 1, 1, 9, 5)},
      // A blank in the format matches a run of blanks.
      {"05   Jan 2017", "dd MMM yyyy", Time::FromCivil(2017, 1, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.format);
    Time got = String2Date(c.text, c.format);
    EXPECT_EQ(got, c.want) << got.RFC3339();
    // This holds for rejected texts too: the zero time they give must also be in UTC.
    EXPECT_EQ(got.zone, Time::Zone::UTC);
  }
}

TEST(String2Date, ZoneToken) {
  // The expected offsets need Paris as the local zone. CET is one hour ahead of UTC and CEST two,
  // so 10:00 is 09:00 UTC in January and 08:00 UTC in July.
  LocalZoneScope tz(testing_zone::kParis);
  Time winter = String2Date("2017-01-05 10:00 CET", "yyyy-MM-dd HH:mm T");
  EXPECT_EQ(winter.zone, Time::Zone::Local);
  // Zone and moment are checked apart, because the expected time is built in UTC while the result
  // is in the local zone.
  EXPECT_TRUE(winter.SameInstant(Time::FromCivil(2017, 1, 5, 9)));
  Time summer = String2Date("2017-07-05 10:00 CEST", "yyyy-MM-dd HH:mm T");
  EXPECT_EQ(summer.zone, Time::Zone::Local);
  EXPECT_TRUE(summer.SameInstant(Time::FromCivil(2017, 7, 5, 8)));
  Time utc = String2Date("2017-07-05 10:00 UTC", "yyyy-MM-dd HH:mm T");
  EXPECT_EQ(utc, Time::FromCivil(2017, 7, 5, 10));
  // An abbreviation of no known offset is read at offset zero.
  Time other = String2Date("2017-07-05 10:00 PST", "yyyy-MM-dd HH:mm T");
  EXPECT_TRUE(other.SameInstant(Time::FromCivil(2017, 7, 5, 10)));
  // Zone letters must be capitals; a mixed-case abbreviation makes the whole text fail.
  EXPECT_EQ(String2Date("2017-07-05 10:00 Pst", "yyyy-MM-dd HH:mm T"), Time::Zero());
}

TEST(DateFormat, WritesTokens) {
  // Month, day, hour, minute and second all have one digit, so the rows tell padded tokens from
  // bare ones: HH:mm:ss gives 09:05:07 and H:m:s gives 9:5:7.
  const Time t = Time::FromCivil(2017, 1, 5, 9, 5, 7);
  struct Case {
    const char* format;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"dd-MMM-YYYY", "05-Jan-2017"},
      {"d/M/YY", "5/1/17"},
      {"MMMM", "January"},
      {"YYYYMMdd", "20170105"},
      {"HH:mm:ss", "09:05:07"},
      {"H:m:s", "9:5:7"},
      {"hh h A", "09 9 AM"},
      {"T", "UTC"},
      // Produced text is never read as a token again ("MMMM" gives "January",
      // whose letters are not month or day tokens).
      {"MMMM dd", "January 05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The format goes straight to the writer without TranslateLetters, so the rows spell the year
    // with a capital Y and the day with a small d.
    EXPECT_EQ(datefmt::Format(t, c.format), c.want);
  }
  // On the twelve-hour clock noon and midnight are both hour 12, and only the AM or PM mark tells
  // them apart.
  const Time pm = Time::FromCivil(2017, 1, 5, 12, 0);
  EXPECT_EQ(datefmt::Format(pm, "hh A"), "12 PM");
  EXPECT_EQ(datefmt::Format(Time::FromCivil(2017, 1, 5, 0, 30), "h:mm A"), "12:30 AM");
  // Writing follows the time's own zone: 09:05 UTC seen one hour further east has the hour 10, and
  // a fixed zone is written as its offset.
  EXPECT_EQ(datefmt::Format(t.InFixed(3600), "HH T"), "10 +0100");
}

// With a number on the left, the right side is turned into a number, and 0 stands for what cannot
// be turned. Text is also rounded to two decimals: "2.345" becomes 2.35, so it equals 2.35 but not
// 2.345.
TEST(Compare, NumberOnTheLeft) {
  struct Case {
    const char* name;
    Value l, r;
    std::string_view op;
    bool want;
  };
  // Not-a-number keeps its usual rule of being unequal to everything, itself included, so $ne
  // holds while $eq and $lte fail. Operators must match exactly: "$EQ" and "eq" give false even
  // for equal values.
  const std::vector<Case> cases = {
      {"int and float", Value(5), Value(5.0), "$eq", true},
      {"int and text", Value(5), Value("5"), "$eq", true},
      {"text rounded to two decimals", Value(2.35), Value("2.345"), "$eq", true},
      {"more decimals than the rounded text", Value(2.345), Value("2.345"), "$eq", false},
      {"unreadable text is 0", Value(10), Value("abc"), "$gt", true},
      {"nil is 0", Value(0), Value(), "$eq", true},
      {"bool is 0", Value(0.0), Value(true), "$eq", true},
      {"unsigned on the right", Value(3), Value(3u), "$eq", true},
      {"unsigned on the left", Value(2u), Value(3), "$lt", true},
      {"lte equal", Value(3), Value(3.0), "$lte", true},
      {"gte", Value(2), Value(3), "$gte", false},
      {"ne", Value(2), Value(3), "$ne", true},
      {"nan eq", Value(kNaN), Value(kNaN), "$eq", false},
      {"nan lte", Value(kNaN), Value(1), "$lte", false},
      {"nan ne", Value(kNaN), Value(1), "$ne", true},
      {"capital operator", Value(5), Value(5), "$EQ", false},
      {"unknown operator", Value(5), Value(5), "eq", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compare(c.l, c.r, c.op), c.want);
  }
}

TEST(Compare, TextAndOtherKinds) {
  // The maps differ in key and value, yet are expected to be equal, because the text of both is
  // empty.
  M a{{"x", 1}};
  M b{{"y", 2}};
  struct Case {
    const char* name;
    Value l, r;
    std::string_view op;
    bool want;
  };
  // With text on the left and no time on the right, the ToString texts are compared byte by byte.
  // So "5" differs from 5.0, whose text is "5.000000", and "10" sorts before "9". A bool on the
  // left is stricter: it equals only a bool of the same value, and two bools have no order.
  const std::vector<Case> cases = {
      {"text and int", Value("5"), Value(5), "$eq", true},
      {"text and float written with six decimals", Value("5"), Value(5.0), "$eq", false},
      {"text and float", Value("5.000000"), Value(5.0), "$eq", true},
      {"byte order", Value("10"), Value("9"), "$lt", true},
      {"prefix sorts first", Value("ab"), Value("abc"), "$lt", true},
      {"capitals before small letters", Value("Z"), Value("a"), "$lt", true},
      {"text gte", Value("b"), Value("b"), "$gte", true},
      {"two maps", Value(a), Value(b), "$eq", true},
      {"map and empty text", Value(a), Value(""), "$eq", true},
      {"list and map", Value(List{1}), Value(b), "$eq", true},
      {"nil and empty text", Value(), Value(""), "$eq", true},
      {"nil and text", Value(), Value("a"), "$lt", true},
      {"text and nil", Value("a"), Value(), "$gt", true},
      {"text and unsigned", Value(""), Value(3u), "$eq", true},
      {"object id and its text", Value(SampleId()),
       Value("ObjectIdHex(\"505152535455565758595a5b\")"), "$eq", true},
      {"bools equal", Value(true), Value(true), "$eq", true},
      {"bools differ", Value(true), Value(false), "$ne", true},
      {"bool order is false", Value(false), Value(true), "$lt", false},
      {"bool and text never equal", Value(true), Value("true"), "$eq", false},
      {"bool and text differ", Value(true), Value("true"), "$ne", true},
      {"bool and nil", Value(false), Value(), "$eq", false},
      {"text and bool as text", Value(""), Value(true), "$eq", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compare(c.l, c.r, c.op), c.want);
  }
}

TEST(Compare, Times) {
  // Paris gives the local zone an offset other than UTC's, so t.InLocal() and t are one instant in
  // two different zones.
  LocalZoneScope tz(testing_zone::kParis);
  // Order looks at the instant, equality at the zone as well. One instant in two zones is
  // therefore neither equal nor less nor greater, and $lte and $gte fail with it.
  const Time t = Time::FromCivil(2017, 1, 5, 10);
  const Time later = Time::FromCivil(2017, 1, 5, 11);
  struct Case {
    const char* name;
    Value l, r;
    std::string_view op;
    bool want;
  };
  // A time on either side makes this a comparison of times, unless the left side is a number: 5
  // against a time is 5 against 0. Unreadable text, nil and a bool stand for the zero time, which
  // sorts before t.
  const std::vector<Case> cases = {
      {"same instant same zone", Value(t), Value(t), "$eq", true},
      {"same instant local and utc", Value(t.InLocal()), Value(t), "$eq", false},
      {"same instant local and utc ne", Value(t.InLocal()), Value(t), "$ne", true},
      {"different zones neither lt", Value(t.InLocal()), Value(t), "$lt", false},
      {"different zones neither lte", Value(t.InLocal()), Value(t), "$lte", false},
      {"different zones neither gte", Value(t.InLocal()), Value(t), "$gte", false},
      {"earlier is lt across zones", Value(t.InLocal()), Value(later), "$lt", true},
      {"earlier is lte", Value(t), Value(later), "$lte", true},
      {"later is gt", Value(later), Value(t.InFixed(7200)), "$gt", true},
      {"fixed zones equal", Value(t.InFixed(3600)), Value(t.InFixed(3600)), "$eq", true},
      {"fixed zones differ", Value(t.InFixed(3600)), Value(t.InFixed(7200)), "$eq", false},
      {"text on the right in utc", Value(t), Value("2017-01-05T10:00:00Z"), "$eq", true},
      {"text on the left", Value("2017-01-05T09:00:00Z"), Value(t), "$lt", true},
      {"text in the local offset", Value(t.InLocal()), Value("2017-01-05T11:00:00+01:00"),
       "$eq", true},
      {"unreadable text is the zero time", Value(t), Value("yesterday"), "$gt", true},
      {"nil is the zero time", Value(), Value(t), "$lt", true},
      {"nil and a time are not equal", Value(t), Value(), "$eq", false},
      {"zero time equals nil", Value(Time::Zero()), Value(), "$eq", true},
      {"number on the left is no time", Value(5), Value(t), "$eq", false},
      {"bool and time", Value(true), Value(t), "$lt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compare(c.l, c.r, c.op), c.want);
  }
}

TEST(Membership, HasMemberAndMemberIndex) {
  const Value texts(List{"a", "b", "c"});
  const Value floats(List{1.0, 2.0});
  const Value ints(List{std::int64_t(3), 4});
  const Value ids(List{Value(SampleId())});

  EXPECT_TRUE(HasMember(texts, Value("b")));
  EXPECT_FALSE(HasMember(texts, Value("z")));
  // The list item is the left operand, so its kind picks the rule. 2.0 matches "2" as a number;
  // with the sides swapped, the texts "2" and "2.000000" would differ.
  EXPECT_TRUE(HasMember(floats, Value("2")));
  EXPECT_TRUE(HasMember(ints, Value(4.0)));
  EXPECT_TRUE(HasMember(ids, Value(SampleId())));
  // A value that is no list has no members, even when it equals the one looked for. An unmade list
  // holds nothing, not even nil.
  EXPECT_FALSE(HasMember(Value(5), Value(5)));
  EXPECT_FALSE(HasMember(Value(List()), Value()));

  EXPECT_EQ(MemberIndex(texts, Value("c")), std::make_pair(true, std::int64_t(2)));
  // The index means a position only when the flag is true: an absent item gives the length, here
  // 3, and a non-list gives 0, which is also the first position.
  EXPECT_EQ(MemberIndex(texts, Value("z")), std::make_pair(false, std::int64_t(3)));
  EXPECT_EQ(MemberIndex(Value("abc"), Value("a")), std::make_pair(false, std::int64_t(0)));
  // The first equal item wins.
  EXPECT_EQ(MemberIndex(Value(List{1, "1", 1.0}), Value(1)), std::make_pair(true, std::int64_t(0)));
}

}  // namespace
}  // namespace toolkit
