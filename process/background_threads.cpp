#include "process/background_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace velmora {

BackgroundThreads::~BackgroundThreads() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  closing_ = true;
  handed_.notify_all();
  // A thread counts itself out under the lock as its last use of this
  // object, so none is left to touch it once the count is down.
  idle_.wait(lock, [this] { return threads_ == 0; });
}

bool BackgroundThreads::start(std::function<void()> work) {
  if (refused_starts_.load() > 0 && refused_starts_.fetch_sub(1) > 0) return false;
  {
    std::unique_lock lock(mutex_);
    ++running_;
    // A waiting thread that no earlier piece is handed to yet takes it. It
    // is woken once the lock is let go, so that it does not wake only to
    // wait for the lock.
    if (static_cast<std::size_t>(waiting_) > work_.size()) {
      work_.push_back(std::move(work));
      lock.unlock();
      handed_.notify_one();
      return true;
    }
    ++threads_;
  }
  try {
    std::thread([this, work = std::move(work)]() mutable { serve(std::move(work)); }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    --threads_;
    --running_;
    idle_.notify_all();
    return false;
  }
}

void BackgroundThreads::serve(std::function<void()> work) {
  for (;;) {
    work();
    // What the work holds (a job's shared state, say) goes before its end is
    // counted, so that an owner who waits for the end finds it let go of.
    work = nullptr;
    std::unique_lock lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
    ++waiting_;
    handed_.wait_for(lock, keep_for_, [this] { return !work_.empty() || closing_; });
    --waiting_;
    if (work_.empty()) {
      --threads_;
      idle_.notify_all();
      return;
    }
    work = std::move(work_.front());
    work_.pop_front();
  }
}

bool BackgroundThreads::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

int BackgroundThreads::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace velmora
