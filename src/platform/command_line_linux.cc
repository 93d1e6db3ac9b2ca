// The process command line, built from argv and split back with the Windows rules.
//
// Splitting rules chosen here (the text is only ever split by this file, so the two
// halves must agree; BuildCommandLine never relies on the disputed cases):
//  - The first token (program name) is read with quotes as plain delimiters: a quote
//    toggles "inside quotes" and is dropped, backslashes are ordinary characters, and
//    outside quotes a space or tab ends the token. A leading space therefore gives an
//    empty program name, as Windows does.
//  - Every later argument: 2n backslashes before a quote give n backslashes and the
//    quote toggles "inside quotes"; 2n+1 backslashes before a quote give n backslashes
//    and a literal quote; backslashes before anything else stay as they are.
//  - Inside quotes, "" gives one literal quote and stays inside quotes (the rule of
//    the newer C run-times; the older one left the quotes).
//  - Only space and tab separate arguments; a newline is part of an argument.
#include "platform/command_line.h"

#include <mutex>

#include "platform/sys_files_linux.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

bool NeedsQuotes(const std::string& argument) {
  if (argument.empty()) return true;
  for (char c : argument) {
    if (IsSeparator(c) || c == '"') return true;
  }
  return false;
}

// A program name cannot hold a quote under the program-name rule (nor can a Windows
// file name), so quotes are left out of it; everything else survives. Quoting is
// added only where a separator or an empty name needs it.
void AppendProgramName(const std::string& program, std::string* out) {
  std::string name;
  for (char c : program) {
    if (c != '"') name += c;
  }
  bool quote = name.empty();
  for (char c : name) quote = quote || IsSeparator(c);
  if (quote) {
    *out += '"';
    *out += name;
    *out += '"';
  } else {
    *out += name;
  }
}

// Backslashes are doubled only where a quote follows them (inside the argument or
// the closing one); elsewhere they are literal and must stay single.
void AppendQuotedArgument(const std::string& argument, std::string* out) {
  if (!NeedsQuotes(argument)) {
    *out += argument;
    return;
  }
  *out += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out->append(backslashes * 2 + 1, '\\');
    } else {
      out->append(backslashes, '\\');
    }
    backslashes = 0;
    *out += c;
  }
  out->append(backslashes * 2, '\\');
  *out += '"';
}

// Reads the program-name token starting at `pos`; returns the position after it.
size_t ReadProgramName(std::string_view text, size_t pos, std::string* name) {
  bool inQuotes = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && IsSeparator(c)) {
      break;
    } else {
      *name += c;
    }
  }
  return pos;
}

// Reads one ordinary argument starting at `pos` (not at a separator); returns the
// position after it.
size_t ReadArgument(std::string_view text, size_t pos, std::string* argument) {
  bool inQuotes = false;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\\') {
      size_t run = 0;
      while (pos < text.size() && text[pos] == '\\') {
        ++run;
        ++pos;
      }
      bool quoteFollows = pos < text.size() && text[pos] == '"';
      if (!quoteFollows) {
        argument->append(run, '\\');
        continue;
      }
      argument->append(run / 2, '\\');
      if (run % 2 == 1) {
        *argument += '"';
        ++pos;
      }
      continue;  // with an even run the quote is handled as a delimiter below
    }
    if (c == '"') {
      if (inQuotes && pos + 1 < text.size() && text[pos + 1] == '"') {
        *argument += '"';
        pos += 2;
        continue;
      }
      inQuotes = !inQuotes;
      ++pos;
      continue;
    }
    if (!inQuotes && IsSeparator(c)) break;
    *argument += c;
    ++pos;
  }
  return pos;
}

size_t SkipSeparators(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSeparator(text[pos])) ++pos;
  return pos;
}

// Process-wide: the command line is fixed at entry and read from any thread later.
std::string& ProcessCommandLine() {
  static std::string commandLine;
  return commandLine;
}
std::once_flag& ProcessCommandLineOnce() {
  static std::once_flag once;
  return once;
}

// Used when the entry point did not set the command line (tests, tools): the
// arguments the kernel recorded for this process.
std::string CommandLineFromProc() {
  // A plain read: a stream would throw out of here when the read fails midway. An
  // unreadable file gives no arguments.
  std::string raw;
  sys_files::ReadFile("/proc/self/cmdline", &raw);
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    argv.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return BuildCommandLine(argv);
}

}  // namespace

std::string BuildCommandLine(const std::vector<std::string>& argv) {
  std::string commandLine;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      AppendProgramName(argv[0], &commandLine);
    } else {
      commandLine += ' ';
      AppendQuotedArgument(argv[i], &commandLine);
    }
  }
  return commandLine;
}

std::vector<std::string> CommandLineToArgvW(std::string_view commandLine) {
  std::vector<std::string> argv;
  if (commandLine.empty()) return argv;
  std::string program;
  size_t pos = ReadProgramName(commandLine, 0, &program);
  argv.push_back(std::move(program));
  for (pos = SkipSeparators(commandLine, pos); pos < commandLine.size();
       pos = SkipSeparators(commandLine, pos)) {
    std::string argument;
    pos = ReadArgument(commandLine, pos, &argument);
    argv.push_back(std::move(argument));
  }
  return argv;
}

void SetProcessCommandLine(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + (argc > 0 ? argc : 0));
  std::call_once(ProcessCommandLineOnce(), [] {});
  ProcessCommandLine() = BuildCommandLine(arguments);
}

const std::string& GetCommandLineW() {
  std::call_once(ProcessCommandLineOnce(), [] { ProcessCommandLine() = CommandLineFromProc(); });
  return ProcessCommandLine();
}

}  // namespace platform
