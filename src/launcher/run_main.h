// The orchestration every process runs once it is prepared: by role, which services
// run, when a start ends early, and the hand-off to the engine.
#pragma once

#include <string>

namespace KestNamespace {

// Always 0. `commandLine` is the whole process command line, executable included.
int RunMain(void* hInstance, void* hPrevInstance, const std::string& commandLine, int nShowCmd);

}  // namespace KestNamespace
