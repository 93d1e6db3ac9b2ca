// The mutexes that mark an instance: existence tests and the claims of a main instance.
#include "intake/instance_detection.h"

#include "logging/statements.h"
#include "platform/last_error.h"
#include "platform/mutex.h"

namespace {

// Another user's mutex, or one that cannot be opened for any other reason, still
// tells of a running instance: only "not found" means absent.
bool MutexExists(const char* name) {
  platform::Handle mutex = platform::OpenMutex(0, /*inheritHandle=*/true, name);
  if (mutex) return true;
  return platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND;
}

// Creates a mutex owned by this thread; *existed tells whether another holder had it.
platform::Handle CreateOwnedMutex(const char* name, bool* existed) {
  platform::Handle mutex = platform::CreateMutex(/*initialOwner=*/true, std::string(name));
  const uint32_t error = platform::GetLastError();
  *existed = mutex && error == platform::ERROR_ALREADY_EXISTS;
  if (!mutex) ZK_TRACE_ERROR_CODE("CreateOwnedMutex", error);
  return mutex;
}

void ReleaseAndClose(platform::Handle* mutex) {
  if (*mutex) platform::ReleaseMutex(*mutex);
  mutex->Reset();
}

// The main instance's mutexes stay with the process until it ends: their end (or
// abandonment at a crash) is what later starts see.
InstanceMutexes& ProcessInstanceMutexes() {
  static InstanceMutexes* mutexes = new InstanceMutexes();
  return *mutexes;
}

}  // namespace

bool AnyAppMutexExists() {
  return MutexExists(kShellMutexName) || MutexExists(kGlobalAppMutexName) ||
         MutexExists(kAppMutexName);
}

bool QuitMutexExists() { return MutexExists(kQuitMutexName); }

bool EngineMutexExists() { return MutexExists(kEngineMutexName); }

bool ClaimAppMutexes(InstanceMutexes* held) {
  // The shell component's mutex is only ever opened: whoever holds it is an instance.
  if (platform::OpenMutex(0, /*inheritHandle=*/true, kShellMutexName)) return true;

  bool globalExisted = false;
  bool appExisted = false;
  platform::Handle globalApp = CreateOwnedMutex(kGlobalAppMutexName, &globalExisted);
  platform::Handle app = CreateOwnedMutex(kAppMutexName, &appExisted);
  if (globalExisted || appExisted) {
    // Someone else holds one of them: this start must not hold the other either.
    ReleaseAndClose(&globalApp);
    ReleaseAndClose(&app);
    return true;
  }
  // A creation that failed outright (another user's mutex) is nobody's claim on us.
  held->globalApp = std::move(globalApp);
  held->app = std::move(app);
  return false;
}

bool ClaimAppMutexes() { return ClaimAppMutexes(&ProcessInstanceMutexes()); }

void CreateEngineMutex(InstanceMutexes* held) {
  held->engine = platform::CreateMutex(/*initialOwner=*/true, std::string(kEngineMutexName));
  if (!held->engine) ZK_TRACE_ERROR_CODE("CreateEngineMutex", platform::GetLastError());
}

void CreateEngineMutex() { CreateEngineMutex(&ProcessInstanceMutexes()); }
