// Small quad-mesh fixtures for the Velund tests.
#pragma once

#include "Velund/hierarchy.hh"

#include <Eigen/Core>

#include <map>
#include <utility>
#include <vector>

namespace velund_test {

struct QuadGrid
{
    std::vector<Eigen::Vector3d> positions;
    std::vector<Eigen::Vector3d> normals;
    std::vector<Eigen::Vector4i> quads;
};

// An nx x ny grid of unit quads in the plane z = 0, counter-clockwise seen from +z; vertex (i, j) has
// index j * (nx + 1) + i. Quads listed in skip are left out.
inline QuadGrid make_grid(int nx, int ny, const std::vector<std::pair<int, int>>& skip = {})
{
    QuadGrid g;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            g.positions.emplace_back(i, j, 0.0);
            g.normals.emplace_back(0.0, 0.0, 1.0);
        }
    auto id = [nx](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            bool skipped = false;
            for (const auto& s : skip)
                skipped = skipped || (s.first == i && s.second == j);
            if (!skipped)
                g.quads.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return g;
}

// Opposite half-edges of a quad list (-1 where an edge is used once).
inline std::vector<int> opposite_halfedges(const std::vector<Eigen::Vector4i>& quads)
{
    std::map<std::pair<int, int>, int> directed;
    for (int q = 0; q < static_cast<int>(quads.size()); ++q)
        for (int j = 0; j < 4; ++j)
            directed[{quads[q][j], quads[q][(j + 1) % 4]}] = 4 * q + j;
    std::vector<int> opposite(4 * quads.size(), -1);
    for (int q = 0; q < static_cast<int>(quads.size()); ++q)
        for (int j = 0; j < 4; ++j) {
            const auto it = directed.find({quads[q][(j + 1) % 4], quads[q][j]});
            if (it != directed.end())
                opposite[4 * q + j] = it->second;
        }
    return opposite;
}

// Level 0 of a hierarchy over a flat triangle mesh (3 x n positions, 3 x m triangles) in z = 0, with
// normals +z, a uniform field along +x, unit scales and the given position field.
inline void set_flat_level(velcore::Hierarchy& h, const Eigen::MatrixXd& positions, const Eigen::MatrixXi& triangles,
                           const Eigen::MatrixXd& position_field, double target_edge_length)
{
    const Eigen::Index count = positions.cols();
    h.target_edge_length = target_edge_length;
    h.triangles = triangles;
    h.positions[0] = positions;
    h.normals[0] = Eigen::MatrixXd::Zero(3, count);
    h.normals[0].row(2).setOnes();
    h.orientation_field = {Eigen::MatrixXd::Zero(3, count)};
    h.orientation_field[0].row(0).setOnes();
    h.position_field = {position_field};
    h.scale_field = {Eigen::MatrixXd::Ones(2, count)};
}

// The integer edge graph of a triangle mesh whose vertices sit at the given lattice indices: one edge
// per vertex pair (smaller vertex first), its difference the index difference, side rotations 0 where
// the side starts at the smaller vertex and 2 otherwise.
struct LatticeEdgeGraph
{
    velcore::EdgePairs edge_vertices, edge_diff;
    velcore::FaceTriples face_edge_ids, face_edge_rotations;
};

inline LatticeEdgeGraph lattice_edge_graph(const Eigen::MatrixXi& triangles, const std::vector<Eigen::Vector2i>& index)
{
    LatticeEdgeGraph g;
    std::map<std::pair<int, int>, int> edge_of;
    for (int f = 0; f < triangles.cols(); ++f) {
        Eigen::Vector3i ids, rotations;
        for (int k = 0; k < 3; ++k) {
            const int a = triangles(k, f), b = triangles((k + 1) % 3, f);
            const std::pair<int, int> key(std::min(a, b), std::max(a, b));
            auto it = edge_of.find(key);
            if (it == edge_of.end()) {
                it = edge_of.emplace(key, static_cast<int>(g.edge_vertices.size())).first;
                g.edge_vertices.emplace_back(key.first, key.second);
                g.edge_diff.push_back(index[key.second] - index[key.first]);
            }
            ids[k] = it->second;
            rotations[k] = a < b ? 0 : 2;
        }
        g.face_edge_ids.push_back(ids);
        g.face_edge_rotations.push_back(rotations);
    }
    return g;
}

} // namespace velund_test
