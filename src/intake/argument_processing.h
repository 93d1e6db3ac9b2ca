// Classifies the start's own arguments: links, files and switches.
#pragma once

// 0 ends the start.
int ProcessOwnArguments();
