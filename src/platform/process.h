// Processes of the system as the launcher sees them: a snapshot of the running
// processes, opening one, terminating it and waiting for one or many to end.
//
// How it is done here:
//   snapshot        every numeric folder of /proc: the parent id comes from
//                   /proc/<pid>/stat, the image name is the file name of the process's
//                   executable (/proc/<pid>/exe). That link is closed to us for processes
//                   of other users (and absent for kernel threads); their name then comes
//                   from argv[0] when it agrees with /proc/<pid>/comm (which the kernel
//                   sets from the executed file name, cut to 15 bytes), else from comm.
//                   Zombies are left out: they have ended and only wait to be reaped.
//   open            a pidfd (pidfd_open). It names the process itself, not its number,
//                   so a pid that is recycled after we opened it can never be hit.
//                   Opening "with all access" also means being allowed to signal it; a
//                   process of someone else fails with ERROR_ACCESS_DENIED.
//   terminate       SIGKILL through the pidfd (pidfd_send_signal). The exit code a
//                   Windows caller passes cannot be set from outside: the process ends
//                   "killed by signal 9".
//   wait            poll on pidfds, which become readable when the process ends. Any
//                   number of processes can be waited for together.
// A process ended by a crash or a kill looks like any other ended process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"

namespace platform {

uint32_t GetCurrentProcessId();

// One entry of a process snapshot.
struct ProcessEntry {
  uint32_t processId = 0;
  uint32_t parentProcessId = 0;
  std::string imageName;  // last path component of the executable, e.g. "Corvane.exe"
};

// The processes running now, in ascending id order. False (and no entries) when /proc
// cannot be read at all; processes that end while the snapshot is taken are skipped.
bool CreateProcessSnapshot(std::vector<ProcessEntry>* entries);

// Image names compare like Windows file names: ASCII letters without regard to case,
// every other byte exactly.
bool ImageNameEquals(std::string_view left, std::string_view right);

// OpenProcess with all access, not inheritable: a process handle (HandleKind::kProcess)
// or an invalid handle, with GetLastError():
//   ERROR_INVALID_PARAMETER  no such process (it has ended, or the id was never valid)
//   ERROR_ACCESS_DENIED      it exists but belongs to someone we may not signal
//   other                    out of descriptors or similar
Handle OpenProcess(uint32_t processId);

// The id of the process behind the handle; 0 when it has ended and been reaped or the
// handle is not a process handle.
uint32_t GetProcessId(const Handle& process);

// The image name of the process behind the handle, read as in the snapshot. False when
// the process has already been reaped (a recycled id is never read in its place).
bool GetProcessImageName(const Handle& process, std::string* imageName);

// Sends SIGKILL; exitCode cannot be delivered (see above). False when the process had
// already ended or may not be signalled (GetLastError says which), or the handle is
// not a process handle (ERROR_INVALID_HANDLE).
bool TerminateProcess(const Handle& process, uint32_t exitCode);

// WaitForMultipleObjects over process handles (one process: WaitForSingleObject of
// handle.h). Any number of processes, not just 64:
//   waitAll   WAIT_OBJECT_0 once every process has ended
//   any       WAIT_OBJECT_0 + i, i the lowest index of an ended process
//   WAIT_TIMEOUT after timeoutMs (INFINITE waits without limit; 0 only tests)
//   WAIT_FAILED (ERROR_INVALID_PARAMETER / ERROR_INVALID_HANDLE) for an empty list or
//   a handle that is not a process handle
uint32_t WaitForProcesses(std::span<const Handle> processes, bool waitAll, uint32_t timeoutMs);

}  // namespace platform
