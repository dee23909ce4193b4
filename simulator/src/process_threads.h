// Counts the threads of the running process, for tests that check which
// threads a library starts: the simulator's control add-on and the worker
// queue's unit tests.
#pragma once

#include <cstdint>

// The number of threads of this process now, or -1 where the platform gives
// no way to count them.
int64_t countProcessThreads();
