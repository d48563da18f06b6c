// The connection slot's phase and how it has asked, through each transition,
// on the slot alone.
#include "engine/conn_slot.h"

#include <gtest/gtest.h>

#include <vector>

namespace zebnet::testing {
namespace {

// Runs short scripts of slot operations on a fresh ConnSlot and compares the state it ends in with
// a table. Each row names its steps, the final phase and whether a range counts as asked; the one
// test clears a slot, applies the steps in order and then checks. Only the end state is compared,
// so a transition in the middle is covered by a row that stops there.
enum class Step { kSent, kAccept, kClosed, kRange, kClear };

struct TransitionCase {
  const char* name;
  std::vector<Step> steps;
  SlotPhase phase;
  // Unlike the phase, this survives a close and a new send; in the table only kClear takes it back
  // to false.
  bool rangeAsked;
};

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
    // Needs no column of its own, since it must be true exactly in kReading: sent and accepted
    // gives true, a further send gives false again.
    EXPECT_EQ(slot.headAccepted(), c.phase == SlotPhase::kReading);
    EXPECT_EQ(slot.rangeAsked(), c.rangeAsked);
  }
}

}  // namespace
}  // namespace zebnet::testing
