// Hands the crash reporter what it needs to know about this process: where reports
// go, the machine's peer id, the product and version, how reports are shown and sent,
// and the process's role. Every role but Utility does this first thing in its run.
#pragma once

#include <string>

#include "telemetry/bug_handler.h"

// What the settings are made of, gathered from the machine and the executable.
struct CrashReportFacts {
  std::string tempFolder;  // the user's temporary folder
  std::string peerId;      // for the flags every caller passes
  std::string version;     // the executable's file version "a.b.c.d", or ""
};

// Binds ZKBugHandler.dll from the program folder and makes the settings through it.
void SetupCrashReportForRole(bool reportShowMode, const std::string& role);

// The settings, in the order the library expects them, through `reporter`.
void ApplyCrashReportSettings(bool reportShowMode, const std::string& role,
                              const CrashReportFacts& facts, const BugHandlerBinding& reporter);

// <temporary folder>/Corvane Network/zk11/
std::string CrashReportFolder(const std::string& tempFolder);
// "native_player" for the player, "corvane11" for every other role.
std::string CrashReportProductKey(const std::string& role);
