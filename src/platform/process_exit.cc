#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void TerminateCurrentProcessNow(int exitCode) {
  // stdout may hold the stand-in components' last lines when it is not a terminal.
  fflush(nullptr);
  _exit(exitCode);
}

}  // namespace platform
