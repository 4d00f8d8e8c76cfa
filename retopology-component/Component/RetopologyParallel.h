// The element data's data-parallel loop: the remesh layer's loop (TBB parallel_for, simple partitioner,
// grain from RemeshHelpers::ComputeGrainSize), except that a range too short to pay for tasks runs on the
// calling thread as one chunk. Per-element loops of a mesh with thousands of tiny pieces would otherwise
// spend their time starting tasks.
#pragma once

#include "RemeshParallel.h"

namespace RetopologyParallel {

inline constexpr int kSerialBelow = 4096;

// body(begin, end) runs once per chunk of [0, count).
template <class Body>
void For(int count, const Body& body)
{
    if (count <= 0)
        return;
    if (count < kSerialBelow) {
        body(0, count);
        return;
    }
    RemeshHelpers::ParallelFor(count, body);
}

using RemeshHelpers::SpinLock;

} // namespace RetopologyParallel
