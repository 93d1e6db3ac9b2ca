// Hands the crash reporter what it needs to know about this process.
#pragma once

#include <string>

void SetupCrashReportForRole(bool reportShowMode, const std::string& role);
