#include "platform/load_interception.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/last_error.h"

namespace {

bool RefuseMarkedNames(const char* name) { return std::strstr(name, "refuse-me") == nullptr; }

class LoadInterceptionTest : public testing::Test {
 protected:
  void SetUp() override { platform::SetLoadDecision(&RefuseMarkedNames); }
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
  errno = 4242;
  platform::SetLastError(1234);

  EXPECT_EQ(platform::FilterDlopen("/opt/x/refuse-me.so", RTLD_NOW), nullptr);

  EXPECT_EQ(errno, 4242);
  EXPECT_EQ(platform::GetLastError(), 1234u);
  const char* error = dlerror();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::strstr(error, "refuse-me.so"), nullptr) << error;
  EXPECT_NE(std::strstr(error, "refused by the load filter"), nullptr) << error;
  EXPECT_EQ(std::strstr(error, "earlier-failure"), nullptr) << error;
}

TEST_F(LoadInterceptionTest, RefusalOfAnAlreadyLoadedLibraryStillRefuses) {
  void* first = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(first, nullptr);
  platform::SetLoadDecision([](const char*) { return false; });
  EXPECT_EQ(platform::FilterDlopen("libm.so.6", RTLD_NOW), nullptr);
  dlclose(first);
}

TEST_F(LoadInterceptionTest, OverLongRefusedNameStillFailsCleanly) {
  const std::string name = "/" + std::string(5000, 'd') + "/refuse-me.so";
  EXPECT_EQ(platform::FilterDlopen(name.c_str(), RTLD_NOW), nullptr);
  EXPECT_NE(dlerror(), nullptr);
}

TEST_F(LoadInterceptionTest, TheProgramItselfIsNeverPutToTheDecision) {
  platform::SetLoadDecision([](const char*) { return false; });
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

TEST_F(LoadInterceptionTest, AProgramWithoutItsOwnDlopenCannotInstall) {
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
