// Descriptors that travel with a window message or its reply (SCM_RIGHTS), for the
// message code of the platform layer only.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace platform {

// Puts `fd` into `message`'s control data; `control` must hold CMSG_SPACE(sizeof(int)).
inline void AttachDescriptor(msghdr* message, char* control, size_t controlSize, int fd) {
  message->msg_control = control;
  message->msg_controllen = controlSize;
  cmsghdr* item = CMSG_FIRSTHDR(message);
  item->cmsg_level = SOL_SOCKET;
  item->cmsg_type = SCM_RIGHTS;
  item->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(item), &fd, sizeof fd);
}

// Appends every descriptor that arrived with a received `message` to *fds; the caller
// owns (and must close) them.
inline void CollectDescriptors(msghdr* message, std::vector<int>* fds) {
  for (cmsghdr* item = CMSG_FIRSTHDR(message); item; item = CMSG_NXTHDR(message, item)) {
    if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
      fds->push_back(fd);
    }
  }
}

}  // namespace platform
