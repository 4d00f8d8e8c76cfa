// Construction of the patch mesh's overlay: nodes, arc chains, chains along the surface boundary for
// auxiliary arcs, faces, node locations, nodes moved off triangle interiors, occupancy, progenitors, and the
// adjacency check.
#include "Verrix/IGM/Layout/PMeshImpl.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>

namespace IGM {

namespace {

// The conversion loses nothing, since a finite double is itself a rational: 0.25 becomes 1/4, and
// 0.1 becomes the binary fraction stored for it, not 1/10.
ExactNumber exact(double _x) { return ExactNumber {CGAL::Gmpq(_x)}; }

} // namespace

// Puts node `_p` at mesh vertex `_v`, refusing a corner that already holds a node, because two
// nodes at one mesh vertex could not be told apart. Arc crossings listed there are tolerated. `_p`
// itself must not be listed at `_v` yet, or the test would trip on it.
void PMesh::Impl::snap_to_corner(OVH _p, int _v)
{
    if (_v < 0)
        throw Error(1);
    for (int q : points_at_vertex(_v))
        if (pv(OVH(q)).node >= 0)
            throw Error(1);
    place_on_vertex(_p, _v);
}

// Picks the feature edge of the point's triangle with the smallest weight at the opposite corner,
// or -1 when the triangle has none. Weights belong to the targets of h, next(h) and prev(h), so
// the corner opposite halfedge i has weight (i + 1) % 3. With weights (0.5, 0.1, 0.4) and three
// feature edges, the edge of the coordinate's own halfedge wins with 0.1. On a tie the first edge
// stays.
int PMesh::Impl::nearest_feature_halfedge(OVH _p) const
{
    const BarycentricFaceCoordinate& c = face_coordinate(_p);
    const Coords w = c.coordinates();
    HH h(c.halfedge());
    int best = -1;
    double best_weight = 0.0;
    for (int i = 0; i < 3; ++i, h = mesh_->next_halfedge_handle(h)) {
        if (!is_feature(*mesh_, mesh_->edge_handle(h)))
            continue;
        const double weight = w[(i + 1) % 3];
        if (best < 0 || weight < best_weight) {
            best = h.idx();
            best_weight = weight;
        }
    }
    return best;
}

// Fallback for a triangle without a feature edge: the corner of largest weight among those touched
// by a feature edge anywhere around them, or -1. Here the later corner wins a tie, because the
// test is >=.
int PMesh::Impl::nearest_feature_corner(OVH _p) const
{
    const BarycentricFaceCoordinate& c = face_coordinate(_p);
    const Coords w = c.coordinates();
    const HH h0(c.halfedge());
    const VH corners[3] = {mesh_->to_vertex_handle(h0), mesh_->to_vertex_handle(mesh_->next_halfedge_handle(h0)),
                           mesh_->to_vertex_handle(mesh_->prev_halfedge_handle(h0))};
    int best = -1;
    double best_weight = 0.0;
    for (int i = 0; i < 3; ++i) {
        bool feature = false;
        for (HH g : mesh_->voh_range(corners[i]))
            feature = feature || is_feature(*mesh_, mesh_->edge_handle(g));
        if (feature && (best < 0 || w[i] >= best_weight)) {
            best = corners[i].idx();
            best_weight = w[i];
        }
    }
    return best;
}

// Tells which triangle edge a non-singular node in a face touches: a zero weight at one corner
// puts the point on the edge opposite it, so w[0] selects prev(h0). The comparison is with exactly
// 0.0, so a point merely close to an edge gives -1 and stays inside.
int PMesh::Impl::node_edge_halfedge(OVH _p) const
{
    const PVertex& r = pv(_p);
    if (r.node < 0 || t_mesh_->singular(r.node) || r.kind != 3)
        throw Error(1);
    const BarycentricFaceCoordinate& c = face_coordinate(_p);
    const Coords w = c.coordinates();
    const HH h0(c.halfedge());
    if (w[0] == 0.0)
        return mesh_->prev_halfedge_handle(h0).idx();
    if (w[1] == 0.0)
        return h0.idx();
    if (w[2] == 0.0)
        return mesh_->next_halfedge_handle(h0).idx();
    return -1;
}

// Runs the construction stages in a fixed order: chains must exist before faces are linked, and
// locations before nodes are moved and merged. Records and location lists are mostly written
// directly here; the placement primitives, which also merge neighbours, are used from stage 7 on.
void PMesh::Impl::initialize_v2()
{
    Progress::checkpoint();
    MappedTMesh& t = *t_mesh_;
    const int n_nodes = t.n_nodes(), n_arcs = t.n_edges();

    // 1. Nodes.
    std::vector<OVH> node_vertex(n_nodes);
    for (int n = 0; n < n_nodes; ++n) {
        // A deleted node keeps an invalid handle in `node_vertex`, which the chain check below
        // turns into an error if a live arc still refers to it.
        if (t.node_deleted(n))
            continue;
        const auto& x = t.position(n);
        node_vertex[n] = new_overlay_vertex(Vec3(x[0], x[1], x[2]), n, -1);
    }

    // 2. Arc chains along the arcs' mesh points.
    std::vector<std::vector<OHH>> arc_chain(n_arcs);
    // Each chain is stored in the direction of halfedge 2a. Code that follows halfedge 2a + 1 must
    // read it backwards and take opposite halfedges.
    auto link_arc = [&](int _a, const std::vector<OVH>& _vertices) {
        for (size_t i = 0; i + 1 < _vertices.size(); ++i)
            arc_chain[_a].push_back(new_overlay_edge(_vertices[i], _vertices[i + 1], _a));
    };
    for (int a = 0; a < n_arcs; ++a) {
        if (t.deleted(a) || t.auxiliary(a))
            continue;
        std::vector<OVH> chain {node_vertex[t.from_node(2 * a)]};
        for (const MappedProgenitor& m : t.edge_progenitors(a)) {
            const OVH p = new_overlay_vertex(m.position(), -1, a);
            if (m.kind == 2) {
                pv(p).set_on_edge(m.index());
                points_on_edge_ref(m.index()).push_back(p.idx());
                set_edge_coordinate(p, m.edge_coordinate());
            } else if (m.kind == 1) {
                pv(p).set_on_vertex(m.index());
                points_at_vertex_ref(m.index()).push_back(p.idx());
            } else {
                // An arc point may only lie at a mesh vertex or on a mesh edge; one inside a
                // triangle is rejected.
                throw Error(1);
            }
            chain.push_back(p);
        }
        chain.push_back(node_vertex[t.to_node(2 * a)]);
        if (!chain.front().is_valid() || !chain.back().is_valid())
            throw Error(1);
        link_arc(a, chain);
    }

    // 3. Auxiliary chains along the surface boundary.
    auto face_side = [&](int _e) {
        // On a surface boundary edge this is the halfedge inside the surface, the side the walk
        // below follows. The ^ 1 works because OpenMesh numbers the halfedges of edge e as 2e and
        // 2e + 1.
        const HH g = mesh_->halfedge_handle(EH(_e), 0);
        return mesh_->face_handle(g).is_valid() ? g.idx() : g.idx() ^ 1;
    };
    // Locates a mapped node ahead of stage 6, since the boundary walk reads its record. Unplacing
    // first keeps it from being listed twice when one run ends at the node where another starts.
    // Stage 6 then skips it.
    auto locate_mapped = [&](int _n) {
        const OVH p = node_vertex[_n];
        const MappedProgenitor& m = t.node_progenitor(_n);
        unplace(p);
        if (m.kind == 2) {
            pv(p).set_on_edge(m.index());
            points_on_edge_ref(m.index()).push_back(p.idx());
            const int g = face_side(m.index());
            set_edge_coordinate(p, BarycentricEdgeCoordinate(m.edge_coordinate().parameter(g), g, mesh_));
        } else if (m.kind == 1) {
            pv(p).set_on_vertex(m.index());
            points_at_vertex_ref(m.index()).push_back(p.idx());
            overlay_.set_point(p, mesh_->point(VH(m.index())));
        } else {
            throw Error(1);
        }
    };
    // The parameter of a mapped node on the edge of mesh halfedge `_g` (`_at_vertex` when it stands at a vertex).
    auto node_parameter = [&](int _n, int _g, const CGAL::Gmpq& _at_vertex) {
        // Parameters are comparable only on one edge, so a node on a different edge than that of
        // `_g` is an error.
        const MappedProgenitor& m = t.node_progenitor(_n);
        if (m.kind == 2 && m.index() == (_g >> 1))
            return m.edge_coordinate().parameter(_g).value;
        if (m.kind == 1)
            return _at_vertex;
        throw Error(1);
    };
    // Gives overlay and T-mesh the same exact parameter, so the two cannot drift apart by
    // rounding. `_t` runs from 0 at the start of `_g` to 1 at its end.
    auto place_free_node = [&](int _n, int _g, const CGAL::Gmpq& _t) {
        const OVH p = node_vertex[_n];
        const ExactNumber te {_t};
        const BarycentricEdgeCoordinate c(te, _g, mesh_);
        unplace(p);
        pv(p).set_on_edge(_g >> 1);
        set_edge_coordinate(p, c);
        points_on_edge_ref(_g >> 1).push_back(p.idx());
        t.set_node_progenitor(_n, MappedProgenitor::from_edge(_g >> 1, te, _g, mesh_));
    };
    for (int h = 0; h < t.n_halfedges(); ++h) {
        const int a = h >> 1;
        if (t.deleted(a) || t.auxiliary(a) || t.boundary(h))
            continue;
        const int c = t.to_node(h), first = t.next(h);
        // A run of auxiliary arcs begins where a real arc arrives at a mapped node and the next
        // halfedge is auxiliary.
        if (!t.mapped(c) || first < 0 || !t.auxiliary(first >> 1))
            continue;
        locate_mapped(c);
        std::vector<int> W;
        // W receives the mesh halfedges walked along the boundary from c to the node `end`; their
        // number decides how the free nodes are spread.
        const int end = t.next_boundary_node(c, false, W);
        if (W.empty())
            throw Error(1);
        std::vector<int> aux_halfedges, free_nodes;
        // The T-mesh run must stay auxiliary until it reaches the same `end` as the mesh walk. The
        // nodes passed on the way are the ones without a position yet; the guard stops a loop that
        // never arrives.
        for (int x = first, guard = 0;; x = t.next(x), ++guard) {
            if (guard > t.n_halfedges() || x < 0 || !t.auxiliary(x >> 1))
                throw Error(1);
            aux_halfedges.push_back(x);
            if (t.to_node(x) == end)
                break;
            free_nodes.push_back(t.to_node(x));
        }
        const int n = int(free_nodes.size()), w = int(W.size());
        if (n < 1 || n > 2)
            throw Error(1);
        // The middle halfedge lies wholly between the two mapped nodes, so it takes all free
        // nodes: one at 1/2, or two at 1/3 and 2/3. The index formula of the next branch would
        // give 2 for the second of two nodes, which is the last halfedge and not allowed there.
        if (w == 3) {
            for (int k = 1; k <= n; ++k)
                place_free_node(free_nodes[k - 1], W[1], CGAL::Gmpq(k, n + 1));
        } else if (w > 3) {
            // Spreads the nodes over different inner halfedges, each at its midpoint. The first
            // and last halfedge are excluded because the mapped nodes may stand on them. For w = 5
            // and n = 2 the picks are 5 * 1 / 3 = 1 and 5 * 2 / 3 = 3.
            std::vector<int> picks;
            for (int k = 1; k <= n; ++k) {
                const int i = int((long long)w * k / (n + 1));
                if (i <= 0 || i >= w - 1 || (!picks.empty() && picks.back() == i))
                    throw Error(1);
                picks.push_back(i);
            }
            for (int k = 1; k <= n; ++k)
                place_free_node(free_nodes[k - 1], W[picks[k - 1]], CGAL::Gmpq(1, 2));
        } else if (w == 1) {
            // Both mapped nodes bound the same mesh edge, so the free nodes divide the stretch
            // between them evenly: from 1/4 to 1 with two nodes gives 1/2 and 3/4.
            const CGAL::Gmpq s0 = node_parameter(c, W[0], CGAL::Gmpq(0)), s1 = node_parameter(end, W[0], CGAL::Gmpq(1));
            for (int k = 1; k <= n; ++k)
                place_free_node(free_nodes[k - 1], W[0], s0 + (s1 - s0) * CGAL::Gmpq(k, n + 1));
        } else {
            // With two halfedges, the first node goes halfway from c to the end of W[0], and a
            // second one halfway from the start of W[1] to the end node. With c at 1/2 and the end
            // node at 1/2 of W[1], they land at 3/4 and 1/4.
            const CGAL::Gmpq s0 = node_parameter(c, W[0], CGAL::Gmpq(0));
            place_free_node(free_nodes[0], W[0], (s0 + 1) / 2);
            if (n == 2)
                place_free_node(free_nodes[1], W[1], node_parameter(end, W[1], CGAL::Gmpq(1)) / 2);
        }
        // 4. Each auxiliary arc's chain through the mesh vertices that the boundary walk passes; the walk ends
        // at the end node's location.
        if (pv(node_vertex[end]).kind == 0)
            locate_mapped(end);
        for (int y : aux_halfedges) {
            const int from = t.from_node(y), to = t.to_node(y);
            // Copies: the walk below adds overlay vertices, which moves the records' property array.
            const PVertex rs = pv(node_vertex[from]), re = pv(node_vertex[to]);
            if ((rs.kind != 1 && rs.kind != 2) || (re.kind != 1 && re.kind != 2))
                throw Error(1);
            // The walk keeps to halfedges on the surface's inner side. From a vertex this relies
            // on OpenMesh storing a boundary halfedge as the outgoing one of a boundary vertex:
            // its predecessor arrives at the vertex along the boundary, and the opposite of that
            // leaves it on the inner side.
            HH g = rs.kind == 2 ? HH(face_side(rs.element))
                                : mesh_->opposite_halfedge_handle(mesh_->prev_halfedge_handle(mesh_->halfedge_handle(VH(rs.element))));
            std::vector<OVH> chain {node_vertex[from]};
            for (size_t guard = 0;; ++guard) {
                // A walk longer than the number of halfedges has circled a boundary loop that does
                // not contain the end node.
                if (guard > mesh_->n_halfedges())
                    throw Error(1);
                // An end on an edge is tested before stepping to the target vertex, so two nodes
                // on one mesh edge are joined directly, with no vertex between them.
                if (re.kind == 2 && mesh_->edge_handle(g).idx() == re.element)
                    break;
                const VH v = mesh_->to_vertex_handle(g);
                if (re.kind == 1 && v.idx() == re.element)
                    break;
                const OVH p = new_overlay_vertex(mesh_->point(v), -1, y >> 1);
                pv(p).set_on_vertex(v.idx());
                points_at_vertex_ref(v.idx()).push_back(p.idx());
                chain.push_back(p);
                // Steps to the next boundary edge: the opposite of g leaves v on the outer side,
                // its predecessor arrives at v, and the opposite of that continues from v on the
                // inner side.
                g = mesh_->opposite_halfedge_handle(mesh_->prev_halfedge_handle(mesh_->opposite_halfedge_handle(g)));
            }
            chain.push_back(node_vertex[to]);
            // The chain was built along y; an odd y runs against halfedge 2a, so it is turned to
            // keep the storage direction.
            if (y & 1)
                std::reverse(chain.begin(), chain.end());
            link_arc(y >> 1, chain);
        }
    }

    // 4. Chain continuity.
    auto chain_start = [&](int _h) {
        const auto& c = arc_chain[_h >> 1];
        if (c.empty())
            throw Error(1);
        return (_h & 1) ? overlay_.to_vertex_handle(c.back()) : overlay_.from_vertex_handle(c.front());
    };
    auto chain_end = [&](int _h) {
        const auto& c = arc_chain[_h >> 1];
        if (c.empty())
            throw Error(1);
        return (_h & 1) ? overlay_.from_vertex_handle(c.front()) : overlay_.to_vertex_handle(c.back());
    };
    // The rings below link overlay halfedges without looking at their ends, so a gap would corrupt
    // the connectivity. An arc left without a chain, such as an auxiliary one that no run reached,
    // also fails here.
    for (int h : t.halfedges())
        if (t.next(h) < 0 || chain_end(h) != chain_start(t.next(h)))
            throw Error(1);

    // 5. Faces: one per patch loop; loops that start on a boundary halfedge stay linked without a face.
    std::vector<bool> seen(t.n_halfedges(), false);
    for (int h : t.halfedges()) {
        if (seen[h])
            continue;
        const std::vector<int> loop = t.face_loop(h);
        std::vector<OHH> ring;
        for (int x : loop) {
            seen[x] = true;
            const auto& c = arc_chain[x >> 1];
            // For an arc with chain e0, e1, its odd halfedge contributes the opposite of e1 and
            // then the opposite of e0.
            if (x & 1)
                for (auto it = c.rbegin(); it != c.rend(); ++it)
                    ring.push_back(overlay_.opposite_halfedge_handle(*it));
            else
                ring.insert(ring.end(), c.begin(), c.end());
        }
        const bool with_face = !t.boundary(loop.front());
        const OpenMesh::FaceHandle f = with_face ? overlay_.new_face() : OpenMesh::FaceHandle();
        for (size_t i = 0; i < ring.size(); ++i) {
            overlay_.set_next_halfedge_handle(ring[i], ring[(i + 1) % ring.size()]);
            overlay_.set_face_handle(ring[i], f);
            overlay_.set_halfedge_handle(overlay_.from_vertex_handle(ring[i]), ring[i]);
        }
        if (with_face)
            overlay_.set_halfedge_handle(f, ring.front());
    }
    // The loops above leave an arbitrary outgoing halfedge at each vertex. OpenMesh expects a
    // boundary one at boundary vertices, and its boundary tests and circulators depend on that.
    for (OVH p : overlay_.vertices())
        overlay_.adjust_outgoing_halfedge(p);

    // 6. Node locations.
    for (int n = 0; n < n_nodes; ++n) {
        if (t.node_deleted(n) || pv(node_vertex[n]).kind != 0)
            continue;
        const OVH p = node_vertex[n];
        const MappedProgenitor& m = t.node_progenitor(n);
        if (m.kind == 1) {
            pv(p).set_on_vertex(m.index());
            points_at_vertex_ref(m.index()).push_back(p.idx());
            overlay_.set_point(p, mesh_->point(VH(m.index())));
        } else if (m.kind == 2) {
            pv(p).set_on_edge(m.index());
            set_edge_coordinate(p, m.edge_coordinate());
            points_on_edge_ref(m.index()).push_back(p.idx());
            merge_coincident(p);
        } else if (m.kind == 3) {
            pv(p).set_in_face(m.index());
            set_face_coordinate(p, m.face_coordinate());
            points_in_face_ref(m.index()).push_back(p.idx());
        } else {
            throw Error(1);
        }
    }
    Progress::checkpoint();

    // 7. Nodes inside triangles move onto a feature edge or corner, or onto the triangle edge they touch.
    std::vector<OVH> relocated;
    for (int n = 0; n < n_nodes; ++n) {
        // Mapped, free and singular nodes keep the location they have.
        if (t.node_deleted(n) || t.mapped(n) || t.free(n) || t.singular(n))
            continue;
        const OVH p = node_vertex[n];
        if (pv(p).kind != 3)
            continue;
        if (t.node_feature(n)) {
            const BarycentricFaceCoordinate& c = face_coordinate(p);
            const Coords w = c.coordinates();
            Vec2 uv[3];
            HH g(c.halfedge());
            for (int i = 0; i < 3; ++i, g = mesh_->next_halfedge_handle(g))
                uv[i] = uv_accessor_->uv_value(g);
            // The corner UVs are read through this triangle's own halfedges, so P is consistent
            // even where neighbouring triangles use other UV values.
            const Vec2 P = w[0] * uv[0] + w[1] * uv[1] + w[2] * uv[2];
            const int a = nearest_feature_halfedge(p);
            if (a < 0) {
                const int v = nearest_feature_corner(p);
                if (v < 0)
                    throw Error(1);
                snap_to_corner(p, v);
            } else {
                const HH ha(a);
                const Vec2 A = uv_accessor_->uv_value(mesh_->prev_halfedge_handle(ha)), B = uv_accessor_->uv_value(ha);
                // r is a ratio of UV lengths, not a projection onto the edge: with A = (0, 0), B =
                // (10, 0) and P = (3, 4) it is 5 / 10 = 0.5. Values at or past the ends go to the
                // corners, because place_on_edge accepts only parameters strictly between 0 and 1.
                const double r = (P - A).norm() / (B - A).norm();
                if (r <= 0.0)
                    snap_to_corner(p, mesh_->from_vertex_handle(ha).idx());
                else if (r >= 1.0)
                    snap_to_corner(p, mesh_->to_vertex_handle(ha).idx());
                else
                    place_on_edge(p, a, exact(r));
            }
        } else {
            const int a = node_edge_halfedge(p);
            if (a < 0)
                continue;
            Coords w;
            barycentric_in_face(p, a, w);
            // Relative to `a`, w[0] is the weight of its target, which equals the parameter from
            // its source, as the weight opposite the edge is zero.
            place_on_edge(p, a, exact(w[0]));
        }
        // Kept for the merge in stage 9. Merging one entry may delete another, hence the deleted
        // test there.
        relocated.push_back(p);
    }

    // 8. Occupancy.
    for (VH v : mesh_->all_vertices())
        if (!skipped(*mesh_, v)) {
            // Occupancy is rebuilt from the records only after stage 7, so it reflects the moved
            // nodes. Arc points at a vertex mark it as used just as nodes do.
            mesh_->property(vertex_used_.handle(), v) = false;
            mesh_->property(vertex_arc_.handle(), v) = -1;
        }
    for (OVH p : overlay_.vertices())
        if (pv(p).kind == 1)
            mesh_->property(vertex_used_.handle(), VH(pv(p).element)) = true;

    // 9. Final merges and the progenitors.
    for (OVH p : relocated)
        if (!overlay_.status(p).deleted())
            merge_coincident(p);
    store_progenitors();

    // 10. Every live node located.
    for (int n = 0; n < n_nodes; ++n)
        if (!t.node_deleted(n) && (!pv(node_vertex[n]).owner || pv(node_vertex[n]).kind == 0))
            throw Error(1);

    // 11.
    Progress::checkpoint();
    check_adjacency();
}

// Throws unless the two ends of every overlay edge share a mesh triangle, edge or vertex, so that
// no overlay edge jumps across a triangle it has no point on. It changes nothing.
void PMesh::Impl::check_adjacency() const
{
    auto corner_of = [&](int _v, int _f) {
        for (VH x : mesh_->fv_range(FH(_f)))
            if (x.idx() == _v)
                return true;
        return false;
    };
    auto faces_of_edge = [&](int _e) {
        // A boundary edge yields -1 for its missing face. The a >= 0 tests below keep two boundary
        // edges from matching on that -1.
        std::array<int, 2> f;
        for (int k = 0; k < 2; ++k)
            f[k] = mesh_->face_handle(mesh_->halfedge_handle(EH(_e), k)).idx();
        return f;
    };
    auto adjacent = [&](const PVertex& _a, const PVertex& _b) {
        // Ordering the pair by kind leaves x as the higher one, so each combination is handled
        // once and the result does not depend on the edge's direction. An end that is not located
        // fails at once.
        const PVertex& x = _a.kind >= _b.kind ? _a : _b;
        const PVertex& y = _a.kind >= _b.kind ? _b : _a;
        if (y.kind == 0)
            return false;
        if (x.kind == 3) {
            if (y.kind == 3)
                return x.element == y.element;
            if (y.kind == 2) {
                const auto f = faces_of_edge(y.element);
                return f[0] == x.element || f[1] == x.element;
            }
            return corner_of(y.element, x.element);
        }
        if (x.kind == 2) {
            const auto fx = faces_of_edge(x.element);
            if (y.kind == 2) {
                const auto fy = faces_of_edge(y.element);
                for (int a : fx)
                    for (int b : fy)
                        if (a >= 0 && a == b)
                            return true;
                return x.element == y.element;
            }
            for (int a : fx)
                if (a >= 0 && corner_of(y.element, a))
                    return true;
            return false;
        }
        // Two points at mesh vertices must coincide or be joined by a mesh edge.
        if (x.element == y.element)
            return true;
        for (VH w : mesh_->vv_range(VH(x.element)))
            if (w.idx() == y.element)
                return true;
        return false;
    };
    for (OEH e : overlay_.edges()) {
        const OHH h = overlay_.halfedge_handle(e, 0);
        if (!adjacent(pv(overlay_.from_vertex_handle(h)), pv(overlay_.to_vertex_handle(h))))
            throw Error(1);
    }
}

} // namespace IGM
