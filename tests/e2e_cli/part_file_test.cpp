// The .part scheme's file steps on a recording fake: the order of rename and
// folder sync, what a refused rename keeps, and the rename that never
// replaces.
#include "part_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "file_ops.h"
#include "test_env.h"

namespace zebnet::zebget {
namespace {

// Records every call; each operation fails with the errno set for it.
class RecordingOps final : public FileOps {
 public:
  // In the order they were made, with their paths, so a test can compare the whole sequence at
  // once.
  std::vector<std::string> calls;
  // The key is the bare operation name, such as "rename_noreplace", without the paths. An
  // operation that is not listed succeeds.
  std::map<std::string, int> failWith;  // operation name -> errno

  int renameNoReplace(const std::string& from, const std::string& to) override {
    return record("rename_noreplace " + from + " " + to, "rename_noreplace");
  }
  int renameReplace(const std::string& from, const std::string& to) override {
    return record("rename " + from + " " + to, "rename");
  }
  int syncFolder(const std::string& folder) override {
    return record("sync_folder " + folder, "sync_folder");
  }
  int removeFile(const std::string& path) override { return record("remove " + path, "remove"); }

 private:
  // The call is noted before the result is looked up, so a failing operation appears in the list
  // too. op is passed separately because the text in call also holds the paths and could not serve
  // as the key.
  int record(std::string call, const std::string& op) {
    calls.push_back(std::move(call));
    // find leaves the map as the test set it, where operator[] would add an entry.
    const auto it = failWith.find(op);
    return it == failWith.end() ? 0 : it->second;
  }
};

TEST(PartFileFinish, TheFolderSyncFollowsTheRenameOrNothingHappensAfterAFailure) {
  struct Case {
    const char* name;
    std::string output;
    bool replace;
    std::map<std::string, int> failWith;
    std::vector<std::string> calls;
    std::string errorPart;  // "" when the finish must succeed
  };
  // The folder to sync comes from the output name: "d" for d/f.bin, "." for a bare name and "/"
  // for a file at the root. After a failed rename the list ends, as there is nothing new to sync
  // and the .part file must stay. EIO from the sync is reported although the file is in place,
  // whereas EINVAL means the file system cannot sync a folder and counts as success.
  const Case kCases[] = {
      {"plain",
       "d/f.bin",
       false,
       {},
       {"rename_noreplace d/f.bin.part d/f.bin", "sync_folder d"},
       ""},
      {"bare name", "f.bin", false, {}, {"rename_noreplace f.bin.part f.bin", "sync_folder ."}, ""},
      {"at the root",
       "/f.bin",
       false,
       {},
       {"rename_noreplace /f.bin.part /f.bin", "sync_folder /"},
       ""},
      {"force replaces", "d/f.bin", true, {}, {"rename d/f.bin.part d/f.bin", "sync_folder d"}, ""},
      {"the name appeared",
       "d/f.bin",
       false,
       {{"rename_noreplace", EEXIST}},
       {"rename_noreplace d/f.bin.part d/f.bin"},
       "d/f.bin appeared during the download and is left as it is; the complete download is kept "
       "as d/f.bin.part (use --force to replace d/f.bin)"},
      {"rename fails otherwise",
       "d/f.bin",
       true,
       {{"rename", EACCES}},
       {"rename d/f.bin.part d/f.bin"},
       "could not rename d/f.bin.part to d/f.bin: Permission denied; the complete download is kept "
       "as d/f.bin.part"},
      {"folder sync fails",
       "d/f.bin",
       false,
       {{"sync_folder", EIO}},
       {"rename_noreplace d/f.bin.part d/f.bin", "sync_folder d"},
       "d/f.bin is complete, but its folder could not be synced (Input/output error)"},
      {"no folder sync on this file system",
       "d/f.bin",
       false,
       {{"sync_folder", EINVAL}},
       {"rename_noreplace d/f.bin.part d/f.bin", "sync_folder d"},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingOps ops;
    ops.failWith = c.failWith;
    // replace decides which rename is used: the plain one with --force, otherwise the one that
    // fails with EEXIST when the name is taken.
    const std::string error = finishPartFile(ops, partPathOf(c.output), c.output, c.replace);
    // Comparing the full list also catches an extra call, such as a removal after a failure.
    EXPECT_EQ(ops.calls, c.calls);
    // Success needs its own branch: searching for an empty string finds it in any text, so the
    // check below would accept every error.
    if (c.errorPart.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
  }
}

TEST(PartFilePrepare, ForceRemovesThePartAndAnEarlierPartialBecomesThePart) {
  std::string note;
  {
    RecordingOps ops;
    EXPECT_EQ(preparePartFile(ops, "f.bin", /*force=*/true, /*continueEarlier=*/false, note), "");
    // Force clears away the old .part and nothing else. An existing f.bin is left alone until the
    // finished download replaces it.
    EXPECT_EQ(ops.calls, std::vector<std::string>{"remove f.bin.part"});
    EXPECT_EQ(note, "");
  }
  {
    RecordingOps ops;
    EXPECT_EQ(preparePartFile(ops, "f.bin", false, true, note), "");
    // The earlier partial is moved with the rename that does not replace, so a .part that is
    // already there is not lost.
    EXPECT_EQ(ops.calls, std::vector<std::string>{"rename_noreplace f.bin f.bin.part"});
    EXPECT_EQ(note,
              "f.bin is an unfinished download of an earlier zebget; continuing it as f.bin.part");
  }
  {
    RecordingOps ops;
    // With a .part in the way the preparation stops with an error, and both files keep their
    // content.
    ops.failWith["rename_noreplace"] = EEXIST;
    const std::string error = preparePartFile(ops, "f.bin", false, true, note);
    EXPECT_EQ(error, "could not rename f.bin to f.bin.part to continue it: File exists");
  }
  {
    RecordingOps ops;
    // Neither forced nor continuing: there is nothing to prepare, so no file is touched.
    EXPECT_EQ(preparePartFile(ops, "f.bin", false, false, note), "");
    EXPECT_TRUE(ops.calls.empty());
  }
}

// The system calls behind renameNoReplace, faked: where the flag is missing,
// a hard link and an unlink take its place and never replace either.
TEST(RenameWithoutReplacing, FallsBackToLinkAndUnlinkWhereTheFlagIsMissing) {
  struct Case {
    const char* name;
    int renameError;
    int linkError;
    std::vector<std::string> calls;
    int result;
  };
  // EINVAL and ENOSYS say that the flag or the call is missing, and they alone lead to the link.
  // Any other error is handed back at once. If the link fails, its error is the result and "a" is
  // not unlinked, since it would be the last name of the data.
  const Case kCases[] = {
      {"renamed", 0, 0, {"renameat2 a b"}, 0},
      {"exists", EEXIST, 0, {"renameat2 a b"}, EEXIST},
      {"other failure", EACCES, 0, {"renameat2 a b"}, EACCES},
      {"no flag: linked", EINVAL, 0, {"renameat2 a b", "link a b", "unlink a"}, 0},
      {"no call: linked", ENOSYS, 0, {"renameat2 a b", "link a b", "unlink a"}, 0},
      {"no flag, exists", EINVAL, EEXIST, {"renameat2 a b", "link a b"}, EEXIST},
      {"no flag, no links", EINVAL, EPERM, {"renameat2 a b", "link a b"}, EPERM},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    // The fakes return the errno value itself, 0 for success, and not -1 as the system calls do.
    // They hold references to calls and c, so they must not be used beyond this turn of the loop.
    const RenameCalls fake{[&](const char* from, const char* to) {
                             calls.push_back(std::string("renameat2 ") + from + " " + to);
                             return c.renameError;
                           },
                           [&](const char* from, const char* to) {
                             calls.push_back(std::string("link ") + from + " " + to);
                             return c.linkError;
                           },
                           [&](const char* path) {
                             calls.push_back(std::string("unlink ") + path);
                             return 0;
                           }};
    EXPECT_EQ(renameWithoutReplacing(fake, "a", "b"), c.result);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(SystemFileOps, TheRenameNeverReplacesAndRemovingNothingSucceeds) {
  const cli_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  FileOps& ops = systemFileOps();
  cli_test::writeFile(dir.file("a.part"), "new");
  cli_test::writeFile(dir.file("a"), "old");
  // The refusal must leave both files as they were, which the next two lines read back.
  EXPECT_EQ(ops.renameNoReplace(dir.file("a.part"), dir.file("a")), EEXIST);
  EXPECT_EQ(cli_test::readFile(dir.file("a")), "old");
  EXPECT_EQ(cli_test::readFile(dir.file("a.part")), "new");
  EXPECT_EQ(ops.renameReplace(dir.file("a.part"), dir.file("a")), 0);
  EXPECT_EQ(cli_test::readFile(dir.file("a")), "new");
  EXPECT_EQ(ops.renameNoReplace(dir.file("a"), dir.file("b")), 0);
  // The complete listing shows that the old names are gone and that no helper file stays behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"b"});
  EXPECT_EQ(ops.syncFolder(dir.path()), 0);
  // A missing file counts as removed. A forced start depends on this, because often there is no
  // .part to clear.
  EXPECT_EQ(ops.removeFile(dir.file("missing")), 0);
  EXPECT_EQ(ops.removeFile(dir.file("b")), 0);
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace zebnet::zebget
