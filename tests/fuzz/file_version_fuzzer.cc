// Version information read from libraries an update may have left half-written.
#include <cstdint>

#include "fuzz_input.h"
#include "platform/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryFile file(data, size);
  if (const auto info = platform::ReadFileVersionInfo(file.path())) {
    info->Lookup("FileVersion");
    info->Lookup("SpecialBuild");
  }
  return 0;
}
