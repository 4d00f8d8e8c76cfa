// The quad stage of the Velund engine: from the optimised fields to the final quad mesh (integer edge
// graph, sharp edges, integer flow, subdivision, flip removal, position solves, extraction, valence
// repair and the final relaxation of the quad vertices).
#pragma once

#include "Velund/solver.hh"

#include <functional>
#include <vector>

namespace velcore {

// Runs the whole quad stage on a solver whose fields are computed; leaves quad_positions (normalised)
// and quad_faces in the solver. with_scale selects the scale field for the sharp-curve spacing and the
// relaxation targets (the engine front end passes 0). Cannot be aborted; when `progress` is given it is
// told the fraction of the stage done (fixed per step, rising, below 1) after each step. Throws
// std::runtime_error with the texts of the steps (see their headers) and std::bad_alloc.
void compute_quad_layout(Solver& solver, int with_scale, const std::function<void(double)>& progress = {});

// Input pieces (connected sets of the solver's triangles) that no vertex of a quad of the solver's quad
// mesh stands for.
int uncovered_input_pieces(const Solver& solver);

// Pairs of quads on the same four corners.
int closed_quad_pairs(const std::vector<Eigen::Vector4i>& quads);

// Valence repair of the solver's quad mesh (see valence_repair.hh).
void repair_quad_valences(Solver& solver);

// Closes the three-sided holes of the solver's quad mesh in pairs (close_triangle_holes in
// triangle_holes.hh) over an input whose boundary flags are known, and rebuilds the quad connectivity
// when it closed any.
void close_triangle_holes(Solver& solver);

} // namespace velcore
