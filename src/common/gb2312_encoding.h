// Expat's unknown-encoding handler for documents declared "gb2312": single bytes below
// 0x80 are ASCII, every higher byte starts a two-byte character of code page 936
// (converted through iconv). Any other name, "GB2312" in capitals included, is refused,
// which makes expat fail the parse.
#pragma once

#include <expat.h>

namespace zk::xml {

int XMLCALL gb2312_encoding_handler(void* handlerData, const XML_Char* name, XML_Encoding* info);

}  // namespace zk::xml
