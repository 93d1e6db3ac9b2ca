// One peer id derivation on this machine: the hardware queries, the record read and
// the record write, as every caller pays for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/peer_id.h"
#include "support/temp_dir.h"

namespace {

void BM_GetPeerId(benchmark::State& state) {
  // The record goes to a folder of the benchmark's own.
  test_support::TempDir folder;
  setenv("ProgramData", folder.path().c_str(), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zk::peer_id::get_peer_id(zk::kPeerIdFlags));
  }
}
BENCHMARK(BM_GetPeerId)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
