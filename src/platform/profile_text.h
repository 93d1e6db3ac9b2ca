// The text of a private profile (INI) file, read and edited in memory. Section and
// key names match in any ASCII letter case and around blanks; an edit changes only
// the one line it must (or adds one) and keeps every other byte, unreadable lines
// included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of the first `key` in the first section named `section`: the text after
// "=", blanks trimmed and one pair of enclosing quotes (" or ') removed.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// True when the names and value can be stored without changing the file's structure:
// no line breaks or NULs anywhere, no "]" in the section name, no "=" in the key, no
// "[" at the key's start, and non-blank names.
bool IsStorableProfileEntry(std::string_view section, std::string_view key, std::string_view value);

// `text` with section/key set to value: the value part of an existing line replaced,
// else a line added at the end of the section, else the section added at the end.
// New lines use the file's own line ending ("\r\n" for a new file).
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

}  // namespace platform
