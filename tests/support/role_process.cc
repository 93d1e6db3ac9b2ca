/*
 * Lets a test run helper processes that are copies of the test program itself. RoleProcess::Start
 * spawns /proc/self/exe with the role name and tab-joined arguments in two environment variables.
 * It keeps pipes to the child's stdin and stdout. In the child, RunRequestedRole finds the role,
 * runs its body and exits; TellParent and HearFromParent are that body's side of the line
 * exchange. IsolatedNamespace is separate: it redirects four folder variables for the whole
 * process and restores them on destruction.
 */
#include "support/role_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

// Start copies the parent's whole environment from here.
extern char** environ;

namespace test_support {
namespace {

constexpr char kRoleVariable[] = "CORVANE_TEST_ROLE";
constexpr char kArgumentsVariable[] = "CORVANE_TEST_ROLE_ARGS";

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Splits "a\tb" into {"a", "b"} and "a\t" into {"a", ""}; an empty text gives no parts, matching a
// Start with no arguments.
std::vector<std::string> SplitTabs(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\t', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

IsolatedNamespace::IsolatedNamespace() {
  // WriteFile creates parent folders, so writing ".keep" into each folder is what makes the folder
  // exist.
  const std::map<std::string, std::string> folders = {
      {"XDG_RUNTIME_DIR", dir_.Join("run")},
      {"TMPDIR", dir_.Join("tmp")},
      {"ProgramData", dir_.Join("programdata")},
      {"APPDATA", dir_.Join("appdata")},
  };
  for (const auto& [name, folder] : folders) {
    // Recorded before setenv so the destructor can restore the old value; a variable that was
    // unset is stored as nullopt and unset again later.
    saved_[name] = GetEnv(name.c_str());
    WriteFile(folder + "/.keep", "");
    setenv(name.c_str(), folder.c_str(), 1);
  }
}

IsolatedNamespace::~IsolatedNamespace() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

RoleProcess::~RoleProcess() { Kill(); }

bool RoleProcess::Start(const std::string& role, const std::vector<std::string>& arguments) {
  int input[2], output[2];
  // O_CLOEXEC stops other spawned processes from inheriting these ends; the child still gets its
  // ends, because dup2 onto 0 and 1 clears that flag.
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) joined += (i ? "\t" : "") + arguments[i];
  std::vector<std::string> environment;
  // Inherited role variables are dropped, so a role that starts the program again passes on only
  // the fresh role added below.
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (text.starts_with(std::string(kRoleVariable) + "=") ||
        text.starts_with(std::string(kArgumentsVariable) + "=")) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back(std::string(kRoleVariable) + "=" + role);
  environment.push_back(std::string(kArgumentsVariable) + "=" + joined);
  std::vector<char*> envp;
  // envp points into the strings of environment, which must stay alive until posix_spawn returns.
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The child is this same test binary; its argv holds only the path, because the role and its
  // arguments travel in the environment.
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  int spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends; otherwise a read would never see end of input after the
  // child exits.
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    // With pid_ at -1, Kill and Finish later do nothing to a process that never started.
    pid_ = -1;
    close(input[1]);
    close(output[0]);
    return false;
  }
  toChild_ = input[1];
  fromChild_ = output[0];
  return true;
}

// Lines already in buffered_ are returned first; the deadline covers the whole call across every
// poll. For example, with "a\nb" received, the call returns "a" and keeps "b" until its newline
// arrives.
bool RoleProcess::ReadLine(std::string* line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      *line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fromChild_ < 0 || left.count() <= 0) return false;
    pollfd entry{fromChild_, POLLIN, 0};
    // A poll time-out or interruption loops back, so the deadline check above decides whether to
    // give up.
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t got = read(fromChild_, chunk, sizeof chunk);
    // At end of input or on an error, a last line with no newline stays in buffered_ and is not
    // returned.
    if (got <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

bool RoleProcess::Expect(const std::string& expected, int timeoutMs) {
  std::string line;
  // Each ReadLine gets the full timeoutMs, so a role that keeps writing other lines can stretch
  // the total wait; those lines are thrown away.
  while (ReadLine(&line, timeoutMs)) {
    if (line == expected) return true;
  }
  return false;
}

bool RoleProcess::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  // A short write counts as failure; the call does not retry.
  return toChild_ >= 0 &&
         write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void RoleProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  toChild_ = fromChild_ = -1;
}

int RoleProcess::Finish() {
  // Closing the role's stdin first lets a role waiting in HearFromParent see end of input and
  // exit; the waitpid below blocks until it does.
  if (toChild_ >= 0) close(toChild_);
  toChild_ = -1;
  int status = 0;
  int code = -1;
  // A role ended by a signal gives -1.
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  }
  pid_ = -1;
  if (fromChild_ >= 0) close(fromChild_);
  fromChild_ = -1;
  return code;
}

// _exit skips static destructors and atexit handlers, so std::cout is flushed by hand first; an
// unknown role exits with 125.
void RunRequestedRole(const std::map<std::string, RoleBody>& roles) {
  std::optional<std::string> role = GetEnv(kRoleVariable);
  if (!role) return;
  auto found = roles.find(*role);
  if (found == roles.end()) {
    std::cerr << "unknown role " << *role << std::endl;
    _exit(125);
  }
  int result = found->second(SplitTabs(GetEnv(kArgumentsVariable).value_or("")));
  std::cout.flush();
  _exit(result);
}

// std::endl flushes, so the parent's poll sees the line at once.
void TellParent(const std::string& line) { std::cout << line << std::endl; }

bool HearFromParent(std::string* line) { return static_cast<bool>(std::getline(std::cin, *line)); }

}  // namespace test_support
