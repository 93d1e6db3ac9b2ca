#include "launcher/load_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Sets the filter up from a configuration the test writes (or none) and always tears
// it down, since the refusal lists are process-wide.
class LoadFilterTest : public testing::Test {
 protected:
  void SetUp() override { ReleaseLoadFilter(); }
  void TearDown() override { ReleaseLoadFilter(); }

  std::string configPath() const { return dir_.Join("Profiles/CorvaneGlobalRemoteConfig.xml"); }

  bool InitWithConfig(const std::string& xml) {
    EXPECT_TRUE(test_support::WriteFile(configPath(), xml));
    return InitLoadFilter(configPath());
  }
  bool InitWithoutConfig() { return InitLoadFilter(configPath()); }

  static std::string EjectFilter(const std::string& entries) {
    return "<RemoteConfig><Section id=\"Other\"><Item id=\"FullName\">other.dll</Item></Section>"
           "<Section id=\"EjectFilter\">" +
           entries + "</Section></RemoteConfig>";
  }

  test_support::TempDir dir_;
};

struct NameCase {
  const char* name;
  bool allowed;
};

class BuiltInListTable : public LoadFilterTest, public testing::WithParamInterface<NameCase> {};

TEST_P(BuiltInListTable, DecidesByFilePartOfFullPath) {
  ASSERT_TRUE(InitWithoutConfig());
  EXPECT_EQ(IsLoadAllowed(GetParam().name), GetParam().allowed) << GetParam().name;
}

const std::string kOverLongFolder = "/" + std::string(300, 'a');
const std::string kOverLongBuiltIn = kOverLongFolder + "/nahimicosd.dll";

INSTANTIATE_TEST_SUITE_P(
    Names, BuiltInListTable,
    testing::Values(
        // The file part is lower-cased before the lookup.
        NameCase{"/some/folder/NahimicOSD.DLL", false},
        NameCase{"C:\\Some\\Folder\\NahimicOSD.DLL", false}, NameCase{"nahimicosd.dll", false},
        NameCase{"./sub/../NAHIMICOSD.dll", false},
        // Every one of the eleven, including those written in mixed case.
        NameCase{"wndmonitor.dll", false}, NameCase{"nahimic2osd.dll", false},
        NameCase{"nahimicmsiosd.dll", false}, NameCase{"nhasusrog71osd.dll", false},
        NameCase{"nhasusu7mkiiosd.dll", false}, NameCase{"AudioDevProps2.dll", false},
        NameCase{"audiodevprops2.dll", false}, NameCase{"nhAsusStrixOSD.dll", false},
        NameCase{"nhasusstrixdevprops.dll", false}, NameCase{"SS2OSD.DLL", false},
        NameCase{"ss2devprops.dll", false},
        // Only the whole file name counts.
        NameCase{"nahimicosd.dll.bak", true}, NameCase{"xnahimicosd.dll", true},
        NameCase{"nahimicosd", true},
        // Ending in a separator there is no file part to test.
        NameCase{"/some/folder/nahimicosd.dll/", true},
        // However long the full path, the name is tested.
        NameCase{kOverLongBuiltIn.c_str(), false}, NameCase{"libm.so.6", true},
        NameCase{"/usr/lib/libexpat.so.1", true}, NameCase{"", true}));

TEST_F(LoadFilterTest, NullNameIsRefused) {
  ASSERT_TRUE(InitWithoutConfig());
  EXPECT_FALSE(IsLoadAllowed(nullptr));
}

TEST_F(LoadFilterTest, ConfiguredFullNameReplacesBuiltInList) {
  ASSERT_TRUE(InitWithConfig(EjectFilter("<Item id=\"FullName\">Foo.DLL</Item>")));
  EXPECT_FALSE(IsLoadAllowed("foo.dll"));
  EXPECT_FALSE(IsLoadAllowed("/opt/plugins/FOO.Dll"));
  EXPECT_TRUE(IsLoadAllowed("nahimicosd.dll"));
  // Entries of other sections are not read.
  EXPECT_TRUE(IsLoadAllowed("other.dll"));
}

TEST_F(LoadFilterTest, ExtensionsOnlyKeepBuiltInNames) {
  ASSERT_TRUE(InitWithConfig(EjectFilter("<Item id=\"Postfix1\">.AX</Item>")));
  EXPECT_FALSE(IsLoadAllowed("/any/where/Filter.ax"));
  EXPECT_FALSE(IsLoadAllowed("filter.Ax"));
  EXPECT_FALSE(IsLoadAllowed("nahimicosd.dll"));
  EXPECT_TRUE(IsLoadAllowed("filter.axe"));
  EXPECT_TRUE(IsLoadAllowed("/dir.ax/filter"));
}

TEST_F(LoadFilterTest, ExtensionTestAppliesToOverLongNames) {
  ASSERT_TRUE(InitWithConfig(EjectFilter("<Item id=\"Postfix\">.ax</Item>")));
  EXPECT_FALSE(IsLoadAllowed((kOverLongFolder + "/filter.ax").c_str()));
}

// Only the text from the last dot of the file name is the extension: a name with more
// dots is judged by what follows its last one.
TEST_F(LoadFilterTest, ExtensionRunsFromTheLastDotOfTheFileName) {
  ASSERT_TRUE(InitWithConfig(EjectFilter("<Item id=\"Postfix\">.ax</Item>")));
  EXPECT_FALSE(IsLoadAllowed("codec.v2.ax"));
  EXPECT_FALSE(IsLoadAllowed("/opt/x.ax/codec.v2.AX"));
  EXPECT_TRUE(IsLoadAllowed("codec.ax.so"));
}

TEST_F(LoadFilterTest, EmptyPostfixRefusesNamesWithoutExtension) {
  ASSERT_TRUE(InitWithConfig(EjectFilter("<Item id=\"Postfix\"></Item>")));
  EXPECT_FALSE(IsLoadAllowed("plugin"));
  EXPECT_FALSE(IsLoadAllowed("/opt/lib.d/plugin"));
  EXPECT_TRUE(IsLoadAllowed("plugin.so"));
}

TEST_F(LoadFilterTest, FullNameWinsOverPostfixInOneId) {
  ASSERT_TRUE(InitWithConfig(EjectFilter("<Item id=\"xFullNamePostfix\">.so</Item>")));
  // Filed as a full name ".so", not as an extension.
  EXPECT_TRUE(IsLoadAllowed("plugin.so"));
  EXPECT_FALSE(IsLoadAllowed("/opt/.so"));
}

TEST_F(LoadFilterTest, EntriesWithoutKnownIdAreIgnored) {
  ASSERT_TRUE(
      InitWithConfig(EjectFilter("<Item>bar.dll</Item><Item id=\"fullname\">baz.dll</Item>"
                                 "<Item id=\"Name\">qux.dll</Item>")));
  EXPECT_TRUE(IsLoadAllowed("bar.dll"));
  EXPECT_TRUE(IsLoadAllowed("baz.dll"));
  EXPECT_TRUE(IsLoadAllowed("qux.dll"));
  // No full name was filed, so the built-in list is in force.
  EXPECT_FALSE(IsLoadAllowed("nahimicosd.dll"));
}

TEST_F(LoadFilterTest, EjectFilterBelowTheRootsChildrenIsIgnored) {
  ASSERT_TRUE(
      InitWithConfig("<RemoteConfig><Group><Section id=\"EjectFilter\">"
                     "<Item id=\"FullName\">foo.dll</Item></Section></Group></RemoteConfig>"));
  EXPECT_TRUE(IsLoadAllowed("foo.dll"));
  EXPECT_FALSE(IsLoadAllowed("nahimicosd.dll"));
}

TEST_F(LoadFilterTest, RootWithEjectFilterIdIsNotTheGroup) {
  ASSERT_TRUE(
      InitWithConfig("<RemoteConfig id=\"EjectFilter\">"
                     "<Item id=\"FullName\">foo.dll</Item></RemoteConfig>"));
  EXPECT_TRUE(IsLoadAllowed("foo.dll"));
}

TEST_F(LoadFilterTest, OnlyTheFirstEjectFilterGroupIsRead) {
  ASSERT_TRUE(
      InitWithConfig("<c><s id=\"ejectfilter\"><i id=\"FullName\">lower.dll</i></s>"
                     "<s id=\"EjectFilter\"><i id=\"FullName\">first.dll</i></s>"
                     "<s id=\"EjectFilter\"><i id=\"FullName\">second.dll</i></s></c>"));
  EXPECT_FALSE(IsLoadAllowed("first.dll"));
  EXPECT_TRUE(IsLoadAllowed("second.dll"));
  EXPECT_TRUE(IsLoadAllowed("lower.dll"));
}

TEST_F(LoadFilterTest, UnreadableConfigurationFallsBackToBuiltInNames) {
  ASSERT_TRUE(
      InitWithConfig(std::string("\x7f"
                                 "ELF\x01\x02\0\0junk",
                                 12)));
  EXPECT_FALSE(IsLoadAllowed("wndmonitor.dll"));
  EXPECT_TRUE(IsLoadAllowed("libm.so.6"));
}

TEST_F(LoadFilterTest, SetUpHappensOnceUntilReleased) {
  ASSERT_TRUE(InitWithConfig(EjectFilter("<Item id=\"FullName\">foo.dll</Item>")));
  EXPECT_FALSE(InitWithoutConfig());
  EXPECT_FALSE(IsLoadAllowed("foo.dll"));

  ReleaseLoadFilter();
  // Released, the lists are empty and nothing is refused.
  EXPECT_TRUE(IsLoadAllowed("foo.dll"));
  EXPECT_TRUE(IsLoadAllowed("nahimicosd.dll"));

  ASSERT_TRUE(test_support::WriteFile(configPath(), "<c/>"));
  EXPECT_TRUE(InitLoadFilter(configPath()));
  EXPECT_TRUE(IsLoadAllowed("foo.dll"));
  EXPECT_FALSE(IsLoadAllowed("nahimicosd.dll"));
}

TEST_F(LoadFilterTest, NothingToInstallWhereLoadsAreNotRouted) {
  // A test program does not export its own dlopen, so installing must say it failed
  // rather than pretend the filter is in force.
  EXPECT_FALSE(InstallLoadFilter());  // not set up
  ASSERT_TRUE(InitWithoutConfig());
  EXPECT_FALSE(InstallLoadFilter());
  EXPECT_FALSE(RemoveLoadFilter());
}

TEST_F(LoadFilterTest, ConfigurationLivesInTheInstallationProfiles) {
  const std::string path = EjectFilterConfigPath();
  EXPECT_NE(path.find("/Profiles/CorvaneGlobalRemoteConfig.xml"), std::string::npos) << path;
}

}  // namespace

namespace {

// Libraries load on any thread, also while the first thread tears the filter down and
// sets it up again; a decision must never read a list being changed.
TEST_F(LoadFilterTest, DecisionsOnOtherThreadsSurviveTearDownAndSetUp) {
  ASSERT_TRUE(InitWithoutConfig());
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int i = 0; i < 2; ++i) {
    loaders.emplace_back([&stop] {
      while (!stop.load()) {
        IsLoadAllowed("/opt/x/NahimicOSD.dll");
        IsLoadAllowed("plain.so");
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    ReleaseLoadFilter();
    ASSERT_TRUE(InitWithoutConfig());
  }
  stop = true;
  for (std::thread& loader : loaders) loader.join();
  EXPECT_FALSE(IsLoadAllowed("nahimicosd.dll"));
}

}  // namespace
