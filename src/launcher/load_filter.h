// Refuses known-bad libraries wherever the process tries to load them.
#pragma once

// Builds the refusal lists; true when there is anything to filter.
bool InitLoadFilter();
// Switches interception on; true when it is in place.
bool InstallLoadFilter();
// Switches interception off.
bool RemoveLoadFilter();
// Removes interception when installed and empties the lists.
void ReleaseLoadFilter();
