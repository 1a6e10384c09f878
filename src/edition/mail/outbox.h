// Mails sent after the request that asked for them has been answered: a
// request whose answer must not tell, by how long it took, whether it sent a
// mail (the password reset for an address) hands the send to the outbox.
//
// One worker thread takes the sends in the order they were posted. At stop
// (the process's end) the send under way finishes; those still waiting are
// dropped, and their number is printed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace edition {

class MailOutbox {
 public:
  MailOutbox();
  ~MailOutbox();
  MailOutbox(const MailOutbox&) = delete;
  MailOutbox& operator=(const MailOutbox&) = delete;

  // Queues the send; returns at once. After Stop nothing is queued.
  void Post(std::function<void()> send);
  // Waits until every send posted so far has been made.
  void Drain();
  // Ends the worker (see the top).
  void Stop();
  // The sends waiting (not the one under way).
  std::size_t Waiting();

 private:
  void Work(std::stop_token st);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopped_ = false;
  std::jthread worker_;
};

// The process's outbox.
MailOutbox& SharedMailOutbox();

}  // namespace edition
