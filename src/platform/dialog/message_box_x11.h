// The message box as an X11 window (Xlib for the window and its events, Xft and
// fontconfig for the text).
//
// The window carries the caption as its title (_NET_WM_NAME and WM_NAME, UTF-8), is
// marked as a dialog of fixed size and placed in the middle of the screen. Its layout,
// in pixels: the text, wrapped to kMaxTextWidth, inside kMargin on a white area; below
// it a grey strip of kButtonStripHeight with the buttons OK and Cancel, each
// kButtonWidth x kButtonHeight, kButtonGap apart, their right edge kMargin from the
// window's right edge and centred vertically in the strip.
//
// The X error handlers are process-wide in Xlib, and its default ones end the
// process; while the box is up ours are installed instead, so a refused request or a
// lost server connection ends the box with Cancel. Xlib can still abort on a server
// that misbehaves, which is why the launcher runs this in a child process
// (message_box_isolated.h); this part knows nothing of that.
#pragma once

#include <string>

#include "platform/message_box.h"

namespace platform::message_box_x11 {

constexpr int kMargin = 20;
constexpr int kMaxTextWidth = 440;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 28;
constexpr int kButtonGap = 10;
constexpr int kButtonStripHeight = kButtonHeight + 2 * 12;

// Shows the dialog on $DISPLAY and waits for the answer. False when no dialog could be
// shown (no connection, no usable font); *answer is then left alone. A connection that
// breaks while the dialog is up gives true with Cancel.
bool ShowDialog(const std::string& caption, const std::string& text, MessageBoxAnswer* answer);

}  // namespace platform::message_box_x11
