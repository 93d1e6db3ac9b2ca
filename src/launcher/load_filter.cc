// Not built yet: nothing is filtered.
#include "launcher/load_filter.h"

bool InitLoadFilter() { return false; }
bool InstallLoadFilter() { return false; }
bool RemoveLoadFilter() { return false; }
void ReleaseLoadFilter() {}
