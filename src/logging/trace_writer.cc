// Placeholder until the trace provider lands: nothing listens, nothing is emitted.
#include "logging/trace_writer.h"

namespace trace_internal {
std::atomic<uint32_t> g_emitLevel{0};
}

void TraceWrite(uint8_t, const char*, const char*, uint32_t, const char*, ...) {}
void TraceErrorCode(const char*, const char*, uint32_t, uint32_t) {}
