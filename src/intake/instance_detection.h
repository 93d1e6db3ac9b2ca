// One main instance per user: how a start recognises a running, quitting or hung
// instance, the mutexes a main instance holds, and ending an old instance.
//
// An instance is recognised by named mutexes (the application mutexes it claims
// once it goes on as the main instance, the engine mutex once it hands over to the
// engine, the quit mutex the engine holds while it shuts down), by its windows and by
// its process name. Ending a quitting or hung instance asks the user first (one
// message box) and never happens for a start that came from the download client; the
// "-Restart" hand-over ends the predecessor it names without asking.
//
// Waits of ours (the old instance's mutexes and window vanishing) probe every 10 ms
// for at most 10 s and leave a trace line when they give up; the documented bounds
// (3000 ms grace before a kill, 1000 ms for the swept processes, 1000 ms for the
// frame window's answer) keep their values. All of them can be shortened by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "intake/instance_detection_wait.h"
#include "platform/handle.h"
#include "platform/message_box.h"
#include "platform/process.h"

constexpr char kShellMutexName[] = "corvane5_shell_mutex";
constexpr char kGlobalAppMutexName[] = "Global\\corvane5_app_mutex";
constexpr char kAppMutexName[] = "corvane6_app_mutex";
constexpr char kQuitMutexName[] = "corvane7_mutex_quit";
constexpr char kEngineMutexName[] = "corvane11_{BB2440CE-7F94-4C79-A173-26D3E6F35A6F}";
constexpr char kFrameHostWindowClass[] = "ZKUEFrameHostWnd";
constexpr char kApplicationImageName[] = "Corvane.exe";
// A start from the download client never asks the user and never ends an instance.
constexpr char kStartFromDownloadClient[] = "-StartFrom:ZKDownloadClient";

constexpr char kEndInstanceCaption[] = "Norvik提醒你";
constexpr char kEndInstanceText[] =
    "Norvik正在保存您的上次使用信息，强制运行可能会导致信息丢失，是否继续？";

// What the launcher waits for and where it looks; the defaults are the launcher's own.
struct InstanceDetectionOptions {
  uint32_t oldProcessGraceMs = 3000;  // an old instance's time to end before it is killed
  uint32_t sweepWaitMs = 1000;        // the swept processes' time to end, together
  uint32_t frameAnswerMs = 1000;      // the frame window's time to answer WM_NULL
  ProbeWait vanish;                   // an ended instance's mutexes and window going away
  // The system's processes; null: the platform's snapshot. Tests narrow it to their
  // own children so that no other program of the machine is touched.
  std::function<bool(std::vector<platform::ProcessEntry>*)> snapshot;
  // The question whether old processes may be ended; null: the platform's message box.
  std::function<platform::MessageBoxAnswer(const std::string& caption, const std::string& text)>
      askUser;
};

// The named mutexes a main instance holds until it ends.
struct InstanceMutexes {
  platform::Handle globalApp;
  platform::Handle app;
  platform::Handle engine;
};

// Existence tests: a mutex exists when it opens, or when it is another user's. One that
// could not be looked at (its namespace folder stayed locked, as by a stopped process)
// counts as existing for the application mutexes, so that no second main instance
// arises, and as absent for the quit and engine mutexes, so that no running instance
// is taken for a quitting one and ended.
bool AnyAppMutexExists();
bool QuitMutexExists();
bool EngineMutexExists();

// True when another instance holds the application mutexes: the start ends. False
// when this process now owns both; they are kept in `held` (the process-wide holder
// for the overload without one).
bool ClaimAppMutexes(InstanceMutexes* held);
bool ClaimAppMutexes();
// ClaimAppMutexes for a start that holds the command mailbox and so found no running
// instance to hand its command line to: whoever holds the mutexes is an instance on its
// way out (past its mailbox and window, before its end), which lets go within moments.
// The claim is tried again until it succeeds or `wait` runs out, so that the start goes
// on as the main instance instead of dropping its command line; true when the mutexes
// were still held at the bound.
bool ClaimAppMutexesOnceReleased(InstanceMutexes* held, const ProbeWait& wait);
bool ClaimAppMutexesOnceReleased();
// Creates the engine mutex, owned, and keeps it in `held` (process-wide without one).
void CreateEngineMutex(InstanceMutexes* held);
void CreateEngineMutex();

// Until no window of class and name "ZKShellCommandWindow" exists; false when the
// bound passed first.
bool WaitShellCommandWindowGone(const ProbeWait& wait = ProbeWait());

// Ends an old instance: a Corvane.exe process other than this one gets the grace time,
// then is killed; then the wait for its mutexes and shell command window to vanish.
// False when an instance other than the process ended runs on: its shell command
// window is found after that end, or the application mutexes outlast the wait.
bool EndOldProcess(platform::Handle process,
                   const InstanceDetectionOptions& options = InstanceDetectionOptions());
// Opens the process and ends it as above; nothing happens when it cannot be opened.
void EndOldProcessById(uint32_t processId,
                       const InstanceDetectionOptions& options = InstanceDetectionOptions());

// An instance that reached the engine and is quitting (or lost its application
// mutexes): after the user's consent every other Corvane.exe process is ended. True
// when nothing had to be done or the sweep finished in time. Callers ignore it.
bool CheckQuittingInstance(const std::string& commandLine,
                           const InstanceDetectionOptions& options = InstanceDetectionOptions());
// True: a usable instance runs (forward to it). False: the hung or quitting instance
// was ended after the user's consent; this start goes on as the main instance.
bool CheckUnresponsiveInstance(
    const std::string& commandLine,
    const InstanceDetectionOptions& options = InstanceDetectionOptions());
