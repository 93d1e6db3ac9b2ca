// GetFullPathNameW: a name made absolute against the current directory, purely by its
// text (nothing is looked up on disk), with "." and ".." resolved and "\" taken as
// "/" like the separator it is on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FullPathName {
  std::string path;
  // The last component; empty when the name ends in a separator, as Windows then
  // reports no file part.
  std::string filePart;
};

// Nullopt for an empty name or when the current directory cannot be read.
std::optional<FullPathName> GetFullPathName(std::string_view name);
// The same against a given absolute directory (what the above uses; tests use it).
std::optional<FullPathName> GetFullPathName(std::string_view name, std::string_view currentDir);

}  // namespace platform
