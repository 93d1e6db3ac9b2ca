/*
 * Builds an absolute path from the text alone. A name that does not start with a separator first
 * gets the current directory's components. Both then feed one component stack, where ".." pops the
 * last entry and "." and empty parts are dropped. The stack is joined with "/", and the last
 * component becomes the file part unless the name ends in a separator.
 */
#include "platform/full_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Splits on either separator, dropping empty and "." components and letting ".."
// remove the one before it (never above the root).
void AppendComponents(std::string_view text, std::vector<std::string_view>* components) {
  size_t start = 0;
  // Running while start equals the size gives one more pass for a trailing empty part, which is
  // dropped: "a/b/" yields "a", "b", "" and stops at start 5.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      // An empty stack is left as it is, so "/../x" becomes "/x".
      if (!components->empty()) components->pop_back();
    } else if (!part.empty() && part != ".") {
      components->push_back(part);
    }
    start = end + 1;
  }
}

std::optional<std::string> CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (true) {
    if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    // The buffer doubles from 4096 only on ERANGE; the last try is at 2 MiB, since after that the
    // size exceeds 1 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<FullPathName> GetFullPathName(std::string_view name, std::string_view currentDir) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string_view> components;
  // ".." in a relative name can pop components of currentDir: "../x" against "/a/b" gives "/a/x".
  if (!IsSeparator(name.front())) AppendComponents(currentDir, &components);
  AppendComponents(name, &components);

  FullPathName result;
  for (std::string_view component : components) {
    result.path += '/';
    result.path += component;
  }
  const bool endsInSeparator = IsSeparator(name.back());
  // No components left, as for "/" or "..", gives "/" with an empty file part.
  if (result.path.empty() || endsInSeparator) {
    result.path += '/';
  } else {
    result.filePart = std::string(components.back());
  }
  return result;
}

std::optional<FullPathName> GetFullPathName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string> currentDir = CurrentDirectory();
  if (!currentDir) return std::nullopt;
  return GetFullPathName(name, *currentDir);
}

}  // namespace platform
