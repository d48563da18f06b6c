// The connection slots as one part: the busy and used sets, the hand-over
// of a request between slots, the reset of a run and the slots' events.
#include "engine/slots.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "net/target.h"
#include "support/fake_net_client.h"

namespace zebnet::testing {
namespace {

using engine::Slots;

// An unowned segment is -1 because 0 is a valid segment index.
TEST(SlotsTest, FreshSlotsAreIdleUnusedAndOwnNoSegment) {
  const Slots slots;
  EXPECT_EQ(slots.busyMask(), 0u);
  EXPECT_FALSE(slots.anyBusy());
  EXPECT_EQ(slots.usedMask(), 0u);
  for (const ConnSlot& slot : slots) {
    EXPECT_EQ(slot.segment, -1);
    EXPECT_EQ(slot.request, nullptr);
    EXPECT_EQ(slot.bodyEnd, kNoBodyEnd);
  }
  // The range spans all kMaxSlots slots, so the loop above has looked at each one.
  EXPECT_EQ(slots.end() - slots.begin(), static_cast<std::ptrdiff_t>(kMaxSlots));
}

TEST(SlotsTest, BusyAndUsedAreKeptPerSlot) {
  Slots slots;
  slots.markBusy(3);
  slots.markBusy(0);
  slots.markUsed(3);
  // Slot i is bit i: slots 3 and 0 give 8 + 1 = 9. Being busy does not make a slot used, as slot 0
  // shows below.
  EXPECT_EQ(slots.busyMask(), 0b1001u);
  EXPECT_TRUE(slots.busy(3));
  EXPECT_FALSE(slots.busy(1));
  EXPECT_TRUE(slots.used(3));
  EXPECT_FALSE(slots.used(0));
  slots.markIdle(3);
  EXPECT_EQ(slots.busyMask(), 0b0001u);
  EXPECT_TRUE(slots.used(3));  // a used slot stays used when it goes idle
  slots.markIdle(0);
  EXPECT_FALSE(slots.anyBusy());
  slots.markBusy(9);
  // Slot 9 is busy and slot 3 still counts as used at this point, so both sets have something to
  // lose.
  slots.forgetRequests();
  EXPECT_EQ(slots.busyMask(), 0u);
  EXPECT_EQ(slots.usedMask(), 0u);
}

TEST(SlotsTest, TakeOverMovesTheRequestAndItsPlaceInTheBusySet) {
  Slots slots;
  slots.markBusy(4);
  slots.markBusy(2);
  slots[4].requestId = 17;
  slots[4].segment = 6;
  slots[4].server = 1;
  // The destination comes first. The busy set goes from 0b10100 to 0b00101: bit 4 moves to bit 0
  // and slot 2 keeps its own. The source is left with id 0 and segment -1, so two slots never name
  // the same request.
  slots.takeOver(0, 4);
  EXPECT_EQ(slots.busyMask(), 0b0101u);
  EXPECT_EQ(slots[0].requestId, 17u);
  EXPECT_EQ(slots[0].segment, 6);
  EXPECT_EQ(slots[0].server, 1u);
  EXPECT_EQ(slots[4].requestId, 0u);
  EXPECT_EQ(slots[4].segment, -1);
}

TEST(SlotsTest, ClearAllWiresEverySlotToTheLockAndItsOwnEvent) {
  Slots slots;
  // The events must exist before clearAll, which wires each slot to the event held for it.
  ASSERT_TRUE(slots.createEvents());
  const auto lock = platform::Mutex::create();
  slots[5].requestId = 3;
  slots[5].segment = 2;
  slots.clearAll(lock.get());
  platform::Waitable* wait[kMaxSlots] = {};
  // The array is filled in slot order, so an index into it is also the slot's number.
  slots.waitArray(wait);
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots[i].lock(), lock.get());
    ASSERT_NE(slots.event(i), nullptr);
    EXPECT_EQ(slots[i].event(), slots.event(i));
    EXPECT_EQ(wait[i], slots.event(i));
    EXPECT_EQ(slots[i].segment, -1);
    EXPECT_EQ(slots[i].requestId, 0u);
  }
  slots.event(7)->Set();
  slots.resetEvent(7);
  EXPECT_FALSE(slots.event(7)->isSet());
  slots.releaseEvents();
  for (uint32_t i = 0; i < kMaxSlots; ++i) EXPECT_EQ(slots.event(i), nullptr);
  slots.resetEvent(7);  // without an event: nothing to clear
}

TEST(SlotsTest, CurrentRequestsNameOnlyTheRequestsHeld) {
  FakeNetClient client;
  const std::unique_ptr<net::Session> session =
      client.openSession({.userAgent = "t", .receiveTimeoutMs = 0}).session;
  ASSERT_NE(session, nullptr);
  // Declared after the client and the session, so the slots are destroyed first and the request
  // they hold goes before the session it was opened on.
  Slots slots;
  slots[2].requestId = 5;  // closed: its id outlives no request
  slots[6].requestId = 9;
  slots[6].request =
      session->open(net::parseTarget("http://m.test/f.bin").target, {}, slots[6]).request;
  ASSERT_NE(slots[6].request, nullptr);
  // Slot 2 reports 0 despite its id 5, because an id counts only while the slot holds a request;
  // slot 6 holds one and reports 9.
  const std::array<uint64_t, kMaxSlots> ids = slots.currentRequests();
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ids[i], i == 6 ? 9u : 0u);
  }
}

TEST(SlotsTest, WakeSetsTheEventsOfTheSlotsNamed) {
  Slots slots;
  ASSERT_TRUE(slots.createEvents());
  slots.clearAll(nullptr);
  // This unwires only the slot's own pointer. The event itself stays in the set, so the loop below
  // can still check that it was not set.
  slots[3].wire(nullptr, nullptr);  // a slot without an event is passed over
  // Bits 1, 3, 6 and 9 are named; slot 3 is the one without a wired event, which leaves 1, 6 and 9
  // to be woken.
  slots.wake(0b1001001010u);
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots.event(i)->isSet(), i == 1 || i == 6 || i == 9);
  }
}

TEST(SlotsTest, TakesTheEventsTheJobsStartMade) {
  std::unique_ptr<platform::Event> made[kMaxSlots];
  platform::Event* raw[kMaxSlots] = {};
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    made[i] = platform::Event::create();
    ASSERT_NE(made[i], nullptr);
    // Plain pointers are remembered because takeEvents empties the owning ones; they prove that
    // the same events arrive, each at its own index, rather than new ones.
    raw[i] = made[i].get();
  }
  Slots slots;
  slots.takeEvents(made);
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots.event(i), raw[i]);
    EXPECT_EQ(made[i], nullptr);
  }
}

}  // namespace
}  // namespace zebnet::testing
