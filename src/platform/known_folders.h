// The Windows known folders the launcher uses, each movable through the environment:
//   common application data  $ProgramData, else /var/lib
//   roaming application data $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config
//   temporary                $TMPDIR, else /tmp
// Paths come back without a trailing "/".
#pragma once

#include <string>

namespace platform {

std::string CommonAppDataFolder();
std::string RoamingAppDataFolder();
std::string TempFolder();

}  // namespace platform
