// Swaps staged plug-in files in before the engine loads.
#pragma once

#include <string>
#include <vector>

// Appends one statistic batch per update outcome.
void CheckPluginUpdate(std::vector<std::string>* pluginStatBatches);
