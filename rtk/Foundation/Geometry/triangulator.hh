// Triangulates one polygon face of a mesh into triangles of its corner positions. Consecutive repeats of
// a vertex are dropped, a face pinched at a repeated vertex is cut into simple loops, a diagonal never
// joins a vertex to itself, and diagonals already in the edge set (mesh edges and earlier faces'
// diagonals) are avoided where possible. The geometric choice is the least-area optimal triangulation
// with the minimum-angle preference. One object serves all faces of a run; its arrays only grow.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Geometry/optimal_3d_polygon_triangulation.hh"

#include <array>
#include <set>
#include <utility>
#include <vector>

namespace RTK {

class MeshTopology;

class Triangulator
{
public:
    using EdgeSet = std::set<std::pair<int, int>>;
    using Triangle = std::array<int, 3>;

    void reserve(int n);
    // Writes the face's triangles (corner positions 0 .. size-1) to the front of `triangles` (grown to at
    // least size - 2 entries, never shrunk) and returns their number: size - 2 for an ordinary face,
    // fewer after dropping repeats, 0 when fewer than three corners remain or nothing was found.
    int triangulate_face(const MeshTopology& mesh, int face, const EdgeSet& edges, std::vector<Triangle>& triangles);
    // Inserts the (smaller, larger) vertex pairs of the first `count` triangles of the face.
    static void add_triangle_edges(const MeshTopology& mesh, int face, int count, const Triangle* triangles, EdgeSet& edges);

private:
    // A pinch of the loop (list of kept-corner positions): two loop positions carrying the same vertex.
    bool find_pinch(const std::vector<int>& loop, int& first_index, int& second_index) const;
    // Triangulates corners 0 .. m-1 whose vertices are `ids` and positions `positions`.
    bool triangulate_loop(int m, const std::vector<int>& ids, const EdgeSet& edges, std::vector<Triangle>& out);

    std::vector<int> vertex_ids;
    std::vector<int> corner_map;
    std::vector<GePoint3<float>> positions;
    DiagonalBits allowed;
    std::vector<int> loop_vertex_ids;
    std::vector<int> partner;
};

} // namespace RTK
