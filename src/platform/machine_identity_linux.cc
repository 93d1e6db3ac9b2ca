#include "platform/machine_identity_linux.h"

namespace platform {

const MachineIdentity& SystemMachineIdentity() {
  // Stateless apart from its fixed paths, so one shared instance serves every thread.
  static const LinuxMachineIdentity machine;
  return machine;
}

}  // namespace platform
