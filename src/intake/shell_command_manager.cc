// Not built yet: commands go nowhere.
#include "intake/shell_command_manager.h"

ZKShellCommandManager* ZKShellCommandManager::Instance() {
  static ZKShellCommandManager manager;
  return &manager;
}
void ZKShellCommandManager::AddPreCommandHandler(IZKShellCommand*) {}
void ZKShellCommandManager::AddPostCommandHandler(IZKShellCommand*) {}
bool ZKShellCommandManager::PostCommandLine(const std::string&) { return false; }
void ZKShellCommandManager::Uninit() {}
