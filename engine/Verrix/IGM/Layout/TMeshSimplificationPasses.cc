// The trace passes of the layout simplification: T-junctions, singular nodes and dead ends are extended
// straight across their patch to the opposite side, so the patches become rectangles in integer lengths.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

int TMeshSimplification::trace_t_junction(int _h)
{
    if (t_mesh_.corner(_h))
        return -1;
    auto length = [&](int _x) { return t_mesh_.integer_length(TMesh::edge_of(_x)); };
    // The part of h's side beyond h's end node.
    int r = 0;
    int x = _h;
    do {
        x = t_mesh_.next(x);
        r += length(x);
    } while (!t_mesh_.corner(x));

    // The same offset from the start of the opposite side, which runs against h's side.
    const int limit = int(t_mesh_.face_loop(_h).size());
    int c = t_mesh_.opposite_side(_h);
    int t = 0;
    for (int steps = 0; t + length(c) < r; ++steps) {
        if (steps > limit)
            throw Error(1);
        t += length(c);
        c = t_mesh_.next(c);
    }
    const int l = length(c);
    if (t + l > r)
        subdivide_edge_at_prepared(c, r - t);
    else if (t_mesh_.corner(c))
        subdivide_edge_at_prepared(c, l); // a node next to the corner: a trace never ends in a corner
    return connect_halfedges(_h, c, false);
}

void TMeshSimplification::extend_t_junctions()
{
    // Every sweep removes the junctions it traces; a layout that keeps making new ones is refused.
    const double added_limit = 4.0 * t_mesh_.integer_area() + 1000.0;
    int added = 0;
    for (int sweep = 0;; ++sweep) {
        if (sweep >= 10000)
            throw Error(1);
        Progress::checkpoint();
        int traced = 0;
        const int n = t_mesh_.n_halfedges();
        for (int h = 0; h < n; ++h) {
            if (t_mesh_.deleted(TMesh::edge_of(h)) || t_mesh_.corner(h))
                continue;
            if (t_mesh_.boundary(h) || t_mesh_.boundary(TMesh::opposite(h)) || t_mesh_.boundary(TMesh::opposite(t_mesh_.next(h))))
                continue;
            if (trace_t_junction(h) >= 0) {
                ++traced;
                if (++added > added_limit)
                    throw Error(1);
            }
        }
        if (traced == 0)
            return;
    }
}

void TMeshSimplification::trace_from_singular_nodes()
{
    Progress::checkpoint();
    const int n = t_mesh_.n_halfedges();
    for (int h = 0; h < n; ++h) {
        if (t_mesh_.deleted(TMesh::edge_of(h)) || t_mesh_.corner(h) || t_mesh_.boundary(h))
            continue;
        if (t_mesh_.singular(t_mesh_.to_node(h))) {
            Progress::checkpoint();
            trace_t_junction(h);
        }
    }
    for (int h : t_mesh_.halfedges())
        t_mesh_.set_out_halfedge(t_mesh_.to_node(h), TMesh::opposite(h));
}

void TMeshSimplification::trace_from_dead_ends()
{
    const int n = t_mesh_.n_halfedges();
    for (int h = 0; h < n; ++h) {
        if (t_mesh_.deleted(TMesh::edge_of(h)) || t_mesh_.boundary(h))
            continue;
        if (t_mesh_.next(h) == TMesh::opposite(h) && !t_mesh_.corner(h))
            trace_t_junction(h);
    }
}

} // namespace IGM
