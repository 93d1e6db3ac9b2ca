// The text rules of forwarding a start's command line: the working copy, the restart
// hand-over's process id, the start-type value, and the choice between the whole
// working copy and a short bring-to-top command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Every "/AgentFile " becomes "-AgentFile:" (same length, so nothing after it moves).
std::string MakeWorkingCopy(const std::string& commandLine);

// The predecessor named by "-Restart": the number after the first colon of the whole
// copy, read like the C runtime's wcstol into a 32-bit long (blanks and a sign
// allowed, no digits give 0), as the unsigned process id it is passed on as.
// nullopt when no argument after the program name starts with "-Restart".
std::optional<uint32_t> RestartProcessId(const std::string& workingCopy);

// The value after "-StartType" and its colon, up to and with the next blank (to the
// end when none follows); empty without "-StartType"; the whole copy when no colon
// follows "-StartType".
std::string StartTypeValue(const std::string& workingCopy);

// What a start hands to a running instance: the bring-to-top command for a start that
// only asks to be shown, else the whole working copy. `arguments` are the working
// copy's arguments, program name first, and the test counts that name: bring-to-top
// takes no arguments at all, a lone start-type switch, or a start-type switch with a
// quick-launch or unfinished-task switch. A usual start with no switches (the program
// name alone) therefore hands over its working copy.
std::string ChooseForwardedText(const std::vector<std::string>& arguments,
                                const std::string& workingCopy, const std::string& startType);

// A running instance has another working directory than a start from a terminal, so
// an argument that names an existing file by a relative path is made absolute before
// it is handed over. Links, switches and everything else stay as they are; the text
// is rebuilt only when something changed. `isFile` tells whether a relative path
// names an existing file in `workingDirectory`.
std::string MakeRelativeFileArgumentsAbsolute(
    const std::string& commandLine, const std::string& workingDirectory,
    const std::function<bool(const std::string& path)>& isFile);
