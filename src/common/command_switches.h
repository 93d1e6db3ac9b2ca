// Switches of a command line: arguments of their own after the program name. Text
// inside another argument, such as a link the user opens, is never a switch, so a
// link cannot pick the role of the process it starts or ask the application to end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The arguments after the program name that start with `prefix`, in their order.
std::vector<std::string> SwitchesStartingWith(std::string_view commandLine,
                                              std::string_view prefix);
bool HasSwitchStartingWith(std::string_view commandLine, std::string_view prefix);
