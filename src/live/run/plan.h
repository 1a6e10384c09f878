// The live edition's regeneration run: its sources, its 51 steps, the two
// outside report programs, the 20 hand-run tables rebuilt at its end and
// the swap, as a plan for the run engine.
#pragma once

#include "edition/engines/run/run.h"

namespace live::run {

// Number of items of the live run ("totalprocess").
inline constexpr std::int64_t kTotalProcess = 75;

// The live run's plan (made once).
const edition::engines::run::RunPlan& LivePlan();

}  // namespace live::run
