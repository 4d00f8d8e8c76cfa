#pragma once
// Short loops around the handles of a triangle mesh.

#include <Eigen/Core>

#include <limits>
#include <vector>

namespace velcore {

// A loop of the mesh's edges through a root vertex that does not cut the surface in two.
struct SurfaceLoop
{
    std::vector<int> vertices; // in order along the loop, the root first; empty when there is none
    double length = 0;         // summed edge lengths
};

// The shortest of the non-separating loops through `root` that close one edge onto its shortest-path tree:
// with T the tree of shortest paths from the root along the edges, and C a spanning tree of the triangles
// across the edges outside T that takes the edges of the longest such loops first, each interior edge in
// neither T nor C closes a loop (its two tree paths and itself) that goes around or through a handle; a
// closed piece of genus g has 2g of them. Edges with other than two
// triangles close none. The loop through a root on or beside a thin handle is the handle's narrowest cut
// near the root, or a loop around its tunnel. Only loops up to max_length are looked for, and the search
// then stays within that distance of the root. F holds vertex indices into the columns of V (3 x n).
// Returns an empty loop for a root outside V, on a piece without a handle, or without a loop that short.
class ShortLoopFinder
{
public:
    ShortLoopFinder(const Eigen::MatrixXi& F, const Eigen::MatrixXd& V);

    SurfaceLoop shortest_loop_through(int root,
                                      double max_length = std::numeric_limits<double>::infinity()) const;

private:
    const Eigen::MatrixXi& F_;
    const Eigen::MatrixXd& V_;
    std::vector<Eigen::Vector2i> edges_;                    // ends, smaller first
    std::vector<double> lengths_;                           // per edge
    std::vector<std::vector<int>> edge_triangles_;          // per edge
    std::vector<Eigen::Vector3i> triangle_edges_;           // per triangle, edge of side k = (k, k + 1)
    std::vector<std::vector<std::pair<int, int>>> around_; // per vertex: (neighbour, edge)
};

} // namespace velcore
