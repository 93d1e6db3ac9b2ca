// Conversions between the launcher's UTF-8 and the UTF-16 that crosses process
// boundaries: valid text survives the round trip, and no input is read past its end.
#include <cstdint>
#include <cstdlib>

#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view utf8(reinterpret_cast<const char*>(data), size);
  const std::u16string utf16 = text::Utf8ToUtf16(utf8);
  if (utf16.size() != text::Utf16Length(utf8)) std::abort();
  const std::string back = text::Utf16ToUtf8(utf16);
  if (text::Utf8ToUtf16(back) != utf16) std::abort();
  if (text::FromUtf16LeBytes(text::Utf16LeBytes(utf16)) != utf16) std::abort();
  const size_t units = size % 64;
  const std::string_view cut = text::TruncateToUtf16Units(utf8, units);
  if (text::Utf16Length(cut) > units || utf8.substr(0, cut.size()) != cut) std::abort();
  // Every byte as a UTF-16LE text, as the mailbox and trace sessions read one.
  text::Utf16ToUtf8(text::FromUtf16LeBytes(utf8));
  return 0;
}
