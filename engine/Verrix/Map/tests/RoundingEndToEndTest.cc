// The map computation end to end, as a new user runs it (import, curvature estimate, cross field, map with
// target 1000 and tolerance 100), then read inside the engine: the rounded mesh's transitions, the integer
// singular corners and the index sum of the committed map, and its parametric area.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"

#include "MapTestSetup.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

class RoundingEndToEnd : public ::testing::TestWithParam<const char*>
{
};

// Distance of `_x` from the nearest integer.
double off_integer(double _x) { return std::abs(_x - std::round(_x)); }

TEST_P(RoundingEndToEnd, CommitLeavesAnIntegerGridMap)
{
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path(GetParam()).c_str()).ok());
    Verrix::WorkMeshPtr owner(imp.release());
    Verrix::WorkMesh& w = Verrix::work_mesh_of(owner.modify());
    const int chi = int(w.mesh.n_vertices()) - int(w.mesh.n_edges()) + int(w.mesh.n_faces());
    {
        ASSERT_TRUE(Verrix::test::compute_cross_field(owner.modify()));
        Verrix::Map::Compute map(owner.modify());
        ASSERT_TRUE(map.prepare().ok());
        ASSERT_TRUE(map.set_target_face_number(1000).ok());
        ASSERT_TRUE(map.set_target_face_number_tolerance(100).ok());
        const Verrix::Outcome o = map.commit();
        ASSERT_TRUE(o.ok()) << o.error_message();
    }
    ASSERT_NE(w.map_data, nullptr);

    // Across every edge of the rounded mesh, the transition read from its corner UVs carries both ends
    // onto the other side (a quarter turn) with a translation within 1e-4 of integers.
    const IGM::DifferentialRounding& r = w.map_data->parametrization().rounding();
    const IGM::TriMesh& d = r.decimated_mesh();
    double worst_translation = 0.0, worst_end = 0.0;
    for (IGM::EH e : d.edges()) {
        if (d.is_boundary(e))
            continue;
        const IGM::TransitionFunction t = IGM::edge_uv_transition(d, r.uv, e);
        worst_translation = std::max({worst_translation, off_integer(t.tu), off_integer(t.tv)});
        const IGM::HH h0 = d.halfedge_handle(e, 0), h1 = d.halfedge_handle(e, 1);
        // Corner of target(h0) on the even side against its corner on the odd side (prev(h1)), and the
        // same for source(h0).
        const IGM::Vec2 a = IGM::applied(t, d.property(r.uv, h0)) - d.property(r.uv, d.prev_halfedge_handle(h1));
        const IGM::Vec2 b = IGM::applied(t, d.property(r.uv, d.prev_halfedge_handle(h0))) - d.property(r.uv, h1);
        worst_end = std::max({worst_end, a.norm(), b.norm()});
    }
    EXPECT_LE(worst_translation, 1e-4);
    EXPECT_LE(worst_end, 1e-4);

    // The committed map: singular corners on integer points, whole quarter turns around every vertex and
    // the index sum of the input's Euler characteristic.
    std::unique_ptr<IGM::Map> map(w.map_data->make_map(1));
    ASSERT_NE(map, nullptr);
    const IGM::TriMesh& m = map->mesh();
    int defect_sum = 0, singular = 0;
    double worst_quarter = 0.0, worst_corner = 0.0;
    for (IGM::VH v : m.vertices()) {
        const double quarters = map->uv_angle_sum(v) / (M_PI / 2.0);
        const double q = std::round(quarters);
        worst_quarter = std::max(worst_quarter, std::abs(quarters - q));
        defect_sum += 4 - int(q);
        if (int(q) == 4)
            continue;
        ++singular;
        for (IGM::HH h : m.vih_range(v))
            if (m.face_handle(h).is_valid()) {
                IGM::Vec2 p;
                map->uv(p, h);
                worst_corner = std::max({worst_corner, off_integer(p[0]), off_integer(p[1])});
            }
    }
    EXPECT_LE(worst_quarter, 1e-6);
    EXPECT_EQ(defect_sum, 4 * chi);
    EXPECT_LE(worst_corner, 1e-9) << singular << " singular vertices";
    EXPECT_NEAR(w.map_data->parametric_area(), 1000.0, 100.0);
}

// pipe (a torus) and joint (genus 2) have layout edges that, once the zero-length edges are collapsed, run
// from a node around a handle back to it. homer's quad count jumps with the scale so that three probes of the
// target matching alone end at 762 quads.
INSTANTIATE_TEST_SUITE_P(Meshes, RoundingEndToEnd,
                         ::testing::Values("sphere966", "eight", "elephant", "fandisk", "pipe", "joint", "homer"));

} // namespace
