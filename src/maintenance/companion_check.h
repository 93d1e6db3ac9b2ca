// Keeps the companion program present beside the application.
#pragma once

#include <string>

// True: the start is handed to the companion and ends here.
bool CheckCorvaneEv(const std::string& commandLine);
