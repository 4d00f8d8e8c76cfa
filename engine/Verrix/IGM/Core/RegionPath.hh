// Shortest paths along mesh edges that stay inside a region bounded by a closed loop of mesh halfedges.
// The loop's vertices block the search (except the two end vertices), and at an end vertex that lies on the
// loop the edges on the loop's outer side (the loop's own edges there included) may not be used, so a path
// between two loop vertices runs through the region's interior. The search is Dijkstra's from the end
// vertex towards the start, its queue ordered by (distance, vertex index), so equal-length alternatives are
// resolved the same way every time. Failures: IGM::Error 1 for a broken predecessor chain or a loop sector
// that does not close; progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace IGM {

class RegionPathFinder
{
public:
    // The distance of a vertex that was not reached.
    static constexpr double UNREACHED = 3.4028234663852886e38;

    explicit RegionPathFinder(const TriMesh& _mesh);
    RegionPathFinder(const RegionPathFinder&) = delete;
    RegionPathFinder& operator=(const RegionPathFinder&) = delete;

    // The path from `_s` to `_t` as mesh halfedges (emptied first; empty when there is none, also for s = t)
    // inside the region bounded by `_loop`. `_s_end` / `_t_end` are the loop halfedges that point to s / t
    // (-1 when that vertex is not on the loop). Returns the path's length, UNREACHED when there is none and -1
    // for a negative `_t`.
    double find_region_path(int _s, int _t, std::vector<int>& _path, const std::vector<int>& _loop, int _s_end, int _t_end);

    // The mesh edges met turning counter-clockwise around the target vertex of loop halfedge `_a` from
    // opposite(a) to the following loop halfedge `_b`, both included: the loop's outer side there.
    std::vector<int> outside_sector_edges(int _a, int _b) const;

    // When set, halfedges without a triangle cost nothing.
    bool free_boundary = false;

private:
    struct Record
    {
        double distance = UNREACHED;
        int predecessor = -1;
        bool settled = false;
    };
    // The edges forbidden at an end vertex for the loop halfedge `_end` pointing to it.
    void forbid_at(int _end, const std::vector<int>& _loop, std::vector<int>& _edges) const;

    const TriMesh& mesh_;
    std::unordered_map<int, Record> records_;
    std::set<std::pair<double, int>> queue_;
};

} // namespace IGM
