#pragma once

namespace tamor::soak {

// Prints the stack of every thread of the process to standard error, one thread after the
// other, so a hang shows which waits closed the cycle. Each thread gets a bounded time to print.
void printEveryThreadStack();

}  // namespace tamor::soak
