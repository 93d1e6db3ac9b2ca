// Named mutexes, events, sections and atoms: the results the launcher decides on, and
// the lifetime rule (an object lives while a live process holds it) across processes.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atom.h"
#include "platform/event.h"
#include "platform/file_mapping.h"
#include "platform/last_error.h"
#include "platform/mutex.h"
#include "platform/named_object.h"
#include "platform/namespace_dir.h"
#include "support/as_nobody.h"
#include "support/child_process.h"
#include "support/private_pid_namespace.h"
#include "support/role_process.h"
#include "support/wait_until.h"

namespace {

using namespace platform;
using test_support::IsolatedNamespace;
using test_support::RoleProcess;

class NamedObjectTest : public ::testing::Test {
 protected:
  IsolatedNamespace ns_;
};

// Any kind other than "mutex" or "event" gets a 4096-byte read-write section, which is how the
// "section" parameter is served. The mutex starts unowned, and the event is manual-reset and
// starts unset.
Handle CreateOfKind(const std::string& kind, const std::string& name) {
  if (kind == "mutex") return CreateMutex(false, name);
  if (kind == "event") return CreateEvent(true, false, name);
  return CreateFileMapping(PAGE_READWRITE, 4096, name);
}

Handle OpenOfKind(const std::string& kind, const std::string& name) {
  if (kind == "mutex") return OpenMutex(0, true, name);
  if (kind == "event") return OpenEvent(0, true, name);
  return OpenFileMapping(FILE_MAP_READ, false, name);
}

// Runs the same tests once for each kind listed in the instantiation below.
class EveryKindTest : public NamedObjectTest, public ::testing::WithParamInterface<const char*> {};

// Both creates return a usable handle; only GetLastError tells a new object (ERROR_SUCCESS) from
// one that already existed (ERROR_ALREADY_EXISTS).
TEST_P(EveryKindTest, SecondCreateReportsAlreadyExistsAndLastCloseFreesTheName) {
  const std::string kind = GetParam();
  Handle first = CreateOfKind(kind, "corvane6_app_mutex");
  ASSERT_TRUE(first);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Handle second = CreateOfKind(kind, "corvane6_app_mutex");
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(OpenOfKind(kind, "corvane6_app_mutex"));

  // Reset closes the handle. The object lives while any handle to it is open, so it must be freed
  // only when the second handle closes.
  first.Reset();
  EXPECT_TRUE(OpenOfKind(kind, "corvane6_app_mutex")) << "one handle still holds it";
  second.Reset();
  EXPECT_FALSE(OpenOfKind(kind, "corvane6_app_mutex"));
  // Once the last handle is gone, the name is unknown again, and the next create makes a fresh
  // object.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(CreateOfKind(kind, "corvane6_app_mutex"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_P(EveryKindTest, HolderKilledLeavesNothingBehind) {
  const std::string kind = GetParam();
  const std::string name = "Global\\corvane5_app_mutex";
  RoleProcess holder;
  // The "hold" role makes the object and prints "created" and then "holding"; reading both lines
  // ensures the object exists before it is opened here.
  ASSERT_TRUE(holder.Start("hold", {kind, name}));
  ASSERT_TRUE(holder.Expect("created"));
  ASSERT_TRUE(holder.Expect("holding"));
  EXPECT_TRUE(OpenOfKind(kind, name)) << "the holder's object is visible to others";

  // The holder is killed, so it cannot clean anything up itself; its object must still be gone.
  holder.Kill();
  EXPECT_FALSE(OpenOfKind(kind, name));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(CreateOfKind(kind, name));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a crashed holder must never block a start";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKindTest, ::testing::Values("mutex", "event", "section"));

// A missing object of each kind gives ERROR_FILE_NOT_FOUND, the result that existence checks rely
// on.
TEST_F(NamedObjectTest, OpenOfMissingObjectIsFileNotFound) {
  EXPECT_FALSE(OpenMutex(0, true, "corvane7_mutex_quit"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(OpenEvent(0, false, "Global\\Corvane_EV_EVNET"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(OpenFileMapping(FILE_MAP_READ, false, "zk_mailbox"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A name held by one kind is refused to another kind with ERROR_INVALID_HANDLE, not reported as
// missing, whether creating or opening.
TEST_F(NamedObjectTest, NameOfAnotherKindIsRefusedWithInvalidHandle) {
  Handle mutex = CreateMutex(false, "shared-name");
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(CreateEvent(false, false, "shared-name"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(OpenFileMapping(FILE_MAP_READ, false, "shared-name"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedObjectTest, GlobalAndLocalNamesAreSeparateNamespaces) {
  Handle local = CreateMutex(false, "corvane5_app_mutex");
  Handle global = CreateMutex(false, "Global\\corvane5_app_mutex");
  ASSERT_TRUE(global);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(OpenMutex(0, false, "Local\\corvane5_app_mutex")) << "Local\\ is the per-user one";
  std::string machine;
  ASSERT_TRUE(MachineNamespaceDir(&machine));
  EXPECT_TRUE(std::filesystem::exists(machine + "/objects/corvane5_app_mutex"));
}

// "/" and leading dots are escaped, so a name can neither leave the objects folder nor land on the
// folder's own .lock file. The same escaped name is found again on open.
TEST_F(NamedObjectTest, NamesCannotEscapeTheNamespaceFolder) {
  Handle handle = CreateMutex(false, "../../outside/.hidden");
  ASSERT_TRUE(handle);
  std::string user;
  ASSERT_TRUE(UserNamespaceDir(&user));
  EXPECT_TRUE(
      std::filesystem::exists(user + "/objects/" + EscapeObjectName("../../outside/.hidden")));
  EXPECT_EQ(EscapeObjectName("../a/.b").find('/'), std::string::npos);
  EXPECT_NE(EscapeObjectName(".lock"), ".lock");
  EXPECT_TRUE(OpenMutex(0, false, "../../outside/.hidden"));
}

// The section's backing file must be readable and writable by its owner only: mode 0600.
TEST_F(NamedObjectTest, ObjectFilesAreReadableByTheirOwnerOnly) {
  Handle section = CreateFileMapping(PAGE_READWRITE, 20480, "Global\\zk_mailbox");
  std::string machine;
  ASSERT_TRUE(MachineNamespaceDir(&machine));
  struct stat info;
  ASSERT_EQ(stat((machine + "/objects/zk_mailbox").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NamedObjectTest, LockOfAMachineWideFolderIsOpenToAllWhateverTheUmask) {
  // A umask of 077 would take every bit from group and others. It is restored right after the
  // create, so it affects this call only.
  const mode_t saved = umask(077);
  Handle mutex = CreateMutex(false, "Global\\corvane5_app_mutex");
  umask(saved);
  ASSERT_TRUE(mutex);
  std::string machine;
  ASSERT_TRUE(MachineNamespaceDir(&machine));
  struct stat info;
  ASSERT_EQ(stat((machine + "/objects/.lock").c_str(), &info), 0);
  // 0666 rather than the 0600 of object files, since every user who makes machine-wide objects
  // must be able to open the lock.
  EXPECT_EQ(info.st_mode & 0777, 0666u) << "other users take the same lock";
}

// A maker killed between mkdir and chmod leaves its folder with the mode the umask gave
// it; the next call of that user must not be refused for ever.
TEST_F(NamedObjectTest, NamespaceFolderLeftNarrowByAKilledMakerIsRepairedByItsOwner) {
  // The machine-wide folder must be left world-writable with the sticky bit (01777); the per-user
  // one open to its owner only (0700).
  struct Case {
    const char* objectName;
    std::string folder;
    mode_t leftMode;
    mode_t wantedMode;
  };
  const Case cases[] = {
      {"Global\\corvane5_app_mutex", ns_.root() + "/tmp/corvane-global", 0700, 01777},
      {"corvane5_shell_mutex", ns_.root() + "/run/corvane", 0500, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_EQ(mkdir(c.folder.c_str(), c.leftMode), 0);
    // mkdir's mode is reduced by the umask, so chmod sets exactly the narrow mode that a killed
    // maker would have left.
    ASSERT_EQ(chmod(c.folder.c_str(), c.leftMode), 0);
    EXPECT_TRUE(CreateMutex(false, c.objectName));
    struct stat info;
    ASSERT_EQ(stat(c.folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.wantedMode);
  }
}

// A per-user folder that another user owns, or that others may enter, could be changed
// under us at any time: objects, windows and atoms are refused rather than put there.
TEST_F(NamedObjectTest, PerUserFolderThatIsNotOursAloneIsRefused) {
  // chown to another user needs root, so the first case cannot be built otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {
      {"owned by another user", test_support::kNobody, 0700},
      {"open to the group", geteuid(), 0750},
      {"open to everybody", geteuid(), 0777},
  };
  const std::string folder = ns_.root() + "/run/corvane";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mkdir(folder.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    // A group id of -1 leaves the folder's group unchanged; only the owner changes.
    ASSERT_EQ(chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(CreateMutex(false, "corvane5_shell_mutex"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Atoms are refused too, with the same error, when the per-user folder fails this check.
    EXPECT_EQ(GlobalAddAtom("NorVik_marker"), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Removed after each case, so the next case's mkdir starts on an empty path.
    std::filesystem::remove_all(folder);
  }
}

// Kernel objects know no umask. A start whose umask takes its own read or write bits
// must leave neither its objects nor the files of a holder killed under that umask closed
// to the starts that follow; root, whom file modes do not bind, would never notice.
TEST_F(NamedObjectTest, ObjectsMadeUnderAnyUmaskStayOpenToTheirOwner) {
  // The folder is one that the nobody user can write to. RunAsNobody runs the lambda as that user,
  // and returns nullopt when it cannot switch users.
  const std::string home = test_support::NobodysFolderIn(ns_.root());
  ASSERT_FALSE(home.empty());
  const std::optional<std::string> failures = test_support::RunAsNobody([&] {
    // Both variables point at nobody's folder, so objects of both scopes are made where this user
    // may write.
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("TMPDIR", home.c_str(), 1);
    std::string failed;
    // 0277 takes the owner's own write bit; 0777 takes every bit.
    for (const char* mask : {"0277", "0777"}) {
      umask(static_cast<mode_t>(std::stoul(mask, nullptr, 8)));
      for (const std::string kind : {"mutex", "event", "section"}) {
        for (const std::string scope : {"", "Global\\"}) {
          const std::string name = scope + kind + mask;
          Handle made = CreateOfKind(kind, name);
          // The object must be reopenable while the handle that made it is still held, whatever
          // the umask took.
          if (!made || !OpenOfKind(kind, name)) failed += name + " not reopened; ";
        }
      }
      const std::string atom = std::string("atom") + mask;
      const ATOM added = GlobalAddAtom(atom);
      if (added == 0 || GlobalFindAtom(atom) != added) failed += atom + " not found; ";
      // The file of a holder killed under that umask, with the mode it gave.
      const std::string leftover = home + "/corvane/objects/left" + mask;
      // umask(0) returns the mask in force, so the file gets the mode that mask gives: 0666 &
      // ~0277 = 0400, or 0666 & ~0777 = 0. That leaves a file its own owner cannot write.
      close(open(leftover.c_str(), O_CREAT | O_WRONLY, 0666 & ~umask(0)));
      // A create with that leftover's name must replace it, not fail on a file it cannot open.
      if (!CreateMutex(false, std::string("left") + mask)) {
        failed += std::string("leftover under ") + mask + " not replaced; ";
      }
    }
    return failed;
  });
  if (!failures) GTEST_SKIP() << "needs root to run as a user whom file modes bind";
  EXPECT_EQ(*failures, "");
}

TEST_F(NamedObjectTest, ObjectOfAnotherUserIsAccessDeniedUntilItsHolderIsGone) {
  // Root is needed to start the holder as another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a holder as another user";
  // Let the other user reach the machine-wide namespace inside our temporary folder.
  CreateMutex(false, "Global\\warm-up");
  chmod(ns_.root().c_str(), 0755);
  RoleProcess holder;
  ASSERT_TRUE(holder.Start("hold-as-nobody", {"mutex", "Global\\corvane5_app_mutex"}));
  ASSERT_TRUE(holder.Expect("created"));

  // The other user's live object cannot be opened, so both create and open fail with
  // ERROR_ACCESS_DENIED rather than ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(CreateMutex(true, "Global\\corvane5_app_mutex"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(OpenMutex(0, true, "Global\\corvane5_app_mutex"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "existence tests count this as existing";

  holder.Kill();
  // Once that holder is dead, its file is treated as a leftover, and the create succeeds as a new
  // object.
  EXPECT_TRUE(CreateMutex(true, "Global\\corvane5_app_mutex"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the dead holder's leftover is removed";
}

// Every user may make objects in the machine-wide namespace, so each of its folders
// must keep others from removing or renaming what is not theirs: with its mutex file
// gone, a second start would take itself for the only one.
TEST_F(NamedObjectTest, MachineWideObjectCannotBeRemovedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Handle mutex = CreateMutex(false, "Global\\corvane5_app_mutex");
  ASSERT_TRUE(mutex);
  // The root and tmp folders are opened to 0755 so that the other user can reach the files; only
  // the object folder's own mode should stop the removal.
  chmod(ns_.root().c_str(), 0755);
  chmod((ns_.root() + "/tmp").c_str(), 0755);
  std::vector<std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(ns_.root() + "/tmp/corvane-global")) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  ASSERT_FALSE(files.empty());
  // Each unlink that succeeds is listed. The sticky bit of the 01777 machine folder is what must
  // keep every one of them in place.
  const std::optional<std::string> failure = test_support::RunAsNobody([&] {
    std::string removed;
    for (const std::string& file : files) {
      if (unlink(file.c_str()) == 0) removed += file + " ";
    }
    return removed;
  });
  if (!failure) GTEST_SKIP() << "cannot change user";
  EXPECT_EQ(*failure, "") << "removed by another user";
  EXPECT_TRUE(OpenMutex(0, true, "Global\\corvane5_app_mutex"));
}

// Creation on a full file system fails; the first write into a new object must not
// be where the process learns of it, by SIGBUS.
TEST_F(NamedObjectTest, FullFileSystemFailsCreationInsteadOfKillingTheProcess) {
  const std::string full = ns_.root() + "/full";
  ASSERT_TRUE(std::filesystem::create_directories(full));
  // The body runs in a private pid namespace, so that the tmpfs mount needs no cleanup outside it.
  const std::optional<std::string> failure = test_support::RunInPrivatePidNamespace([&] {
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return "no tmpfs";
    const int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const char block[4096] = {};
    // Writes 4 KiB blocks until write stops returning a positive count, so the 64 KiB file system
    // has no room left.
    while (write(filler, block, sizeof block) > 0) {
    }
    close(filler);
    // Both scopes are pointed into the full file system, so every kind of object must be made
    // there.
    setenv("TMPDIR", full.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", full.c_str(), 1);
    if (CreateMutex(true, "Global\full_file_system")) return "a mutex was created";
    if (CreateEvent(true, false, "full_file_system")) return "an event was created";
    if (CreateFileMapping(PAGE_READWRITE, 20480, "full_file_system"))
      return "a section was created";
    return "";
  });
  if (!failure) GTEST_SKIP() << "needs root to mount a small file system";
  EXPECT_EQ(*failure, "");
}

// Created owned, the mutex is taken a second time by the same thread, so it now needs two
// releases.
TEST_F(NamedObjectTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  Handle mutex = CreateMutex(true, "corvane11_engine");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner may take it again";
  std::thread other([&] {
    // Another thread can neither take the mutex nor release it; the release fails with
    // ERROR_NOT_OWNER.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  other.join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  // A third release fails, because the two takes have already been released.
  EXPECT_FALSE(ReleaseMutex(mutex));
  std::thread taker([&] {
    // Fully released, the mutex can be taken by any thread.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  taker.join();
}

TEST_F(NamedObjectTest, ExistingMutexIsOpenedWithoutTakingOwnership) {
  Handle first = CreateMutex(false, "corvane6_app_mutex");
  std::thread other([] {
    Handle second = CreateMutex(true, "corvane6_app_mutex");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Asking for initial ownership of an existing mutex grants none, so this thread owns nothing
    // to release.
    EXPECT_FALSE(ReleaseMutex(second)) << "initial ownership is ignored for an existing mutex";
  });
  other.join();
}

TEST_F(NamedObjectTest, MutexOfKilledOwnerIsAbandonedToTheNextWaiter) {
  RoleProcess owner;
  // In the "owned-mutex" form, the hold role owns the mutex, then prints "holding".
  ASSERT_TRUE(owner.Start("hold", {"owned-mutex", "corvane11_engine"}));
  ASSERT_TRUE(owner.Expect("holding"));
  Handle mutex = OpenMutex(SYNCHRONIZE, false, "corvane11_engine");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  owner.Kill();
  // The owner died holding the mutex. The next wait gets it but returns WAIT_ABANDONED, and that
  // waiter now owns it, as the release shows.
  EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(NamedObjectTest, WaiterWakesWhenAnotherProcessReleasesTheMutex) {
  RoleProcess owner;
  ASSERT_TRUE(owner.Start("hold", {"owned-mutex", "m"}));
  ASSERT_TRUE(owner.Expect("holding"));
  Handle mutex = OpenMutex(SYNCHRONIZE, false, "m");
  // 0xFFFF is no wait result, so it marks a wait that has not returned yet.
  std::atomic<uint32_t> result{0xFFFF};
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, 10000);
    if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
  });
  // The hold role releases the mutex on "release" and prints "done". That wakes the waiter, which
  // is blocked in another process's object.
  owner.WriteLine("release");
  EXPECT_TRUE(owner.Expect("done"));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(NamedObjectTest, AutoResetEventReleasesOneWaitPerSet) {
  Handle event = CreateEvent(false, false, std::nullopt);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  SetEvent(event);
  // The event holds a single set state and no count, so only one wait gets through.
  SetEvent(event);  // setting a set event changes nothing
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(NamedObjectTest, ManualResetEventStaysSetUntilReset) {
  Handle event = CreateEvent(true, true, std::nullopt);
  // A manual-reset event is not cleared by a successful wait; every wait passes until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

// Setting a manual-reset event releases every waiter, also those already asleep in it.
TEST_F(NamedObjectTest, ManualResetEventReleasesEveryWaiterAsleepInIt) {
  // The handle, the counter and the thread ids are shared_ptr-owned, since the detached threads
  // may outlive this test body.
  auto event = std::make_shared<Handle>(CreateEvent(true, false, std::nullopt));
  ASSERT_TRUE(*event);
  constexpr int kWaiters = 3;
  auto released = std::make_shared<std::atomic<int>>(0);
  // Each entry stays 0 until its waiter stores its thread id.
  auto asleep = std::make_shared<std::vector<std::atomic<pid_t>>>(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    // Detached, so that a waiter left asleep fails the test instead of holding it up.
    std::thread([event, released, asleep, i] {
      (*asleep)[i] = gettid();
      if (WaitForSingleObject(*event, INFINITE) == WAIT_OBJECT_0) ++*released;
    }).detach();
  }
  // Each waiter is in its futex wait (system call 202) before the event is set.
  auto inFutexWait = [](pid_t thread) {
    // The first field of this file is the number of the system call the thread is blocked in. A
    // thread id of 0 means that waiter has not started, so it is not yet asleep.
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    int number = -1;
    return thread != 0 && call >> number && number == SYS_futex;
  };
  ASSERT_TRUE(test_support::WaitUntil([&] {
    for (const auto& thread : *asleep) {
      if (!inFutexWait(thread.load())) return false;
    }
    return true;
  }));
  // A single set must wake all three waiters, even though each was already blocked before the set.
  EXPECT_TRUE(SetEvent(*event));
  EXPECT_TRUE(test_support::WaitUntil([&] { return released->load() == kWaiters; }))
      << released->load() << " of " << kWaiters << " waiters released";
}

TEST_F(NamedObjectTest, AutoResetEventSetOnceWakesExactlyOneOfTwoWaiters) {
  Handle event = CreateEvent(false, false, std::nullopt);
  std::atomic<int> woken{0};
  // Each wait is bounded at 3000 ms, so a waiter that is never woken still ends and can be joined.
  auto wait = [&] {
    if (WaitForSingleObject(event, 3000) == WAIT_OBJECT_0) ++woken;
  };
  std::thread a(wait), b(wait);
  SetEvent(event);
  // One of the two is released by the set; the other by this second set, so both end.
  while (woken.load() == 0) std::this_thread::yield();
  EXPECT_EQ(woken.load(), 1);
  SetEvent(event);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

// A bounded wait ends at its bound when nothing comes: for an event nobody sets and for
// a mutex whose owner lives on without letting go.
TEST_F(NamedObjectTest, WaitForWhatNeverComesEndsAtItsBound) {
  struct Case {
    const char* what;
    std::shared_ptr<Handle> object;
  };
  // The mutex is owned by this thread; the wait runs on another thread, which the mutex must not
  // let in.
  const Case cases[] = {
      {"event never set", std::make_shared<Handle>(CreateEvent(true, false, std::nullopt))},
      {"mutex owned by this thread", std::make_shared<Handle>(CreateMutex(true, std::nullopt))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(*c.object);
    // On a thread of its own, so that a wait that never ends fails the test instead of
    // holding it up.
    auto result = std::make_shared<std::atomic<uint32_t>>(0xFFFF);
    std::thread([result, object = c.object] {
      *result = WaitForSingleObject(*object, 50);
    }).detach();
    EXPECT_TRUE(test_support::WaitUntil([&] { return result->load() != 0xFFFF; }))
        << "the wait outlived its bound";
    EXPECT_EQ(result->load(), WAIT_TIMEOUT);
  }
}

TEST_F(NamedObjectTest, EventSetInAnotherProcessWakesTheWaiter) {
  RoleProcess companion;
  ASSERT_TRUE(companion.Start("hold", {"event", "Global\\Corvane_EV_EVNET"}));
  ASSERT_TRUE(companion.Expect("created"));
  Handle event = CreateEvent(false, false, "Global\\Corvane_EV_EVNET");
  ASSERT_TRUE(event);
  // ERROR_ALREADY_EXISTS shows that this create opened the companion's event rather than making a
  // second one.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  std::atomic<uint32_t> result{0xFFFF};
  std::thread waiter([&] { result = WaitForSingleObject(event, 10000); });
  // The companion sets the event on "set" and prints "done". The waiter is bounded at 10000 ms, so
  // a lost wake-up fails the test rather than hanging it.
  companion.WriteLine("set");
  EXPECT_TRUE(companion.Expect("done"));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(NamedObjectTest, SectionCreatorSeesZerosAndOpenerSeesTheContent) {
  Handle created = CreateFileMapping(PAGE_READWRITE, 20480, "zk_mailbox");
  ASSERT_TRUE(created);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  MappedView view = MapViewOfFile(created, FILE_MAP_ALL_ACCESS, 0, 0);
  ASSERT_EQ(view.size(), 20480u);
  for (size_t i = 0; i < view.size(); ++i) ASSERT_EQ(view.data()[i], 0) << i;
  // "tail" goes into the last 10 bytes (20470 to 20473), to show that the whole 20480 bytes are
  // shared, not just the first page.
  memcpy(view.data() + 20470, "tail", 4);

  // A create of an existing section with a smaller size just opens it; the size asked for is
  // ignored.
  Handle opened = CreateFileMapping(PAGE_READWRITE, 8192, "zk_mailbox");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(FileMappingSize(opened), 20480u) << "an existing section keeps its size";
  MappedView second = MapViewOfFile(opened, FILE_MAP_READ, 0, 0);
  EXPECT_EQ(memcmp(second.data() + 20470, "tail", 4), 0);
}

// The third argument is the offset and the fourth the size, where 0 means up to the end.
TEST_F(NamedObjectTest, ViewOutsideTheSectionIsRefused) {
  Handle section = CreateFileMapping(PAGE_READWRITE, 100, std::nullopt);
  // 101 bytes from offset 0 would go one byte past the 100-byte section.
  EXPECT_FALSE(MapViewOfFile(section, FILE_MAP_READ, 0, 101));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // From offset 100, nothing is left to map.
  EXPECT_FALSE(MapViewOfFile(section, FILE_MAP_READ, 100, 0));
  MappedView tail = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 96, 0);
  // From offset 96, the rest of the section is 100 - 96 = 4 bytes.
  EXPECT_EQ(tail.size(), 4u);
}

TEST_F(NamedObjectTest, ViewKeepsTheSectionAliveAfterItsHandleCloses) {
  Handle section = CreateFileMapping(PAGE_READWRITE, 64, "zk_mailbox");
  MappedView view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0);
  // With the handle closed, the mapped view alone keeps the name alive; the name goes only with
  // the unmap.
  section.Reset();
  EXPECT_TRUE(OpenFileMapping(FILE_MAP_READ, false, "zk_mailbox"));
  view.Unmap();
  EXPECT_FALSE(OpenFileMapping(FILE_MAP_READ, false, "zk_mailbox"));
}

// A program started from the process (a library loaded into it may start its own) must
// not inherit what holds an object: the mailbox section would outlive the instance that
// made it, and a later start would hand its link to nobody.
TEST_F(NamedObjectTest, ProgramStartedWhileAViewIsMappedDoesNotKeepTheSectionAlive) {
  Handle section = CreateFileMapping(PAGE_READWRITE, 64, "zk_mailbox");
  ASSERT_TRUE(section);
  MappedView view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0);
  ASSERT_TRUE(view.data());
  // Started while the section is open and mapped, the child would hold copies of both if they were
  // passed on to it.
  test_support::ChildProcess child;  // killed and reaped at the end
  ASSERT_TRUE(child.Start("/bin/sleep", {"/bin/sleep", "60"}));
  view.Unmap();
  section.Reset();
  // Until its start is through, the child still holds copies of every descriptor.
  EXPECT_TRUE(test_support::WaitUntil([] {
    // The poll is retried, because the section may be seen until the child has finished starting.
    return !OpenFileMapping(FILE_MAP_READ, false, "zk_mailbox");
  })) << "the section lives on in the started program";
}

TEST_F(NamedObjectTest, SectionContentIsSharedBetweenProcesses) {
  RoleProcess writer;
  // The hold role puts the given text into the section, prints "holding", and on "read" prints
  // what the section holds then.
  ASSERT_TRUE(writer.Start("hold", {"section", "zk_mailbox", "from the first start"}));
  ASSERT_TRUE(writer.Expect("holding"));
  Handle section = OpenFileMapping(FILE_MAP_ALL_ACCESS, false, "zk_mailbox");
  ASSERT_TRUE(section);
  MappedView view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(view.data()), "from the first start");
  // The second text is shorter than the first, and strcpy ends it with its own terminator, so the
  // writer reads exactly this text.
  strcpy(reinterpret_cast<char*>(view.data()), "from a later start");
  writer.WriteLine("read");
  EXPECT_TRUE(writer.Expect("from a later start"));
}

// Eight threads create the same section at once. Every one must get a handle, but only one may see
// ERROR_SUCCESS; all the others must have opened that object.
TEST_F(NamedObjectTest, RacingCreatorsGetExactlyOneCreated) {
  constexpr int kRacers = 8;
  std::atomic<int> created{0};
  std::vector<Handle> handles(kRacers);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&, i] {
      handles[i] = CreateFileMapping(PAGE_READWRITE, 20480, "zk_mailbox");
      if (handles[i] && GetLastError() == ERROR_SUCCESS) ++created;
    });
  }
  for (std::thread& racer : racers) racer.join();
  EXPECT_EQ(created.load(), 1);
  for (const Handle& handle : handles) EXPECT_TRUE(handle);
}

TEST_F(NamedObjectTest, AtomsAreFoundCaseInsensitivelyAndCountedPerAddition) {
  const std::string marker = "NorVik_{7F9F4EF5-9FBA-45F2-A3E1-63EB66E1AA3B}";
  EXPECT_EQ(GlobalFindAtom(marker), 0);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ATOM atom = GlobalAddAtom(marker);
  // Atoms from 0xC000 up are string atoms; an atom below that range would mean the name was not
  // stored as a string.
  ASSERT_GE(atom, 0xC000);
  // Finding ignores case, so a name that differs only in case gives the same atom.
  EXPECT_EQ(GlobalFindAtom("norvik_{7f9f4ef5-9fba-45f2-a3e1-63eb66e1aa3b}"), atom);
  // Adding an existing name returns its atom and adds a reference. That is why it takes two
  // deletes, each returning 0, before the name can no longer be found.
  EXPECT_EQ(GlobalAddAtom(marker), atom);
  EXPECT_NE(GlobalAddAtom("another"), atom);
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalFindAtom(marker), atom) << "one reference is left";
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalFindAtom(marker), 0);
}

TEST_F(NamedObjectTest, AtomOutlivesTheProcessThatAddedIt) {
  // The marker of a first start stays for the logon session, crash or not.
  RoleProcess adder;
  // The add-atom role adds the name and prints "added". It is then killed without deleting the
  // atom.
  ASSERT_TRUE(adder.Start("add-atom", {"NorVik_marker"}));
  ASSERT_TRUE(adder.Expect("added"));
  adder.Kill();
  EXPECT_NE(GlobalFindAtom("NorVik_marker"), 0);
}

// Builds a name from many copies of one multi-byte character, to reach the limits in UTF-16 units.
std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Limits count UTF-16 units, as Windows does; escaping can triple a name's bytes and
// CJK text takes three bytes a character, yet every name within the limit is taken.
struct NameLimitCase {
  std::string name;
  bool taken;
};

TEST_F(NamedObjectTest, AtomNamesUpToTheLimitAreTakenAndOthersRefused) {
  // The atom limit is 255 UTF-16 units. 255 three-byte characters take 765 bytes but 255 units, so
  // they are taken. Each four-byte character needs two units, so 127 of them take 254 units and
  // are taken, while 128 take 256 and are refused. An empty name is refused.
  const NameLimitCase cases[] = {
      {std::string(255, 'a'), true},
      {std::string(255, ' '), true},
      {Repeated("\xE4\xB8\xAD", 255), true},
      {Repeated("\xF0\x9F\x98\x80", 127), true},
      {std::string(256, 'a'), false},
      {Repeated("\xE4\xB8\xAD", 256), false},
      {Repeated("\xF0\x9F\x98\x80", 128), false},
      {"", false},
  };
  for (const NameLimitCase& c : cases) {
    const ATOM atom = GlobalAddAtom(c.name);
    if (c.taken) {
      EXPECT_GE(atom, 0xC000) << c.name;
      EXPECT_EQ(GlobalFindAtom(c.name), atom) << c.name;
    } else {
      EXPECT_EQ(atom, 0) << c.name;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
    }
  }
  // Long names that differ only at their end are different atoms.
  const ATOM first = GlobalAddAtom(std::string(254, ' ') + "1");
  const ATOM second = GlobalAddAtom(std::string(254, ' ') + "2");
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_NE(first, second);
}

TEST_F(NamedObjectTest, ObjectNamesUpToTheLimitAreTakenAndOthersRefused) {
  const NameLimitCase cases[] = {
      {std::string(260, 'a'), true},
      {std::string(260, ' '), true},
      {"Global\\" + Repeated("\xE4\xB8\xAD", 260), true},
      {std::string(261, 'a'), false},
      {Repeated("\xE4\xB8\xAD", 261), false},
  };
  for (const NameLimitCase& c : cases) {
    Handle made = CreateMutex(false, c.name);
    if (c.taken) {
      EXPECT_TRUE(made) << c.name;
      EXPECT_TRUE(OpenMutex(0, false, c.name)) << c.name;
    } else {
      EXPECT_FALSE(made) << c.name;
      EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE) << c.name;
    }
  }
  // Long names that differ only at their end are different objects.
  Handle first = CreateMutex(false, std::string(259, ' ') + "1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(OpenMutex(0, false, std::string(259, ' ') + "2"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
