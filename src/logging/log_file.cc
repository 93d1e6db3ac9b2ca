#include "logging/log_file.h"
bool InitFileLog() { return false; }
void ShutdownFileLog() {}
bool GetLogDirectory(std::string*) { return false; }
std::string GetLogDateSuffix() { return {}; }
void DeleteOldLogs(uint32_t) {}
const char* FormatLogText(const char*, ...) { return ""; }
void FileLogWrite(const char*, int, LogSeverity, const char*, ...) {}
