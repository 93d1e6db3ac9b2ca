// A child process for tests that need real processes: started with posix_spawn, with
// extra environment variables, killed and reaped when the object goes away so no test
// leaves a process or a zombie behind.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `program` with `arguments` (argv[0] is the program path). `environment`
  // entries are set on top of (or replace) this process's environment. False when
  // the program could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment = {});

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Sends SIGKILL (when still running) and reaps.
  void Kill();
  // Sends `signal` (SIGTERM lets a server clean up after itself); Wait() reaps.
  bool Signal(int signal);
  // Reaps the child once it has ended; its wait status through *status.
  // False when it was not started or waitpid failed.
  bool Wait(int* status = nullptr);

 private:
  pid_t pid_ = -1;
};

// The environment an isolated child needs: ProgramData, APPDATA, TMPDIR and
// XDG_RUNTIME_DIR all inside `root` (created as needed).
std::map<std::string, std::string> IsolatedEnvironment(const std::string& root);

// Copies `source` to `target` keeping it executable. False on failure.
bool CopyExecutable(const std::string& source, const std::string& target);

}  // namespace test_support
