// Not built yet: no patch is ever waiting.
#include "maintenance/updater_handoff.h"

bool CheckDERivoVI() { return false; }
