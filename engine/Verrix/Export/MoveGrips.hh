// The grip-move edit: every referenced grip moved to its new homogeneous position, chain by chain, through
// the kernel's symmetric grip move.
#pragma once

#include "Verrix/Export/KernelContainers.hh"
#include "Verrix/Export/KernelOutcome.hh"
#include "Verrix/Export/ReferenceTracker.hh"

#include <vector>

namespace kurvant {

// Moves grip reference k to position k (w x, w y, w z, w) under the tracker, which it consumes (the tracked
// edit ends on every path). Result: 1 (moved), 3 (nothing moved), 24 (no references: nothing edited, no
// validation), or the failure: 27 (counts differ), 21 (no chain or surface), 26 (not a grip reference),
// 14 (no such grip), 16 (a reference without position or index), 28 (no edit operation), 30 or 41 from
// the tracker. After a failure no tracked reference moves.
void move_grips(Outcome& _result, TopologyRefSet _references, const std::vector<HomogeneousPoint>& _positions,
                ReferenceTracker _tracker);

} // namespace kurvant
