// The process command line as Windows keeps it: one text, from which our own
// CommandLineToArgvW gives the arguments back. Here the text is built from argv with
// the Windows quoting rules so that splitting it returns argv exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Joins arguments with the quoting rules CommandLineToArgvW undoes: the first one
// by the program-name rule, the others by the backslash-and-quote rules.
std::string BuildCommandLine(const std::vector<std::string>& argv);

// Windows splitting rules; the first token by the program-name rule. An empty text
// gives no arguments.
std::vector<std::string> CommandLineToArgvW(std::string_view commandLine);

// The process command line (GetCommandLineW). Set once at entry from main's argv;
// it stays valid for the life of the process.
void SetProcessCommandLine(int argc, char** argv);
const std::string& GetCommandLineW();

}  // namespace platform
