// Second half of quad extraction: walks the oriented extraction graph into faces, fills small holes,
// optionally subdivides into a pure quad mesh, then smooths and reprojects the vertices, computes one
// normal per face and reorders the mesh for locality.
#pragma once

#include "Ostara/close_surface.hh"
#include "Ostara/extract_graph.hh"

#include <cstdint>
#include <set>
#include <vector>

namespace Ostara {

class BVH;

using FaceMatrixU = MatrixXu;

// adjacency: the graph of extract_graph (flags are set, lists pruned). positions/normals: in the graph
// vertices, out the final mesh's vertices. faces: posy x nF (posy 4: quads, a triangle stored as
// (a, b, z, z); otherwise triangles). creases receives the new vertices that lie on creases. bvh (may
// be null) pulls smoothed vertices back onto the input surface. In pure quad mode the subdivided mesh
// is closed into a manifold surface before smoothing (close_surface.hh) after the input's shape. Throws std::runtime_error "Internal error in extraction" when a triangle
// survives in a pure quad mesh, and the errors of fill_hole; the outputs are then partly written.
void extract_mesh_faces(ExtractionGraph& adjacency, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
                        Eigen::MatrixXf& face_normals, FaceMatrixU& faces, int posy, float scale,
                        std::set<std::uint32_t>& creases, bool fill_holes, bool pure_quad, const BVH* bvh,
                        int smoothing_iterations, const SurfaceShape& input = {});

// The closing steps of extract_mesh_faces, usable on their own: smoothing with reprojection (when
// smoothing_iterations > 0), face normals (fan_groups: the faces of each fan, sharing one normal when
// not pure_quad) and reordering.
void finish_extracted_mesh(Eigen::MatrixXf& positions, Eigen::MatrixXf& normals, Eigen::MatrixXf& face_normals,
                           FaceMatrixU& faces, int posy, float scale, const std::set<std::uint32_t>& creases,
                           bool pure_quad, const BVH* bvh, int smoothing_iterations,
                           const std::vector<std::vector<std::uint32_t>>& fan_groups);

} // namespace Ostara
