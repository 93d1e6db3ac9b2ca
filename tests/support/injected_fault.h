// One system call of a real process made to fail, through strace's fault injection.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct InjectedFault {
  std::string call;   // e.g. "connect"
  std::string error;  // e.g. "EAGAIN"
  std::string when;   // strace's "when=" (which calls fail), e.g. "1" or "2+"; "" for every one
};

// The program that injects the fault, and whether it is installed.
const std::string& StraceProgram();
bool CanInjectFaults();

// strace's arguments: follow every thread, print nothing, and make `fault.call` fail;
// `target` ends them ("-p", a pid; or the program and its arguments, after any filter
// such as "-P", a path).
std::vector<std::string> StraceArguments(const InjectedFault& fault,
                                         const std::vector<std::string>& target);

}  // namespace test_support
