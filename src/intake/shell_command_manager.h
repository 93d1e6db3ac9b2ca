// The main instance's command intake.
//
// Every start of the application meets here. The first start creates the command
// mailbox (a small named section shared by all instances) and a hidden window
// "ZKShellCommandWindow" on a thread of its own; every later start writes its command
// line into the mailbox and posts WM_SHELL_COMMAND to that window. The receiver takes
// the newest text, hands it whole to the user interface (CTaskDataSend, type 8) and
// runs its arguments through the argument processing, which tells the registered
// IZKShellCommand handlers about each of them.
//
// Text inside is UTF-8; the mailbox holds UTF-16LE (see command_mailbox.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/command_mailbox.h"
#include "platform/file_mapping.h"
#include "platform/handle.h"
#include "platform/window.h"

class CAgentDataWindow;
class ITaskDataSink;

// A handler told about each argument (key, value) of a command line.
class IZKShellCommand {
 public:
  // The first instance's own command line, before the engine loads; false ends the start.
  virtual bool OnShellPreCommand(const std::string& key, const std::string& value) = 0;
  // Every command line that arrives through the shell command window.
  virtual bool OnShellPostCommand(const std::string& key, const std::string& value) = 0;
  virtual ~IZKShellCommand() = default;
};

// "a command line waits in the mailbox"; sent by later starts and by the first instance.
constexpr uint32_t WM_SHELL_COMMAND = 0x500;
// "ask the application to exit"; sent by programs outside the launcher.
constexpr uint32_t WM_SHELL_EXIT = 0x503;

constexpr char kCommandMailboxName[] = "zk_{D48222F7-CA0A-4f09-B8EA-482DA3F50227}";
constexpr char kShellCommandWindowName[] = "ZKShellCommandWindow";

class ZKShellCommandManager {
 public:
  // What tests vary: the object names (so managers of one test process do not meet)
  // and the pause between looks for the running instance's window.
  struct Options {
    std::string mailboxName = kCommandMailboxName;
    std::string windowName = kShellCommandWindowName;  // class and window name
    std::chrono::milliseconds findWindowPause{50};
    // Where received command lines go; null: the process-wide CTaskDataSend.
    ITaskDataSink* taskSink = nullptr;
    // Whether the receiver also creates the browser-agent data window.
    bool createAgentWindow = true;
  };

  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFail = static_cast<int32_t>(0x80004005);

  // The process-wide manager, created on first use and never destroyed.
  static ZKShellCommandManager* Instance();

  ZKShellCommandManager();
  explicit ZKShellCommandManager(Options options);
  // Stops the shell command thread and unmaps the mailbox (Uninit).
  virtual ~ZKShellCommandManager();
  ZKShellCommandManager(const ZKShellCommandManager&) = delete;
  ZKShellCommandManager& operator=(const ZKShellCommandManager&) = delete;

  // Creates or opens the mailbox and splits the command line. 1: this process created
  // the mailbox (first instance, now the receiver); 0: another instance runs.
  int Init(const std::string& commandLine);
  // Writes the text into the mailbox and posts WM_SHELL_COMMAND to the window in use.
  // 0: empty text, nothing done; -1: the mailbox refused it; else the post's result (1/0).
  int PostCommandLine(const std::string& text);
  // Posts WM_SHELL_COMMAND to the window in use: a text waits in the mailbox. 1 when
  // the message was posted, else 0.
  int AnnounceCommand();
  // Starts the shell command thread and waits until its window exists. False when the
  // window could not be made (the window in use stays 0).
  bool CreateShellCommandWnd();
  // The receiver's reaction to WM_SHELL_COMMAND; returns 0.
  int OnShellCommand();
  // End of the main role: stops the shell command thread, destroys its windows and
  // unmaps the mailbox.
  void Uninit();

  void AddPreCommandHandler(IZKShellCommand* handler);
  void AddPostCommandHandler(IZKShellCommand* handler);

  // The arguments Init split off the command line.
  void GetArgCount(int* count) const;
  // kFail and an empty text for an index beyond the end.
  int32_t GetArg(int index, std::string* text) const;

  // The shell command window in use: this process's own, or the running instance's in
  // a later start; 0 when none was found.
  platform::HWND GetShellCommandWindow() const { return window_; }
  // In a later start, looks for the running instance's window again, at once: the one
  // Init found may have gone with its instance, and a new instance taken its place.
  void LookUpShellCommandWindowAgain();
  // A start that made its own window but will not be the main instance: the window
  // and its thread go, the mailbox stays, and the running instance's window is looked
  // for, so that the start can still hand its command line over.
  void GiveUpOwnShellCommandWindow();

  // Mailbox operations; all of them do nothing (or -1 / false) without a view.
  bool HasMailbox();
  int PushCommandText(const std::string& text);
  int PushCommandText(std::u16string_view text);
  bool SlotsValid();
  std::optional<std::string> PeekNewestCommand();
  void PopNewestSlot();
  void ResetSlots();

  // Windows splitting rules, the first token by the program-name rule.
  static void SplitCommandLine(const std::string& text, std::vector<std::string>* arguments);

  // Argument processing (argument_processing.cc). 0 from ProcessOwnArguments ends the start.
  int ProcessArguments(const std::vector<std::string>& arguments, bool post);
  int ProcessOwnArguments();
  bool ClassifyLink(const std::string& text);
  int NotifyHandlers(const std::string& key, const std::string& value, bool post);

  // The start information the argument processing records.
  void GetStartType(std::string* text) const;
  void GetClientProcess(std::string* text) const;
  void GetStartSource(std::string* text) const;
  int IsYunFetchBack() const;

 private:
  struct ShellThread;

  void SetStartType(const std::string& value);
  void RecordSwitch(const std::string& key, const std::string& value);
  bool OpenMailbox(bool* existed);
  platform::HWND FindShellCommandWnd();
  ITaskDataSink* taskSink() const;
  void ShellCommandThreadProc();
  void StopShellThread();
  void RunOnMailbox(const std::function<void(CommandMailbox*)>& operation);
  // Reads the newest text and frees its slot, under the writers' lock; an insane slot
  // table is wiped and yields an empty text. Nullopt without a view or a text.
  std::optional<std::string> TakeNewestCommand();
  static platform::LRESULT ShellCommandWindowProc(platform::HWND window, uint32_t message,
                                                  platform::WPARAM wParam, platform::LPARAM lParam);

  Options options_;
  std::vector<IZKShellCommand*> preHandlers_;
  std::vector<IZKShellCommand*> postHandlers_;
  mutable std::mutex handlersLock_;

  // The view is used by the main thread (posting) and the shell command thread
  // (receiving); other processes write it without any lock of ours.
  platform::Handle section_;
  platform::MappedView view_;
  std::mutex mailboxLock_;
  // The mailbox writers' lock, opened by the receiver's first OnShellCommand and held
  // from then on: later starts find it instead of making it anew for every text.
  platform::Handle writers_;

  // Set by Init or the shell command thread before the main thread goes on; read by
  // both afterwards.
  std::atomic<platform::HWND> window_{0};
  std::unique_ptr<ShellThread> shellThread_;
  std::unique_ptr<CAgentDataWindow> ownAgentWindow_;  // only with a test's task sink

  std::vector<std::string> arguments_;

  // Written by the main thread (own arguments) and the shell command thread (received
  // ones), read by the start-up statistic.
  mutable std::mutex startInfoLock_;
  std::string startType_;
  std::string clientProcess_;
  std::string startSource_;
  int32_t yunFetchBack_ = 0;
};
