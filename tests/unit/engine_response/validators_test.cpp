// The validators' rules on their own: what an answer names, when two answers
// differ, what is kept beside the file, and the judgement of a mirror's
// answers against its first one, the file's version and the versions seen
// replaced.
#include "engine/validators.h"

#include <gtest/gtest.h>

namespace zebnet::engine {
namespace {

net::ResponseHead head(const char* etag, const char* date) {
  net::ResponseHead h;
  if (etag != nullptr) h.etag = etag;
  if (date != nullptr) h.lastModified = date;
  return h;
}

TEST(Validators, WhatAnAnswerNamesAndWhenTwoDiffer) {
  struct Case {
    const char* name;
    net::ResponseHead a, b;
    bool differ, same;
  };
  const Case kCases[] = {
      {"same ETag", head("\"1\"", nullptr), head("\"1\"", nullptr), false, true},
      {"other ETag", head("\"1\"", nullptr), head("\"2\"", nullptr), true, false},
      {"ETag decides over the date", head("\"1\"", "d1"), head("\"1\"", "d2"), false, true},
      {"the date where one has no ETag", head("\"1\"", "d1"), head(nullptr, "d2"), true, false},
      {"same date", head(nullptr, "d1"), head(nullptr, "d1"), false, true},
      {"weak ETags name nothing", head("W/\"1\"", nullptr), head("W/\"2\"", nullptr), false, false},
      {"nothing to compare", head(nullptr, nullptr), head("\"1\"", nullptr), false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(differ(validatorOf(c.a), validatorOf(c.b)), c.differ);
    EXPECT_EQ(same(validatorOf(c.a), validatorOf(c.b)), c.same);
  }
  EXPECT_EQ(validatorOf(head("\"e\"", "d")).best(), "\"e\"");
  EXPECT_EQ(validatorOf(head("W/\"e\"", "d")).best(), "d");
}

TEST(Validators, TheKeptValueReadsBack) {
  for (const bool shared : {false, true}) {
    const Validator v{"\"e\"", "Thu, 01 Jan 2026 00:00:00 GMT"};
    std::string key;
    Validator back;
    bool sharedBack = !shared;
    ASSERT_TRUE(decodeKept(encodeKept("http://h:80/f", v, shared), key, back, sharedBack));
    EXPECT_EQ(key, "http://h:80/f");
    EXPECT_EQ(back.etag, v.etag);
    EXPECT_EQ(back.lastModified, v.lastModified);
    EXPECT_EQ(sharedBack, shared);
  }
  std::string key;
  Validator v;
  bool shared = false;
  for (const char* bad : {"", "key", "key\n", "\n\"e\"\nd", "key\n\n"}) {
    EXPECT_FALSE(decodeKept(bad, key, v, shared)) << bad;
  }
}

TEST(Validators, AMirrorsAnswersAgainstItsFirstTheFileAndTheReplaced) {
  const Validator v1{"\"1\"", ""};
  const Validator v2{"\"2\"", ""};
  const Validator b1{"\"b1\"", ""};
  Validators off;
  off.start(false);
  EXPECT_FALSE(off.changed(0, "a", v2));
  EXPECT_FALSE(off.accepted(0, "a", v1, true));
  EXPECT_FALSE(off.ifRangeFor("a"));

  Validators on;
  on.start(true);
  EXPECT_TRUE(on.accepted(0, "a", v1, true));  // the file's version: kept
  EXPECT_EQ(on.ifRangeFor("a"), "\"1\"");
  EXPECT_FALSE(on.ifRangeFor("b"));
  EXPECT_FALSE(on.changed(0, "a", v1));
  EXPECT_TRUE(on.changed(0, "a", v2));
  // Another mirror with validators of its own is held to its own first one.
  EXPECT_FALSE(on.accepted(1, "b", b1, false));
  EXPECT_FALSE(on.changed(1, "b", b1));
  EXPECT_TRUE(on.changed(1, "b", Validator{"\"b2\"", ""}));
  // A third mirror naming the file alike makes the group's validators shared:
  // a mirror not heard yet is then held to the file's version.
  EXPECT_FALSE(on.changed(3, "d", v2));
  EXPECT_TRUE(on.accepted(2, "c", v1, false));
  EXPECT_TRUE(on.changed(3, "d", v2));
  EXPECT_NE(on.kept().find("shared"), std::string::npos);
  // A start over: what was seen is the old file now.
  EXPECT_TRUE(on.startOver());
  EXPECT_TRUE(on.stale(v1));
  EXPECT_TRUE(on.stale(b1));
  EXPECT_FALSE(on.stale(v2));
  EXPECT_FALSE(on.changed(0, "a", v2));
  EXPECT_TRUE(on.accepted(0, "a", v2, true));
  EXPECT_TRUE(on.startOver());
  EXPECT_TRUE(on.startOver());
  EXPECT_FALSE(on.startOver()) << "a file that keeps changing is refused at last";
}

TEST(Validators, AResumedFileKeepsItsVersionWhicheverMirrorAnswersFirst) {
  Validators v;
  v.start(true);
  v.resumeFrom("a", Validator{"\"1\"", ""}, false);
  EXPECT_EQ(v.ifRangeFor("a"), "\"1\"");
  EXPECT_TRUE(v.changed(0, "a", Validator{"\"2\"", ""}));
  EXPECT_FALSE(v.accepted(1, "b", Validator{"\"x\"", ""}, true));
  EXPECT_EQ(v.ifRangeFor("a"), "\"1\"");
  // Kept as shared: every mirror is held to it.
  Validators shared;
  shared.start(true);
  shared.resumeFrom("a", Validator{"\"1\"", ""}, true);
  EXPECT_TRUE(shared.changed(1, "b", Validator{"\"2\"", ""}));
}

}  // namespace
}  // namespace zebnet::engine
