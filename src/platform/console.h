// Text a program prints for whoever watches its console. On Windows a GUI process has
// none and the text is simply lost; here standard output may be a terminal, a file, a
// pipe whose reader has gone, or one nobody reads.
#pragma once

#include <string_view>

namespace platform {

// Writes the text to standard output at once. Never waits and never raises SIGPIPE:
// where the text cannot be taken now (no reader left, a full pipe) it is dropped.
void WriteToConsole(std::string_view text);

}  // namespace platform
