// For the 2016 step tests: the scratch step database of
// edition/generate/steptest.h over the 2016 configuration file beside the test
// executable, so that the steps' own connections (edition::PrepareConnection
// with the 2016 profile) reach it, and the 2016 edition's BaseController.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "2016/webext/profile.h"
#include "edition/analysis/tranche.h"
#include "edition/base/base.h"
#include "edition/generate/steptest.h"
#include "toolkit/value.h"

namespace ed2016::generate::testing {

using edition::testing::Overridden;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

class StepDatabase : public edition::testing::StepDatabase {
 protected:
  StepDatabase() : edition::testing::StepDatabase("2016", "steps2016-test.lock", "steps2016-") {}

  void SetUp() override {
    edition::testing::StepDatabase::SetUp();
    base_ = std::make_shared<edition::BaseController>(ed2016::Profile());
  }

  const edition::BaseController& Base() const { return *base_; }

  std::shared_ptr<edition::BaseController> base_;
};

// The 85 columns the 2016 import stores for a service record, in file order.
inline const std::vector<std::string>& DvColumns() {
  return edition::analysis::tranche::ServiceExtractColumns();
}

// A 2016 service record as the import stores it: "file", then every column
// as text ("<column>-1") except "servicefte" (a number), with the given
// overrides (a nil value removes the key). No region, function type or FMI
// columns: the 2016 extract has none.
inline M Dv(std::initializer_list<M::Entry> overrides) {
  M row = M::Make();
  row.Set("file", Value("DV_2016_Q1.txt"));
  for (const std::string& c : DvColumns()) row.Set(c, Value(c + "-1"));
  row.Set("receivercountry", Value("KENYA"));
  row.Set("suppliercountry", Value("INDIA"));
  row.Set("categoryname_", Value("Transaction Banking"));
  row.Set("suppliertype", Value("IGS"));
  row.Set("active", Value("Y"));
  row.Set("status", Value("V"));
  row.Set("servicefte", Value(1.5));
  return Overridden(row, overrides);
}

}  // namespace ed2016::generate::testing
