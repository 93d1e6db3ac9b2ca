#include "intake/shell_command_executor.h"

#include <array>
#include <string_view>

#include "intake/task_data_send.h"
#include "logging/statements.h"

namespace {

constexpr char kPostFunction[] = "CorvaneCoreShellCommendExcuter::OnShellPostCommand";

// Switches that do their work in a start of their own (the installer's and the
// shell's), so such a start must not become the main instance. Exact case.
constexpr std::array<std::string_view, 6> kPreCommandStopKeys = {
    "associate", "unassociate", "regprotocol", "unregprotocol", "inittaskdb", "notifymaintab"};

// What a received key becomes; type 0 means the key is known and does nothing.
struct PostCommandAction {
  std::string_view key;
  int32_t type;
};
constexpr std::array<PostCommandAction, 7> kPostCommandActions = {{
    {"lua", 0},
    {"url", kTaskUrl},
    {"notifymaintab", 0},
    {"WFPNotify", kTaskWfpNotify},
    {"ZKUrlSnifferNotify", kTaskUrlSnifferNotify},
    {"AgentFile", kTaskAgentFile},
    {"q", kTaskQuery},
}};

}  // namespace

CorvaneCoreShellCommendExcuter* CorvaneCoreShellCommendExcuter::Instance() {
  static CorvaneCoreShellCommendExcuter executor;
  return &executor;
}

ITaskDataSink* CorvaneCoreShellCommendExcuter::sink() const {
  return sink_ ? sink_ : CTaskDataSend::Instance();
}

bool CorvaneCoreShellCommendExcuter::OnShellPreCommand(const std::string& key,
                                                       const std::string& /*value*/) {
  for (std::string_view stopKey : kPreCommandStopKeys) {
    if (key == stopKey) return false;
  }
  return true;
}

bool CorvaneCoreShellCommendExcuter::OnShellPostCommand(const std::string& key,
                                                        const std::string& value) {
  ZK_LOG_INFO(kPostFunction, "OnShellPostCommand %s, %s", key.c_str(), value.c_str());
  for (const PostCommandAction& action : kPostCommandActions) {
    if (key != action.key) continue;
    if (action.type != 0) sink()->SendTaskData2Node(action.type, value);
    break;
  }
  return true;
}
