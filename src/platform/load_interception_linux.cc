#include "platform/load_interception.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/last_error.h"

namespace platform {
namespace {

using DlopenFunction = void* (*)(const char*, int);

// Constant-initialised, so loads made by other libraries' static initialisers,
// before any code of ours ran, already see a defined state.
std::atomic<LoadDecision> g_decision{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<DlopenFunction> g_realDlopen{nullptr};

// The dlopen after this object in lookup order: the C library's (or a sanitizer's
// in front of it), never the executable's own export, which would recurse.
DlopenFunction RealDlopen() {
  DlopenFunction real = g_realDlopen.load(std::memory_order_acquire);
  if (!real) {
    real = reinterpret_cast<DlopenFunction>(dlsym(RTLD_NEXT, "dlopen"));
    g_realDlopen.store(real, std::memory_order_release);
  }
  return real;
}

// Refuses a load the way the loader reports a missing file, so dlerror() says which
// file it was and why. Nothing can be created under /proc/self, so the path never
// exists and the loader only fails its open.
void* Refuse(const char* file, int mode, DlopenFunction real) {
  const int savedErrno = errno;
  const uint32_t savedLastError = GetLastError();
  const std::string reason = std::string("/proc/self/refused by the load filter/") + file;
  void* handle = real(reason.c_str(), mode);
  if (handle) dlclose(handle);  // cannot happen; never hand out a handle for it
  errno = savedErrno;
  SetLastError(savedLastError);
  return nullptr;
}

// The folders the loader searches for the object's own loads, in its order.
std::vector<std::string> SearchPath(void* object) {
  Dl_serinfo size;
  if (dlinfo(object, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  std::unique_ptr<char[]> buffer(new char[size.dls_size]);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.get());
  if (dlinfo(object, RTLD_DI_SERINFOSIZE, info) != 0 ||
      dlinfo(object, RTLD_DI_SERINFO, info) != 0) {
    return {};
  }
  std::vector<std::string> folders;
  for (unsigned index = 0; index < info->dls_cnt; ++index) {
    folders.emplace_back(info->dls_serpath[index].dls_name);
  }
  return folders;
}

std::vector<std::string> ProgramSearchPath(DlopenFunction real) {
  void* program = real(nullptr, RTLD_LAZY);
  if (!program) return {};
  std::vector<std::string> folders = SearchPath(program);
  dlclose(program);
  return folders;
}

// A bare name as the loader would find it for the calling library: the first folder of
// its search path that holds the file. Empty when that folder is one the program
// searches as well (or none holds it), so the real dlopen finds the same file itself.
std::string FindOnCallersPath(link_map* caller, std::string_view name, DlopenFunction real) {
  const std::vector<std::string> programFolders = ProgramSearchPath(real);
  for (const std::string& folder : SearchPath(caller)) {
    const std::string path = folder + "/" + std::string(name);
    if (access(path.c_str(), F_OK) != 0) continue;
    const bool programSearchesIt =
        std::find(programFolders.begin(), programFolders.end(), folder) != programFolders.end();
    return programSearchesIt ? std::string() : path;
  }
  return std::string();
}

// "$ORIGIN" and "${ORIGIN}" stand for the folder of the calling library.
std::string WithCallersOrigin(link_map* caller, std::string name) {
  char origin[PATH_MAX] = {};
  if (dlinfo(caller, RTLD_DI_ORIGIN, origin) != 0) return std::string();
  for (std::string_view token : {"${ORIGIN}", "$ORIGIN"}) {
    for (size_t at = name.find(token); at != std::string::npos; at = name.find(token, at)) {
      name.replace(at, token.size(), origin);
      at += std::string_view(origin).size();
    }
  }
  return name;
}

// The loader resolves a name without a slash, and "$ORIGIN" in a name, for the object
// that calls dlopen; with every load passing through the executable's dlopen that
// would always be the executable. So such a name from a library is resolved here for
// that library, as its own dlopen would have. Empty: pass the name on as it is.
std::string ResolveForCaller(const char* file, const void* caller, DlopenFunction real) {
  if (!file || !caller) return std::string();
  const std::string_view name(file);
  const bool hasOrigin = name.find("$ORIGIN") != std::string_view::npos ||
                         name.find("${ORIGIN}") != std::string_view::npos;
  if (!hasOrigin && name.find('/') != std::string_view::npos) return std::string();
  Dl_info info;
  link_map* object = nullptr;
  if (dladdr1(caller, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 || !object ||
      !object->l_name || object->l_name[0] == '\0') {
    return std::string();  // unknown, or the executable itself: the real dlopen's own case
  }
  return hasOrigin ? WithCallersOrigin(object, std::string(name))
                   : FindOnCallersPath(object, name, real);
}

void* LoadForCaller(const char* file, int mode, const void* caller, DlopenFunction real) {
  const std::string resolved = ResolveForCaller(file, caller, real);
  return real(resolved.empty() ? file : resolved.c_str(), mode);
}

}  // namespace

void SetLoadDecision(LoadDecision decision) {
  g_decision.store(decision, std::memory_order_release);
}

bool LoadInterceptionRouted() {
  // Loads are routed here when the global lookup finds a dlopen other than the one
  // after ours: the executable's export.
  void* global = dlsym(RTLD_DEFAULT, "dlopen");
  return global && global != reinterpret_cast<void*>(RealDlopen());
}

bool RealDlopenAvailable() { return RealDlopen() != nullptr; }

bool InstallLoadInterception() {
  if (!RealDlopenAvailable() || !LoadInterceptionRouted()) return false;
  bool expected = false;
  return g_installed.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

bool RemoveLoadInterception() {
  bool expected = true;
  return g_installed.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
}

bool LoadInterceptionInstalled() { return g_installed.load(std::memory_order_acquire); }

void* InterceptedDlopen(const char* file, int mode, const void* caller) {
  if (g_installed.load(std::memory_order_acquire)) return FilterDlopen(file, mode, caller);
  DlopenFunction real = RealDlopen();
  return real ? LoadForCaller(file, mode, caller, real) : nullptr;
}

void* FilterDlopen(const char* file, int mode, const void* caller) {
  DlopenFunction real = RealDlopen();
  if (!real) return nullptr;
  const LoadDecision decision = g_decision.load(std::memory_order_acquire);
  if (file && decision && !decision(file)) return Refuse(file, mode, real);
  return LoadForCaller(file, mode, caller, real);
}

}  // namespace platform
