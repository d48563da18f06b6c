// The held file on a real folder: the check that the library opened it, and
// the final name given to exactly that file whatever its path names now.
#include "held_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "own_file.h"
#include "test_env.h"

namespace zebnet::zebget {
namespace {

using cli_test::readFile;
using cli_test::TempDir;
using cli_test::writeFile;

// A HeldFile on a new `name` in `dir` with `content`.
std::unique_ptr<HeldFile> held(const TempDir& dir, const std::string& name,
                               const std::string& content) {
  const std::string path = dir.file(name);
  UniqueFd fd(createExclusive(path));
  EXPECT_GE(fd.get(), 0);
  EXPECT_EQ(::write(fd.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  return std::make_unique<HeldFile>(std::move(fd), path, true);
}

TEST(HeldFile, TheLibraryMustHaveOpenedTheHeldFileItself) {
  const TempDir dir;
  const auto file = held(dir, "f.part", "data");
  const std::string replaced = dir.file("f.part") +
                               " was replaced before the download started; nothing was downloaded "
                               "into it";
  EXPECT_EQ(file->confirmLibraryHolds(), replaced);
  // The probe keeps no lock: another open can still take it, as the
  // library's does; and that lock is the sign the library has the file.
  const int same = ::open(dir.file("f.part").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(same, 0);
  ASSERT_EQ(::flock(same, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(file->confirmLibraryHolds(), "");
  ::close(same);
  // A lock on another file now at the path is not.
  ASSERT_EQ(::unlink(dir.file("f.part").c_str()), 0);
  writeFile(dir.file("f.part"), "other");
  const int other = ::open(dir.file("f.part").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(file->confirmLibraryHolds(), replaced);
  ::close(other);
}

TEST(HeldFile, TheFinalNameGoesToTheHeldFile) {
  struct Case {
    const char* name;
    bool replace;
    std::function<void(const TempDir&)> meanwhile;
    bool succeeds;
    std::vector<std::string> entries;
    std::string finalContent;  // of "f" when it exists
  };
  const std::vector<Case> cases = {
      {"plain", false, nullptr, true, {"f"}, "download"},
      {"over an existing name",
       true,
       [](const TempDir& dir) { writeFile(dir.file("f"), "old"); },
       true,
       {"f"},
       "download"},
      {"a name that appeared",
       false,
       [](const TempDir& dir) { writeFile(dir.file("f"), "someone's"); },
       false,
       {"f", "f.part"},
       "someone's"},
      {"the part replaced",
       false,
       [](const TempDir& dir) {
         writeFile(dir.file("x"), "other");
         ASSERT_EQ(::rename(dir.file("x").c_str(), dir.file("f.part").c_str()), 0);
       },
       false,
       {"f.part", "f.part.1"},
       ""},
      {"the part removed, with --force",
       true,
       [](const TempDir& dir) { ASSERT_EQ(::unlink(dir.file("f.part").c_str()), 0); },
       false,
       {"f.part.1"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const auto file = held(dir, "f.part", "download");
    if (c.meanwhile) c.meanwhile(dir);
    const std::string line = file->giveFinalName(dir.file("f"), c.replace);
    const std::string f = dir.file("f");
    const std::string part = dir.file("f.part");
    if (c.succeeds) {
      EXPECT_EQ(line, "");
    } else if (c.entries.front() == "f") {
      EXPECT_EQ(line, f +
                          " appeared during the download and is left as it is; the complete "
                          "download is kept as " +
                          part + " (use --force to replace " + f + ")");
    } else {
      EXPECT_EQ(line, part +
                          " was replaced or removed during the download and is left as it is; "
                          "the complete download is kept as " +
                          part + ".1");
      EXPECT_EQ(readFile(part + ".1"), "download");
    }
    EXPECT_EQ(dir.entries(), c.entries);
    if (!c.finalContent.empty()) {
      EXPECT_EQ(readFile(f), c.finalContent);
    }
  }
}

}  // namespace
}  // namespace zebnet::zebget
