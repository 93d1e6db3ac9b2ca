// Loading the engine libraries and calling their entry points. Neither library is
// ever unloaded: the engine's threads may outlive its entry point.
#pragma once

#include <string>

#include "platform/module_loader.h"

namespace KestNamespace {

// KESTKernel.dll from the program folder, with its two log lines; null on failure.
platform::ModuleHandle LoadKernelModule();
// Looks up RunMain, logs the look-up, and calls it when found.
void RunKernel(platform::ModuleHandle kernel, void* hInstance, void* hPrevInstance,
               const std::string& commandLineUtf8, int nShowCmd);
// native/ZKPlayer.dll's PluginMain with every non-empty argument, program path first.
void RunPlayer();

}  // namespace KestNamespace
