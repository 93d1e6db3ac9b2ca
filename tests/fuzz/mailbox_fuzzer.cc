// The mailbox section is writable by every process of the user: whatever it holds,
// the receiver's reads stay inside it, and a text pushed after draining it is the one
// read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "intake/command_mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A section of any size up to the real one, as another process may have made it.
  std::vector<uint8_t> section(data, data + std::min(size, CommandMailbox::kBytes));
  CommandMailbox mailbox(section);
  mailbox.SlotsValid();
  mailbox.TextAtStart();
  for (int taken = 0; taken < CommandMailbox::kSlotCount; ++taken) {
    if (!mailbox.PeekNewest()) break;
    mailbox.PopNewest();
  }
  if (mailbox.PeekNewest()) mailbox.ResetSlots();
  const std::u16string text = u"Corvane.exe magnet:?xt=urn:btih:0";
  const int slot = mailbox.Push(text);
  if (slot >= 0 && mailbox.PeekNewest() != text) std::abort();
  return 0;
}
