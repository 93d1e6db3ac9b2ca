// The engine stand-in's node window: the hidden window of the user interface to which
// the launcher hands every item (CTaskDataSend).
#pragma once

#include <cstdint>
#include <string>

namespace kest_kernel {

// One item as the node window understood it.
struct NodeItem {
  int64_t type = 0;
  bool isAgentTask = false;  // WM_NODE_AGENT_TASK: `id` is set, `text` is not
  uint64_t id = 0;
  std::string text;        // UTF-8
  bool malformed = false;  // a copy-data payload that is not terminated UTF-16LE
};

// "type 8 text "..."" or "type 6 id 0x...": one readable line per item.
std::string DescribeItem(const NodeItem& item);
// True for the item that ends the application's run.
bool IsExitRequest(const NodeItem& item);

// Creates the node window on the calling thread and runs its message loop until an
// exit request arrives (or the window cannot be made). Every item is printed and
// recorded ("KESTKernel.dll", "NodeItem", type, text or id).
void RunNodeWindow();

}  // namespace kest_kernel
