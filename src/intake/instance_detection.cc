// Not built yet: every start is the main instance.
#include "intake/instance_detection.h"

bool ClaimAppMutexes() { return false; }
void CreateEngineMutex() {}
