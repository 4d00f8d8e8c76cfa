// Unit vertex normals of the finest level: smooth angle-weighted normals, or normals that average one
// smooth sector only at crease vertices.
#pragma once

#include "Ostara/common.hh"

#include <set>

namespace Ostara {

// Polynomial arc cosine used for corner angles (single precision, absolute error about 7e-5 rad). NaN for
// |x| > 1 or a NaN input.
float approx_acos(float x);

// Angle-weighted vertex normals; vertices without a usable fan (isolated, non-manifold) and vertices
// whose sum vanishes get (1, 0, 0). Degenerate faces count with the normal (1, 0, 0) and are reported in
// the console line.
void compute_vertex_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& outgoing_edge,
                            const VectorXu& opposite_edge, const VectorXb& non_manifold, MatrixXf& N,
                            const ProgressCallback& progress = {});

// As compute_vertex_normals, but an edge whose two face normals differ by more than crease_angle
// (degrees) is a crease: a vertex that meets a crease gets the normal of one smooth sector of its fan
// and is inserted into creases (cleared first). boundary is taken by value.
void compute_vertex_crease_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& outgoing_edge,
                                   const VectorXu& opposite_edge, VectorXb boundary,
                                   const VectorXb& non_manifold, float crease_angle, MatrixXf& N,
                                   std::set<std::uint32_t>& creases, const ProgressCallback& progress = {});

} // namespace Ostara
