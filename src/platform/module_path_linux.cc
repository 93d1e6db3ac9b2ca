#include "platform/module_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

constexpr char kDeletedSuffix[] = " (deleted)";

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string ReadExecutableLink() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);  // the target may have been cut: read again
  }
  // An update may replace the executable while it runs; the kernel then marks the
  // link, but the path that matters (where the new file is) is the one without it.
  const std::string suffix = kDeletedSuffix;
  if (buffer.size() > suffix.size() &&
      buffer.compare(buffer.size() - suffix.size(), suffix.size(), suffix) == 0 &&
      !Exists(buffer)) {
    buffer.resize(buffer.size() - suffix.size());
  }
  return buffer;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

}  // namespace

std::string ExecutablePath() {
  // Process-wide and fixed for the life of the process: read once.
  static const std::string path = ReadExecutableLink();
  return path;
}

std::string ProgramFolder() { return ParentOf(ExecutablePath()); }

std::string InstallationRoot() { return ParentOf(ProgramFolder()); }

std::string PathBesideExecutable(const std::string& relative) {
  // Resolved by text alone, like the shell's path functions: the executable's own
  // name counts as a component, so the first ".." steps off it.
  std::vector<std::string> components;
  for (const std::string& part : SplitPath(ExecutablePath())) {
    if (!part.empty()) components.push_back(part);
  }
  for (const std::string& part : SplitPath(relative)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(part);
  }
  std::string path;
  for (const std::string& component : components) path += "/" + component;
  return path.empty() ? "/" : path;
}

}  // namespace platform
