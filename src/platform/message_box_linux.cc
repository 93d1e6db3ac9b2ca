/*
 * Decides the box's answer in a fixed order: an injected answer from the environment first, then
 * the isolated dialog when DISPLAY is set, otherwise Cancel. The path taken is named in "how" and,
 * when a log file is named, recorded with the answer.
 */
#include <strings.h>

#include <cstdlib>

#include "platform/message_box.h"
#include "platform/message_box_isolated.h"
#include "platform/message_box_log.h"

namespace platform {
namespace {

// A variable set to the empty string counts as unset, so an empty hook neither injects an answer
// nor names a log.
const char* NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Only "ok" in any letter case gives OK, e.g. "Ok" gives kOk while "yes" gives kCancel.
MessageBoxAnswer InjectedAnswer(const char* value) {
  return strcasecmp(value, "ok") == 0 ? MessageBoxAnswer::kOk : MessageBoxAnswer::kCancel;
}

}  // namespace

MessageBoxAnswer MessageBox(const std::string& caption, const std::string& text) {
  MessageBoxAnswer answer = MessageBoxAnswer::kCancel;
  const char* how = "no-display";
  if (const char* injected = NonEmptyEnvironment("CORVANE_MESSAGE_BOX_ANSWER")) {
    answer = InjectedAnswer(injected);
    how = "injected";
  } else if (NonEmptyEnvironment("DISPLAY") != nullptr &&
             message_box_isolated::ShowDialog(caption, text, &answer)) {
    how = "dialog";
  } else {
    // ShowDialog writes the answer only when it returns true, so this keeps Cancel whichever way
    // this branch is reached.
    answer = MessageBoxAnswer::kCancel;
  }
  if (const char* log = NonEmptyEnvironment("CORVANE_MESSAGE_BOX_LOG")) {
    // A record that cannot be written only weakens a test's view; the answer stands.
    message_box_log::AppendRecord(log, message_box_log::FormatRecord(answer, how, caption, text));
  }
  return answer;
}

}  // namespace platform
