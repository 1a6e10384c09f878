/*
 * Builds keys that show where each part ends: the parts "UK" and "" give "2:UK0:".
 */
#include "edition/helper/partskey.h"

#include <charconv>

namespace edition {

void AppendKeyPart(std::string& key, std::string_view part) {
  // A 64-bit length takes at most 20 digits, leaving room for the colon.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, part.size()).ptr;
  *end = ':';
  key.append(digits, std::size_t(end + 1 - digits));
  key.append(part.data(), part.size());
}

std::string PartsKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (std::string_view p : parts) AppendKeyPart(key, p);
  return key;
}

}  // namespace edition
