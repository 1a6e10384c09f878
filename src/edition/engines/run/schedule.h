// The side-by-side scheduler both editions' runs use: pieces of work in a
// fixed order, each placed (see Place in run.h) and waiting for the earlier
// pieces named in its `after`, started as soon as those have ended and a
// place is free, and recorded in their order as each and all before it have
// ended, so that the record and the printed lines read as if the pieces had
// run one by one.
//
// The live run's engine derives the placing from what its items read and
// write (ScheduleOf); the 2016 run gives its own (which pieces wait for
// which, which run alone, how many at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "edition/engines/run/run.h"

namespace edition::engines::run {

struct SideBySide {
  // One entry per piece, in order.
  std::vector<ItemWaits> waits;
  // Pieces that start before the other pieces waiting, with what they wait
  // for, as the programs do (Item::first); empty: none. (A piece placed
  // InOrder that is the last the others may not pass starts first too.)
  std::vector<char> first;
  // At most so many pieces not placed Program, so many placed Program, and
  // so many of both run at once.
  unsigned stepsAtOnce = 1;
  unsigned programsAtOnce = 1;
  unsigned allAtOnce = std::numeric_limits<unsigned>::max();
  // Whether piece `reader` (waiting) is given or probes what piece `prober`
  // probes (see ItemWaits::passes, Place::InOrder); not set: never.
  std::function<bool(std::size_t reader, std::size_t prober)> readsWhatItProbes;
  // Done on the scheduler's thread as piece i (not placed Alone) starts;
  // false: it does not start, nor does any later piece, and the run stops
  // once the pieces before it have ended and been recorded. Not set: true.
  std::function<bool(std::size_t i)> begin;
  // Piece i's work, on a thread of its own (on the scheduler's when none
  // can be started).
  std::function<void(std::size_t i)> work;
  // A piece placed Alone, on the scheduler's thread once every earlier
  // piece has ended and been recorded: runs it and records it; false: the
  // run stops here.
  std::function<bool(std::size_t i)> alone;
  // Records piece i (not placed Alone), in order.
  std::function<void(std::size_t i)> record;
  // Called on the scheduler's thread whenever no program runs (with
  // nothing locked). Not set: nothing.
  std::function<void()> noProgramRuns;
};

enum class SideBySideEnd {
  Done,     // every piece ran and was recorded
  Stopped,  // a begin or an alone piece said stop
  Stuck,    // a piece waited with nothing running (a schedule in error)
};

struct SideBySideResult {
  SideBySideEnd end = SideBySideEnd::Done;
  // Stuck: the first piece waiting.
  std::size_t at = 0;
};

// Runs the pieces as placed; returns once every piece started has ended.
SideBySideResult RunSideBySide(const SideBySide& s);

// Whether a piece marked alone (for a step whose working memory is the
// run's largest) runs alone: always when aloneFrom is 0 or less, else when
// its source holds at least aloneFrom documents as the run starts. count
// gives that number (called only then; below 0: not known, as when the
// count failed, and the piece stays alone). Both editions' runs place their
// steps alone from a size by it.
bool AloneAtCount(bool alone, std::int64_t aloneFrom, const std::function<std::int64_t()>& count);

}  // namespace edition::engines::run
