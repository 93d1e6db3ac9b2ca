// Modules are loaded with plain dlopen so that every load passes the executable's
// own dlopen (the load filter) like any other library's would.
#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

#include "platform/module_loader.h"

namespace platform {
namespace {

// Process-wide, like the Windows DLL directory: set at entry, read by any thread.
std::mutex& DllDirectoryLock() {
  static std::mutex lock;
  return lock;
}
std::string& DllDirectoryValue() {
  static std::string folder;
  return folder;
}

std::string DllDirectory() {
  std::lock_guard<std::mutex> guard(DllDirectoryLock());
  return DllDirectoryValue();
}

thread_local std::string lastModuleError;

bool IsBareName(const std::string& name) { return name.find('/') == std::string::npos; }

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// dlerror's text belongs to the thread and is gone once read; keep it for
// LastModuleError.
void RecordDlError(const std::string& fallback) {
  const char* text = ::dlerror();
  lastModuleError = text != nullptr ? text : fallback;
}

}  // namespace

bool SetDllDirectory(const std::string& folder) {
  std::string trimmed = folder;  // empty: back to dlopen's own search alone
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::lock_guard<std::mutex> guard(DllDirectoryLock());
  DllDirectoryValue() = trimmed;
  return true;
}

ModuleHandle LoadLibrary(const std::string& pathOrName) {
  if (pathOrName.empty()) {
    lastModuleError = "empty module name";
    return nullptr;
  }
  std::string target = pathOrName;
  if (IsBareName(pathOrName)) {
    std::string folder = DllDirectory();
    std::string candidate = folder + "/" + pathOrName;
    if (!folder.empty() && IsRegularFile(candidate)) target = candidate;
  }
  ::dlerror();  // a stale error must not be taken for this load's
  ModuleHandle module = ::dlopen(target.c_str(), RTLD_NOW);
  if (module == nullptr) RecordDlError("cannot load " + target);
  return module;
}

void* GetProcAddress(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) {
    lastModuleError = "no module or no entry name";
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(module, name);
  if (address == nullptr) RecordDlError(std::string("no entry ") + name);
  return address;
}

std::string LastModuleError() { return lastModuleError; }

}  // namespace platform
