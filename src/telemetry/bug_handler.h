// Binding of the crash reporter, ZKBugHandler.dll in the program folder. It is a
// closed library: loaded at run time (never linked), its entry points resolved by name
// into a table, and called through wrappers that do nothing when an entry point is
// missing, so a missing or partial library never stops a start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module_loader.h"

// Returned by the ZK_InitBugHandler wrapper when the library is not bound.
constexpr int32_t kBugHandlerNoInterface = static_cast<int32_t>(0x80004002u);  // E_NOINTERFACE

// The custom-info record ZK_SetCustomInfo takes (16 bytes): UTF-16LE text without a
// terminator and its length in bytes. The library may keep it, so the caller never
// frees it.
struct ZKCustomInfo {
  const uint8_t* text;
  uint32_t byteCount;
  uint32_t reserved;
};
static_assert(sizeof(ZKCustomInfo) == 16, "the library reads a 16-byte record");

// The entry points in the order they are resolved. Wide strings are UTF-16 with a
// terminating zero. The three the launcher never calls are kept untyped.
struct BugHandlerEntries {
  int32_t (*ZK_SetBugReportRootDir)(const char16_t* folder) = nullptr;
  int32_t (*ZK_SetPeerID)(const char* peerId) = nullptr;
  int32_t (*ZK_InitBugHandler)(const char16_t* displayName, uintptr_t reserved1,
                               uintptr_t reserved2, const char16_t* productKey,
                               const char16_t* version) = nullptr;
  int32_t (*ZK_SetReportShowMode)(int32_t mode) = nullptr;
  void* ZK_AddCrashProcess = nullptr;
  void* ZK_RemoveCrashProcess = nullptr;
  int32_t (*ZK_SetAlwaysSendReport)(int32_t flag) = nullptr;
  int32_t (*ZK_SetCustomInfo)(const ZKCustomInfo* info) = nullptr;
  void* ZK_SetContinueDefaultFilter = nullptr;
};

class BugHandlerBinding {
 public:
  BugHandlerBinding() = default;
  // A binding over given entry points (a test's stand-ins).
  explicit BugHandlerBinding(const BugHandlerEntries& entries);

  // Loads the library and, the first time one is found, resolves its entry points;
  // an entry point it lacks stays unbound. Null when the library cannot be loaded.
  platform::ModuleHandle Load(const std::string& libraryPath);

  bool bound() const { return bound_; }
  const BugHandlerEntries& entries() const { return entries_; }

  // Each calls its entry point and returns its result; unbound, returns 0 (the
  // ZK_InitBugHandler wrapper kBugHandlerNoInterface) and does nothing else.
  int32_t ZK_SetBugReportRootDir(const char16_t* folder) const;
  int32_t ZK_SetPeerID(const char* peerId) const;
  int32_t ZK_InitBugHandler(const char16_t* displayName, uintptr_t reserved1, uintptr_t reserved2,
                            const char16_t* productKey, const char16_t* version) const;
  int32_t ZK_SetReportShowMode(int32_t mode) const;
  int32_t ZK_SetAlwaysSendReport(int32_t flag) const;
  int32_t ZK_SetCustomInfo(const ZKCustomInfo* info) const;

 private:
  BugHandlerEntries entries_;
  bool bound_ = false;
};

// The process's binding; lives until the process ends, like the library.
BugHandlerBinding& ProcessBugHandler();

// ZKBugHandler.dll beside the executable, bound into ProcessBugHandler().
std::string BugHandlerLibraryPath();
platform::ModuleHandle LoadBugHandlerLibrary();

// A new custom-info record holding `text` as UTF-16LE. The record and its text stay
// allocated for the life of the process, since the library may keep the pointer.
const ZKCustomInfo* NewCustomInfo(const std::string& text);
