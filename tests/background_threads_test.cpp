// The background threads: work runs, is counted until it ends, and a thread
// whose work has ended takes the next piece instead of a new thread.
#include "process/background_threads.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The system's number of the calling thread: unlike std::thread::id, never
// that of a thread that has ended a moment before.
pid_t thread_number() { return ::gettid(); }

// The thread each piece of work ran on.
class ThreadLog {
 public:
  std::function<void()> work() {
    return [this] {
      std::lock_guard lock(mutex_);
      ids_.push_back(thread_number());
    };
  }
  std::vector<pid_t> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> ids_;
};

// Pieces started one after another, each after the one before has ended, run
// on one kept thread; a thread kept past its time ends, and the next piece
// gets a new one.
TEST(BackgroundThreads, WorkStartedOneAfterAnotherRunsOnAKeptThread) {
  BackgroundThreads threads(300ms);
  ThreadLog log;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(threads.start(log.work()));
    ASSERT_TRUE(threads.wait_idle(5s));
    EXPECT_EQ(threads.running(), 0);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(threads.start(log.work()));
  ASSERT_TRUE(threads.wait_idle(5s));
  const std::vector<pid_t> ids = log.ids();
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(std::set<pid_t>(ids.begin(), ids.begin() + 5).size(), 1u) << "one kept thread";
  EXPECT_NE(ids[5], ids[0]) << "the kept thread ended after its time";
  EXPECT_NE(ids[0], thread_number());
}

// Work never waits for a busy thread: pieces that run at the same time each
// have a thread of their own, kept ones first.
TEST(BackgroundThreads, PiecesRunningAtOnceHaveAThreadEach) {
  BackgroundThreads threads(5s);
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool release = false;
  std::set<pid_t> ids;
  const auto blocking = [&] {
    std::unique_lock lock(mutex);
    ids.insert(thread_number());
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(threads.start(blocking));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return arrived == 4 * (round + 1); }))
          << "a piece waited for another";
      EXPECT_EQ(threads.running(), 4);
      release = true;
      changed.notify_all();
    }
    ASSERT_TRUE(threads.wait_idle(5s));
    std::lock_guard lock(mutex);
    release = false;
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(ids.size(), 4u) << "the second round ran on the threads of the first";
}

// What a piece of work holds is let go of before its end is counted, so an
// owner that waits for the end may take its state down at once; and the
// owner's end does not wait out the time its threads are kept.
TEST(BackgroundThreads, TheEndLetsGoOfTheWorkAndDoesNotWaitForKeptThreads) {
  auto state = std::make_shared<int>(7);
  const std::weak_ptr<int> watched = state;
  auto threads = std::make_unique<BackgroundThreads>(60s);
  ASSERT_TRUE(threads->start([held = std::move(state)] { EXPECT_EQ(*held, 7); }));
  ASSERT_TRUE(threads->wait_idle(5s));
  EXPECT_TRUE(watched.expired());
  const auto before = Clock::now();
  threads.reset();
  EXPECT_LT(Clock::now() - before, 2s);
}

// A refused start runs nothing and counts nothing; the next start runs.
TEST(BackgroundThreads, ARefusedStartRunsNothing) {
  BackgroundThreads threads;
  ThreadLog log;
  threads.refuse_next_starts(1);
  EXPECT_FALSE(threads.start(log.work()));
  EXPECT_EQ(threads.running(), 0);
  EXPECT_TRUE(threads.start(log.work()));
  ASSERT_TRUE(threads.wait_idle(5s));
  EXPECT_EQ(log.ids().size(), 1u);
}

}  // namespace
}  // namespace velmora
