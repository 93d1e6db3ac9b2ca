// Costs of the inter-process services on the road of a second launcher start
// (FindWindow + PostMessage), of a sent message's round trip and of WM_COPYDATA
// payloads. The receiving window belongs to another thread, so every message goes
// through its socket and message loop exactly as between processes.
#include <benchmark/benchmark.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_mapping.h"
#include "platform/message.h"
#include "platform/mutex.h"
#include "platform/window.h"
#include "support/role_process.h"

namespace {

using namespace platform;

constexpr uint32_t kShellCommand = WM_USER + 0x100;
constexpr int kOtherWindows = 5;  // "a handful" registered besides the target

// A loop thread owning the shell command window and a few unrelated windows.
class Receiver {
 public:
  Receiver() {
    WNDCLASS windowClass;
    windowClass.lpszClassName = "ZKShellCommandWindow";
    windowClass.lpfnWndProc = [](HWND, uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == WM_COPYDATA) return reinterpret_cast<const COPYDATASTRUCT*>(lParam)->cbData;
      return static_cast<LRESULT>(wParam) + lParam;
    };
    RegisterClass(windowClass);
    windowClass.lpszClassName = "Unrelated";
    RegisterClass(windowClass);
    std::promise<HWND> created;
    auto future = created.get_future();
    thread_ = std::thread([&] {
      threadId_ = GetCurrentThreadId();
      for (int i = 0; i < kOtherWindows; ++i) {
        CreateWindowEx(0, "Unrelated", "window " + std::to_string(i), 0, 0, 0, 2, 2, 0, nullptr);
      }
      created.set_value(CreateWindowEx(0, "ZKShellCommandWindow", "ZKShellCommandWindow", 0, 0, 0,
                                       2, 2, 0, nullptr));
      MSG message;
      while (GetMessage(&message) > 0) DispatchMessage(&message);
    });
    window_ = future.get();
  }
  ~Receiver() {
    PostThreadMessage(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    UnregisterClass("ZKShellCommandWindow");
    UnregisterClass("Unrelated");
  }
  HWND window() const { return window_; }

 private:
  test_support::IsolatedNamespace ns_;
  std::thread thread_;
  std::atomic<uint32_t> threadId_{0};
  HWND window_ = 0;
};

void BM_FindWindowThenPostMessage(benchmark::State& state) {
  Receiver receiver;
  int64_t failures = 0;
  for (auto _ : state) {
    HWND window = FindWindow("ZKShellCommandWindow", "ZKShellCommandWindow");
    if (!PostMessage(window, kShellCommand, 0, 0)) ++failures;
  }
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_FindWindowThenPostMessage)->UseRealTime();

void BM_FindWindow(benchmark::State& state) {
  Receiver receiver;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindWindow("ZKShellCommandWindow", "ZKShellCommandWindow"));
  }
}
BENCHMARK(BM_FindWindow)->UseRealTime();

void BM_PostMessage(benchmark::State& state) {
  Receiver receiver;
  for (auto _ : state) PostMessage(receiver.window(), kShellCommand, 0, 0);
}
BENCHMARK(BM_PostMessage)->UseRealTime();

void BM_SendMessageRoundTrip(benchmark::State& state) {
  Receiver receiver;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(receiver.window(), WM_USER, 1, 2));
}
BENCHMARK(BM_SendMessageRoundTrip)->UseRealTime();

void BM_CopyData(benchmark::State& state) {
  Receiver receiver;
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 'x');
  COPYDATASTRUCT data;
  data.cbData = static_cast<uint32_t>(payload.size());
  data.lpData = payload.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        SendMessage(receiver.window(), WM_COPYDATA, 8, reinterpret_cast<LPARAM>(&data)));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyData)->Arg(64)->Arg(20480)->Arg(1 << 20)->UseRealTime();

// The existence test of a named mutex (instance detection probes three of them).
void BM_OpenMutexExisting(benchmark::State& state) {
  test_support::IsolatedNamespace ns;
  Handle held = CreateMutex(true, "corvane6_app_mutex");
  for (auto _ : state) benchmark::DoNotOptimize(OpenMutex(0, true, "corvane6_app_mutex"));
}
BENCHMARK(BM_OpenMutexExisting)->UseRealTime();

// The mailbox of a later start: open the existing section and map it.
void BM_OpenAndMapSection(benchmark::State& state) {
  test_support::IsolatedNamespace ns;
  Handle held = CreateFileMapping(PAGE_READWRITE, 20480, "zk_mailbox");
  for (auto _ : state) {
    Handle section = CreateFileMapping(PAGE_READWRITE, 20480, "zk_mailbox");
    MappedView view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0);
    benchmark::DoNotOptimize(view.data());
  }
}
BENCHMARK(BM_OpenAndMapSection)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
