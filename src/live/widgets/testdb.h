// Test support: a scratch embedded database that the steps reach through the
// live configuration file beside the test executable.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/testing/stepdb.h"
#include "toolkit/convert.h"
#include "toolkit/value.h"

namespace live::widgets::testing {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

using StepDatabase = live::testing::StepDatabase;

// A row's values for keys as one comparable text; an absent key differs
// from every stored value.
inline std::string Combo(const M& row, const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) {
    const Value* v = row.Find(k);
    out += v ? "=" + toolkit::ToString(*v) : std::string("\x01");
    out += '\x1f';
  }
  return out;
}

// The members of a widget document's group key.
inline M GroupKey(const M& doc) { return doc.Get("_id").ToMap(); }

}  // namespace live::widgets::testing
