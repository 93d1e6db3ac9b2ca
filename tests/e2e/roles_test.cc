// Every process role started for real in a throw-away installation: which entry point
// of the engine it reaches with which arguments, what it tells the crash reporter,
// and the peer identity record a start leaves behind.
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/command_line.h"
#include "platform/file_version.h"
#include "platform/profile_ini.h"
#include "support/install_tree.h"

namespace {

using test_support::InstallTree;
using test_support::StandinCall;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kBugHandler[] = "ZKBugHandler.dll";

class QuickTree : public InstallTree {
 public:
  // Set in the constructor so that it holds for every Run made on this tree, including a second
  // start in the same tree.
  QuickTree() { SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1"); }

  // The crash reporter's calls, without the record of its load.
  std::vector<StandinCall> BugHandlerCalls() const {
    // Only the reporter's own calls are kept, so the tests can index them from 0 to 5 without the
    // load record taking a place.
    std::vector<StandinCall> calls;
    for (StandinCall& call : StandinCalls()) {
      if (call.component == kBugHandler && call.call != "load") calls.push_back(std::move(call));
    }
    return calls;
  }
  // The load record is checked on its own because BugHandlerCalls drops it. An empty call list
  // alone would not show that the library was never loaded.
  bool BugHandlerLoaded() const { return !StandinCalls(kBugHandler, "load").empty(); }
};

// True when every character of text is in alphabet. An empty text also passes, so callers check
// the length themselves.
bool AllOf(const std::string& text, const char* alphabet) {
  return text.find_first_not_of(alphabet) == std::string::npos;
}

// 12 hex digits of the MAC part, 3 of the hash part, and the check character of the
// flags every caller passes.
bool IsPeerId(const std::string& id) {
  // For example, twelve upper-case hex digits, then three characters from 0-9/A-Z, then 'Q' makes
  // 16 characters and passes. Lower-case hex in the first twelve fails.
  return id.size() == 16 && AllOf(id.substr(0, 12), "0123456789ABCDEF") &&
         AllOf(id.substr(12, 3), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") && id[15] == 'Q';
}

bool IsDottedVersion(const std::string& version) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = version.find('.', start);
    // When no dot is left, dot is npos, so dot - start wraps around and substr takes the rest of
    // the string.
    const std::string part = version.substr(start, dot - start);
    if (part.empty() || !AllOf(part, "0123456789")) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Puts the launcher path in front so that the expected command line starts with the same program
// the engine was given.
std::vector<std::string> WithProgram(const InstallTree& tree, std::vector<std::string> args) {
  args.insert(args.begin(), tree.launcher());
  return args;
}

// One start per row. role is the process_type the custom info must carry, arguments leaves out the
// program, and showMode is the expected ZK_SetReportShowMode argument.
struct RoleCase {
  const char* role;
  std::vector<std::string> arguments;
  bool showMode;
};

class EngineRoles : public testing::TestWithParam<RoleCase> {};

TEST_P(EngineRoles, ReachTheKernelWithTheCommandLineAndSetUpCrashReports) {
  const RoleCase& c = GetParam();
  QuickTree tree;
  const auto result = tree.Run(c.arguments);
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);

  const auto runMain = tree.StandinCalls("KESTKernel.dll", "RunMain");
  ASSERT_EQ(runMain.size(), 1u) << result.output;
  // The engine receives the whole command line as one joined string, so the arguments are compared
  // after the same BuildCommandLine quoting, not one by one.
  EXPECT_EQ(runMain[0].arguments.at(0), platform::BuildCommandLine(WithProgram(tree, c.arguments)));
  EXPECT_THAT(tree.StandinCalls("ZKPlayer.dll", "PluginMain"), IsEmpty());

  const std::string role = c.role;
  const auto calls = tree.BugHandlerCalls();
  std::vector<std::string> names;
  for (const StandinCall& call : calls) names.push_back(call.call);
  // The order is part of the contract: the root directory and the peer id are set before
  // ZK_InitBugHandler, and the show mode, send flag and custom info come after it.
  ASSERT_THAT(names,
              ElementsAre("ZK_SetBugReportRootDir", "ZK_SetPeerID", "ZK_InitBugHandler",
                          "ZK_SetReportShowMode", "ZK_SetAlwaysSendReport", "ZK_SetCustomInfo"));
  EXPECT_THAT(calls[0].arguments, ElementsAre(tree.tempFolder() + "/Corvane Network/zk11/"));
  EXPECT_TRUE(IsPeerId(calls[1].arguments.at(0))) << calls[1].arguments.at(0);
  const std::string version = platform::GetFileVersionString(tree.launcher());
  EXPECT_TRUE(IsDottedVersion(version)) << version;
  // The last argument is the launcher's own file version, read from the binary, so the test
  // follows whatever version the build stamps.
  EXPECT_THAT(calls[2].arguments, ElementsAre("Norvik", "0", "0", "corvane11", version));
  EXPECT_THAT(calls[3].arguments, ElementsAre(c.showMode ? "1" : "0"));
  EXPECT_THAT(calls[4].arguments, ElementsAre("1"));
  // The second argument is twice the character count of the text. "process_type=" plus "\n" is 14
  // characters, so "GPU" gives 2*(3+14)=34.
  EXPECT_THAT(calls[5].arguments, ElementsAre("process_type=" + role + "\n",
                                              std::to_string(2 * (role.size() + 14)), "0"));
}

// "--type=RENDERER" expects Undefined, so the type match is case-sensitive. The last row shows
// that "--type=player" inside a link's query does not pick the player.
INSTANTIATE_TEST_SUITE_P(
    Roles, EngineRoles,
    testing::Values(RoleCase{"Browser", {"magnet:?xt=urn:btih:0123456789abcdef"}, false},
                    RoleCase{"Render", {"--type=renderer", "--lang=en-US"}, false},
                    RoleCase{"GPU", {"--type=gpu-process"}, true},
                    RoleCase{"Plugin", {"--type=kest-plugin-process", "--x=\"a b\""}, true},
                    RoleCase{"Undefined", {"--type=RENDERER"}, false},
                    // A link is never a switch: it cannot start the player.
                    RoleCase{"Browser", {"http://example.test/a?--type=player"}, false}),
    [](const testing::TestParamInfo<RoleCase>& info) {
      // The role name alone would repeat for the two Browser rows; appending the index keeps each
      // generated test name unique.
      return std::string(info.param.role) + std::to_string(info.index);
    });

TEST(UtilityRole, ReachesTheKernelWithoutEverLoadingTheCrashReporter) {
  QuickTree tree;
  const std::vector<std::string> args = {"--type=utility", "--utility-sub-type=network"};
  const auto result = tree.Run(args);
  ASSERT_TRUE(result.exited) << result.output;
  const auto runMain = tree.StandinCalls("KESTKernel.dll", "RunMain");
  ASSERT_EQ(runMain.size(), 1u) << result.output;
  EXPECT_EQ(runMain[0].arguments.at(0), platform::BuildCommandLine(WithProgram(tree, args)));
  EXPECT_THAT(tree.BugHandlerCalls(), IsEmpty());
  EXPECT_FALSE(tree.BugHandlerLoaded());
}

TEST(PlayerRole, HandsEveryNonEmptyArgumentToThePlayerAndNeverLoadsTheKernel) {
  QuickTree tree;
  // The empty second argument must be dropped before the player is called.
  const auto result = tree.Run({"--type=player", "", "/media/Ünïcode file.mkv", "--x=\"q\""});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);

  const auto pluginMain = tree.StandinCalls("ZKPlayer.dll", "PluginMain");
  ASSERT_EQ(pluginMain.size(), 1u) << result.output;
  // "4" counts the arguments that remain, the launcher included: launcher, type switch, file and
  // option, with the empty one gone.
  EXPECT_THAT(pluginMain[0].arguments, ElementsAre("4", tree.launcher(), "--type=player",
                                                   "/media/Ünïcode file.mkv", "--x=\"q\""));
  EXPECT_THAT(tree.StandinCalls("KESTKernel.dll", "RunMain"), IsEmpty());
  // The log is checked as well as RunMain, so the engine library must not even be loaded, not just
  // left uncalled.
  EXPECT_THAT(tree.LogText(), Not(HasSubstr("load KESTKernel.dll")));

  const auto calls = tree.BugHandlerCalls();
  ASSERT_EQ(calls.size(), 6u);
  // The player passes "native_player" where the other roles pass "corvane11".
  EXPECT_EQ(calls[2].arguments.at(3), "native_player");
  EXPECT_THAT(calls[3].arguments, ElementsAre("0"));
  // 40 is 2*(6+14) for "Player", the same rule as for the other roles.
  EXPECT_THAT(calls[5].arguments, ElementsAre("process_type=Player\n", "40", "0"));
}

// The record as the peer identity stores it: upper-case hex of the scrambled bencoding.
std::string DecodeRecord(const std::string& hex) {
  std::string bytes;
  // Two hex digits make one byte. An odd trailing digit is ignored because the loop needs both i
  // and i+1.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  uint32_t key = 0x6C1E4A93;
  uint32_t counter = 0;
  for (char& byte : bytes) {
    // The low byte of the sum of the key's four bytes is subtracted from each stored byte.
    const uint8_t sum = static_cast<uint8_t>(key + (key >> 8) + (key >> 16) + (key >> 24));
    const uint8_t plain = static_cast<uint8_t>(static_cast<uint8_t>(byte) - sum);
    byte = static_cast<char>(plain);
    // The key then advances using the decoded byte and a running counter. Each byte therefore
    // depends on every byte before it, and one wrong byte garbles the rest.
    key = key * 1194211693u + plain + counter + 12345u;
    ++counter;
  }
  return bytes;
}

struct PeerRecord {
  std::string hash, mac, serial;
};

// The one shape the record's bencoding has: d4:hash3:...3:mac12:...6:serial<n>:...e
std::optional<PeerRecord> ParseRecord(const std::string& plain) {
  PeerRecord record;
  size_t at = 0;
  auto take = [&](const std::string& expected) {
    // at never passes plain.size(), because takeBytes checks bounds first, so compare never gets a
    // start past the end.
    if (plain.compare(at, expected.size(), expected) != 0) return false;
    at += expected.size();
    return true;
  };
  auto takeBytes = [&](size_t count, std::string* out) {
    if (at + count > plain.size()) return false;
    *out = plain.substr(at, count);
    at += count;
    return true;
  };
  if (!take("d4:hash3:") || !takeBytes(3, &record.hash) || !take("3:mac12:") ||
      !takeBytes(12, &record.mac) || !take("6:serial")) {
    return std::nullopt;
  }
  size_t length = 0;
  size_t digits = 0;
  // The serial's length is read as decimal digits, so "6:serial10:" gives a length of 10. At least
  // one digit is required.
  while (at < plain.size() && std::isdigit(static_cast<unsigned char>(plain[at]))) {
    length = length * 10 + static_cast<size_t>(plain[at++] - '0');
    ++digits;
  }
  // Bytes left over after the closing "e" reject the record, as a missing "e" does.
  if (digits == 0 || !take(":") || !takeBytes(length, &record.serial) || !take("e") ||
      at != plain.size()) {
    return std::nullopt;
  }
  return record;
}

TEST(PeerIdentity, StartLeavesARecordThatDecodesToTheIdHandedToTheCrashReporter) {
  QuickTree tree;
  ASSERT_TRUE(tree.Run({"--type=renderer"}).exited);
  // The record lies in the machine-wide data folder, not the temporary one, under section
  // "peerid", key "computer".
  const std::string path = tree.programData() + "/Corvane Network/DownloadLib/pub_store.dat";
  const std::string hex = platform::GetPrivateProfileString("peerid", "computer", "", path);
  ASSERT_FALSE(hex.empty()) << path;
  EXPECT_TRUE(hex.size() % 2 == 0 && AllOf(hex, "0123456789ABCDEF")) << hex;

  const std::optional<PeerRecord> record = ParseRecord(DecodeRecord(hex));
  ASSERT_TRUE(record.has_value()) << DecodeRecord(hex);

  const auto peerCalls = tree.StandinCalls(kBugHandler, "ZK_SetPeerID");
  ASSERT_EQ(peerCalls.size(), 1u);
  const std::string peerId = peerCalls[0].arguments.at(0);
  ASSERT_EQ(peerId.size(), 16u);
  // The record stores the hash before the mac, but the id puts the 12-character mac first and the
  // 3-character hash after it.
  EXPECT_EQ(peerId.substr(0, 15), record->mac + record->hash);
  EXPECT_EQ(peerId.back(), 'Q');

  // A second process of the machine sees the same id.
  ASSERT_TRUE(tree.Run({"--type=gpu-process"}).exited);
  // The second start in the same tree must hand over the identical id, so the stored record is
  // reused rather than made anew.
  const auto again = tree.StandinCalls(kBugHandler, "ZK_SetPeerID");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].arguments.at(0), peerId);
}

}  // namespace
