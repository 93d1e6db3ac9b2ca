// Windows and messages between processes: finding windows, posting, sending, copy-data,
// a dead or hung owner, WM_QUIT, malformed copy-data and a process handle in a reply.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/message_wire.h"
#include "platform/window.h"
#include "platform/window_record.h"
#include "support/as_nobody.h"
#include "support/ipc_roles.h"
#include "support/role_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace platform;
using namespace test_support::ipc_roles;
using test_support::IsolatedNamespace;
using test_support::RoleProcess;

constexpr char kShellClass[] = "ZKShellCommandWindow";

size_t OpenDescriptors(const std::string& process = "self") {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/" + process + "/fd"),
                    std::filesystem::directory_iterator()));
}

class WindowMessageTest : public ::testing::Test {
 protected:
  // Starts a window process and returns its window.
  HWND StartWindow(RoleProcess* process, const std::string& className,
                   const std::string& windowName, bool hung = false) {
    std::vector<std::string> arguments = {className, windowName};
    if (hung) arguments.push_back("hung");
    if (!process->Start("window", arguments) || !process->Expect("ready")) return 0;
    return FindWindow(className, windowName);
  }

  // A new window of this process: making one sweeps the windows folder first.
  static HWND CreateWindowInThisProcess() {
    WNDCLASS windowClass;
    windowClass.lpszClassName = "FreshWindow";
    windowClass.lpfnWndProc = DefWindowProc;
    RegisterClass(windowClass);
    return CreateWindowEx(0, "FreshWindow", "", 0, 0, 0, 2, 2, 0, nullptr);
  }

  IsolatedNamespace ns_;
};

TEST_F(WindowMessageTest, FindWindowMatchesClassAndNameIgnoringCaseAndNullMatchesAny) {
  RoleProcess shell, agent;
  HWND shellWindow = StartWindow(&shell, kShellClass, kShellClass);
  HWND agentWindow = StartWindow(&agent, "TfrmCmdCenter", "corvane_backwnd");
  ASSERT_NE(shellWindow, 0u);
  ASSERT_NE(agentWindow, 0u);
  ASSERT_NE(shellWindow, agentWindow);

  struct Case {
    std::optional<std::string_view> className, windowName;
    HWND expected;
  } cases[] = {
      {"ZKShellCommandWindow", "ZKShellCommandWindow", shellWindow},
      {"zkshellcommandwindow", std::nullopt, shellWindow},
      {std::nullopt, "CORVANE_BACKWND", agentWindow},
      {"TfrmCmdCenter", "ZKShellCommandWindow", 0},
      {"ZKUEFrameHostWnd", std::nullopt, 0},
      {"TfrmCmdCenter", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindWindow(c.className, c.windowName), c.expected)
        << c.className.value_or("(any)") << " / " << c.windowName.value_or("(any)");
  }
  EXPECT_NE(FindWindow(std::nullopt, std::nullopt), 0u);
}

TEST_F(WindowMessageTest, AWindowIsMadeOnlyWhenItsNamesLetItBeFound) {
  WNDCLASS windowClass;
  windowClass.lpszClassName = "LongNamedWindow";
  windowClass.lpfnWndProc = DefWindowProc;
  RegisterClass(windowClass);
  struct Case {
    std::string name;
    bool made;
  } cases[] = {
      {std::string(100, 'n'), true},         {std::string(4000, 'n'), true},
      {std::string(4100, 'n'), false},       {std::string(20000, 'n'), false},
      {std::string("zero\0byte", 9), false},
  };
  for (const Case& c : cases) {
    const HWND window = CreateWindowEx(0, "LongNamedWindow", c.name, 0, 0, 0, 2, 2, 0, nullptr);
    if (c.made) {
      EXPECT_NE(window, 0u) << c.name.size();
      EXPECT_EQ(FindWindow("LongNamedWindow", c.name), window) << c.name.size();
    } else {
      EXPECT_EQ(window, 0u) << c.name.size();
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name.size();
    }
    if (window != 0) DestroyWindow(window);
  }
}

TEST_F(WindowMessageTest, PostedMessagesArriveInOrderAndSentOnesReturnTheHandlersResult) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  ASSERT_NE(window, 0u);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(PostMessage(window, kPostedMessage, i, -i));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(receiver.Expect("posted " + std::to_string(i) + " " + std::to_string(-i)));
  }
  EXPECT_EQ(SendMessage(window, kSumMessage, 40, 2), 42);
  EXPECT_EQ(SendMessage(window, kInSendMessage, 0, 0), 1) << "sent from another process";
}

TEST_F(WindowMessageTest, CopyDataPayloadTravelsWithTheMessage) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, "CorvaneNodeBKWindow", "corvanenode_backwnd");
  ASSERT_NE(window, 0u);
  std::u16string text = u"magnet:?xt=urn:btih:1";
  // Small, empty (the terminator alone), just over one packet, and large payloads.
  std::vector<std::vector<uint8_t>> payloads = {
      std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(text.c_str()),
                           reinterpret_cast<const uint8_t*>(text.c_str() + text.size() + 1)),
      std::vector<uint8_t>(2, 0),
      std::vector<uint8_t>(kWireInlinePayload + 1, 7),
      std::vector<uint8_t>(3 * 1024 * 1024, 9),
  };
  for (size_t i = 0; i < payloads.size(); ++i) {
    COPYDATASTRUCT data;
    data.dwData = 100 + i;
    data.cbData = static_cast<uint32_t>(payloads[i].size());
    data.lpData = payloads[i].data();
    EXPECT_EQ(SendMessage(window, WM_COPYDATA, 8, reinterpret_cast<LPARAM>(&data)), data.cbData);
    EXPECT_TRUE(receiver.Expect(
        CopyDataLine(8, data.dwData, data.cbData, Checksum(data.lpData, data.cbData))))
        << "payload " << i;
  }
}

TEST_F(WindowMessageTest, CopyDataCannotBePosted) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  COPYDATASTRUCT data;
  EXPECT_FALSE(PostMessage(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
}

// Opens a connection to a window's socket and writes nothing yet, as a sender caught
// between connecting and writing looks to the receiver. -1 on failure.
int ConnectRaw(HWND window) {
  std::string folder;
  if (!WindowsFolder(&folder)) return -1;
  WindowAddress address(folder, window);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, address.get(), address.length()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Hand-crafts a copy-data packet whose cbData does not match its bytes, as a faulty or
// hostile sender could; returns whether any reply came back.
bool SendRawCopyData(HWND window, uint32_t claimedBytes, size_t actualBytes) {
  int fd = ConnectRaw(window);
  if (fd < 0) return false;
  std::vector<uint8_t> packet(sizeof(WireHeader) + actualBytes, 'x');
  WireHeader header = NewWireHeader(WireKind::kSend, window, WM_COPYDATA);
  header.copyCbData = claimedBytes;
  memcpy(packet.data(), &header, sizeof header);
  send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  WireReply reply{};
  ssize_t got = recv(fd, &reply, sizeof reply, 0);
  close(fd);
  return got == static_cast<ssize_t>(sizeof reply);
}

TEST_F(WindowMessageTest, AMessageStillBeingWrittenIsNotOvertakenByItsSendersNextOne) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  ASSERT_NE(window, 0u);
  int held = ConnectRaw(window);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(PostMessage(window, kPostedMessage, 2, -2));
  // Long enough for the receiver to take both connections and find the first empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  WireHeader first = NewWireHeader(WireKind::kPost, window, kPostedMessage);
  first.wParam = 1;
  first.lParam = -1;
  ASSERT_EQ(send(held, &first, sizeof first, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof first));
  close(held);
  EXPECT_TRUE(receiver.Expect("posted 1 -1"));
  EXPECT_TRUE(receiver.Expect("posted 2 -2"));

  // A connection given up without a word releases what waits behind it.
  held = ConnectRaw(window);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(PostMessage(window, kPostedMessage, 3, -3));
  close(held);
  EXPECT_TRUE(receiver.Expect("posted 3 -3"));
}

TEST_F(WindowMessageTest, CopyDataWhoseLengthDoesNotMatchItsBytesIsDropped) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  ASSERT_NE(window, 0u);
  EXPECT_FALSE(SendRawCopyData(window, 1000000, 10)) << "claims more than came";
  EXPECT_FALSE(SendRawCopyData(window, 2, 10)) << "claims less than came";
  EXPECT_TRUE(SendRawCopyData(window, 10, 10));
  EXPECT_TRUE(receiver.Expect(CopyDataLine(0, 0, 10, Checksum("xxxxxxxxxx", 10))));
  EXPECT_EQ(SendMessage(window, kSumMessage, 1, 1), 2) << "the receiver is unharmed";
}

TEST_F(WindowMessageTest, OwnerKilledAnswersZeroAtOnceAndLeavesNoWindowBehind) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  ASSERT_NE(window, 0u);
  receiver.Kill();

  // A long time-out that must not be used up: the dead owner answers at once.
  LRESULT result = 99;
  EXPECT_EQ(SendMessageTimeout(window, kSumMessage, 1, 2, SMTO_NORMAL, 60000, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(SendMessage(window, kSumMessage, 1, 2), 0);
  EXPECT_FALSE(PostMessage(window, kPostedMessage, 0, 0));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindow(kShellClass, kShellClass), 0u);
  std::string folder;
  ASSERT_TRUE(WindowsFolder(&folder));
  EXPECT_FALSE(std::filesystem::exists(WindowSocketPath(folder, window)));
}

TEST_F(WindowMessageTest, NewWindowClearsDeadOwnersLeftoversOfEveryClass) {
  RoleProcess crashed, running;
  HWND deadWindow = StartWindow(&crashed, "NobodyLooksForThisClass", "left behind");
  HWND liveWindow = StartWindow(&running, "TfrmCmdCenter", "corvane_backwnd");
  ASSERT_NE(deadWindow, 0u);
  ASSERT_NE(liveWindow, 0u);
  crashed.Kill();
  std::string folder;
  ASSERT_TRUE(WindowsFolder(&folder));
  const std::string deadSocket = WindowSocketPath(folder, deadWindow);
  // A look-up for another class leaves the leftover where it is.
  EXPECT_EQ(FindWindow(kShellClass, kShellClass), 0u);
  ASSERT_TRUE(std::filesystem::exists(deadSocket + ".rec"));

  HWND fresh = CreateWindowInThisProcess();
  ASSERT_NE(fresh, 0u);
  EXPECT_FALSE(std::filesystem::exists(deadSocket + ".rec"));
  EXPECT_FALSE(std::filesystem::exists(deadSocket));
  EXPECT_TRUE(std::filesystem::exists(WindowSocketPath(folder, liveWindow) + ".rec"));
  EXPECT_EQ(FindWindow("TfrmCmdCenter", "corvane_backwnd"), liveWindow);
  EXPECT_EQ(SendMessage(liveWindow, kSumMessage, 1, 2), 3) << "the live window still answers";
  DestroyWindow(fresh);
}

// A start killed while making its window leaves a socket without a record, or the
// record's temporary copy: the next new window clears them, but not the files of a
// window that is still being made.
TEST_F(WindowMessageTest, NewWindowClearsWhatAStartKilledBeforeItsRecordLeftBehind) {
  std::string folder;
  ASSERT_TRUE(WindowsFolder(&folder));
  auto bindSocket = [&folder](uint32_t window, bool listening) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const WindowAddress address(folder, window);
    EXPECT_EQ(bind(fd, address.get(), address.length()), 0);
    if (listening) {
      EXPECT_EQ(listen(fd, 4), 0);
    }
    return fd;
  };
  close(bindSocket(0x0abc0001, /*listening=*/false));
  test_support::WriteFile(folder + "/.tmp-0abc0002", "half a record");
  const int nascent = bindSocket(0x0abc0003, /*listening=*/true);
  test_support::WriteFile(folder + "/.tmp-0abc0003", "a record being written");

  HWND fresh = CreateWindowInThisProcess();
  ASSERT_NE(fresh, 0u);
  EXPECT_FALSE(std::filesystem::exists(folder + "/0abc0001"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/.tmp-0abc0002"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/0abc0003"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/.tmp-0abc0003"));
  DestroyWindow(fresh);
  close(nascent);
}

// Any process of the user can put a named pipe where a window record would be; it must
// hold neither a look-up nor a new window up.
TEST_F(WindowMessageTest, APipeInARecordsPlaceHoldsNobodyUp) {
  std::string folder;
  ASSERT_TRUE(WindowsFolder(&folder));
  ASSERT_EQ(mkfifo((folder + "/0abcdef0.rec").c_str(), 0600), 0);
  EXPECT_EQ(FindWindow(kShellClass, kShellClass), 0u);
  RoleProcess running;
  EXPECT_NE(StartWindow(&running, "TfrmCmdCenter", "corvane_backwnd"), 0u);
}

// Out of descriptors, a look-up cannot tell that no such window exists: it says why it
// found none.
TEST_F(WindowMessageTest, ALookUpShortOfDescriptorsSaysWhyItFoundNothing) {
  RoleProcess shell;
  ASSERT_NE(StartWindow(&shell, kShellClass, kShellClass), 0u);
  EXPECT_EQ(FindWindow("NoSuchClass", std::nullopt), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  const pid_t child = fork();
  if (child == 0) {
    const int lowestFree = dup(STDIN_FILENO);
    close(lowestFree);
    const rlimit limit = {static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    const bool lookedAndSaidWhy = setrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                                  FindWindow(kShellClass, kShellClass) == 0 &&
                                  GetLastError() != ERROR_SUCCESS;
    _exit(lookedAndSaidWhy ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(WindowMessageTest, OwnerKilledWhileTheSendWaitsAnswersZero) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass, /*hung=*/true);
  ASSERT_NE(window, 0u);
  pid_t victim = receiver.pid();
  std::thread killer([victim] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(victim, SIGKILL);
  });
  LRESULT result = 99;
  EXPECT_EQ(SendMessageTimeout(window, kSumMessage, 1, 2, SMTO_NORMAL, 60000, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  killer.join();
}

TEST_F(WindowMessageTest, HungOwnerTimesOut) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, "ZKUEFrameHostWnd", "", /*hung=*/true);
  ASSERT_NE(window, 0u);
  LRESULT result = 99;
  EXPECT_EQ(SendMessageTimeout(window, WM_NULL, 0, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_TRUE(IsWindow(window)) << "hung is not dead";
  EXPECT_TRUE(PostMessage(window, kPostedMessage, 0, 0)) << "posting to a hung owner queues";
}

TEST_F(WindowMessageTest, QuitMessageEndsTheLoop) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(PostMessage(window, kQuitMessage, 7, 0));
  EXPECT_TRUE(receiver.Expect("quit 7"));
  EXPECT_EQ(receiver.Finish(), 0);
}

TEST_F(WindowMessageTest, ReplyCarriesAProcessHandleTheSenderCanWaitOn) {
  RoleProcess launcher;
  HWND window = StartWindow(&launcher, "TfrmCmdCenter", "corvane_backwnd");
  ASSERT_NE(window, 0u);
  LRESULT result = SendMessageForHandle(window, kProcessHandleMessage, getpid(), 0);
  ASSERT_GT(result, 2) << "a descriptor number valid in this process";
  Handle process = AdoptHandle(static_cast<int>(result));
  ASSERT_EQ(process.kind(), HandleKind::kProcess);
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(PostMessage(window, kQuitMessage, 0, 0));
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  launcher.Finish();
}

// A program that a window procedure starts while it handles a message inherits none of
// the window's sockets: a kept connection would hold the sender's wait for its reply
// up, and the listening socket would let the program take the window's messages.
TEST_F(WindowMessageTest, ProgramStartedWhileAMessageIsHandledInheritsNoSocket) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, "TfrmCmdCenter", "corvane_backwnd");
  ASSERT_NE(window, 0u);
  const auto child = static_cast<pid_t>(SendMessage(window, kStartProgramMessage, 0, 0));
  ASSERT_GT(child, 0);
  auto socketsOfChild = [child] {
    std::vector<std::string> sockets;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (target.starts_with("socket:")) sockets.push_back(target);
    }
    return sockets;
  };
  // Until its start is through, the program still holds copies of every descriptor.
  EXPECT_TRUE(test_support::WaitUntil([&] { return socketsOfChild().empty(); }))
      << testing::PrintToString(socketsOfChild());
  kill(child, SIGKILL);
  EXPECT_TRUE(PostMessage(window, kQuitMessage, 0, 0));
  receiver.Finish();
}

// A sender that did not ask for a handle never gets one: a receiver that attaches one
// to every reply would otherwise leave a descriptor behind in it with each message. Nor
// does the receiver keep its copy once the reply is out: the running instance answers
// such requests for as long as it runs.
TEST_F(WindowMessageTest, AHandleNobodyAskedForIsClosedAndTheResultStands) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, "TfrmCmdCenter", "corvane_backwnd");
  ASSERT_NE(window, 0u);
  const std::string receiverId = std::to_string(receiver.pid());
  const size_t before = OpenDescriptors();
  const size_t receiverBefore = OpenDescriptors(receiverId);
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(SendMessage(window, kProcessHandleMessage, getpid(), 0), 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  // The last connection closes just after its reply.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return OpenDescriptors(receiverId) <= receiverBefore;
  })) << OpenDescriptors(receiverId) - receiverBefore
      << " descriptors stayed in the receiver";
  EXPECT_TRUE(PostMessage(window, kQuitMessage, 0, 0));
  receiver.Finish();
}

TEST_F(WindowMessageTest, SendToWindowZeroOrUnknownFailsAtOnce) {
  EXPECT_EQ(SendMessage(0, kSumMessage, 1, 1), 0);
  EXPECT_FALSE(PostMessage(0, kPostedMessage, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessage(0x12345678, kSumMessage, 1, 1), 0);
  EXPECT_FALSE(IsWindow(0x12345678));
}

TEST_F(WindowMessageTest, WindowSocketsAreInThePrivateUserFolder) {
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  std::string folder;
  ASSERT_TRUE(WindowsFolder(&folder));
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  ASSERT_EQ(stat(WindowSocketPath(folder, window).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A window made under a umask that takes its owner's bits must still be found and
// reached by the owner's other starts; root, whom file modes do not bind, would never
// notice.
TEST_F(WindowMessageTest, WindowsMadeUnderAnyUmaskAreFoundAndReached) {
  const std::string home = test_support::NobodysFolderIn(ns_.root());
  ASSERT_FALSE(home.empty());
  const std::optional<std::string> failures = test_support::RunAsNobody([&] {
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    WNDCLASS windowClass;
    windowClass.lpfnWndProc = [](HWND, uint32_t, WPARAM wParam, LPARAM lParam) {
      return static_cast<LRESULT>(wParam + lParam);
    };
    windowClass.lpszClassName = kShellClass;
    RegisterClass(windowClass);
    std::string failed;
    for (const char* mask : {"0277", "0777"}) {
      umask(static_cast<mode_t>(std::stoul(mask, nullptr, 8)));
      const HWND window = CreateWindowEx(0, kShellClass, mask, 0, 0, 0, 2, 2, 0, nullptr);
      if (window == 0) failed += std::string("not made under ") + mask + "; ";
      if (FindWindow(kShellClass, mask) != window)
        failed += std::string("not found under ") + mask + "; ";
      if (!PostMessage(window, kPostedMessage, 0, 0))
        failed += std::string("not reached under ") + mask + "; ";
      DestroyWindow(window);
    }
    return failed;
  });
  if (!failures) GTEST_SKIP() << "needs root to run as a user whom file modes bind";
  EXPECT_EQ(*failures, "");
}

TEST_F(WindowMessageTest, MessagesFromAnotherUserAreDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to post as another user";
  RoleProcess receiver;
  HWND window = StartWindow(&receiver, kShellClass, kShellClass);
  ASSERT_NE(window, 0u);
  std::string folder;
  ASSERT_TRUE(WindowsFolder(&folder));
  const std::string socketPath = WindowSocketPath(folder, window);
  // Open the private folders for a moment, as a mistake in their modes would: the peer
  // check must still keep the other user out.
  const std::string runtime = ns_.root() + "/run";
  const std::vector<std::string> chain = {ns_.root(), runtime, runtime + "/corvane", folder};
  for (const std::string& path : chain) chmod(path.c_str(), 0755);
  chmod(socketPath.c_str(), 0666);
  RoleProcess intruder;
  ASSERT_TRUE(intruder.Start("foreign-post", {folder, std::to_string(window)}));
  // It gets through to the socket; whether its packet still goes out depends on how
  // fast the receiver turns the connection away.
  EXPECT_TRUE(intruder.Expect("connected"));
  intruder.Finish();
  for (const std::string& path : chain) chmod(path.c_str(), 0700);
  chmod(socketPath.c_str(), 0600);

  ASSERT_TRUE(PostMessage(window, kPostedMessage, 1, 0));
  std::string line;
  ASSERT_TRUE(receiver.ReadLine(&line));
  EXPECT_EQ(line, "posted 1 0") << "the other user's message must not arrive";
}

}  // namespace
