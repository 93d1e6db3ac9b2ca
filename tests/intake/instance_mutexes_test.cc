// The mutexes that mark an instance, the claims of a main instance, and the bounded
// probing wait.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "instance_test_support.h"
#include "intake/instance_detection.h"
#include "intake/instance_detection_wait.h"
#include "platform/mutex.h"

namespace {

using instance_test::FakeWaitClock;
using instance_test::InstanceTest;

class InstanceMutexesTest : public InstanceTest {
 protected:
  platform::Handle Hold(const char* name) {
    return platform::CreateMutex(/*initialOwner=*/true, std::string(name));
  }
  static bool Exists(const char* name) {
    return static_cast<bool>(platform::OpenMutex(0, false, name));
  }
};

TEST_F(InstanceMutexesTest, ExistenceTestsSeeOnlyTheirOwnMutexes) {
  struct Case {
    const char* held;
    bool anyApp;
    bool quit;
    bool engine;
  };
  const Case cases[] = {
      {nullptr, false, false, false},
      {kShellMutexName, true, false, false},
      {kGlobalAppMutexName, true, false, false},
      {kAppMutexName, true, false, false},
      {kQuitMutexName, false, true, false},
      {kEngineMutexName, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held ? c.held : "nothing held");
    platform::Handle held = c.held ? Hold(c.held) : platform::Handle();
    EXPECT_EQ(AnyAppMutexExists(), c.anyApp);
    EXPECT_EQ(QuitMutexExists(), c.quit);
    EXPECT_EQ(EngineMutexExists(), c.engine);
  }
}

TEST_F(InstanceMutexesTest, ClaimEndsTheStartWhenAnyApplicationMutexIsHeldElsewhere) {
  struct Case {
    const char* heldElsewhere;
    bool anotherInstance;
  };
  const Case cases[] = {
      {nullptr, false},
      {kShellMutexName, true},
      {kGlobalAppMutexName, true},
      {kAppMutexName, true},
      // Neither the quit nor the engine mutex is an application mutex.
      {kQuitMutexName, false},
      {kEngineMutexName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heldElsewhere ? c.heldElsewhere : "nothing held");
    platform::Handle elsewhere = c.heldElsewhere ? Hold(c.heldElsewhere) : platform::Handle();
    InstanceMutexes claimed;
    EXPECT_EQ(ClaimAppMutexes(&claimed), c.anotherInstance);
    // Ending the start leaves this process holding neither mutex.
    EXPECT_EQ(static_cast<bool>(claimed.globalApp), !c.anotherInstance);
    EXPECT_EQ(static_cast<bool>(claimed.app), !c.anotherInstance);
    elsewhere.Reset();
    claimed = InstanceMutexes();
    EXPECT_FALSE(AnyAppMutexExists()) << "a mutex was left behind";
  }
}

TEST_F(InstanceMutexesTest, SecondClaimSeesTheFirstAndTheEndOfTheFirstFreesTheNames) {
  InstanceMutexes first;
  ASSERT_FALSE(ClaimAppMutexes(&first));
  InstanceMutexes second;
  EXPECT_TRUE(ClaimAppMutexes(&second));
  first = InstanceMutexes();
  EXPECT_FALSE(ClaimAppMutexes(&second));
}

// An instance on its way out still holds the application mutexes for a moment after its
// mailbox went: a start that took the mailbox waits for them rather than end.
TEST_F(InstanceMutexesTest, ClaimAfterTakingTheMailboxWaitsForAnEndingInstanceUpToTheBound) {
  struct Case {
    int releasedAfterPauses;  // -1: never
    bool anotherInstance;
    int pauses;
  };
  const Case cases[] = {
      {0, false, 0},   // nobody holds them: no pause
      {3, false, 3},   // the ending instance lets go during the wait
      {-1, true, 10},  // it never does: the start ends at the bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.releasedAfterPauses);
    // The mutexes as the ending instance holds them, let go after some pauses.
    class EndingInstanceClock : public FakeWaitClock {
     public:
      EndingInstanceClock(InstanceMutexes* ending, int releasedAfter)
          : ending_(ending), releasedAfter_(releasedAfter) {}
      void Pause(std::chrono::milliseconds duration) const override {
        FakeWaitClock::Pause(duration);
        if (pauses() == releasedAfter_) *ending_ = InstanceMutexes();
      }

     private:
      InstanceMutexes* ending_;
      int releasedAfter_;
    };
    InstanceMutexes ending;
    if (c.releasedAfterPauses != 0) {
      ASSERT_FALSE(ClaimAppMutexes(&ending));
    }
    EndingInstanceClock clock(&ending, c.releasedAfterPauses);
    ProbeWait wait;
    wait.bound = std::chrono::milliseconds(100);
    wait.interval = std::chrono::milliseconds(10);
    wait.clock = &clock;
    InstanceMutexes claimed;
    EXPECT_EQ(ClaimAppMutexesOnceReleased(&claimed, wait), c.anotherInstance);
    EXPECT_EQ(clock.pauses(), c.pauses);
    EXPECT_EQ(static_cast<bool>(claimed.app), !c.anotherInstance);
  }
}

TEST_F(InstanceMutexesTest, EngineMutexIsCreatedOwnedAndKept) {
  InstanceMutexes held;
  CreateEngineMutex(&held);
  ASSERT_TRUE(held.engine);
  EXPECT_TRUE(EngineMutexExists());
  EXPECT_EQ(platform::WaitForSingleObject(held.engine, 0), platform::WAIT_OBJECT_0)
      << "the creating thread owns it";
  EXPECT_TRUE(platform::ReleaseMutex(held.engine));
}

// Another user's application mutex in the machine-wide namespace is another session's
// instance: it exists for the tests, but it is no claim on this session's start.
TEST_F(InstanceMutexesTest, AnotherUsersGlobalMutexExistsButDoesNotEndTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The other user must be able to reach the machine-wide folder under our TMPDIR.
  chmod(dir_.path().c_str(), 0755);
  chmod(dir_.Join("tmp").c_str(), 0777);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
    platform::Handle mutex =
        platform::CreateMutex(/*initialOwner=*/true, std::string(kGlobalAppMutexName));
    const char answer = mutex ? '1' : '0';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, '1') << "the other user could not create its mutex";

  EXPECT_TRUE(AnyAppMutexExists());
  InstanceMutexes claimed;
  EXPECT_FALSE(ClaimAppMutexes(&claimed));
  EXPECT_FALSE(claimed.globalApp) << "another user's mutex cannot be opened";
  EXPECT_TRUE(claimed.app);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(ProbeWaitTest, WaitsOnlyAsLongAsNeededAndGivesUpAtTheBound) {
  struct Case {
    int trueFromProbe;  // -1: never
    bool result;
    int pauses;
  };
  const Case cases[] = {
      {0, true, 0},     // already true: no pause at all
      {3, true, 3},     // true at the fourth probe
      {-1, false, 10},  // 100 ms bound, 10 ms pauses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trueFromProbe);
    FakeWaitClock clock;
    ProbeWait wait;
    wait.bound = std::chrono::milliseconds(100);
    wait.interval = std::chrono::milliseconds(10);
    wait.clock = &clock;
    int probes = 0;
    auto done = [&] { return c.trueFromProbe >= 0 && probes++ >= c.trueFromProbe; };
    EXPECT_EQ(WaitUntil(done, wait, "ProbeWaitTest", "the condition"), c.result);
    EXPECT_EQ(clock.pauses(), c.pauses);
  }
}

}  // namespace
