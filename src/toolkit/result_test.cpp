#include "toolkit/result.h"

#include <gtest/gtest.h>

#include <limits>

#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace toolkit {
namespace {

struct Login {
  std::string UserName;
  std::int64_t Tries = 0;
  NORVEX_RECORD(Login, "toolkit.Login", NV_FIELD(UserName), NV_FIELD(Tries))
};

TEST(DurationString, Forms) {
  constexpr std::int64_t us = 1000, ms = 1000 * us, s = 1000 * ms, min = 60 * s, h = 60 * min;
  struct Case {
    std::int64_t d;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {us, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {1234567, "1.234567ms"},
      {350 * ms, "350ms"},
      {s, "1s"},
      {1500 * ms, "1.5s"},
      {90 * s, "1m30s"},
      {h, "1h0m0s"},
      {h + min + s + 1, "1h1m1.000000001s"},
      {-1500 * ms, "-1.5s"},
      {-999, "-999ns"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DurationString(c.d), c.want);
  }
}

TEST(Result, NewIsEmpty) {
  Result r;
  EXPECT_EQ(r.Status, "");
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(r.Duration, 0);
  EXPECT_TRUE(r.Data.IsNil());
  EXPECT_FALSE(r.IsEncoded());
  EXPECT_FALSE(r.Err());
}

TEST(Result, ErrorsAndStatus) {
  Result r;
  r.SetError(Error::New("boom"));
  EXPECT_EQ(r.Status, "NOK");
  EXPECT_EQ(r.Message, "boom");
  EXPECT_GE(r.Duration, 0);
  EXPECT_EQ(r.DurationTxt, DurationString(r.Duration));
  ASSERT_TRUE(r.Err());
  EXPECT_EQ(r.Err().Text(), "boom");

  Result t;
  t.SetErrorTxt("plain");
  EXPECT_EQ(t.Status, "NOK");
  EXPECT_EQ(t.Err().Text(), "plain");

  Result ok;
  ok.Status = "OK";
  ok.Message = "ignored";
  EXPECT_FALSE(ok.Err());
}

TEST(Result, Run) {
  Result none;
  none.Run(nullptr, 5);
  EXPECT_EQ(none.Status, "OK");
  EXPECT_TRUE(none.Data.IsNil());
  EXPECT_GE(none.Duration, 0);
  EXPECT_EQ(none.DurationTxt, "");  // Run leaves the text alone

  Result good;
  good.Data = "old";
  good.Run([](const Value& v) { return Outcome<Value>{Value(ToInt(v) * 2), {}}; }, 21);
  EXPECT_EQ(good.Status, "OK");
  EXPECT_EQ(ToInt(good.Data), 42);

  Result bad;
  bad.Message = "stale";
  bad.Data = "old";
  bad.Run([](const Value&) { return Outcome<Value>{Value(1), Error::New("failed")}; }, Value());
  EXPECT_EQ(bad.Status, "NOK");
  EXPECT_EQ(bad.Message, "failed");
  EXPECT_TRUE(bad.Data.IsNil());

  // A later successful run clears the earlier message.
  bad.Run([](const Value& v) { return Outcome<Value>{v, {}}; }, "x");
  EXPECT_EQ(bad.Status, "OK");
  EXPECT_EQ(bad.Message, "");
  EXPECT_EQ(ToString(bad.Data), "x");
}

TEST(Result, SetDataKeepsStatus) {
  Result r;
  r.SetErrorTxt("e");
  r.SetData(M{{"a", 1}});
  EXPECT_EQ(r.Status, "NOK");
  EXPECT_EQ(r.Data.ToMap().GetInt("a"), 1);
  EXPECT_FALSE(r.DurationTxt.empty());
}

TEST(Result, BytesRoundTrip) {
  Result r;
  Value none;
  EXPECT_EQ(r.GetFromBytes(none).Text(), "Data is not encoded");

  r.SetBytes(M{{"a", 1}, {"b", "x"}}, "");
  EXPECT_EQ(r.EncoderID, "json");
  EXPECT_TRUE(r.IsEncoded());
  ASSERT_NE(r.Data.AsBytes(), nullptr);
  EXPECT_EQ(r.Data.AsBytes()->view(), "{\"a\":1,\"b\":\"x\"}");
  Value back;
  ASSERT_FALSE(r.GetFromBytes(back));
  EXPECT_EQ(back.ToMap().GetString("b"), "x");
  EXPECT_EQ(back.ToMap().GetInt("a"), 1);

  // The name keeps its letter case; the bytes are those of "json".
  Result upper;
  upper.SetBytes(M{{"a", 1}}, "JSON");
  EXPECT_EQ(upper.EncoderID, "JSON");
  EXPECT_EQ(upper.Data.AsBytes()->view(), "{\"a\":1}");

  Result gob;
  gob.SetBytes(M{{"user", "ann"}}, "gob");
  ASSERT_GT(gob.Data.AsBytes()->size(), 0u);
  Value g;
  ASSERT_FALSE(gob.GetFromBytes(g)) << gob.GetFromBytes(g).Text();
  EXPECT_EQ(g.ToMap().GetString("user"), "ann");

  Result typed;
  typed.SetBytes(Login{"ann", 2}, "json");
  Login l;
  ASSERT_FALSE(typed.GetFromBytes(l));
  EXPECT_EQ(l.UserName, "ann");
  EXPECT_EQ(l.Tries, 2);

  // Unknown encoder: no bytes.
  Result xml;
  xml.SetBytes(M{{"a", 1}}, "xml");
  EXPECT_EQ(xml.Data.AsBytes()->size(), 0u);

  // Data replaced by something that is no byte list.
  Result replaced;
  replaced.SetBytes(M{{"a", 1}}, "json");
  replaced.Data = 5;
  EXPECT_TRUE(replaced.GetFromBytes(back));
}

TEST(Result, Cast) {
  Result r;
  Value out;
  EXPECT_EQ(r.Cast(out, "").Text(), "Data is nil");

  r.SetData(M{{"UserName", "bob"}, {"Tries", 3}});
  EXPECT_EQ(r.Cast(out, "JSON").Text(), "Unable to cast due to unknown cast method");
  EXPECT_EQ(r.Cast(out, "xml").Text(), "Unable to cast due to unknown cast method");

  for (const char* method : {"", "json"}) {
    SCOPED_TRACE(method);
    Value v;
    ASSERT_FALSE(r.Cast(v, method));
    // The JSON round trip turns numbers into floating numbers.
    ASSERT_NE(v.ToMap().Find("Tries"), nullptr);
    EXPECT_EQ(v.ToMap().Find("Tries")->kind(), Kind::Double);
    EXPECT_EQ(v.ToMap().GetString("UserName"), "bob");
  }

  Login l;
  ASSERT_FALSE(r.Cast(l, "json"));
  EXPECT_EQ(l.UserName, "bob");
  EXPECT_EQ(l.Tries, 3);

  Result text;
  text.SetData("just text");
  Error e = text.Cast(l, "");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("Can not decode data. ", 0), 0u) << e.Text();
}

TEST(Result, JsonFormKeepsFieldOrder) {
  Result r;
  r.Status = "OK";
  r.Duration = 1500;
  r.DurationTxt = "1.5\u00b5s";
  r.Data = M{{"b", 2}, {"a", 1}};
  EXPECT_EQ(JsonString(r.ToValue()),
            "{\"Status\":\"OK\",\"Message\":\"\",\"Duration\":1500,\"DurationTxt\":\"1.5\u00b5s\","
            "\"Data\":{\"a\":1,\"b\":2},\"EncoderID\":\"\"}");
}

}  // namespace
}  // namespace toolkit
