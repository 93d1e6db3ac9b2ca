// Replaces the engine with a staged one before it is loaded.
#pragma once

void CheckSDKUpdate();
