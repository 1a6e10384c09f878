/*
 * One mutex guards the queue, the stop flag and the live-thread count, and jobs run with it
 * released. Post hands jobs to the threads looping in Work. Stop sets the flag, signals the
 * threads, then joins them.
 */
#include "edition/engines/taskpool.h"

namespace edition::engines {

TaskPool::TaskPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this](std::stop_token st) { Work(st); });
  }
}

TaskPool::~TaskPool() { Stop(); }

void TaskPool::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_) {
      queue_.push_back(std::move(job));
      cv_.notify_one();
      return;
    }
  }
  job();  // the pool is gone: the caller's thread runs it
}

void TaskPool::Work(std::stop_token st) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++alive_;
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, st, [this] { return !queue_.empty(); });
      if (queue_.empty()) break;  // stop asked and nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
  std::lock_guard<std::mutex> lock(mu_);
  --alive_;
}

void TaskPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock before any stop request, so no job can be queued after a worker has found
    // the queue empty and left.
    stopped_ = true;
  }
  for (std::jthread& t : workers_) t.request_stop();
  for (std::jthread& t : workers_) {
    // The destructor calls Stop again after an explicit Stop; threads already joined are skipped.
    if (t.joinable()) t.join();
  }
}

std::size_t TaskPool::Alive() const {
  std::lock_guard<std::mutex> lock(mu_);
  return alive_;
}

TaskPool& SharedQueryPool() {
  static TaskPool pool(4);
  return pool;
}

}  // namespace edition::engines
