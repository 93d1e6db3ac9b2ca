// Text through a pipe between a test and a forked child of it.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// Writes all of `text`, stopping early only when the reader has gone.
void WriteAllText(int fd, std::string_view text);
// Reads until the writers have all closed their ends.
std::string ReadAllText(int fd);

}  // namespace test_support
