// Part of a test run in a forked child of the test process, which reports back through a
// pipe. Assertions in the child are not seen by the test: the child reports what went
// wrong as text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// Forks; the child runs `body` with the write end of a pipe and then ends. Returns all
// the child (and any process it started) wrote there, once every writer has closed its
// end and the child is reaped; nullopt when the pipe or the fork failed. Only a process
// that runs one thread may fork: otherwise the test fails and nothing is forked.
std::optional<std::string> RunInForkedChild(const std::function<void(int out)>& body);

// Writes all of `text`, stopping early only when the reader has gone.
void WriteAllText(int fd, std::string_view text);

}  // namespace test_support
