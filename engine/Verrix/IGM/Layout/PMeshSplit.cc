// Splits of the triangle mesh under overlay vertices that cannot move onto a mesh vertex: a triangle holding
// one interior overlay vertex is split at it, a mesh edge at a crossing; the overlay vertices of the touched
// triangles are re-expressed in the new triangles and overlay edges cut by a new mesh edge get a crossing.
#include "Verrix/IGM/Layout/PMeshImpl.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <map>
#include <queue>

namespace IGM {

// Runs one change of the mesh and turns whatever it throws into Error(1), so the refinement
// reports a failed split in a single way. The abort check comes first in the handler: if it
// throws, that exception leaves instead of Error(1).
template <typename F> void PMesh::Impl::guarded_split(F _split)
{
    try {
        _split();
    } catch (...) {
        Progress::context().check_aborted();
        throw Error(1);
    }
}

// One pass over the triangles that hold exactly one overlay vertex. The result tells initialize()
// whether the mesh changed, and so whether another round is due.
bool PMesh::Impl::split_lone_face_points()
{
    bool any = false;
    for (FH f : mesh_->faces()) {
        if (points_in_face(f.idx()).size() != 1)
            continue;
        // The call stands left of the ||, so the split is still tried once any is true; the other
        // way round only the first success would be carried out.
        guarded_split([&] { any = split_face_at_point(f.idx()) || any; });
    }
    return any;
}

// Splits the triangle at its lone overlay vertex and moves that vertex onto the new mesh vertex. A
// false return comes before any change. The overlay edges of the lone vertex itself need no new
// crossing, since they start at the new corner and so stay within one new triangle or on its
// border.
bool PMesh::Impl::split_face_at_point(int _f)
{
    const OVH p(points_in_face(_f).front());
    HH b = mesh_->halfedge_handle(FH(_f));
    // The three turns test the three pairs of sides and the three corners with their opposite
    // sides. An overlay edge passing through the triangle that way could be cut by the new mesh
    // edges, and no crossings are inserted here, so such a triangle is left to the edge splits.
    for (int i = 0; i < 3; ++i, b = mesh_->next_halfedge_handle(b)) {
        const HH nb = mesh_->next_halfedge_handle(b);
        const int e = mesh_->edge_handle(b).idx();
        if (!points_across_edges(e, mesh_->edge_handle(nb).idx()).empty() ||
            !points_across_corner(mesh_->to_vertex_handle(nb).idx(), e).empty())
            return false;
    }
    points_in_face_ref(_f).clear();
    // Read before the split, because the coordinate refers to the undivided triangle.
    const BarycentricFaceCoordinate c = face_coordinate(p);
    VH w;
    splitter_->split_face(w, c);
    place_on_vertex(p, w.idx());
    Progress::checkpoint();
    return true;
}

namespace {

// Whether the open segments ab and cd cross at a point inside both (touching does not count).
bool segments_cross(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _d)
{
    // Only the sign of the turn is kept, with 0 for collinear points, so a touching end makes a
    // product 0 and fails the strict test. For (0,0)-(1,1) against (0,1)-(1,0) the signs are 1, -1
    // and -1, 1, both products are -1, and the segments cross.
    auto orient = [](const Vec2& p, const Vec2& q, const Vec2& r) {
        const double x = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
        return (x > 0.0) - (x < 0.0);
    };
    const int o1 = orient(_a, _b, _c), o2 = orient(_a, _b, _d), o3 = orient(_c, _d, _a), o4 = orient(_c, _d, _b);
    return o1 * o2 < 0 && o3 * o4 < 0;
}

} // namespace

// Counts the overlay edges that the new mesh edges from this crossing to the opposite corners
// would cut, over the one or two adjacent triangles. Each cut costs an extra crossing, so
// split_crossing_edges() takes low counts first. The value -1 marks a vertex that is not on a mesh
// edge.
int PMesh::Impl::split_priority(OVH _p) const
{
    const PVertex& r = pv(_p);
    if (r.kind != 2)
        return -1;
    int sum = 0;
    for (int k = 0; k < 2; ++k) {
        const HH h = mesh_->halfedge_handle(EH(r.element), k);
        const FH F = mesh_->face_handle(h);
        if (!F.is_valid())
            continue;
        const int apex = mesh_->to_vertex_handle(mesh_->next_halfedge_handle(h)).idx();
        // The overlay edges lying in F, each once.
        std::set<int> edges;
        for (int q : points_in_face(F.idx()))
            for (OHH g : overlay_.voh_range(OVH(q)))
                edges.insert(overlay_.edge_handle(g).idx());
        HH b = h;
        for (int i = 0; i < 3; ++i, b = mesh_->next_halfedge_handle(b)) {
            const HH nb = mesh_->next_halfedge_handle(b);
            const int e = mesh_->edge_handle(b).idx(), e2 = mesh_->edge_handle(nb).idx();
            for (OHH g : points_across_edges(e, e2))
                edges.insert(overlay_.edge_handle(g).idx());
            for (OHH g : points_across_edges(e2, e))
                edges.insert(overlay_.edge_handle(g).idx());
            for (OHH g : points_across_corner(mesh_->to_vertex_handle(nb).idx(), e))
                edges.insert(overlay_.edge_handle(g).idx());
        }
        Coords c;
        barycentric_in_face(_p, h.idx(), c);
        // Two of the three barycentric coordinates serve as plane coordinates, as the third
        // follows from their sum of 1; crossing does not depend on the triangle's shape. Relative
        // to h the apex is (0,1). A crossing in the middle of h is (0.5,0), and an overlay edge
        // from (0.5,0.5) to (0,0.5) is cut by the segment between them and adds 1.
        const Vec2 from(c[0], c[1]), to(0.0, 1.0);
        for (int ei : edges) {
            const OHH g = overlay_.halfedge_handle(OEH(ei), 0);
            const OVH x = overlay_.from_vertex_handle(g), y = overlay_.to_vertex_handle(g);
            if (x == _p || y == _p)
                continue;
            // An edge ending at the apex shares that end with the new mesh edge, so it needs no
            // crossing.
            if ((pv(x).kind == 1 && pv(x).element == apex) || (pv(y).kind == 1 && pv(y).element == apex))
                continue;
            Coords cx, cy;
            barycentric_in_face(x, h.idx(), cx);
            barycentric_in_face(y, h.idx(), cy);
            sum += segments_cross(from, to, Vec2(cx[0], cx[1]), Vec2(cy[0], cy[1]));
        }
    }
    return sum;
}

// One pass of edge splits, cheapest first, with ties going to the lower vertex index. Priorities
// are computed once, and crossings created during the pass are not queued; both are taken up
// afresh when initialize() calls again.
bool PMesh::Impl::split_crossing_edges()
{
    Progress::checkpoint();
    using Entry = std::pair<int, int>; // (priority, vertex)
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (OVH p : overlay_.vertices())
        if (pv(p).kind == 2)
            queue.push({split_priority(p), p.idx()});
    ScopedProperty<OpenMesh::FPropHandleT<bool>> untouched(*mesh_);
    for (FH f : mesh_->all_faces())
        untouched[f] = true;
    bool any = false;
    while (!queue.empty()) {
        const OVH p(queue.top().second);
        queue.pop();
        // An earlier split in this pass may have deleted this vertex or moved it off its edge, so
        // the queued entry is checked again.
        if (overlay_.status(p).deleted() || pv(p).kind != 2)
            continue;
        // An edge is split only while its adjacent triangles are unchanged in this pass; a border
        // edge has just one to test. Crossings next to an earlier split wait for the next pass.
        bool free_to_split = true;
        for (int k = 0; k < 2; ++k) {
            const FH f = mesh_->face_handle(mesh_->halfedge_handle(EH(pv(p).element), k));
            free_to_split = free_to_split && (!f.is_valid() || untouched[f]);
        }
        if (!free_to_split)
            continue;
        VH v;
        guarded_split([&] {
            split_edge_at_crossing(p);
            // After the split the element of p is a mesh vertex index, no longer an edge index;
            // the triangles around it are the ones to lock.
            v = VH(pv(p).element);
        });
        for (FH f : mesh_->vf_range(v))
            untouched[f] = false;
        any = true;
    }
    return any;
}

// Works in a fixed order: record all positions in the old triangles, split the mesh edge, then
// place the recorded vertices in the new elements and add crossings where overlay edges meet the
// new mesh edges. The records must come first, because the old triangles are gone after the split.
void PMesh::Impl::split_edge_at_crossing(OVH _p)
{
    Progress::checkpoint();
    const int e = pv(_p).element;
    const HH f = mesh_->halfedge_handle(EH(e), 0);
    const VH start = mesh_->from_vertex_handle(f), end = mesh_->to_vertex_handle(f);

    // The edge chart: per side with a face, the coordinates of every overlay vertex in or on the face relative
    // to next(side halfedge) (0 the opposite corner, 1 the side's start, 2 its end).
    struct Side
    {
        bool exists = false;
        HH side;
        VH apex;
        std::map<int, Coords> coords;
        std::vector<int> inside;
    };
    Side sides[2];
    for (int s = 0; s < 2; ++s) {
        Side& S = sides[s];
        S.side = s == 0 ? f : mesh_->opposite_halfedge_handle(f);
        const FH F = mesh_->face_handle(S.side);
        if (!F.is_valid())
            continue;
        S.exists = true;
        const HH n = mesh_->next_halfedge_handle(S.side);
        S.apex = mesh_->to_vertex_handle(n);
        S.inside = points_in_face(F.idx());
        auto add = [&](int _q) {
            Coords c;
            barycentric_in_face(OVH(_q), n.idx(), c);
            S.coords[_q] = c;
        };
        for (int q : S.inside)
            add(q);
        for (HH g : mesh_->fh_range(F)) {
            for (int q : points_on_edge(mesh_->edge_handle(g).idx()))
                add(q);
            for (int q : points_at_vertex(mesh_->to_vertex_handle(g).idx()))
                add(q);
        }
    }
    // Exact parameters along f, taken while the edge is still whole; the rounded value goes only
    // to the mesh split itself.
    std::vector<std::pair<int, CGAL::Gmpq>> crossings;
    for (int q : points_on_edge(e))
        crossings.push_back({q, parameter(OVH(q), f.idx()).value});
    points_on_edge_ref(e).clear();

    // The split.
    const CGAL::Gmpq a = parameter(_p, f.idx()).value;
    VH V;
    splitter_->split_edge(V, f, CGAL::to_double(a));
    // The halves are looked up by their end vertices, so nothing depends on which one keeps the
    // old edge index.
    const HH first = mesh_->find_halfedge(start, V), second = mesh_->find_halfedge(V, end);
    if (!first.is_valid() || !second.is_valid())
        throw Error(1);
    int at_split = 0;
    // Parameters are rescaled to the half they fall on. With a = 2/5, a crossing at 1/5 goes to
    // 1/2 of the first half, and one at 7/10 to (3/10)/(3/5) = 1/2 of the second.
    for (const auto& [q, o] : crossings) {
        if (o < a)
            place_on_edge(OVH(q), first.idx(), ExactNumber {o / a});
        else if (o > a)
            place_on_edge(OVH(q), second.idx(), ExactNumber {(o - a) / (1 - a)});
        else
            ++at_split;
    }
    // Only _p may stand at the split parameter; a second crossing there would have no place on
    // either half.
    if (at_split != 1)
        throw Error(1);
    place_on_vertex(_p, V.idx());
    for (FH F : mesh_->vf_range(V))
        points_in_face_ref(F.idx()).clear();

    const double a_value = CGAL::to_double(a);
    for (int s = 0; s < 2; ++s) {
        Side& S = sides[s];
        if (!S.exists)
            continue;
        // The split position measured in the side's own direction. The second side runs from end
        // to start, so a = 0.4 becomes 0.6 there.
        const double E = s == 0 ? a_value : 1.0 - a_value;
        const VH side_end = s == 0 ? end : start;
        const HH to_apex = mesh_->find_halfedge(V, S.apex), end_to_apex = mesh_->find_halfedge(side_end, S.apex);
        if (!to_apex.is_valid() || !end_to_apex.is_valid())
            throw Error(1);
        // 5. The vertices that were inside the face go to the new edge or into one of the two new triangles.
        for (int q : S.inside) {
            if (overlay_.status(OVH(q)).deleted())
                continue;
            const Coords& L = S.coords[q];
            // K is the weight on the split edge and J the point's position along it as seen from
            // the apex, so comparing J with E picks the new triangle. With E = 0.4 and L = (0.2,
            // 0.24, 0.56), K is 0.8, J is 0.7 and J2 is 0.5, giving (0.2, 0.4, 0.4) in the
            // triangle at the side's end. The apex weight L[0] stays the same.
            const double K = L[1] + L[2], J = L[2] / K;
            if (std::fabs(E - J) < split_snap_tolerance_) {
                place_on_edge(OVH(q), to_apex.idx(), ExactNumber {CGAL::Gmpq(L[0])});
            } else if (E < J) {
                const double J2 = (J - E) / (1.0 - E);
                place_in_face(OVH(q), end_to_apex.idx(), {L[0], (1.0 - J2) * K, J2 * K});
            } else {
                place_in_face(OVH(q), to_apex.idx(), {L[0], (1.0 - J / E) * K, (J / E) * K});
            }
        }
        // 6. Overlay edges cut by the new edge from V to the apex get a crossing on it.
        const int new_edge = mesh_->edge_handle(to_apex).idx();
        // Tells on which side of the new edge an old position lies: -1 towards the side's start, 1
        // towards its end, 0 on the edge or deleted. The value g equals K * (J - E) but needs no
        // division, so it also works at the apex, where K is 0.
        auto side_of = [&](int _q) {
            const PVertex& r = pv(OVH(_q));
            if (overlay_.status(OVH(_q)).deleted())
                return 0;
            if ((r.kind == 2 && r.element == new_edge) ||
                (r.kind == 1 && (r.element == V.idx() || r.element == S.apex.idx())))
                return 0;
            const Coords& L = S.coords.at(_q);
            const double g = (1.0 - E) * L[2] - E * L[1];
            return g < 0.0 ? -1 : g > 0.0 ? 1 : 0;
        };
        // Cuts are collected before any is made, since splitting overlay edges would change the
        // connectivity being walked. Starting only from side -1 and ending only on side 1 lists an
        // edge once.
        std::vector<std::pair<OHH, double>> cuts;
        for (const auto& [u, Lu] : S.coords) {
            if (side_of(u) != -1)
                continue;
            for (OHH g : overlay_.voh_range(OVH(u))) {
                const int w = overlay_.to_vertex_handle(g).idx();
                if (!S.coords.count(w) || side_of(w) != 1)
                    continue;
                const Coords& Lw = S.coords.at(w);
                // Both on the split edge's line: the overlay edge runs along it and meets the new edge at V.
                if (Lu[0] == 0.0 && Lw[0] == 0.0)
                    continue;
                const double gu = (1.0 - E) * Lu[2] - E * Lu[1], gw = (1.0 - E) * Lw[2] - E * Lw[1];
                // The signed value changes linearly along the overlay edge and is 0 at the cut; gu
                // < 0 < gw keeps the divisor nonzero. With gu = -0.1 and gw = 0.3, lambda is 0.25,
                // and apex weights 0.2 and 0.6 give 0.3, which is the parameter from V towards the
                // apex.
                const double lambda = gu / (gu - gw);
                cuts.push_back({g, (1.0 - lambda) * Lu[0] + lambda * Lw[0]});
            }
        }
        for (const auto& [g, t] : cuts) {
            if (overlay_.status(overlay_.edge_handle(g)).deleted())
                throw Error(1);
            const OVH x = split_overlay_edge(g);
            place_on_edge(x, to_apex.idx(), ExactNumber {CGAL::Gmpq(t)});
        }
    }
}

// Inserts a vertex into an overlay edge and returns it. The midpoint is only a provisional
// position; the caller must place the vertex on a mesh element.
OVH PMesh::Impl::split_overlay_edge(OHH _h)
{
    const OEH k = overlay_.edge_handle(_h);
    const OHH h0 = overlay_.halfedge_handle(k, 0);
    // Read before the split and relative to h0, whichever direction _h has. Half-arcs pair up as
    // 2k and 2k + 1, so 7 belongs to arc 3 and its opposite is 6; then a -> x and x -> b carry 7,
    // and the reverse halfedges carry 6.
    const int arc_halfedge = overlay_.property(halfarcs_, h0);
    const OVH a = overlay_.from_vertex_handle(h0), b = overlay_.to_vertex_handle(h0);
    const PolyMesh::Point mid = 0.5 * (overlay_.point(a) + overlay_.point(b));
    const OVH x = new_overlay_vertex(Vec3(mid[0], mid[1], mid[2]), -1, arc_halfedge / 2);
    overlay_.split_edge(k, x);
    // Both pieces keep the old edge's half-arc in its direction (a -> x -> b) and the opposite one against it.
    for (OHH g : overlay_.voh_range(x)) {
        const OVH y = overlay_.to_vertex_handle(g);
        const bool forward = y == b;
        overlay_.property(halfarcs_, g) = forward ? arc_halfedge : arc_halfedge ^ 1;
        overlay_.property(halfarcs_, overlay_.opposite_halfedge_handle(g)) = forward ? arc_halfedge ^ 1 : arc_halfedge;
    }
    return x;
}

} // namespace IGM
