// Hands a later start's command line to the running main instance.
#pragma once

#include <string>

// True: go on as the main instance, with *pendingCommand the working copy of the
// command line to post into the own mailbox. False: the running instance has it.
bool ForwardCommandLine(const std::string& commandLine, std::string* pendingCommand);
