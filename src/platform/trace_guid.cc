#include <cstdint>
#include <string>

#include "platform/trace_session.h"

namespace platform {

namespace {

// Appends `value` as `digits` upper-case hexadecimal digits, most significant first.
void AppendHex(uint64_t value, int digits, std::string* text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text->push_back(kDigits[(value >> shift) & 0xF]);
  }
}

}  // namespace

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Formatted by hand: every process names its
// trace provider this way before main, and printf's eleven conversions cost ten times
// as much.
std::string GuidToString(const Guid& guid) {
  std::string text;
  text.reserve(38);
  text.push_back('{');
  AppendHex(guid.data1, 8, &text);
  text.push_back('-');
  AppendHex(guid.data2, 4, &text);
  text.push_back('-');
  AppendHex(guid.data3, 4, &text);
  text.push_back('-');
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text.push_back('-');
    AppendHex(guid.data4[i], 2, &text);
  }
  text.push_back('}');
  return text;
}

void GuidToBytes(const Guid& guid, uint8_t bytes[16]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(guid.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(guid.data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.data4[i];
}

}  // namespace platform
