// Command lines come from web pages (protocol links) and from other processes through
// the mailbox: any text splits without harm, and arguments joined into a command line
// split back into the same arguments.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::CommandLineToArgvW(text);

  // Arguments never hold a NUL; the program name holds no quote (Windows refuses one).
  std::vector<std::string> arguments = fuzz::Fields(data, size, 6, '\0');
  if (arguments[0].empty() || arguments[0].find('"') != std::string::npos) return 0;
  while (arguments.size() > 1 && arguments.back().empty()) arguments.pop_back();
  if (platform::CommandLineToArgvW(platform::BuildCommandLine(arguments)) != arguments)
    std::abort();
  return 0;
}
