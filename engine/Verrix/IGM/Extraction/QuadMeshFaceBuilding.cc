// The last stage of a simple extraction: one quad vertex per grid vertex with its position, parameter and
// origin on the map's mesh; one face per closed walk over the linked ports, turning at every vertex to the
// next port clockwise; along free boundaries the walk follows the boundary and takes its vertices into the
// face. Defective walks are recorded and leave a hole.
#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Extraction/QuadMeshSimpleExtractorImpl.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <array>

namespace IGM::QuadMesh {

namespace {

// Bounds for the walks, so that inconsistent links or boundary loops cannot keep them running
// forever.
constexpr int MAX_WALK_STEPS = 10000;
constexpr int MAX_LOOP_VERTICES = 100000;

using QVH = OpenMesh::VertexHandle;

// The first pair p < q with _v[p] = _v[q] (smallest p, then smallest q), or (-1, -1).
std::pair<int, int> find_repeated_vertex(const std::vector<int>& _v)
{
    // For {5, 7, 5, 7} this gives (0, 2): the outer loop fixes the smallest p before any larger
    // one is tried.
    for (std::size_t p = 0; p < _v.size(); ++p)
        for (std::size_t q = p + 1; q < _v.size(); ++q)
            if (_v[p] == _v[q])
                return {int(p), int(q)};
    return {-1, -1};
}

std::vector<QVH> handles(const std::vector<int>& _v)
{
    std::vector<QVH> h;
    h.reserve(_v.size());
    for (int i : _v)
        h.push_back(QVH(i));
    return h;
}

// Marks the edges between the vertex pairs of the walk's feature steps, where the mesh has them.
void mark_feature_edges(PolyMesh& _quads, const std::vector<std::pair<int, int>>& _steps)
{
    if (!_quads.has_edge_status())
        return;
    for (const auto& [a, b] : _steps) {
        // A pair without a halfedge in the mesh, for example because no face with that edge was
        // built, is passed over.
        const auto h = _quads.find_halfedge(QVH(a), QVH(b));
        if (h.is_valid())
            _quads.status(_quads.edge_handle(h)).set_feature(true);
    }
}

} // namespace

// Vertices are added to an emptied mesh in grid order, so until the clean-up at the end a quad
// vertex has the index of its grid vertex. trace_face depends on this when it uses grid indices as
// handles.
void SimpleExtractor::Impl::build_quad_mesh(PolyMesh& _quads, int _parameter_property)
{
    Progress::checkpoint();
    _quads.clean();
    _quads.request_vertex_status(); // kept: the TAGGED bits outlive the run
    const std::size_t n = grid_vertices.size();
    _quads.reserve(n, 2 * n, n);
    const OpenMesh::VPropHandleT<Parameter> parameters(_parameter_property);
    for (const GridVertex& g : grid_vertices) {
        const QVH v = _quads.add_vertex(PolyMesh::Point(g.position[0], g.position[1], g.position[2]));
        const HH h(g.halfedge);
        if (progenitor) {
            switch (g.kind) {
            case ON_VERTEX: set_vertex_progenitor(v, mesh->to_vertex_handle(h)); break;
            case ON_EDGE: set_edge_progenitor(v, h, g.uv()); break;
            default: set_face_progenitor(v, mesh->face_handle(h), g.uv()); break;
            }
        }
        // Seeds the TAGGED status from the grid; the loop after the tracing spreads it along
        // boundary loops.
        _quads.status(v).set_tagged(g.boundary);
        if (_parameter_property >= 0)
            _quads.property(parameters, v) = Parameter {g.halfedge, g.u, g.v};
    }
    // Every port not yet consumed starts a walk. A walk marks the ports it leaves by, so a face is
    // not traced again from its other corners.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < grid_vertices[i].ports.size(); ++j)
            if (!grid_vertices[i].ports[j].used)
                trace_face(_quads, int(i), int(j));

    // Sized after the tracing, because trace_face may have appended input boundary vertices.
    std::vector<bool> collected(_quads.n_vertices(), false);
    bool deleted = false;
    for (QVH v : _quads.vertices()) {
        if (_quads.status(v).deleted())
            continue;
        const auto out = _quads.halfedge_handle(v);
        // For a boundary vertex OpenMesh's outgoing halfedge is a boundary one, so following next
        // runs along the hole. Starting from untagged vertices is enough, since a loop that is
        // tagged throughout needs no change; collected keeps a loop from being walked again from
        // its other vertices.
        if (out.is_valid() && _quads.is_boundary(v) && !_quads.status(v).tagged() && !collected[std::size_t(v.idx())]) {
            std::vector<QVH> loop;
            bool tagged = false;
            auto h = out;
            do {
                const QVH w = _quads.to_vertex_handle(h);
                loop.push_back(w);
                collected[std::size_t(w.idx())] = true;
                tagged = tagged || _quads.status(w).tagged();
                h = _quads.next_halfedge_handle(h);
            } while (h != out && int(loop.size()) < MAX_LOOP_VERTICES);
            // One tagged vertex tags the whole loop, which is how appended boundary vertices,
            // untagged when created, get the mark.
            if (tagged)
                for (QVH w : loop)
                    _quads.status(w).set_tagged(true);
        }
        // A vertex without an outgoing halfedge is in no face and is dropped. Collection renumbers
        // the handles, so from then on quad vertices need not match grid indices.
        if (!out.is_valid()) {
            _quads.delete_vertex(v, true);
            deleted = true;
        }
    }
    if (deleted)
        _quads.garbage_collection(true, true, true);
    _quads.update_normals();
    Progress::checkpoint();
    Progress::checkpoint();
}

// At vertex b the walk leaves by port c, goes to the port's target and continues with the port one
// before the arrival port. Ports are in counter-clockwise order, so that is the next one
// clockwise: arriving at port 2 of four it leaves by 1, arriving at port 0 by 3. It closes on
// reaching _i again.
void SimpleExtractor::Impl::trace_face(PolyMesh& _quads, int _i, int _j)
{
    int b = _i, c = _j, steps = 0;
    std::vector<int> V;
    std::vector<bool> F;
    Progress::checkpoint();
    for (;;) {
        // The port had no target vertex. The codes -1, -3 and -4 are recorded as a defect; other
        // negative values end the walk silently.
        if (b < 0) {
            if (b == -1 || b == -3 || b == -4)
                errors.emplace_back(37);
            return;
        }
        if (b == _i && !V.empty())
            break;
        GridVertex& gb = grid_vertices[std::size_t(b)];
        const int count = int(gb.ports.size());
        if (count == 0) {
            errors.emplace_back(37);
            return;
        }
        // c is -1 after an arrival at port 0, and % keeps the sign in C++, hence the second
        // modulo.
        GridPort& t = gb.ports[std::size_t(((c % count) + count) % count)];
        // A used port belongs to an earlier walk, and a reverse port has the surface on the wrong
        // side for a face. Both end the walk without an error.
        if (t.used || t.reverse)
            return;
        const bool feature = is_feature_port(b, t);
        V.push_back(b);
        F.push_back(feature);
        if (t.boundary && t.target_vertex >= 0 &&
            grid_vertices[std::size_t(t.target_vertex)].ports[std::size_t(t.target_port)].boundary) {
            // The input boundary vertices between b and the next boundary grid vertex R.
            const int R = t.target_vertex;
            // hb is the boundary halfedge, with its face on the left, whose end is the next vertex
            // to take in. A grid vertex at a mesh vertex already sits at the end of its halfedge,
            // so hb first moves on by one edge.
            HH hb(gb.halfedge);
            if (gb.kind == ON_VERTEX)
                hb = mesh->opposite_halfedge_handle(mesh->prev_halfedge_handle(mesh->opposite_halfedge_handle(hb)));
            const HH hR(grid_vertices[std::size_t(R)].halfedge);
            // When the port leads back to its own vertex, start and stop edge can be the same. The
            // flag forces one full round instead of an empty one.
            bool once_around = hb == hR && R == b;
            int guard = 0;
            while ((hb != hR || once_around) && guard++ < MAX_LOOP_VERTICES) {
                once_around = false;
                const VH w = mesh->to_vertex_handle(hb);
                const Vec3 p = mesh->point(w);
                // These vertices come after the grid vertices in the mesh and have no entry in
                // grid_vertices, so they go into V but are never used as b.
                const QVH v = _quads.add_vertex(PolyMesh::Point(p[0], p[1], p[2]));
                if (progenitor)
                    set_vertex_progenitor(v, w);
                V.push_back(v.idx());
                F.push_back(feature);
                // Steps to the next boundary edge: across to the faceless side, back by one there,
                // and across again to the side with the face.
                hb = mesh->opposite_halfedge_handle(mesh->prev_halfedge_handle(mesh->opposite_halfedge_handle(hb)));
            }
        }
        const int S = t.target_vertex;
        // With fewer than three vertices collected, a step onto a reverse port whose quad edge
        // already exists ends the walk as defective, before the port is marked used.
        if (V.size() < 3 && S >= 0 && grid_vertices[std::size_t(S)].ports[std::size_t(t.target_port)].reverse &&
            _quads.find_halfedge(QVH(b), QVH(S)).is_valid()) {
            errors.emplace_back(35);
            return;
        }
        t.used = true;
        b = t.target_vertex;
        c = t.target_port - 1;
        if (++steps >= MAX_WALK_STEPS)
            break;
    }

    // Collected before V is rotated and cut below, while neighbours in V are still the walk's own
    // steps; the modulo adds the closing step.
    std::vector<std::pair<int, int>> features;
    for (std::size_t k = 0; k < V.size(); ++k)
        if (F[k])
            features.emplace_back(V[k], V[(k + 1) % V.size()]);

    if (find_repeated_vertex(V).first < 0) {
        if (V.size() == 4) {
            if (!_quads.add_face(handles(V)).is_valid())
                errors.emplace_back(34);
            else
                mark_feature_edges(_quads, features);
        } else {
            errors.emplace_back(V.size() >= 3 ? 37 : 35);
        }
        return;
    }

    // A walk that passed a vertex twice: cut it by diagonals into simple polygons, then merge them back
    // where OpenMesh allows.
    std::vector<OpenMesh::EdgeHandle> diagonals;
    // Example: {0, 1, 2, 3, 1, 4} repeats 1 at 1 and 4. Rotated to {2, 3, 1, 4, 0, 1} with m = 4,
    // it gives the face A = {2, 0, 1} and leaves {2, 3, 1, 4, 0}. Both contain the diagonal 2-0,
    // in opposite directions, and vertex 1 now occurs once in each.
    for (;;) {
        const auto [p, q] = find_repeated_vertex(V);
        if (p < 0)
            break;
        int lo = p, hi = q;
        // The walk came back along the edge it went out on, so the cut moves inwards to the next
        // equal pair.
        if (V[std::size_t(p + 1)] == V[std::size_t(q - 1)]) {
            lo = p + 1;
            hi = q - 1;
        }
        // Equal vertices next to each other enclose nothing that could be cut.
        if (hi - lo < 2) {
            errors.emplace_back(36);
            return;
        }
        std::rotate(V.begin(), V.begin() + (lo + 1) % int(V.size()), V.end());
        const int m = hi - lo + 1;
        if (m >= int(V.size())) {
            errors.emplace_back(36);
            return;
        }
        std::vector<int> A {V[0]};
        A.insert(A.end(), V.begin() + m, V.end());
        if (!_quads.add_face(handles(A)).is_valid()) {
            errors.emplace_back(37);
            return;
        }
        diagonals.push_back(_quads.edge_handle(_quads.find_halfedge(QVH(V[0]), QVH(V[std::size_t(m)]))));
        V.resize(std::size_t(m) + 1);
    }
    if (!_quads.add_face(handles(V)).is_valid()) {
        errors.emplace_back(37);
        return;
    }
    // Removing a diagonal merges its two faces into one. One that fails the test stays as an edge,
    // and the region remains split there.
    for (auto e : diagonals)
        if (e.is_valid() && !_quads.status(e).deleted() && _quads.is_simple_link(e))
            _quads.remove_edge(e);
    mark_feature_edges(_quads, features);
}

// Decides whether the step follows a feature edge of the map's mesh, by comparing axes within one
// chart. Boundary ports and unlinked ports do not count, nor does a step with an end inside a
// triangle.
bool SimpleExtractor::Impl::is_feature_port(int _owner, const GridPort& _t) const
{
    if (_t.boundary || _t.target_vertex < 0)
        return false;
    const GridVertex& o = grid_vertices[std::size_t(_owner)];
    const GridVertex& a = grid_vertices[std::size_t(_t.target_vertex)];
    const GridPort& q = a.ports[std::size_t(_t.target_port)];
    if (o.kind == ON_FACE || a.kind == ON_FACE)
        return false;
    // 0 for a step along u, 1 along v. Zero and oblique vectors throw, so a feature edge examined
    // here must be axis-parallel in UV.
    auto axis = [](const Vec2& _d) {
        const bool u = _d[0] != 0.0, v = _d[1] != 0.0;
        if (u == v)
            throw Error(1);
        return u ? 0 : 1;
    };
    // An end on an edge settles it: the step follows the feature exactly if it is parallel to that
    // edge.
    if (o.kind == ON_EDGE || a.kind == ON_EDGE) {
        const bool own = o.kind == ON_EDGE;
        const GridVertex& g = own ? o : a;
        const GridPort& port = own ? _t : q;
        HH e(g.halfedge);
        if (!is_feature(*mesh, mesh->edge_handle(e)))
            return false;
        // The port's vectors are in the chart of its own face, so the edge is read from the side
        // of that face; across the edge u and v may be exchanged.
        if (mesh->face_handle(e).idx() != port.face)
            e = mesh->opposite_halfedge_handle(e);
        if (mesh->face_handle(e).idx() != port.face)
            throw Error(1);
        return axis(port.end - port.start) == axis(uv(e) - uv(mesh->prev_halfedge_handle(e)));
    }
    const VH w = mesh->to_vertex_handle(HH(o.halfedge));
    HH h;
    for (HH k : mesh->fh_range(FH(_t.face)))
        if (mesh->to_vertex_handle(k) == w)
            h = k;
    if (!h.is_valid())
        throw Error(1);
    // Both ends are mesh vertices: h and its successor are the two edges of the triangle that meet
    // at w, the candidates the step can run along.
    const int step_axis = axis(_t.end - _t.start);
    for (HH k : {h, mesh->next_halfedge_handle(h)})
        if (is_feature(*mesh, mesh->edge_handle(k)) && axis(uv(k) - uv(mesh->prev_halfedge_handle(k))) == step_axis)
            return true;
    return false;
}

void SimpleExtractor::Impl::set_vertex_progenitor(VH _v, VH _w)
{
    progenitor->mesh->property(progenitor->handle, _v) = MappedProgenitor::from_vertex(_w.idx(), mesh);
}

void SimpleExtractor::Impl::set_edge_progenitor(VH _v, HH _h, const Vec2& _p)
{
    // The parameter runs from the start of _h: on an edge from (0, 0) to (4, 0) the point (1, 0)
    // has d0 = 1, d1 = 3 and t = 1/4. The lengths are rounded doubles; their sum and quotient are
    // exact rationals.
    const double d0 = (_p - uv(mesh->prev_halfedge_handle(_h))).norm();
    const double d1 = (_p - uv(_h)).norm();
    ExactNumber t;
    t.value = CGAL::Gmpq(d0) / (CGAL::Gmpq(d0) + CGAL::Gmpq(d1));
    progenitor->mesh->property(progenitor->handle, _v) =
        MappedProgenitor::from_edge(mesh->edge_handle(_h).idx(), t, _h.idx(), mesh);
}

void SimpleExtractor::Impl::set_face_progenitor(VH _v, FH _f, const Vec2& _p)
{
    const HH h0 = mesh->halfedge_handle(_f), h1 = mesh->next_halfedge_handle(h0), h2 = mesh->next_halfedge_handle(h1);
    std::array<double, 3> b {};
    // If no barycentric coordinates can be computed, the vertex keeps the default origin. The
    // weights follow the corners at the ends of h0, h1 and h2, which is why h0 is stored with
    // them.
    if (!barycentric_2d(uv(h0), uv(h1), uv(h2), _p, b[0], b[1], b[2]))
        return;
    progenitor->mesh->property(progenitor->handle, _v) = MappedProgenitor::from_face(_f.idx(), b, h0.idx(), mesh);
}

} // namespace IGM::QuadMesh
