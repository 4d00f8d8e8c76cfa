// Node relocation: the patches around an interior node, taken together as one disk, are parametrized onto
// the unit disk; the node moves to the inner mesh vertex nearest the weighted mean of its neighbours there,
// and its edges are traced again from the new vertex, each inside what the earlier ones leave free.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/PatchParametrizer.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>
#include <limits>

namespace IGM {

namespace {

constexpr int TURN_LIMIT = 1000;

} // namespace

void TMeshSimplification::Stamp::next_generation(int _size)
{
    if (current == -1) {
        std::fill(marks.begin(), marks.end(), 0);
        current = 1;
    } else {
        ++current;
    }
    marks.resize(_size, 0);
}

std::vector<int> TMeshSimplification::node_halfedges(int _n) const
{
    std::vector<int> out;
    const int start = t_mesh_.out_halfedge(_n);
    if (start < 0)
        return out;
    int g = start;
    do {
        out.push_back(g);
        if (int(out.size()) > TURN_LIMIT)
            throw Error(1);
        g = t_mesh_.next(TMesh::opposite(g));
    } while (g != start);
    return out;
}

std::vector<int> TMeshSimplification::region_boundary(int _n)
{
    // The part of the patch of g runs from g's end to the start of prev(g) = opposite(g') for the outgoing
    // halfedge g' before g in turning order, where the part of the patch of g' begins: the parts close into
    // one loop against the turning order.
    std::vector<int> out;
    std::vector<int> around = node_halfedges(_n);
    if (around.size() > 1)
        std::reverse(around.begin() + 1, around.end());
    for (int g : around) {
        const int last = t_mesh_.prev(g);
        for (int x = t_mesh_.next(g); x != last; x = t_mesh_.next(x)) {
            out.push_back(x);
            halfedge_stamp_.stamp(x);
        }
    }
    return out;
}

std::vector<int> TMeshSimplification::boundary_walk(int _first, int _last) const
{
    std::vector<int> out {_first};
    for (int current = _first; current != _last;) {
        if (int(out.size()) > t_mesh_.n_halfedges())
            throw Error(1);
        const int start = t_mesh_.next(current);
        int candidate = start;
        for (int steps = 0; !halfedge_stamp_.stamped(candidate); ++steps) {
            candidate = t_mesh_.next(TMesh::opposite(candidate));
            // Around the node without a stamped halfedge: the boundary does not go on.
            if (candidate == start || steps > TURN_LIMIT)
                throw Error(1);
        }
        out.push_back(candidate);
        current = candidate;
    }
    return out;
}

Vec2 TMeshSimplification::neighbour_mean(int _n, const std::vector<BoundaryUV>& _records) const
{
    Vec2 sum(0.0, 0.0), used(0.0, 0.0);
    double weights = 0.0;
    for (int g : node_halfedges(_n)) {
        const int neighbour = t_mesh_.to_node(g);
        int v = t_mesh_.vertex(neighbour);
        if (v < 0 && !t_mesh_.path(g).empty())
            v = mesh_.to_vertex_handle(HH(t_mesh_.path(g).back())).idx();
        for (const BoundaryUV& r : _records)
            if (mesh_.to_vertex_handle(HH(r.halfedge)).idx() == v) {
                used = Vec2(r.u, r.v);
                break;
            }
        const double w = 1.0 / double(t_mesh_.integer_length(TMesh::edge_of(g)));
        sum += w * used;
        weights += w;
    }
    return sum / weights;
}

bool TMeshSimplification::reparametrize_around_node(int _n)
{
    // A region of distinct patches only.
    t_mesh_.update_faces();
    face_stamp_.next_generation(t_mesh_.n_faces());
    for (int g : node_halfedges(_n)) {
        const int f = t_mesh_.face(g);
        if (f < 0 || face_stamp_.stamped(f))
            return false;
        face_stamp_.stamp(f);
    }
    halfedge_stamp_.next_generation(t_mesh_.n_halfedges());
    const std::vector<int> boundary = region_boundary(_n);
    const std::vector<int> loop = t_mesh_.edge_paths(boundary);

    // The loop on the unit circle by 3D arc length.
    double total = 0.0;
    for (int g : loop)
        total += mesh_.calc_edge_length(HH(g));
    std::vector<BoundaryUV> records;
    double s = 0.0;
    for (int g : loop) {
        s += mesh_.calc_edge_length(HH(g));
        const double angle = 2.0 * M_PI * s / total;
        records.push_back({g, std::cos(angle), std::sin(angle)});
    }

    std::vector<int> inside;
    vertices_inside_halfedge_loop(mesh_, loop, splitter_.vertex_tag(), inside);
    // Without an inner vertex there is nowhere to move to: refused before anything changes.
    if (inside.empty())
        return false;
    PatchParametrizer parametrizer(mesh_);
    parametrizer.snap = 100000.0;
    std::vector<Vec2> uvs;
    parametrizer.parametrize(inside, records, uvs, true);

    const Vec2 target = neighbour_mean(_n, records);
    int best = -1;
    double best_distance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < inside.size(); ++i) {
        const double d = (uvs[i] - target).sqrnorm();
        if (d < best_distance) {
            best_distance = d;
            best = inside[i];
        }
    }
    t_mesh_.set_node_vertex(_n, best);

    // Re-trace: the first edge inside the whole region, then the others from the last back, each inside the
    // part between the first edge and the one re-traced before it.
    RegionPathFinder finder(mesh_);
    const std::vector<int> out = node_halfedges(_n);
    const int k = int(out.size());
    auto entering = [&](int _h) {
        const int start = t_mesh_.prev(TMesh::opposite(_h));
        int c = start;
        for (int steps = 0; !halfedge_stamp_.stamped(c); ++steps) {
            c = TMesh::opposite(t_mesh_.prev(c));
            if (c == start || steps > TURN_LIMIT)
                throw Error(1);
        }
        return c;
    };
    auto search = [&](int _t_end, const std::vector<int>& _loop, int _s_end) {
        std::vector<int> path;
        const int t = mesh_.to_vertex_handle(HH(_t_end)).idx();
        finder.find_region_path(best, t, path, _loop, _s_end, _t_end);
        if (path.empty()) {
            split_loop_chords(_loop, splitter_.vertex_tag(), splitter_);
            finder.find_region_path(best, t, path, _loop, _s_end, _t_end);
        }
        if (path.empty())
            throw Error(1);
        return path;
    };
    const int first_end = entering(out[0]);
    if (t_mesh_.path(first_end).empty())
        throw Error(1);
    std::vector<int> path = search(t_mesh_.path(first_end).back(), loop, -1);
    t_mesh_.set_halfedge_path(out[0], path);
    for (int i = k - 1; i >= 1; --i) {
        Progress::checkpoint();
        const int h = out[i], g = out[(i + 1) % k];
        const int l = entering(h);
        int m = t_mesh_.next(g);
        for (int steps = 0; !halfedge_stamp_.stamped(m); ++steps) {
            m = t_mesh_.next(TMesh::opposite(m));
            if (steps > TURN_LIMIT)
                throw Error(1);
        }
        std::vector<int> part = boundary_walk(m, first_end);
        part.push_back(TMesh::opposite(out[0]));
        part.push_back(g);
        const std::vector<int> sub_loop = t_mesh_.edge_paths(part);
        if (t_mesh_.path(l).empty())
            throw Error(1);
        path = search(t_mesh_.path(l).back(), sub_loop, t_mesh_.path(TMesh::opposite(out[0])).back());
        t_mesh_.set_halfedge_path(h, path);
    }
    t_mesh_.update_directions();
    return true;
}

} // namespace IGM
