#include "platform/load_interception.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <string>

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

void* InterceptedDlopen(const char* file, int mode) {
  if (g_installed.load(std::memory_order_acquire)) return FilterDlopen(file, mode);
  DlopenFunction real = RealDlopen();
  return real ? real(file, mode) : nullptr;
}

void* FilterDlopen(const char* file, int mode) {
  DlopenFunction real = RealDlopen();
  if (!real) return nullptr;
  const LoadDecision decision = g_decision.load(std::memory_order_acquire);
  if (file && decision && !decision(file)) return Refuse(file, mode, real);
  return real(file, mode);
}

}  // namespace platform
