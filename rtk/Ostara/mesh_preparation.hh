// Turning the caller's triangle mesh into level 0 of the multiresolution hierarchy: input statistics and
// target edge length, optional subdivision, directed edges, adjacency, normals, dual areas, hierarchy
// build and the random start of the fields.
#pragma once

#include "Ostara/common.hh"
#include "Ostara/mesh_stats.hh"

#include <array>
#include <functional>
#include <set>
#include <vector>

namespace Ostara {

class MultiResolutionHierarchy;

// Measures the input (stats) and returns the target edge length, also stored in scale: a positive scale
// stays; otherwise sqrt(area / face_count) when face_count > 0, else sqrt(area / vertex_count) when
// vertex_count > 0 (with all three negative, vertex_count becomes input vertex count / 16). Throws
// std::invalid_argument "Cannot derive a positive target edge length: give a positive scale, face count or
// vertex count" when the result is not positive and finite, and the out-of-bounds text of the
// directed-edge builder when a face names a vertex outside the input.
double compute_scale(const MatrixXf& V, const MatrixXu& F, bool deterministic, double& scale, int face_count,
                     int vertex_count, MeshStats& stats);

// Prepares level 0 of hierarchy from the input (which is not changed) and builds the hierarchy; fills
// creases (cleared first) when crease_angle >= 0. update, when not empty, is called with 0 at the start
// (the retopologizer forwards it to its callback). The caller releases its surface tree before the call.
// Throws std::invalid_argument when scale is not positive and finite, std::runtime_error when the
// subdivision would create more faces than the engine handles, and what the helpers throw. Always true
// when it returns.
bool prepare_mesh(const MatrixXf& V_in, const MatrixXu& F_in, float scale, float crease_angle, bool deterministic,
                  const std::function<void(double)>& update, const MeshStats& stats,
                  MultiResolutionHierarchy& hierarchy, std::set<std::uint32_t>& creases);

// Copies a 3 x n position matrix into n vertex records (any record built from three floats x, y, z, such
// as std::array<float, 3>) and an r x m index matrix, face after face, into r m int32.
template <typename VertexRecord>
void copy_mesh_out(const MatrixXf& V, const MatrixXu& F, std::vector<VertexRecord>& out_vertices,
                   std::vector<std::int32_t>& out_indices)
{
    out_vertices.resize(static_cast<std::size_t>(V.cols()));
    for (Eigen::Index i = 0; i < V.cols(); ++i)
        out_vertices[static_cast<std::size_t>(i)] = VertexRecord{V(0, i), V(1, i), V(2, i)};
    out_indices.resize(static_cast<std::size_t>(F.size()));
    for (Eigen::Index i = 0; i < F.size(); ++i)
        out_indices[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(F.data()[i]);
}

} // namespace Ostara
