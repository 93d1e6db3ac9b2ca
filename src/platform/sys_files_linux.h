// Small readers for the kernel's text files and folders (/sys, /proc, the udev database),
// which never throw: a read that fails midway is a failure like any other.
#pragma once

#include <string>
#include <vector>

namespace platform::sys_files {

// The whole file (kernel attribute files are small); false when it cannot be read.
bool ReadFile(const std::string& path, std::string* content);
// The file's text with white space and NULs trimmed at both ends.
bool ReadTrimmed(const std::string& path, std::string* text);
// White space (and NUL padding) removed at both ends.
std::string Trim(const std::string& text);
// The last component of a symbolic link's target; empty when it is not a link.
std::string LinkTargetName(const std::string& path);
// The names of a folder's entries; false when the folder cannot be listed to its end.
bool FolderEntryNames(const std::string& folder, std::vector<std::string>* names);

}  // namespace platform::sys_files
