#include "target.h"

#include <sys/stat.h>
#include <unistd.h>

#include "own_file.h"
#include "part_file.h"
#include "record_check.h"
#include "text.h"
#include "url.h"

namespace zebnet::zebget {
namespace {

// "a" gives ".", "/a" gives "/" and "d/a" gives "d"; without the slash == 0 case the root folder
// would come out as an empty string.
[[nodiscard]] std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

TargetCheck checkTarget(const Options& options) {
  TargetCheck check;
  check.path = options.output.empty() ? defaultOutputName(options.urls.front()) : options.output;
  const std::string& path = check.path;
  const auto fail = [&](std::string why) {
    check.error = std::move(why);
    return check;
  };
  if (!isValidUtf8(path)) return fail("output name '" + path + "' is not valid UTF-8");
  // The file gets the exact UTF-8 name; the bound is the library's, on the
  // name's GBK form.
  const auto gbk = utf8ToGbkLossy(path);
  if (!gbk || gbk->size() > kMaxPathBytes) {
    return fail("output path '" + path + "' is longer than 260 bytes; use a shorter -o");
  }
  if (path.back() == '/') return fail("output path '" + path + "' names a folder");
  const std::string part = partPathOf(path);
  if (gbk->size() + kPartSuffix.size() > kMaxPathBytes) {
    return fail("output path '" + part + "', which the download goes into, is longer than 260 " +
                "bytes; use a shorter -o");
  }
  const size_t slash = part.rfind('/');
  const std::string partName = slash == std::string::npos ? part : part.substr(slash + 1);
  if (partName.size() > kMaxNameBytes) {
    return fail("output name '" + partName +
                "', which the download goes into, is longer than 255 bytes; use a shorter -o");
  }

  const std::string folder = folderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("folder '" + folder + "' of the output file does not exist");
  }
  if (::stat(path.c_str(), &st) == 0) {
    check.exists = true;
    if (S_ISDIR(st.st_mode)) return fail("output path '" + path + "' is a folder");
    if (!S_ISREG(st.st_mode)) return fail("output path '" + path + "' is not a regular file");
    // An earlier zebget wrote the record into the file under its own name.
    check.continueEarlier = !options.force && !options.noClobber &&
                            fileHasRecord(path, utf8ToGbk(options.tag).value_or(std::string()));
    if (const FileCheck own = checkFile(path);
        check.continueEarlier && own.standing != Standing::kOwn) {
      return fail(path + " is an unfinished download, but it " + own.why +
                  ", so zebget does not continue it; use --force to download it afresh");
    }
    // Skipped, or compared with the server's length once the run starts
    // (existing_file.h).
    check.judgeExisting = !options.force && !check.continueEarlier;
  }
  if (check.judgeExisting) return check;
  if (::lstat(part.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return fail("'" + part + "' exists and is not a regular file (it " + checkFile(part).why +
                  "); zebget writes only into files of its own: remove it");
    }
    if (check.continueEarlier) {
      return fail(path + " is an unfinished download, but " + part +
                  " exists too; remove one of them, or use --force to start over");
    }
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    return fail("folder '" + folder + "' of the output file is not writable");
  }
  return check;
}

std::string checkStoredText(const Options& options) {
  if (!options.caCertificate.empty()) {
    struct stat st {};
    if (::stat(options.caCertificate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(options.caCertificate.c_str(), R_OK) != 0) {
      return "--ca-certificate '" + options.caCertificate + "' is not a readable file";
    }
  }
  // Strict, unlike the path's lossy conversion: the probe compares tags byte for byte, so a
  // substituted character would change which records match.
  const auto tag = utf8ToGbk(options.tag);
  if (!tag) return "--tag has a character the library cannot store (it must fit GBK)";
  // 255 bytes leave room for the terminating zero in the record's 256-byte tag field.
  if (tag->size() > kMaxTagBytes) return "--tag is longer than 255 bytes";
  if (options.userAgent && !isValidUtf8(*options.userAgent)) {
    return "--user-agent is not valid UTF-8";
  }
  for (const auto& header : options.headers) {
    // Named by its field only: the value may be a credential.
    if (!isValidUtf8(header)) {
      return "--header '" + header.substr(0, header.find(':')) + ":' is not valid UTF-8";
    }
  }
  return {};
}

}  // namespace zebnet::zebget
