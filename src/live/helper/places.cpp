/*
 * Keeps one fixed list of placeholder country names and derives from it a list value, an exclusion
 * condition and a membership test, so that all of them agree when a name is added.
 */
#include "live/helper/places.h"

#include <iostream>
#include <utility>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "toolkit/record.h"

namespace live {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

const std::vector<std::string>& PlaceholderCountries() {
  static const std::vector<std::string> names = {"Dummy Country created by Tarvo", "Dummy Country",
                                                 "Dummy Country Offshore"};
  return names;
}

List PlaceholderList() {
  List l = List::Make();
  for (const std::string& n : PlaceholderCountries()) l.push_back(Value(n));
  return l;
}

Value NotPlaceholder() { return Value(M{{"$nin", Value(PlaceholderList())}}); }

// Compares whole names exactly; letter case and blanks count.
bool IsPlaceholder(const std::string& country) {
  for (const std::string& n : PlaceholderCountries()) {
    if (n == country) return true;
  }
  return false;
}

}  // namespace live
