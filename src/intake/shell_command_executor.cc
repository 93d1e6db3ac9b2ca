#include "intake/shell_command_executor.h"

CorvaneCoreShellCommendExcuter* CorvaneCoreShellCommendExcuter::Instance() {
  static CorvaneCoreShellCommendExcuter executor;
  return &executor;
}
