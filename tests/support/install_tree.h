// A throw-away installation of the launcher for end-to-end tests:
//   <root>/Corvane/            Corvane.exe and the stand-in components (copied from bin/)
//   <root>/Profiles/           the installation root's profile folder
//   <root>/env/ProgramData/    common application data ("Corvane Network" made, as the
//                              installer does, so the log folder can be created)
//   <root>/env/AppData/ tmp/ runtime/   roaming data, temporary and runtime folders
// Every launcher started through it gets those folders in its environment, and the
// stand-ins record their calls in <root>/env/standin.log.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

struct StandinCall {
  std::string component;
  pid_t pid = 0;
  std::string call;
  std::vector<std::string> arguments;
};

struct RunResult {
  bool exited = false;  // false: still running at the deadline and killed
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

class InstallTree {
 public:
  InstallTree();

  const std::string& root() const { return temp_.path(); }
  std::string programFolder() const { return root() + "/Corvane"; }
  std::string launcher() const { return programFolder() + "/Corvane.exe"; }
  // The launcher's path as the command lines it passes on spell it: quoted when the
  // tree lies in a folder whose path holds a blank.
  std::string launcherInCommandLine() const;
  std::string profiles() const { return root() + "/Profiles"; }
  std::string programData() const { return root() + "/env/ProgramData"; }
  std::string appData() const { return root() + "/env/AppData"; }
  std::string tempFolder() const { return root() + "/env/tmp"; }
  std::string runtimeFolder() const { return root() + "/env/runtime"; }
  std::string logFolder() const { return programData() + "/Corvane Network/Logs"; }
  std::string standinLog() const { return root() + "/env/standin.log"; }

  // Environment overrides for launched processes; a missing value unsets the name.
  void SetEnv(const std::string& name, std::optional<std::string> value);
  // The full environment of a launched process.
  std::vector<std::string> Environment() const;

  // Starts Corvane.exe with the arguments; output goes to a file read by Wait().
  pid_t Start(const std::vector<std::string>& arguments);
  // Starts another program (a tool, a stand-in) the same way, in the same environment.
  pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments);
  // posix_spawn of `program` with argv (argv[0] included) in the same environment and
  // with the caller's file actions; -1 when it could not start. Wait() does not know
  // of it.
  pid_t Spawn(const std::string& program, std::vector<std::string> argv,
              const posix_spawn_file_actions_t& actions) const;
  // What a started process has written so far (stdout and stderr).
  std::string OutputSoFar(pid_t pid) const;
  // Polls a started process's output until it holds `text`; false after timeoutMs.
  bool WaitForOutput(pid_t pid, const std::string& text, int timeoutMs = 10000) const;
  // Waits up to timeoutMs for a started process, then kills it.
  RunResult Wait(pid_t pid, int timeoutMs = 10000);
  RunResult Run(const std::vector<std::string>& arguments, int timeoutMs = 10000);

  // Today's shared log file and what it holds.
  std::string LogFilePath() const;
  std::string LogText() const;
  std::vector<StandinCall> StandinCalls() const;
  std::vector<StandinCall> StandinCalls(const std::string& component,
                                        const std::string& call) const;

 private:
  TempDir temp_;
  std::map<std::string, std::optional<std::string>> env_;
  std::map<pid_t, std::string> outputs_;
  int started_ = 0;
};

}  // namespace test_support
