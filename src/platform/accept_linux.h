// Taking connections off a listening socket that a thread polls in a loop.
#pragma once

namespace platform {

// accept4 (non-blocking, close-on-exec): a connection, or -1 when none can be taken now.
// A process that has run out of descriptors (or of kernel memory) cannot take the
// waiting connection, which keeps the listener readable, so the caller's next poll
// would return at once, for as long as the shortage lasts: the call pauses a moment
// first (kAcceptShortagePauseMs), so the thread tries again without spinning.
int AcceptWaiting(int listenFd);

constexpr int kAcceptShortagePauseMs = 50;

}  // namespace platform
