// What the instance checks of a start pay for process queries: a snapshot of every
// process (taken up to twice per start), and opening a process by id.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/process.h"

namespace {

void BM_CreateProcessSnapshot(benchmark::State& state) {
  std::vector<platform::ProcessEntry> entries;
  for (auto _ : state) {
    platform::CreateProcessSnapshot(&entries);
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["processes"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_CreateProcessSnapshot)->Unit(benchmark::kMicrosecond);

void BM_FindImageInSnapshot(benchmark::State& state) {
  std::vector<platform::ProcessEntry> entries;
  for (auto _ : state) {
    platform::CreateProcessSnapshot(&entries);
    int found = 0;
    for (const platform::ProcessEntry& entry : entries) {
      found += platform::ImageNameEquals(entry.imageName, "Corvane.exe") ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindImageInSnapshot)->Unit(benchmark::kMicrosecond);

void BM_OpenProcessAndReadImageName(benchmark::State& state) {
  uint32_t self = platform::GetCurrentProcessId();
  std::string name;
  for (auto _ : state) {
    platform::Handle process = platform::OpenProcess(self);
    platform::GetProcessImageName(process, &name);
    benchmark::DoNotOptimize(name.data());
  }
}
BENCHMARK(BM_OpenProcessAndReadImageName);

}  // namespace

BENCHMARK_MAIN();
