// The load filter in real processes: libraries named by the built-in list or by the
// installation's remote configuration are refused whoever asks for them, the launcher
// itself or a library it loaded; every other load goes through.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/install_tree.h"

namespace {

using test_support::InstallTree;
using test_support::StandinCall;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// An installation whose engine, once loaded, tries to load the libraries a test names.
class ProbeTree : public InstallTree {
 public:
  ProbeTree() {
    SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1");
    fs::create_directories(libraries());
  }

  std::string libraries() const { return root() + "/libs"; }

  // A loadable library under `name` in the libraries folder; its full path.
  std::string AddLibrary(const std::string& name) const {
    const std::string target = libraries() + "/" + name;
    std::error_code error;
    fs::copy_file(programFolder() + "/probe/ProbeTarget.dll", target,
                  fs::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << error.message();
    return target;
  }

  void WriteConfig(const std::string& entries) const {
    ASSERT_TRUE(
        test_support::WriteFile(profiles() + "/CorvaneGlobalRemoteConfig.xml",
                                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RemoteConfig>\n"
                                "  <Config id=\"EjectFilter\">" +
                                    entries + "</Config>\n</RemoteConfig>\n"));
  }

  // Starts a renderer whose engine probes `paths`; what each load came to, by path.
  std::map<std::string, StandinCall> Probe(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) list += (list.empty() ? "" : "|") + path;
    SetEnv("CORVANE_PROBE_DLOPEN", list);
    const auto result = Run({"--type=renderer"});
    EXPECT_TRUE(result.exited) << result.output;
    std::map<std::string, StandinCall> outcomes;
    for (StandinCall& call : StandinCalls("LoadProbe", "dlopen")) {
      outcomes[call.arguments.at(0)] = call;
    }
    EXPECT_EQ(outcomes.size(), paths.size()) << result.output;
    return outcomes;
  }
};

bool Loaded(const std::map<std::string, StandinCall>& outcomes, const std::string& path) {
  auto found = outcomes.find(path);
  return found != outcomes.end() && found->second.arguments.at(1) == "loaded";
}

TEST(LoadFilter, RefusesBuiltInNamesALoadedLibraryAsksForAndLetsOthersThrough) {
  ProbeTree tree;
  const std::string refused = tree.AddLibrary("NahimicOSD.DLL");
  const std::string refusedToo = tree.AddLibrary("AudioDevProps2.dll");
  const std::string allowed = tree.AddLibrary("nahimicosd.dll.bak");
  const std::string plain = tree.AddLibrary("plain.dll");
  const auto outcomes = tree.Probe({refused, refusedToo, allowed, plain, "libm.so.6"});

  EXPECT_FALSE(Loaded(outcomes, refused));
  EXPECT_FALSE(Loaded(outcomes, refusedToo));
  EXPECT_TRUE(Loaded(outcomes, allowed));
  EXPECT_TRUE(Loaded(outcomes, plain));
  EXPECT_TRUE(Loaded(outcomes, "libm.so.6"));
  // A refusal reads like a failed load naming the file, and leaves errno alone.
  const StandinCall& refusal = outcomes.at(refused);
  EXPECT_THAT(refusal.arguments.at(2), HasSubstr("NahimicOSD.DLL"));
  EXPECT_THAT(refusal.arguments.at(2), HasSubstr("refused by the load filter"));
  EXPECT_EQ(refusal.arguments.at(3), "errno_kept=1");
}

TEST(LoadFilter, ConfiguredNamesAndExtensionsReplaceTheBuiltInNames) {
  ProbeTree tree;
  tree.WriteConfig(
      "<Item id=\"FullName1\">Probe.DLL</Item>"
      "<Item id=\"Postfix1\">.AX</Item>");
  const std::string byName = tree.AddLibrary("PROBE.dll");
  const std::string byExtension = tree.AddLibrary("Filter.ax");
  const std::string builtIn = tree.AddLibrary("nahimicosd.dll");
  const std::string other = tree.AddLibrary("probe.dll.old");
  const auto outcomes = tree.Probe({byName, byExtension, builtIn, other});

  EXPECT_FALSE(Loaded(outcomes, byName));
  EXPECT_FALSE(Loaded(outcomes, byExtension));
  EXPECT_TRUE(Loaded(outcomes, builtIn));
  EXPECT_TRUE(Loaded(outcomes, other));
}

TEST(LoadFilter, ExtensionsAloneKeepTheBuiltInNames) {
  ProbeTree tree;
  tree.WriteConfig("<Item id=\"Postfix\">.ax</Item>");
  const std::string builtIn = tree.AddLibrary("wndmonitor.dll");
  const std::string byExtension = tree.AddLibrary("x.ax");
  const auto outcomes = tree.Probe({builtIn, byExtension});
  EXPECT_FALSE(Loaded(outcomes, builtIn));
  EXPECT_FALSE(Loaded(outcomes, byExtension));
}

TEST(LoadFilter, RefusesTheLaunchersOwnLoads) {
  ProbeTree tree;
  tree.WriteConfig("<Item id=\"FullName\">kestkernel.DLL</Item>");
  const auto result = tree.Run({"--type=renderer"});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(tree.StandinCalls("KESTKernel.dll", "RunMain"), IsEmpty());
  EXPECT_THAT(tree.LogText(), HasSubstr("load KESTKernel.dll, instance: 0x00000000"));
  // The crash reporter is not on the list and still gets its calls.
  EXPECT_FALSE(tree.StandinCalls("ZKBugHandler.dll", "ZK_SetPeerID").empty());
}

TEST(LoadFilter, AnExtensionCanRefuseEveryComponent) {
  ProbeTree tree;
  tree.WriteConfig("<Item id=\"Postfix\">.dll</Item>");
  const auto result = tree.Run({"--type=player", "movie.mkv"});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(tree.StandinCalls(), IsEmpty());
}

}  // namespace
