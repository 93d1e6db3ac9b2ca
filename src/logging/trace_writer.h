// The launcher's trace provider: every diagnostic message becomes one event for a
// trace session that listens (see platform/trace_session.h). Nothing is formatted
// while nobody listens or the message's level is filtered out.
#pragma once

#include <atomic>
#include <cstdint>

enum TraceLevel : uint8_t {
  kTraceLevelError = 2,
  kTraceLevelWarning = 3,
  kTraceLevelInformation = 4,
  kTraceLevelVerbose = 5,
};

namespace trace_internal {
// Mirrors of the provider's enabled flag and level, readable without the lock so
// that a statement nobody listens to costs one load and one compare.
extern std::atomic<uint32_t> g_emitLevel;  // 0 while no session listens
}  // namespace trace_internal

inline bool TraceWouldEmit(uint8_t level) {
  return level <= trace_internal::g_emitLevel.load(std::memory_order_relaxed);
}

// Formats "[source - function - line] message" and emits it when a session listens
// at `level` or above. Strings are UTF-8; the event carries UTF-16LE text.
void TraceWrite(uint8_t level, const char* sourcePath, const char* functionName, uint32_t line,
                const char* format, ...) __attribute__((format(printf, 5, 6)));

// The error-code trace: "errorid=%u" at level 3.
void TraceErrorCode(const char* sourcePath, const char* functionName, uint32_t line, uint32_t code);

// Emits one inline-text event with an already composed UTF-8 text, cut to 1023 UTF-16
// units, the way TraceWrite emits its short form; it sends whatever the enable state.
void TraceEmit(uint8_t level, const char* text);

// The control callback the provider registers: the platform calls it on its own
// thread when a trace session enables (request 4) or disables (5) the provider.
uint32_t TraceControlCallback(uint32_t requestCode, void* context, uint32_t* bufferSize,
                              void* buffer);
