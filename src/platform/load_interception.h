// Interception of library loads, our counterpart of detouring the system's loaders.
//
// Corvane.exe exports its own `dlopen` (load_interception_dlopen_main.cc, linked into
// the executable only), so every dlopen in the process comes here first: the
// launcher's own and that of any library it loaded. While interception is installed,
// each named load is put to the decision hook; an allowed load goes on to the real
// dlopen, a refused one never reaches the dynamic loader. Not installed, loads go
// straight through with one flag test.
#pragma once

namespace platform {

// Decides one load by the name exactly as the caller passed it (UTF-8). Runs on
// whatever thread loads a library, so it must only read shared state.
using LoadDecision = bool (*)(const char* name);

// Null lets every load through.
void SetLoadDecision(LoadDecision decision);

// True when this process's dlopen calls are routed through FilterDlopen, that is,
// when the executable exports its own dlopen. Test programs do not.
bool LoadInterceptionRouted();
// True when the real dlopen is there to pass allowed loads on to.
bool RealDlopenAvailable();

// Switches interception on: false when nothing is routed here or it is already on.
bool InstallLoadInterception();
// Switches it off: false when it was not on.
bool RemoveLoadInterception();
bool LoadInterceptionInstalled();

// What the exported dlopen does: FilterDlopen while installed, else the real dlopen.
// `caller` is an address inside the code that called dlopen: a name without a slash,
// or with "$ORIGIN" in it, is found as that library's own dlopen would find it (its
// search path, its folder). Null: as the executable's.
void* InterceptedDlopen(const char* file, int mode, const void* caller = nullptr);

// Puts a named load to the decision hook. A refused load returns null without
// touching errno or the thread's last error; dlerror() then names the refused file,
// so a caller never reads a stale error, or none, after a failed load. A null name
// (the program itself) and loads without a hook go through.
void* FilterDlopen(const char* file, int mode, const void* caller = nullptr);

}  // namespace platform
