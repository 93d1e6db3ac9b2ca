// Lets a stand-in load libraries a test names, so tests can see what the launcher's
// load filter does to loads that a loaded library makes. CORVANE_PROBE_DLOPEN holds
// the names, separated by "|"; each is passed to dlopen as it stands and recorded as
//   LoadProbe <pid> dlopen <name> loaded|failed <dlerror text> errno_kept=0|1
// where errno_kept tells whether errno came back as it was before the call.
#pragma once

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/standin_record.h"

namespace load_probe {

inline void ProbeOne(const std::string& name) {
  constexpr int kMarker = 4242;  // no errno value of the loader's
  dlerror();                     // forget any earlier failure
  errno = kMarker;
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  const bool errnoKept = errno == kMarker;
  const char* error = handle ? nullptr : dlerror();
  standin::Record("LoadProbe", "dlopen",
                  {name, handle ? "loaded" : "failed", error ? error : "<no dlerror>",
                   errnoKept ? "errno_kept=1" : "errno_kept=0"});
}

inline void ProbeLoadsFromEnvironment() {
  const char* names = std::getenv("CORVANE_PROBE_DLOPEN");
  if (!names || !*names) return;
  const std::string list = names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find('|', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) ProbeOne(list.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace load_probe
