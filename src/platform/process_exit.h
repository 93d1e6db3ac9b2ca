// TerminateProcess on the current process: ends it at once with the exit code, with
// no static destructors or at-exit handlers (other threads end with it).
#pragma once

namespace platform {

[[noreturn]] void TerminateCurrentProcessNow(int exitCode);
inline void TerminateCurrentProcess(int exitCode) { TerminateCurrentProcessNow(exitCode); }

}  // namespace platform
