// Hands the start to the updater when a patch waits.
#pragma once

// True: the updater was started and the start ends here.
bool CheckDERivoVI();
