// Stand-in for the native media player: records the argument count and every
// argument PluginMain receives, then returns as the player does when it is closed.
#include <string>
#include <vector>

#include "common/standin_record.h"

extern "C" __attribute__((visibility("default"))) int PluginMain(int argc, char** argv) {
  std::vector<std::string> fields = {std::to_string(argc)};
  for (int i = 0; i < argc; ++i) fields.push_back(argv && argv[i] ? argv[i] : "<null>");
  standin::Record("ZKPlayer.dll", "PluginMain", fields);
  return 0;
}
