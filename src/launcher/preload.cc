// Not built yet: nothing is read ahead.
#include "launcher/preload.h"

namespace KestNamespace {
const std::vector<std::string>& PreloadList() {
  static const std::vector<std::string> none;
  return none;
}
void PreLoadFile(const std::string&) {}
}  // namespace KestNamespace
