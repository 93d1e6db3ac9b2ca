/*
 * Each folder comes from the first non-empty environment variable in its list, with trailing
 * slashes trimmed, else from a fixed path.
 */
#include "platform/known_folders.h"

#include <cstdlib>

namespace platform {
namespace {

std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  std::string folder = value ? value : "";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string CommonAppDataFolder() {
  std::string folder = FromEnv("ProgramData");
  return folder.empty() ? "/var/lib" : folder;
}

std::string RoamingAppDataFolder() {
  std::string folder = FromEnv("APPDATA");
  if (folder.empty()) folder = FromEnv("XDG_CONFIG_HOME");
  if (folder.empty()) {
    std::string home = FromEnv("HOME");
    // With HOME empty or unset, this gives "/.config".
    folder = (home.empty() ? std::string() : home) + "/.config";
  }
  return folder;
}

std::string TempFolder() {
  std::string folder = FromEnv("TMPDIR");
  return folder.empty() ? "/tmp" : folder;
}

}  // namespace platform
