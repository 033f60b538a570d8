#pragma once
// Runs the program's background work (the album list scrape, download jobs,
// photo workers) on threads of its own without keeping their handles, but
// counts the work, so that an owner can wait until every piece has ended:
// each test starts fresh, and no work outlives the state it works on.
//
// A thread whose work has ended waits a little while for the next piece
// before it ends: the photo workers of a job start one after another, a
// fraction of a second apart, and a kept thread spares each of them a new
// thread's start and end. Work never waits for a busy thread; a piece
// started while every kept thread is busy gets a new one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora {

class BackgroundThreads {
 public:
  // `keep_for`: how long a thread whose work has ended waits for the next.
  explicit BackgroundThreads(std::chrono::milliseconds keep_for = std::chrono::seconds(2)) : keep_for_(keep_for) {}
  // Waits for every piece of work started here, then ends every kept thread
  // at once and waits for it.
  ~BackgroundThreads();
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Runs `work` on a kept thread, or on a new one when none is free. False
  // when the system refuses the thread; `work` then never runs. Whatever
  // `work` holds is let go of before its end is counted.
  bool start(std::function<void()> work);

  // Waits until no work started here runs any more; false on time-out.
  bool wait_idle(std::chrono::milliseconds timeout);
  int running() const;  // pieces of work started and not yet ended

  // The next `count` starts are refused as the system would refuse them
  // (used to show how callers recover from a thread that cannot be started).
  void refuse_next_starts(int count) { refused_starts_ = count; }

 private:
  // A thread's life: `work`, then each piece handed to it while it waits.
  void serve(std::function<void()> work);

  const std::chrono::milliseconds keep_for_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;            // running_ or threads_ went down
  std::condition_variable handed_;          // work_ got a piece, or closing_ was set
  int running_ = 0;                         // guarded by mutex_
  int threads_ = 0;                         // alive, busy or waiting; guarded by mutex_
  int waiting_ = 0;                         // threads waiting for a piece; guarded by mutex_
  std::deque<std::function<void()>> work_;  // handed to waiting threads, not yet taken; guarded by mutex_
  bool closing_ = false;                    // kept threads end at once; guarded by mutex_
  std::atomic<int> refused_starts_{0};
};

}  // namespace velmora
