// The motorcycle graph on relaxed parametrizations of real meshes, with the map computation's settings:
// a complete four-cornered layout whose traces never cross, disk patches, and rectangle patches on closed
// meshes; the same arrays from a second run.
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"

#include "MotorcycleChecks.hh"
#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <map>

namespace IGM {
namespace {

// The map computation's tolerance.
constexpr double kTolerance = 0.0;

// One parameter set; the expected values belong to the mesh, so both modes of a mesh must share
// them.
struct Case
{
    const char* mesh;
    int mode;
    // Expected Euler characteristic of the layout, which must equal the surface's: 2 for a closed
    // sphere-like mesh, -2 for a closed one with two handles (2 - 2 * 2), 1 for a disk.
    int euler;
    // Turns on the rectangle and area checks. With a boundary, closures of open ends can get
    // made-up lengths, so patches need not be rectangles.
    bool closed;
};

class MotorcycleGraphOnRelaxed : public ::testing::TestWithParam<Case>
{
};

TEST_P(MotorcycleGraphOnRelaxed, FourCorneredLayout)
{
    const Case c = GetParam();
    TriMesh mesh = test::parametrized_mesh(c.mesh);
    UVAccessor uv(mesh, "IGM:uv");
    int degenerate = 0, flipped = 0;
    count_uv_triangle_defects(uv, degenerate, flipped);
    // Stops here on a bad parametrization, so a later failure points at the layout and not at its
    // input.
    ASSERT_EQ(degenerate + flipped, 0);

    MotorcycleGraphGenerator g(uv);
    g.extension_mode = c.mode;
    g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    try {
        g.generate_motorcycle_graph({}, kTolerance, new_sources);
        g.compute_halfedge_directions();
    } catch (const Base::Error& e) {
        // FAIL returns from the test body, so the checks below never read a half-built layout.
        FAIL() << "error " << e.code << ": " << e.what();
    }
    MappedTMesh& t = g.tmesh();
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_out_halfedges());
    EXPECT_TRUE(t.check_faces(false));
    EXPECT_EQ(test::node_kind_errors(g), "");
    EXPECT_EQ(test::layout_euler(g), c.euler);
    EXPECT_EQ(test::crossing_traces(g, uv), 0);
    EXPECT_EQ(test::repeated_path_points(t), "");
    EXPECT_EQ(test::doubled_back_paths(t), "");
    EXPECT_EQ(test::disconnected_paths(t), "");
    if (c.closed) {
        EXPECT_LT(test::rectangle_mismatch(t), 1e-6);
        const double area = test::total_uv_area(uv);
        // The patches tile the surface, so their areas must add up to the UV area; the bound is
        // relative, 0.001 for an area of 100.
        EXPECT_NEAR(t.area(), area, 1e-5 * area);
    }

    // The mesh is built anew because a run leaves its boundary-node lists on the mesh as a
    // property.
    TriMesh again = test::parametrized_mesh(c.mesh);
    UVAccessor uv2(again, "IGM:uv");
    MotorcycleGraphGenerator g2(uv2);
    g2.extension_mode = c.mode;
    g2.extension_angle = g.extension_angle;
    std::vector<int> s2;
    g2.generate_motorcycle_graph({}, kTolerance, s2);
    g2.compute_halfedge_directions();
    const MappedTMesh& t2 = g2.tmesh();
    // Must hold before the loops, which index both layouts by the first one's counts; halfedges
    // come in pairs, so this covers the edges too.
    ASSERT_EQ(t.n_halfedges(), t2.n_halfedges());
    ASSERT_EQ(t.n_nodes(), t2.n_nodes());
    // Counts differing elements, each at most once; doubles are compared exactly, since a repeat
    // run must match bit for bit in value.
    int differences = 0;
    for (int h = 0; h < t.n_halfedges(); ++h)
        differences += t.next(h) != t2.next(h) || t.to_node(h) != t2.to_node(h) || t.corner(h) != t2.corner(h) ||
                       t.boundary(h) != t2.boundary(h) || t.direction(h) != t2.direction(h);
    for (int e = 0; e < t.n_edges(); ++e)
        differences += t.length(e) != t2.length(e) || t.deleted(e) != t2.deleted(e);
    for (int n = 0; n < t.n_nodes(); ++n)
        differences += t.position(n) != t2.position(n);
    EXPECT_EQ(differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Meshes, MotorcycleGraphOnRelaxed,
                         ::testing::Values(Case {"fandisk", 0, 2, true}, Case {"fandisk", 2, 2, true},
                                           Case {"eight", 0, -2, true}, Case {"eight", 2, -2, true},
                                           Case {"mushroom", 0, 1, false}, Case {"mushroom", 2, 1, false}),
                         [](const auto& _info) {
                             // Gives names such as fandisk_mode2; gtest needs them unique, so a
                             // mesh and mode pair may appear only once.
                             return std::string(_info.param.mesh) + "_mode" + std::to_string(_info.param.mode);
                         });

} // namespace
} // namespace IGM
