// What tracing costs the launcher: a statement nobody listens to, a statement a real
// session receives (with a thread of the session draining), and the provider's
// registration at start-up. Sessions here use the caller's own namespace folder, so
// stop a running corvane-trace first.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "logging/statements.h"
#include "logging/trace_record.h"
#include "logging/trace_writer_testing.h"
#include "platform/trace_session.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts heap allocations, to show that a statement nobody listens to makes none.
// The replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace {

std::atomic<uint64_t> g_failedEmissions{0};

// The real platform, but emission failures are counted instead of printed: a session
// that falls behind would otherwise flood the terminal.
const trace_internal::TracePlatformCalls kCountingCalls = {
    platform::TraceEvent,
    platform::GetTraceLoggerHandle,
    platform::GetTraceEnableLevel,
    trace_record::LocalSystemTime,
    [](const char* line) {
      if (std::strncmp(line, "TraceEvent()", 12) == 0) g_failedEmissions.fetch_add(1);
    },
};

// A real session for the launcher's provider, drained by its own thread.
class DrainedSession {
 public:
  explicit DrainedSession(uint8_t level) {
    // This process runs on, as a main instance does: sessions are served.
    platform::ServeTraceSessions();
    uint32_t error = 0;
    session_ = platform::TraceSession::Open(trace_record::kControlGuid, &error);
    if (!session_) return;
    session_->Enable(level);
    // Until the provider in this process has heard of it.
    for (int i = 0; i < 500 && !TraceWouldEmit(level == 0 ? 3 : level); ++i) {
      session_->Pump(10, [](const uint8_t*, size_t) {});
    }
    drainer_ = std::thread([this] {
      while (!stop_.load()) {
        session_->Pump(10, [this](const uint8_t*, size_t) { received_.fetch_add(1); });
      }
    });
  }
  ~DrainedSession() {
    if (drainer_.joinable()) {
      stop_ = true;
      drainer_.join();
    }
    session_.reset();
    // The disable reaches the provider on its control thread.
    for (int i = 0; i < 10000 && TraceWouldEmit(2); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  bool ok() const { return session_ != nullptr && TraceWouldEmit(2); }
  uint64_t received() const { return received_.load(); }

 private:
  std::unique_ptr<platform::TraceSession> session_;
  std::thread drainer_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
};

void BM_StatementWithoutSession(benchmark::State& state) {
  uint64_t formatted = trace_internal::TraceFormatterCalls();
  uint64_t allocations = g_allocations.load();
  int value = 0;
  for (auto _ : state) {
    ZK_TRACE(kTraceLevelVerbose, "Bench::Loop", "value %d of %s", ++value, "loop");
    benchmark::ClobberMemory();
  }
  // Both read before the counters map allocates its entries.
  double allocated = static_cast<double>(g_allocations.load() - allocations);
  double formattedNow = static_cast<double>(trace_internal::TraceFormatterCalls() - formatted);
  state.counters["formatted"] = formattedNow;
  state.counters["allocations"] = allocated;
}
BENCHMARK(BM_StatementWithoutSession);

void BM_StatementFilteredByLevel(benchmark::State& state) {
  trace_internal::SetTracePlatformCallsForTesting(&kCountingCalls);
  DrainedSession session(3);
  if (!session.ok()) {
    state.SkipWithError("no trace session (is another one running?)");
    return;
  }
  uint64_t formatted = trace_internal::TraceFormatterCalls();
  int value = 0;
  for (auto _ : state) {
    ZK_TRACE(kTraceLevelVerbose, "Bench::Loop", "value %d of %s", ++value, "loop");
    benchmark::ClobberMemory();
  }
  state.counters["formatted"] =
      static_cast<double>(trace_internal::TraceFormatterCalls() - formatted);
  trace_internal::SetTracePlatformCallsForTesting(nullptr);
}
BENCHMARK(BM_StatementFilteredByLevel);

void BM_StatementWithSession(benchmark::State& state) {
  trace_internal::SetTracePlatformCallsForTesting(&kCountingCalls);
  g_failedEmissions = 0;
  uint64_t received = 0;
  {
    DrainedSession session(5);
    if (!session.ok()) {
      state.SkipWithError("no trace session (is another one running?)");
      trace_internal::SetTracePlatformCallsForTesting(nullptr);
      return;
    }
    int value = 0;
    for (auto _ : state) {
      ZK_TRACE(kTraceLevelInformation, "Bench::Loop", "value %d of %s", ++value, "loop");
    }
    // Let the drainer catch up with what was sent before counting.
    for (int i = 0; i < 200 && session.received() + g_failedEmissions.load() <
                                   static_cast<uint64_t>(state.iterations());
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    received = session.received();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["received"] = static_cast<double>(received);
  state.counters["dropped"] = static_cast<double>(g_failedEmissions.load());
  trace_internal::SetTracePlatformCallsForTesting(nullptr);
}
BENCHMARK(BM_StatementWithSession)->UseRealTime();

uint32_t IgnoringCallback(uint32_t, void*, uint32_t*, void*) { return 0; }

constexpr platform::Guid kBenchGuid = {
    0x7D1E2F30, 0x4152, 0x4364, {0x85, 0x96, 0xA7, 0xB8, 0xC9, 0xDA, 0xEB, 0xFC}};

// What static initialisation pays: registration alone (unregistering is not timed).
void BM_Registration(benchmark::State& state) {
  std::unique_ptr<platform::TraceSession> session;
  if (state.range(0) != 0) {
    session = platform::TraceSession::Open(kBenchGuid, nullptr);
    if (!session) {
      state.SkipWithError("cannot open a session");
      return;
    }
    session->Enable(4);
  }
  for (auto _ : state) {
    platform::TRACEHANDLE handle = 0;
    if (platform::RegisterTraceGuids(IgnoringCallback, nullptr, kBenchGuid, kBenchGuid, &handle) !=
        0) {
      state.SkipWithError("registration failed");
      break;
    }
    state.PauseTiming();
    platform::UnregisterTraceGuids(handle);
    if (session) session->Pump(0, [](const uint8_t*, size_t) {});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Registration)->Arg(0)->Arg(1)->ArgName("session");

}  // namespace

BENCHMARK_MAIN();
