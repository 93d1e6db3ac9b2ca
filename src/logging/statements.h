// The three statement kinds every part of the launcher reports through:
//   ZK_TRACE(level, "Class::Function", fmt, ...)   a trace event only;
//   ZK_LOG_INFO / ZK_LOG_ERROR("Class::Function", fmt, ...)
//                                                  a trace event at level 4 / 2 and
//                                                  the same line in the log file;
//   ZK_TRACE_ERROR_CODE("Class::Function", code)   "errorid=<code>" at level 3.
// Formats are printf-style UTF-8; "%s" takes a UTF-8 string.
#pragma once

#include "logging/log_file.h"
#include "logging/trace_writer.h"

#define ZK_TRACE(level, function, ...)                                  \
  do {                                                                  \
    if (TraceWouldEmit(level)) {                                        \
      TraceWrite((level), __FILE__, (function), __LINE__, __VA_ARGS__); \
    }                                                                   \
  } while (0)

#define ZK_LOG_INFO(function, ...)                                     \
  do {                                                                 \
    ZK_TRACE(kTraceLevelInformation, function, __VA_ARGS__);           \
    FileLogWrite(__FILE__, __LINE__, LogSeverity::kInfo, __VA_ARGS__); \
  } while (0)

#define ZK_LOG_ERROR(function, ...)                                     \
  do {                                                                  \
    ZK_TRACE(kTraceLevelError, function, __VA_ARGS__);                  \
    FileLogWrite(__FILE__, __LINE__, LogSeverity::kError, __VA_ARGS__); \
  } while (0)

#define ZK_TRACE_ERROR_CODE(function, code) \
  TraceErrorCode(__FILE__, (function), __LINE__, static_cast<uint32_t>(code))
