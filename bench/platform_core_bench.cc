// Costs of the platform services every start pays for: the command line, the
// start-memory record (also grown to millions of lines), the version note, the memory
// status and the log-folder scan.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/directory.h"
#include "platform/file_version.h"
#include "platform/memory_status.h"
#include "platform/profile_ini.h"
#include "support/temp_dir.h"

namespace {

// The arguments hold spaces, embedded quotes and a trailing backslash, so the quoting rules of
// BuildCommandLine are exercised, not just joining.
const std::vector<std::string> kChildArguments = {
    "/opt/Corvane Network/Program/Corvane.exe",
    "--type=renderer",
    "--field-trial-handle=1234,i,5678,9012,131072",
    "--lang=zh-CN",
    "--user-data-dir=/home/user/.config/Corvane Network/User Data",
    "--enable-features=A,B,C",
    "magnet:?xt=urn:btih:0123456789abcdef&dn=some \"quoted\" name\\"};

void BM_BuildCommandLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::BuildCommandLine(kChildArguments));
}
BENCHMARK(BM_BuildCommandLine);

void BM_CommandLineToArgvW(benchmark::State& state) {
  // Built once outside the loop, so only the parse is timed.
  const std::string commandLine = platform::BuildCommandLine(kChildArguments);
  for (auto _ : state) benchmark::DoNotOptimize(platform::CommandLineToArgvW(commandLine));
}
BENCHMARK(BM_CommandLineToArgvW);

void BM_WriteStartMemRecord(benchmark::State& state) {
  test_support::TempDir dir;
  const std::string path = dir.Join("mem.ini");
  const std::string value =
      "dwMemoryLoad=42,ullTotalPhys=17179869184,ullAvailPhys=8589934592,"
      "ullTotalPageFile=19327352832,ullAvailPageFile=10737418240";
  // The same section and key are written each iteration, so the file keeps a single record that is
  // written again every time.
  for (auto _ : state) platform::WritePrivateProfileString("StartMem", "Info", value, path);
}
BENCHMARK(BM_WriteStartMemRecord)->Unit(benchmark::kMicrosecond);

void BM_GetPrivateProfileString(benchmark::State& state) {
  test_support::TempDir dir;
  const std::string path = dir.Join("BindingConfig.ini");
  // Fifty keys spread over five sections by i % 5; the look-up below asks for the last one, Key49
  // in Section4 (49 % 5 = 4), spelled in lower case.
  for (int i = 0; i < 50; ++i) {
    platform::WritePrivateProfileString("Section" + std::to_string(i % 5),
                                        "Key" + std::to_string(i), "value", path);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::GetPrivateProfileString("section4", "key49", "", path));
  }
}
BENCHMARK(BM_GetPrivateProfileString)->Unit(benchmark::kMicrosecond);

// A record file grown to millions of empty lines, as a broken or hostile writer may
// leave one: the look-up's time and memory go with the text, not with its lines.
void BM_GetPrivateProfileStringAmongManyLines(benchmark::State& state) {
  test_support::TempDir dir;
  const std::string path = dir.Join("mem.ini");
  // The newlines come before the section, so the look-up must pass all of them: 1 << 20 is
  // 1,048,576 lines and 1 << 24 is 16,777,216.
  test_support::WriteFile(
      path, std::string(static_cast<size_t>(state.range(0)), '\n') + "[StartMem]\nInfo=x\n");
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::GetPrivateProfileString("StartMem", "Info", "", path));
  }
}
BENCHMARK(BM_GetPrivateProfileStringAmongManyLines)
    ->Arg(1 << 20)
    ->Arg(1 << 24)
    ->Unit(benchmark::kMillisecond);

void BM_GetFileVersionString(benchmark::State& state) {
  // CORVANE_BIN_DIR is not defined in this file and must come from the build.
  const std::string launcher = std::string(CORVANE_BIN_DIR) + "/Corvane.exe";
  for (auto _ : state) benchmark::DoNotOptimize(platform::GetFileVersionString(launcher));
}
BENCHMARK(BM_GetFileVersionString)->Unit(benchmark::kMicrosecond);

void BM_GlobalMemoryStatusEx(benchmark::State& state) {
  // One status struct is reused, so each iteration times only the query.
  platform::MemoryStatus status;
  for (auto _ : state) benchmark::DoNotOptimize(platform::GlobalMemoryStatusEx(&status));
}
BENCHMARK(BM_GlobalMemoryStatusEx)->Unit(benchmark::kMicrosecond);

void BM_FindLogFiles(benchmark::State& state) {
  test_support::TempDir dir;
  // Each round writes one .log and one .txt file, so "*.log" matches half the folder: with 30, 60
  // files and 30 matches; i = 0 gives "Corvane(x64).20251000.log".
  for (int i = 0; i < state.range(0); ++i) {
    test_support::WriteFile(dir.Join("Corvane(x64).2025" + std::to_string(1000 + i) + ".log"), "");
    test_support::WriteFile(dir.Join("other" + std::to_string(i) + ".txt"), "");
  }
  std::vector<platform::DirectoryEntry> entries;
  // The entries vector is reused across iterations.
  for (auto _ : state) benchmark::DoNotOptimize(platform::FindFiles(dir.path(), "*.log", &entries));
}
BENCHMARK(BM_FindLogFiles)->Arg(30)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
