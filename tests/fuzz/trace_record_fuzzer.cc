// A trace session reads records sent by any process of the user.
#include <cstdint>

#include "logging/trace_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trace_record::DecodedRecord decoded;
  trace_record::DecodeRecord(data, size, &decoded);
  return 0;
}
