// Reading bencoding that anyone may have written into the machine-wide peer record:
// never past the input, and whatever reads whole writes back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/bencoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zk::bencoding::var value;
  if (!value.read(input)) return 0;
  const std::string written = value.write();
  std::string_view again(written);
  zk::bencoding::var reread;
  if (!reread.read(again) || !again.empty() || reread.write() != written) std::abort();
  return 0;
}
