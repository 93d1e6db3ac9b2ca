#include "logging/shared_log_file.h"

#include <cerrno>
#include <optional>

#include "platform/files.h"

namespace {
// A formatted line is cut to 255 characters of message, so this holds any line whole
// and every line leaves in one write.
constexpr size_t kLineBufferBytes = 64 * 1024;
}  // namespace

SharedLogFile::SharedLogFile(const std::string& path, uint64_t maxBytes) : maxBytes_(maxBytes) {
  // A named pipe, a device or a link in the file's place is not written: the process
  // logs nothing rather than waiting for a reader or writing to a file elsewhere.
  file_ = platform::OpenRegularFileForAppending(path);
  if (!file_) return;
  std::setvbuf(file_, nullptr, _IOFBF, kLineBufferBytes);
  TruncateWhenFull();
}

SharedLogFile::~SharedLogFile() {
  if (file_) std::fclose(file_);
}

void SharedLogFile::Append(const char* text, size_t length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_ || diskFull_) return;
  const size_t written = std::fwrite(text, 1, length, file_);
  if (std::fflush(file_) != 0 || written != length) {
    // A full disk stops the file log for this process, as stop_logging_if_full_disk asks.
    if (errno == ENOSPC && FLAGS_stop_logging_if_full_disk) diskFull_ = true;
    std::clearerr(file_);
    return;
  }
  written_ += length;
  // glog opens its file afresh after every max_log_size bytes it wrote, and the file
  // starts over then when it has reached the limit: without this a main instance that
  // runs past midnight, when later starts write another day's file, grows its own file
  // for as long as it runs.
  if (written_ >= maxBytes_) {
    TruncateWhenFull();
    written_ = 0;
  }
}

void SharedLogFile::TruncateWhenFull() {
  const std::optional<uint64_t> size = platform::FileSize(file_);
  if (size && *size >= maxBytes_) platform::TruncateFile(file_);
}

uint64_t SharedLogFile::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return written_;
}

void SharedLogFileLogger::Write(bool, time_t, const char* message, size_t length) {
  file_->Append(message, length);
}

uint32_t SharedLogFileLogger::LogSize() { return static_cast<uint32_t>(file_->size()); }
