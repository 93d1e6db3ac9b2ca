// How fast log statements reach the shared day file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "logging/log_file.h"
#include "support/temp_dir.h"

namespace {

// glog starts once per process, so every benchmark here shares one log folder.
class LogFolder {
 public:
  // The folder and ProgramData are both in place before InitFileLog is called.
  LogFolder() {
    std::filesystem::create_directories(temp_.Join("Corvane Network"));
    setenv("ProgramData", temp_.path().c_str(), 1);
    started_ = InitFileLog();
  }
  // Members are destroyed after this body runs, so ShutdownFileLog finishes before the TempDir is
  // removed.
  ~LogFolder() { ShutdownFileLog(); }
  bool started() const { return started_; }

 private:
  test_support::TempDir temp_;
  bool started_ = false;
};

LogFolder& SharedLogFolder() {
  // A function-local static is built on the first call only, so logging starts once however many
  // benchmarks run.
  static LogFolder folder;
  return folder;
}

void BM_FileLogWriteShortLine(benchmark::State& state) {
  // After SkipWithError the benchmark library runs no iterations of the loop below.
  if (!SharedLogFolder().started()) state.SkipWithError("file logging did not start");
  int n = 0;
  for (auto _ : state) {
    // The counter makes each line's text differ from the last.
    FileLogWrite(__FILE__, __LINE__, LogSeverity::kInfo, "OnShellPostCommand %s, %d", "url", ++n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileLogWriteShortLine);

void BM_FileLogWriteCutLine(benchmark::State& state) {
  if (!SharedLogFolder().started()) state.SkipWithError("file logging did not start");
  // A 2000-character argument, so the line is far longer than the short one above.
  const std::string longText(2000, 'x');
  for (auto _ : state) {
    FileLogWrite(__FILE__, __LINE__, LogSeverity::kInfo, "RunMain start. lpCmdLine: %s",
                 longText.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileLogWriteCutLine);

void BM_FormatLogText(benchmark::State& state) {
  for (auto _ : state) {
    // Formats only, with no call to SharedLogFolder, so this runs whether or not file logging
    // started.
    benchmark::DoNotOptimize(FormatLogText("[command_line] ## %s %d", "magnet:?xt=urn:btih:0", 7));
  }
}
BENCHMARK(BM_FormatLogText);

}  // namespace

BENCHMARK_MAIN();
