/*
 * Loads the crash-reporting library at run time into the process-wide binding, resolves its entry
 * points by name into a table, and forwards each call through a wrapper that returns a default
 * when its entry point is missing. LoadBugHandlerLibrary builds the path and hands it to Load on
 * ProcessBugHandler. Load resolves entry points once per binding; later loads return the module
 * and leave the table as it is. NewCustomInfo builds records for ZK_SetCustomInfo and keeps them
 * in a list that is never freed.
 */
#include "telemetry/bug_handler.h"

#include <cstring>
#include <vector>

#include "common/text.h"
#include "logging/statements.h"
#include "platform/module_path.h"

namespace {

constexpr char kLoadFunction[] = "LoadBugHandlerLibrary";

template <class Function>
void Resolve(platform::ModuleHandle module, const char* name, Function* entry) {
  *entry = reinterpret_cast<Function>(platform::GetProcAddress(module, name));
}

// Records handed to the library stay reachable from here, so that they outlive every
// use the library makes of them and leak checkers see them as kept, not lost.
std::vector<const ZKCustomInfo*>& KeptCustomInfo() {
  // The list is never freed, so the records it points to stay reachable until the process ends.
  static auto* kept = new std::vector<const ZKCustomInfo*>();
  return *kept;
}

}  // namespace

// A binding built from given entries counts as bound, so Load never resolves over them.
BugHandlerBinding::BugHandlerBinding(const BugHandlerEntries& entries)
    : entries_(entries), bound_(true) {}

platform::ModuleHandle BugHandlerBinding::Load(const std::string& libraryPath) {
  platform::ModuleHandle module = platform::LoadLibrary(libraryPath);
  if (!module) {
    // Not an error: without the library crashes are simply not reported.
    ZK_TRACE(kTraceLevelWarning, kLoadFunction, "load %s failed: %s", libraryPath.c_str(),
             platform::LastModuleError().c_str());
    return nullptr;
  }
  // bound_ is set only after a successful load, so a failed load leaves the next call free to try
  // again.
  if (bound_) return module;
  BugHandlerEntries& e = entries_;
  Resolve(module, "ZK_SetBugReportRootDir", &e.ZK_SetBugReportRootDir);
  Resolve(module, "ZK_SetPeerID", &e.ZK_SetPeerID);
  Resolve(module, "ZK_InitBugHandler", &e.ZK_InitBugHandler);
  Resolve(module, "ZK_SetReportShowMode", &e.ZK_SetReportShowMode);
  Resolve(module, "ZK_AddCrashProcess", &e.ZK_AddCrashProcess);
  Resolve(module, "ZK_RemoveCrashProcess", &e.ZK_RemoveCrashProcess);
  Resolve(module, "ZK_SetAlwaysSendReport", &e.ZK_SetAlwaysSendReport);
  Resolve(module, "ZK_SetCustomInfo", &e.ZK_SetCustomInfo);
  Resolve(module, "ZK_SetContinueDefaultFilter", &e.ZK_SetContinueDefaultFilter);
  bound_ = true;
  return module;
}

int32_t BugHandlerBinding::ZK_SetBugReportRootDir(const char16_t* folder) const {
  return entries_.ZK_SetBugReportRootDir ? entries_.ZK_SetBugReportRootDir(folder) : 0;
}

int32_t BugHandlerBinding::ZK_SetPeerID(const char* peerId) const {
  return entries_.ZK_SetPeerID ? entries_.ZK_SetPeerID(peerId) : 0;
}

int32_t BugHandlerBinding::ZK_InitBugHandler(const char16_t* displayName, uintptr_t reserved1,
                                             uintptr_t reserved2, const char16_t* productKey,
                                             const char16_t* version) const {
  // Unlike the other wrappers, this one does not return 0 when unbound, so a caller can tell an
  // initialisation that never happened from a library result of 0.
  if (!entries_.ZK_InitBugHandler) return kBugHandlerNoInterface;
  return entries_.ZK_InitBugHandler(displayName, reserved1, reserved2, productKey, version);
}

int32_t BugHandlerBinding::ZK_SetReportShowMode(int32_t mode) const {
  return entries_.ZK_SetReportShowMode ? entries_.ZK_SetReportShowMode(mode) : 0;
}

int32_t BugHandlerBinding::ZK_SetAlwaysSendReport(int32_t flag) const {
  return entries_.ZK_SetAlwaysSendReport ? entries_.ZK_SetAlwaysSendReport(flag) : 0;
}

int32_t BugHandlerBinding::ZK_SetCustomInfo(const ZKCustomInfo* info) const {
  return entries_.ZK_SetCustomInfo ? entries_.ZK_SetCustomInfo(info) : 0;
}

BugHandlerBinding& ProcessBugHandler() {
  // Allocated once and never deleted, so the binding outlives every caller during process exit.
  static auto* binding = new BugHandlerBinding();
  return *binding;
}

std::string BugHandlerLibraryPath() {
  return platform::PathBesideExecutable("..\\ZKBugHandler.dll");
}

platform::ModuleHandle LoadBugHandlerLibrary() {
  return ProcessBugHandler().Load(BugHandlerLibraryPath());
}

const ZKCustomInfo* NewCustomInfo(const std::string& text) {
  // "hi" becomes the bytes 'h', 0, 'i', 0, so byteCount is 4 and no terminator follows.
  const std::string bytes = text::Utf16LeBytes(text::Utf8ToUtf16(text));
  // At least one byte is allocated. For empty text the byteCount of 0 tells the library to read
  // none of it.
  auto* buffer = new uint8_t[bytes.size() ? bytes.size() : 1];
  std::memcpy(buffer, bytes.data(), bytes.size());
  auto* info = new ZKCustomInfo{buffer, static_cast<uint32_t>(bytes.size()), 0};
  // Keeping the pointer leaves the record reachable after the caller has forgotten it.
  KeptCustomInfo().push_back(info);
  return info;
}
