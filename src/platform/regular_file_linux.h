// Opening a data file by name so that nothing put in its place can stall or flood the
// caller, shared by the layer's file readers and writers.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// open(2) for a regular file. The open itself does not wait, as it would for a named
// pipe until a peer comes; anything but a regular file (a folder, a pipe, a device such
// as /dev/zero, which would be read for ever) is closed again and refused with EACCES.
// The descriptor keeps O_NONBLOCK, which regular files ignore. -1 with errno set.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0);

}  // namespace platform
