// Zero-length edge collapse: after quantization the two end nodes of an edge of integer length 0 coincide in
// the quad mesh. The nodes at one end move onto the mesh vertex of the other, the paths around them are
// re-routed, patches that degenerate are split or contracted and the connectivity is rebuilt without them.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <deque>
#include <set>

namespace IGM {

namespace {

constexpr int CLUSTER_LIMIT = 10000;
constexpr int NODE_TURN_LIMIT = 1000;
// Sweeps of split_degenerate_patches: each sweep makes its junctions corners, so a layout that keeps making
// new ones is refused.
constexpr int SWEEP_LIMIT = 10000;

// The shortest mesh path inside the region of `_loop` that leaves vertex `_v` where the loop passes it through
// `_d` and comes back to it where the loop passes it through `_e` (two places of the loop): a closed path,
// which the region path finder does not give (a path from a vertex to itself has no halfedge for it). Its
// first halfedge leaves into the region at `_d`, the rest is the finder's path back from that neighbour to
// `_v`, arriving at `_e`. Empty when there is none or the two places are not two different loop halfedges.
std::vector<int> closed_region_path(RegionPathFinder& _finder, const TriMesh& _mesh, int _v, const std::vector<int>& _loop, int _d,
                                    int _e)
{
    std::vector<int> best;
    const auto at = std::find(_loop.begin(), _loop.end(), _d);
    if (_d < 0 || _e < 0 || _d == _e || at == _loop.end())
        return best;
    const int after = std::next(at) == _loop.end() ? _loop.front() : *std::next(at);
    const std::vector<int> outside = _finder.outside_sector_edges(_d, after);
    std::set<int> on_loop;
    for (int h : _loop)
        on_loop.insert(_mesh.to_vertex_handle(HH(h)).idx());
    double best_length = RegionPathFinder::UNREACHED;
    for (HH g : _mesh.voh_range(VH(_v))) {
        const int w = _mesh.to_vertex_handle(g).idx();
        if (std::find(outside.begin(), outside.end(), _mesh.edge_handle(g).idx()) != outside.end() || on_loop.count(w))
            continue;
        std::vector<int> rest;
        const double length = _finder.find_region_path(w, _v, rest, _loop, -1, _e);
        if (rest.empty())
            continue;
        const double total = length + (_mesh.point(VH(w)) - _mesh.point(VH(_v))).norm();
        if (total < best_length) {
            best_length = total;
            best.assign(1, g.idx());
            best.insert(best.end(), rest.begin(), rest.end());
        }
    }
    return best;
}

} // namespace

void TMeshSimplification::copy_node_flags(int _from, int _to, bool _all)
{
    t_mesh_.set_singular(_to, t_mesh_.singular(_from));
    if (!_all)
        return;
    t_mesh_.set_mapped(_to, t_mesh_.mapped(_from));
    t_mesh_.set_free(_to, t_mesh_.free(_from));
    t_mesh_.set_node_feature(_to, t_mesh_.node_feature(_from));
}

void TMeshSimplification::new_collapse_zero_edges()
{
    Progress::checkpoint();
    {
        Base::ScopeTimer timer("IGM::TMeshSimplification::new_collapse_zero_edges", 2);
        remove_valence_two_nodes();
        Progress::checkpoint();
        collapse_zero_edges();
        split_degenerate_patches();
        collapse_zero_edges();
        align_digon_sides();
        contract_degenerate_patches();
    }
    reseat_out_halfedges();
}

void TMeshSimplification::collapse_zero_edges()
{
    Progress::checkpoint();
    t_mesh_.update_faces();
    const int edges = t_mesh_.n_edges();
    for (int e = 0; e < edges; ++e)
        if (!t_mesh_.deleted(e) && t_mesh_.integer_length(e) == 0 && !t_mesh_.path(2 * e).empty())
            collapse_zero_edge(e);

    // A bound zero-length halfedge alone in its loop closes on itself: its path goes.
    auto zero_bound = [&](int _h) {
        return !t_mesh_.deleted(TMesh::edge_of(_h)) && t_mesh_.integer_length(TMesh::edge_of(_h)) == 0 &&
               !t_mesh_.path(_h).empty();
    };
    for (int j = 0; j < t_mesh_.n_halfedges(); ++j) {
        if (!zero_bound(j) || t_mesh_.next_bound_halfedge(j) != j)
            continue;
        const int c = TMesh::opposite(j);
        const int e = t_mesh_.next_bound_halfedge(c);
        t_mesh_.clear_edge_path(j);
        if (e >= 0 && e != c && t_mesh_.integer_length(TMesh::edge_of(e)) == 0 && t_mesh_.next_bound_halfedge(e) == e)
            clear_isolated_paths(e);
    }
    for (int h : t_mesh_.halfedges())
        if (zero_bound(h))
            throw Error(1);
}

void TMeshSimplification::clear_isolated_paths(int _a)
{
    for (int a = _a, steps = 0;; ++steps) {
        if (steps > CLUSTER_LIMIT)
            throw Error(1);
        const int b = TMesh::opposite(a);
        const int c = t_mesh_.next_bound_halfedge(b);
        t_mesh_.clear_edge_path(a);
        if (c < 0 || c == b || t_mesh_.integer_length(TMesh::edge_of(c)) != 0 || t_mesh_.next_bound_halfedge(c) != c)
            return;
        a = c;
    }
}

std::vector<int> TMeshSimplification::cluster_exit_halfedges(int _a) const
{
    std::vector<int> out;
    int b = TMesh::opposite(_a);
    for (int round = 0; round < CLUSTER_LIMIT; ++round) {
        b = t_mesh_.next(b);
        for (int steps = 0; b >= 0 && t_mesh_.path(b).empty(); ++steps) {
            if (steps > CLUSTER_LIMIT)
                throw Error(1);
            b = t_mesh_.next(b);
        }
        if (b < 0)
            throw Error(1);
        b = TMesh::opposite(b);
        if (TMesh::edge_of(b) == TMesh::edge_of(_a))
            return out;
        out.push_back(b);
    }
    throw Error(1);
}

std::vector<int> TMeshSimplification::zero_cluster_nodes(int _n) const
{
    std::set<int> seen {_n};
    std::deque<int> queue {_n};
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        const int start = t_mesh_.out_halfedge(n);
        if (start < 0)
            continue;
        int g = start;
        for (int steps = 0;; ++steps) {
            if (steps > NODE_TURN_LIMIT || g < 0)
                throw Error(1);
            if (t_mesh_.path(g).empty() && seen.insert(t_mesh_.to_node(g)).second)
                queue.push_back(t_mesh_.to_node(g));
            g = t_mesh_.next(TMesh::opposite(g));
            if (g == start)
                break;
        }
    }
    return std::vector<int>(seen.begin(), seen.end());
}

bool TMeshSimplification::can_collapse(int _a, bool _relaxed) const
{
    const std::vector<int> moving = zero_cluster_nodes(t_mesh_.from_node(_a));
    const std::vector<int> staying = zero_cluster_nodes(t_mesh_.to_node(_a));
    auto any = [](const std::vector<int>& _nodes, auto _test) { return std::any_of(_nodes.begin(), _nodes.end(), _test); };
    if (!_relaxed && any(moving, [&](int _n) { return t_mesh_.singular(_n); }))
        return false;
    if (!t_mesh_.feature(TMesh::edge_of(_a)) && any(moving, [&](int _n) { return t_mesh_.node_feature(_n); }))
        return false;
    auto on_boundary = [&](int _n) { return t_mesh_.is_boundary_node(_n); };
    if (!any(moving, on_boundary))
        return true;
    if (!any(staying, on_boundary))
        return false;
    return t_mesh_.boundary(_a) || t_mesh_.boundary(TMesh::opposite(_a));
}

void TMeshSimplification::collapse_zero_edge(int _e)
{
    Progress::checkpoint();
    const int h0 = 2 * _e, h1 = 2 * _e + 1;
    // The smaller cluster moves; of two equal ones the cluster at the even halfedge's start.
    const int i = cluster_exit_halfedges(h1).size() >= cluster_exit_halfedges(h0).size() ? h0 : h1;
    if (relaxed_) {
        const MappedProgenitor& p = t_mesh_.node_progenitor(t_mesh_.from_node(i));
        const MappedProgenitor& q = t_mesh_.node_progenitor(t_mesh_.to_node(i));
        if (p.kind != 1 || q.kind != 1)
            throw Error(1);
        if (p.index() == q.index()) {
            merge_cluster_onto_vertex(i);
            return;
        }
    }
    for (bool relaxed : {false, true}) {
        if (relaxed && !relaxed_)
            break;
        for (int a : {i, TMesh::opposite(i)})
            if (can_collapse(a, relaxed)) {
                collapse_halfedge(a);
                return;
            }
    }
}

std::vector<int> TMeshSimplification::reroute_path(int _a, int _l, const std::vector<int>& _region)
{
    if (_region.empty())
        throw Error(1);
    // An unbound halfedge stands for the last bound one of the region before it (cyclically).
    auto bound_in_region = [&](int _h) {
        if (!t_mesh_.path(_h).empty())
            return _h;
        const auto it = std::find(_region.begin(), _region.end(), _h);
        if (it == _region.end())
            throw Error(1);
        const int n = int(_region.size());
        const int at = int(it - _region.begin());
        for (int k = 1; k <= n; ++k) {
            const int x = _region[(at - k + n) % n];
            if (!t_mesh_.path(x).empty())
                return x;
        }
        throw Error(1);
    };
    const int a = bound_in_region(_a), l = bound_in_region(_l);
    std::vector<int> path;
    if (a == l)
        return path;
    const std::vector<int> loop = t_mesh_.edge_paths(_region);
    const int d = t_mesh_.path(a).back(), e = t_mesh_.path(l).back();
    auto in_loop = [&](int _g) { return std::find(loop.begin(), loop.end(), _g) != loop.end() ? _g : -1; };
    const int s = mesh_.to_vertex_handle(HH(d)).idx(), t = mesh_.to_vertex_handle(HH(e)).idx();
    // Both ends on one vertex at two places of the loop: the path closes through the region (around a handle
    // or a hole, where the edge's length is the translation of that loop).
    auto search = [&] {
        if (s == t)
            path = closed_region_path(finder_, mesh_, s, loop, in_loop(d), in_loop(e));
        else
            finder_.find_region_path(s, t, path, loop, in_loop(d), in_loop(e));
    };
    search();
    if (path.empty()) {
        split_loop_chords(loop, splitter_.vertex_tag(), splitter_);
        search();
    }
    return path;
}

void TMeshSimplification::collapse_halfedge(int _a)
{
    Progress::checkpoint();
    Progress::checkpoint();
    const std::vector<int> E = cluster_exit_halfedges(_a);
    const std::vector<int> N = zero_cluster_nodes(t_mesh_.from_node(_a));
    const int y = t_mesh_.to_node(_a);
    const int oa = TMesh::opposite(_a);
    if (t_mesh_.path(_a).empty())
        throw Error(1);
    const int y_vertex = mesh_.to_vertex_handle(HH(t_mesh_.path(_a).back())).idx();

    // The loop of a patch after `_h` (its halfedges from next(h) up to the one before h).
    auto loop_after = [&](int _h, std::vector<int>& _out) {
        for (int x : t_mesh_.face_loop(_h))
            if (x != _h)
                _out.push_back(x);
    };
    auto same_patch = [&](int _k) {
        const std::vector<int> loop = t_mesh_.face_loop(_k);
        return std::find(loop.begin(), loop.end(), TMesh::opposite(_k)) != loop.end();
    };

    // k's new path towards Y's vertex. A zero-length edge whose far end already sits there has both ends on one
    // vertex: it only loses its path. An edge of positive length always keeps one (with both ends on Y's vertex
    // it closes through its region).
    auto reroute = [&](int _k, int _from, int _to, const std::vector<int>& _region) {
        std::vector<int> path;
        const bool positive = t_mesh_.integer_length(TMesh::edge_of(_k)) > 0;
        if (positive || mesh_.from_vertex_handle(HH(t_mesh_.path(_k).front())).idx() != y_vertex)
            path = reroute_path(_from, _to, _region);
        if (positive && path.empty())
            throw Error(1);
        t_mesh_.set_halfedge_path(_k, path);
    };

    if (!E.empty()) {
        // The one halfedge that keeps its geometry: the first wall in rotation order, else the middle one.
        const int n = int(E.size());
        int s = n / 2;
        for (int k = 0; k < n; ++k)
            if (t_mesh_.boundary(E[k]) || t_mesh_.boundary(TMesh::opposite(E[k])) || t_mesh_.feature(TMesh::edge_of(E[k]))) {
                s = k;
                break;
            }

        // Those before it are re-routed towards Y along the side of opposite(a), each next to the previous one.
        int previous = -1;
        for (int idx = 0; idx < s; ++idx) {
            const int k = E[idx], ok = TMesh::opposite(k);
            std::vector<int> region;
            int a2;
            if (same_patch(k)) {
                region.push_back(ok);
                loop_after(ok, region);
                a2 = ok;
            } else {
                loop_after(k, region);
                loop_after(ok, region);
                a2 = t_mesh_.prev(k);
            }
            int l;
            if (idx == 0) {
                l = t_mesh_.prev(oa);
                if (l == ok)
                    l = a2;
            } else {
                l = previous;
                region.push_back(oa);
            }
            reroute(k, a2, l, region);
            previous = k;
        }
        // Those after it, from the last back, towards Y along a's side.
        for (int idx = n - 1; idx > s; --idx) {
            const int k = E[idx], ok = TMesh::opposite(k);
            std::vector<int> region;
            if (same_patch(k)) {
                region.push_back(k);
                loop_after(k, region);
            } else {
                loop_after(k, region);
                loop_after(ok, region);
            }
            if (idx == n - 1) {
                if (s > 0) {
                    const auto it = std::find(region.begin(), region.end(), oa);
                    if (it != region.end())
                        region.erase(it);
                }
            } else {
                region.push_back(_a);
            }
            reroute(k, t_mesh_.prev(k), _a, region);
        }

        const std::vector<int> collapsed = t_mesh_.path(_a);
        t_mesh_.clear_edge_path(_a);
        t_mesh_.invalidate_halfedge(_a);
        t_mesh_.invalidate_halfedge(oa);
        const int m = E[s], om = TMesh::opposite(m);
        auto keeps = [&](int _h) { return t_mesh_.boundary(_h) || t_mesh_.next_bound_halfedge(_h) != _h; };
        if (keeps(m) && keeps(om)) {
            std::vector<int> path = t_mesh_.path(m);
            path.insert(path.end(), collapsed.begin(), collapsed.end());
            t_mesh_.set_halfedge_path(m, path);
        } else {
            t_mesh_.clear_edge_path(m);
        }
    } else {
        // Nothing else enters X: no path to re-route, the collapsed one only goes.
        t_mesh_.clear_edge_path(_a);
        t_mesh_.invalidate_halfedge(_a);
        t_mesh_.invalidate_halfedge(oa);
    }

    for (int node : N) {
        t_mesh_.set_node_vertex(node, y_vertex);
        copy_node_flags(y, node, true);
    }
    t_mesh_.update_directions();
}

void TMeshSimplification::merge_cluster_onto_vertex(int _a)
{
    Progress::checkpoint();
    const int own = TMesh::edge_of(_a);
    // The edges reachable through patch loops whose other halfedges all have length 0.
    auto collect = [&](int _start, std::set<int>& _edges) {
        _edges.clear();
        std::vector<int> stack {_start};
        while (!stack.empty()) {
            Progress::checkpoint();
            const int h = stack.back();
            stack.pop_back();
            if (!_edges.insert(TMesh::edge_of(h)).second)
                continue;
            const std::vector<int> loop = t_mesh_.face_loop(h);
            if (loop.size() < 2)
                continue;
            for (int j : loop) {
                if (j == h || TMesh::edge_of(j) == own)
                    continue;
                if (t_mesh_.integer_length(TMesh::edge_of(j)) != 0)
                    return false;
                if (!t_mesh_.path(j).empty())
                    stack.push_back(TMesh::opposite(j));
            }
        }
        return true;
    };
    std::set<int> edges;
    if (!collect(_a, edges) && !collect(TMesh::opposite(_a), edges))
        throw Error(1);

    Progress::checkpoint();
    for (int e : edges)
        t_mesh_.clear_edge_path(2 * e);
    std::set<int> nodes;
    for (int e : edges)
        for (int end : {t_mesh_.to_node(2 * e), t_mesh_.to_node(2 * e + 1)})
            for (int n : zero_cluster_nodes(end))
                nodes.insert(n);
    const int y = t_mesh_.to_node(_a);
    const MappedProgenitor progenitor = t_mesh_.node_progenitor(y);
    for (int n : nodes) {
        t_mesh_.set_node_vertex(n, progenitor.index());
        copy_node_flags(y, n, false);
        t_mesh_.set_node_progenitor(n, progenitor);
    }
}

void TMeshSimplification::split_degenerate_patches()
{
    for (int sweep = 0;; ++sweep) {
        if (sweep >= SWEEP_LIMIT)
            throw Error(1);
        t_mesh_.update_faces();
        std::vector<bool> marked(t_mesh_.n_faces(), false);
        for (int f = 0; f < t_mesh_.n_faces(); ++f) {
            bool zero_side = false, bound = false;
            for (int x : t_mesh_.face_loop(t_mesh_.face_halfedge(f))) {
                zero_side = zero_side || (!t_mesh_.boundary(x) && t_mesh_.side_is_zero(x));
                bound = bound || !t_mesh_.path(x).empty();
            }
            marked[f] = zero_side && bound;
        }
        bool traced = false;
        const int n = t_mesh_.n_halfedges();
        for (int l = 0; l < n; ++l) {
            const int f = t_mesh_.face(l);
            if (t_mesh_.deleted(TMesh::edge_of(l)) || f < 0 || f >= int(marked.size()) || !marked[f] ||
                t_mesh_.corner(l) || t_mesh_.path(l).empty())
                continue;
            // A bound halfedge further along the side: the junction at l's end is a real one.
            int x = t_mesh_.next(l);
            for (int steps = 0;; ++steps) {
                if (steps > CLUSTER_LIMIT)
                    throw Error(1);
                if (!t_mesh_.path(x).empty()) {
                    if (trace_t_junction(l) >= 0)
                        traced = true;
                    break;
                }
                if (t_mesh_.corner(x))
                    break;
                x = t_mesh_.next(x);
            }
        }
        if (!traced)
            return;
    }
}

void TMeshSimplification::align_digon_sides()
{
    Progress::checkpoint();
    t_mesh_.update_faces();
    auto bound_of_loop = [&](int _h) {
        std::vector<int> out;
        for (int x : t_mesh_.face_loop(_h))
            if (!t_mesh_.path(x).empty())
                out.push_back(x);
        return out;
    };
    const int faces = t_mesh_.n_faces();
    for (int f = 0; f < faces; ++f) {
        const std::vector<int> bound = bound_of_loop(t_mesh_.face_halfedge(f));
        if (bound.size() != 2)
            continue;
        int g = bound.front(), h = bound.back();
        if (t_mesh_.path(g) == t_mesh_.path(TMesh::opposite(h)))
            continue;
        // The halfedges that lie on g's path through a row of aligned digons.
        auto run_of = [&](int _x) {
            std::vector<int> run {_x};
            for (int steps = 0;; ++steps) {
                if (steps > CLUSTER_LIMIT)
                    throw Error(1);
                const int y = t_mesh_.next_bound_halfedge(TMesh::opposite(run.back()));
                if (y < 0 || t_mesh_.path(y) != t_mesh_.path(_x) || std::find(run.begin(), run.end(), y) != run.end())
                    return run;
                run.push_back(y);
            }
        };
        auto wall = [&](const std::vector<int>& _run) {
            return std::any_of(_run.begin(), _run.end(), [&](int _v) {
                return t_mesh_.feature(TMesh::edge_of(_v)) || t_mesh_.boundary(_v) || t_mesh_.boundary(TMesh::opposite(_v));
            });
        };
        std::vector<int> run = run_of(g);
        if (wall(run)) {
            run = run_of(h);
            std::swap(g, h);
            if (wall(run))
                throw Error(1);
        }
        const std::vector<int> other = t_mesh_.path(h);
        for (int v : run) {
            std::vector<int> copy = other;
            t_mesh_.set_halfedge_path(TMesh::opposite(v), copy);
        }
        t_mesh_.update_directions();
    }
    for (int j : t_mesh_.halfedges()) {
        if (t_mesh_.path(j).empty() || t_mesh_.boundary(j))
            continue;
        const std::vector<int> bound = bound_of_loop(j);
        if (bound.size() != 2)
            continue;
        const int other = bound[0] == j ? bound[1] : bound[0];
        if (t_mesh_.path(j) != t_mesh_.path(TMesh::opposite(other)))
            throw Error(1);
    }
}

void TMeshSimplification::contract_degenerate_patches()
{
    t_mesh_.update_faces();
    const int nh = t_mesh_.n_halfedges();
    std::vector<bool> zero_side(t_mesh_.n_faces(), false);
    for (int f = 0; f < t_mesh_.n_faces(); ++f)
        for (int x : t_mesh_.face_loop(t_mesh_.face_halfedge(f)))
            if (t_mesh_.side_is_zero(x)) {
                zero_side[f] = true;
                break;
            }
    auto live = [&](int _h) { return !t_mesh_.deleted(TMesh::edge_of(_h)); };
    auto bound = [&](int _h) { return !t_mesh_.path(_h).empty(); };
    auto degenerate = [&](int _h) { return t_mesh_.face(_h) >= 0 && zero_side[t_mesh_.face(_h)]; };
    std::vector<bool> retained(nh, false);
    for (int h = 0; h < nh; ++h)
        retained[h] = live(h) && bound(h) && (t_mesh_.boundary(h) || (t_mesh_.face(h) >= 0 && !degenerate(h)));

    // New successors over the contracted halfedges, with at most one corner among them.
    std::vector<int> successor(nh, -1);
    std::vector<char> corner(nh, 0);
    for (int i = 0; i < nh; ++i) {
        if (!retained[i])
            continue;
        int corners = t_mesh_.corner(i) ? 1 : 0;
        int x = t_mesh_.next(i);
        for (int steps = 0; !retained[x]; ++steps) {
            if (steps > CLUSTER_LIMIT)
                throw Error(1);
            corners += t_mesh_.corner(x) ? 1 : 0;
            x = t_mesh_.next(x);
        }
        if (corners > 1)
            throw Error(1);
        successor[i] = x;
        corner[i] = corners == 1;
    }

    // Partners across rows of contracted digons.
    std::vector<int> partner(nh, -1);
    for (int j = 0; j < nh; ++j) {
        if (!retained[j] || partner[j] >= 0)
            continue;
        int k = TMesh::opposite(j);
        for (int steps = 0; !retained[k]; ++steps) {
            if (steps > CLUSTER_LIMIT || !live(k) || !bound(k) || !degenerate(k))
                throw Error(1);
            std::vector<int> others;
            for (int x : t_mesh_.face_loop(k))
                if (bound(x))
                    others.push_back(x);
            if (others.size() != 2)
                throw Error(1);
            const int k2 = others[0] == k ? others[1] : others[0];
            if (t_mesh_.path(k2) != t_mesh_.path(j))
                throw Error(1);
            k = TMesh::opposite(k2);
        }
        partner[j] = k;
        partner[k] = j;
    }

    // Of two partners on different edges one edge goes; its halfedge is played by the other's opposite.
    const int ne = t_mesh_.n_edges();
    std::vector<bool> edge_retained(ne, false);
    for (int h = 0; h < nh; ++h)
        if (retained[h])
            edge_retained[TMesh::edge_of(h)] = true;
    std::vector<int> mapped(nh);
    for (int h = 0; h < nh; ++h)
        mapped[h] = h;
    for (int m = 0; m < nh; ++m) {
        const int x = retained[m] ? partner[m] : -1;
        if (x < 0 || x == TMesh::opposite(m) || !edge_retained[TMesh::edge_of(m)] || !edge_retained[TMesh::edge_of(x)])
            continue;
        const bool keep_x = t_mesh_.boundary(x) || t_mesh_.feature(TMesh::edge_of(x));
        const int drop = keep_x ? m : x, survivor = keep_x ? x : m;
        if (t_mesh_.boundary(drop) || t_mesh_.feature(TMesh::edge_of(drop)))
            throw Error(1);
        edge_retained[TMesh::edge_of(drop)] = false;
        mapped[drop] = TMesh::opposite(survivor);
    }

    // Rebuild.
    for (int z = 0; z < nh; ++z) {
        if (!retained[z])
            continue;
        t_mesh_.link(mapped[z], mapped[successor[z]]);
        t_mesh_.set_corner(mapped[z], corner[z]);
    }
    // Only the flag: the outgoing halfedges are all reseated below.
    for (int e = 0; e < ne; ++e)
        if (!t_mesh_.deleted(e) && !edge_retained[e])
            t_mesh_.set_deleted(e, true);
    for (int h : t_mesh_.halfedges()) {
        const int node = t_mesh_.to_node(h);
        int g = h;
        for (int steps = 0;; ++steps) {
            if (steps > NODE_TURN_LIMIT)
                throw Error(1);
            g = TMesh::opposite(t_mesh_.next(g));
            if (g == h)
                break;
            t_mesh_.set_to_node(g, node);
        }
    }
    std::vector<bool> reached(t_mesh_.n_nodes(), false);
    for (int h : t_mesh_.halfedges()) {
        const int node = t_mesh_.to_node(h);
        reached[node] = true;
        t_mesh_.set_out_halfedge(node, TMesh::opposite(h));
        if (t_mesh_.path(h).empty())
            throw Error(1);
        const int v = mesh_.to_vertex_handle(HH(t_mesh_.path(h).back())).idx();
        if (t_mesh_.vertex(node) != v)
            t_mesh_.set_node_vertex(node, v);
    }
    for (int n = 0; n < t_mesh_.n_nodes(); ++n)
        if (!reached[n] && !t_mesh_.node_deleted(n))
            t_mesh_.delete_node(n);
}

void TMeshSimplification::reseat_out_halfedges()
{
    for (int h : t_mesh_.halfedges())
        t_mesh_.set_out_halfedge(t_mesh_.to_node(h), TMesh::opposite(h));
}

} // namespace IGM
