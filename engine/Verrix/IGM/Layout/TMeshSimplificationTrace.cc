// The UV trace and path-splitting helpers of the layout simplification: straight segments of the working
// UVs turned into 3D polylines or into paths of mesh halfedges, and the preparation of a layout edge for its
// subdivision.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/UVTracer.hh"
#include "Verrix/Progress/Context.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <cmath>

namespace IGM {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using P2 = Kernel::Point_2;
using S2 = Kernel::Segment_2;

P2 pt(const Vec2& _v) { return P2(_v[0], _v[1]); }

// The point where segment [a, b] meets segment [c, d] (for an overlap its end nearest to c); false when they
// do not meet.
bool segment_crossing(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _d, Vec2& _out)
{
    if (_a == _b || _c == _d)
        return false;
    const auto r = CGAL::intersection(S2(pt(_a), pt(_b)), S2(pt(_c), pt(_d)));
    if (!r)
        return false;
    if (const P2* p = boost::get<P2>(&*r)) {
        _out = Vec2(p->x(), p->y());
        return true;
    }
    const S2* s = boost::get<S2>(&*r);
    const Vec2 p(s->source().x(), s->source().y()), q(s->target().x(), s->target().y());
    _out = (p - _c).sqrnorm() <= (q - _c).sqrnorm() ? p : q;
    return true;
}

// Where the segment [a, b] crosses the UV segment of mesh halfedge `_c` in its triangle (from the UV of the
// halfedge before it to its own): the share of c's UV length from its start. IGM::Error 1 when they do not meet.
double crossing_parameter(const UVAccessor& _uv, const TriMesh& _mesh, const Vec2& _a, const Vec2& _b, HH _c)
{
    const Vec2 from = _uv.uv_value(_mesh.prev_halfedge_handle(_c)), to = _uv.uv_value(_c);
    Vec2 x;
    if (!segment_crossing(_a, _b, from, to, x))
        throw Error(1);
    return (x - from).norm() / (to - from).norm();
}

} // namespace

Vec2 TMeshSimplification::face_uv_centroid(int _f) const
{
    Vec2 tri[3];
    uvs_.face_uvs(tri, mesh_.halfedge_handle(FH(_f)));
    return (tri[0] + tri[1] + tri[2]) / 3.0;
}

TMeshSimplification::TraceCrossing TMeshSimplification::trace_between(int _h, const Vec2& _a, const Vec2& _b,
                                                                      bool _check_orientation)
{
    const std::vector<int>& path = t_mesh_.path(_h);
    if (path.empty())
        throw Error(1);
    TraceCrossing result;
    for (const char* name : trace_property_names())
        trace_list(mesh_, name);
    TraceList& to_start = trace_list(mesh_, trace_property_names()[0]);

    UVTracer tracer(&uvs_);
    // The trace's triangles are checked before its outcome is judged: an inverted triangle on the way is
    // the error to report, whether or not the trace arrived.
    auto arrived = [&](int _from, int _status, int _to) {
        if (_check_orientation) {
            std::vector<int> faces {_from};
            if (_to >= 0)
                faces.push_back(_to);
            append_halfedge_faces(tracer.crossed_halfedges(), faces);
            check_uv_orientation(faces);
        }
        const Vec2 r = tracer.remaining_offset();
        return _status == UVTracer::ARRIVED && std::abs(r[0]) < 1e-6 && std::abs(r[1]) < 1e-6;
    };
    // Locate A from the centre of the triangle of the path's first mesh halfedge.
    const int f = mesh_.face_handle(HH(path.front())).idx();
    const Vec2 centre = face_uv_centroid(f);
    TransitionFunction to_start_face;
    int start_face = -1;
    const int located_status = tracer.trace(f, centre, _a, start_face, to_start_face);
    if (!arrived(f, located_status, start_face))
        throw Error(1);
    Trace located;
    for (const Vec3& p : trace_path(centre, f, _a, start_face, tracer.crossed_halfedges()))
        located.points.push_back({p[0], p[1], p[2]});
    to_start.push_back(std::move(located));
    result.start_face = start_face;

    // Both ends carried into the chart of the start face.
    double au = _a[0], av = _a[1], bu = _b[0], bv = _b[1];
    to_start_face.apply(au, av);
    to_start_face.apply(bu, bv);
    TransitionFunction to_end;
    int end_face = -1;
    const int status = tracer.trace(start_face, Vec2(au, av), Vec2(bu, bv), end_face, to_end);
    if (!arrived(start_face, status, end_face))
        throw Error(1);
    result.crossed = tracer.crossed_halfedges();
    result.end_face = end_face;
    if (result.end_face < 0 && !result.crossed.empty()) {
        const HH last(result.crossed.back());
        const FH g = mesh_.face_handle(last);
        result.end_face = g.is_valid() ? g.idx() : mesh_.face_handle(mesh_.opposite_halfedge_handle(last)).idx();
    }
    return result;
}

std::vector<Vec3> TMeshSimplification::trace_path(const Vec2& _a, int _start_face, const Vec2& _b, int _end_face,
                                                  const std::vector<int>& _crossed)
{
    std::vector<Vec3> points;
    points.push_back(BarycentricFaceCoordinate::from_point(_a, mesh_.halfedge_handle(FH(_start_face)).idx(), &mesh_, uvs_).position());
    for (int c : _crossed) {
        const HH h(c);
        // The crossing's position along the edge, its ends included (a trace may pass through a vertex).
        const double t = std::clamp(crossing_parameter(uvs_, mesh_, _a, _b, h), 0.0, 1.0);
        points.push_back((1.0 - t) * mesh_.point(mesh_.from_vertex_handle(h)) + t * mesh_.point(mesh_.to_vertex_handle(h)));
    }
    points.push_back(BarycentricFaceCoordinate::from_point(_b, mesh_.halfedge_handle(FH(_end_face)).idx(), &mesh_, uvs_).position());
    return points;
}

std::vector<int> TMeshSimplification::uv_path_between(int _a, int _b)
{
    const HH a(_a), b(_b);
    const VH l = mesh_.to_vertex_handle(a), m = mesh_.to_vertex_handle(b);
    const Vec2 A = uvs_.uv_value(a), B = uvs_.uv_value(b);
    UVTracer tracer(&uvs_);
    int end_face = -1;
    TransitionFunction to_end;
    const int status = tracer.trace(mesh_.face_handle(a).idx(), A, B, end_face, to_end);
    // The triangles the segment passes (those its edges split), checked before the trace is judged.
    {
        std::vector<int> faces {mesh_.face_handle(a).idx()};
        if (end_face >= 0)
            faces.push_back(end_face);
        append_halfedge_faces(tracer.crossed_halfedges(), faces);
        check_uv_orientation(faces);
    }
    if (status != UVTracer::ARRIVED || tracer.remaining_offset() != Vec2(0.0, 0.0))
        throw Error(1);

    // The crossings away from both ends: halfedges touching l or m only turn around an end vertex.
    auto touches = [&](HH _c) {
        const VH s = mesh_.from_vertex_handle(_c), e = mesh_.to_vertex_handle(_c);
        return s == l || s == m || e == l || e == m;
    };
    std::vector<int> kept;
    for (int c : tracer.crossed_halfedges())
        if (!touches(HH(c)))
            kept.push_back(c);

    std::vector<VH> vertices {l};
    for (int c : kept) {
        const HH h(c);
        const double t = std::clamp(crossing_parameter(uvs_, mesh_, A, B, h), 0.01, 0.99);
        VH n;
        splitter_.split_edge(n, h, t);
        vertices.push_back(n);
        // A split changes only the triangles around its new vertex.
        std::vector<int> faces;
        append_vertex_faces(n, faces);
        check_uv_orientation(faces);
    }
    vertices.push_back(m);

    std::vector<int> path;
    for (size_t k = 0; k + 1 < vertices.size(); ++k) {
        const HH g = mesh_.find_halfedge(vertices[k], vertices[k + 1]);
        if (!g.is_valid()) {
            for (HH x : mesh_.vih_range(vertices[k]))
                mesh_.status(x).set_selected(true);
            for (HH x : mesh_.vih_range(vertices[k + 1]))
                mesh_.status(x).set_feature(true);
            throw Error(1);
        }
        path.push_back(g.idx());
    }
    for (size_t k = 0; k + 1 < path.size(); ++k)
        if (mesh_.to_vertex_handle(HH(path[k])) != mesh_.from_vertex_handle(HH(path[k + 1]))) {
            for (int g : path)
                mesh_.status(HH(g)).set_selected(true);
            throw Error(1);
        }
    // Every triangle the splits left, as the path is returned: those along the path's new vertices.
    std::vector<int> faces;
    for (size_t k = 1; k + 1 < vertices.size(); ++k)
        append_vertex_faces(vertices[k], faces);
    check_uv_orientation(faces);
    return path;
}

void TMeshSimplification::split_path_halfedge(int _h, int _i, double _t)
{
    Progress::checkpoint();
    std::vector<int> path = t_mesh_.path(_h);
    if (_i < 0 || _i >= int(path.size()))
        throw Error(1);
    const HH g(path[_i]);
    const VH s = mesh_.from_vertex_handle(g), e = mesh_.to_vertex_handle(g);
    VH n;
    splitter_.split_edge(n, g, _t);
    const HH first = mesh_.find_halfedge(s, n), second = mesh_.find_halfedge(n, e);
    if (!first.is_valid() || !second.is_valid())
        throw Error(1);
    path[_i] = first.idx();
    path.insert(path.begin() + _i + 1, second.idx());
    t_mesh_.set_halfedge_path(_h, path);
    t_mesh_.derive_edge_directions(TMesh::edge_of(_h));
}

void TMeshSimplification::subdivide_edge_prepared(int _h, int _k, int _i)
{
    if (t_mesh_.path(_h).size() == 1) {
        Progress::checkpoint();
        split_path_halfedge(_h, 0, 0.5);
        _i = 1;
    }
    t_mesh_.subdivide_edge(_h, _k, _i);
}

int TMeshSimplification::subdivide_edge_at_prepared(int _h, int _k)
{
    if (t_mesh_.path(_h).size() == 1) {
        Progress::checkpoint();
        split_path_halfedge(_h, 0, 0.5);
    }
    t_mesh_.subdivide_edge_at(_h, _k);
    return t_mesh_.to_node(_h);
}

} // namespace IGM
