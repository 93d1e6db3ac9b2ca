// The one message box the launcher shows: a caption, a text, and the buttons OK and
// Cancel, with no owner window. The call blocks until the user answers.
//
// Where a desktop is available (DISPLAY names an X server that accepts us) it is a
// real dialog: the caption is its title, the text is wrapped to a readable width and
// drawn with fonts chosen for the characters it holds (so Chinese text renders), OK
// is the default button. Enter answers OK; Escape, closing the window, or losing the
// connection to the X server answer Cancel. Without a display the answer is Cancel at
// once: consent that nobody could give is never assumed.
//
// Test hooks (environment variables of the process that shows the box):
//   CORVANE_MESSAGE_BOX_ANSWER=ok|cancel
//       answers at once without showing anything (letters in any case). Any other
//       non-empty value answers Cancel, so that a mistyped hook can never leave a test
//       waiting for a user.
//   CORVANE_MESSAGE_BOX_LOG=<file>
//       every call appends one line to the file (created 0600 when missing):
//         <answer> TAB <how> TAB <caption> TAB <text> LF
//       answer is "ok" or "cancel"; how is "injected", "dialog" or "no-display".
//       In caption and text a backslash, tab, line feed and carriage return are
//       written as \\ \t \n \r, so each call stays one line. Each line is written
//       with a single append, so lines of several processes never interleave.
#pragma once

#include <string>

namespace platform {

enum class MessageBoxAnswer {
  kOk,      // IDOK
  kCancel,  // IDCANCEL
};

// Note the order: caption first, then text (UTF-8 both). The dialog runs in a child
// process, so nothing that happens to it (a lost X connection, a failure inside the X
// library) can end the caller; such a dialog answers Cancel.
MessageBoxAnswer MessageBox(const std::string& caption, const std::string& text);

}  // namespace platform
