/*
 * Wraps a word in single quotes, closing and reopening them around each quote inside it.
 */
#include "support/shell_quote.h"

namespace test_support {

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace test_support
