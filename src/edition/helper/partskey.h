// Map keys made of several texts. Joining texts with a plain separator lets
// two different lists of parts give the same key (a value holding the
// separator, or parts that only split differently: "UK" + "Avendor" and
// "UKA" + "vendor"). Each part here is written as its length, ':' and its
// bytes, so equal keys mean equal lists of parts, whatever the texts hold.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace edition {

// The key of the parts, in order.
std::string PartsKey(std::initializer_list<std::string_view> parts);
// Appends one more part to a key made by PartsKey (or to the empty key).
void AppendKeyPart(std::string& key, std::string_view part);

}  // namespace edition
