// The mutexes that mark an instance: existence tests and the claims of a main instance.
#include "intake/instance_detection.h"

#include "logging/statements.h"
#include "platform/last_error.h"
#include "platform/mutex.h"

namespace {

enum class Presence { kAbsent, kPresent, kUnknown };

// A mutex that opens is there, and so is one of another user, which we may not open.
// One that could not be looked at (its namespace folder stayed locked) may or may not be.
Presence MutexPresence(const char* name) {
  if (platform::OpenMutex(0, /*inheritHandle=*/true, name)) return Presence::kPresent;
  switch (platform::GetLastError()) {
    case platform::ERROR_FILE_NOT_FOUND:
      return Presence::kAbsent;
    case platform::ERROR_ACCESS_DENIED:
      return Presence::kPresent;
    default:
      return Presence::kUnknown;
  }
}

// For the tests that keep a start from becoming a second main instance.
bool MutexMayExist(const char* name) { return MutexPresence(name) != Presence::kAbsent; }

// For the tests that lead to ending processes, which must rest on what was seen.
bool MutexSurelyExists(const char* name) { return MutexPresence(name) == Presence::kPresent; }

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
  return MutexMayExist(kShellMutexName) || MutexMayExist(kGlobalAppMutexName) ||
         MutexMayExist(kAppMutexName);
}

bool QuitMutexExists() { return MutexSurelyExists(kQuitMutexName); }

bool EngineMutexExists() { return MutexSurelyExists(kEngineMutexName); }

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

bool ClaimAppMutexesOnceReleased(InstanceMutexes* held, const ProbeWait& wait) {
  return !WaitUntil([held] { return !ClaimAppMutexes(held); }, wait, "ClaimAppMutexes",
                    "the application mutexes of an ending instance");
}

bool ClaimAppMutexesOnceReleased() {
  return ClaimAppMutexesOnceReleased(&ProcessInstanceMutexes(), ProbeWait());
}

void CreateEngineMutex(InstanceMutexes* held) {
  held->engine = platform::CreateMutex(/*initialOwner=*/true, std::string(kEngineMutexName));
  if (!held->engine) ZK_TRACE_ERROR_CODE("CreateEngineMutex", platform::GetLastError());
}

void CreateEngineMutex() { CreateEngineMutex(&ProcessInstanceMutexes()); }
