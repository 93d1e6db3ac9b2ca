// MD5 digests (RFC 1321) and hexadecimal text, shared by every part of the launcher
// that fingerprints a file or a buffer. Digests come from libcrypto; the helpers only
// package its results the way the launcher writes them (32 hex digits, a given case).
//
// Failures are results: a caller that cannot digest a file gets false and should trace
// the path it asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace digest {

using Md5Digest = std::array<uint8_t, 16>;

enum class HexCase { kUpper, kLower };

Md5Digest Md5(std::string_view bytes);

// False when the file cannot be opened or read to its end; `out` is then untouched.
bool Md5OfFile(const std::string& path, Md5Digest& out);

// Two digits per byte, high nibble first.
std::string ToHex(std::string_view bytes, HexCase hexCase);
std::string ToHex(const Md5Digest& digest, HexCase hexCase);

// Reads pairs of hex digits (either case). False on an odd length or any other
// character; `out` is then untouched.
bool FromHex(std::string_view hex, std::string& out);

// The digest written as 32 hex digits.
std::string Md5Hex(std::string_view bytes, HexCase hexCase);
// False when the file cannot be read; `out` is then untouched.
bool Md5FileHex(const std::string& path, HexCase hexCase, std::string& out);

}  // namespace digest
