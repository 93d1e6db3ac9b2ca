// Reports the fingerprint of the installation some seconds after a main start.
#pragma once

void StartInstallIntegrityCheck();
// Does nothing when the check was never started.
void StopInstallIntegrityCheck();
