#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/process_proc_fs.h"

namespace platform {
namespace {

// Called through syscall() so that the layer does not depend on the C library's
// wrappers being present.
int PidfdOpen(uint32_t processId) {
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0u));
}

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// Signal 0 checks for permission only: EPERM means a process we may not touch.
bool MaySignal(int pidfd) { return PidfdSendSignal(pidfd, 0) == 0 || errno != EPERM; }

uint32_t ErrorOfFailedOpen(int error) {
  // ESRCH: no such process; EINVAL: the number is a thread of another process, not a
  // process, which Windows also refuses as an invalid parameter.
  return error == ESRCH || error == EINVAL ? ERROR_INVALID_PARAMETER : ErrorFromErrno(error);
}

bool IsProcess(const Handle& handle) {
  return handle.valid() && handle.kind() == HandleKind::kProcess;
}

}  // namespace

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

Handle OpenProcess(uint32_t processId) {
  if (processId == 0 || processId > INT_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Handle();
  }
  // pidfds are always close-on-exec, so children we start never inherit them.
  Handle process = Handle::FromProcessFd(PidfdOpen(processId));
  if (!process) {
    SetLastError(ErrorOfFailedOpen(errno));
    return Handle();
  }
  if (!MaySignal(process.fd())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Handle();
  }
  return process;
}

uint32_t GetProcessId(const Handle& process) {
  if (!IsProcess(process)) return 0;
  // The kernel reports a pidfd's process as "Pid:\t<n>" (-1 once it has been reaped).
  std::string path = "/proc/self/fdinfo/" + std::to_string(process.fd());
  FILE* info = std::fopen(path.c_str(), "re");
  if (info == nullptr) return 0;
  char line[256];
  long long processId = 0;
  while (std::fgets(line, sizeof line, info) != nullptr) {
    if (std::sscanf(line, "Pid: %lld", &processId) == 1) break;
  }
  std::fclose(info);
  return processId > 0 && processId <= INT_MAX ? static_cast<uint32_t>(processId) : 0;
}

bool GetProcessImageName(const Handle& process, std::string* imageName) {
  imageName->clear();
  uint32_t processId = GetProcessId(process);
  if (processId == 0 || !proc_fs::ReadImageName(processId, imageName)) return false;
  // The number might have been reaped and recycled while we read; the pidfd knows.
  if (PidfdSendSignal(process.fd(), 0) != 0 && errno == ESRCH) {
    imageName->clear();
    return false;
  }
  return true;
}

bool TerminateProcess(const Handle& process, uint32_t /*exitCode*/) {
  if (!IsProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (PidfdSendSignal(process.fd(), SIGKILL) == 0) return true;
  // Windows refuses to terminate a process that has already ended with access denied.
  SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
  return false;
}

}  // namespace platform
