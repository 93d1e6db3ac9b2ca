// The shared log file: one file a day in "<common application data>/Corvane Network/Logs/",
// written through glog by every process of the application, pruned when a process ends.
#pragma once

#include <cstdint>
#include <string>

enum class LogSeverity { kInfo, kError };

// Starts file logging; true when glog was started by this call.
bool InitFileLog();
// Stops glog and closes the file.
void ShutdownFileLog();
// The log folder with its trailing "/", its last component created when missing.
bool GetLogDirectory(std::string* path);
// ".YYYYMMDD" for the local date now.
std::string GetLogDateSuffix();
// Deletes "*.log" files of the log folder last written more than `minutes` ago.
void DeleteOldLogs(uint32_t minutes);

// Formats into a per-thread buffer of at most 255 UTF-16 units and returns its UTF-8
// form, valid until the same thread's next call.
const char* FormatLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one log line for the source location; the message is cut as FormatLogText does.
void FileLogWrite(const char* sourcePath, int line, LogSeverity severity, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
