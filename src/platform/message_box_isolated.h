// The X11 dialog, run as a program of its own (CorvaneDialog.exe beside the executable).
//
// Xlib treats a broken server connection as fatal and may end or abort the process
// that uses it (an assertion inside the library, an exit in a handler), and its error
// handlers are process-wide. The launcher must survive whatever happens to a dialog,
// so the dialog runs in a child process that reports the answer through a pipe: if the
// child dies, the answer is Cancel and the launcher goes on. Being a program of its
// own, it also keeps X11, Xft and fontconfig out of the launcher: a start that asks
// nothing never loads them. The child keeps none of the launcher's descriptors (a
// named object must not outlive the launcher because its dialog is still open) and is
// killed when the launcher ends.
#pragma once

#include <string>

#include "platform/message_box.h"

namespace platform::message_box_isolated {

constexpr char kDialogProgram[] = "CorvaneDialog.exe";

// The dialog program's answer: one byte on this descriptor.
constexpr int kAnswerDescriptor = 3;
constexpr char kAnsweredOk = 'O';
constexpr char kAnsweredCancel = 'C';
constexpr char kNotShown = 'N';

// Like message_box_x11::ShowDialog: false when no dialog could be shown at all (no
// display, no font, no dialog program); true with the answer otherwise (Cancel when
// the child failed in between).
bool ShowDialog(const std::string& caption, const std::string& text, MessageBoxAnswer* answer);

}  // namespace platform::message_box_isolated
