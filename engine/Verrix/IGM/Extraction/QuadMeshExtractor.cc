/*
 * Gives the extraction stages exact geometric predicates on UV points, rounding and chart
 * transitions, and drives a simple extraction. The predicates convert points to a CGAL kernel with
 * exact predicates and return signs that the port and face code compares directly. A run works on
 * the extractor's clone of the map: grid vertices first, then their linked ports, then the quad
 * mesh, each stage reading what the one before left in the shared implementation object. Requests
 * and releases of the quad mesh's status properties bracket these stages.
 */
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"

#include "Verrix/IGM/Extraction/QuadMeshSimpleExtractorImpl.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cmath>

namespace IGM::QuadMesh {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

K::Point_2 point(const Vec2& _p) { return K::Point_2(_p[0], _p[1]); }

using IntCount = ::Test::Checksum::NumberT<int, ::Test::Checksum::Number::Change::Absolute,
                                           ::Test::Checksum::Number::Negligible::None,
                                           ::Test::Checksum::Number::Qualify::None>;

// Records a count on a checksum of the engine's table when it is active.
void record_count(const char* _name, int _count, int _status)
{
    // An unknown or inactive name is no error, so a run without checksums passes through here; an
    // entry of another checksum type is skipped by the cast.
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find(_name);
    if (it == registry.end() || !it->second->active())
        return;
    if (const auto* checksum = dynamic_cast<const IntCount*>(it->second))
        checksum->record(_status, _count);
}

} // namespace

// Counter-clockwise in quarter turns, so index arithmetic modulo 4 is rotation; the port code
// relies on this order.
const Vec2 DIRECTIONS[4] = {Vec2(1.0, 0.0), Vec2(0.0, 1.0), Vec2(-1.0, 0.0), Vec2(0.0, -1.0)};

// The index in DIRECTIONS of an axis-parallel step of any length: (0, -0.5) gives 3. A step with
// two nonzero components throws.
int direction_index(const Vec2& _step)
{
    if (_step[0] != 0.0 && _step[1] != 0.0)
        throw Error(1);
    if (_step[0] != 0.0)
        return _step[0] > 0.0 ? 0 : 2;
    return _step[1] > 0.0 ? 1 : 3;
}

// The sign is exact for the given doubles: 1 when _c lies left of _a to _b, -1 when right, 0 when
// the three are collinear. No tolerance is involved.
int orientation(const Vec2& _a, const Vec2& _b, const Vec2& _c)
{
    switch (CGAL::orientation(point(_a), point(_b), point(_c))) {
    case CGAL::LEFT_TURN: return 1;
    case CGAL::RIGHT_TURN: return -1;
    default: return 0;
    }
}

bool on_segment(const Vec2& _p, const Vec2& _a, const Vec2& _b)
{
    if (orientation(_a, _b, _p) != 0)
        return false;
    // Once collinearity is established, the bounding box decides; both end points count as on the
    // segment.
    for (int k = 0; k < 2; ++k)
        if (_p[k] < std::min(_a[k], _b[k]) || _p[k] > std::max(_a[k], _b[k]))
            return false;
    return true;
}

bool segments_intersect(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _d)
{
    return CGAL::do_intersect(K::Segment_2(point(_a), point(_b)), K::Segment_2(point(_c), point(_d)));
}

// Works for either winding: a point is out only if some edge sees it on the side opposite to the
// triangle's own orientation. A degenerate triangle is treated as its three edges.
bool in_closed_triangle(const Vec2& _p, const Vec2& _a, const Vec2& _b, const Vec2& _c)
{
    const int o = orientation(_a, _b, _c);
    if (o == 0)
        return on_segment(_p, _a, _b) || on_segment(_p, _b, _c) || on_segment(_p, _c, _a);
    return orientation(_a, _b, _p) != -o && orientation(_b, _c, _p) != -o && orientation(_c, _a, _p) != -o;
}

// Points on an edge are out, and a degenerate triangle contains nothing.
bool strictly_inside(const Vec2& _p, const Vec2& _a, const Vec2& _b, const Vec2& _c)
{
    const int o = orientation(_a, _b, _c);
    return o != 0 && orientation(_a, _b, _p) == o && orientation(_b, _c, _p) == o && orientation(_c, _a, _p) == o;
}

// Halves go away from zero, symmetrically: 2.5 gives 3 and -2.5 gives -3, where floor(x + 0.5)
// alone would give -2.
double round_half_away(double _x) { return _x < 0.0 ? -std::floor(-_x + 0.5) : std::floor(_x + 0.5); }

bool integral(double _x) { return _x == round_half_away(_x); }

Vec2 apply(const IntegerTransition& _t, const Vec2& _p)
{
    TransitionFunction t;
    t.rotation = _t.rotation;
    t.tu = double(_t.tu);
    t.tv = double(_t.tv);
    double u = _p[0], v = _p[1];
    t.apply(u, v);
    return Vec2(u, v);
}

ProgenitorProperty::ProgenitorProperty(PolyMesh& _mesh) : mesh(&_mesh)
{
    // A mesh that already carries the property keeps its handle and values; the default is written
    // just when the property is newly added.
    if (!_mesh.get_property_handle(handle, NAME)) {
        _mesh.add_property(handle, NAME);
        for (VH v : _mesh.all_vertices())
            _mesh.property(handle, v) = MappedProgenitor();
    }
}

Extractor::~Extractor() = default;

SimpleExtractor::SimpleExtractor(const Map& _map) : Extractor(_map), impl_(std::make_unique<Impl>(_map)) {}

SimpleExtractor::~SimpleExtractor() = default;

void SimpleExtractor::extract(PolyMesh& _quad_mesh, int _parameter_property)
{
    impl_->extract(_quad_mesh, _parameter_property);
}

const std::vector<Error>& SimpleExtractor::errors() const { return impl_->errors; }

SimpleExtractor::Impl::Impl(const Map& _map) : map(_map.clone()), mesh(nullptr)
{
    if (!map)
        throw Error(1);
    mesh = &map->mesh();
}

// UVs belong to halfedges, so one vertex can have different coordinates in different faces; the
// face selects the chart. Throws if the face is invalid or does not contain the vertex.
Vec2 SimpleExtractor::Impl::vertex_uv_in_face(VH _w, FH _f) const
{
    if (_f.is_valid())
        for (HH h : mesh->fh_range(_f))
            if (mesh->to_vertex_handle(h) == _w)
                return uv(h);
    throw Error(1);
}

GridPort SimpleExtractor::Impl::boundary_port(const GridVertex& _g, FH _f, bool _reverse) const
{
    GridPort p;
    p.face = _f.idx();
    // Start and end coincide, so a boundary port has no step direction; code that needs one must
    // test the boundary flag first.
    p.start = p.end = _g.kind == ON_VERTEX ? vertex_uv_in_face(mesh->to_vertex_handle(HH(_g.halfedge)), _f) : _g.uv();
    p.boundary = true;
    p.reverse = _reverse;
    return p;
}

void SimpleExtractor::Impl::extract(PolyMesh& _quad_mesh, int _parameter_property)
{
    // OpenMesh counts these requests, and the releases at the end undo one each. A further request
    // made in between is what lets a status survive the run.
    _quad_mesh.request_vertex_status();
    _quad_mesh.request_edge_status();
    _quad_mesh.request_halfedge_status();
    _quad_mesh.request_face_status();
    if (mesh->has_edge_status())
        for (EH e : mesh->edges())
            if (!skipped(*mesh, e) && is_feature(*mesh, e)) {
                // Kept for the feature marks of the quad edges: never released.
                _quad_mesh.request_edge_status();
                break;
            }
    Progress::checkpoint();
    Progress::checkpoint();
    Progress::checkpoint();
    errors.clear();
    progenitor.reset();
    progenitor = std::make_unique<ProgenitorProperty>(_quad_mesh);

    // The order is fixed: ports hang on grid vertices, and faces are walked over linked ports.
    generate_grid_vertices();
    connect_ports();
    build_quad_mesh(_quad_mesh, _parameter_property);
    Progress::checkpoint();

    record_count("QuadMeshExtractor::extract()-quad#", int(_quad_mesh.n_faces()), 0);
    record_count("QuadMeshExtractor::extract()-error#", int(errors.size()), errors.empty() ? 0 : 2);

    _quad_mesh.release_vertex_status();
    _quad_mesh.release_edge_status();
    _quad_mesh.release_halfedge_status();
    _quad_mesh.release_face_status();
}

} // namespace IGM::QuadMesh
