// The launcher's trace provider. It registers during static initialisation, before the
// entry point runs, so that every message of the process can reach a trace session;
// a session enables it through TraceControlCallback. A message is formatted only after
// the enable check has passed, and composed as "[source - function - line] message".
// Its size decides the record: under 1024 characters (an estimate with room for ten
// line digits) it travels inline from stack buffers; under 30720 in a counted record
// on the heap; anything longer is replaced by a fixed overflow text.
#include "logging/trace_writer.h"

#include "common/text.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "logging/trace_record.h"
#include "logging/trace_text.h"
#include "logging/trace_writer_testing.h"
#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/trace_session.h"

namespace trace_internal {
std::atomic<uint32_t> g_emitLevel{0};
}

namespace {

using trace_text::Utf16Builder;

constexpr size_t kShortFormLimit = 1024;  // composed characters, with the zero
constexpr size_t kLongFormLimit = 30720;  // twice this stays under 61440 bytes of text
// The bracket, two " - ", "] ", ten line digits and the terminating zero.
constexpr size_t kComposeOverhead = 22;
constexpr char kOverflowText[] = "etw logger buffer is bigger than 60k so it is over flow";
// Messages that format to more UTF-8 bytes than this are formatted again on the heap.
constexpr size_t kStackMessageBytes = 4096;

struct TraceProvider {
  uint8_t enableLevel = 0;
  uint32_t enabled = 0;
  std::atomic<uint32_t> registered{0};  // also read without the lock
  platform::Guid controlGuid = trace_record::kControlGuid;
  platform::Guid eventClassGuid{};
  platform::TRACEHANDLE registrationHandle = 0;
  platform::TRACEHANDLE loggerHandle = 0;
  std::mutex lock;  // guards every field above after registration
};

constinit TraceProvider g_provider;
constinit std::atomic<uint64_t> g_formatterCalls{0};

void PrintToStandardOutput(const char* line) { platform::WriteToConsole(line); }

constexpr trace_internal::TracePlatformCalls kPlatformCalls = {
    platform::TraceEvent,          platform::GetTraceLoggerHandle, platform::GetTraceEnableLevel,
    trace_record::LocalSystemTime, PrintToStandardOutput,
};
constinit std::atomic<const trace_internal::TracePlatformCalls*> g_calls{&kPlatformCalls};

const trace_internal::TracePlatformCalls& Calls() {
  return *g_calls.load(std::memory_order_acquire);
}

void PrintDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintDiagnostic(const char* format, ...) {
  char line[128];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  Calls().printDiagnostic(line);
}

// Keeps the lock-free pre-check of the statements in step with the provider.
void PublishEmitLevelLocked() {
  uint32_t level = g_provider.enabled ? g_provider.enableLevel : 0;
  trace_internal::g_emitLevel.store(level, std::memory_order_relaxed);
}

void SendLocked(const uint8_t* record) {
  uint32_t result = Calls().traceEvent(g_provider.loggerHandle, record);
  if (result == platform::ERROR_SUCCESS) return;
  PrintDiagnostic("TraceEvent() event failed, %d\n", static_cast<int>(result));
  if (result == platform::ERROR_INVALID_HANDLE) {
    // The session went away: stop until a session enables the provider again.
    g_provider.enabled = 0;
    PublishEmitLevelLocked();
  }
}

void EmitInline(uint8_t level, const char16_t* text, size_t length) {
  std::lock_guard<std::mutex> lock(g_provider.lock);
  uint8_t record[trace_record::kRecordBufferBytes] = {};
  trace_record::BuildInlineRecord(record, level, Calls().localTime(), text, length);
  SendLocked(record);
}

// The formatted message in UTF-8: on the stack when short, on the heap when not.
class FormattedMessage {
 public:
  FormattedMessage(const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    g_formatterCalls.fetch_add(1, std::memory_order_relaxed);
    int bytes = std::vsnprintf(stackText_, sizeof(stackText_), format, arguments);
    if (bytes < 0) {
      valid_ = false;
      stackText_[0] = 0;
    } else if (static_cast<size_t>(bytes) < sizeof(stackText_)) {
      text_ = std::string_view(stackText_, static_cast<size_t>(bytes));
    } else {
      heapText_.resize(static_cast<size_t>(bytes) + 1);
      g_formatterCalls.fetch_add(1, std::memory_order_relaxed);
      std::vsnprintf(heapText_.data(), heapText_.size(), format, again);
      text_ = std::string_view(heapText_.data(), static_cast<size_t>(bytes));
    }
    va_end(again);
  }

  bool valid() const { return valid_; }
  std::string_view text() const { return text_; }

 private:
  char stackText_[kStackMessageBytes];
  std::string heapText_;
  std::string_view text_;
  bool valid_ = true;
};

void Compose(Utf16Builder* builder, const char* sourcePath, const char* functionName, uint32_t line,
             std::string_view message) {
  builder->Append("[").Append(sourcePath).Append(" - ").Append(functionName).Append(" - ");
  builder->AppendNumber(line).Append("] ").Append(message);
}

// The short form, and the overflow text in its place: composed on the stack, no heap.
void EmitShort(uint8_t level, const char* sourcePath, const char* functionName, uint32_t line,
               std::string_view message) {
  char16_t composed[kShortFormLimit];
  Utf16Builder builder(composed, kShortFormLimit);
  Compose(&builder, sourcePath, functionName, line, message);
  EmitInline(level, composed, builder.length());
}

void EmitCounted(uint8_t level, const char* sourcePath, const char* functionName, uint32_t line,
                 std::string_view message, size_t total) {
  std::unique_ptr<char16_t[]> composed(new (std::nothrow) char16_t[total]());
  if (!composed) return;  // dropped, as the caller never learns of tracing failures
  Utf16Builder builder(composed.get(), total);
  Compose(&builder, sourcePath, functionName, line, message);

  std::lock_guard<std::mutex> lock(g_provider.lock);
  size_t bytes = trace_record::CountedRecordBufferBytes(builder.length());
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[bytes]());
  if (!record) return;
  trace_record::BuildCountedRecord(record.get(), level, Calls().localTime(), composed.get(),
                                   builder.length());
  SendLocked(record.get());
}

bool SessionWantsLevel(uint8_t level) {
  std::lock_guard<std::mutex> lock(g_provider.lock);
  return g_provider.enabled && level <= g_provider.enableLevel;
}

void EnableLocked(void* buffer) {
  const trace_internal::TracePlatformCalls& calls = Calls();
  g_provider.loggerHandle = calls.getTraceLoggerHandle(buffer);
  if (g_provider.loggerHandle == platform::INVALID_TRACEHANDLE) {
    PrintDiagnostic("GetTraceLoggerHandle failed with, %d.\n",
                    static_cast<int>(platform::GetLastError()));
    return;
  }
  platform::SetLastError(platform::ERROR_SUCCESS);
  g_provider.enableLevel = calls.getTraceEnableLevel(g_provider.loggerHandle);
  if (g_provider.enableLevel == 0) {
    uint32_t error = platform::GetLastError();
    if (error != platform::ERROR_SUCCESS) {
      PrintDiagnostic("GetTraceEnableLevel failed with, %d.\n", static_cast<int>(error));
      PublishEmitLevelLocked();
      return;
    }
    // A session that names no level gets errors and warnings.
    g_provider.enableLevel = kTraceLevelWarning;
  }
  PrintDiagnostic("Tracing enabled for Level %u\n", g_provider.enableLevel);
  g_provider.enabled = 1;
  PublishEmitLevelLocked();
}

// Registers at static initialisation and unregisters at static destruction (which
// only an ordinary runtime exit runs; a process that ends by _exit or a crash leaves
// the registration to the platform to drop).
class ProviderRegistration {
 public:
  ProviderRegistration() {
    {
      std::lock_guard<std::mutex> lock(g_provider.lock);
      g_provider.eventClassGuid = trace_record::kEventClassGuid;
      if (g_provider.registered.load()) return;
    }
    // Without the lock: when a session listens already, the enable callback runs
    // within the registration, on this thread.
    platform::TRACEHANDLE handle = 0;
    uint32_t result =
        platform::RegisterTraceGuids(TraceControlCallback, &g_provider, g_provider.controlGuid,
                                     g_provider.eventClassGuid, &handle);
    std::lock_guard<std::mutex> lock(g_provider.lock);
    g_provider.registrationHandle = handle;
    if (result == platform::ERROR_SUCCESS) g_provider.registered.store(1);
  }

  ~ProviderRegistration() {
    platform::TRACEHANDLE handle;
    {
      std::lock_guard<std::mutex> lock(g_provider.lock);
      if (!g_provider.registered.load() || g_provider.registrationHandle == 0) return;
      handle = g_provider.registrationHandle;
    }
    // Without the lock: unregistering waits for a control callback that may be waiting
    // for it.
    platform::UnregisterTraceGuids(handle);
    std::lock_guard<std::mutex> lock(g_provider.lock);
    g_provider.registrationHandle = 0;
    g_provider.registered.store(0);
    g_provider.enabled = 0;
    PublishEmitLevelLocked();
  }
};

ProviderRegistration g_registration;

}  // namespace

uint32_t TraceControlCallback(uint32_t requestCode, void* context, uint32_t* /*bufferSize*/,
                              void* buffer) {
  if (context == nullptr || buffer == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_provider.lock);
  switch (requestCode) {
    case platform::WMI_ENABLE_EVENTS:
      EnableLocked(buffer);
      return 0;
    case platform::WMI_DISABLE_EVENTS:
      g_provider.enabled = 0;
      g_provider.loggerHandle = 0;
      PublishEmitLevelLocked();
      return 0;
    default:
      return platform::ERROR_INVALID_PARAMETER;
  }
}

void TraceWrite(uint8_t level, const char* sourcePath, const char* functionName, uint32_t line,
                const char* format, ...) {
  if (sourcePath == nullptr || functionName == nullptr || format == nullptr) return;
  if (!g_provider.registered.load(std::memory_order_relaxed)) return;
  if (!SessionWantsLevel(level)) return;

  va_list arguments;
  va_start(arguments, format);
  FormattedMessage message(format, arguments);
  va_end(arguments);

  size_t total = text::Utf16Length(sourcePath) + text::Utf16Length(functionName);
  total +=
      message.valid() ? text::Utf16Length(message.text()) + kComposeOverhead : kComposeOverhead - 1;
  if (total < kShortFormLimit) {
    EmitShort(level, sourcePath, functionName, line, message.text());
  } else if (total < kLongFormLimit) {
    EmitCounted(level, sourcePath, functionName, line, message.text(), total);
  } else {
    EmitShort(level, sourcePath, functionName, line, kOverflowText);
  }
}

void TraceEmit(uint8_t level, const char* text) {
  if (text == nullptr) return;
  char16_t converted[trace_record::kInlineTextCapacity];
  Utf16Builder builder(converted, trace_record::kInlineTextCapacity);
  builder.Append(text);
  EmitInline(level, converted, builder.length());
}

void TraceErrorCode(const char* sourcePath, const char* functionName, uint32_t line,
                    uint32_t code) {
  if (!g_provider.registered.load(std::memory_order_relaxed)) return;
  // The same one-load test as the statements before taking the lock.
  if (!TraceWouldEmit(kTraceLevelWarning) || !SessionWantsLevel(kTraceLevelWarning)) return;
  char text[260];
  g_formatterCalls.fetch_add(1, std::memory_order_relaxed);
  std::snprintf(text, sizeof(text), "errorid=%u", code);
  TraceWrite(kTraceLevelWarning, sourcePath, functionName, line, "%s", text);
}

namespace trace_internal {

void SetTracePlatformCallsForTesting(const TracePlatformCalls* calls) {
  g_calls.store(calls != nullptr ? calls : &kPlatformCalls, std::memory_order_release);
}

void* TraceProviderContext() { return &g_provider; }

bool SetTraceRegisteredForTesting(bool registered) {
  return g_provider.registered.exchange(registered ? 1 : 0) != 0;
}

uint64_t TraceFormatterCalls() { return g_formatterCalls.load(std::memory_order_relaxed); }

}  // namespace trace_internal
