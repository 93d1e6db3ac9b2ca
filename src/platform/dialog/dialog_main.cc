// CorvaneDialog.exe: shows one message box and reports the answer.
//
//   CorvaneDialog.exe <caption> <text>
//
// Writes one byte to descriptor 3: 'O' for OK, 'C' for Cancel, 'N' when no dialog
// could be shown. The launcher starts it only when it asks the user something, so
// that no start of the launcher loads X11, Xft and fontconfig (message_box_isolated.h).
#include <unistd.h>

#include <string>

#include "platform/dialog/message_box_x11.h"
#include "platform/message_box_isolated.h"

int main(int argc, char** argv) {
  using namespace platform;
  char result = message_box_isolated::kNotShown;
  MessageBoxAnswer answer = MessageBoxAnswer::kCancel;
  if (argc == 3 && message_box_x11::ShowDialog(argv[1], argv[2], &answer)) {
    result = answer == MessageBoxAnswer::kOk ? message_box_isolated::kAnsweredOk
                                             : message_box_isolated::kAnsweredCancel;
  }
  [[maybe_unused]] ssize_t ignored = write(message_box_isolated::kAnswerDescriptor, &result, 1);
  // fontconfig keeps its configuration to the end of the process; nothing here needs
  // tearing down.
  _exit(0);
}
