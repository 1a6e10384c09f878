#include "edition/mail/outbox.h"

#include <exception>
#include <string>

#include "config/config.h"

namespace edition {

MailOutbox::MailOutbox() : worker_([this](std::stop_token st) { Work(st); }) {}

MailOutbox::~MailOutbox() { Stop(); }

void MailOutbox::Post(std::function<void()> send) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(send));
  }
  cv_.notify_one();
}

void MailOutbox::Drain() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return stopped_ || (queue_.empty() && !busy_); });
}

void MailOutbox::Stop() {
  std::size_t dropped = 0;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    dropped = queue_.size();
    queue_.clear();
  }
  worker_.request_stop();
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  idle_.notify_all();
  if (dropped) config::StdLog("mail outbox stopped: " + std::to_string(dropped) + " mails not sent");
}

std::size_t MailOutbox::Waiting() {
  std::lock_guard lk(mu_);
  return queue_.size();
}

void MailOutbox::Work(std::stop_token st) {
  for (;;) {
    std::function<void()> send;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, st, [&] { return !queue_.empty(); });
      if (st.stop_requested() || queue_.empty()) return;
      send = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    try {
      send();
    } catch (const std::exception& e) {
      config::StdLog(std::string("mail outbox: a send failed: ") + e.what());
    }
    {
      std::lock_guard lk(mu_);
      busy_ = false;
    }
    idle_.notify_all();
  }
}

MailOutbox& SharedMailOutbox() {
  static MailOutbox outbox;
  return outbox;
}

}  // namespace edition
