// Event tracing between processes of one user: trace providers and trace sessions.
//
// A provider is a process that registers under a control GUID and, once a session
// enables it, hands event records (bytes in the layout its own event class defines)
// to that session. A session is a process (the trace viewer, a test) that enables
// every provider of one control GUID at a level, present and future, receives their
// records, and disables them again. How providers and sessions find each other, and
// what happens when either goes away, is told at the top of trace_session_linux.cc.
//
// Provider side, as with classic registration-based tracing:
//   RegisterTraceGuids     registers a control callback under a control GUID; the
//                          callback is later called on a platform thread with
//                          WMI_ENABLE_EVENTS or WMI_DISABLE_EVENTS and a buffer that
//                          GetTraceLoggerHandle and GetTraceEnableLevel read
//   TraceEvent             sends one record to the session named by a logger handle;
//                          never waits for the session
//   UnregisterTraceGuids   ends the registration (waits for a running callback)
//
// Only processes of the same user meet: everything lives under the user's namespace
// folder, and each side checks the other's credentials.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  bool operator==(const Guid&) const = default;
};

// "{04E75C72-FB32-4810-9F68-E0A3AFBB6086}": upper-case, with braces.
std::string GuidToString(const Guid& guid);
// The 16 bytes as they lie in memory on Windows (data1..data3 little-endian).
void GuidToBytes(const Guid& guid, uint8_t bytes[16]);

using TRACEHANDLE = uint64_t;
constexpr TRACEHANDLE INVALID_TRACEHANDLE = ~TRACEHANDLE{0};

constexpr uint32_t WMI_ENABLE_EVENTS = 4;
constexpr uint32_t WMI_DISABLE_EVENTS = 5;

// Largest record TraceEvent accepts, as with the 64 KiB event limit of the platform
// it mirrors (the size field of a record is 16 bits).
constexpr size_t kMaxTraceRecordSize = 0xFFFF;
// Smallest: the 48-byte event header.
constexpr size_t kTraceHeaderSize = 48;

// The buffer a control callback receives; read it only through GetTraceLoggerHandle.
struct TraceEnableBuffer {
  uint32_t magic;
  uint8_t level;
  TRACEHANDLE loggerHandle;
};

// Called on the registration's platform thread, one call at a time. `buffer` is a
// TraceEnableBuffer and *bufferSize its size. The result is ignored.
using TraceControlCallbackFn = uint32_t (*)(uint32_t requestCode, void* context,
                                            uint32_t* bufferSize, void* buffer);

// Registers the provider; 0 on success, else a Windows error number. Cheap enough
// for static initialisation (a few sockets), and it never waits for another process.
// When a session for `controlGuid` already listens, the callback is called with
// WMI_ENABLE_EVENTS before registration returns. Sessions that start later are
// served by the registration's platform thread, which ServeTraceSessions starts.
uint32_t RegisterTraceGuids(TraceControlCallbackFn callback, void* context, const Guid& controlGuid,
                            const Guid& eventClassGuid, TRACEHANDLE* registrationHandle);
// Starts the platform thread of every registration that has none yet, so that
// sessions starting from now on (and any that connected meanwhile, whose requests
// have waited) enable and disable the provider. A process that ends within a few
// milliseconds of its start never calls it and so never pays for a thread: creating
// one and having the kernel end it cost a short process a tenth of its life.
void ServeTraceSessions();
// Ends the registration: no callback runs after it returns. 0, or 6 for an unknown
// handle. Must not be called from the control callback.
uint32_t UnregisterTraceGuids(TRACEHANDLE registrationHandle);

// The session's logger handle from an enable buffer; INVALID_TRACEHANDLE (and last
// error 87) when the buffer is not one.
TRACEHANDLE GetTraceLoggerHandle(void* buffer);
// The level the session asked for; 0 with last error 6 when the handle names no
// session that enabled this process. 0 with the last error untouched is a session
// that asked for level 0.
uint8_t GetTraceEnableLevel(TRACEHANDLE loggerHandle);

// Sends one record; its first two bytes hold its size. The platform fills the thread
// id (offset 8), process id (12) and timestamp (16, 100 ns units since 1601, UTC) of
// the copy it sends. Returns 0; 6 (ERROR_INVALID_HANDLE) when the handle names no
// live session (it went away or disabled this provider); 8 (ERROR_NOT_ENOUGH_MEMORY)
// when the session is behind and the record was dropped; 87 for a malformed record.
uint32_t TraceEvent(TRACEHANDLE loggerHandle, const void* record);

// The session side: listens for the providers of one control GUID. At most one session
// per control GUID and user at a time. Not thread-safe: one thread drives it.
class TraceSession {
 public:
  using RecordSink = std::function<void(const uint8_t* record, size_t size)>;

  // Starts listening; providers are not enabled until Enable. Null, with a Windows
  // error number in *error (183 when another session listens already, 5 when the
  // namespace folder is unusable), when it cannot.
  static std::unique_ptr<TraceSession> Open(const Guid& controlGuid, uint32_t* error);
  // Disables every provider and stops listening.
  ~TraceSession();
  TraceSession(const TraceSession&) = delete;
  TraceSession& operator=(const TraceSession&) = delete;

  // Enables every provider running now, and each one that registers later, at
  // `level`; calling it again changes the level (the providers are enabled again).
  void Enable(uint8_t level);
  // Disables every provider; later ones stay disabled until the next Enable.
  void Disable();

  // Waits up to `timeoutMs` for something to happen, then serves it: new providers
  // are enabled, and each record that arrived goes to `sink`. Returns the number of
  // records handed over, or -1 when the session broke.
  int Pump(int timeoutMs, const RecordSink& sink);

  // Providers this session is connected to right now.
  size_t ProviderCount() const;
  // The logger handle this session gives its providers.
  TRACEHANDLE loggerHandle() const;

  class Impl;

 private:
  explicit TraceSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// How often a session looks for running providers it has not heard from (1 s unless
// set): process-wide, set by tests that have that look fall at a chosen moment.
void SetTraceSessionRescanInterval(std::chrono::milliseconds interval);

}  // namespace platform
