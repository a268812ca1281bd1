/*
 * Tests the Clock implementations. FakeClock's time moves only through Advance. It counts its
 * sleepers (Sleepers, and PendingSleepers for those not yet due). AwaitAllAsleep waits until a
 * given number of threads are back asleep. SystemClock sleeps and waits in real time, and
 * FakeClock calls registered ClockWakers on each Advance. Most tests run a sleeper thread while
 * the main thread advances time, and use Eventually or AwaitAllAsleep to order the two.
 */
#include "common/eventually.h"
#include "platform/sync/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/sync/event.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

using vqtest::Eventually;

using vqtest::MsSince;

TEST(SyncClock, FakeSleepEndsExactlyWhenFakeTimeArrives) {
  FakeClock clock;
  for (const bool withCancel : {false, true}) {
    SCOPED_TRACE(withCancel ? "with cancel" : "without cancel");
    Event cancel(Event::Reset::Manual);
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    const int64_t start = clock.NowMs();
    std::thread sleeper([&] {
      result = clock.SleepFor(1000, withCancel ? &cancel : nullptr);
      done = true;
    });
    // Advancing only after the sleeper is registered makes the 999 and 1 steps count against its
    // 1000 ms.
    EXPECT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(999);
    // Confirms the sleeper is asleep again after 999 ms, so done being false is a real result and
    // not a race.
    ASSERT_TRUE(clock.AwaitAllAsleep(1));
    EXPECT_FALSE(done.load());
    clock.Advance(1);
    sleeper.join();
    EXPECT_TRUE(result.load());
    // The sleep ends at exactly start + 1000, with no extra time added.
    EXPECT_EQ(clock.NowMs(), start + 1000);
    EXPECT_EQ(clock.Sleepers(), 0);
  }
}

TEST(SyncClock, ASleeperWhoseTimeIsUpIsNoLongerPending) {
  FakeClock clock;
  std::mutex gate;
  // The main thread holds gate, so the sleeper blocks right after SleepFor returns.
  std::unique_lock held(gate);
  std::thread sleeper([&] {
    clock.SleepFor(1000, nullptr);
    // Held here, just out of its sleep, until the test lets it go.
    std::lock_guard wait(gate);
  });
  ASSERT_TRUE(Eventually([&] { return clock.PendingSleepers() == 1; }));
  clock.Advance(999);
  EXPECT_EQ(clock.PendingSleepers(), 1);
  clock.Advance(1);
  // Due at once, whether or not the sleeper has run since.
  EXPECT_EQ(clock.PendingSleepers(), 0);
  EXPECT_TRUE(Eventually([&] { return clock.Sleepers() == 0; }));
  held.unlock();
  sleeper.join();
}

TEST(SyncClock, AllAsleepWaitsUntilEveryDueSleeperHasWorkedAndSleptAgain) {
  FakeClock clock;
  Event stop(Event::Reset::Manual);
  std::atomic<int> passes{0};
  std::thread looper([&] {
    while (clock.SleepFor(100, &stop)) {
      // A pass that takes real time before the next sleep.
      std::this_thread::sleep_for(milliseconds(20));
      ++passes;
    }
  });
  ASSERT_TRUE(clock.AwaitAllAsleep(1));
  EXPECT_EQ(passes.load(), 0);
  clock.Advance(100);
  // After 100 ms the looper wakes, spends 20 real ms, and sleeps again; AwaitAllAsleep waits
  // through that pass.
  ASSERT_TRUE(clock.AwaitAllAsleep(1));
  EXPECT_EQ(passes.load(), 1);
  // The second sleep began at 100, so it is due at 200; 199 is not enough.
  clock.Advance(99);
  ASSERT_TRUE(clock.AwaitAllAsleep(1));
  EXPECT_EQ(passes.load(), 1);
  // A count that never comes ends the wait at its bound.
  EXPECT_FALSE(clock.AwaitAllAsleep(2, 50));
  stop.Set();
  looper.join();
  // With the looper gone, a count of zero is met at once.
  EXPECT_TRUE(clock.AwaitAllAsleep(0));
}

TEST(SyncClock, FakeSleepReturnsFalseOnCancel) {
  FakeClock clock;
  Event cancel(Event::Reset::Manual);
  std::atomic<bool> result{true};
  std::thread sleeper([&] { result = clock.SleepFor(1000, &cancel); });
  EXPECT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
  cancel.Set();
  sleeper.join();
  EXPECT_FALSE(result.load());
  // A cancel ends the sleep without moving fake time.
  EXPECT_EQ(clock.NowMs(), 0);

  // Already set: no wait at all, and a set cancel wins over a zero sleep.
  EXPECT_FALSE(clock.SleepFor(1000, &cancel));
  EXPECT_FALSE(clock.SleepFor(0, &cancel));
  EXPECT_TRUE(clock.SleepFor(0, nullptr));
}

TEST(SyncClock, SystemSleepForHonoursCancelAndTime) {
  Clock& clock = SystemClock();
  Event cancel(Event::Reset::Manual);

  auto start = Steady::now();
  // With cancel never set, the full sleep runs and returns true.
  EXPECT_TRUE(clock.SleepFor(30, &cancel));
  EXPECT_GE(MsSince(start), 30);

  start = Steady::now();
  EXPECT_TRUE(clock.SleepFor(20, nullptr));
  EXPECT_GE(MsSince(start), 20);

  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    cancel.Set();
  });
  start = Steady::now();
  // The cancel set after 20 ms ends a 60-second sleep; 5000 ms is a loose upper bound.
  EXPECT_FALSE(clock.SleepFor(60'000, &cancel));
  EXPECT_LT(MsSince(start), 5000);
  setter.join();
}

TEST(SyncClock, SystemWaitUntilHonoursDeadlineAndFarFuture) {
  Clock& clock = SystemClock();
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // WaitUntil can return before the deadline, so the loop repeats until NowMs reaches it.
  const int64_t deadline = clock.NowMs() + 30;
  while (clock.NowMs() < deadline) clock.WaitUntil(lock, cv, deadline);
  EXPECT_GE(clock.NowMs(), deadline);

  // A deadline too far for the steady clock's range waits for a notify.
  bool flag = false;
  // With a deadline near INT64_MAX only the notify, with flag set under the mutex, ends the loop.
  std::thread notifier([&] {
    std::this_thread::sleep_for(milliseconds(20));
    {
      std::lock_guard g(m);
      flag = true;
    }
    cv.notify_all();
  });
  while (!flag) clock.WaitUntil(lock, cv, INT64_MAX - 1);
  lock.unlock();
  notifier.join();
}

class CountingWaker final : public ClockWaker {
 public:
  void Wake() override { ++wakes; }
  std::atomic<int> wakes{0};
};

TEST(SyncClock, FakeAdvanceWakesRegisteredWakersOnly) {
  FakeClock clock;
  CountingWaker a, b;
  clock.AddWaker(&a);
  clock.AddWaker(&b);
  clock.Advance(5);
  clock.RemoveWaker(&a);
  clock.Advance(5);
  // a was removed after the first Advance and so woke once; b was still registered and woke for
  // both.
  EXPECT_EQ(a.wakes.load(), 1);
  EXPECT_EQ(b.wakes.load(), 2);
  EXPECT_EQ(clock.NowMs(), 10);
  clock.RemoveWaker(&b);
}

}  // namespace
}  // namespace platform
