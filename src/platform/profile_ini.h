// Private profile (INI) files with the Windows semantics: section and key names match
// in any letter case, everything else in the file is kept as it was, and a write is
// atomic: readers, later writers and a writer killed mid-write see the old text or the
// new, never a mix.
// A write does not create missing folders. Names fold ASCII letters only.
#pragma once

#include <string>

namespace platform {

// The value, or `defaultValue` when the file, section or key is missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path);

// Sets section/key to value, creating the file, section or key as needed. False
// (file unchanged) when the folder is missing, the file cannot be written, another
// writer holds it for more than a few seconds, or a name or the value holds a line
// break (which would smuggle other entries into the file).
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path);

}  // namespace platform
