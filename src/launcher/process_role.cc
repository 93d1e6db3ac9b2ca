#include "launcher/process_role.h"

#include <array>
#include <utility>

#include "common/text.h"
#include "platform/command_line.h"

std::string ParseProcessRole(std::string_view commandLine) {
  // Case-sensitive substring tests in a fixed order: the first value found decides,
  // so "--type=utility-x" is a Utility and "--type=RENDERER" stays Undefined.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRoles = {{
      {"--type=renderer", "Render"},
      {"--type=gpu-process", "GPU"},
      {"--type=kest-plugin-process", "Plugin"},
      {"--type=utility", "Utility"},
      {"--type=player", "Player"},
  }};
  if (commandLine.find("--type=") == std::string_view::npos) return "Browser";
  for (const auto& [switchText, role] : kRoles) {
    if (commandLine.find(switchText) != std::string_view::npos) return std::string(role);
  }
  return "Undefined";
}

std::string ParseProcessRole() { return ParseProcessRole(platform::GetCommandLineW()); }

std::string GetProcessRole() {
  static const std::string role = ParseProcessRole();
  return role;
}

bool IsRole(std::string_view role, std::string_view expected) {
  return text::EqualsIgnoringCase(role, expected);
}
