/*
 * Checks that keys of different lists of parts differ and that both ways of building a key agree.
 */
#include "edition/helper/partskey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace edition {
namespace {

// Takes a vector because the lists below are run-time data, while PartsKey accepts only an
// initializer list.
std::string KeyOf(const std::vector<std::string>& parts) {
  std::string key;
  for (const std::string& p : parts) AppendKeyPart(key, p);
  return key;
}

TEST(PartsKey, DifferentListsOfPartsNeverShareAKey) {
  // Pairs that a plain concatenation (or a join on "~", "|", ":" or a
  // digit) would merge.
  const std::vector<std::vector<std::string>> lists = {
      {"UK", "Avendor"}, {"UKA", "vendor"}, {"UKAvendor"}, {"UKAvendor", ""}, {"", "UKAvendor"},
      {"a~b", "c"},      {"a", "b~c"},      {"a|b", "c"},  {"a", "b|c"},      {"1:a", "b"},
      {"1", "a", "b"},   {"", ""},          {""},          {},                {"a", "", "b"},
      {"a", "", "", "b"}, {std::string("x\0y", 3), "z"}, {"x", std::string("\0yz", 3)}};
  // Each list is compared with each, itself included, so keys must be equal exactly on the
  // diagonal; a list entered twice would fail.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (std::size_t j = 0; j < lists.size(); ++j) {
      EXPECT_EQ(KeyOf(lists[i]) == KeyOf(lists[j]), i == j) << i << " " << j;
    }
  }
}

TEST(PartsKey, TheListFormAndTheAppendedFormAgree) {
  EXPECT_EQ(PartsKey({"SINGAPORE", "Process 1", ""}), KeyOf({"SINGAPORE", "Process 1", ""}));
  EXPECT_EQ(PartsKey({}), "");
}

}  // namespace
}  // namespace edition
