// Not built yet: the companion is left as it is.
#include "maintenance/companion_check.h"

bool CheckCorvaneEv(const std::string&) { return false; }
