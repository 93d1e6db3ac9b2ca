// A minimal single-instance hand-over, as a yardstick for the launcher's second start:
//
//   single_instance_baseline <socket path> [argument...]
//
// connects to the Unix socket a running peer listens on, sends the arguments as one
// message (each followed by a NUL), and waits for the peer's one-byte acknowledgement.
// Exit code 0 once acknowledged, 1 on any failure. Only system calls: nothing is
// loaded or initialised that the hand-over does not need.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof(address.sun_path)) return 1;
  std::strcpy(address.sun_path, argv[1]);
  const int peer = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (peer < 0 || connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return 1;
  }
  static char message[64 * 1024];
  size_t used = 0;
  for (int index = 2; index < argc; ++index) {
    const size_t length = std::strlen(argv[index]) + 1;
    if (used + length > sizeof(message)) return 1;
    std::memcpy(message + used, argv[index], length);
    used += length;
  }
  if (send(peer, message, used, 0) != static_cast<ssize_t>(used)) return 1;
  char acknowledgement = 0;
  if (recv(peer, &acknowledgement, 1, 0) != 1 || acknowledgement != 1) return 1;
  close(peer);
  return 0;
}
