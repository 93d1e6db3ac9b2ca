// The two tests that may end an old instance: a quitting one and a hung one.
#include <optional>
#include <vector>

#include "intake/instance_detection.h"
#include "logging/statements.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/trace_session.h"
#include "platform/window.h"

namespace {

bool TakeSnapshot(const InstanceDetectionOptions& options,
                  std::vector<platform::ProcessEntry>* entries) {
  return options.snapshot ? options.snapshot(entries) : platform::CreateProcessSnapshot(entries);
}

bool IsOtherInstance(const platform::ProcessEntry& entry) {
  return platform::ImageNameEquals(entry.imageName, kApplicationImageName) &&
         entry.processId != platform::GetCurrentProcessId();
}

// Nobody is asked on behalf of the download client; otherwise only OK is consent.
bool UserAgreesToEnd(const std::string& commandLine, const InstanceDetectionOptions& options) {
  if (commandLine.find(kStartFromDownloadClient) != std::string::npos) return false;
  // The user may take long to answer: trace sessions started meanwhile must reach us.
  platform::ServeTraceSessions();
  const platform::MessageBoxAnswer answer =
      options.askUser ? options.askUser(kEndInstanceCaption, kEndInstanceText)
                      : platform::MessageBox(kEndInstanceCaption, kEndInstanceText);
  return answer == platform::MessageBoxAnswer::kOk;
}

// An instance reached the engine, and it has let go of its application mutexes or is
// about to end.
bool InstanceIsQuitting() {
  if (!EngineMutexExists()) return false;
  return !AnyAppMutexExists() || QuitMutexExists();
}

// Kills every other Corvane.exe process and collects the handles to wait for. False
// when one could not be opened for a reason other than being gone already.
bool KillOtherInstances(const std::vector<platform::ProcessEntry>& entries,
                        std::vector<platform::Handle>* killed) {
  for (const platform::ProcessEntry& entry : entries) {
    if (!IsOtherInstance(entry)) continue;
    platform::Handle process = platform::OpenProcess(entry.processId);
    if (!process) {
      const uint32_t error = platform::GetLastError();
      // Ended meanwhile, or another user's: this user's instance holds this user's
      // mutexes, so another user's process is never part of it.
      if (error == platform::ERROR_INVALID_PARAMETER || error == platform::ERROR_ACCESS_DENIED) {
        continue;
      }
      ZK_TRACE_ERROR_CODE("CheckQuittingInstance", error);
      return false;
    }
    platform::TerminateProcess(process, 0);
    killed->push_back(std::move(process));
  }
  return true;
}

// The process behind the frame window when it is another Corvane.exe process; kept
// open, so that the process ended later is this one even if its number is reused.
platform::Handle FrameWindowInstance(platform::HWND frame) {
  uint32_t ownerId = 0;
  if (platform::GetWindowThreadProcessId(frame, &ownerId) == 0 || ownerId == 0 ||
      ownerId == platform::GetCurrentProcessId()) {
    return platform::Handle();
  }
  platform::Handle owner = platform::OpenProcess(ownerId);
  std::string imageName;
  if (owner && platform::GetProcessImageName(owner, &imageName) &&
      platform::ImageNameEquals(imageName, kApplicationImageName)) {
    return owner;
  }
  return platform::Handle();
}

// The first other Corvane.exe process of the snapshot; nullopt when there is none or
// no snapshot could be taken.
std::optional<uint32_t> FirstOtherInstance(const InstanceDetectionOptions& options) {
  std::vector<platform::ProcessEntry> entries;
  if (!TakeSnapshot(options, &entries)) return std::nullopt;
  for (const platform::ProcessEntry& entry : entries) {
    if (IsOtherInstance(entry)) return entry.processId;
  }
  return std::nullopt;
}

// Whether the frame window answers within the bound; whether anybody is quitting is
// the caller's to ask. `windowGone` tells a window that went away before it could be
// asked, which counts as no window at all.
bool FrameWindowAnswers(platform::HWND frame, uint32_t timeoutMs, bool* windowGone) {
  platform::LRESULT result = 0;
  const bool answered = platform::SendMessageTimeout(frame, platform::WM_NULL, 0, 0,
                                                     platform::SMTO_NORMAL, timeoutMs, &result);
  *windowGone = !answered && platform::GetLastError() == platform::ERROR_INVALID_WINDOW_HANDLE;
  return answered;
}

}  // namespace

bool CheckQuittingInstance(const std::string& commandLine,
                           const InstanceDetectionOptions& options) {
  if (!InstanceIsQuitting()) return true;
  if (!UserAgreesToEnd(commandLine, options)) return false;
  // The answer may come long after the question: the instance may have ended by then
  // and a new one taken its place, which nobody agreed to end.
  if (!InstanceIsQuitting()) return true;

  std::vector<platform::ProcessEntry> entries;
  TakeSnapshot(options, &entries);
  std::vector<platform::Handle> killed;
  if (!KillOtherInstances(entries, &killed)) return false;
  if (killed.empty()) return true;
  const uint32_t waited = platform::WaitForProcesses(killed, /*waitAll=*/true, options.sweepWaitMs);
  if (waited == platform::WAIT_TIMEOUT) {
    ZK_TRACE(kTraceLevelWarning, "CheckQuittingInstance", "ended processes still there after %u ms",
             options.sweepWaitMs);
    return false;
  }
  return true;
}

bool CheckUnresponsiveInstance(const std::string& commandLine,
                               const InstanceDetectionOptions& options) {
  // Without a frame window there is nothing to probe, so that look comes first: it
  // spares a normal second start the walk over every process of the system.
  const platform::HWND frame = platform::FindWindow(kFrameHostWindowClass, std::nullopt);
  if (frame == 0) return true;
  // The instance to end is the one whose window does not answer; only when that window
  // is not a Corvane.exe process's is it the first other Corvane.exe process.
  platform::Handle instance = FrameWindowInstance(frame);
  std::optional<uint32_t> firstInstanceId;
  if (!instance) {
    firstInstanceId = FirstOtherInstance(options);
    if (!firstInstanceId) return true;
  }

  bool windowGone = false;
  const bool answered = FrameWindowAnswers(frame, options.frameAnswerMs, &windowGone);
  if (windowGone) return true;
  if (answered && !QuitMutexExists()) return true;

  if (!UserAgreesToEnd(commandLine, options)) return true;
  if (!instance) instance = platform::OpenProcess(*firstInstanceId);
  if (!EndOldProcess(std::move(instance), options)) {
    // The process ended was not the instance, or another start has become the main
    // instance meanwhile: either way the mailbox has a reader, and a start that went
    // on as the main instance would only meet its mutexes and drop its command.
    ZK_TRACE(kTraceLevelWarning, "CheckUnresponsiveInstance",
             "another instance runs on after the end: it takes the command");
    return true;
  }
  return false;
}
