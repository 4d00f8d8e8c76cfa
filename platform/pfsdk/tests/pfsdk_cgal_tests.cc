// The library against CGAL itself: face groups from fandisk's patches, and the remeshing against CGAL's
// isotropic_remeshing run with the same settings on the same input.
#include "pfsdk_cgal_support.hh"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/selection.h"

#include <gtest/gtest.h>

using namespace pfsdk_test;

namespace {

// The surface of a soup that must already be an oriented 2-manifold.
SurfaceMesh input_surface(const std::vector<Point>& points, const Soup& s)
{
    // EXPECT_TRUE rather than ASSERT_TRUE, as a fatal assertion cannot be used in a function that
    // returns a value: a soup that is no oriented 2-manifold marks the test failed and the surface
    // is still returned.
    SurfaceMesh sm;
    EXPECT_TRUE(surface(points, s.triangles, s.groups, sm));
    return sm;
}

// fandisk's patches: CGAL's connected components bounded by its sharp edges at 30 degrees.
std::vector<int> sharp_patches(const Soup& s)
{
    // The component numbers come back indexed by face. Faces are built in triangle order, so entry
    // i is the patch of triangle i and the list can serve directly as s.groups.
    const SurfaceMesh sm = input_surface(points_of(s), s);
    std::vector<int> groups;
    for (std::size_t patch : sm.sharp_components(30.0).component)
        groups.push_back(int(patch));
    return groups;
}

// Vertices minus edges plus faces. Remeshing changes the three counts but must not change this
// sum: a closed connected surface of genus g has 2 - 2g, and a border loop takes off one more, so
// a sphere gives 2 and a disc 1.
long euler(const SurfaceMesh& sm)
{
    return long(sm.number_of_vertices()) - long(sm.number_of_edges()) + long(sm.number_of_faces());
}

std::size_t border_loops(const SurfaceMesh& sm) { return sm.border_cycles(); }

double squared_distance(const Point& a, const Point& b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Sums over the edge list, where an interior edge counts once and not once per face. The surface
// needs at least one edge, since the sum is divided by their number.
double mean_edge(const SurfaceMesh& sm)
{
    const std::vector<Point> points = sm.points();
    double sum = 0.0;
    for (const cgal_ref::Edge& e : sm.edges())
        sum += std::sqrt(squared_distance(points[e.vertices[0]], points[e.vertices[1]]));
    return sum / double(sm.number_of_edges());
}

// Edges on an open border or between faces of different groups.
bool is_feature(const std::vector<int>& group, const cgal_ref::Edge& e)
{
    // A negative face index marks the side without a face. Both signs are tested before the groups
    // are looked up, because a negative index converted to size_t would read far outside the
    // vector.
    return e.faces[0] < 0 || e.faces[1] < 0 || group[std::size_t(e.faces[0])] != group[std::size_t(e.faces[1])];
}

struct RemeshCase
{
    const char* mesh;
    bool fandisk_patches; // groups = patches, sharp edges kept at 30 degrees
    bool hausdorff_bound; // at the mean length: a bound relative to the diagonal
    // Largest allowed Hausdorff distance as a share of the input's diagonal. It is read only when
    // hausdorff_bound is set and length_factor is 1.0, so the value is without effect in the other
    // cases.
    double diagonal_fraction;
    // Multiplies the soup's mean edge length to give the target length: 2.0 asks for edges twice
    // as long, hence roughly a quarter of the triangles.
    double length_factor;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case as "fandisk x2"
// instead of the struct's raw bytes.
void PrintTo(const RemeshCase& c, std::ostream* os) { *os << c.mesh << " x" << c.length_factor; }

class PfsdkRemeshAgainstCgal : public ::testing::TestWithParam<RemeshCase>
{
};

} // namespace

TEST(PfsdkCgalMakeMesh, KeepsFandiskTrianglesWithTheirPatchesAsGroups)
{
    Soup s = read_off("fandisk");
    s.groups = sharp_patches(s);
    // Patch numbers count from 0, so the largest plus one is the number of patches.
    EXPECT_EQ(*std::max_element(s.groups.begin(), s.groups.end()) + 1, 12);
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(s), mesh).ok());
    // Fatal, because the loop below uses the soup's indices as triangle ids and would ask for
    // triangles that do not exist if the counts differed.
    ASSERT_EQ(mesh->get_triangle_count(), s.triangles.size());
    EXPECT_EQ(mesh->get_vertex_count(), s.points.size());
    for (PFG::TRIANGLE_ID t = 0; t < s.triangles.size(); ++t) {
        PFG::VERTEX_ID v[3];
        ASSERT_TRUE(mesh->get_triangle(t, v));
        EXPECT_EQ((std::array<int, 3>{int(v[0]), int(v[1]), int(v[2])}), s.triangles[t]);
        // Starts at a value no patch has, so a lookup that leaves it untouched fails the
        // comparison.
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
    // Rounded to float once, here, and widened again for CGAL, so that both remeshers get exactly
    // the same length.
    const float target = float(mean_edge_length(s) * c.length_factor);
    const std::vector<Point> points = points_of(s);
    const SurfaceMesh input = input_surface(points, s);
    // The tolerances below are multiples of this, which keeps them independent of the units a mesh
    // is modelled in.
    const double diagonal = input.diagonal();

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
    // Only fandisk keeps sharp edges. The threshold on the next line is set in either case; the
    // CGAL options further down express the same choice by 30 or 0 degrees.
    ASSERT_TRUE(remesh.set_preserve_sharp_edges(c.fandisk_patches).ok());
    ASSERT_TRUE(remesh.set_sharp_threshold(30.0f).ok());
    ASSERT_TRUE(remesh.set_selection(selection).ok());
    PFG::PROGRESS_MONITOR monitor;
    const PFG::OUTCOME outcome = remesh.compute(&monitor);
    ASSERT_TRUE(outcome.ok()) << outcome.get_error_message();
    SurfaceMesh ours;
    // The remeshing worked in place, so the result is read from the same mesh. Without a valid
    // surface none of the measurements below would mean anything, hence the fatal assertion.
    ASSERT_TRUE(library_surface(*mesh, ours)) << "not an oriented 2-manifold";

    // CGAL with the same settings.
    SurfaceMesh reference = input_surface(points, s);
    // The reference was built anew from the soup because isotropic_remeshing overwrites its
    // surface, while both results are still to be measured against the untouched input.
    SurfaceMesh::RemeshOptions options;
    options.iterations = PFG::PFO_REMESH::ITERATION_COUNT;
    options.patches = true; // the groups, and fandisk's sharp edges kept
    options.sharp_degrees = c.fandisk_patches ? 30.0 : 0.0;
    reference.isotropic_remeshing(double(target), options);

    // Vertex positions and counts are free to differ from the input; the topology is not.
    EXPECT_EQ(euler(ours), euler(input));
    EXPECT_EQ(border_loops(ours), border_loops(input));
    EXPECT_NEAR(mean_edge(ours), mean_edge(reference), 0.05 * mean_edge(reference));
    const double ours_distance = hausdorff(ours, input, 30000);
    const double reference_distance = hausdorff(reference, input, 30000);
    std::printf("%s x%g: faces %zu (CGAL %zu), mean edge %g (CGAL %g), Hausdorff %g (CGAL %g) = %.4f of the diagonal\n",
                c.mesh, c.length_factor, std::size_t(ours.number_of_faces()), std::size_t(reference.number_of_faces()),
                mean_edge(ours), mean_edge(reference), ours_distance, reference_distance, ours_distance / diagonal);
    // The library may be a quarter worse than CGAL: a reference distance of 0.004 allows 0.005.
    // The tiny absolute term leaves room for rounding when the reference distance is close to
    // zero.
    EXPECT_LE(ours_distance, 1.25 * reference_distance + 1e-9 * diagonal)
        << "library " << ours_distance << ", CGAL " << reference_distance;
    if (c.hausdorff_bound && c.length_factor == 1.0) {
        EXPECT_LE(ours_distance, c.diagonal_fraction * diagonal);
    }

    // Vertices of open borders and group borders stay on the input's polylines.
    const std::vector<Point> input_points = input.points(), our_points = ours.points();
    const std::vector<int> input_groups = input.groups(), our_groups = ours.groups();
    std::vector<std::array<Point, 2>> polylines;
    for (const cgal_ref::Edge& e : input.edges())
        if (is_feature(input_groups, e))
            polylines.push_back({input_points[e.vertices[0]], input_points[e.vertices[1]]});
    // A closed mesh with a single group has no such edges, and then there is nothing to build a
    // tree from or to check.
    if (!polylines.empty()) {
        const cgal_ref::SegmentTree tree(polylines);
        std::size_t checked = 0;
        for (const cgal_ref::Edge& e : ours.edges()) {
            if (!is_feature(our_groups, e))
                continue;
            // A vertex shared by several feature edges is tested once per edge, so checked counts
            // edge ends and not distinct vertices.
            for (int k = 0; k < 2; ++k) {
                const Point& p = our_points[e.vertices[std::size_t(k)]];
                ASSERT_LE(std::sqrt(tree.squared_distance(p)), 1e-6 * diagonal)
                    << "border vertex off its polyline";
                ++checked;
            }
        }
        // Guards against passing for lack of work: a result that lost its borders and groups would
        // have skipped every edge above.
        EXPECT_GT(checked, 0u);
    }

    // Each triangle lies in the group of the input triangle under its centroid.
    std::vector<std::array<Point, 3>> triangles;
    for (const auto& t : s.triangles)
        triangles.push_back({points[std::size_t(t[0])], points[std::size_t(t[1])], points[std::size_t(t[2])]});
    // Built in the soup's triangle order, so the primitive index returned by a query is also the
    // index into s.groups.
    const cgal_ref::TriangleTree tree(triangles);
    const std::vector<cgal_ref::Polygon> our_faces = ours.faces();
    std::size_t wrong = 0;
    for (std::size_t f = 0; f < our_faces.size(); ++f) {
        // The corners from the face's halfedge h are target(h), target(next(h)), source(h); the centroid
        // sums them from source(h) on, as CGAL's centroid of (source, target, next target) does.
        const Point& a = our_points[our_faces[f][2]];
        const Point& b = our_points[our_faces[f][0]];
        const Point& d = our_points[our_faces[f][1]];
        const Point centroid{(a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3, (a[2] + b[2] + d[2]) / 3};
        const std::size_t nearest = tree.nearest(centroid).primitive;
        // A soup without groups is expected to come back with group 0 on its triangles.
        const int expected = s.groups.empty() ? 0 : s.groups[nearest];
        // Adds 1 for a mismatch. Counting gives one failure with a total instead of one message
        // per triangle.
        wrong += our_groups[f] != expected;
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
