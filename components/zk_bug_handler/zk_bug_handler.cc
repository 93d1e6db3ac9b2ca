// Stand-in for the crash reporter: exports the nine entry points and records its load
// and every call with its arguments, wide strings and the custom-info text turned into
// UTF-8, so tests can check what each process told it and in which order. Built a
// second time with ZK_BUG_HANDLER_PEER_ID_ONLY, exporting ZK_SetPeerID alone.
#include <cstdint>
#include <string>

#include "common/standin_record.h"
#include "common/text.h"

namespace {

constexpr char kComponent[] = "ZKBugHandler.dll";

// UTF-16LE bytes to UTF-8 (a lone surrogate becomes U+FFFD). Converted by hand, not
// with iconv, whose converter module would be one more library every start loads.
std::string FromUtf16Le(const char* bytes, size_t length) {
  std::u16string units(length / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return text::Utf16ToUtf8(units);
}

[[maybe_unused]] std::string Wide(const char16_t* text) {
  if (!text) return "<null>";
  size_t units = 0;
  while (text[units]) ++units;
  return FromUtf16Le(reinterpret_cast<const char*>(text), units * 2);
}

struct CustomInfo {
  const uint8_t* text;
  uint32_t byteCount;
  uint32_t reserved;
};

}  // namespace

#define ZK_EXPORT extern "C" __attribute__((visibility("default")))

// Loading alone is recorded too, so tests can tell a process that never loaded the
// library from one that loaded it and made no call.
__attribute__((constructor)) static void RecordLoad() { standin::Record(kComponent, "load", {}); }

ZK_EXPORT int32_t ZK_SetPeerID(const char* peerId) {
  standin::Record(kComponent, "ZK_SetPeerID", {peerId ? peerId : "<null>"});
  return 0;
}

#ifndef ZK_BUG_HANDLER_PEER_ID_ONLY

ZK_EXPORT int32_t ZK_SetBugReportRootDir(const char16_t* folder) {
  standin::Record(kComponent, "ZK_SetBugReportRootDir", {Wide(folder)});
  return 0;
}

ZK_EXPORT int32_t ZK_InitBugHandler(const char16_t* displayName, uintptr_t reserved1,
                                    uintptr_t reserved2, const char16_t* productKey,
                                    const char16_t* version) {
  standin::Record(kComponent, "ZK_InitBugHandler",
                  {Wide(displayName), std::to_string(reserved1), std::to_string(reserved2),
                   Wide(productKey), Wide(version)});
  return 0;
}

ZK_EXPORT int32_t ZK_SetReportShowMode(int32_t mode) {
  standin::Record(kComponent, "ZK_SetReportShowMode", {std::to_string(mode)});
  return 0;
}

ZK_EXPORT int32_t ZK_AddCrashProcess(uintptr_t process) {
  standin::Record(kComponent, "ZK_AddCrashProcess", {std::to_string(process)});
  return 0;
}

ZK_EXPORT int32_t ZK_RemoveCrashProcess(uintptr_t process) {
  standin::Record(kComponent, "ZK_RemoveCrashProcess", {std::to_string(process)});
  return 0;
}

ZK_EXPORT int32_t ZK_SetAlwaysSendReport(int32_t flag) {
  standin::Record(kComponent, "ZK_SetAlwaysSendReport", {std::to_string(flag)});
  return 0;
}

// The record's text, its byte count and the reserved word, as received.
ZK_EXPORT int32_t ZK_SetCustomInfo(const CustomInfo* info) {
  if (!info) {
    standin::Record(kComponent, "ZK_SetCustomInfo", {"<null>"});
    return 0;
  }
  const std::string text =
      info->text ? FromUtf16Le(reinterpret_cast<const char*>(info->text), info->byteCount)
                 : "<null>";
  standin::Record(kComponent, "ZK_SetCustomInfo",
                  {text, std::to_string(info->byteCount), std::to_string(info->reserved)});
  return 0;
}

ZK_EXPORT int32_t ZK_SetContinueDefaultFilter(int32_t flag) {
  standin::Record(kComponent, "ZK_SetContinueDefaultFilter", {std::to_string(flag)});
  return 0;
}

#endif  // ZK_BUG_HANDLER_PEER_ID_ONLY
