// What the instance tests share: a fixture with its own object namespaces and message
// box hooks, a clock whose pauses cost nothing, and stand-in instances made of a copy
// of sleep(1) named Corvane.exe.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intake/instance_detection.h"
#include "intake/instance_detection_wait.h"
#include "intake/shell_command_manager.h"
#include "platform/process.h"
#include "platform/window.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace instance_test {

// Time that moves only when a wait pauses.
class FakeWaitClock : public WaitClock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return now_; }
  void Pause(std::chrono::milliseconds duration) const override {
    now_ += duration;
    ++pauses_;
  }
  int pauses() const { return pauses_; }

 private:
  mutable std::chrono::steady_clock::time_point now_{};
  mutable int pauses_ = 0;
};

// A process whose image name is Corvane.exe and that does nothing but wait.
class StandInInstance {
 public:
  // Starts a copy of sleep(1) as <folder>/Corvane.exe that sleeps `seconds`.
  bool Start(const std::string& folder, const std::string& seconds,
             const std::string& fileName = "Corvane.exe") {
    const std::string program = folder + "/" + fileName;
    if (!test_support::CopyExecutable("/usr/bin/sleep", program)) return false;
    return child_.Start(program, {seconds});
  }
  uint32_t pid() const { return static_cast<uint32_t>(child_.pid()); }
  // True when the process ended by SIGKILL (it is reaped).
  bool WasKilled() {
    int status = 0;
    return child_.Wait(&status) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // True when it is still running. A process that was killed stays a zombie until it
  // is reaped, which a signal test would still take for running.
  bool Running() const {
    if (!child_.running()) return false;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == 0;
  }
  test_support::ChildProcess& child() { return child_; }

 private:
  test_support::ChildProcess child_;
};

// A shell command window of this process, as a running instance has one. Looking it
// up needs no message loop.
class ShellCommandWindow {
 public:
  ShellCommandWindow() {
    platform::WNDCLASS windowClass;
    windowClass.lpfnWndProc = platform::DefWindowProc;
    windowClass.lpszClassName = kShellCommandWindowName;
    platform::RegisterClass(windowClass);
    window_ = platform::CreateWindowEx(0, kShellCommandWindowName, kShellCommandWindowName, 0, 0, 0,
                                       0, 0, 0, nullptr);
  }
  ~ShellCommandWindow() { platform::DestroyWindow(window_); }
  ShellCommandWindow(const ShellCommandWindow&) = delete;
  ShellCommandWindow& operator=(const ShellCommandWindow&) = delete;

 private:
  platform::HWND window_ = 0;
};

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_RUNTIME_DIR", dir_.Join("runtime"));
    environment_.Set("TMPDIR", dir_.Join("tmp"));
    environment_.Set("CORVANE_MESSAGE_BOX_LOG", dir_.Join("message_box.log"));
    environment_.Set("CORVANE_MESSAGE_BOX_ANSWER", "cancel");
    environment_.Set("DISPLAY", std::nullopt);
    test_support::WriteFile(dir_.Join("runtime/.keep"), "");
    test_support::WriteFile(dir_.Join("tmp/.keep"), "");
    test_support::WriteFile(dir_.Join("bin/.keep"), "");
    options_.vanish.clock = &clock_;
    options_.vanish.bound = std::chrono::milliseconds(200);
    options_.oldProcessGraceMs = 50;
    options_.sweepWaitMs = 2000;
    options_.frameAnswerMs = 100;
    // Only the processes this test started are seen, so no other program of the
    // machine (another test's launcher, say) can ever be touched.
    options_.snapshot = [this](std::vector<platform::ProcessEntry>* entries) {
      std::vector<platform::ProcessEntry> all;
      if (!platform::CreateProcessSnapshot(&all)) return false;
      for (const platform::ProcessEntry& entry : all) {
        if (ownPids_.contains(entry.processId)) entries->push_back(entry);
      }
      return true;
    };
  }

  void Answer(const char* answer) { environment_.Set("CORVANE_MESSAGE_BOX_ANSWER", answer); }

  // How often the message box was asked, and what it showed.
  std::vector<std::string> MessageBoxCalls() const {
    std::vector<std::string> lines;
    std::istringstream log(test_support::ReadFile(dir_.Join("message_box.log")));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  StandInInstance& StartInstance(const std::string& seconds = "60",
                                 const std::string& fileName = "Corvane.exe") {
    instances_.push_back(std::make_unique<StandInInstance>());
    StandInInstance& instance = *instances_.back();
    const std::string folder = dir_.Join("bin/" + std::to_string(instances_.size()));
    test_support::WriteFile(folder + "/.keep", "");
    EXPECT_TRUE(instance.Start(folder, seconds, fileName));
    ownPids_.insert(instance.pid());
    WaitForImageName(instance.pid(), fileName);
    return instance;
  }

  test_support::TempDir dir_;
  test_support::ScopedEnvironment environment_;
  FakeWaitClock clock_;
  InstanceDetectionOptions options_;
  std::set<uint32_t> ownPids_;
  std::vector<std::unique_ptr<StandInInstance>> instances_;

 private:
  // Right after the spawn the child may still carry the test's image; wait for exec.
  static void WaitForImageName(uint32_t pid, const std::string& fileName) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      platform::Handle process = platform::OpenProcess(pid);
      std::string name;
      if (process && platform::GetProcessImageName(process, &name) && name == fileName) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

}  // namespace instance_test
