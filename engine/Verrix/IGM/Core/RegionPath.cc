/*
 * Finds the shortest edge path between two vertices of a loop-bounded region by running Dijkstra's
 * search backwards from the end and then reading the predecessors forwards from the start. The
 * loop enters in two ways: its vertices are settled beforehand so that the search cannot pass
 * them, and the edges of its outer sector are barred at an end vertex that lies on it. The records
 * and the queue are members that each search clears first, so one finder serves one search at a
 * time.
 */
#include "Verrix/IGM/Core/RegionPath.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>

namespace IGM {

RegionPathFinder::RegionPathFinder(const TriMesh& _mesh) : mesh_(_mesh) {}

std::vector<int> RegionPathFinder::outside_sector_edges(int _a, int _b) const
{
    std::vector<int> edges;
    const VH v = mesh_.to_vertex_handle(HH(_a));
    HH x = mesh_.opposite_halfedge_handle(HH(_a));
    edges.push_back(mesh_.edge_handle(x).idx());
    // A sector that does not close within one turn around the vertex means the two halfedges do not meet.
    const size_t limit = mesh_.valence(v) + 1;
    while (x.idx() != _b) {
        if (edges.size() > limit)
            throw Error(1);
        x = mesh_.opposite_halfedge_handle(mesh_.prev_halfedge_handle(x));
        edges.push_back(mesh_.edge_handle(x).idx());
    }
    return edges;
}

void RegionPathFinder::forbid_at(int _end, const std::vector<int>& _loop, std::vector<int>& _edges) const
{
    // A negative halfedge means that the end vertex is off the loop; the list stays empty and bars
    // nothing.
    if (_end < 0)
        return;
    const auto it = std::find(_loop.begin(), _loop.end(), _end);
    if (it == _loop.end())
        throw Error(1);
    const int b = std::next(it) == _loop.end() ? _loop.front() : *std::next(it);
    _edges = outside_sector_edges(_end, b);
}

double RegionPathFinder::find_region_path(int _s, int _t, std::vector<int>& _path, const std::vector<int>& _loop, int _s_end,
                                          int _t_end)
{
    Progress::checkpoint();
    _path.clear();
    _path.reserve(1000);
    if (_t < 0)
        return -1.0;
    // A path from a vertex to itself has no halfedge.
    if (_s == _t)
        return UNREACHED;

    records_.clear();
    queue_.clear();
    for (int h : _loop) {
        const int v = mesh_.to_vertex_handle(HH(h)).idx();
        Record& r = records_[v];
        r.settled = v != _s && v != _t;
    }
    std::vector<int> forbidden_s, forbidden_t;
    forbid_at(_s_end, _loop, forbidden_s);
    forbid_at(_t_end, _loop, forbidden_t);
    auto has = [](const std::vector<int>& _edges, int _e) { return std::find(_edges.begin(), _edges.end(), _e) != _edges.end(); };

    // The start's record lives apart from the others: the search runs backwards from t and ends when s is
    // settled.
    Record source;
    auto record = [&](int _v) -> Record& { return _v == _s ? source : records_[_v]; };
    records_.erase(_s);
    record(_t).distance = 0.0;
    queue_.insert({0.0, _t});
    bool first = true;
    while (!queue_.empty()) {
        const int x = queue_.begin()->second;
        queue_.erase(queue_.begin());
        Record& rx = record(x);
        rx.settled = true;
        if (x == _s && !first)
            break;
        first = false;
        const double dx = rx.distance;
        for (HH h : mesh_.voh_range(VH(x))) {
            const int e = mesh_.edge_handle(h).idx();
            // The sector at t is tested on leaving t, the one at s on arriving at s, because the
            // search runs from t to s.
            if (x == _t && has(forbidden_t, e))
                continue;
            const int y = mesh_.to_vertex_handle(h).idx();
            if (y == _s && has(forbidden_s, e))
                continue;
            Record& ry = record(y);
            if (ry.settled)
                continue;
            double cost = 0.0;
            // The halfedge tested is the one the search walks, from x to y; the finished path
            // holds its opposite.
            if (!(free_boundary && !mesh_.face_handle(h).is_valid()))
                cost = (mesh_.point(VH(y)) - mesh_.point(VH(x))).norm();
            const double d = dx + cost;
            if (d < ry.distance) {
                // The old entry must go while ry.distance still holds its key. If y drops from 5
                // to 3, {5, y} is erased and {3, y} inserted, so a vertex has at most one entry;
                // on first reach the erase finds nothing.
                queue_.erase({ry.distance, y});
                ry.distance = d;
                ry.predecessor = h.idx();
                queue_.insert({d, y});
            }
        }
    }

    if (source.distance == UNREACHED)
        return UNREACHED;
    // Forwards from s: each step follows the predecessor of the vertex reached back towards t.
    int pred = source.predecessor;
    // A predecessor points away from t, so its opposite is the path's step. For a path 4, 7, 9
    // from s = 4, the predecessor of 4 is 7->4 and gives 4->7, then that of 7 is 9->7 and gives
    // 7->9, which ends at t.
    for (;;) {
        if (pred < 0)
            throw Error(1);
        const HH l = mesh_.opposite_halfedge_handle(HH(pred));
        _path.push_back(l.idx());
        const int w = mesh_.to_vertex_handle(l).idx();
        if (w == _t)
            break;
        if (_path.size() > mesh_.n_halfedges())
            throw Error(1);
        pred = record(w).predecessor;
    }
    return source.distance;
}

} // namespace IGM
