// The role of this process, told by the "--type=" switch of its command line. Every
// process of the application starts from Corvane.exe; only the main one has no switch.
#pragma once

#include <string>
#include <string_view>

// One of "Browser", "Render", "GPU", "Plugin", "Utility", "Player", "Undefined".
std::string ParseProcessRole(std::string_view commandLine);
std::string ParseProcessRole();  // over GetCommandLineW
// Computed once per process, on first use, from any thread.
std::string GetProcessRole();
// Roles are compared in any letter case wherever they are tested.
bool IsRole(std::string_view role, std::string_view expected);
