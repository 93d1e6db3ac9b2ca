// From PostCommandLine in the main instance to the node window in another process:
// the mailbox, the shell command thread, the hand-over as WM_COPYDATA, and the node
// window's answer. Items per second with up to eight texts in the mailbox at a time,
// and the time one item takes (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intake/shell_command_manager.h"
#include "intake/task_data_send.h"
#include "platform/message.h"
#include "platform/window.h"
#include "support/role_process.h"

namespace {

constexpr char kNodeClass[] = "BenchNodeClass";
constexpr char kNodeName[] = "BenchNodeWindow";

platform::LRESULT NodeWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
  if (message != platform::WM_COPYDATA) {
    return platform::DefWindowProc(window, message, wParam, lParam);
  }
  test_support::TellParent("item");
  return 1;
}

// The node window's process: one line to the parent per item.
int RunNodeWindow(const std::vector<std::string>&) {
  platform::WNDCLASS windowClass;
  windowClass.lpfnWndProc = NodeWindowProc;
  windowClass.lpszClassName = kNodeClass;
  platform::RegisterClass(windowClass);
  if (!platform::CreateWindowEx(0, kNodeClass, kNodeName, 0, 0, 0, 0, 0, 0, nullptr)) return 1;
  // Ends with the benchmark: its end closes our input.
  const uint32_t threadId = platform::GetCurrentThreadId();
  std::thread([threadId] {
    std::string ignored;
    while (test_support::HearFromParent(&ignored)) {
    }
    platform::PostThreadMessage(threadId, platform::WM_QUIT, 0, 0);
  }).detach();
  test_support::TellParent("ready");
  platform::MSG message;
  while (platform::GetMessage(&message) > 0) platform::DispatchMessage(&message);
  return 0;
}

[[maybe_unused]] const bool kRoleRun = [] {
  test_support::RunRequestedRole({{"node-window", RunNodeWindow}});
  return true;
}();

// The main instance (this process) and the user interface (a child process).
struct Road {
  test_support::IsolatedNamespace isolation;
  test_support::RoleProcess node;
  std::unique_ptr<CTaskDataSend> sender;
  std::unique_ptr<ZKShellCommandManager> manager;
  bool ready = false;

  Road() {
    if (!node.Start("node-window") || !node.Expect("ready")) return;
    CTaskDataSend::Options senderOptions;
    senderOptions.nodeWindowClass = kNodeClass;
    senderOptions.nodeWindowName = kNodeName;
    sender = std::make_unique<CTaskDataSend>(senderOptions);
    ZKShellCommandManager::Options options;
    options.mailboxName = "bench_mailbox";
    options.windowName = "BenchShellCommandWindow";
    options.taskSink = sender.get();
    options.createAgentWindow = false;
    manager = std::make_unique<ZKShellCommandManager>(options);
    ready = manager->Init("Corvane.exe") == 1;
  }
  bool Delivered() {
    std::string line;
    return node.ReadLine(&line) && line == "item";
  }
};

Road& TheRoad() {
  static Road* road = new Road();
  return *road;
}

const std::string kCommandLine =
    "\"/opt/Corvane/Corvane.exe\" magnet:?xt=urn:btih:0123456789abcdef";

void BM_OneItemLatency(benchmark::State& state) {
  Road& road = TheRoad();
  if (!road.ready) {
    state.SkipWithError("no road");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (road.manager->PostCommandLine(kCommandLine) != 1 || !road.Delivered()) {
      state.SkipWithError("item lost");
      return;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneItemLatency)->Iterations(2000)->UseRealTime();

// Keeps the mailbox as full as it gets: a new text whenever a slot is free.
void BM_ItemsPerSecond(benchmark::State& state) {
  Road& road = TheRoad();
  if (!road.ready) {
    state.SkipWithError("no road");
    return;
  }
  constexpr int kItems = 2000;
  for (auto _ : state) {
    int posted = 0;
    int delivered = 0;
    while (delivered < kItems) {
      if (posted < kItems && road.manager->PostCommandLine(kCommandLine) == 1) {
        ++posted;
        continue;
      }
      if (!road.Delivered()) {
        state.SkipWithError("item lost");
        return;
      }
      ++delivered;
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ItemsPerSecond)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
