#include "common/gb2312_encoding.h"

#include <iconv.h>

#include <cstring>

namespace zk::xml {
namespace {

constexpr int kReplacementCharacter = 0xFFFD;

// glibc names the code page in several ways; the first one it knows is used.
constexpr const char* kCodePageNames[] = {"CP936", "GBK", "GB2312"};

iconv_t OpenConverter() {
  for (const char* name : kCodePageNames) {
    iconv_t converter = iconv_open("UTF-16LE", name);
    if (converter != reinterpret_cast<iconv_t>(-1)) return converter;
  }
  return reinterpret_cast<iconv_t>(-1);
}

// One two-byte character to its first UTF-16 unit. A sequence the code page does not
// define becomes U+FFFD rather than failing the whole document.
int XMLCALL ConvertTwoBytes(void* data, const char* bytes) {
  iconv_t converter = static_cast<iconv_t>(data);
  char input[2] = {bytes[0], bytes[1]};
  char output[8] = {};
  char* in = input;
  char* out = output;
  size_t inLeft = sizeof input;
  size_t outLeft = sizeof output;
  const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv(converter, nullptr, nullptr, nullptr, nullptr);  // no state carried to the next call
  if (result == static_cast<size_t>(-1) && out == output) return kReplacementCharacter;
  const int unit =
      static_cast<unsigned char>(output[0]) | (static_cast<unsigned char>(output[1]) << 8);
  // A lone surrogate unit is not a character expat can take.
  if (unit >= 0xD800 && unit <= 0xDFFF) return kReplacementCharacter;
  return unit;
}

void XMLCALL CloseConverter(void* data) { iconv_close(static_cast<iconv_t>(data)); }

}  // namespace

int XMLCALL gb2312_encoding_handler(void* /*handlerData*/, const XML_Char* name,
                                    XML_Encoding* info) {
  if (std::strcmp(name, "gb2312") != 0) return 0;
  // One converter per document, closed by expat when the parser goes.
  iconv_t converter = OpenConverter();
  if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
  for (int byte = 0; byte < 256; ++byte) info->map[byte] = byte < 0x80 ? byte : -2;
  info->data = converter;
  info->convert = &ConvertTwoBytes;
  info->release = &CloseConverter;
  return 1;
}

}  // namespace zk::xml
