// A received command line, as the running instance takes it out of the mailbox: split
// into arguments, classified, and handed to the handler that makes items of it.
#include <cstdint>
#include <string>
#include <vector>

#include "intake/shell_command_executor.h"
#include "intake/shell_command_manager.h"
#include "intake/task_data_send.h"

namespace {

class DiscardingSink : public ITaskDataSink {
 public:
  void SendTaskData2Node(int32_t, const std::string&) override {}
  void SendAgentTask(int32_t, uint64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  ZKShellCommandManager::SplitCommandLine(text, &arguments);
  DiscardingSink sink;
  CorvaneCoreShellCommendExcuter executor(&sink);
  ZKShellCommandManager manager;
  manager.AddPreCommandHandler(&executor);
  manager.AddPostCommandHandler(&executor);
  manager.ProcessArguments(arguments, false);
  manager.ProcessArguments(arguments, true);
  return 0;
}
