// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it.
#pragma once

#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string Join(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent folders. Returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);
// The whole file, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace test_support
