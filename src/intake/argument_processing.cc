// Not built yet: every start goes on.
#include "intake/argument_processing.h"

int ProcessOwnArguments() { return 1; }
