// Removal of flipped triangles from the solver's integer edge graph: the greedy hierarchical pass and
// the pass that re-solves small regions around flipped faces as satisfiability problems
// (velcore::Hierarchy::fix_flips_with_sat is defined with them).
#pragma once

#include "Velund/solver.hh"

namespace velcore {

// Message printed once by the satisfiability pass when no solver program is available.
inline constexpr const char* sat_solver_missing_message = "minisat not found, \"-sat\" will not be used!\n";

// Greedy flip repair over a fresh edge-graph hierarchy of the solver's edge graph; rewrites
// face_edge_rotations, face_edge_ids and edge_diff. Throws the hierarchy's std::runtime_error texts.
void remove_flips_hierarchical(Solver& solver);

// With sat_flip_removal set: up to four sweeps (region growth limit 1 .. 4) over a fresh hierarchy
// each, from level min(levels - 1, 5) down to level 0, solving the regions around flipped faces and
// carrying every level's values down; stops when level 0 has no flipped face. Without a solver
// program it prints sat_solver_missing_message once and changes nothing.
void remove_flips_with_sat(Solver& solver);

} // namespace velcore
