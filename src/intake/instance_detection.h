// One main instance per user: the application, engine, shell and quit mutexes.
#pragma once

// True when another instance holds the application mutexes: the start ends.
bool ClaimAppMutexes();
// Creates the engine mutex and holds it for the life of the process.
void CreateEngineMutex();
