// The command line of corvane-trace.
#pragma once

#include <cstdint>
#include <string>

namespace trace_viewer {

struct Options {
  uint8_t level = 5;     // verbose: everything the launcher says
  bool raw = false;      // also dump each record's bytes
  uint64_t count = 0;    // stop after this many events; 0 = no bound
  uint64_t seconds = 0;  // stop after this long; 0 = until Ctrl-C
  bool help = false;
};

// False, with a reason in *error, for an argument it does not know or a bad number.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

extern const char kUsage[];

}  // namespace trace_viewer
