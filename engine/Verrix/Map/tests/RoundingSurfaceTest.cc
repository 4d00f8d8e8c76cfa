// The differential rounding's decimated copy of real meshes after their relaxed stage: edited by random
// edge splits (new vertices on the surface), face splits and re-chartings, every parametric point still
// evaluates on the input surface: reference locations need no clamping, an edge's midpoint agrees from
// both sides (seams included) and a vertex that stands for an input vertex lands on it from every corner.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <random>
#include <set>

namespace {

using IGM::FH;
using IGM::HH;
using IGM::Vec2;
using IGM::Vec3;
using IGM::VH;

// A real mesh after a map commit: the relaxed corner UVs are on the work mesh.
struct Relaxed
{
    std::unique_ptr<Verrix::WorkMeshPtr> owner;
    Verrix::WorkMesh& work() { return Verrix::work_mesh_of(owner->modify()); }
    IGM::DifferentialRounding& rounding() { return work().map_data->parametrization().rounding(); }
};

Relaxed relaxed(const char* _name)
{
    Verrix::Import::TriangleMesh imp;
    EXPECT_TRUE(imp.setup(testdata::mesh_path(_name).c_str()).ok()) << _name;
    Relaxed r {std::make_unique<Verrix::WorkMeshPtr>(imp.release())};
    Verrix::CrossField::Compute cf(r.owner->modify());
    EXPECT_TRUE(cf.prepare().ok());
    EXPECT_TRUE(cf.commit().ok());
    Verrix::Map::Compute map(r.owner->modify());
    EXPECT_TRUE(map.prepare().ok());
    EXPECT_TRUE(map.commit().ok()) << _name;
    return r;
}

double diameter(const IGM::TriMesh& _m)
{
    Vec3 lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
    for (VH v : _m.vertices()) {
        lo.minimize(_m.point(v));
        hi.maximize(_m.point(v));
    }
    return (hi - lo).norm();
}

// The smallest barycentric weight of a reference location in its input face's chart.
double smallest_weight(const IGM::DifferentialRounding& _r, const IGM::ReferencePoint& _p)
{
    const IGM::TriMesh& in = _r.mesh();
    const HH h0 = in.halfedge_handle(_p.face), h1 = in.next_halfedge_handle(h0), h2 = in.next_halfedge_handle(h1);
    double w[3];
    if (!IGM::barycentric_2d(in.property(_r.input_uv, h0), in.property(_r.input_uv, h1), in.property(_r.input_uv, h2),
                             _p.uv, w[0], w[1], w[2]))
        return -1.0;
    return std::min({w[0], w[1], w[2]});
}

struct SurfaceReport
{
    double worst_weight = 0.0;   // most negative reference weight
    double worst_midpoint = 0.0; // largest midpoint disagreement over interior edges
    double worst_vertex = 0.0;   // largest distance of an origin vertex's corner from its input point
    double worst_link = 0.0;     // most negative weight of a face's "IGM:uv2" centroid in its reference face
    int seam_edges = 0;
};

SurfaceReport check_surface(const IGM::DifferentialRounding& _r)
{
    SurfaceReport s;
    const IGM::TriMesh& d = _r.decimated_mesh();
    for (FH f : d.faces()) {
        Vec2 c(0.0, 0.0);
        for (HH h : d.fh_range(f)) {
            c += d.property(_r.uv, h) / 3.0;
            s.worst_weight = std::min(s.worst_weight, smallest_weight(_r, _r.reference_location(f, d.property(_r.uv, h))));
        }
        s.worst_weight = std::min(s.worst_weight, smallest_weight(_r, _r.reference_location(f, c)));
        // The link itself: the centroid of the face's reference chart lies in its reference face.
        const IGM::ReferencePoint link {FH(d.property(_r.ref_face, f)),
                                        IGM::applied(d.property(_r.ref_transition, f), _r.face_centroid_uv2(f))};
        s.worst_link = std::min(s.worst_link, smallest_weight(_r, link));
    }
    for (auto e : d.edges()) {
        if (d.is_boundary(e))
            continue;
        const HH h = d.halfedge_handle(e, 0), o = d.halfedge_handle(e, 1);
        const Vec2 m0 = 0.5 * (d.property(_r.uv, h) + d.property(_r.uv, d.prev_halfedge_handle(h)));
        const Vec2 m1 = 0.5 * (d.property(_r.uv, o) + d.property(_r.uv, d.prev_halfedge_handle(o)));
        const Vec3 p0 = _r.surface_point(m0[0], m0[1], d.face_handle(h));
        const Vec3 p1 = _r.surface_point(m1[0], m1[1], d.face_handle(o));
        s.worst_midpoint = std::max(s.worst_midpoint, (p0 - p1).norm());
        s.seam_edges += (m0 - m1).norm() > 1e-9;
    }
    for (VH v : d.vertices()) {
        const int origin = d.property(_r.orig_vertex, v);
        if (origin < 0)
            continue;
        for (HH h : d.vih_range(v))
            if (d.face_handle(h).is_valid()) {
                const Vec2 p = d.property(_r.uv, h);
                const Vec3 q = _r.surface_point(p[0], p[1], d.face_handle(h));
                s.worst_vertex = std::max(s.worst_vertex, (q - _r.mesh().point(VH(origin))).norm());
            }
    }
    return s;
}

TEST(RoundingSurface, DecimatedCopiesEvaluateOnTheInputAfterEdits)
{
    for (const char* name : {"fandisk", "eight", "knot1", "elephant"}) {
        SCOPED_TRACE(name);
        Relaxed m = relaxed(name);
        ASSERT_NE(m.work().map_data, nullptr);
        IGM::DifferentialRounding& r = m.rounding();
        r.init();
        r.build_decimated_mesh();
        IGM::TriMesh& d = r.decimated_mesh();
        const double diam = diameter(r.mesh());

        // The singular feature vertices are exactly the cross field's singularities.
        std::set<int> found, expected;
        for (VH v : d.vertices())
            if (d.status(v).feature() && r.is_singular_vertex(v))
                found.insert(v.idx());
        const Verrix::CrossField::Data& cf = *m.work().cross_field_data;
        for (VH v : r.mesh().vertices())
            if (cf.is_singular(v.idx()))
                expected.insert(v.idx());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(r.collect_singularities().size(), expected.size());
        EXPECT_FALSE(expected.empty());

        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const int n_edges = int(d.n_edges()), n_faces = int(d.n_faces());
        for (int i = 0; i < 300; ++i) {
            const HH h(int(rng() % unsigned(2 * n_edges)));
            r.split_edge(h, 0.2 + 0.6 * unit(rng), true);
        }
        for (int i = 0; i < 150; ++i) {
            const FH f(int(rng() % unsigned(n_faces)));
            double b1 = 0.1 + 0.8 * unit(rng), b2 = 0.1 + 0.8 * unit(rng) * (1.0 - b1);
            const std::array<double, 3> b {1.0 - b1 - b2, b1, b2};
            const HH h0 = d.halfedge_handle(f), h1 = d.next_halfedge_handle(h0), h2 = d.next_halfedge_handle(h1);
            const Vec2 p = b[0] * d.property(r.uv, h0) + b[1] * d.property(r.uv, h1) + b[2] * d.property(r.uv, h2);
            r.split_face(h0, b, p);
        }
        // Re-chartings: random faces, and faces beside seams (where the chart really changes).
        std::vector<HH> seam_sides;
        for (auto e : d.edges())
            if (!d.is_boundary(e) && !IGM::edge_uv_transition(d, r.uv, e).is_identity())
                seam_sides.push_back(d.halfedge_handle(e, int(rng() % 2)));
        ASSERT_GT(seam_sides.size(), 20u);
        int recharted = 0;
        for (int i = 0; i < 150; ++i) {
            HH h;
            if (i % 2) {
                h = seam_sides[rng() % seam_sides.size()];
            } else {
                h = d.halfedge_handle(FH(int(rng() % unsigned(d.n_faces()))));
                for (int k = int(rng() % 3); k > 0; --k)
                    h = d.next_halfedge_handle(h);
            }
            if (!d.face_handle(d.opposite_halfedge_handle(h)).is_valid())
                continue;
            r.rechart_face(h);
            ++recharted;
        }
        EXPECT_GT(recharted, 100);

        const SurfaceReport s = check_surface(r);
        std::printf("%s: %zu faces, worst weight %.3g, midpoint %.3g (diameter %.4g), vertex %.3g, %d seam edges, link %.3g\n",
                    name, d.n_faces(), s.worst_weight, s.worst_midpoint, diam, s.worst_vertex, s.seam_edges, s.worst_link);
        EXPECT_GE(s.worst_weight, -1e-9);
        EXPECT_GE(s.worst_link, -1e-9);
        EXPECT_LE(s.worst_midpoint, 1e-7 * diam);
        EXPECT_LE(s.worst_vertex, 1e-7);
        EXPECT_GT(s.seam_edges, 0) << "seams and re-charted faces are crossed";
        EXPECT_GT(r.uv_area(), 0.0);
    }
}

} // namespace
