// Version information carried in a file itself (an ELF note "Corvane" in the section
// ".note.corvane.version": four 16-bit fixed-version parts and a string table such as
// SpecialBuild). A file without it has no version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileVersionInfo {
  std::array<uint16_t, 4> fixed{};
  // String table entries in file order (FileVersion, ProductVersion, SpecialBuild, ...).
  std::string Lookup(const std::string& key) const;
  std::string strings;  // raw "key\0value\0...\0" table
};

std::optional<FileVersionInfo> ReadFileVersionInfo(const std::string& path);
// "a.b.c.d" printed from the fixed parts, or "" when the file has no version.
std::string GetFileVersionString(const std::string& path);

}  // namespace platform
