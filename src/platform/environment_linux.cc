#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  // setenv would accept a name with "=" and store a variable nobody can read back.
  if (name.empty() || name.find('=') != std::string::npos) return false;
  if (!value) return unsetenv(name.c_str()) == 0;
  return setenv(name.c_str(), value->c_str(), 1) == 0;
}

}  // namespace platform
