// The patch mesh holder, its records and location lists, the placement primitives, the move tests and the
// write-back of progenitors.
#include "Verrix/IGM/Layout/PMeshImpl.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <deque>

namespace IGM {

// Tracks a graph of T-mesh nodes and arc crossings laid over a triangle mesh, where a placed point
// sits at a mesh vertex, on a mesh edge or inside a face. A placement changes the point's record,
// the list of points on that mesh element and the coordinates together, then collapses overlay
// edges whose two ends have come to share an element. The move tests change nothing and the
// placement methods do not run them on the point being placed, so a caller has to ask first. In
// the end the arcs are walked from node to node and their points handed to the T-mesh.
IPMesh::~IPMesh() = default;

PMesh::PMesh(TriMesh& _mesh, MappedTMesh& _t_mesh, UVMeshAccessor& _uv, Splitter& _splitter,
             OpenMesh::FPropHandleT<Progenitor> _face_property, bool _exact_only)
{
    auto impl = std::make_unique<Impl>(_mesh, _t_mesh, _uv, _splitter, _face_property, _exact_only);
    // The raw pointer must be taken before the move below empties impl; impl_holder_ is the owner
    // and impl_ only a shortcut for the forwarding methods.
    impl_ = impl.get();
    impl_holder_ = std::move(impl);
}

PMesh::~PMesh() = default;

void PMesh::initialize() { impl_->initialize(); }
const TriMesh& PMesh::mesh() const { return impl_->mesh(); }
MappedTMesh& PMesh::t_mesh() { return impl_->t_mesh(); }
const PolyMesh& PMesh::patch_mesh() const { return impl_->patch_mesh(); }

// Keeps pointers to the meshes, the accessor and the splitter rather than copies, so all of them
// must outlive this object.
PMesh::Impl::Impl(TriMesh& _mesh, MappedTMesh& _t_mesh, UVMeshAccessor& _uv, Splitter& _splitter,
                  OpenMesh::FPropHandleT<Progenitor> _face_property, bool _exact_only)
    : mesh_(&_mesh), t_mesh_(&_t_mesh), uv_accessor_(&_uv), splitter_(&_splitter), exact_only_(_exact_only),
      face_property_(_face_property)
{
    vertex_used_ = decltype(vertex_used_)(_mesh);
    vertex_arc_ = decltype(vertex_arc_)(_mesh);
    points_at_vertex_ = decltype(points_at_vertex_)(_mesh);
    points_on_edge_ = decltype(points_on_edge_)(_mesh);
    points_in_face_ = decltype(points_in_face_)(_mesh);
    if (!overlay_.get_property_handle(path_vertex_, "PMesh:PathVertex"))
        overlay_.add_property(path_vertex_, "PMesh:PathVertex");
    face_coordinate_ = decltype(face_coordinate_)(overlay_);
    edge_coordinate_ = decltype(edge_coordinate_)(overlay_);
    if (!overlay_.get_property_handle(halfarcs_, "PMesh:HalfedgeHalfarcs"))
        overlay_.add_property(halfarcs_, "PMesh:HalfedgeHalfarcs");
    split_snap_tolerance_ = 0.0001;
    // OpenMesh marks collapsed elements as deleted in their status, so these must exist before the
    // first merge. merge_coincident also reads the edge status to skip edges that are already
    // gone.
    overlay_.request_vertex_status();
    overlay_.request_edge_status();
    overlay_.request_halfedge_status();
    overlay_.request_face_status();
    // Clears the marks and location lists of every mesh element in use, so that no point index
    // from earlier contents can be taken for a point of this overlay. An arc of -1 means that no
    // arc owns the vertex.
    for (VH v : mesh_->all_vertices())
        if (!skipped(*mesh_, v)) {
            mesh_->property(vertex_used_.handle(), v) = false;
            mesh_->property(vertex_arc_.handle(), v) = -1;
            points_at_vertex_ref(v.idx()).clear();
        }
    for (EH e : mesh_->all_edges())
        if (!skipped(*mesh_, e))
            points_on_edge_ref(e.idx()).clear();
    for (FH f : mesh_->all_faces())
        if (!skipped(*mesh_, f))
            points_in_face_ref(f.idx()).clear();
    initialize_v2();
}

PMesh::Impl::~Impl() = default;

// ---- records -----------------------------------------------------------------------------------------------

std::vector<OVH> PMesh::Impl::neighbours(OVH _p) const
{
    std::vector<OVH> out;
    for (OHH g : overlay_.voh_range(_p))
        out.push_back(overlay_.to_vertex_handle(g));
    return out;
}

// Returns the halfedge of edge _e that borders face _f, or -1 if neither does. A boundary halfedge
// has face index -1, so the test for _f >= 0 keeps an invalid face from matching it.
int PMesh::Impl::halfedge_in_face(int _e, int _f) const
{
    for (int k = 0; k < 2; ++k) {
        const HH h = mesh_->halfedge_handle(EH(_e), k);
        if (mesh_->face_handle(h).idx() == _f && _f >= 0)
            return h.idx();
    }
    return -1;
}

// A negative _node marks an arc crossing, any other value a T-mesh node. The point enters no
// location list here; that happens when one of the place methods is called.
OVH PMesh::Impl::new_overlay_vertex(const Vec3& _point, int _node, int _arc)
{
    const OVH p = overlay_.add_vertex(PolyMesh::Point(_point[0], _point[1], _point[2]));
    PVertex& r = pv(p);
    r = PVertex {};
    r.owner = this;
    r.vertex = p.idx();
    r.node = _node;
    r.arc = _arc;
    return p;
}

// The halfedge running _from to _to gets the even halfarc and its opposite the odd one: arc 3
// gives 6 and 7. Since store_progenitors writes points for even halfarcs only, _from has to lie on
// the source side of the arc.
OHH PMesh::Impl::new_overlay_edge(OVH _from, OVH _to, int _arc)
{
    const OHH h = overlay_.new_edge(_from, _to);
    overlay_.property(halfarcs_, h) = 2 * _arc;
    overlay_.property(halfarcs_, overlay_.opposite_halfedge_handle(h)) = 2 * _arc + 1;
    return h;
}

// Coordinate and overlay point are set together, so the drawn position cannot drift from the exact
// parameter.
void PMesh::Impl::set_edge_coordinate(OVH _p, const BarycentricEdgeCoordinate& _c)
{
    overlay_.property(edge_coordinate_.handle(), _p) = _c;
    const Vec3 x = _c.position();
    overlay_.set_point(_p, PolyMesh::Point(x[0], x[1], x[2]));
}

void PMesh::Impl::set_face_coordinate(OVH _p, const BarycentricFaceCoordinate& _c)
{
    overlay_.property(face_coordinate_.handle(), _p) = PFaceCoordinate(_c);
    const Vec3 x = _c.position();
    overlay_.set_point(_p, PolyMesh::Point(x[0], x[1], x[2]));
}

// Runs from 0 at the source of mesh halfedge _g to 1 at its target, which is how the move tests
// and barycentric_in_face read it.
ExactNumber PMesh::Impl::parameter(OVH _p, int _g) const { return edge_coordinate(_p).parameter(_g); }

// ---- placement ---------------------------------------------------------------------------------------------

void PMesh::Impl::unplace(OVH _p)
{
    const PVertex& r = pv(_p);
    std::vector<int>* list = nullptr;
    switch (r.kind) {
    case 1: list = &points_at_vertex_ref(r.element); break;
    case 2: list = &points_on_edge_ref(r.element); break;
    case 3: list = &points_in_face_ref(r.element); break;
    default: return;
    }
    list->erase(std::remove(list->begin(), list->end(), _p.idx()), list->end());
}

void PMesh::Impl::place_on_vertex(OVH _p, int _v)
{
    overlay_.set_point(_p, mesh_->point(VH(_v)));
    unplace(_p);
    pv(_p).set_on_vertex(_v);
    points_at_vertex_ref(_v).push_back(_p.idx());
    const VH v(_v);
    // The first crossing to reach an unused vertex claims it for its arc, and later crossings
    // leave that claim alone. A node takes the vertex over in either case and resets the arc to
    // -1.
    if (pv(_p).node < 0) {
        if (!mesh_->property(vertex_used_.handle(), v)) {
            mesh_->property(vertex_used_.handle(), v) = true;
            mesh_->property(vertex_arc_.handle(), v) = pv(_p).arc;
        }
    } else {
        mesh_->property(vertex_used_.handle(), v) = true;
        mesh_->property(vertex_arc_.handle(), v) = -1;
    }
    merge_coincident(_p);
}

void PMesh::Impl::place_on_edge(OVH _p, int _h, const ExactNumber& _t)
{
    const HH h(_h);
    const int e = mesh_->edge_handle(h).idx();
    const int a = mesh_->from_vertex_handle(h).idx(), b = mesh_->to_vertex_handle(h).idx();
    // If each end of the edge holds exactly one point and an overlay edge joins the two, an arc
    // already runs along this mesh edge and a crossing on it is refused. The check comes before
    // any change, so the throw leaves the records as they were.
    const auto& at_a = points_at_vertex(a);
    const auto& at_b = points_at_vertex(b);
    if (at_a.size() == 1 && at_b.size() == 1 && overlay_.find_halfedge(OVH(at_a[0]), OVH(at_b[0])).is_valid())
        throw Error(1);
    BarycentricEdgeCoordinate c(_t, _h, mesh_);
    unplace(_p);
    pv(_p).set_on_edge(e);
    points_on_edge_ref(e).push_back(_p.idx());
    set_edge_coordinate(_p, c);
    merge_coincident(_p);
}

// The weights in _c are relative to _h: first its target, then the corner opposite, last its
// source. The face is the one _h borders, so _h must not be a boundary halfedge.
void PMesh::Impl::place_in_face(OVH _p, int _h, const Coords& _c)
{
    unplace(_p);
    const int f = mesh_->face_handle(HH(_h)).idx();
    pv(_p).set_in_face(f);
    points_in_face_ref(f).push_back(_p.idx());
    set_face_coordinate(_p, BarycentricFaceCoordinate(_c[0], _c[1], _c[2], _h, mesh_, true));
    merge_coincident(_p);
}

void PMesh::Impl::merge_coincident(OVH _p)
{
    // The edges are gathered first because a collapse rewires the ring being walked. A merge also
    // recurses into the surviving point and may delete edges still waiting here, hence the status
    // test; merge_edge reads the end points afresh, so _p itself may vanish on the way.
    std::vector<OEH> edges;
    for (OHH g : overlay_.voh_range(_p))
        edges.push_back(overlay_.edge_handle(g));
    for (OEH e : edges)
        if (!overlay_.status(e).deleted())
            merge_edge(e);
}

// Collapses the overlay edge if its ends count as one place. Two nodes are never merged, and face
// points never take part. Ends of the same kind merge when they share the mesh vertex or mesh
// edge, even at different parameters: crossings at 0.2 and 0.7 of one edge become one.
void PMesh::Impl::merge_edge(OEH _e)
{
    const OHH h0 = overlay_.halfedge_handle(_e, 0), h1 = overlay_.halfedge_handle(_e, 1);
    const OVH x = overlay_.from_vertex_handle(h0), y = overlay_.to_vertex_handle(h0);
    const PVertex &rx = pv(x), &ry = pv(y);
    const bool x_node = rx.node >= 0, y_node = ry.node >= 0;
    if (x_node && y_node)
        return;
    if ((rx.kind != 1 && rx.kind != 2) || (ry.kind != 1 && ry.kind != 2))
        return;
    bool merge = false;
    if (rx.kind == ry.kind) {
        merge = rx.element == ry.element;
    } else {
        const bool x_at_vertex = rx.kind == 1;
        const OVH u = x_at_vertex ? x : y, w = x_at_vertex ? y : x;
        const PVertex &ru = pv(u), &rw = pv(w);
        const HH g = mesh_->halfedge_handle(EH(rw.element), 0);
        const bool end_of_edge =
            mesh_->from_vertex_handle(g).idx() == ru.element || mesh_->to_vertex_handle(g).idx() == ru.element;
        // A crossing is drawn into a mesh vertex only if a node with no arc of its own sits there,
        // the vertex ends the crossing's edge, and the move would not run an arc over other
        // points.
        merge = ru.node >= 0 && ru.arc < 0 && rw.node < 0 && end_of_edge && !vertex_move_conflict(w, ru.element);
    }
    if (!merge)
        return;
    // The collapsed halfedge's target survives: the node when there is one.
    const OHH c = x_node ? h1 : h0;
    const OVH gone = overlay_.from_vertex_handle(c), kept = overlay_.to_vertex_handle(c);
    // Must come before the collapse, or the location list would go on naming a deleted point.
    unplace(gone);
    overlay_.collapse(c);
    merge_coincident(kept);
}

// ---- queries -----------------------------------------------------------------------------------------------

double PMesh::Impl::squared_distance(OVH _p, int _v) const
{
    const PolyMesh::Point d = overlay_.point(_p) - mesh_->point(VH(_v));
    return d.sqrnorm();
}

// Gives the weights of the point in the face of _h, in the order target, opposite corner, source.
// A point at a vertex must be at a corner of that face, as any vertex that is not an end of _h is
// taken for the opposite one.
void PMesh::Impl::barycentric_in_face(OVH _p, int _h, Coords& _out) const
{
    const PVertex& r = pv(_p);
    const HH h(_h);
    switch (r.kind) {
    case 1:
        if (mesh_->to_vertex_handle(h).idx() == r.element)
            _out = {1.0, 0.0, 0.0};
        else if (mesh_->from_vertex_handle(h).idx() == r.element)
            _out = {0.0, 0.0, 1.0};
        else
            _out = {0.0, 1.0, 0.0};
        return;
    case 2: {
        const int g = halfedge_in_face(r.element, mesh_->face_handle(h).idx());
        if (g < 0)
            throw Error(1);
        const double t = CGAL::to_double(parameter(_p, g).value);
        // Along g from its source (weight 1 - t) to its target (weight t); g is h, next(h) or prev(h).
        if (g == _h)
            _out = {t, 0.0, 1.0 - t};
        else if (g == mesh_->next_halfedge_handle(h).idx())
            _out = {1.0 - t, t, 0.0};
        else
            _out = {0.0, 1.0 - t, t};
        return;
    }
    case 3: _out = face_coordinate(_p).coordinates(_h); return;
    default: return;
    }
}

// Valid only for an overlay edge whose ends both sit at mesh vertices joined by a mesh edge;
// anything else throws.
int PMesh::Impl::mesh_halfedge_under(OHH _g) const
{
    const PVertex &a = pv(overlay_.from_vertex_handle(_g)), &b = pv(overlay_.to_vertex_handle(_g));
    if (a.kind != 1 || b.kind != 1)
        throw Error(1);
    const HH h = mesh_->find_halfedge(VH(a.element), VH(b.element));
    if (!h.is_valid())
        throw Error(1);
    return h.idx();
}

bool PMesh::Impl::has_neighbour_at_vertex(OVH _p, int _v) const
{
    for (OVH q : neighbours(_p))
        if (pv(q).kind == 1 && pv(q).element == _v)
            return true;
    return false;
}

bool PMesh::Impl::all_at_vertices() const
{
    bool all = true;
    for (OVH p : overlay_.vertices())
        if (pv(p).kind != 1) {
            all = false;
            Progress::checkpoint();
        }
    return all;
}

// Here _f is a mesh edge index, not a face. Collects the overlay halfedges that leave the listed
// points and end in a crossing of that edge.
std::vector<OHH> PMesh::Impl::halfedges_onto_edge(const std::vector<int>& _from, int _f) const
{
    std::vector<OHH> out;
    for (int p : _from)
        for (OHH g : overlay_.voh_range(OVH(p))) {
            const PVertex& q = pv(overlay_.to_vertex_handle(g));
            if (q.kind == 2 && q.element == _f)
                out.push_back(g);
        }
    return out;
}

std::vector<OHH> PMesh::Impl::points_across_edges(int _e, int _f) const { return halfedges_onto_edge(points_on_edge(_e), _f); }

std::vector<OHH> PMesh::Impl::points_across_corner(int _v, int _f) const
{
    return halfedges_onto_edge(points_at_vertex(_v), _f);
}

// ---- move tests --------------------------------------------------------------------------------------------

std::vector<int> PMesh::Impl::cluster(OVH _q, OVH _excluded) const
{
    if (pv(_q).kind != 3)
        throw Error(1);
    std::vector<int> out {_q.idx()};
    std::set<int> seen {_q.idx()};
    std::deque<OVH> queue {_q};
    while (!queue.empty()) {
        const OVH x = queue.front();
        queue.pop_front();
        if (pv(x).kind != 3 || x == _excluded)
            continue;
        for (OVH y : neighbours(x))
            if (seen.insert(y.idx()).second) {
                out.push_back(y.idx());
                queue.push_back(y);
            }
    }
    return out;
}

// Adds to the two sets without clearing them, so a caller can put the target of the move in first.
// The excluded point is left out because its present place is about to be given up.
void PMesh::Impl::cluster_elements(OVH _q, OVH _excluded, std::set<int>& _vertices, std::set<int>& _edges) const
{
    for (int x : cluster(_q, _excluded)) {
        if (x == _excluded.idx())
            continue;
        const PVertex& r = pv(OVH(x));
        if (r.kind == 1)
            _vertices.insert(r.element);
        else if (r.kind == 2)
            _edges.insert(r.element);
    }
}

// True if everything the cluster touches fits on one mesh edge, which leaves it no area. Without
// edges, up to two vertices qualify; with one edge, the vertices must be its ends. Two different
// edges always span more.
bool PMesh::Impl::cluster_degenerate(const std::set<int>& _vertices, const std::set<int>& _edges) const
{
    if (_edges.size() > 1 || _vertices.size() > 2)
        return false;
    if (_edges.empty())
        return true;
    const HH g = mesh_->halfedge_handle(EH(*_edges.begin()), 0);
    for (int v : _vertices)
        if (v != mesh_->from_vertex_handle(g).idx() && v != mesh_->to_vertex_handle(g).idx())
            return false;
    return true;
}

// True means _p must not move to _v. Each mesh halfedge leaving _v is checked for an arc that
// would then run along it and pass over another point.
bool PMesh::Impl::vertex_move_conflict(OVH _p, int _v) const
{
    // 0: a node never joins another node at one mesh vertex (nodes are never merged, so the arc between two
    // nodes of one mesh edge would be left with no mesh edge under it).
    if (pv(_p).node >= 0)
        for (int q : points_at_vertex(_v))
            if (q != _p.idx() && pv(OVH(q)).node >= 0)
                return true;
    const std::vector<OVH> n = neighbours(_p);
    auto in_n = [&](int _q) { return std::find(n.begin(), n.end(), OVH(_q)) != n.end(); };
    for (HH t : mesh_->voh_range(VH(_v))) {
        const int e = mesh_->edge_handle(t).idx();
        const auto& on_edge = points_on_edge(e);
        // 1: a neighbour crossing of edge(t) with another crossing nearer to v.
        for (int q : on_edge) {
            if (!in_n(q))
                continue;
            // Since t leaves v, a smaller parameter is nearer to v. With the neighbour q at 0.6, a
            // crossing at 0.3 would lie under the new stretch from v to q and blocks the move,
            // while one at 0.8 does not.
            const ExactNumber tq = parameter(OVH(q), t.idx());
            for (int r : on_edge)
                if (r != _p.idx() && r != q && parameter(OVH(r), t.idx()).value < tq.value)
                    return true;
        }
        // 2: a neighbour at the far end of t while the edge carries crossings other than p.
        bool far_neighbour = false;
        for (int q : points_at_vertex(mesh_->to_vertex_handle(t).idx()))
            far_neighbour = far_neighbour || in_n(q);
        // The arc would cover the whole edge, so the position of a crossing does not matter here.
        // A point is listed once, so two entries mean that at least one is not p.
        if (far_neighbour && (on_edge.size() >= 2 || (on_edge.size() == 1 && on_edge[0] != _p.idx())))
            return true;
    }
    // 3: a neighbouring cluster of face points that would be left spanning no more than an edge.
    for (OVH q : n) {
        if (pv(q).kind != 3)
            continue;
        std::set<int> vertices {_v}, edges;
        cluster_elements(q, _p, vertices, edges);
        if (cluster_degenerate(vertices, edges))
            return true;
    }
    return false;
}

// True means _p must not move onto the edge of _h. Neighbours already on that edge or at its ends
// span an interval of parameters, and a foreign crossing inside it would be overrun by p's arcs.
bool PMesh::Impl::edge_move_conflict(OVH _p, int _h, const ExactNumber& _t) const
{
    (void)_t;
    const HH h(_h);
    const int f = mesh_->edge_handle(h).idx();
    const int from = mesh_->from_vertex_handle(h).idx(), to = mesh_->to_vertex_handle(h).idx();
    const std::vector<OVH> n = neighbours(_p);
    bool any = false;
    CGAL::Gmpq lo, hi;
    auto widen = [&](const CGAL::Gmpq& _x) {
        if (!any || _x < lo)
            lo = _x;
        if (!any || _x > hi)
            hi = _x;
        any = true;
    };
    for (OVH q : n) {
        const PVertex& r = pv(q);
        if (r.kind == 2 && r.element == f)
            widen(parameter(q, _h).value);
        else if (r.kind == 1 && r.element == from)
            widen(CGAL::Gmpq(0));
        else if (r.kind == 1 && r.element == to)
            widen(CGAL::Gmpq(1));
    }
    if (any)
        for (int c : points_on_edge(f)) {
            if (c == _p.idx())
                continue;
            const CGAL::Gmpq x = parameter(OVH(c), _h).value;
            if (x < lo || x > hi)
                continue;
            // With neighbours at the source and at 0.5 the interval is [0, 0.5], and an
            // unconnected crossing at 0.3 blocks. The neighbour at 0.5 is inside too but passes if
            // it is no node, as merge_coincident can join it to p after the move.
            const bool joined = overlay_.find_halfedge(_p, OVH(c)).is_valid();
            if (!joined || pv(OVH(c)).node >= 0)
                return true;
        }
    for (OVH q : n) {
        if (pv(q).kind != 3)
            continue;
        // The target edge is entered first, so a cluster that otherwise touches only this edge and
        // its ends counts as flattened.
        std::set<int> vertices, edges {f};
        cluster_elements(q, _p, vertices, edges);
        if (cluster_degenerate(vertices, edges))
            return true;
    }
    return false;
}

// ---- write-back --------------------------------------------------------------------------------------------

MappedProgenitor PMesh::Impl::progenitor_of(OVH _p) const
{
    const PVertex& r = pv(_p);
    switch (r.kind) {
    case 1: return MappedProgenitor::from_vertex(r.element, mesh_);
    case 2: {
        // OpenMesh numbers the halfedges of edge e as 2e and 2e + 1, so this is the first of them.
        // The parameter is read along that same halfedge, which keeps the pair consistent.
        const int g = 2 * r.element;
        return MappedProgenitor::from_edge(r.element, parameter(_p, g), g, mesh_);
    }
    case 3: {
        const int g = mesh_->halfedge_handle(FH(r.element)).idx();
        const Coords c = face_coordinate(_p).coordinates(g);
        return MappedProgenitor::from_face(r.element, c, g, mesh_);
    }
    default: throw Error(1);
    }
}

// Nodes are written first, then each overlay halfedge leaving a node is followed to the next node,
// collecting the crossings in order. Following next_halfedge stays on the arc only while the
// points between nodes have exactly two neighbours.
void PMesh::Impl::store_progenitors()
{
    MappedTMesh& t = *t_mesh_;
    for (OVH p : overlay_.vertices()) {
        const int n = pv(p).node;
        if (n < 0)
            continue;
        const MappedProgenitor m = progenitor_of(p);
        const Vec3 x = m.position();
        t.set_node_progenitor(n, m);
        t.set_position(n, {x[0], x[1], x[2]});
    }
    for (OVH p : overlay_.vertices()) {
        if (pv(p).node < 0)
            continue;
        for (OHH g : overlay_.voh_range(p)) {
            std::vector<MappedProgenitor> points;
            OHH x = g;
            OVH reached = overlay_.to_vertex_handle(x);
            // A walk longer than the number of halfedges must be circling without meeting a node,
            // so it throws instead of running on.
            for (size_t guard = 0; pv(reached).node < 0; ++guard) {
                if (guard > overlay_.n_halfedges())
                    throw Error(1);
                points.push_back(progenitor_of(reached));
                x = overlay_.next_halfedge_handle(x);
                reached = overlay_.to_vertex_handle(x);
            }
            const int H = pv(p).node, J = pv(reached).node;
            if (t.find_halfedge(H, J) < 0)
                throw Error(1);
            // The arc comes from the overlay halfedge itself: two arcs may join the same two nodes.
            const int arc_halfedge = halfarc(g);
            if (t.to_node(arc_halfedge) != J || t.from_node(arc_halfedge) != H)
                throw Error(1);
            // Every arc is walked from both ends, and the walk along the odd halfarc meets the
            // same points in reverse. Only the even one is stored; an arc without crossings stores
            // an empty list.
            if ((arc_halfedge & 1) == 0)
                t.set_halfedge_progenitors(arc_halfedge, std::move(points));
        }
    }
}

// Follows four steps from each live halfedge: next and prev around its face, and the two rotations
// around its source vertex. Each must lead back to the start; a cycle longer than the limit is
// reported as broken as well.
bool PMesh::Impl::check_topology() const
{
    const size_t limit = 100000;
    for (OHH h : overlay_.halfedges()) {
        if (overlay_.status(overlay_.edge_handle(h)).deleted())
            continue;
        auto walk = [&](auto _step) {
            OHH x = h;
            for (size_t i = 0; i < limit; ++i) {
                x = _step(x);
                if (x == h)
                    return true;
            }
            return false;
        };
        if (!walk([&](OHH x) { return overlay_.next_halfedge_handle(x); }) ||
            !walk([&](OHH x) { return overlay_.prev_halfedge_handle(x); }) ||
            !walk([&](OHH x) { return overlay_.next_halfedge_handle(overlay_.opposite_halfedge_handle(x)); }) ||
            !walk([&](OHH x) { return overlay_.opposite_halfedge_handle(overlay_.prev_halfedge_handle(x)); }))
            return false;
    }
    return true;
}

} // namespace IGM
