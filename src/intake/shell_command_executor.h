// Acts on shell switches, links and agent files handed in by the command intake.
#pragma once

#include "intake/shell_command_manager.h"

class CorvaneCoreShellCommendExcuter : public IZKShellCommand {
 public:
  // The process-wide executor, created on first use.
  static CorvaneCoreShellCommendExcuter* Instance();
};
