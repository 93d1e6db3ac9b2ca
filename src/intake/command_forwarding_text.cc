/*
 * Prepares a start's command line for the running instance, working on strings alone apart from
 * the isFile callback. MakeWorkingCopy rewrites agent-file switches into their colon form, and the
 * other functions read that copy: RestartProcessId and StartTypeValue pull single values out of
 * it, ChooseForwardedText forwards either the copy or a bring-to-top command, and
 * MakeRelativeFileArgumentsAbsolute resolves relative file arguments so the receiving instance
 * finds them.
 */
#include "intake/command_forwarding_text.h"

#include <climits>
#include <filesystem>
#include <string_view>

#include "common/command_switches.h"
#include "common/text.h"
#include "platform/command_line.h"

namespace {

constexpr std::string_view kAgentFileSwitch = "/AgentFile ";
constexpr std::string_view kAgentFileRewritten = "-AgentFile:";
constexpr std::string_view kRestartSwitch = "-Restart";
constexpr std::string_view kStartTypeSwitch = "-StartType";
constexpr std::string_view kBringToTop = "-window:bringtotop ";
constexpr std::string_view kActiveType = "-ActiveType:";
constexpr std::string_view kStartTypePrefix = "-starttype:";
constexpr std::string_view kQuickLaunchPrefix = "-quicklaunch:";
constexpr std::string_view kUnfinishTaskNumPrefix = "-UnfinishTaskNum:";

bool IsWcstolBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// wcstol with a 32-bit long, as on Windows: out-of-range values saturate.
int32_t ReadLong(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsWcstolBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Stopping just past INT32_MAX keeps the int64 from overflowing and still lets "-2147483648"
    // come out exactly as INT32_MIN, while "3000000000" clamps to INT32_MAX.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) break;  // saturated either way
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A relative path to a file, as opposed to a switch, a link or an absolute path.
bool LooksLikeRelativePath(const std::string& argument) {
  if (argument.empty() || argument[0] == '/' || argument[0] == '-') return false;
  return argument.find(':') == std::string::npos;
}

}  // namespace

std::string MakeWorkingCopy(const std::string& commandLine) {
  std::string copy = commandLine;
  // Both strings are eleven characters, so each replacement keeps the length, and the search
  // resumes right after the inserted text: "/AgentFile x.td" becomes "-AgentFile:x.td".
  for (size_t at = copy.find(kAgentFileSwitch); at != std::string::npos;
       at = copy.find(kAgentFileSwitch, at + kAgentFileRewritten.size())) {
    copy.replace(at, kAgentFileSwitch.size(), kAgentFileRewritten);
  }
  return copy;
}

std::optional<uint32_t> RestartProcessId(const std::string& workingCopy) {
  // A switch of its own only: "-Restart" inside a link or a file name someone else
  // chose must not get a process ended.
  if (!HasSwitchStartingWith(workingCopy, kRestartSwitch)) return std::nullopt;
  // The first colon of the whole copy, not the one after "-Restart": a program path
  // with a colon in it therefore yields 0, which names no process.
  const size_t colon = workingCopy.find(':');
  // Without any colon the whole copy is read, which yields 0 unless the copy begins with digits.
  const std::string_view number = colon == std::string::npos
                                      ? std::string_view(workingCopy)
                                      : std::string_view(workingCopy).substr(colon + 1);
  return static_cast<uint32_t>(ReadLong(number));
}

std::string StartTypeValue(const std::string& workingCopy) {
  // The switch name is matched case-sensitively; for "-StartType:Magnet -x" the value is "Magnet "
  // with its trailing blank.
  const size_t start = workingCopy.find(kStartTypeSwitch);
  if (start == std::string::npos) return std::string();
  const size_t colon = workingCopy.find(':', start);
  if (colon == std::string::npos) return workingCopy;
  const size_t blank = workingCopy.find(' ', colon + 1);
  if (blank == std::string::npos) return workingCopy.substr(colon + 1);
  return workingCopy.substr(colon + 1, blank - colon);  // the blank included
}

std::string ChooseForwardedText(const std::vector<std::string>& arguments,
                                const std::string& workingCopy, const std::string& startType) {
  const size_t count = arguments.size();
  const std::string first = count > 0 ? arguments[0] : std::string();
  const std::string second = count > 1 ? arguments[1] : std::string();
  auto eitherStartsWith = [&](std::string_view prefix) {
    return text::StartsWithIgnoringCase(first, prefix) ||
           text::StartsWithIgnoringCase(second, prefix);
  };
  const bool startTypeSwitch = eitherStartsWith(kStartTypePrefix);
  const bool quickLaunch = eitherStartsWith(kQuickLaunchPrefix);
  const bool unfinishedTasks = eitherStartsWith(kUnfinishTaskNumPrefix);

  // Bring-to-top covers no arguments, a lone -starttype: switch, or exactly two where one is
  // -starttype: and the other -quicklaunch: or -UnfinishTaskNum:; anything else forwards the copy
  // unchanged.
  const bool bringToTop = count == 0 || (count == 1 && startTypeSwitch) ||
                          (count == 2 && startTypeSwitch && (quickLaunch || unfinishedTasks));
  if (!bringToTop) return workingCopy;

  std::string command(kBringToTop);
  if (quickLaunch || unfinishedTasks) {
    const bool firstIsSwitch = text::StartsWithIgnoringCase(first, kQuickLaunchPrefix) ||
                               text::StartsWithIgnoringCase(first, kUnfinishTaskNumPrefix);
    command += firstIsSwitch ? first : second;
  }
  // For a lone "-starttype:x" argument this gives "-window:bringtotop -ActiveType:" followed by
  // the start type value.
  command += kActiveType;
  command += startType;
  return command;
}

std::string MakeRelativeFileArgumentsAbsolute(
    const std::string& commandLine, const std::string& workingDirectory,
    const std::function<bool(const std::string& path)>& isFile) {
  // Only a working directory starting with '/' is joined onto arguments; an empty or other one
  // leaves the line as it is.
  if (workingDirectory.empty() || workingDirectory[0] != '/') return commandLine;
  std::vector<std::string> arguments = platform::CommandLineToArgvW(commandLine);
  bool changed = false;
  for (size_t index = 1; index < arguments.size(); ++index) {
    std::string& argument = arguments[index];
    if (!LooksLikeRelativePath(argument)) continue;
    const std::string path =
        std::filesystem::path(workingDirectory + "/" + argument).lexically_normal().string();
    // isFile decides, so folders and missing paths keep their relative form; "a.td" in "/home/u"
    // becomes "/home/u/a.td".
    if (!isFile(path)) continue;
    argument = path;
    changed = true;
  }
  // Rebuilding only on a change keeps an untouched line byte for byte, quoting included.
  return changed ? platform::BuildCommandLine(arguments) : commandLine;
}
