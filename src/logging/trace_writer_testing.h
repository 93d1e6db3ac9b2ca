// Seams of the trace provider for its tests: the platform calls it makes can be
// replaced, so a test sees every record and plays the session's part without a real
// session; and the formatter calls are counted, so a test can tell that nothing was
// formatted.
#pragma once

#include <cstdint>

#include "logging/trace_record.h"

namespace trace_internal {

struct TracePlatformCalls {
  uint32_t (*traceEvent)(uint64_t loggerHandle, const void* record);
  uint64_t (*getTraceLoggerHandle)(void* buffer);
  uint8_t (*getTraceEnableLevel)(uint64_t loggerHandle);
  trace_record::SystemTime (*localTime)();
  void (*printDiagnostic)(const char* line);  // the process's standard output
};

// `calls` (which must outlive its use) replaces the platform; null restores it.
void SetTracePlatformCallsForTesting(const TracePlatformCalls* calls);
// The context the provider registered with, to hand to TraceControlCallback.
void* TraceProviderContext();
// Pretends the registration succeeded or failed; returns the previous state.
bool SetTraceRegisteredForTesting(bool registered);
// Calls of the message formatter since the process started.
uint64_t TraceFormatterCalls();

}  // namespace trace_internal
