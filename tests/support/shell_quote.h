// Words for a shell command line that tests hand to popen.
#pragma once

#include <string>

namespace test_support {

// `word` as one shell word whatever it holds (blanks, quotes, "$(...)").
std::string ShellQuoted(const std::string& word);

}  // namespace test_support
