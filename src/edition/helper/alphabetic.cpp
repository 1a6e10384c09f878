/*
 * Orders texts by their lower-case forms, independent of the locale. AlphabeticLower decodes
 * two-byte UTF-8 characters, maps them with LowerOf and writes them back with Append;
 * AlphabeticLess compares the results. Alphabetic applies that order to a list it only refers to,
 * so the list must outlive it.
 */
#include "edition/helper/alphabetic.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace edition {

namespace {

// The simple lower-case mapping of one code point.
char32_t LowerOf(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  // 0xD7 is the multiplication sign, which has no small form.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  // Capitals and small letters alternate here; the parity of the capitals changes between the
  // ranges, hence the separate tests.
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string AlphabeticLower(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Two-byte sequences hold every capital the mapping knows; anything else
    // is copied byte by byte.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      // Ж is D0 96: 0x10 << 6 | 0x16 gives 0x416, which maps to 0x436 and is written as D0 B6.
      const char32_t c = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      Append(out, LowerOf(c));
      i += 2;
      continue;
    }
    out += static_cast<char>(b < 0x80 ? LowerOf(b) : b);
    ++i;
  }
  return out;
}

bool AlphabeticLess(const std::string& a, const std::string& b) {
  // With the tie-break below only identical texts are equivalent, so std::sort, which is not
  // stable, still gives one fixed result.
  const std::string la = AlphabeticLower(a);
  const std::string lb = AlphabeticLower(b);
  // std::string compares its bytes as unsigned (char_traits<char>::lt).
  if (la == lb) return a < b;
  return la < lb;
}

void Alphabetic::Swap(std::size_t i, std::size_t j) { std::swap(items_[i], items_[j]); }

bool Alphabetic::Less(std::size_t i, std::size_t j) const {
  return AlphabeticLess(items_[i], items_[j]);
}

void Alphabetic::Sort() { std::sort(items_.begin(), items_.end(), AlphabeticLess); }

}  // namespace edition
