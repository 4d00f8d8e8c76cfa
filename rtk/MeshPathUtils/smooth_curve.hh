// Fairing of curves drawn on the surface of a triangle mesh. The input points become fixed control
// vertices; between them the curve is sampled at a regular arc length along the mesh and every free
// sample moves over the surface in small steps that lower the bending energy
// sum |q_i - (q_{i-1} + q_{i+1}) / 2|^2, coarse to fine (the spacing halves from initial_spacing down to
// min_spacing). The mesh is only read: a triangle mesh with up-to-date fans and a tree. Lengths in mesh
// units. The retopology editor passes 100000 sweeps, 8 directions and spacings 16 s down to s.
#pragma once

#include "Foundation/Geometry/ge_point.hh"

#include <utility>
#include <vector>

namespace RTK {
class MeshTopology;

using CurvePoints = std::vector<GePoint3<float>>;

// Smooths every curve (closed[i] tells whether curve i is closed); results in input order. A mesh
// without faces gives empty curves.
std::vector<CurvePoints> smooth_curve(const MeshTopology& mesh, const std::vector<CurvePoints>& curves,
                                      const std::vector<bool>& closed, int max_sweeps, int num_search_directions,
                                      double initial_spacing, double min_spacing);

// The closest surface point of every point.
CurvePoints project_curve_points(const MeshTopology& mesh, const CurvePoints& points);

// One curve of projected points. When `level_energies` is given it receives, per level, the fairness
// energy before and after its relaxation.
CurvePoints smooth_curve_points(const MeshTopology& mesh, const CurvePoints& points, bool closed,
                                double initial_spacing, double min_spacing, int num_search_directions, int max_sweeps,
                                std::vector<std::pair<double, double>>* level_energies = nullptr);

// The fairness energy of a polyline (open: inner points only; closed: all points, cyclically).
double curve_fairness_energy(const CurvePoints& points, bool closed);

} // namespace RTK
