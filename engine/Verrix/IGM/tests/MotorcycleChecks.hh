// Checks of a motorcycle-graph layout shared by the fixture tests, the real-mesh tests and the bench runner:
// structure, node kinds, Euler characteristic, traces that never cross, rectangle patches, and a summary.
#pragma once

#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace IGM::test {

struct LayoutSummary
{
    int sources = 0, motorcycles = 0, nodes = 0, t_junctions = 0, edges = 0, patches = 0;
    int ended_at_node = 0, ended_at_trace = 0, ended_at_boundary = 0;
};

// Counts of the live layout. A trace "ended at a node" when its T-mesh edge ends at a node hit or a head-on
// partner's source, "at a trace" at a T-junction, "at the boundary" on a boundary node.
inline LayoutSummary summarize(MotorcycleGraphGenerator& _g)
{
    LayoutSummary s;
    MappedTMesh& t = _g.tmesh();
    s.motorcycles = int(_g.motorcycles().size());
    for (int n : t.nodes()) {
        ++s.nodes;
        s.sources += t.singular(n) || (t.mapped(n) && t.node_progenitor(n).kind == 1);
        if (!t.mapped(n) && !t.singular(n) && !t.free(n) && t.node_valence(n) == 3)
            ++s.t_junctions;
    }
    for (int e = 0; e < t.n_edges(); ++e)
        if (!t.deleted(e))
            ++s.edges;
    t.update_faces();
    s.patches = t.n_faces();
    for (const auto& m : _g.motorcycles()) {
        s.ended_at_node += m->outcome == 1 || m->outcome == 2;
        s.ended_at_trace += m->outcome == 3;
        s.ended_at_boundary += m->outcome == 4;
    }
    return s;
}

// Every live node is a source, a boundary or free node, or a junction of valence >= 3; none of valence 1.
inline std::string node_kind_errors(MotorcycleGraphGenerator& _g)
{
    MappedTMesh& t = _g.tmesh();
    std::ostringstream out;
    for (int n : t.nodes()) {
        const int valence = t.node_valence(n);
        const MappedProgenitor& p = t.node_progenitor(n);
        const bool source = (t.singular(n) || t.mapped(n)) && p.kind == 1 && is_feature(_g.mesh(), VH(p.index()));
        const bool boundary = t.free(n) || (t.mapped(n) && p.kind == 2);
        if (valence <= 1 || !(source || boundary || valence >= 3))
            out << "node " << n << " valence " << valence << " kind " << p.kind << "\n";
    }
    return out.str();
}

// Every live edge's path points once: no mesh vertex twice in a row, none on an end node's vertex and none
// that is no point at all (the patch mesh takes each point as a vertex of its overlay). One line per fault;
// empty when none.
inline std::string repeated_path_points(const MappedTMesh& _t)
{
    std::ostringstream out;
    auto vertex_of = [&](int _n) {
        return _n >= 0 && _t.node_progenitor(_n).kind == 1 ? _t.node_progenitor(_n).index() : -1;
    };
    for (int e = 0; e < _t.n_edges(); ++e) {
        if (_t.deleted(e))
            continue;
        const auto& points = _t.edge_progenitors(e);
        const int ends[2] = {vertex_of(_t.to_node(2 * e + 1)), vertex_of(_t.to_node(2 * e))};
        for (size_t i = 0; i < points.size(); ++i) {
            if (points[i].kind == 0)
                out << "edge " << e << " point " << i << " is none\n";
            if (points[i].kind != 1)
                continue;
            const int v = points[i].index();
            if (v == ends[0] || v == ends[1] || (i > 0 && points[i - 1].kind == 1 && points[i - 1].index() == v))
                out << "edge " << e << " point " << i << " vertex " << v << "\n";
        }
    }
    return out.str();
}

// The mesh points of arc `_a` from its start node's location to its end node's.
inline std::vector<const MappedProgenitor*> arc_points(const MappedTMesh& _t, int _a)
{
    std::vector<const MappedProgenitor*> chain {&_t.node_progenitor(_t.from_node(2 * _a))};
    for (const MappedProgenitor& p : _t.edge_progenitors(_a))
        chain.push_back(&p);
    chain.push_back(&_t.node_progenitor(_t.to_node(2 * _a)));
    return chain;
}

// Arcs of the layout whose mesh path runs out along a mesh edge to one of its ends and back along the same
// edge: a path point at mesh vertex v whose neighbours on the arc (the end nodes' locations included) both lie
// on one mesh edge at v, off v (inside the edge or at its other end). A straight trace never turns back, and
// the patch mesh takes the path as it stands, so such an arc overlaps itself or its neighbours along that
// edge. One line per point; empty when there are none.
inline std::string doubled_back_paths(const MappedTMesh& _t)
{
    const TriMesh& m = _t.mesh();
    // The mesh edge at vertex `_v` that point `_p` lies on away from `_v`, or -1.
    auto edge_at = [&](const MappedProgenitor& _p, int _v) {
        if (_p.kind == 2) {
            const HH g = m.halfedge_handle(EH(_p.index()), 0);
            return m.from_vertex_handle(g).idx() == _v || m.to_vertex_handle(g).idx() == _v ? _p.index() : -1;
        }
        if (_p.kind == 1 && _p.index() != _v)
            for (const HH g : m.voh_range(VH(_v)))
                if (m.to_vertex_handle(g).idx() == _p.index())
                    return m.edge_handle(g).idx();
        return -1;
    };
    std::ostringstream out;
    for (int a = 0; a < _t.n_edges(); ++a) {
        if (_t.deleted(a) || _t.auxiliary(a))
            continue;
        const std::vector<const MappedProgenitor*> chain = arc_points(_t, a);
        for (size_t i = 1; i + 1 < chain.size(); ++i) {
            if (chain[i]->kind != 1)
                continue;
            const int v = chain[i]->index(), e = edge_at(*chain[i - 1], v);
            if (e >= 0 && e == edge_at(*chain[i + 1], v))
                out << "arc " << a << " (" << _t.from_node(2 * a) << " -> " << _t.to_node(2 * a) << ") runs out to mesh vertex "
                    << v << " and back along mesh edge " << e << "\n";
        }
    }
    return out.str();
}

// Arcs of the layout whose mesh path jumps: two consecutive points on an arc (the end nodes' locations
// included) that lie in no common triangle. The patch mesh joins consecutive points by an overlay edge that
// must lie within one triangle or along one mesh edge. One line per jump; empty when there are none.
inline std::string disconnected_paths(const MappedTMesh& _t)
{
    const TriMesh& m = _t.mesh();
    // The triangles a point lies in or on.
    auto faces_of = [&](const MappedProgenitor& _p) {
        std::vector<int> faces;
        if (_p.kind == 1)
            for (const FH f : m.vf_range(VH(_p.index())))
                faces.push_back(f.idx());
        else if (_p.kind == 2)
            for (int k = 0; k < 2; ++k) {
                const FH f = m.face_handle(m.halfedge_handle(EH(_p.index()), k));
                if (f.is_valid())
                    faces.push_back(f.idx());
            }
        else if (_p.kind == 3)
            faces.push_back(_p.index());
        return faces;
    };
    std::ostringstream out;
    for (int a = 0; a < _t.n_edges(); ++a) {
        if (_t.deleted(a) || _t.auxiliary(a))
            continue;
        const std::vector<const MappedProgenitor*> chain = arc_points(_t, a);
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            const std::vector<int> here = faces_of(*chain[i]), next = faces_of(*chain[i + 1]);
            if (std::find_first_of(here.begin(), here.end(), next.begin(), next.end()) == here.end())
                out << "arc " << a << " (" << _t.from_node(2 * a) << " -> " << _t.to_node(2 * a) << ") jumps between its points "
                    << i << " and " << i + 1 << " (kinds " << chain[i]->kind << ", " << chain[i + 1]->kind << ", elements "
                    << chain[i]->index() << ", " << chain[i + 1]->index() << ")\n";
        }
    }
    return out.str();
}

inline int layout_euler(MotorcycleGraphGenerator& _g)
{
    MappedTMesh& t = _g.tmesh();
    int nodes = 0, edges = 0;
    for (int n : t.nodes())
        nodes += t.node_valence(n) > 0;
    for (int e = 0; e < t.n_edges(); ++e)
        edges += !t.deleted(e);
    t.update_faces();
    return nodes - edges + t.n_faces();
}

// Two segments of one triangle cross only where one of them begins or ends; segments on one line value
// never overlap. A crossing on the triangle's border at a node is where the traces end or begin: the
// pieces of the triangle across the mesh edge made it, and the bounds are theirs. Returns the number of
// offending pairs.
inline int crossing_traces(MotorcycleGraphGenerator& _g, const ConstUVMeshAccessor& _uv)
{
    const MappedTMesh& t = _g.tmesh();
    auto at_node = [&](int _f, const Vec2& _p) {
        const Vec3 q = _g.surface_point(_f, _p);
        const double scale = _g.mesh().calc_edge_length(_g.mesh().halfedge_handle(FH(_f)));
        for (int n = 0; n < t.n_nodes(); ++n)
            if (!t.node_deleted(n) && (Vec3(t.position(n)[0], t.position(n)[1], t.position(n)[2]) - q).norm() <= 1e-9 * scale)
                return true;
        return false;
    };
    using Seg = MotorcycleGraphGenerator::TraceSegment;
    const auto& faces = _g.face_segments();
    int bad = 0;
    auto interval = [&](const Seg& _s, double& _lo, double& _hi) {
        const int sign = _g.segment_sign(_s);
        double a = _s.has_start ? _s.start_bound : -sign * 1e300, b = _s.has_end ? _s.end_bound : sign * 1e300;
        _lo = std::min(a, b);
        _hi = std::max(a, b);
    };
    for (size_t f = 0; f < faces.size(); ++f) {
        Vec2 tri[3];
        _uv.face_uvs(tri, _uv.mesh().halfedge_handle(FH(int(f))));
        auto inside = [&](const Vec2& _p) {
            bool border = false;
            for (int k = 0; k < 3; ++k) {
                const Vec2 a = tri[(k + 1) % 3] - tri[k], b = _p - tri[k];
                const double c = a[0] * b[1] - a[1] * b[0];
                if (c < 0.0)
                    return false;
                border = border || c == 0.0;
            }
            return !border || !at_node(int(f), _p);
        };
        const auto& list = faces[f];
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j) {
                const Seg &a = *list[i], &b = *list[j];
                double alo, ahi, blo, bhi;
                interval(a, alo, ahi);
                interval(b, blo, bhi);
                const bool au = _g.runs_along_u(a), bu = _g.runs_along_u(b);
                const double la = _g.line_value(a), lb = _g.line_value(b);
                if (au == bu) {
                    if (la == lb && std::min(ahi, bhi) > std::max(alo, blo))
                        ++bad;
                    continue;
                }
                // a's axis coordinate of the crossing is b's line value, and the other way round.
                const Vec2 p = au ? Vec2(lb, la) : Vec2(la, lb);
                if (inside(p) && lb > alo && lb < ahi && la > blo && la < bhi)
                    ++bad;
            }
    }
    return bad;
}

// Opposite sides of every patch of equal real length (relative to the patch perimeter); the largest
// relative mismatch.
inline double rectangle_mismatch(MappedTMesh& _t)
{
    _t.update_faces();
    double worst = 0.0;
    for (int f = 0; f < _t.n_faces(); ++f) {
        // From a corner-ending halfedge, the first halfedges of the four sides that follow.
        int h = _t.face_halfedge(f);
        while (!_t.corner(h))
            h = _t.next(h);
        int s[4];
        for (int k = 0; k < 4; ++k) {
            s[k] = h = _t.next(h);
            while (!_t.corner(h))
                h = _t.next(h);
        }
        const double l[4] = {_t.side_length(s[0]), _t.side_length(s[1]), _t.side_length(s[2]), _t.side_length(s[3])};
        const double perimeter = l[0] + l[1] + l[2] + l[3];
        if (!(perimeter > 0.0) || !std::isfinite(perimeter))
            return 1e300;
        worst = std::max(worst, std::max(std::fabs(l[0] - l[2]), std::fabs(l[1] - l[3])) / perimeter);
    }
    return worst;
}

inline double total_uv_area(const ConstUVMeshAccessor& _uv)
{
    double a = 0.0;
    for (FH f : _uv.mesh().faces())
        a += _uv.uv_face_area(f);
    return a;
}

} // namespace IGM::test
