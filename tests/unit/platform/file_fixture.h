// A private temporary folder per test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zebnet::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zebnet-file-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
    // string and is the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error code the removal reports a failure instead of throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A path inside the folder (ASCII names are the same in GBK and UTF-8).
  [[nodiscard]] std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The order of a directory listing is unspecified, so sort the result before comparing more than
  // one name.
  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // A file that cannot be opened reads as an empty string, just like an empty one; check existence
  // separately where that matters.
  [[nodiscard]] static std::string readAll(const std::string& p) {
    std::string data;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
      std::fclose(f);
    }
    return data;
  }

  static void writeAll(const std::string& p, const std::string& data) {
    FILE* f = std::fopen(p.c_str(), "wb");
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
  }

  std::string dir_;
};

}  // namespace zebnet::testing
