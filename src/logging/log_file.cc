#include "logging/log_file.h"

#include <glog/logging.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "common/text.h"
#include "logging/shared_log_file.h"
#include "platform/command_line.h"
#include "platform/directory.h"
#include "platform/file_time.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace {

constexpr char kModuleName[] = "Corvane(x64)";
constexpr char kLogFolder[] = "/Corvane Network/Logs/";
// The message part of a log line is cut to what a 256-unit wide buffer held.
constexpr size_t kMaxMessageUnits = 255;
constexpr google::LogSeverity kSeverities[] = {google::GLOG_INFO, google::GLOG_WARNING,
                                               google::GLOG_ERROR, google::GLOG_FATAL};

// The logger of each severity above INFO. glog hands a line to the logger of its own
// severity and to that of every lower one; all of them name the day file, and the
// INFO logger already writes every line there, so writing here too would repeat each
// warning twice and each error three times.
class LineWrittenByInfoLogger : public google::base::Logger {
 public:
  void Write(bool, time_t, const char*, size_t) override {}
  void Flush() override {}
  uint32_t LogSize() override { return 0; }
};

// Per-thread buffers: the formatted text and its cut UTF-8 form.
struct LogTextBuffers {
  std::string formatted;
  std::string text;
};

LogTextBuffers& ThreadBuffers() {
  thread_local LogTextBuffers buffers = [] {
    LogTextBuffers fresh;
    fresh.formatted.reserve(256);
    fresh.text.reserve(256);
    return fresh;
  }();
  return buffers;
}

const char* FormatLogTextV(const char* format, va_list arguments) {
  LogTextBuffers& buffers = ThreadBuffers();
  va_list copy;
  va_copy(copy, arguments);
  const int needed = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    buffers.text.clear();
    return buffers.text.c_str();
  }
  buffers.formatted.resize(static_cast<size_t>(needed) + 1);
  vsnprintf(buffers.formatted.data(), buffers.formatted.size(), format, arguments);
  buffers.formatted.resize(static_cast<size_t>(needed));
  buffers.text.assign(text::TruncateToUtf16Units(buffers.formatted, kMaxMessageUnits));
  return buffers.text.c_str();
}

}  // namespace

bool GetLogDirectory(std::string* path) {
  std::string folder = platform::CommonAppDataFolder() + kLogFolder;
  // Only the last component is created: without "Corvane Network" there is no file log.
  if (platform::CreateDirectory(folder) == platform::CreateDirectoryResult::kFailed) {
    return false;
  }
  *path = folder;
  return true;
}

std::string GetLogDateSuffix() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char suffix[64];
  snprintf(suffix, sizeof(suffix), ".%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday);
  return suffix;
}

bool InitFileLog() {
  if (google::IsGoogleLoggingInitialized()) return false;
  std::string folder;
  if (!GetLogDirectory(&folder)) return false;

  FLAGS_log_dir = folder;
  FLAGS_timestamp_in_logfile_name = false;
  FLAGS_stop_logging_if_full_disk = true;
  FLAGS_max_log_size = 10;
  // Lines go to the day file only. glog copies errors to standard error by default,
  // and a launcher whose standard error is a pipe nobody reads any more would be
  // killed by SIGPIPE at its first error line, or held up once the pipe is full.
  FLAGS_stderrthreshold = google::NUM_SEVERITIES;
  google::InitGoogleLogging(kModuleName);

  const std::string base = folder + kModuleName + GetLogDateSuffix();
  for (google::LogSeverity severity : kSeverities) {
    google::SetLogDestination(severity, base.c_str());
    // The day file is the only file the folder should hold.
    google::SetLogSymlink(severity, "");
  }
  google::SetLogFilenameExtension(".log");
  // Every process of the day appends to the same file (see shared_log_file.h).
  auto file = std::make_shared<SharedLogFile>(
      base + ".log", static_cast<uint64_t>(FLAGS_max_log_size) * 1024 * 1024);
  google::base::SetLogger(google::GLOG_INFO, new SharedLogFileLogger(file));
  for (google::LogSeverity severity :
       {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
    google::base::SetLogger(severity, new LineWrittenByInfoLogger());
  }

  LOG(INFO) << "Current Module Name:" << kModuleName;
  LOG(INFO) << "CommandLine:" << platform::GetCommandLineW();
  return true;
}

void ShutdownFileLog() {
  if (google::IsGoogleLoggingInitialized()) google::ShutdownGoogleLogging();
}

void DeleteOldLogs(uint32_t minutes) {
  const platform::FileTime now = platform::CurrentFileTime();
  std::string folder;
  if (!GetLogDirectory(&folder)) return;
  const platform::FileTime oldest =
      now - static_cast<platform::FileTime>(minutes) * 60 * platform::kFileTimeUnitsPerSecond;
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::FindFiles(folder, "*.log", &entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.isFolder || entry.lastWriteTime >= oldest) continue;
    platform::DeleteFile(folder + entry.name);  // a file still in use is tried next time
  }
}

const char* FormatLogText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const char* text = FormatLogTextV(format, arguments);
  va_end(arguments);
  return text;
}

void FileLogWrite(const char* sourcePath, int line, LogSeverity severity, const char* format, ...) {
  if (!google::IsGoogleLoggingInitialized() || !sourcePath || !format) return;
  va_list arguments;
  va_start(arguments, format);
  const char* text = FormatLogTextV(format, arguments);
  va_end(arguments);
  google::LogMessage(sourcePath, line,
                     severity == LogSeverity::kError ? google::GLOG_ERROR : google::GLOG_INFO)
          .stream()
      << text;
}
