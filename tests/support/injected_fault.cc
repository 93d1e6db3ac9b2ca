/*
 * Builds strace command lines that make one system call fail, and tells whether strace is
 * executable at its fixed path.
 */
#include "support/injected_fault.h"

#include <unistd.h>

namespace test_support {

const std::string& StraceProgram() {
  static const std::string program = "/usr/bin/strace";
  return program;
}

bool CanInjectFaults() { return access(StraceProgram().c_str(), X_OK) == 0; }

std::vector<std::string> StraceArguments(const InjectedFault& fault,
                                         const std::vector<std::string>& target) {
  // Example: {connect, EAGAIN, "2+"} gives "inject=connect:error=EAGAIN:when=2+".
  std::string inject = "inject=" + fault.call + ":error=" + fault.error;
  if (!fault.when.empty()) inject += ":when=" + fault.when;
  // "-o /dev/null" discards the trace itself, so only the target's own output remains.
  std::vector<std::string> arguments = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + fault.call,
                                        "-e", inject};
  arguments.insert(arguments.end(), target.begin(), target.end());
  return arguments;
}

}  // namespace test_support
