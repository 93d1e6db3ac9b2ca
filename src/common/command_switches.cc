/*
 * Picks out the arguments after the program name that begin with a prefix, running the platform
 * splitter only when the prefix appears somewhere in the raw text; the yes/no check just tests
 * that list for emptiness.
 */
#include "common/command_switches.h"

#include "platform/command_line.h"

std::vector<std::string> SwitchesStartingWith(std::string_view commandLine,
                                              std::string_view prefix) {
  std::vector<std::string> switches;
  // Most command lines hold no such text at all, and need no splitting.
  if (commandLine.find(prefix) == std::string_view::npos) return switches;
  std::vector<std::string> arguments = platform::CommandLineToArgvW(commandLine);
  // Starting at 1 skips element 0, the program name, so it is never taken as a switch.
  for (size_t index = 1; index < arguments.size(); ++index) {
    if (arguments[index].starts_with(prefix)) switches.push_back(std::move(arguments[index]));
  }
  return switches;
}

bool HasSwitchStartingWith(std::string_view commandLine, std::string_view prefix) {
  return !SwitchesStartingWith(commandLine, prefix).empty();
}
