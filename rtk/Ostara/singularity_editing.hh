// Moving a singularity of the solved, frozen fields from one triangle of level 0 to a neighbouring one
// (sharing an edge) by changing the integer variables of the shared edge's two Link records, without
// re-solving. Rotational and position symmetry 4 only. The caller runs these while no field pass works on
// level 0.
#pragma once

#include "Ostara/adjacency.hh"

namespace Ostara {

class MultiResolutionHierarchy;

// The first Link in i's run whose id is j. Throws std::runtime_error "search_adjacency: failure!".
Link& search_adjacency(const AdjacencyMatrix& adjacency, std::uint32_t i, std::uint32_t j);

// Moves an orientation singularity by one quarter turn of the shared edge. False (and no change) when
// the start face carries none. Throws "move_orientation_singularity: invalid argument" when the faces
// do not share exactly two vertices, and "search_adjacency: failure!"; nothing is changed before a throw.
bool move_orientation_singularity(MultiResolutionHierarchy& hierarchy, std::uint32_t from, std::uint32_t to);

// Moves a position singularity of one lattice step. False (and no change) when the start face carries
// none or one of more than one step. Throws "Internal error!" when the faces do not share exactly two
// vertices, "Non-symmetry detected!" when the shared edge's two records disagree, and
// "search_adjacency: failure!"; nothing is changed before a throw.
bool move_position_singularity(MultiResolutionHierarchy& hierarchy, std::uint32_t from, std::uint32_t to);

} // namespace Ostara
