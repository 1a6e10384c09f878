// The loop of the bulk writes (inserts of many documents, a $out's
// documents): slices of rows made on maker threads ahead of one writer
// thread, which writes them in order, a few slices at a time, while the next
// ones are made. At most a bounded number of slices is on its way between
// being added and being written, so that memory stays bounded however many
// documents come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "toolkit/error.h"

namespace docstore::embedded {

class WriteAhead {
 public:
  struct Options {
    unsigned makers = 1;       // slices made at once (each on a thread of its own)
    std::size_t ahead = 2;     // slices added and not yet written, at most
    std::size_t perWrite = 1;  // slices one write takes
    // After a failed write the slices still added are made (not written):
    // what a caller needs whose making writes something back.
    bool makeAfterFailure = false;
    // A write takes the slices made by then (up to perWrite) rather than
    // waiting for a whole group: slices that come faster than they are
    // written share a write, as concurrent writes share a transaction.
    bool greedy = false;
  };
  // make(k) makes slice k on a maker thread; a failure ends the slices after
  // it (slice k is still written: what it made before the failure), and is
  // the loop's answer unless a write failed first. write(k, count) writes
  // slices [k, k + count) on the writer thread, in order; a failure ends the
  // writing.
  using Make = std::function<toolkit::Error(std::size_t k)>;
  using Write = std::function<toolkit::Error(std::size_t first, std::size_t count)>;

  WriteAhead(Options o, Make make, Write write);
  ~WriteAhead();  // as Finish
  WriteAhead(const WriteAhead&) = delete;
  WriteAhead& operator=(const WriteAhead&) = delete;

  // Adds the next slice: waits while `ahead` slices are on their way, then
  // calls fill(k) with its number (where the caller puts what slice k is
  // made from) and hands it to a maker. False, with nothing added, once no
  // further slice is taken (after a failure; see Finish).
  bool Add(const std::function<void(std::size_t)>& fill = {});
  // Waits until every slice added is made and written (a last group of
  // fewer than perWrite slices included). The first failure so far.
  toolkit::Error Drain();
  // No more slices: Drain, then the threads end. The first failure: a
  // write's, else a make's.
  toolkit::Error Finish();
  // Whether slices are still written (no write has failed).
  bool Writing() const;

  // Turns of the slices made at once, for what must happen in slice order
  // (drawing new ObjectIds): waits until every slice before k has passed.
  void AwaitTurn(std::size_t k);
  void PassTurn(std::size_t k);

 private:
  struct Slot {
    bool made = false, passed = false;
    toolkit::Error err;
  };
  void MakerLoop();
  void WriterLoop();
  // Makes slice k (the lock held on entry and on return).
  void MakeOne(std::unique_lock<std::mutex>& lk, std::size_t k);
  // Writes (or, after a failure, passes over) the next group of slices when
  // it is ready; false when none is (the lock held on entry and on return).
  bool WriteNext(std::unique_lock<std::mutex>& lk);
  bool Taking() const;
  void Passed(std::size_t k);

  const Options o_;
  const Make make_;
  const Write write_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;  // slice k at k % ahead
  std::size_t added_ = 0, next_ = 0, written_ = 0;
  std::size_t makeUntil_ = SIZE_MAX;  // slices from here on are not made
  toolkit::Error makeErr_, writeErr_;
  bool draining_ = false, quit_ = false;
  std::size_t turn_ = 0;
  // Threads of this write's own, not kept ones (toolkit::KeptThread): with
  // kept threads the run at 1,000,000 records took 90-95 s against 82-86 s
  // (one run each), its highest resident memory 0.1-0.2 GB higher.
  std::vector<std::jthread> makers_;
  std::jthread writer_;
  // No thread to be had: slices are made (written) in Add and Drain.
  bool inlineMake_ = false, inlineWrite_ = false;
  bool finished_ = false;
};

}  // namespace docstore::embedded
