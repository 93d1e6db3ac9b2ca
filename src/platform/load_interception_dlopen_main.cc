// Corvane.exe's own dlopen. Linked into the executable only (the name keeps it out of
// the platform library), and exported with the executable's symbols, so the dynamic
// loader binds every library's dlopen to it ahead of the C library's.
#include "platform/load_interception.h"

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
  return platform::InterceptedDlopen(file, mode, __builtin_return_address(0));
}
