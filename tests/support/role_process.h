// Helper processes for multi-process tests. The test program starts itself again with
// CORVANE_TEST_ROLE naming a role (and CORVANE_TEST_ROLE_ARGS its arguments, separated
// by tabs); a static initialiser in the test program runs that role instead of the
// tests (see RunRequestedRole). The parent talks to the role over its stdin and stdout,
// one line at a time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

// Points XDG_RUNTIME_DIR, TMPDIR, ProgramData and APPDATA of this process (and of the
// processes it starts) into a fresh temporary folder, so the per-user and machine-wide
// namespaces of a test are its own. Restores the previous values when it goes away.
class IsolatedNamespace {
 public:
  IsolatedNamespace();
  ~IsolatedNamespace();
  IsolatedNamespace(const IsolatedNamespace&) = delete;
  IsolatedNamespace& operator=(const IsolatedNamespace&) = delete;
  const std::string& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

class RoleProcess {
 public:
  RoleProcess() = default;
  ~RoleProcess();  // kills and reaps a role still running
  RoleProcess(const RoleProcess&) = delete;
  RoleProcess& operator=(const RoleProcess&) = delete;

  bool Start(const std::string& role, const std::vector<std::string>& arguments = {});
  // The next line the role wrote (without its newline); false on time-out or end.
  bool ReadLine(std::string* line, int timeoutMs = 10000);
  // Reads lines until one equals `expected`; false on time-out or end.
  bool Expect(const std::string& expected, int timeoutMs = 10000);
  bool WriteLine(const std::string& line);
  // SIGKILL and reap.
  void Kill();
  // Closes its stdin (roles end on end of input) and reaps: the exit code, or -1.
  int Finish();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffered_;
};

using RoleBody = std::function<int(const std::vector<std::string>& arguments)>;

// Call from a static initialiser of the test program with its roles: when this process
// was started as a role, runs it and ends the process with its result; otherwise
// returns and the tests run.
void RunRequestedRole(const std::map<std::string, RoleBody>& roles);

// For role bodies: one line to the parent (flushed), and the next line from it (false
// at end of input).
void TellParent(const std::string& line);
bool HearFromParent(std::string* line);

}  // namespace test_support
