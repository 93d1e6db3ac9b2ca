// The main instance's command intake: the command mailbox and its window.
#pragma once

#include <string>

class IZKShellCommand {
 public:
  virtual ~IZKShellCommand() = default;
};

class ZKShellCommandManager {
 public:
  static ZKShellCommandManager* Instance();
  void AddPreCommandHandler(IZKShellCommand* handler);
  void AddPostCommandHandler(IZKShellCommand* handler);
  bool PostCommandLine(const std::string& commandLine);
  void Uninit();
};
