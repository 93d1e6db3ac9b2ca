// Not built yet: no plug-in is updated.
#include "maintenance/plugin_update.h"

void CheckPluginUpdate(std::vector<std::string>*) {}
