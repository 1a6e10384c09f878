// For tests only: the live edition's scratch step database (the fixture of
// edition/generate/steptest.h over the live configuration file) and the lock
// on that file for the tests that write it themselves.
#pragma once

#include "edition/generate/steptest.h"

namespace live::testing {

class ConfigLock : public edition::testing::ConfigLock {
 public:
  ConfigLock() : edition::testing::ConfigLock("live", "steps-test.lock") {}
};

class StepDatabase : public edition::testing::StepDatabase {
 protected:
  StepDatabase() : edition::testing::StepDatabase("live", "steps-test.lock", "live-steps-") {}
};

}  // namespace live::testing
