#include "job/start_options.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zebnet {

namespace {

// The host's block as far as this version knows it, the rest zero; nothing
// when its size breaks the rules.
[[nodiscard]] std::optional<ZnOptions> copyOptions(const ZnOptions& in) noexcept {
  ZnOptions out{};
  const uint32_t size = in.size;
  if (size < sizeof out.size) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&in);
  if (size > sizeof out &&
      std::any_of(bytes + sizeof out, bytes + size, [](unsigned char b) { return b != 0; })) {
    return std::nullopt;
  }
  std::memcpy(&out, bytes, std::min<size_t>(size, sizeof out));
  // A field the host's block covers only in part is not there: half a
  // pointer must never be called.
  const auto covers = [size](size_t offset, size_t width) { return size >= offset + width; };
  if (!covers(offsetof(ZnOptions, window), sizeof out.window)) out.window = 0;
  if (!covers(offsetof(ZnOptions, sink), sizeof out.sink)) out.sink = nullptr;
  if (!covers(offsetof(ZnOptions, sinkUser), sizeof out.sinkUser)) out.sinkUser = nullptr;
  return out;
}

// The window a sink job works with: the default for 0, never below the
// least the library takes.
[[nodiscard]] uint64_t effectiveWindow(uint64_t asked) noexcept {
  if (asked == 0) return ZN_DEFAULT_WINDOW;
  return std::max<uint64_t>(asked, ZN_MIN_WINDOW);
}

[[nodiscard]] bool isKnownDigest(uint32_t kind) noexcept {
  return kind == ZN_DIGEST_NONE || kind == ZN_DIGEST_MD5 || kind == ZN_DIGEST_SHA256 ||
         kind == ZN_DIGEST_SHA512;
}

}  // namespace

std::optional<engine::RunOptions> readStartOptions(const DownParamEx& block) noexcept {
  engine::RunOptions options;
  const uint16_t size = block.size;
  if (size != DOWNPARAMEX_SIZE_96 || block.options == nullptr) return options;

  const std::optional<ZnOptions> in = copyOptions(*block.options);
  if (!in) return std::nullopt;
  if (!isKnownDigest(in->digestKind)) return std::nullopt;
  // Two digests to check one file against would contradict each other.
  if (in->digestKind != ZN_DIGEST_NONE && block.verifyMd5 != 0) return std::nullopt;
  if (in->connectTimeoutMs > kMaxTimeoutMs || in->receiveTimeoutMs > kMaxTimeoutMs) {
    return std::nullopt;
  }
  options.rateLimit = in->rateLimit;
  options.connectTimeoutMs = in->connectTimeoutMs;
  options.receiveTimeoutMs = in->receiveTimeoutMs;
  options.tlsVerifyOff = in->tlsVerifyOff != 0;
  options.digestKind = in->digestKind;
  std::memcpy(options.digest, in->digest, sizeof options.digest);
  // A window bounds what a sink has not taken yet: without one it would be
  // a setting that does nothing, most likely a host's mistake.
  if (in->sink == nullptr && in->window != 0) return std::nullopt;
  // Delivered bytes are gone: no later job could continue from them.
  if (in->sink != nullptr && block.resume != 0) return std::nullopt;
  options.sink = in->sink;
  options.sinkUser = in->sinkUser;
  options.window = in->sink != nullptr ? effectiveWindow(in->window) : 0;
  return options;
}

}  // namespace zebnet
