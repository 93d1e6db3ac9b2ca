// The trace events of this process, as a session enabled at some level would receive
// them, without a real session: the trace provider's platform calls are replaced while
// a capture lives. One capture at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "logging/trace_record.h"
#include "logging/trace_writer.h"
#include "logging/trace_writer_testing.h"
#include "platform/trace_session.h"

namespace test_support {

class TraceCapture {
 public:
  explicit TraceCapture(uint8_t level) : level_(level) {
    current_ = this;
    trace_internal::SetTracePlatformCallsForTesting(&kCalls);
    wasRegistered_ = trace_internal::SetTraceRegisteredForTesting(true);
    Control(platform::WMI_ENABLE_EVENTS, kSessionHandle);
  }
  ~TraceCapture() {
    Control(platform::WMI_DISABLE_EVENTS, 0);
    trace_internal::SetTraceRegisteredForTesting(wasRegistered_);
    trace_internal::SetTracePlatformCallsForTesting(nullptr);
    current_ = nullptr;
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // The texts of the events of `level` so far, in the order they were written.
  std::vector<std::string> Texts(uint8_t level) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> texts;
    for (const auto& [eventLevel, text] : events_) {
      if (eventLevel == level) texts.push_back(text);
    }
    return texts;
  }

 private:
  static constexpr uint64_t kSessionHandle = 0x0000123400005679;
  // What the platform hands the provider's control callback: the session's handle.
  struct EnableBuffer {
    uint64_t loggerHandle;
  };

  static void Control(uint32_t requestCode, uint64_t handle) {
    EnableBuffer buffer{handle};
    uint32_t size = sizeof(buffer);
    TraceControlCallback(requestCode, trace_internal::TraceProviderContext(), &size, &buffer);
  }
  static uint32_t Record(uint64_t, const void* record) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    uint16_t size;
    std::memcpy(&size, bytes, sizeof(size));
    trace_record::DecodedRecord decoded;
    if (!trace_record::DecodeRecord(bytes, size, &decoded)) return 0;
    std::lock_guard<std::mutex> guard(current_->lock_);
    current_->events_.emplace_back(decoded.level, text::Utf16ToUtf8(decoded.text));
    return 0;
  }

  static uint8_t Level(uint64_t) { return current_->level_; }

  static inline TraceCapture* current_ = nullptr;
  static constexpr trace_internal::TracePlatformCalls kCalls = {
      &Record,
      [](void* buffer) { return static_cast<EnableBuffer*>(buffer)->loggerHandle; },
      &Level,
      [] { return trace_record::SystemTime{2024, 2, 4, 29, 23, 59, 58, 999}; },
      [](const char*) {},
  };

  uint8_t level_;
  bool wasRegistered_ = false;
  mutable std::mutex lock_;
  std::vector<std::pair<uint8_t, std::string>> events_;
};

}  // namespace test_support
