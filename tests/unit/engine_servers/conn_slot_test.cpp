// The connection slot's phase and how it has asked, through each transition,
// on the slot alone.
#include "engine/conn_slot.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "net/target.h"
#include "support/fake_net_client.h"

namespace zebnet::testing {
namespace {

// Replays short lists of steps on a cleared slot and compares the state it ends in, then follows
// one request from its opening to its release. requestSent, acceptHead and requestClosed move the
// phase, while noteRangeAsked sets a mark that stays until clear. holdRequest gives the slot
// ownership of a request together with its id, and releaseRequest hands it back and leaves the
// slot idle.
enum class Step { kSent, kAccept, kClosed, kRange, kClear };

struct TransitionCase {
  const char* name;
  std::vector<Step> steps;
  SlotPhase phase;
  bool rangeAsked;
};

// Not constexpr, because each case owns a std::vector of steps.
const TransitionCase kTransitions[] = {
    {"cleared", {}, SlotPhase::kIdle, false},
    {"sent", {Step::kSent}, SlotPhase::kAwaitingHead, false},
    {"head accepted", {Step::kSent, Step::kAccept}, SlotPhase::kReading, false},
    {"accepted then closed", {Step::kSent, Step::kAccept, Step::kClosed}, SlotPhase::kIdle, false},
    {"sent again after reading",
     {Step::kSent, Step::kAccept, Step::kSent},
     SlotPhase::kAwaitingHead,
     false},
    {"ranged and sent", {Step::kRange, Step::kSent}, SlotPhase::kAwaitingHead, true},
    {"range outlives its request",
     {Step::kRange, Step::kSent, Step::kClosed, Step::kSent},
     SlotPhase::kAwaitingHead,
     true},
    {"clear forgets phase and range",
     {Step::kRange, Step::kSent, Step::kAccept, Step::kClear},
     SlotPhase::kIdle,
     false},
};

TEST(ConnSlotTest, TransitionsSetThePhaseAndKeepTheRangeUntilCleared) {
  for (const TransitionCase& c : kTransitions) {
    SCOPED_TRACE(c.name);
    ConnSlot slot;
    // Gives each case the same idle start; the case without steps checks this state itself.
    slot.clear();
    for (const Step step : c.steps) {
      switch (step) {
        case Step::kSent:
          slot.requestSent();
          break;
        case Step::kAccept:
          slot.acceptHead();
          break;
        case Step::kClosed:
          slot.requestClosed();
          break;
        case Step::kRange:
          slot.noteRangeAsked();
          break;
        case Step::kClear:
          slot.clear();
          break;
      }
    }
    EXPECT_EQ(slot.phase(), c.phase);
    // An accepted head is the reading phase and nothing more, so closing the request or sending
    // another takes it back.
    EXPECT_EQ(slot.headAccepted(), c.phase == SlotPhase::kReading);
    EXPECT_EQ(slot.rangeAsked(), c.rangeAsked);
  }
}

TEST(ConnSlotTest, HoldingAndReleasingARequestKeepTheOpenFlagWithIt) {
  FakeNetClient client;
  const std::unique_ptr<net::Session> session =
      client.openSession({.userAgent = "t", .receiveTimeoutMs = 0}).session;
  ASSERT_NE(session, nullptr);
  ConnSlot slot;
  slot.clear();
  EXPECT_FALSE(slot.requestOpen());
  net::OpenResult opened = session->open(net::parseTarget("http://m.test/f.bin").target, {}, slot);
  ASSERT_NE(opened.request, nullptr);
  // Remembered before the move below, which leaves opened.request null.
  const net::Request* held = opened.request.get();
  slot.holdRequest(std::move(opened.request), 42);
  EXPECT_TRUE(slot.requestOpen());
  EXPECT_EQ(slot.request.get(), held);
  EXPECT_EQ(slot.requestId, 42u);
  // Puts the slot into a phase other than idle, so that the release has something to reset.
  slot.requestSent();
  slot.noteRangeAsked();
  const std::unique_ptr<net::Request> released = slot.releaseRequest();
  EXPECT_EQ(released.get(), held);
  EXPECT_EQ(slot.request, nullptr);
  EXPECT_FALSE(slot.requestOpen());
  // An id of 0 goes with holding no request.
  EXPECT_EQ(slot.requestId, 0u);
  EXPECT_EQ(slot.phase(), SlotPhase::kIdle);
  EXPECT_TRUE(slot.rangeAsked());  // outlives the request, as always
  // Releasing does not close: the request now belongs to the caller, who closes it.
  released->close();
  // Nothing held: nothing to let go of.
  EXPECT_EQ(slot.releaseRequest(), nullptr);
}

}  // namespace
}  // namespace zebnet::testing
