// Reads the main instance's start-up files ahead, so that the engine finds them in
// the file cache. Every main start pays for it, including one that only hands its
// command line on: the reads come before any instance test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestNamespace {

// The nine files read ahead, in order, relative to the program folder with a leading
// backslash, as the installation names them.
const std::vector<std::string>& PreloadList();

// Reads one file of the program folder to its end, 1 MiB at a time, and discards the
// data. A missing or unreadable file is skipped after its trace.
void PreLoadFile(const char* relativePath);
void PreLoadFile(const std::string& relativePath);

// The same in a given folder; the bytes read (for tests).
uint64_t PreLoadFileIn(const std::string& programFolder, const std::string& relativePath);

}  // namespace KestNamespace
