// A small bounded pool of threads for the reads a route runs side by side:
// `Run` queues a task and returns its future; tasks beyond the workers wait
// in the queue. A task that throws delivers its fallback value instead, so a
// caller waiting on the future never hangs on a failed task. `Stop` (also at
// destruction) ends the workers once the queue is empty and joins them; a
// task given after that runs on the caller's own thread, so it still
// delivers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace edition::engines {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker; the future holds its result, or `fallback`
  // when it throws.
  template <class T>
  std::future<T> Run(std::function<T()> task, T fallback) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> out = promise->get_future();
    Post([promise, task = std::move(task), fallback = std::move(fallback)]() mutable {
      try {
        promise->set_value(task());
      } catch (...) {
        promise->set_value(std::move(fallback));
      }
    });
    return out;
  }

  // Finishes the queued tasks, then joins the workers.
  void Stop();
  std::size_t Workers() const { return workers_.size(); }
  // Threads of the pool running now (for tests: never more than Workers()).
  std::size_t Alive() const;

 private:
  void Post(std::function<void()> job);
  void Work(std::stop_token st);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::size_t alive_ = 0;
  std::vector<std::jthread> workers_;
};

// The process-wide pool of the routes' side-by-side reads (four workers).
TaskPool& SharedQueryPool();

}  // namespace edition::engines
