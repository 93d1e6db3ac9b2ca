/*
 * Builds an installation under root(). The constructor copies every .exe and .dll from the build's
 * bin folder into programFolder(), keeping subfolders, makes the data, temp and runtime folders,
 * and records the variables children get. StartProgram runs programs with stdin from /dev/null and
 * stdout and stderr in one file per start, kept in outputs_ by pid for OutputSoFar, WaitForOutput
 * and Wait to read. StandinCalls parses the tab-separated lines of standinLog().
 */
#include "support/install_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

#include "platform/command_line.h"

namespace test_support {
namespace fs = std::filesystem;

namespace {

// What an installation holds: the launcher, the stand-ins and their folders.
bool IsInstalledFile(const fs::path& path) {
  const std::string name = path.filename().string();
  auto endsWith = [&](const std::string& suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // Only names ending in .exe or .dll are copied into the installation.
  return endsWith(".exe") || endsWith(".dll");
}

// Splits on tabs, where a backslash escapes the next character: \t becomes a tab, \n a newline and
// any other \x becomes x. The line a<TAB>b\tc gives "a" and "b<TAB>c".
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.push_back(field);
      field.clear();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      field += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      field += line[i];
    }
  }
  // The last field is pushed even when empty, so "x<TAB>" gives two fields and an empty line gives
  // one.
  fields.push_back(field);
  return fields;
}

}  // namespace

InstallTree::InstallTree() {
  const fs::path bin = CORVANE_BIN_DIR;
  std::error_code error;
  fs::create_directories(programFolder(), error);
  // When bin cannot be opened the iterator is the end one, so nothing is copied.
  for (const auto& entry : fs::recursive_directory_iterator(bin, error)) {
    if (!entry.is_regular_file() || !IsInstalledFile(entry.path())) continue;
    // Subfolders are kept: bin/sub/x.dll becomes programFolder()/sub/x.dll.
    const fs::path target = fs::path(programFolder()) / fs::relative(entry.path(), bin);
    fs::create_directories(target.parent_path(), error);
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
  }
  for (const std::string& folder :
       {profiles(), programData() + "/Corvane Network", appData(), tempFolder()}) {
    fs::create_directories(folder, error);
  }
  fs::create_directories(runtimeFolder(), error);
  // The default option replaces the mode, leaving the runtime folder at 0700.
  fs::permissions(runtimeFolder(), fs::perms::owner_all, error);

  env_["ProgramData"] = programData();
  env_["APPDATA"] = appData();
  env_["TMPDIR"] = tempFolder();
  env_["XDG_RUNTIME_DIR"] = runtimeFolder();
  env_["CORVANE_STANDIN_LOG"] = standinLog();
  // A nullopt entry removes the variable from the child's environment rather than setting it
  // empty.
  env_["DISPLAY"] = std::nullopt;  // no dialog ever waits for a person
}

void InstallTree::SetEnv(const std::string& name, std::optional<std::string> value) {
  env_[name] = std::move(value);
}

std::vector<std::string> InstallTree::Environment() const {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Recorded entries win over inherited ones, and a nullopt entry erases the inherited variable.
  for (const auto& [name, value] : env_) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

pid_t InstallTree::Start(const std::vector<std::string>& arguments) {
  return StartProgram(launcher(), arguments);
}

std::string InstallTree::OutputSoFar(pid_t pid) const {
  auto output = outputs_.find(pid);
  return output == outputs_.end() ? std::string() : ReadFile(output->second);
}

bool InstallTree::WaitForOutput(pid_t pid, const std::string& text, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (OutputSoFar(pid).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t InstallTree::StartProgram(const std::string& program,
                                const std::vector<std::string>& arguments) {
  // started_ grows on each start, so each start writes a fresh file: output-1.txt, output-2.txt,
  // and so on.
  const std::string output = root() + "/env/output-" + std::to_string(++started_) + ".txt";
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The dup2 must follow the open, so that stderr shares the same output file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const pid_t pid = Spawn(program, std::move(argv), actions);
  posix_spawn_file_actions_destroy(&actions);
  // Only successful starts are recorded, so OutputSoFar returns empty text for an unknown pid.
  if (pid > 0) outputs_[pid] = output;
  return pid;
}

pid_t InstallTree::Spawn(const std::string& program, std::vector<std::string> argvText,
                         const posix_spawn_file_actions_t& actions) const {
  std::vector<char*> argv;
  // argvText is taken by value, so these pointers stay valid through posix_spawn.
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = Environment();
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  return pid;
}

RunResult InstallTree::Wait(pid_t pid, int timeoutMs) {
  RunResult result;
  // A failed start (pid -1) returns the default result without waiting.
  if (pid <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  // Polls every 2 ms. At the deadline the child is killed and reaped, and only its output is
  // filled in.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.output = ReadFile(outputs_[pid]);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.exited = WIFEXITED(status);
  // A signal shows as its negated number: a child ended by SIGKILL (9) gives -9.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  result.output = ReadFile(outputs_[pid]);
  return result;
}

RunResult InstallTree::Run(const std::vector<std::string>& arguments, int timeoutMs) {
  return Wait(Start(arguments), timeoutMs);
}

std::string InstallTree::LogFilePath() const {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char name[64];
  // The name comes from the local date at each call, so a run that crosses midnight reads a
  // different file.
  strftime(name, sizeof(name), "/Corvane(x64).%Y%m%d.log", &local);
  return logFolder() + name;
}

std::string InstallTree::launcherInCommandLine() const {
  return platform::BuildCommandLine({launcher()});
}

std::string InstallTree::LogText() const { return ReadFile(LogFilePath()); }

std::vector<StandinCall> InstallTree::StandinCalls() const {
  std::vector<StandinCall> calls;
  std::istringstream lines(ReadFile(standinLog()));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields = SplitTabs(line);
    // Lines with fewer than three fields are skipped. Example: "c<TAB>42<TAB>Start<TAB>-x" gives
    // component c, pid 42, call Start and arguments [-x]. A pid that is not a number reads as 0.
    if (fields.size() < 3) continue;
    StandinCall call;
    call.component = fields[0];
    call.pid = static_cast<pid_t>(std::atoi(fields[1].c_str()));
    call.call = fields[2];
    call.arguments.assign(fields.begin() + 3, fields.end());
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<StandinCall> InstallTree::StandinCalls(const std::string& component,
                                                   const std::string& call) const {
  std::vector<StandinCall> matching;
  // The vector returned by StandinCalls() lives until the loop ends, so its entries may be moved
  // out.
  for (StandinCall& entry : StandinCalls()) {
    if (entry.component == component && entry.call == call) matching.push_back(std::move(entry));
  }
  return matching;
}

}  // namespace test_support
