// Process environment: case-sensitive names; the search path "Path" is PATH with ":".
#pragma once

#include <optional>
#include <string>

namespace platform {

inline constexpr char kSearchPathVariable[] = "PATH";
inline constexpr char kSearchPathSeparator = ':';

std::optional<std::string> GetEnvironmentVariable(const std::string& name);
// A missing value removes the variable. False when the change was refused.
bool SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace platform
