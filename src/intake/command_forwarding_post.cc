// Writing into the command mailbox without losing a text to a concurrent writer or to
// a mailbox that is full for a moment.
#include "common/text.h"
#include "intake/command_forwarding.h"
#include "intake/command_mailbox.h"
#include "intake/shell_command_manager.h"
#include "logging/statements.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/mutex.h"

namespace {

constexpr char kFunction[] = "PostCommandLineSerialised";

// Holds the writers' mutex for one attempt. A writer that died holding it hands it on
// abandoned, which is fine: the slot is written after the text, so a write cut short
// leaves no slot pointing at half a text.
class WriterLock {
 public:
  WriterLock(const platform::Handle& mutex, const ProbeWait& wait) : mutex_(mutex) {
    if (!mutex_) return;
    const auto bound = static_cast<uint32_t>(wait.bound.count());
    const uint32_t result = platform::WaitForSingleObject(mutex_, bound);
    held_ = result == platform::WAIT_OBJECT_0 || result == platform::WAIT_ABANDONED;
    if (!held_) {
      ZK_TRACE(kTraceLevelWarning, kFunction, "mailbox writer lock not had after %u ms (%u)", bound,
               result);
    }
  }
  ~WriterLock() {
    if (held_) platform::ReleaseMutex(mutex_);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  const platform::Handle& mutex_;
  bool held_ = false;
};

// Whether the text could ever fit, even into an empty mailbox.
bool FitsEmptyMailbox(const std::string& text) {
  return text::Utf16Length(text) + 1 <= CommandMailbox::kUnits - CommandMailbox::kFirstTextUnit;
}

// The text is in the mailbox but the announcement did not get through: the window's
// queue was full for a moment, or the instance ended since its window was found. Without
// an announcement the text would wait for somebody else's.
void RetryAnnouncement(ZKShellCommandManager* manager, const ProbeWait& wait) {
  if (manager->GetShellCommandWindow() == 0) {
    // Init looked for the window in vain: the text waits for the next announcement,
    // which may bring a newer text that the receiver takes first.
    ZK_LOG_ERROR(kFunction,
                 "[command_line] ## no shell command window, command left in the mailbox "
                 "unannounced");
    return;
  }
  auto announce = [manager] {
    if (manager->AnnounceCommand() == 1) return true;
    // A start that takes the ended instance's place shares the mailbox this start holds,
    // text and all: its window takes the announcement.
    manager->LookUpShellCommandWindowAgain();
    return false;
  };
  if (!WaitUntil(announce, wait, kFunction, "the shell command window to take the message")) {
    ZK_TRACE_ERROR_CODE(kFunction, platform::GetLastError());
    ZK_LOG_ERROR(kFunction, "[command_line] ## command left in the mailbox unannounced");
  }
}

// One write into the mailbox, waiting for a free slot when it is full, then the
// announcement to the receiver: 1 or 0 as the post went, -1 when the text never found
// room.
int WriteWhenThereIsRoom(ZKShellCommandManager* manager, const std::string& text,
                         const ForwardingOptions& options) {
  if (text.empty()) return 0;
  platform::Handle mutex = platform::CreateMutex(/*initialOwner=*/false, options.writerMutexName);
  if (!mutex) ZK_TRACE_ERROR_CODE(kFunction, platform::GetLastError());

  auto write = [&] {
    // Held for one write only, so that starts waiting for a free slot wait side by
    // side instead of one after the other; and not while announcing, so that the
    // receiver, woken by the announcement, finds the lock free.
    WriterLock lock(mutex, options.writerLock);
    return manager->PushCommandText(text) >= 0;
  };
  if (!write()) {
    if (!manager->HasMailbox()) {
      // Nothing will ever make room in a mailbox that could not be opened.
      ZK_LOG_ERROR(kFunction, "[command_line] ## no command mailbox, command dropped");
      return -1;
    }
    if (!FitsEmptyMailbox(text)) {
      ZK_LOG_ERROR(kFunction, "[command_line] ## command too long for the mailbox, dropped");
      return -1;
    }
    // Texts that were never announced (their starts were killed in between) would
    // keep the mailbox full for good: one more announcement has the receiver take
    // one out. When the receiver is only busy, some message later finds the mailbox
    // empty, which it logs and passes over.
    manager->AnnounceCommand();
    if (!WaitUntil(write, options.freeSlot, kFunction, "a free mailbox slot")) {
      ZK_LOG_ERROR(kFunction, "[command_line] ## command mailbox full, command dropped");
      return -1;
    }
  }
  return manager->AnnounceCommand();
}

}  // namespace

int PostCommandLineSerialised(ZKShellCommandManager* manager, const std::string& text,
                              const ForwardingOptions& options) {
  const int result = WriteWhenThereIsRoom(manager, text, options);
  if (result == 0 && !text.empty()) RetryAnnouncement(manager, options.freeSlot);
  return result;
}
