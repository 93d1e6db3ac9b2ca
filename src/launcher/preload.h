// Reads the main instance's start-up files ahead so that a cold start finds them cached.
#pragma once

#include <string>
#include <vector>

namespace KestNamespace {
// The files read ahead, in order.
const std::vector<std::string>& PreloadList();
void PreLoadFile(const std::string& file);
}  // namespace KestNamespace
