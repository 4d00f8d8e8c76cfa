// Refinement of the triangle mesh under the overlay and the write-back into the T-mesh: crossings and nodes
// snapped onto mesh vertices where that is safe, crossings spaced and face points smoothed, then split
// passes until every overlay vertex stands at a mesh vertex; node vertices, halfedge paths, progenitors and
// directions go back into the T-mesh.
#include "Verrix/IGM/Layout/PMeshImpl.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <map>
#include <queue>
#include <tuple>

namespace IGM {

namespace {

constexpr double kExactReach = 1e-9;

int live_vertex_count(const PolyMesh& _m)
{
    int n = 0;
    for (auto v : _m.vertices())
        (void)v, ++n;
    return n;
}

} // namespace

void PMesh::Impl::initialize()
{
    Progress::checkpoint();
    Progress::checkpoint();
    snap_crossings_to_vertices();
    Progress::checkpoint();
    snap_nodes_to_corners();
    Progress::checkpoint();
    snap_nodes_to_crossings();
    Progress::checkpoint();
    if (!exact_only_) {
        space_crossings();
        smooth_face_points();
    }
    const int v0 = live_vertex_count(overlay_);
    split_passes_ = 0;
    for (bool changed = true; changed;) {
        if (++split_passes_ > 100 || live_vertex_count(overlay_) > 30 * v0)
            throw Error(1);
        const bool faces = split_lone_face_points();
        const bool edges = split_crossing_edges();
        snap_nodes_to_crossings();
        smooth_face_points();
        changed = faces || edges;
    }
    Progress::checkpoint();
    Progress::checkpoint();
    Progress::checkpoint();
    store_paths();
    store_progenitors();
    if (!check_topology())
        throw Error(1);
    Progress::checkpoint();
    Progress::checkpoint();
}

void PMesh::Impl::snap_crossings_to_vertices()
{
    std::set<int> S;
    for (OVH p : overlay_.vertices())
        if (pv(p).arc >= 0 && pv(p).kind == 2)
            S.insert(p.idx());
    while (!S.empty()) {
        const size_t at_start = S.size();
        using Entry = std::tuple<double, int, int>; // (squared distance, vertex, target)
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        for (int i : S) {
            const OVH p(i);
            if (overlay_.status(p).deleted())
                continue;
            const int e = pv(p).element;
            const int a = mesh_->to_vertex_handle(HH(2 * e)).idx(), b = mesh_->to_vertex_handle(HH(2 * e + 1)).idx();
            const double da = squared_distance(p, a), db = squared_distance(p, b);
            queue.push(db < da ? Entry {db, i, b} : Entry {da, i, a});
        }
        S.clear();
        while (!queue.empty()) {
            const auto [d, i, v] = queue.top();
            queue.pop();
            (void)d;
            const OVH p(i);
            if (overlay_.status(p).deleted() || pv(p).kind != 2)
                continue;
            const int e = pv(p).element;
            int h = -1;
            for (int g : {2 * e, 2 * e + 1})
                if (mesh_->to_vertex_handle(HH(g)).idx() == v)
                    h = g;
            if (h < 0)
                throw Error(1);
            const CGAL::Gmpq t = parameter(p, h).value;
            bool between = false;
            for (int q : points_on_edge(e))
                between = between || (q != i && parameter(OVH(q), h).value > t);
            if (between)
                continue;
            if (exact_only_ && t > CGAL::Gmpq(kExactReach) && t < CGAL::Gmpq(1.0 - kExactReach))
                continue;
            const bool taken = vertex_used(v) && ((vertex_arc(v) != pv(p).arc && vertex_arc(v) != -1) ||
                                                  !has_neighbour_at_vertex(p, v));
            if (taken || vertex_move_conflict(p, v))
                S.insert(i);
            else
                place_on_vertex(p, v);
        }
        if (S.size() == at_start)
            break;
    }
}

void PMesh::Impl::snap_nodes_to_corners()
{
    using Entry = std::tuple<double, int, int>; // (squared distance, node vertex, corner)
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (OVH p : overlay_.vertices()) {
        const PVertex& r = pv(p);
        if (r.arc >= 0 || r.node < 0)
            continue;
        if (r.kind == 3) {
            for (VH v : mesh_->fv_range(FH(r.element)))
                queue.push({squared_distance(p, v.idx()), p.idx(), v.idx()});
        } else if (r.kind == 2) {
            for (int g : {2 * r.element + 1, 2 * r.element}) {
                const int v = mesh_->to_vertex_handle(HH(g)).idx();
                queue.push({squared_distance(p, v), p.idx(), v});
            }
        }
    }
    while (!queue.empty()) {
        const auto [d, i, v] = queue.top();
        queue.pop();
        const OVH p(i);
        if ((exact_only_ && d > kExactReach) || overlay_.status(p).deleted() || pv(p).kind == 1)
            continue;
        if (!vertex_move_conflict(p, v)) {
            bool arc_point_there = false;
            for (OVH q : neighbours(p))
                arc_point_there = arc_point_there || (pv(q).arc >= 0 && pv(q).kind == 1 && pv(q).element == v);
            if (arc_point_there)
                place_on_vertex(p, v);
        }
        Progress::checkpoint();
    }
}

bool PMesh::Impl::snap_nodes_to_crossings()
{
    bool any = false;
    for (bool moved = true; moved;) {
        moved = false;
        using Entry = std::tuple<double, int, int>; // (squared distance, node vertex, crossing)
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        for (OVH p : overlay_.vertices()) {
            if (pv(p).node < 0 || pv(p).kind != 3)
                continue;
            for (OVH q : neighbours(p))
                if (pv(q).arc >= 0 && pv(q).kind == 2)
                    queue.push({(overlay_.point(p) - overlay_.point(q)).sqrnorm(), p.idx(), q.idx()});
        }
        while (!queue.empty()) {
            const auto [d, i, j] = queue.top();
            queue.pop();
            const OVH p(i), q(j);
            if ((exact_only_ && d > kExactReach) || overlay_.status(p).deleted() || overlay_.status(q).deleted() ||
                pv(p).kind == 2 || pv(q).kind != 2)
                continue;
            const int h = edge_coordinate(q).halfedge();
            const ExactNumber t = parameter(q, h);
            if (edge_move_conflict(p, h, t))
                continue;
            place_on_edge(p, h, t);
            Progress::checkpoint();
            moved = any = true;
        }
    }
    return any;
}

// Two points of one mesh edge can stand at the same exact parameter, or a rounding apart the wrong way round:
// twin nodes joined by an arc of length zero, which a motorcycle graph leaves where two traces meet a third
// from its two sides at one point (on flat faces whose iso-lines fall exactly on one another). Their
// parameters cannot order them, but the arcs running along the edge can: spacing them in any other order
// lets an arc run over the other twin, and the paths can no longer be written.
std::vector<int> PMesh::Impl::order_along_edge(int _e) const
{
    const std::vector<int>& list = points_on_edge(_e);
    const int n = int(list.size()), g = 2 * _e;
    const int a = mesh_->from_vertex_handle(HH(g)).idx(), b = mesh_->to_vertex_handle(HH(g)).idx();
    std::vector<CGAL::Gmpq> t(n);
    std::map<int, int> slot; // overlay vertex -> its place in the list
    for (int i = 0; i < n; ++i) {
        t[i] = parameter(OVH(list[i]), g).value;
        slot[list[i]] = i;
    }
    std::vector<int> by_parameter(n);
    for (int i = 0; i < n; ++i)
        by_parameter[i] = i;
    std::sort(by_parameter.begin(), by_parameter.end(),
              [&](int _i, int _j) { return t[_i] != t[_j] ? t[_i] < t[_j] : list[_i] < list[_j]; });
    auto vertices_of = [&](const std::vector<int>& _slots) {
        std::vector<int> out;
        for (int i : _slots)
            out.push_back(list[i]);
        return out;
    };

    // Links along the edge (an overlay edge between two of its points) and the ends each point is joined to.
    std::vector<std::vector<int>> links(n);
    std::vector<bool> to_a(n, false), to_b(n, false);
    for (int i = 0; i < n; ++i) {
        if (overlay_.status(OVH(list[i])).deleted())
            continue;
        for (OVH q : neighbours(OVH(list[i]))) {
            const PVertex& r = pv(q);
            if (r.kind == 2 && r.element == _e) {
                const auto it = slot.find(q.idx());
                if (it != slot.end() && it->second != i &&
                    std::find(links[i].begin(), links[i].end(), it->second) == links[i].end())
                    links[i].push_back(it->second);
            } else if (r.kind == 1) {
                to_a[i] = to_a[i] || r.element == a;
                to_b[i] = to_b[i] || r.element == b;
            }
        }
    }

    // Every chain of linked points is a block: ordered by its links, turned so that an end joined to a mesh
    // vertex lies at that vertex's side, placed first when it is joined to the edge's start and last when
    // joined to its end, the others by their smallest parameter. Anything but a simple chain keeps the order
    // of the parameters.
    struct Block
    {
        int side; // 0 joined to the start, 2 to the end, 1 neither
        int first; // the earliest place of a member in the order of the parameters
        std::vector<int> chain;
    };
    std::vector<int> rank(n);
    for (int k = 0; k < n; ++k)
        rank[by_parameter[k]] = k;
    std::vector<Block> blocks;
    std::vector<bool> seen(n, false);
    for (int k = 0; k < n; ++k) {
        const int start = by_parameter[k];
        if (seen[start])
            continue;
        std::vector<int> members {start};
        seen[start] = true;
        int link_count = 0;
        for (size_t m = 0; m < members.size(); ++m)
            for (int j : links[members[m]]) {
                ++link_count;
                if (!seen[j]) {
                    seen[j] = true;
                    members.push_back(j);
                }
            }
        // A chain: no point with more than two links, one link fewer than points (counted from both ends).
        int end = -1;
        bool chain = link_count == 2 * (int(members.size()) - 1);
        for (int i : members) {
            chain = chain && links[i].size() <= 2;
            if (links[i].size() <= 1 && (end < 0 || rank[i] < rank[end]))
                end = i;
        }
        if (!chain || end < 0)
            return vertices_of(by_parameter);
        std::vector<int> walk {end};
        for (int prev = -1, at = end; walk.size() < members.size();) {
            const int next = links[at][0] != prev ? links[at][0] : links[at][1];
            prev = at;
            at = next;
            walk.push_back(at);
        }
        const int x = walk.front(), y = walk.back();
        for (size_t m = 1; m + 1 < walk.size(); ++m)
            if (to_a[walk[m]] || to_b[walk[m]])
                return vertices_of(by_parameter);
        const bool backward = walk.size() > 1 && (to_b[x] || to_a[y]);
        if (backward && (to_a[x] || to_b[y]))
            return vertices_of(by_parameter);
        if (backward)
            std::reverse(walk.begin(), walk.end());
        const int side = to_a[walk.front()] ? 0 : to_b[walk.back()] ? 2 : 1;
        blocks.push_back(Block {side, k, std::move(walk)});
    }
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block& _x, const Block& _y) { return _x.side != _y.side ? _x.side < _y.side : _x.first < _y.first; });
    std::vector<int> out;
    for (const Block& blk : blocks)
        for (int i : blk.chain)
            out.push_back(list[i]);
    return out;
}

void PMesh::Impl::space_crossings()
{
    for (EH e : mesh_->edges()) {
        if (points_on_edge(e.idx()).empty())
            continue;
        const std::vector<int> order = order_along_edge(e.idx());
        const int g = 2 * e.idx(), n = int(order.size());
        for (int i = 1; i <= n; ++i) {
            const OVH p(order[i - 1]);
            if (overlay_.status(p).deleted())
                continue;
            place_on_edge(p, g, ExactNumber {CGAL::Gmpq(double(i) / double(n + 1))});
        }
    }
}

void PMesh::Impl::smooth_face_points()
{
    for (FH f : mesh_->faces()) {
        const int c = mesh_->halfedge_handle(f).idx();
        const std::vector<int> L = points_in_face(f.idx());
        if (L.empty())
            continue;
        for (bool moved = true; moved;) {
            moved = false;
            Progress::checkpoint();
            for (int i : L) {
                const OVH p(i);
                if (overlay_.status(p).deleted() || pv(p).kind != 3 || pv(p).element != f.idx())
                    continue;
                Coords P;
                barycentric_in_face(p, c, P);
                Coords A {0.0, 0.0, 0.0};
                int k = 0;
                for (OVH q : neighbours(p)) {
                    Coords x;
                    barycentric_in_face(q, c, x);
                    for (int j = 0; j < 3; ++j)
                        A[j] += x[j];
                    ++k;
                }
                if (k == 0)
                    continue;
                for (double& a : A)
                    a /= k;
                const double d = (P[0] - A[0]) * (P[0] - A[0]) + (P[1] - A[1]) * (P[1] - A[1]) + (P[2] - A[2]) * (P[2] - A[2]);
                if (!(d > 1e-6))
                    continue;
                std::set<int> vertices, edges;
                cluster_elements(p, OVH(), vertices, edges);
                if (cluster_degenerate(vertices, edges))
                    throw Error(1);
                set_face_coordinate(p, BarycentricFaceCoordinate(A[0], A[1], A[2], c, mesh_, true));
                moved = true;
            }
        }
    }
}

void PMesh::Impl::store_paths()
{
    if (!all_at_vertices())
        throw Error(1);
    MappedTMesh& t = *t_mesh_;
    // Writing a path invalidates the directions of both halfedges; the re-anchoring below turns the old
    // directions of the singular nodes' halfedges, so they are kept.
    std::vector<int> direction(t.n_halfedges()), reference(t.n_halfedges());
    for (int h = 0; h < t.n_halfedges(); ++h) {
        direction[h] = t.direction(h);
        reference[h] = t.reference_halfedge(h);
    }
    for (OVH p : overlay_.vertices()) {
        const int node = pv(p).node;
        if (node < 0)
            continue;
        t.set_node_vertex(node, pv(p).element);
        for (OHH g : overlay_.voh_range(p)) {
            const int H = halfarc(g);
            if (!t.path(H).empty())
                continue;
            std::vector<int> path {mesh_halfedge_under(g)};
            OHH x = g;
            for (size_t guard = 0; pv(overlay_.to_vertex_handle(x)).node < 0; ++guard) {
                if (guard > overlay_.n_halfedges())
                    throw Error(1);
                const OVH at = overlay_.to_vertex_handle(x);
                const OVH back = overlay_.from_vertex_handle(x);
                OHH next;
                for (OHH y : overlay_.voh_range(at))
                    if (halfarc(y) == H && overlay_.to_vertex_handle(y) != back)
                        next = y;
                if (!next.is_valid())
                    throw Error(1);
                x = next;
                path.push_back(mesh_halfedge_under(x));
            }
            if (t.to_node(H) != pv(overlay_.to_vertex_handle(x)).node)
                throw Error(1);
            t.set_halfedge_path(H, path);
        }
    }
    for (int h = 0; h < t.n_halfedges(); ++h) {
        t.set_direction(h, direction[h]);
        t.set_reference_halfedge(h, reference[h]);
    }
    refresh_halfedge_frames();
}

void PMesh::Impl::refresh_halfedge_frames()
{
    MappedTMesh& t = *t_mesh_;
    OpenMesh::FPropHandleT<Progenitor> progenitor;
    get_or_add_property(*mesh_, progenitor, "FaceProgenitor");
    std::vector<bool> marked(t.n_halfedges(), false);
    for (int n : t.nodes()) {
        if (!t.singular(n) || t.out_halfedge(n) < 0)
            continue;
        const int first = t.out_halfedge(n);
        int h = first;
        for (int guard = 0;; ++guard) {
            if (guard > t.n_halfedges() || h < 0)
                throw Error(1);
            // Re-anchor h at the first mesh halfedge of its path.
            if (!t.path(h).empty()) {
                const HH b(t.path(h).front());
                if (mesh_->face_handle(b).is_valid()) {
                    const int ref = t.reference_halfedge(h);
                    const FH fr = ref >= 0 ? mesh_->face_handle(HH(ref)) : FH();
                    if (fr.is_valid() && t.direction(h) >= 0 &&
                        mesh_->property(progenitor, fr).index() != mesh_->property(progenitor, mesh_->face_handle(b)).index()) {
                        TransitionFunction tf;
                        uv_accessor_->transition(tf, mesh_->opposite_halfedge_handle(b));
                        t.set_direction(h, ((t.direction(h) + tf.rotation) % 4 + 4) % 4);
                    }
                    t.set_reference_halfedge(h, b.idx());
                }
            }
            marked[h] = true;
            h = t.next(TMesh::opposite(h));
            if (h == first)
                break;
        }
    }
    for (int h : t.halfedges())
        if (!marked[h])
            t.invalidate_halfedge(h);
    t.update_directions();
}

} // namespace IGM
