#include "edition/helper/partskey.h"

namespace edition {

void AppendKeyPart(std::string& key, std::string_view part) {
  key += std::to_string(part.size());
  key += ':';
  key.append(part.data(), part.size());
}

std::string PartsKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (std::string_view p : parts) AppendKeyPart(key, p);
  return key;
}

}  // namespace edition
