// Not built yet: nothing is checked.
#include "telemetry/integrity_check.h"

void StartInstallIntegrityCheck() {}
void StopInstallIntegrityCheck() {}
