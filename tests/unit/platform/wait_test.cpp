// Events, thread ends and the system clock's waits.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/thread.h"

namespace zebnet::platform {
namespace {

// Drives the system clock's waits over events and threads and checks the returned code:
// kWaitObject0 plus the index of the object that ended the wait, kWaitTimeout or kWaitFailed. A
// wait consumes the event it reports, while a finished thread stays signalled, and many cases turn
// on that difference. A time-out of 0 only polls, whereas the infinite waits rely on another
// thread to set the event or to end. The tests own their objects and lend raw pointers to the
// waits, so the owners must outlive the wait.
Clock& clock() { return systemClock(); }

std::vector<std::unique_ptr<Event>> makeEvents(size_t n) {
  std::vector<std::unique_ptr<Event>> events;
  for (size_t i = 0; i < n; ++i) {
    events.push_back(Event::create());
    // An ASSERT cannot be used in a function that returns a value, so a failed create is reported
    // here and the null entry still reaches the caller.
    EXPECT_NE(events.back(), nullptr);
  }
  return events;
}

// Keeps the order of the owners, so index i in a wait's result names events[i]. The pointers are
// borrowed and hold only while the events live.
std::vector<Waitable*> pointers(const std::vector<std::unique_ptr<Event>>& events) {
  std::vector<Waitable*> out;
  for (const auto& e : events) out.push_back(e.get());
  return out;
}

TEST(EventTest, SetIsReportedOnceThenTheWaitTimesOut) {
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->isSet());
  event->Set();
  EXPECT_TRUE(event->isSet());
  EXPECT_TRUE(event->isSet()) << "looking does not consume";
  EXPECT_EQ(clock().WaitForSingleObject(event.get(), 0), kWaitObject0);
  EXPECT_FALSE(event->isSet()) << "the wait consumed the signal";
  EXPECT_EQ(clock().WaitForSingleObject(event.get(), 0), kWaitTimeout);
}

TEST(EventTest, SeveralSetsBeforeAWaitCountAsOne) {
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  // The five sets leave one signal, not a count of five: the first wait takes it and the second
  // finds nothing.
  for (int i = 0; i < 5; ++i) event->Set();
  EXPECT_EQ(clock().WaitForSingleObject(event.get(), 0), kWaitObject0);
  EXPECT_EQ(clock().WaitForSingleObject(event.get(), 0), kWaitTimeout);
}

TEST(EventTest, ResetClearsWithoutAWait) {
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  event->Reset();  // not set: nothing happens
  EXPECT_FALSE(event->isSet());
  event->Set();
  event->Reset();
  EXPECT_FALSE(event->isSet());
  EXPECT_EQ(clock().WaitForSingleObject(event.get(), 0), kWaitTimeout);
}

TEST(EventTest, UnsignalledWaitTimesOut) {
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  // Unlike the polls with 0, this wait has to block before it gives up. Only the result is
  // checked, not how long it took.
  EXPECT_EQ(clock().WaitForSingleObject(event.get(), 15), kWaitTimeout);
}

struct LowestCase {
  const char* name;
  // Bit i stands for events[i], so 0b1100 sets events 2 and 3.
  uint32_t setMask;      // which of the four events are set
  // Only the first expectedCount entries count; the rest are zero-filled and would otherwise read
  // as index 0.
  uint32_t expected[4];  // the order the waits report them in
  uint32_t expectedCount;
};

constexpr LowestCase kLowestCases[] = {
    {"one", 0b0100, {2}, 1},
    {"two high", 0b1100, {2, 3}, 2},
    {"first and last", 0b1001, {0, 3}, 2},
    {"all", 0b1111, {0, 1, 2, 3}, 4},
};

// The same wait is repeated until nothing is left. For 0b1100 it reports index 2, then 3, and then
// times out; a wait that consumed both signals at once would already time out on the second call.
TEST(WaitTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  for (const LowestCase& c : kLowestCases) {
    SCOPED_TRACE(c.name);
    auto events = makeEvents(4);
    auto objects = pointers(events);
    for (uint32_t i = 0; i < 4; ++i) {
      if ((c.setMask >> i) & 1u) events[i]->Set();
    }
    for (uint32_t k = 0; k < c.expectedCount; ++k) {
      EXPECT_EQ(clock().WaitForMultipleObjects(4, objects.data(), 0), kWaitObject0 + c.expected[k]);
    }
    EXPECT_EQ(clock().WaitForMultipleObjects(4, objects.data(), 0), kWaitTimeout);
  }
}

TEST(WaitTest, SetFromAnotherThreadEndsAnInfiniteWait) {
  auto events = makeEvents(3);
  auto objects = pointers(events);
  // The set may come before or after the wait begins. Both orders pass, because the signal stays
  // until a wait takes it.
  std::thread setter([&] { events[1]->Set(); });
  EXPECT_EQ(clock().WaitForMultipleObjects(3, objects.data(), kInfinite), kWaitObject0 + 1);
  setter.join();
}

TEST(WaitTest, BadArgumentsFailWithTheirCode) {
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  Waitable* withNull[2] = {event.get(), nullptr};
  // Clears any code left by earlier calls, so the check below sees only what this wait stored.
  SetLastError(0);
  EXPECT_EQ(clock().WaitForMultipleObjects(2, withNull, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  Waitable* one[1] = {event.get()};
  // The array is valid here, so the count of 0 alone has to cause the failure.
  EXPECT_EQ(clock().WaitForMultipleObjects(0, one, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EINVAL));
}

// A no-op handler installed without SA_RESTART, so a signal interrupts poll.
void ignoreSignal(int) {}

// Swaps the SIGUSR1 handler for its own lifetime and then puts the old one back. A handler applies
// to the whole process, and the default action of SIGUSR1 ends it, so the object must exist before
// the first signal is sent and until the signalled thread is joined.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction sa {};
    sa.sa_handler = ignoreSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

TEST(WaitTest, SignalsDuringAWaitDoNotEndIt) {
  const InterruptingSignal handler;
  auto event = Event::create();
  ASSERT_NE(event, nullptr);
  std::atomic<bool> waiting{false};
  std::atomic<uint32_t> timedResult{0};
  std::atomic<uint32_t> infiniteResult{0};
  std::thread waiter([&] {
    waiting = true;
    // A 100 ms wait with signals arriving must still end as a time-out ...
    timedResult = clock().WaitForSingleObject(event.get(), 100);
    // ... and an infinite one only by the event.
    infiniteResult = clock().WaitForSingleObject(event.get(), kInfinite);
  });
  while (!waiting) std::this_thread::yield();
  // Thirty signals about 5 ms apart span some 150 ms, enough to run through the 100 ms wait and on
  // into the infinite one.
  for (int i = 0; i < 30; ++i) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    usleep(5000);
  }
  // Set only after the signals: an event set during the timed wait would end it with kWaitObject0
  // instead of a time-out.
  event->Set();
  waiter.join();
  EXPECT_EQ(timedResult.load(), kWaitTimeout);
  EXPECT_EQ(infiniteResult.load(), kWaitObject0);
}

// A thread held inside its body until the test releases it.
class HeldThread {
 public:
  HeldThread() : gate_(Event::create()) {
    Event* gate = gate_.get();
    // The body uses only the gate and bodyId_, both ready before the thread starts. It must not
    // touch thread_, which may not be assigned yet.
    thread_ = Thread::create([this, gate] {
      bodyId_ = currentThreadId();
      (void)systemClock().WaitForSingleObject(gate, kInfinite);
    });
  }
  // Opens the gate before the members are destroyed; otherwise joining the thread would block for
  // ever on a body still waiting. A second release after the test's own does no harm.
  ~HeldThread() { release(); }
  void release() { gate_->Set(); }
  [[nodiscard]] Thread* thread() const { return thread_.get(); }
  // Reads 0 until the body has run its first line, so compare it only after the thread's end was
  // waited for.
  [[nodiscard]] uint32_t bodyId() const { return bodyId_; }

 private:
  std::unique_ptr<Event> gate_;
  std::atomic<uint32_t> bodyId_{0};
  std::unique_ptr<Thread> thread_;  // joined first, before the gate goes
};

TEST(ThreadTest, WaitOnARunningThreadTimesOutAndReportsItsEnd) {
  HeldThread held;
  ASSERT_NE(held.thread(), nullptr);
  EXPECT_EQ(clock().WaitForSingleObject(held.thread(), 1), kWaitTimeout);
  EXPECT_FALSE(held.thread()->ended());
  held.release();
  EXPECT_EQ(clock().WaitForSingleObject(held.thread(), kInfinite), kWaitObject0);
  EXPECT_TRUE(held.thread()->ended());
}

TEST(ThreadTest, FinishedThreadStaysSignalled) {
  auto thread = Thread::create([] {});
  ASSERT_NE(thread, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(clock().WaitForSingleObject(thread.get(), kInfinite), kWaitObject0);
  }
  EXPECT_TRUE(thread->ended());
}

TEST(ThreadTest, FinishedThreadAmongEventsIsReportedByIndex) {
  auto events = makeEvents(2);
  auto thread = Thread::create([] {});
  ASSERT_NE(thread, nullptr);
  // The thread sits between two unset events, so its result must be index 1.
  Waitable* objects[3] = {events[0].get(), thread.get(), events[1].get()};
  EXPECT_EQ(clock().WaitForMultipleObjects(3, objects, kInfinite), kWaitObject0 + 1);
  EXPECT_EQ(clock().WaitForMultipleObjects(3, objects, 0), kWaitObject0 + 1);
  // Index 0 now beats the finished thread once. That wait consumes the event, so the next one
  // reports the thread again.
  events[0]->Set();
  EXPECT_EQ(clock().WaitForMultipleObjects(3, objects, 0), kWaitObject0);
  EXPECT_EQ(clock().WaitForMultipleObjects(3, objects, 0), kWaitObject0 + 1);
}

TEST(ThreadTest, IdIsTheKernelIdAndKnownWhenCreateReturns) {
  HeldThread held;
  ASSERT_NE(held.thread(), nullptr);
  const uint32_t id = held.thread()->id();
  ASSERT_NE(id, 0u);
  EXPECT_NE(id, currentThreadId());
  // While the body is still held, the id names a live task of this process.
  const std::string task = "/proc/self/task/" + std::to_string(id);
  EXPECT_EQ(access(task.c_str(), F_OK), 0) << task;
  held.release();
  ASSERT_EQ(clock().WaitForSingleObject(held.thread(), kInfinite), kWaitObject0);
  // Create may return before the body has stored its id, hence the wait for the thread's end
  // first.
  EXPECT_EQ(held.bodyId(), id);
}

TEST(ThreadTest, CurrentThreadIdIsTheKernelId) {
  EXPECT_EQ(currentThreadId(), static_cast<uint32_t>(gettid()));
  // On Linux the main thread's id equals the process id, so this holds only when the test body
  // runs on the main thread.
  EXPECT_EQ(currentThreadId(), static_cast<uint32_t>(getpid())) << "gtest runs on the main thread";
}

TEST(ThreadTest, DestructorJoinsAThreadThatIsFinishing) {
  std::atomic<bool> ran{false};
  {
    auto thread = Thread::create([&] {
      // The pause makes it likely that the scope ends while the body is still running, so the
      // destructor has something to wait for. The flag lives outside the scope and so outlasts the
      // thread.
      usleep(2000);
      ran = true;
    });
    ASSERT_NE(thread, nullptr);
  }
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace zebnet::platform
