// The day file every process of the application appends to at the same time.
//
// glog's own file object takes an exclusive lock on the file it writes when the file
// name carries no timestamp, so a second process could not write the shared day file
// at all. The INFO severity, to which glog hands every line, gets this logger instead:
// glog still formats every line, and the logger appends it whole, unbuffered, so lines
// of several processes interleave only between lines and a process that is killed
// loses none of its lines.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class SharedLogFile {
 public:
  // Opens the file for appending; truncates it first when it is already at or above
  // maxBytes, as glog does with its own files, and again after each maxBytes this
  // process has written, when the file has reached maxBytes by then.
  SharedLogFile(const std::string& path, uint64_t maxBytes);
  ~SharedLogFile();
  SharedLogFile(const SharedLogFile&) = delete;
  SharedLogFile& operator=(const SharedLogFile&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  void Append(const char* text, size_t length);
  uint64_t size() const;

 private:
  void TruncateWhenFull();

  const uint64_t maxBytes_;
  mutable std::mutex lock_;
  std::FILE* file_ = nullptr;
  bool diskFull_ = false;
  uint64_t written_ = 0;  // since the file was opened or last looked at for its size
};

// The INFO severity's logger (glog owns and deletes it).
class SharedLogFileLogger : public google::base::Logger {
 public:
  explicit SharedLogFileLogger(std::shared_ptr<SharedLogFile> file) : file_(std::move(file)) {}
  void Write(bool forceFlush, time_t timestamp, const char* message, size_t length) override;
  void Flush() override {}
  uint32_t LogSize() override;

 private:
  std::shared_ptr<SharedLogFile> file_;
};
