#include "launcher/process_role.h"

#include <array>
#include <utility>

#include "common/command_switches.h"
#include "common/text.h"
#include "platform/command_line.h"

std::string ParseProcessRole(std::string_view commandLine) {
  // The values in a fixed order, each a prefix of the switch: the first value found
  // in any "--type=" switch decides, so "--type=utility-x" is a Utility and
  // "--type=RENDERER" stays Undefined.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRoles = {{
      {"--type=renderer", "Render"},
      {"--type=gpu-process", "GPU"},
      {"--type=kest-plugin-process", "Plugin"},
      {"--type=utility", "Utility"},
      {"--type=player", "Player"},
  }};
  const std::vector<std::string> switches = SwitchesStartingWith(commandLine, "--type=");
  if (switches.empty()) return "Browser";
  for (const auto& [switchText, role] : kRoles) {
    for (const std::string& typeSwitch : switches) {
      if (typeSwitch.starts_with(switchText)) return std::string(role);
    }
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
