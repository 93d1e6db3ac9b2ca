/*
 * Moves whole texts through pipe descriptors, looping because one write or read may move only part
 * of them.
 */
#include "support/pipe_text.h"

#include <unistd.h>

namespace test_support {

void WriteAllText(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    // Zero or an error ends the write silently; the caller gets no failure back.
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

std::string ReadAllText(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace test_support
