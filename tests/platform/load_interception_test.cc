/*
 * Tests the filter in front of dlopen. SetLoadDecision installs a callback saying whether a name
 * may load; FilterDlopen asks it, then forwards to the real loader or fails with a dlerror text
 * naming the file. InterceptedDlopen is the exported entry, which lets loads through unfiltered
 * while interception is not installed. The fixture installs a decision refusing names that contain
 * 'refuse-me' before each test and clears it afterwards.
 */
#include "platform/load_interception.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/last_error.h"

namespace {

// Returns true, allowing the load, unless the name contains 'refuse-me'.
bool RefuseMarkedNames(const char* name) { return std::strstr(name, "refuse-me") == nullptr; }

class LoadInterceptionTest : public testing::Test {
 protected:
  void SetUp() override { platform::SetLoadDecision(&RefuseMarkedNames); }
  // Clearing the decision keeps one test's callback from refusing loads in later tests.
  void TearDown() override { platform::SetLoadDecision(nullptr); }
};

TEST_F(LoadInterceptionTest, AllowedLoadReachesTheRealLoader) {
  void* handle = platform::FilterDlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "cos"), nullptr);
  dlclose(handle);
}

TEST_F(LoadInterceptionTest, RefusedLoadKeepsErrnoAndLastErrorAndNamesTheFile) {
  // An earlier failure nobody asked about must not be what the caller reads.
  EXPECT_EQ(dlopen("/nonexistent/earlier-failure.so", RTLD_NOW), nullptr);
  // Values a refusal must leave as they are.
  errno = 4242;
  platform::SetLastError(1234);

  EXPECT_EQ(platform::FilterDlopen("/opt/x/refuse-me.so", RTLD_NOW), nullptr);

  EXPECT_EQ(errno, 4242);
  EXPECT_EQ(platform::GetLastError(), 1234u);
  // dlerror must report the refusal rather than the earlier failure still pending.
  const char* error = dlerror();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::strstr(error, "refuse-me.so"), nullptr) << error;
  EXPECT_NE(std::strstr(error, "refused by the load filter"), nullptr) << error;
  EXPECT_EQ(std::strstr(error, "earlier-failure"), nullptr) << error;
}

TEST_F(LoadInterceptionTest, RefusalOfAnAlreadyLoadedLibraryStillRefuses) {
  // Holding libm open first shows the decision is asked even when the loader already has the
  // library.
  void* first = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(first, nullptr);
  platform::SetLoadDecision([](const char*) { return false; });
  EXPECT_EQ(platform::FilterDlopen("libm.so.6", RTLD_NOW), nullptr);
  dlclose(first);
}

TEST_F(LoadInterceptionTest, OverLongRefusedNameStillFailsCleanly) {
  // A path over 5000 characters, whose refusal must still leave a dlerror message.
  const std::string name = "/" + std::string(5000, 'd') + "/refuse-me.so";
  EXPECT_EQ(platform::FilterDlopen(name.c_str(), RTLD_NOW), nullptr);
  EXPECT_NE(dlerror(), nullptr);
}

TEST_F(LoadInterceptionTest, TheProgramItselfIsNeverPutToTheDecision) {
  platform::SetLoadDecision([](const char*) { return false; });
  // A null name asks for the program's own handle, which is returned without asking the decision.
  void* self = platform::FilterDlopen(nullptr, RTLD_NOW);
  EXPECT_NE(self, nullptr);
  if (self) dlclose(self);
}

TEST_F(LoadInterceptionTest, WithoutADecisionEveryLoadGoesThrough) {
  platform::SetLoadDecision(nullptr);
  void* handle = platform::FilterDlopen("libm.so.6", RTLD_NOW);
  EXPECT_NE(handle, nullptr);
  if (handle) dlclose(handle);
}

// Every load passes through the executable's dlopen, yet a library that loads another by
// its bare name, or by "$ORIGIN", finds it as its own dlopen would: beside itself here.
TEST_F(LoadInterceptionTest, NamesAreFoundForTheLibraryThatLoadsThem) {
  // The callee library sits beside this caller, so it is found only when names resolve relative to
  // the caller.
  void* caller = dlopen(CORVANE_TEST_ORIGIN_DIR "/libcorvane_test_origin_caller.so", RTLD_NOW);
  ASSERT_NE(caller, nullptr) << dlerror();
  const void* inCaller = dlsym(caller, "CorvaneTestOriginCaller");
  ASSERT_NE(inCaller, nullptr);
  // An address inside the test program, used as a caller whose search path lacks the callee.
  const void* inProgram = reinterpret_cast<const void*>(&RefuseMarkedNames);
  for (const char* name :
       {"libcorvane_test_origin_callee.so", "$ORIGIN/libcorvane_test_origin_callee.so"}) {
    SCOPED_TRACE(name);
    // The third argument is an address inside the loading library; bare names and '$ORIGIN'
    // resolve relative to it.
    void* callee = platform::FilterDlopen(name, RTLD_NOW, inCaller);
    EXPECT_NE(callee, nullptr) << dlerror();
    if (callee) dlclose(callee);
    // The exported entry resolves names the same way when given the same caller address.
    callee = platform::InterceptedDlopen(name, RTLD_NOW, inCaller);
    EXPECT_NE(callee, nullptr) << dlerror();
    if (callee) dlclose(callee);
    // The program's own search path does not hold it.
    EXPECT_EQ(platform::FilterDlopen(name, RTLD_NOW, inProgram), nullptr);
  }
  dlclose(caller);
}

TEST_F(LoadInterceptionTest, AProgramWithoutItsOwnDlopenCannotInstall) {
  // The real dlopen is found, yet loads are not routed through this program's own dlopen, so
  // installing fails and removing has nothing to remove.
  EXPECT_TRUE(platform::RealDlopenAvailable());
  EXPECT_FALSE(platform::LoadInterceptionRouted());
  EXPECT_FALSE(platform::InstallLoadInterception());
  EXPECT_FALSE(platform::LoadInterceptionInstalled());
  EXPECT_FALSE(platform::RemoveLoadInterception());
  // Not installed, the exported entry lets a load through whatever the decision.
  void* handle = platform::InterceptedDlopen("libm.so.6", RTLD_NOW);
  EXPECT_NE(handle, nullptr);
  if (handle) dlclose(handle);
}

}  // namespace
