/*
 * Implements ChildProcess on posix_spawn and waitpid, plus helpers that prepare isolated folders
 * and copy executables. Start first kills any earlier child, merges the extra variables over this
 * process's environment, then spawns. Kill and the destructor send SIGKILL and reap through Wait,
 * which clears pid_ so each child is reaped once.
 */
#include "support/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace test_support {
namespace {

// Merges through a sorted map, so extra entries replace inherited ones: PATH=/bin with {PATH: /x}
// yields PATH=/x. Entries without '=' are dropped.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    // Only the first '=' splits, so values that contain '=' stay whole.
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : extra) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into `texts`, which must outlive their use. The final nullptr ends the array
// as execve expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment) {
  // Killing first means an earlier child is never left running unreaped when the object is reused.
  Kill();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = MergedEnvironment(environment);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envpPointers = Pointers(envp);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value. On failure pid_ stays -1 from Kill.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argvPointers.data(),
                  envpPointers.data()) != 0) {
    return false;
  }
  pid_ = pid;
  return true;
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

bool ChildProcess::Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

bool ChildProcess::Wait(int* status) {
  if (pid_ <= 0) return false;
  int result = 0;
  pid_t waited;
  do {
    waited = waitpid(pid_, &result, 0);
  } while (waited < 0 && errno == EINTR);
  // pid_ is cleared even when waitpid failed, so Kill and later Waits do not try this pid again.
  pid_ = -1;
  if (waited < 0) return false;
  if (status != nullptr) *status = result;
  return true;
}

std::map<std::string, std::string> IsolatedEnvironment(const std::string& root) {
  std::map<std::string, std::string> environment{
      {"ProgramData", root + "/ProgramData"},
      {"APPDATA", root + "/AppData"},
      {"TMPDIR", root + "/Temp"},
      {"XDG_RUNTIME_DIR", root + "/Runtime"},
  };
  std::error_code ignored;
  for (const auto& [name, folder] : environment) {
    std::filesystem::create_directories(folder, ignored);
  }
  // Replaces the runtime folder's mode with 0700. Errors are ignored, like the folder creations
  // above.
  std::filesystem::permissions(root + "/Runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ignored);
  return environment;
}

bool CopyExecutable(const std::string& source, const std::string& target) {
  std::error_code error;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) return false;
  // Adds owner read, write and execute to whatever mode the copy received.
  std::filesystem::permissions(target, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  return !error;
}

}  // namespace test_support
