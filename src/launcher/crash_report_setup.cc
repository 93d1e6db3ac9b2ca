// Not built yet: the crash reporter is not bound.
#include "launcher/crash_report_setup.h"

void SetupCrashReportForRole(bool, const std::string&) {}
