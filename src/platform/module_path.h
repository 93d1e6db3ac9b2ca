// Where the launcher lives. The program folder holds Corvane.exe; its parent, the
// installation root, holds Profiles. Paths written "..\X\Y" relative to the
// executable's own path are resolved here with "/" as the separator.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable (/proc/self/exe).
std::string ExecutablePath();
// The executable's folder, without a trailing "/".
std::string ProgramFolder();
// The program folder's parent, without a trailing "/".
std::string InstallationRoot();
// Resolves a Windows-style relative path ("..\Profiles\mem.ini") against the
// executable's full path the way the shell's path functions do: ".." first steps off
// the file name, each further ".." one folder up; "\" becomes "/".
std::string PathBesideExecutable(const std::string& relative);

}  // namespace platform
