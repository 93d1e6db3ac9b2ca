// What the helper processes of the intake tests understand (intake_roles_fixture.cc).
#pragma once

#include <string>

namespace intake_test {

// node-window <class> <name> [crash]: creates a node window, reports "ready", then one
// line per item ("item <type> text <text> bytes <cbData>" or "item <type> id <id>");
// with "crash" it aborts inside the handler of the first item. Ends with its input.
constexpr char kNodeWindowRole[] = "node-window";
// later-start <mailbox> <window> <command line>: a later start in miniature: Init and
// PostCommandLine on a manager of those names; reports "init <r> post <r>".
constexpr char kLaterStartRole[] = "later-start";
// ask-process: sends WM_AGENT_GET_PROCESS to the agent window with its own id and
// reports "handle <result> pid <the process behind it>".
constexpr char kAskProcessRole[] = "ask-process";

// The line a node-window role reports for a text item.
inline std::string TextItemLine(int type, const std::string& text, size_t bytes) {
  return "item " + std::to_string(type) + " text " + text + " bytes " + std::to_string(bytes);
}

}  // namespace intake_test
