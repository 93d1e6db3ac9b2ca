// The process entry: prepares every process in a fixed order, runs the orchestration,
// tears the process down and ends it with exit code 0.
#pragma once

#include <functional>
#include <string>

struct EntryContext {
  std::string executablePath;  // the main module
  std::string commandLine;     // the whole process command line
  std::function<int(const std::string& commandLine)> runMain;
  // Ends the process; a test may return instead.
  std::function<void(int exitCode)> terminateProcess;
};

// The start-up sequence and tear-down over `context`. Returns 0 when
// terminateProcess returns (and on the COM failure path).
int RunEntrySequence(const EntryContext& context);

// The real entry: this process's executable, command line and orchestration.
int wWinMain(void* hInstance, void* hPrevInstance, const char* lpCmdLine, int nShowCmd);

// Start-up steps, exposed for their own tests.
bool IsMainProcess(const std::string& commandLine);
void WriteStartMemInfo(const std::string& executablePath);
std::string FormatStartMemInfo();
void PrependProgramFolderToPath(const std::string& programFolder);
