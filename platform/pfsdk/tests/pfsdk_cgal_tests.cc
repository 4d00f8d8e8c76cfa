// The library against CGAL itself: face groups from fandisk's patches, and the remeshing against CGAL's
// isotropic_remeshing run with the same settings on the same input.
#include "pfsdk_cgal_support.hh"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/selection.h"

#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>

#include <gtest/gtest.h>

using namespace pfsdk_test;

namespace {

// The surface of a soup that must already be an oriented 2-manifold.
SurfaceMesh input_surface(const std::vector<Point>& points, const Soup& s)
{
    SurfaceMesh sm;
    EXPECT_TRUE(surface(points, s.triangles, s.groups, sm));
    return sm;
}

// fandisk's patches: CGAL's connected components bounded by its sharp edges at 30 degrees.
std::vector<int> sharp_patches(const Soup& s)
{
    SurfaceMesh sm = input_surface(points_of(s), s);
    auto sharp = sm.add_property_map<EdgeIndex, bool>("e:sharp", false).first;
    PMP::detect_sharp_edges(sm, 30.0, sharp);
    auto patch = sm.add_property_map<FaceIndex, std::size_t>("f:patch", 0).first;
    PMP::connected_components(sm, patch, CGAL::parameters::edge_is_constrained_map(sharp));
    std::vector<int> groups;
    for (FaceIndex f : sm.faces())
        groups.push_back(int(patch[f]));
    return groups;
}

long euler(const SurfaceMesh& sm)
{
    return long(sm.number_of_vertices()) - long(sm.number_of_edges()) + long(sm.number_of_faces());
}

std::size_t border_loops(const SurfaceMesh& sm)
{
    std::vector<SurfaceMesh::Halfedge_index> cycles;
    PMP::extract_boundary_cycles(sm, std::back_inserter(cycles));
    return cycles.size();
}

double mean_edge(const SurfaceMesh& sm)
{
    double sum = 0.0;
    for (EdgeIndex e : sm.edges())
        sum += std::sqrt(CGAL::to_double(CGAL::squared_distance(sm.point(sm.vertex(e, 0)), sm.point(sm.vertex(e, 1)))));
    return sum / double(sm.number_of_edges());
}

// Edges on an open border or between faces of different groups.
bool is_feature(const SurfaceMesh& sm, EdgeIndex e)
{
    const auto group = sm.property_map<FaceIndex, int>("f:group").first;
    const auto h = sm.halfedge(e), o = sm.opposite(h);
    return sm.is_border(h) || sm.is_border(o) || group[sm.face(h)] != group[sm.face(o)];
}

struct RemeshCase
{
    const char* mesh;
    bool fandisk_patches; // groups = patches, sharp edges kept at 30 degrees
    bool hausdorff_bound; // at the mean length: a bound relative to the diagonal
    double diagonal_fraction;
    double length_factor;
};

void PrintTo(const RemeshCase& c, std::ostream* os) { *os << c.mesh << " x" << c.length_factor; }

class PfsdkRemeshAgainstCgal : public ::testing::TestWithParam<RemeshCase>
{
};

} // namespace

TEST(PfsdkCgalMakeMesh, KeepsFandiskTrianglesWithTheirPatchesAsGroups)
{
    Soup s = read_off("fandisk");
    s.groups = sharp_patches(s);
    EXPECT_EQ(*std::max_element(s.groups.begin(), s.groups.end()) + 1, 12);
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(s), mesh).ok());
    ASSERT_EQ(mesh->get_triangle_count(), s.triangles.size());
    EXPECT_EQ(mesh->get_vertex_count(), s.points.size());
    for (PFG::TRIANGLE_ID t = 0; t < s.triangles.size(); ++t) {
        PFG::VERTEX_ID v[3];
        ASSERT_TRUE(mesh->get_triangle(t, v));
        EXPECT_EQ((std::array<int, 3>{int(v[0]), int(v[1]), int(v[2])}), s.triangles[t]);
        int group = -1;
        mesh->get_triangle_group(t, group);
        EXPECT_EQ(group, s.groups[t]) << t;
    }
    EXPECT_EQ(mesh->get_groups().size(), 12u);
}

TEST_P(PfsdkRemeshAgainstCgal, MatchesCgalAndKeepsBordersAndGroups)
{
    const RemeshCase& c = GetParam();
    Soup s = read_off(c.mesh);
    if (c.fandisk_patches)
        s.groups = sharp_patches(s);
    const float target = float(mean_edge_length(s) * c.length_factor);
    const std::vector<Point> points = points_of(s);
    const SurfaceMesh input = input_surface(points, s);
    const CGAL::Bbox_3 box = PMP::bbox(input);
    const double diagonal = std::sqrt(CGAL::square(box.xmax() - box.xmin()) + CGAL::square(box.ymax() - box.ymin()) +
                                      CGAL::square(box.zmax() - box.zmin()));

    // The library.
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(s), mesh).ok());
    PFG::SELECTION* selection = nullptr;
    ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&context, mesh, selection).ok());
    ASSERT_TRUE(PFG::MODIFY::select_all_triangles(selection).ok());
    PFG::PFO_REMESH remesh(&context);
    ASSERT_TRUE(remesh.set_type(3).ok());
    ASSERT_TRUE(remesh.set_boundary_mode(2).ok());
    ASSERT_TRUE(remesh.set_face_group_mode(2).ok());
    ASSERT_TRUE(remesh.set_target_edge_length(target).ok());
    ASSERT_TRUE(remesh.set_preserve_sharp_edges(c.fandisk_patches).ok());
    ASSERT_TRUE(remesh.set_sharp_threshold(30.0f).ok());
    ASSERT_TRUE(remesh.set_selection(selection).ok());
    PFG::PROGRESS_MONITOR monitor;
    const PFG::OUTCOME outcome = remesh.compute(&monitor);
    ASSERT_TRUE(outcome.ok()) << outcome.get_error_message();
    SurfaceMesh ours;
    ASSERT_TRUE(library_surface(*mesh, ours)) << "not an oriented 2-manifold";

    // CGAL with the same settings.
    SurfaceMesh reference = input_surface(points, s);
    auto sharp = reference.add_property_map<EdgeIndex, bool>("e:sharp", false).first;
    if (c.fandisk_patches)
        PMP::detect_sharp_edges(reference, 30.0, sharp);
    PMP::isotropic_remeshing(faces(reference), double(target), reference,
                             CGAL::parameters::number_of_iterations(PFG::PFO_REMESH::ITERATION_COUNT)
                                 .face_patch_map(reference.property_map<FaceIndex, int>("f:group").first)
                                 .edge_is_constrained_map(sharp));

    EXPECT_EQ(euler(ours), euler(input));
    EXPECT_EQ(border_loops(ours), border_loops(input));
    EXPECT_NEAR(mean_edge(ours), mean_edge(reference), 0.05 * mean_edge(reference));
    const double ours_distance = hausdorff(ours, input, 30000);
    const double reference_distance = hausdorff(reference, input, 30000);
    std::printf("%s x%g: faces %zu (CGAL %zu), mean edge %g (CGAL %g), Hausdorff %g (CGAL %g) = %.4f of the diagonal\n",
                c.mesh, c.length_factor, std::size_t(ours.number_of_faces()), std::size_t(reference.number_of_faces()),
                mean_edge(ours), mean_edge(reference), ours_distance, reference_distance, ours_distance / diagonal);
    EXPECT_LE(ours_distance, 1.25 * reference_distance + 1e-9 * diagonal)
        << "library " << ours_distance << ", CGAL " << reference_distance;
    if (c.hausdorff_bound && c.length_factor == 1.0) {
        EXPECT_LE(ours_distance, c.diagonal_fraction * diagonal);
    }

    // Vertices of open borders and group borders stay on the input's polylines.
    using SegmentTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CGAL::AABB_segment_primitive<Kernel, std::vector<Kernel::Segment_3>::const_iterator>>>;
    std::vector<Kernel::Segment_3> polylines;
    for (EdgeIndex e : input.edges())
        if (is_feature(input, e))
            polylines.emplace_back(input.point(input.vertex(e, 0)), input.point(input.vertex(e, 1)));
    if (!polylines.empty()) {
        SegmentTree tree(polylines.cbegin(), polylines.cend());
        tree.accelerate_distance_queries();
        std::size_t checked = 0;
        for (EdgeIndex e : ours.edges()) {
            if (!is_feature(ours, e))
                continue;
            for (int k = 0; k < 2; ++k) {
                const Point& p = ours.point(ours.vertex(e, k));
                ASSERT_LE(std::sqrt(CGAL::to_double(tree.squared_distance(p))), 1e-6 * diagonal)
                    << "border vertex off its polyline";
                ++checked;
            }
        }
        EXPECT_GT(checked, 0u);
    }

    // Each triangle lies in the group of the input triangle under its centroid.
    using TriangleTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CGAL::AABB_triangle_primitive<Kernel, std::vector<Kernel::Triangle_3>::const_iterator>>>;
    std::vector<Kernel::Triangle_3> triangles;
    for (const auto& t : s.triangles)
        triangles.emplace_back(points[std::size_t(t[0])], points[std::size_t(t[1])], points[std::size_t(t[2])]);
    TriangleTree tree(triangles.cbegin(), triangles.cend());
    tree.accelerate_distance_queries();
    const auto group = ours.property_map<FaceIndex, int>("f:group").first;
    std::size_t wrong = 0;
    for (FaceIndex f : ours.faces()) {
        const auto h = ours.halfedge(f);
        const Point centroid = CGAL::centroid(ours.point(ours.source(h)), ours.point(ours.target(h)),
                                              ours.point(ours.target(ours.next(h))));
        const auto nearest = tree.closest_point_and_primitive(centroid).second;
        const int expected = s.groups.empty() ? 0 : s.groups[std::size_t(nearest - triangles.cbegin())];
        wrong += group[f] != expected;
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Meshes, PfsdkRemeshAgainstCgal,
                         ::testing::Values(RemeshCase{"fandisk", true, true, 0.005, 1.0},
                                           RemeshCase{"fandisk", true, true, 0.005, 2.0},
                                           RemeshCase{"bunny00", false, true, 0.005, 1.0},
                                           RemeshCase{"bunny00", false, true, 0.005, 2.0},
                                           // CGAL's own result on elephant at the mean length is 1.37% of
                                           // the diagonal away: compared with CGAL only.
                                           RemeshCase{"elephant", false, false, 0.0, 1.0},
                                           RemeshCase{"elephant", false, false, 0.0, 2.0},
                                           RemeshCase{"sphere", false, true, 0.005, 1.0},
                                           RemeshCase{"sphere", false, true, 0.005, 2.0},
                                           RemeshCase{"elephant-with-holes", false, false, 0.0, 1.0},
                                           RemeshCase{"elephant-with-holes", false, false, 0.0, 2.0}));
