// Windows and message loops between threads of one process: direct same-thread sends,
// sends through the owner's loop, mutual sends, thread messages, destruction from
// another thread and at thread end.
#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/window.h"
#include "support/role_process.h"

namespace {

using namespace platform;
using test_support::IsolatedNamespace;

// Private message numbers from the WM_USER range. The procedures below compute answers only for
// these and return 0 for every other message.
constexpr uint32_t kAsk = WM_USER + 1;
constexpr uint32_t kAskPeer = WM_USER + 2;

// A thread that owns one window of a class of its own and runs its loop until WM_QUIT.
class WindowThread {
 public:
  // Registers the class, then starts the owner thread. That thread stores its id, creates the
  // window, hands the window back through the promise and only then enters its loop. Because of
  // this order, window() and threadId() are both set once the constructor returns from
  // future.get().
  WindowThread(const std::string& className, WNDPROC procedure) {
    WNDCLASS windowClass;
    windowClass.lpszClassName = className;
    windowClass.lpfnWndProc = std::move(procedure);
    RegisterClass(windowClass);
    std::promise<HWND> created;
    auto future = created.get_future();
    // className is captured by value because the thread keeps running after the constructor's
    // argument is gone.
    thread_ = std::thread([&, className] {
      threadId_ = GetCurrentThreadId();
      created.set_value(CreateWindowEx(0, className, className, 0, 0, 0, 2, 2, 0, nullptr));
      MSG message;
      while (GetMessage(&message) > 0) DispatchMessage(&message);
    });
    window_ = future.get();
  }
  // WM_QUIT is posted to the thread rather than to the window, so it still ends the loop in tests
  // that destroyed the window. The join means every capture of the procedure must outlive this
  // object.
  ~WindowThread() {
    PostThreadMessage(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  uint32_t threadId() const { return threadId_; }

 private:
  std::thread thread_;
  // Atomic because the owner thread writes it while other threads read it.
  std::atomic<uint32_t> threadId_{0};
  HWND window_ = 0;
};

class WindowThreadTest : public ::testing::Test {
 protected:
  IsolatedNamespace ns_;
};

TEST_F(WindowThreadTest, SendToOwnWindowCallsTheProcedureDirectly) {
  WNDCLASS windowClass;
  windowClass.lpszClassName = "direct";
  windowClass.lpfnWndProc = [](HWND, uint32_t message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message != kAsk) return 0;
    // A send from the same thread calls the procedure directly, where InSendMessage is false. So
    // 21 comes back as 42, while a send routed through a loop would give -1.
    return InSendMessage() ? -1 : static_cast<LRESULT>(wParam) * 2;
  };
  ASSERT_NE(RegisterClass(windowClass), 0);
  // A second registration of the same class name fails and sets ERROR_CLASS_ALREADY_EXISTS.
  EXPECT_EQ(RegisterClass(windowClass), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND window = CreateWindowEx(0, "direct", "direct", 0, 0, 0, 2, 2, 0, nullptr);
  ASSERT_NE(window, 0u);
  // No loop runs on this thread: only a direct call can answer.
  EXPECT_EQ(SendMessage(window, kAsk, 21, 0), 42);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  UnregisterClass("direct");
}

TEST_F(WindowThreadTest, CreateParameterReachesWmCreateAndMinusOneRefusesTheWindow) {
  int marker = 0;
  WNDCLASS windowClass;
  windowClass.lpszClassName = "creating";
  windowClass.lpfnWndProc = [](HWND window, uint32_t message, WPARAM, LPARAM lParam) -> LRESULT {
    if (message != WM_CREATE) return 0;
    const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
    // Returning -1 from WM_CREATE makes CreateWindowEx fail with 0, and the FindWindow below
    // checks that no window was left behind.
    if (create->windowName == "refuse") return -1;
    // lpCreateParams is the last CreateWindowEx argument, here &marker. It is stored in
    // GWLP_USERDATA so the test can read it back after creation.
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<int64_t>(create->lpCreateParams));
    return 0;
  };
  RegisterClass(windowClass);
  HWND window = CreateWindowEx(0, "creating", "accept", 0, 0, 0, 2, 2, 0, &marker);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), reinterpret_cast<int64_t>(&marker));
  EXPECT_EQ(CreateWindowEx(0, "creating", "refuse", 0, 0, 0, 2, 2, 0, nullptr), 0u);
  EXPECT_EQ(FindWindow("creating", "refuse"), 0u);
  EXPECT_EQ(CreateWindowEx(0, "unregistered", "x", 0, 0, 0, 2, 2, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  DestroyWindow(window);
  UnregisterClass("creating");
}

TEST_F(WindowThreadTest, ChildWindowIsNotFoundButAChildOfTheDesktopIs) {
  WNDCLASS windowClass;
  windowClass.lpszClassName = "TfrmCmdCenter";
  windowClass.lpfnWndProc = DefWindowProc;
  RegisterClass(windowClass);
  HWND parent = CreateWindowEx(0, "TfrmCmdCenter", "parent", 0, 0, 0, 2, 2, 0, nullptr);
  HWND child = CreateWindowEx(0, "TfrmCmdCenter", "child", WS_CHILD, 0, 0, 2, 2, parent, nullptr);
  HWND agent =
      CreateWindowEx(0, "TfrmCmdCenter", "corvane_backwnd", 0x56000000, CW_USEDEFAULT,
                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetDesktopWindow(), nullptr);
  ASSERT_NE(child, 0u);
  // FindWindow looks only at top-level windows. The WS_CHILD window is not found even though
  // IsWindow sees it, but a window whose parent is GetDesktopWindow() counts as top-level and is
  // found.
  EXPECT_EQ(FindWindow("TfrmCmdCenter", "child"), 0u);
  EXPECT_EQ(FindWindow("TfrmCmdCenter", "corvane_backwnd"), agent);
  EXPECT_TRUE(IsWindow(child));
  for (HWND window : {parent, child, agent}) DestroyWindow(window);
  UnregisterClass("TfrmCmdCenter");
}

TEST_F(WindowThreadTest, SendFromAnotherThreadGoesThroughTheOwnersLoop) {
  std::atomic<uint32_t> handledOn{0};
  WindowThread owner("loop", [&](HWND, uint32_t message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message != kAsk) return 0;
    handledOn = GetCurrentThreadId();
    // InSendMessage is true only when another thread sent the message, so 41 becomes 42; a direct
    // call would give -1.
    return InSendMessage() ? static_cast<LRESULT>(wParam) + 1 : -1;
  });
  ASSERT_NE(owner.window(), 0u);
  EXPECT_EQ(SendMessage(owner.window(), kAsk, 41, 0), 42);
  // The procedure ran on the owner's thread, not on the sender's.
  EXPECT_EQ(handledOn.load(), owner.threadId());
  EXPECT_EQ(GetWindowThreadProcessId(owner.window(), nullptr), owner.threadId());
  UnregisterClass("loop");
}

TEST_F(WindowThreadTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  // A's handler asks B while B is itself waiting in a send to A: each waiting thread
  // still answers what is sent to its own windows.
  std::atomic<HWND> peerOfA{0};
  WindowThread a("mutual-a", [&](HWND, uint32_t message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == kAskPeer) return SendMessage(peerOfA.load(), kAsk, wParam, 0) + 1;
    return 0;
  });
  // A's window already exists and can be stored now. A's peer can only be set after B is created.
  std::atomic<HWND> peerOfB{a.window()};
  WindowThread b("mutual-b", [&](HWND, uint32_t message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == kAskPeer) return SendMessage(peerOfB.load(), kAskPeer, wParam, 0) + 10;
    if (message == kAsk) return static_cast<LRESULT>(wParam) * 100;
    return 0;
  });
  peerOfA = b.window();
  // Trace: B gets kAskPeer(3) and sends kAskPeer(3) to A, then waits. A sends kAsk(3) to B, which
  // answers 300 while still waiting. A returns 301, and B returns 311.
  EXPECT_EQ(SendMessage(b.window(), kAskPeer, 3, 0), 311);
  UnregisterClass("mutual-a");
  UnregisterClass("mutual-b");
}

TEST_F(WindowThreadTest, ThreadMessageNeedsAQueueAndQuitEndsTheLoop) {
  std::atomic<uint32_t> threadId{0};
  Handle queueReady = CreateEvent(true, false, std::nullopt);
  std::atomic<int> seen{-1};
  std::thread loop([&] {
    MSG message;
    PeekMessage(&message, 0, 0, 0, PM_NOREMOVE);  // makes the queue, as the statistics thread does
    // The id is published only once the queue exists, and the event tells the main thread both are
    // ready.
    threadId = GetCurrentThreadId();
    SetEvent(queueReady);
    int count = 0;
    while (GetMessage(&message) > 0) ++count;
    seen = count;
  });
  // A thread id that no thread has is rejected with ERROR_INVALID_THREAD_ID.
  EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0, WM_QUIT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  // Posting only after the event guarantees the queue exists and threadId holds the loop thread's
  // id.
  ASSERT_EQ(WaitForSingleObject(queueReady, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(threadId, WM_USER, 0, 0));
  EXPECT_TRUE(PostThreadMessage(threadId, WM_QUIT, 0, 0));
  loop.join();
  EXPECT_EQ(seen.load(), 1);
}

TEST_F(WindowThreadTest, DestroyFromAnotherThreadMakesTheWindowUnreachableAtOnce) {
  std::atomic<int> destroyed{0};
  WindowThread owner("ZKShellCommandWindow",
                     [&](HWND, uint32_t message, WPARAM, LPARAM) -> LRESULT {
                       if (message == WM_DESTROY) ++destroyed;
                       return message == kAsk ? 5 : 0;
                     });
  HWND window = owner.window();
  ASSERT_EQ(SendMessage(window, kAsk, 0, 0), 5);
  // Destroying from a non-owner thread succeeds and at once invalidates the handle. IsWindow and
  // FindWindow no longer see it, SendMessage returns 0 without reaching the procedure, and a
  // second DestroyWindow fails.
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindow("ZKShellCommandWindow", std::nullopt), 0u);
  EXPECT_EQ(SendMessage(window, kAsk, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(window));
  // The owner hears WM_DESTROY on its own thread at its next look at the queue.
  PostThreadMessage(owner.threadId(), WM_NULL, 0, 0);
  while (destroyed.load() == 0) std::this_thread::yield();
  // WM_DESTROY arrives exactly once, on the owner thread, even though the destroy came from here.
  EXPECT_EQ(destroyed.load(), 1);
  UnregisterClass("ZKShellCommandWindow");
}

TEST_F(WindowThreadTest, WindowsOfAnEndedThreadAreGone) {
  WNDCLASS windowClass;
  windowClass.lpszClassName = "short-lived";
  windowClass.lpfnWndProc = DefWindowProc;
  RegisterClass(windowClass);
  HWND window = 0;
  std::thread creator(
      [&] { window = CreateWindowEx(0, "short-lived", "w", 0, 0, 0, 2, 2, 0, nullptr); });
  // After the join the creator thread has ended, and the window it owned must have gone with it.
  creator.join();
  // This check makes the later checks test thread end rather than a failed creation.
  ASSERT_NE(window, 0u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindow("short-lived", std::nullopt), 0u);
  EXPECT_EQ(SendMessage(window, WM_NULL, 0, 0), 0);
  UnregisterClass("short-lived");
}

TEST_F(WindowThreadTest, HandleCanOnlyBeAttachedInsideAHandlerOfASentMessage) {
  Handle event = CreateEvent(false, false, std::nullopt);
  // Outside the handler of a sent message there is no reply to attach to, so the call fails with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(AttachHandleToReply(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // From another thread of this process it works: the sender gets its own duplicate.
  WindowThread owner("attach", [&](HWND, uint32_t message, WPARAM, LPARAM) -> LRESULT {
    return message == kAsk && AttachHandleToReply(event) ? 1 : 0;
  });
  LRESULT result = SendMessageForHandle(owner.window(), kAsk, 0, 0);
  // The reply carries a descriptor number, and numbers 0 to 2 would be the standard streams.
  ASSERT_GT(result, 2);
  // AdoptHandle takes ownership of the sender's duplicate.
  Handle copy = AdoptHandle(static_cast<int>(result));
  ASSERT_EQ(copy.kind(), HandleKind::kEvent);
  SetEvent(copy);
  // Setting the copy signals the original, which proves the two name one event.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "both name one event";
  UnregisterClass("attach");
}

TEST_F(WindowThreadTest, WindowsWorkUnderARuntimeFolderTooLongForASocketAddress) {
  // sockaddr_un holds 108 bytes; a deep runtime folder must not break the windows.
  const std::string deep = ns_.root() + "/" + std::string(60, 'r') + "/" + std::string(60, 'u');
  // A successful write means the deep folders now exist.
  ASSERT_TRUE(test_support::WriteFile(deep + "/.keep", ""));
  // Saved so the variable can be restored after the window thread has ended.
  const std::string saved = getenv("XDG_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  {
    // The inner scope joins the owner thread before the variable is restored, so every call here
    // ran with the deep folder.
    WindowThread owner("deep", [](HWND, uint32_t message, WPARAM wParam, LPARAM) -> LRESULT {
      return message == kAsk ? static_cast<LRESULT>(wParam) + 1 : 0;
    });
    ASSERT_NE(owner.window(), 0u);
    EXPECT_EQ(FindWindow("deep", std::nullopt), owner.window());
    EXPECT_EQ(SendMessage(owner.window(), kAsk, 1, 0), 2);
    EXPECT_TRUE(PostMessage(owner.window(), WM_NULL, 0, 0));
  }
  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  UnregisterClass("deep");
}

}  // namespace
