// Side-based connectivity of a set of triangles, shared by the selections, queries and repairs. Every
// function costs in proportion to the triangles it is given (it sorts their sides), never to the mesh.
#pragma once

#include "mesh_data.hh"
#include "sdk/pf_base/mesh.h"

#include <set>
#include <vector>

namespace PFG::detail {

// One side of a triangle, in the triangle's corner order (from -> to).
struct Side
{
    VERTEX_ID from;
    VERTEX_ID to;
    TRIANGLE_ID triangle;
    std::uint64_t key() const
    {
        return from < to ? (std::uint64_t(from) << 32) | to : (std::uint64_t(to) << 32) | from;
    }
};

// The sides of the live triangles in `triangles`, sorted by key and then triangle id.
std::vector<Side> sorted_sides(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles);

// Edge-connected pieces of the live triangles in `triangles` (sides shared by two or more of them join),
// in the order of their smallest id, each ascending.
std::vector<std::vector<TRIANGLE_ID>> edge_pieces(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles);

// The sides that exactly one triangle of `triangles` has.
std::vector<Side> border_sides(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles);

// Connected chains of border sides: `loops` lists each chain's vertices (walking order when simple,
// ascending otherwise), `simple` whether every vertex of the chain ends exactly two of its sides. Chains
// are in the order of their smallest vertex id.
void side_loops(const std::vector<Side>& sides, std::vector<std::vector<VERTEX_ID>>& loops, std::vector<bool>& simple);

// The live triangles having a vertex in `vertices` (ascending, distinct), read through the mesh's cached
// adjacency.
std::vector<TRIANGLE_ID> triangles_at(const MESH& mesh, const std::vector<VERTEX_ID>& vertices);

// Merges `extra` (any order, duplicates allowed) into the ascending list `sorted`.
void merge_ids(std::vector<TRIANGLE_ID>& sorted, std::vector<TRIANGLE_ID> extra);

// Area of a live triangle of `data`.
double triangle_area(const MeshData& data, TRIANGLE_ID t);

// Small union-find over 0..n-1.
class DisjointSets
{
public:
    explicit DisjointSets(std::size_t n);
    std::size_t find(std::size_t i);
    void join(std::size_t a, std::size_t b);

private:
    std::vector<std::size_t> m_parent;
};

// The fans of every vertex of a set of live triangles. Corner k of triangle t is element 3t + k. Two
// triangles sharing a side are joined there; at a side that three or more triangles share, only the pairs
// passing it in opposite directions (ascending ids) are. Corners of one vertex in one set form one fan.
class Fans
{
public:
    Fans(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles);
    // The fan (a representative corner) of corner `c`.
    std::size_t fan(std::size_t corner) { return m_sets.find(corner); }
    VERTEX_ID vertex(std::size_t corner) const { return m_data.triangles[corner / 3][corner % 3]; }
    // The corners of the set, grouped by vertex (ascending), ascending within a vertex.
    const std::vector<std::size_t>& corners_by_vertex() const { return m_corners; }
    // True for the ends of sides that three or more triangles share.
    bool at_non_manifold_side(VERTEX_ID v) const { return m_nm_side_vertices.count(v) != 0; }
    // The triangles of sides that three or more triangles share, ascending.
    const std::vector<TRIANGLE_ID>& non_manifold_side_triangles() const { return m_nm_side_triangles; }

private:
    const MeshData& m_data;
    DisjointSets m_sets;
    std::vector<std::size_t> m_corners;
    std::set<VERTEX_ID> m_nm_side_vertices;
    std::vector<TRIANGLE_ID> m_nm_side_triangles;
};

} // namespace PFG::detail
