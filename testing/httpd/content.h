// Deterministic file contents for the test server. A "file" is only a seed and a
// size: any byte can be computed from its offset, so a test can serve a 1 GiB file,
// check a downloaded range, or compare a digest without holding the file anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zebnet::httpd {

// Writes bytes [offset, offset + n) of the file generated from `seed` into `out`.
// The file is a stream of little-endian 64-bit words, word k being splitmix64 of
// (seed, k), so filling is a few instructions per 8 bytes.
void fillContent(uint32_t seed, uint64_t offset, uint8_t* out, size_t n);

// The same bytes as a string, convenient for comparisons in tests.
[[nodiscard]] std::string contentOf(uint32_t seed, uint64_t offset, size_t n);

// MD5 of the whole generated file of `size` bytes (streamed, constant memory).
[[nodiscard]] std::array<uint8_t, 16> md5Of(uint32_t seed, uint64_t size);

// Lower-case hex of a digest, the form download tools print.
[[nodiscard]] std::string toHex(const std::array<uint8_t, 16>& digest);

}  // namespace zebnet::httpd
