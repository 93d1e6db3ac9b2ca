// How the stand-in components tell tests what they received: one line per call,
// "<component>\t<pid>\t<call>\t<argument>\t...", appended with a single write to the
// file named by CORVANE_STANDIN_LOG (nothing is recorded when it is unset), and echoed
// to standard output so a person running the demo sees it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace standin {

// Tabs and line breaks inside an argument would break the line format.
inline std::string Escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

inline void Record(const char* component, const char* call,
                   const std::vector<std::string>& arguments) {
  std::string line = std::string(component) + "\t" + std::to_string(getpid()) + "\t" + call;
  for (const std::string& argument : arguments) line += "\t" + Escape(argument);
  line += "\n";
  fputs(line.c_str(), stdout);
  fflush(stdout);
  // Opened once and kept for the process's life, so that a call costs the launcher's
  // start one write, as the closed component's own bookkeeping would.
  static const int log = [] {
    const char* path = std::getenv("CORVANE_STANDIN_LOG");
    return path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  if (log < 0) return;
  ssize_t written = write(log, line.data(), line.size());
  (void)written;
}

inline void Record(const char* component, const char* call,
                   std::initializer_list<std::string> arguments) {
  Record(component, call, std::vector<std::string>(arguments));
}

inline std::string EnvOrUnset(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "<unset>";
}

}  // namespace standin
