#include "edition/analysis/keptlong.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "toolkit/memceiling.h"

namespace edition::analysis {
namespace {

// A text of some megabytes that compresses as JSON rows do, appended in
// pieces of uneven sizes (some across the blocks' bounds), read back whole.
TEST(CompressedTextTest, GivesBackTheTextAppendedAcrossBlocks) {
  CompressedText t;
  std::string whole;
  for (int i = 0; i < 120000; ++i) {
    std::string piece = (i ? "," : "") + std::string(R"({"key":"row )") + std::to_string(i * 7919 % 100003) +
                        R"(","n":)" + std::to_string(i) + "}";
    if (i % 997 == 0) piece += std::string(std::size_t(i % 5000), char('a' + i % 26));
    whole += piece;
    ASSERT_TRUE(t.Append(piece));
  }
  EXPECT_FALSE(t.Finished());
  ASSERT_TRUE(t.Finish());
  EXPECT_FALSE(t.Append("more")) << "appended after its end";
  ASSERT_GT(whole.size(), std::size_t(3) << 20);
  EXPECT_EQ(t.TextBytes(), std::int64_t(whole.size()));
  EXPECT_LT(t.Bytes() * 3, t.TextBytes());
  std::string back;
  int pieces = 0;
  ASSERT_TRUE(t.Each([&](std::string_view p) {
    back.append(p);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(back, whole);
  EXPECT_GT(pieces, 2);
  // A reader that stops is told so.
  EXPECT_FALSE(t.Each([](std::string_view) { return false; }));
  CompressedText empty;
  ASSERT_TRUE(empty.Finish());
  back.clear();
  EXPECT_TRUE(empty.Each([&](std::string_view p) {
    back.append(p);
    return true;
  }));
  EXPECT_EQ(back, "");
}

std::shared_ptr<const KeptListText> ListOf(const std::string& text, std::int64_t items) {
  auto l = std::make_shared<KeptListText>();
  l->items = items;
  EXPECT_TRUE(l->text.Append(text));
  EXPECT_TRUE(l->text.Finish());
  return l;
}

// Kept lists are found only under their token, within their own bounds
// (entries, all bytes, one entry's bytes; the least recently used let go
// first), and charged to the memory account while kept.
TEST(KeptLongAnswersTest, BoundedChargedAndFoundUnderTheirTokenOnly) {
  KeptLongAnswers kept;
  const std::int64_t before = toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Answer)];
  auto token = std::make_shared<int>(1);
  auto at = [&](const std::string& key) { return KeptRead{token, key}; };
  // Texts that hardly compress, so that their sizes are known.
  auto noiseOf = [](std::uint32_t x, std::size_t size) {
    std::string n;
    while (n.size() < size) {
      x = x * 1103515245u + 12345u;
      n.push_back(char(33 + (x >> 16) % 90));
    }
    return n;
  };
  const std::string noise = noiseOf(1, 200000);
  const auto a = ListOf(noise, 3), b = ListOf(noise.substr(1), 4), c = ListOf(noise.substr(2), 5);
  KeptLongAnswers::Limits l;
  l.entries = 2;
  l.bytes = 3 * 200000;
  l.entryBytes = 250000;
  kept.SetLimits(l);
  EXPECT_TRUE(kept.Keep(at("a"), a));
  EXPECT_TRUE(kept.Keep(at("b"), b));
  EXPECT_EQ(kept.Find(at("a")), a);  // a used last
  EXPECT_TRUE(kept.Keep(at("c"), c));
  EXPECT_EQ(kept.Counts().entries, 2u);
  EXPECT_EQ(kept.Find(at("b")), nullptr) << "the least recently used let go";
  EXPECT_EQ(kept.Find(at("a")), a);
  EXPECT_EQ(kept.Find(at("c")), c);
  const std::int64_t charged = kept.Counts().bytes;
  EXPECT_GT(charged, 2 * 150000);  // two texts of about 165 KB compressed
  EXPECT_EQ(toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Answer)] - before, charged);
  // Over one entry's bound: not kept.
  const auto big = ListOf(noiseOf(7, 400000), 6);
  EXPECT_FALSE(kept.Keep(at("big"), big));
  EXPECT_EQ(kept.Find(at("big")), nullptr);
  // Not under another token, nor once the contents' token is let go.
  auto other = std::make_shared<int>(2);
  EXPECT_EQ(kept.Find(KeptRead{other, "a"}), nullptr);
  EXPECT_FALSE(kept.Has(KeptRead{nullptr, "c"}));
  EXPECT_FALSE(kept.Keep(KeptRead{nullptr, "d"}, a));
  // Once the contents' token is let go, its entries go before any other.
  token.reset();
  EXPECT_TRUE(kept.Keep(KeptRead{other, "d"}, b));
  EXPECT_EQ(kept.Counts().entries, 1u);
  EXPECT_EQ(kept.Find(KeptRead{other, "d"}), b);
  kept.Clear();
  EXPECT_EQ(kept.Counts().entries, 0u);
  EXPECT_EQ(toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Answer)], before);
  // An unfinished text is never kept.
  auto open = std::make_shared<KeptListText>();
  EXPECT_TRUE(open->text.Append("[1]"));
  EXPECT_FALSE(kept.Keep(KeptRead{other, "open"}, open));
}

}  // namespace
}  // namespace edition::analysis
