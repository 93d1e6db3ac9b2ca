// What the load filter adds to every library load: the decision alone, and a load of
// an already-loaded library through the filter against the same load without it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "launcher/load_filter.h"
#include "platform/load_interception.h"

namespace {

// InitLoadFilter is given a configuration path that does not exist, and every benchmark here that
// uses the filter sets it up and releases it inside its own function, so no filter state carries
// from one benchmark to the next.
void BM_IsLoadAllowedBareName(benchmark::State& state) {
  InitLoadFilter("/nonexistent/CorvaneGlobalRemoteConfig.xml");
  for (auto _ : state) benchmark::DoNotOptimize(IsLoadAllowed("libm.so.6"));
  ReleaseLoadFilter();
}
BENCHMARK(BM_IsLoadAllowedBareName);

void BM_IsLoadAllowedFullPath(benchmark::State& state) {
  InitLoadFilter("/nonexistent/CorvaneGlobalRemoteConfig.xml");
  for (auto _ : state) {
    // The same decision for a name that carries a full directory path, to compare with the bare
    // name above.
    benchmark::DoNotOptimize(IsLoadAllowed("/usr/lib/x86_64-linux-gnu/NahimicOSD.dll"));
  }
  ReleaseLoadFilter();
}
BENCHMARK(BM_IsLoadAllowedFullPath);

void BM_DlopenLoadedLibraryDirect(benchmark::State& state) {
  // This handle keeps libm loaded for the whole loop, so each dlopen inside only finds the library
  // already mapped and each dlclose only drops the reference count again.
  void* keep = dlopen("libm.so.6", RTLD_NOW);
  for (auto _ : state) {
    void* handle = dlopen("libm.so.6", RTLD_NOW);
    dlclose(handle);
  }
  dlclose(keep);
}
BENCHMARK(BM_DlopenLoadedLibraryDirect);

void BM_DlopenLoadedLibraryFiltered(benchmark::State& state) {
  InitLoadFilter("/nonexistent/CorvaneGlobalRemoteConfig.xml");
  void* keep = dlopen("libm.so.6", RTLD_NOW);
  for (auto _ : state) {
    // The loop matches the direct benchmark above line for line, so the difference between the two
    // times is what FilterDlopen adds.
    void* handle = platform::FilterDlopen("libm.so.6", RTLD_NOW);
    dlclose(handle);
  }
  dlclose(keep);
  ReleaseLoadFilter();
}
BENCHMARK(BM_DlopenLoadedLibraryFiltered);

void BM_DlopenRefused(benchmark::State& state) {
  InitLoadFilter("/nonexistent/CorvaneGlobalRemoteConfig.xml");
  // Times FilterDlopen on a bare lower-case name, which the loop does not dlclose.
  for (auto _ : state) benchmark::DoNotOptimize(platform::FilterDlopen("nahimicosd.dll", RTLD_NOW));
  ReleaseLoadFilter();
}
BENCHMARK(BM_DlopenRefused);

}  // namespace

BENCHMARK_MAIN();
