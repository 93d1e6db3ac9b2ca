// The X11 dialog run in a child process of its own.
//
// Xlib treats a broken server connection as fatal and may end or abort the process
// that uses it (an assertion inside the library, an exit in a handler), and its error
// handlers are process-wide. The launcher must survive whatever happens to a dialog,
// so the dialog runs in a forked child that reports the answer through a pipe: if the
// child dies, the answer is Cancel and the launcher goes on. The child keeps none of
// the launcher's descriptors (a named object must not outlive the launcher because
// its dialog is still open) and is killed when the launcher ends.
#pragma once

#include <string>

#include "platform/message_box.h"

namespace platform::message_box_isolated {

// Like message_box_x11::ShowDialog: false when no dialog could be shown at all;
// true with the answer otherwise (Cancel when the child failed in between).
bool ShowDialog(const std::string& caption, const std::string& text, MessageBoxAnswer* answer);

}  // namespace platform::message_box_isolated
