// The test clock: time moves only when told, sleeps and timed-out waits move
// it, signalled objects are reported as by the system clock; and the u32
// tick arithmetic across the 2^32 wrap.
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/event.h"
#include "platform/thread.h"

namespace zebnet::testing {
namespace {

using platform::Event;
using platform::kInfinite;
using platform::kWaitObject0;
using platform::kWaitTimeout;

TEST(FakeClockTest, TimeMovesOnlyWhenTold) {
  FakeClock clock;
  // A clock made without an argument starts at 1,000,000; the second reading shows that asking for
  // the time does not move it.
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u);
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u);
  clock.advance(250);
  EXPECT_EQ(clock.GetTickCount(), 1'000'250u);
  // Setting is absolute and may take the time backwards, while advancing adds to it.
  clock.set(42);
  EXPECT_EQ(clock.GetTickCount(), 42u);
  EXPECT_EQ(FakeClock(7).GetTickCount(), 7u);
}

TEST(FakeClockTest, SleepAdvancesTheTimeAndReturns) {
  FakeClock clock;
  clock.Sleep(5000);
  clock.Sleep(300000);
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u + 305000u);
  EXPECT_EQ(clock.waits(), 0u) << "sleeps are not waits";
}

TEST(FakeClockTest, LongWaitTimesOutAndMovesTheTimeByItsTimeOut) {
  FakeClock clock;
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(clock.WaitForSingleObject(event.get(), 300000), kWaitTimeout);
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u + 300000u);
  EXPECT_EQ(clock.waits(), 1u);
  // A time-out of zero still counts as a timed-out wait but adds nothing to the time.
  EXPECT_EQ(clock.WaitForSingleObject(event.get(), 0), kWaitTimeout);
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u + 300000u);
  EXPECT_EQ(clock.waits(), 2u);
}

TEST(FakeClockTest, SignalledObjectIsReportedWithoutMovingTime) {
  FakeClock clock;
  auto first = Event::create();
  auto second = Event::create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  platform::Waitable* objects[2] = {first.get(), second.get()};
  second->Set();
  first->Set();
  // The lowest index wins, not the event set first: the second was signalled earlier, yet the
  // first is reported. A successful wait uses up the signal, so the next call reports index 1 and
  // the third finds nothing.
  EXPECT_EQ(clock.WaitForMultipleObjects(2, objects, 60000), kWaitObject0);
  EXPECT_EQ(clock.WaitForMultipleObjects(2, objects, 60000), kWaitObject0 + 1);
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u);
  EXPECT_EQ(clock.waits(), 0u);
  EXPECT_EQ(clock.WaitForMultipleObjects(2, objects, 60000), kWaitTimeout) << "both consumed";
  // Only the third call timed out, so the time moved once by 60000.
  EXPECT_EQ(clock.GetTickCount(), 1'060'000u);
}

TEST(FakeClockTest, FinishedThreadIsReported) {
  FakeClock clock;
  auto thread = platform::Thread::create([] {});
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(clock.WaitForSingleObject(thread.get(), kInfinite), kWaitObject0);
  // A finished thread stays signalled, unlike the events above, so a second wait succeeds too and
  // leaves the time alone.
  EXPECT_EQ(clock.WaitForSingleObject(thread.get(), 10000), kWaitObject0);
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u);
}

TEST(FakeClockTest, InfiniteWaitEndsOnlyBySignal) {
  FakeClock clock;
  clock.setRealSlice(0);
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  std::thread setter([&] { event->Set(); });
  // The setter may run before or after this wait begins; both orders must end with the signal and
  // with no fake time passed.
  EXPECT_EQ(clock.WaitForSingleObject(event.get(), kInfinite), kWaitObject0);
  // The setter uses the event by reference, so it must be joined before the event goes out of
  // scope.
  setter.join();
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u);
  EXPECT_EQ(clock.waits(), 0u);
}

TEST(FakeClockTest, WorkerWaitsWhileTheTestAdvances) {
  // Time moved from two threads at once adds up exactly.
  FakeClock clock;
  clock.setRealSlice(0);
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  constexpr uint32_t kWaits = 200;
  std::thread worker([&] {
    // Nothing sets the event, so every one of these waits times out and adds 1000.
    for (uint32_t i = 0; i < kWaits; ++i) (void)clock.WaitForSingleObject(event.get(), 1000);
  });
  for (uint32_t i = 0; i < kWaits; ++i) {
    clock.advance(3);
    (void)clock.GetTickCount();
  }
  // The totals are final only once the worker has ended, so join before checking them.
  worker.join();
  EXPECT_EQ(clock.waits(), kWaits);
  // 1,000,000 + 200 * 1000 + 200 * 3 = 1,200,600; an update lost between the two threads would
  // make it smaller.
  EXPECT_EQ(clock.GetTickCount(), 1'000'000u + kWaits * 1000u + kWaits * 3u);
}

struct WrapCase {
  const char* name;
  uint32_t then;
  uint32_t elapsed;
};

// Starting 100 ticks before 2^32 and sleeping 300 gives a raw value of 200, and 200 minus the
// start is 300 again in u32. The second row stops exactly on 0xFFFFFFFF, the last value before the
// wrap.
constexpr WrapCase kWrapCases[] = {
    {"no wrap", 1000, 5000},
    {"just before the wrap", 0xFFFFFFFFu - 4999u, 4999},
    {"across the wrap", 0xFFFFFFFFu - 99u, 300},
    {"from the last tick", 0xFFFFFFFFu, 1},
    {"long across the wrap", 0xFFF00000u, 300000},
};

TEST(TickWrapTest, DifferenceInU32StaysRightAcrossTheWrap) {
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(c.then);
    const uint32_t then = clock.GetTickCount();
    clock.Sleep(c.elapsed);
    const uint32_t now = clock.GetTickCount();
    // The sum is made in 64 bits and then cut to 32, so the expected raw value does not depend on
    // the subtraction tested below.
    EXPECT_EQ(now, static_cast<uint32_t>(uint64_t{c.then} + c.elapsed)) << "the raw value wraps";
    const uint32_t difference = now - then;
    EXPECT_EQ(difference, c.elapsed);
  }
}

TEST(TickWrapTest, RawValuesAfterTheWrapAreSmallerButTheDifferenceIsNot) {
  FakeClock clock(0xFFFFFF00u);
  const uint32_t then = clock.GetTickCount();
  clock.advance(0x200);
  const uint32_t now = clock.GetTickCount();
  // 0xFFFFFF00 + 0x200 is 2^32 + 0x100, which leaves 0x100.
  EXPECT_EQ(now, 0x100u);
  EXPECT_LT(now, then) << "comparing raw values would be wrong here";
  EXPECT_EQ(now - then, 0x200u);
  EXPECT_GE(now - then, 0x1FFu) << "an elapsed-time test written as a difference holds";
}

TEST(SystemClockTest, TickCountMovesForwardWithSleep) {
  platform::Clock& clock = platform::systemClock();
  const uint32_t then = clock.GetTickCount();
  clock.Sleep(20);
  // Only a lower bound is checked, since a real sleep may last longer. The u32 difference also
  // holds if the system's tick count wraps meanwhile.
  EXPECT_GE(clock.GetTickCount() - then, 20u);
}

}  // namespace
}  // namespace zebnet::testing
