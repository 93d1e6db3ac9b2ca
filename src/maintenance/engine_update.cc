// Not built yet: the engine is left as it is.
#include "maintenance/engine_update.h"

void CheckSDKUpdate() {}
