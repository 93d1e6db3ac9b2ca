// Not built yet: nothing is forwarded.
#include "intake/command_forwarding.h"

bool ForwardCommandLine(const std::string& commandLine, std::string* pendingCommand) {
  *pendingCommand = commandLine;
  return true;
}
