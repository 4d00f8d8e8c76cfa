// Live and peak heap bytes of the whole process: operator new is replaced in this program, so the
// library's and OpenMesh's allocations are counted too.
#pragma once

namespace heapcount {
// Makes the peak the present live size and returns it.
long long reset_peak();
long long peak();
} // namespace heapcount
