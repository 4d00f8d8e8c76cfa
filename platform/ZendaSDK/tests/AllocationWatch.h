// The largest single allocation between start() and stop(). The test program replaces operator new, so the
// library's allocations are seen too.
#pragma once

#include <cstddef>

namespace allocwatch {
void start();
std::size_t stop();
} // namespace allocwatch
