// The rules for the output file, checked before the job starts so that bad input
// ends with exit 2 and creates nothing:
//   - the name comes from -o, or from the first URL (url.h);
//   - its folder must exist; the name and NAME.part, which the download goes
//     into (part_file.h), must fit the library's GBK path of 260 bytes;
//   - an existing file is never opened for writing: --force replaces it at the
//     end, an earlier zebget's unfinished one is continued as NAME.part, any
//     other is skipped when complete or with --no-clobber, and refused
//     otherwise (existing_file.h), with or without -c.
#pragma once

#include <string>

#include "options.h"

namespace zebnet::zebget {

inline constexpr size_t kMaxPathBytes = 260;  // what the library keeps of a GBK path
inline constexpr size_t kMaxTagBytes = 255;
inline constexpr size_t kMaxNameBytes = 255;  // of one name in a folder

struct TargetCheck {
  std::string path;  // the output path to use
  bool exists = false;
  bool continueEarlier = false;  // the path holds an earlier zebget's unfinished download
  bool judgeExisting = false;    // the path exists: skipped or compared (existing_file.h)
  std::string error;             // non-empty: the usage error
};

[[nodiscard]] TargetCheck checkTarget(const Options& options);

// Checks the options that name files or text the library stores (the CA file, the
// tag); returns the usage error or "".
[[nodiscard]] std::string checkStoredText(const Options& options);

}  // namespace zebnet::zebget
