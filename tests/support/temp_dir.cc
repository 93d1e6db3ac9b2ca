/*
 * Makes a unique folder per test with mkdtemp and removes it recursively on destruction, with
 * helpers that write or read a whole file.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
  // When mkdtemp fails, path_ stays empty and the destructor skips removal.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Join(const std::string& relative) const { return path_ + "/" + relative; }

bool WriteFile(const std::string& path, const std::string& content) {
  std::error_code ignored;
  // Folder-creation errors are ignored here; the open below then fails, and the stream state
  // reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  // A file that cannot be opened leaves the stream empty, so the result is "".
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace test_support
