// A second start's own command line, which a web page can choose through a protocol
// link: every text rule of the hand-over copes with it.
#include <cstdint>
#include <functional>

#include "intake/command_forwarding_text.h"
#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string commandLine(reinterpret_cast<const char*>(data), size);
  const std::string copy = MakeWorkingCopy(commandLine);
  if (copy.size() != commandLine.size()) __builtin_trap();
  RestartProcessId(copy);
  const std::string startType = StartTypeValue(copy);
  ChooseForwardedText(platform::CommandLineToArgvW(copy), copy, startType);
  // Pretend every other relative name is a file.
  MakeRelativeFileArgumentsAbsolute(copy, "/home/user/work dir", [](const std::string& path) {
    return std::hash<std::string>()(path) % 2 == 0;
  });
  return 0;
}
