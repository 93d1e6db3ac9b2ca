// The launcher's shell command handler: which switches of the first start's own
// command line end the start, and which keys of a received command line become items
// for the user interface.
#pragma once

#include <string>

#include "intake/shell_command_manager.h"

class ITaskDataSink;

class CorvaneCoreShellCommendExcuter : public IZKShellCommand {
 public:
  // The process-wide executor, created on first use; it hands items to CTaskDataSend.
  static CorvaneCoreShellCommendExcuter* Instance();

  // `sink` null: the process-wide CTaskDataSend.
  explicit CorvaneCoreShellCommendExcuter(ITaskDataSink* sink = nullptr) : sink_(sink) {}

  // False for the switches that only do their work in a start of their own.
  bool OnShellPreCommand(const std::string& key, const std::string& value) override;
  // Hands the keys of the post-command table over; always true.
  bool OnShellPostCommand(const std::string& key, const std::string& value) override;

 private:
  ITaskDataSink* sink() const;

  ITaskDataSink* sink_;
};
