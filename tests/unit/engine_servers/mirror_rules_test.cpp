// The rules of the mirrors one at a time, on a table of its own: the retry
// budget (counted against the limit, kept in use when the failure is blamed
// on the connection, cleared only by a later request's progress), taking a
// mirror out of use, passing it over once, the single-stream restart that
// gives back the mirrors excluded for ignoring ranges, and the figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/job_status.h"
#include "engine/mirrors.h"

namespace zebnet::testing {
namespace {

// ---- the retry budget -------------------------------------------------------

TEST(MirrorRules, AFailureIsCountedAndAtTheLimitTakesTheMirrorOutOfUse) {
  struct Case {
    const char* name;
    uint32_t failures;  // counted one after the other, on requests 1, 2, ...
    uint32_t limit;
    bool keepInUse;
    uint32_t counted;
    bool inUse;
    uint32_t usable;  // of the two mirrors
  };
  constexpr Case kCases[] = {
      {"below the limit", 2, 3, false, 2, true, 2},
      {"the limit reached", 3, 3, false, 3, false, 1},
      {"beyond the limit", 4, 3, false, 4, false, 1},
      {"a limit of one", 1, 1, false, 1, false, 1},
      {"kept in use at the limit", 3, 3, true, 3, true, 2},
      {"kept in use beyond it", 5, 3, true, 5, true, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine::Mirrors mirrors;
    mirrors.setCount(2);
    for (uint32_t k = 0; k < c.failures; ++k) mirrors.countFailure(0, c.limit, k + 1, c.keepInUse);
    EXPECT_EQ(mirrors[0].failures(), c.counted);
    EXPECT_EQ(mirrors[0].failedRequest(), c.failures);
    EXPECT_EQ(mirrors.inUse(0), c.inUse);
    EXPECT_EQ(mirrors[0].disabled(), !c.inUse);
    EXPECT_EQ(mirrors.usableCount(), c.usable);
    // The other mirror is not touched.
    EXPECT_EQ(mirrors[1].failures(), 0u);
    EXPECT_TRUE(mirrors.inUse(1));
  }
}

TEST(MirrorRules, TheRequestOfTheLastCountedFailureIsTheLatestOne) {
  engine::Mirrors mirrors;
  mirrors.setCount(1);
  // A failure of an earlier request that is counted late keeps the later mark.
  mirrors.countFailure(0, 10, 7);
  mirrors.countFailure(0, 10, 3);
  EXPECT_EQ(mirrors[0].failedRequest(), 7u);
  mirrors.noteProgress(0, 5);  // went out before request 7 failed
  EXPECT_EQ(mirrors[0].failures(), 2u);
  mirrors.noteProgress(0, 8);
  EXPECT_EQ(mirrors[0].failures(), 0u);
}

TEST(MirrorRules, OnlyALaterRequestsProgressClearsTheCount) {
  struct Step {
    bool failure;  // else progress
    uint64_t request;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t failures;
    uint32_t disabled;
  };
  const Case kCases[] = {
      {"a failure, then a later request moves on", {{true, 4}, {false, 5}}, 0, 0},
      {"refusals while an earlier request streams on",
       {{true, 2}, {false, 1}, {true, 3}, {false, 1}},
       2,
       0},
      {"the budget runs out while the stream goes on",
       {{true, 2}, {false, 1}, {true, 3}, {false, 1}, {true, 4}},
       3,
       1},
      {"the failed request itself moved on before it failed", {{false, 6}, {true, 6}}, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine::Mirrors mirrors;
    mirrors.setCount(1);
    for (const Step& step : c.steps) {
      if (step.failure) {
        mirrors.countFailure(0, 3, step.request);
      } else {
        mirrors.noteProgress(0, step.request);
      }
    }
    EXPECT_EQ(mirrors[0].failures(), c.failures);
    EXPECT_EQ(mirrors[0].disabled(), c.disabled);
  }
}

// ---- out of use, and passed over once --------------------------------------

TEST(MirrorRules, OutOfUseWithTheErrorThatMadeItSo) {
  engine::Mirrors mirrors;
  mirrors.setCount(2);
  mirrors.recordError(1, 12029);
  mirrors.takeOutOfUse(0, 12007);
  EXPECT_FALSE(mirrors.inUse(0));
  EXPECT_EQ(mirrors[0].lastError(), 12007u);
  EXPECT_EQ(mirrors[0].failures(), 0u);  // not counted against the limit
  EXPECT_TRUE(mirrors.inUse(1));
  EXPECT_EQ(mirrors[1].lastError(), 12029u);
  mirrors.takeOutOfUse(1);
  EXPECT_FALSE(mirrors.inUse(1));
  EXPECT_EQ(mirrors[1].lastError(), 12029u);  // kept: no error given
  EXPECT_EQ(mirrors.usableCount(), 0u);
  engine::JobStatus status;
  EXPECT_EQ(mirrors.chooseServer(status), -1);
}

TEST(MirrorRules, ASkipPassesAMirrorOverOnceAndIsThenGone) {
  struct Case {
    const char* name;
    uint32_t count;
    std::vector<uint32_t> skipped;
    std::vector<int32_t> choices;  // of the calls one after the other
  };
  const Case kCases[] = {
      // Mirror 1 is chosen; after that the untried mirror 0 comes first.
      {"the first passed over", 2, {0}, {1, 0}},
      {"the only mirror: no choice, then the skip is gone", 1, {0}, {-1, 0}},
      // The choice that reaches mirror 1 clears the skip of mirror 2 behind it.
      {"the skips behind the choice are cleared too", 3, {0, 2}, {1, 0, 2}},
      {"every mirror passed over once", 2, {0, 1}, {-1, 0, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine::Mirrors mirrors;
    mirrors.setCount(c.count);
    for (uint32_t i = 0; i < c.count; ++i) mirrors.forgetSpeeds(i, true);
    for (const uint32_t i : c.skipped) mirrors.skipOnce(i);
    // Looking changes nothing.
    EXPECT_EQ(mirrors.nextChoice(), mirrors.nextChoice());
    engine::JobStatus status;
    for (const int32_t expected : c.choices) {
      EXPECT_EQ(mirrors.nextChoice(), expected);
      EXPECT_EQ(mirrors.chooseServer(status), expected);
    }
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_FALSE(mirrors[i].skipOnce()) << i;
  }
}

TEST(MirrorRules, TheRestartGivesBackOnlyTheMirrorsExcludedForIgnoringRanges) {
  engine::Mirrors mirrors;
  mirrors.setCount(3);
  mirrors.excludeNoRanges(0);
  mirrors.takeOutOfUse(1);
  net::PeerAddress peer;
  peer.error = 0;
  peer.address.sin_family = AF_INET;
  mirrors.notePeer(2, peer);
  EXPECT_EQ(mirrors[2].peer().length, 16u);
  EXPECT_EQ(mirrors[2].peer().error, 0u);
  EXPECT_EQ(mirrors.usableCount(), 1u);

  mirrors.startOver();
  EXPECT_TRUE(mirrors.inUse(0));
  EXPECT_FALSE(mirrors[0].excludedNoRanges());
  EXPECT_FALSE(mirrors.inUse(1));
  EXPECT_TRUE(mirrors.inUse(2));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mirrors[i].peer().length, 0u) << i;
    EXPECT_NE(mirrors[i].peer().error, 0u) << i;  // not connected
  }
}

TEST(MirrorRules, ChoicesAreForgottenForTheNextJob) {
  engine::Mirrors mirrors;
  mirrors.setCount(2);
  engine::JobStatus status;
  ASSERT_EQ(mirrors.chooseServer(status), 0);
  ASSERT_EQ(mirrors.chooseServer(status), 1);
  EXPECT_FALSE(mirrors.untriedLeft());
  mirrors.forgetChoices();
  EXPECT_TRUE(mirrors.untriedLeft());
  EXPECT_FALSE(mirrors[0].chosen());
  EXPECT_FALSE(mirrors[1].chosen());
  mirrors.markChosen(0);
  EXPECT_EQ(mirrors.nextChoice(), 1);
}

// ---- the figures ------------------------------------------------------------

TEST(MirrorRules, TheEncodingIsNotedOncePerMirror) {
  engine::Mirrors mirrors;
  mirrors.setCount(2);
  EXPECT_TRUE(mirrors.noteEncoding(0));
  EXPECT_FALSE(mirrors.noteEncoding(0));
  EXPECT_TRUE(mirrors.noteEncoding(1));
}

TEST(MirrorRules, TheSpeedFiguresKeepTheBestAndTheLowest) {
  engine::Mirrors mirrors;
  mirrors.setCount(1);
  mirrors.forgetSpeeds(0, true);
  EXPECT_EQ(mirrors[0].minSpeed(), kNoMeasurement);
  EXPECT_EQ(mirrors[0].maxSpeed(), 0u);
  mirrors.noteCurrentSpeed(0, 700);
  mirrors.noteCurrentSpeed(0, 900);
  mirrors.noteAverageSpeed(0, 800);
  mirrors.noteAverageSpeed(0, 600);
  mirrors.notePeakSpeed(0, 5000);
  mirrors.notePeakSpeed(0, 4000);
  EXPECT_EQ(mirrors[0].minSpeed(), 700u);
  EXPECT_EQ(mirrors[0].maxSpeed(), 800u);
  EXPECT_EQ(mirrors[0].peakSpeed(), 5000u);
  // A pass that has measured nothing keeps the minimum.
  mirrors.forgetSpeeds(0, false);
  EXPECT_EQ(mirrors[0].minSpeed(), 700u);
  EXPECT_EQ(mirrors[0].maxSpeed(), 0u);
  EXPECT_EQ(mirrors[0].peakSpeed(), 5000u);
}

TEST(MirrorRules, TheAnswersFiguresAddUp) {
  engine::Mirrors mirrors;
  mirrors.setCount(1);
  mirrors.noteResponse(0);
  mirrors.noteResponse(0);
  mirrors.addBytes(0, 1000);
  mirrors.addBytes(0, 24);
  mirrors.recordStatus(0, 206);
  mirrors.noteBadLength(0);
  EXPECT_EQ(mirrors[0].responses(), 2u);
  EXPECT_EQ(mirrors[0].bytes(), 1024u);
  EXPECT_EQ(mirrors[0].httpStatus(), 206u);
  EXPECT_TRUE(mirrors[0].badLength());
  EXPECT_FALSE(mirrors[0].noRanges());
  mirrors.noteNoRanges(0);
  EXPECT_TRUE(mirrors[0].noRanges());
  EXPECT_TRUE(mirrors.inUse(0));  // figures alone take nothing out of use
}

}  // namespace
}  // namespace zebnet::testing
