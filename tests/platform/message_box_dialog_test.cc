// The real dialog on a private X server (Xvfb), driven from outside with xdotool as a
// user would: keys, clicks, the window being closed, the server going away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/dialog/message_box_text.h"
#include "platform/dialog/message_box_x11.h"
#include "platform/message_box.h"
#include "support/child_process.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"

// fontconfig keeps a few bytes of its system configuration unreachable once it has
// parsed it (once per process, inside FcInitLoadConfigAndFonts); that is the
// library's, not a leak of the dialog. Its frames carry no frame pointers, so the
// recorded stack holds nothing but the library itself to match on.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace x11 = message_box_x11;

constexpr char kCaption[] = "Norvik提醒你";
constexpr char kText[] = "Norvik正在保存您的上次使用信息，强制运行可能会导致信息丢失，是否继续？";
// Bounds for things that take milliseconds; reaching one means the test failed.
constexpr auto kPatience = 10s;

bool HaveProgram(const char* path) { return access(path, X_OK) == 0; }

// Runs a shell command and returns its standard output; nullopt when it failed.
std::optional<std::string> RunShell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[256];
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  int status = pclose(pipe);
  if (status != 0) return std::nullopt;
  return output;
}

class MessageBoxDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("/usr/bin/Xvfb") || !HaveProgram("/usr/bin/xdotool")) {
      GTEST_SKIP() << "Xvfb and xdotool are needed to drive a real dialog";
    }
    ASSERT_TRUE(StartServer());
    Keep("DISPLAY", display_.c_str());
    Keep("CORVANE_MESSAGE_BOX_ANSWER", nullptr);
    Keep("CORVANE_MESSAGE_BOX_LOG", log_.c_str());
  }

  void TearDown() override {
    if (pending_.valid() && pending_.wait_for(kPatience) != std::future_status::ready) {
      server_.Kill();  // ends the dialog (lost connection) so the thread can be joined
    }
    if (pending_.valid()) pending_.wait();
    StopServer();
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // Starts Xvfb on a display number it picks itself (-displayfd), so parallel tests
  // never collide. -noreset: an X server otherwise resets whenever its last client
  // leaves, and a dialog that connects during that reset is refused or gets garbage
  // (a desktop never resets under a running session).
  bool StartServer() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    bool started =
        server_.Start("/usr/bin/Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                        "800x600x24", "-nolisten", "tcp", "-noreset"});
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (started && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd reader{fds[0], POLLIN, 0};
      if (poll(&reader, 1, 100) <= 0) continue;
      char buffer[16];
      ssize_t got = read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }

  void StopServer() {
    if (server_.running() && server_.Signal(SIGTERM)) server_.Wait();
  }

  void Keep(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

  void ShowInBackground() {
    pending_ = std::async(std::launch::async, [] { return MessageBox(kCaption, kText); });
  }

  std::string Xdotool(const std::string& arguments) {
    return "DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null";
  }

  // The id of the visible dialog window, found by its title.
  std::string WaitForWindow() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto found = RunShell(Xdotool(std::string("search --onlyvisible --name '") + kCaption + "'"));
      if (found && !found->empty()) return found->substr(0, found->find('\n'));
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  struct Geometry {
    int width = 0;
    int height = 0;
  };
  Geometry WindowGeometry(const std::string& window) {
    Geometry geometry;
    auto shell = RunShell(Xdotool("getwindowgeometry --shell " + window));
    if (!shell) return geometry;
    std::sscanf(shell->substr(shell->find("WIDTH=")).c_str(), "WIDTH=%d\nHEIGHT=%d",
                &geometry.width, &geometry.height);
    return geometry;
  }

  // Sent to the window itself, so it does not depend on where the focus is. This
  // xdotool reports failure after sending when no window has the focus; the answer
  // of the dialog tells whether the key arrived.
  void PressKey(const std::string& window, const std::string& key) {
    RunShell(Xdotool("key --window " + window + " " + key));
  }

  void Click(const std::string& window, int x, int y) {
    EXPECT_TRUE(RunShell(Xdotool("mousemove --window " + window + " " + std::to_string(x) + " " +
                                 std::to_string(y) + " click 1")));
  }

  std::optional<MessageBoxAnswer> Answer() {
    if (pending_.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    return pending_.get();
  }

  std::string Log() const { return test_support::ReadFile(log_); }

  test_support::TempDir dir_;
  std::string log_ = dir_.Join("message_box.log");
  test_support::ChildProcess server_;
  std::string display_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::future<MessageBoxAnswer> pending_;
};

// The screenshot is kept in the build folder, for a person to look at the dialog.
std::string ArtifactPath(const std::string& name) {
  std::string folder = std::string(CORVANE_BIN_DIR) + "/../artifacts";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

TEST_F(MessageBoxDialogTest, ShowsCaptionAsTitleAndEnterAnswersOk) {
  ShowInBackground();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty()) << "no window titled " << kCaption;
  EXPECT_EQ(RunShell(Xdotool("getwindowname " + window)).value_or(""),
            std::string(kCaption) + "\n");

  if (HaveProgram("/usr/bin/import")) {
    // The window is mapped before it is painted: wait until it holds more than its
    // background colours, then keep the picture.
    std::string shot = test_support::ShellQuoted(ArtifactPath("message_box.png"));
    std::string capture = "DISPLAY=" + display_ + " import -window " + window + " " + shot;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    int colours = 0;
    while (colours <= 8 && std::chrono::steady_clock::now() < deadline) {
      if (RunShell(capture))
        colours =
            std::atoi(RunShell("convert " + shot + " -format %k info:").value_or("0").c_str());
      if (colours <= 8) std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(colours, 8) << "the dialog was never painted";
    RunShell("DISPLAY=" + display_ + " import -window root " +
             test_support::ShellQuoted(ArtifactPath("message_box_screen.png")));
  }

  PressKey(window, "Return");
  EXPECT_EQ(Answer(), MessageBoxAnswer::kOk);
  EXPECT_EQ(Log(), std::string("ok\tdialog\t") + kCaption + "\t" + kText + "\n");
}

TEST_F(MessageBoxDialogTest, EscapeAnswersCancel) {
  ShowInBackground();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty());
  PressKey(window, "Escape");
  EXPECT_EQ(Answer(), MessageBoxAnswer::kCancel);
  EXPECT_EQ(Log(), std::string("cancel\tdialog\t") + kCaption + "\t" + kText + "\n");
}

TEST_F(MessageBoxDialogTest, ClickingAButtonAnswersWithIt) {
  struct Case {
    const char* button;
    MessageBoxAnswer answer;
    int centreFromRight;  // x of the button's centre, counted from the right edge
  };
  const Case cases[] = {
      {"OK", MessageBoxAnswer::kOk,
       x11::kMargin + x11::kButtonWidth + x11::kButtonGap + x11::kButtonWidth / 2},
      {"Cancel", MessageBoxAnswer::kCancel, x11::kMargin + x11::kButtonWidth / 2},
  };
  for (const Case& c : cases) {
    ShowInBackground();
    std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty()) << c.button;
    Geometry geometry = WindowGeometry(window);
    ASSERT_GT(geometry.width, 0);
    Click(window, geometry.width - c.centreFromRight,
          geometry.height - x11::kButtonStripHeight / 2);
    EXPECT_EQ(Answer(), c.answer) << c.button;
  }
}

TEST_F(MessageBoxDialogTest, ClickOutsideTheButtonsAnswersNothing) {
  ShowInBackground();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty());
  Click(window, x11::kMargin / 2, x11::kMargin / 2);
  EXPECT_EQ(pending_.wait_for(0s), std::future_status::timeout);
  PressKey(window, "Return");
  EXPECT_EQ(Answer(), MessageBoxAnswer::kOk);
}

// The window destroyed from outside, the launcher's connection cut, the server gone:
// each is a Cancel, never a crash or an exit of the launcher.
TEST_F(MessageBoxDialogTest, ClosedWindowAnswersCancel) {
  ShowInBackground();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(RunShell(Xdotool("windowclose " + window)));
  EXPECT_EQ(Answer(), MessageBoxAnswer::kCancel);
}

TEST_F(MessageBoxDialogTest, CutConnectionAnswersCancel) {
  ShowInBackground();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(RunShell(Xdotool("windowkill " + window)));
  EXPECT_EQ(Answer(), MessageBoxAnswer::kCancel);
}

// Whatever ends the dialog's process (the X library aborting on a broken server, say)
// must not end the caller: the caller gets Cancel.
TEST_F(MessageBoxDialogTest, DialogProcessDyingAnswersCancel) {
  ShowInBackground();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty());
  int dialogProcess = std::atoi(RunShell(Xdotool("getwindowpid " + window)).value_or("0").c_str());
  ASSERT_GT(dialogProcess, 0);
  ASSERT_NE(dialogProcess, getpid());
  ASSERT_EQ(kill(dialogProcess, SIGKILL), 0);
  EXPECT_EQ(Answer(), MessageBoxAnswer::kCancel);
  EXPECT_EQ(Log(), std::string("cancel\tdialog\t") + kCaption + "\t" + kText + "\n");
}

// A dialog left open must not keep the caller's descriptors (and with them its named
// objects) alive.
TEST_F(MessageBoxDialogTest, DialogProcessKeepsNoneOfTheCallersDescriptors) {
  std::string marker = dir_.Join("marker");
  ASSERT_TRUE(test_support::WriteFile(marker, ""));
  int inherited = open(marker.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 0);
  ShowInBackground();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty());
  std::string dialogProcess = RunShell(Xdotool("getwindowpid " + window)).value_or("");
  dialogProcess = dialogProcess.substr(0, dialogProcess.find('\n'));
  ASSERT_FALSE(dialogProcess.empty());
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + dialogProcess + "/fd", error)) {
    std::error_code ignored;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), marker) << entry.path();
  }
  EXPECT_FALSE(error) << error.message();
  close(inherited);
  PressKey(window, "Escape");
  EXPECT_EQ(Answer(), MessageBoxAnswer::kCancel);
}

TEST_F(MessageBoxDialogTest, ServerGoingAwayAnswersCancel) {
  ShowInBackground();
  ASSERT_FALSE(WaitForWindow().empty());
  server_.Kill();
  EXPECT_EQ(Answer(), MessageBoxAnswer::kCancel);
}

// Every character of the text must come from a font that has it (no boxes), and the
// wrapping must neither lose text nor start a line with closing punctuation.
TEST_F(MessageBoxDialogTest, WrapsTextToWidthWithFontsThatHaveEveryCharacter) {
  namespace text = message_box_text;
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  {
    struct Case {
      std::string input;
      int maxWidth;
      std::u32string joinedWith;  // what the wrap points stand for when lines are joined
    };
    const Case cases[] = {
        {kText, 200, U""},
        {kText, 60, U""},
        {"alpha beta gamma delta epsilon", 80, U" "},
        {"OK", 1, U""},  // narrower than one character: one per line, none lost
    };
    for (const Case& c : cases) {
      std::u32string input = text::DecodeUtf8(c.input);
      text::FontSet fonts(display, DefaultScreen(display), input, 15.0);
      ASSERT_TRUE(fonts.ok());
      for (char32_t ch : input) {
        EXPECT_TRUE(XftCharExists(display, fonts.FontFor(ch), ch))
            << std::hex << static_cast<uint32_t>(ch);
      }
      std::vector<std::u32string> lines = text::WrapLines(fonts, input, c.maxWidth);
      EXPECT_GT(lines.size(), 1u) << c.input;
      std::u32string joined;
      for (const std::u32string& line : lines) {
        ASSERT_FALSE(line.empty()) << c.input;
        if (line.size() > 1) {
          EXPECT_LE(fonts.Width(line), c.maxWidth) << c.input;
        }
        EXPECT_EQ(std::u32string(U"，。？").find(line.front()), std::u32string::npos) << c.input;
        joined += (joined.empty() ? U"" : c.joinedWith) + line;
      }
      EXPECT_EQ(joined, input) << c.input;
    }
    text::FontSet fonts(display, DefaultScreen(display), U"ab", 15.0);
    EXPECT_EQ(text::WrapLines(fonts, U"a\r\nb\n", 400), (std::vector<std::u32string>{U"a", U"b"}));
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace platform
