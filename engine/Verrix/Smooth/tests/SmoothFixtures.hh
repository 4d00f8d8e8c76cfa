// Quad meshes over work meshes for the smoothing tests and benchmark: the map of a mesh onto itself (a
// chart point's reference location is the face it names), the split of every triangle into three quads,
// and the scaled-Jacobian quality of a quad mesh.
#pragma once

#include "Verrix/Base/TriMesh.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/Smooth/SmoothMap.hh"

#include <algorithm>
#include <random>
#include <vector>

namespace smooth_fixtures {

using Verrix::TriMesh;
using Verrix::Smooth::ChartPoint;
using Verrix::Smooth::PolyMesh;
using Point = TriMesh::Point;
using FH = TriMesh::FaceHandle;
using HH = TriMesh::HalfedgeHandle;
using VH = TriMesh::VertexHandle;
using QV = PolyMesh::VertexHandle;

// The map of a mesh onto itself: a face's chart holds barycentric coordinates of its second and third
// corners, and a chart point's reference location is the face it was given in.
class SurfaceMap : public IGM::Map
{
public:
    explicit SurfaceMap(const IGM::TriMesh& _mesh) : IGM::Map(_mesh) {}
    IGM::Map* clone() const override { return new SurfaceMap(mesh()); }
    IGM::Vec3 map_point(FH _f, double _u, double _v) const override { return evaluate(_f, IGM::Vec2(_u, _v)); }
    FH reference_face(FH _f, double, double) const override { return _f; }
    std::pair<FH, IGM::Vec2> reference_location(FH _f, double _u, double _v) const override
    {
        return {_f, IGM::Vec2(_u, _v)};
    }
    IGM::Vec3 evaluate(FH _f, const IGM::Vec2& _l) const override
    {
        const HH h0 = mesh().halfedge_handle(_f), h1 = mesh().next_halfedge_handle(h0);
        const HH h2 = mesh().next_halfedge_handle(h1);
        const Point p0 = mesh().point(mesh().to_vertex_handle(h0)), p1 = mesh().point(mesh().to_vertex_handle(h1)),
                    p2 = mesh().point(mesh().to_vertex_handle(h2));
        return p0 + _l[0] * (p1 - p0) + _l[1] * (p2 - p0);
    }
    void trace(HH, const IGM::Vec2&, const IGM::Vec2&, std::vector<int>&) const override {}
    const IGM::TriMesh& source_mesh() const override { return mesh(); }
};

// The mean and the smallest scaled Jacobian of the quads.
struct Quality
{
    double mean = 0.0, min = 1.0;
};

inline Quality quality(const PolyMesh& _q)
{
    Quality r;
    for (auto f : _q.faces()) {
        const double j = IGM::face_scaled_jacobian(_q, f.idx());
        r.mean += j;
        r.min = std::min(r.min, j);
    }
    r.mean /= double(_q.n_faces());
    return r;
}

// Splits every face of a work mesh into three quads (corner, edge middles, centroid). Centroids move to
// a random point of their face and middles of feature edges to a random point of their edge, so every
// vertex starts on the surface with its face known.
inline void split_into_quads(const TriMesh& _m, PolyMesh& _quads, std::vector<ChartPoint>& _charts, unsigned _seed)
{
    const TriMesh& m = _m;
    std::mt19937 random(_seed);
    std::uniform_real_distribution<double> unit(0.15, 0.85);
    std::vector<QV> at_vertex(m.n_vertices()), at_edge(m.n_edges());
    _charts.clear();
    auto chart = [&](FH _f) { _charts.push_back(ChartPoint {m.halfedge_handle(_f).idx(), 0.0, 0.0}); };
    for (VH v : m.vertices()) {
        at_vertex[std::size_t(v.idx())] = _quads.add_vertex(m.point(v));
        chart(*m.cvf_iter(v));
    }
    for (auto e : m.edges()) {
        const HH h = m.halfedge_handle(e, 0);
        const double t = m.status(e).feature() ? unit(random) : 0.5;
        at_edge[std::size_t(e.idx())] = _quads.add_vertex((1 - t) * m.point(m.from_vertex_handle(h)) +
                                                            t * m.point(m.to_vertex_handle(h)));
        chart(m.face_handle(h).is_valid() ? m.face_handle(h) : m.face_handle(m.opposite_halfedge_handle(h)));
    }
    for (FH f : m.faces()) {
        const HH h0 = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h0), h2 = m.next_halfedge_handle(h1);
        double a = unit(random), b = unit(random);
        if (a + b > 1.0) {
            a = 1.0 - a;
            b = 1.0 - b;
        }
        const Point p0 = m.point(m.to_vertex_handle(h0)), p1 = m.point(m.to_vertex_handle(h1)),
                    p2 = m.point(m.to_vertex_handle(h2));
        const QV c = _quads.add_vertex(p0 + a * (p1 - p0) + b * (p2 - p0));
        chart(f);
        const HH hs[3] = {h0, h1, h2};
        for (int k = 0; k < 3; ++k) {
            const HH in = hs[k], out = hs[(k + 1) % 3];
            _quads.add_face(std::vector<QV> {at_vertex[std::size_t(m.to_vertex_handle(in).idx())],
                                               at_edge[std::size_t(m.edge_handle(out).idx())], c,
                                               at_edge[std::size_t(m.edge_handle(in).idx())]});
        }
    }
}

} // namespace smooth_fixtures
