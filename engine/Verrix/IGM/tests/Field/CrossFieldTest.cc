#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Field/PrincipalCurvatureFast.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <deque>

namespace IGM {
namespace {

using test::make_cube;
using test::mark_sharp_edges;

bool is_corner(const TriMesh& _m, VH _v, int _n)
{
    const Vec3 p = _m.point(_v);
    for (int k = 0; k < 3; ++k)
        if (p[k] != 0.0 && p[k] != _n)
            return false;
    return true;
}

// Whether every face is reachable from face 0 across non-cut edges whose period jump is 0.
bool zero_jump_tree_spans(const TriMesh& _m, const CrossField& _cf)
{
    std::vector<char> seen(_m.n_faces(), 0);
    std::deque<FH> queue {FH(0)};
    seen[0] = 1;
    size_t count = 1;
    while (!queue.empty()) {
        const FH f = queue.front();
        queue.pop_front();
        for (HH h : _m.fh_range(f)) {
            const EH e = _m.edge_handle(h);
            const FH g = _m.face_handle(_m.opposite_halfedge_handle(h));
            if (!g.is_valid() || seen[g.idx()] || _cf.cut_path(e) != 0 || _cf.frame_field().edge_pjump(e) != 0.0)
                continue;
            seen[g.idx()] = 1;
            ++count;
            queue.push_back(g);
        }
    }
    return count == _m.n_faces();
}

class CubeCrossField : public ::testing::TestWithParam<int>
{
};

TEST_P(CubeCrossField, FeatureAlignedFieldHasCornerSingularitiesOnly)
{
    constexpr int n = 8;
    TriMesh mesh = make_cube(n);
    mark_sharp_edges(mesh, 45.0);
    CrossField cf(mesh, 4.0);
    cf.set_feature_constraints();
    ASSERT_TRUE(cf.compute_mixed_integer(GetParam()));
    const FrameField& ff = cf.frame_field();

    for (EH e : mesh.edges())
        EXPECT_EQ(ff.edge_pjump(e), std::round(ff.edge_pjump(e))) << "edge " << e.idx();
    int corners = 0;
    for (VH v : mesh.vertices()) {
        const bool corner = is_corner(mesh, v, n);
        corners += corner;
        EXPECT_EQ(ff.stored_index(v), corner ? 1.0 : 0.0) << "vertex " << v.idx();
    }
    EXPECT_EQ(corners, 8);
    EXPECT_TRUE(ff.is_consistent());

    std::vector<double> before;
    for (VH v : mesh.vertices())
        before.push_back(ff.vertex_index(v));
    cf.compute_cut_graph();
    int cut_edges = 0;
    for (EH e : mesh.edges())
        cut_edges += cf.cut_path(e) == 2;
    EXPECT_GT(cut_edges, 0); // the eight singular corners must be joined
    cf.fix_tree_period_jumps();
    EXPECT_TRUE(zero_jump_tree_spans(mesh, cf));
    // The gauge change keeps the field: indices and consistency stay.
    for (VH v : mesh.vertices())
        EXPECT_NEAR(ff.vertex_index(v), before[v.idx()], 1e-9);
    EXPECT_TRUE(ff.is_consistent());
}

INSTANTIATE_TEST_SUITE_P(Kinds, CubeCrossField, ::testing::Values(int(CrossField::DIRECT), int(CrossField::ALIGNMENT_JUMPS), int(CrossField::AUTO)));

// Initial guess: every face angle 0, every period jump the best integer for it.
double initial_guess_energy(TriMesh& _mesh, CrossField& _cf)
{
    FrameField& ff = _cf.frame_field();
    ff.update_reference_angles();
    for (FH f : _mesh.faces())
        ff.theta(f) = 0.0;
    for (EH e : _mesh.edges())
        ff.edge_pjump(e) = std::round(-ff.edge_refangle(e) / M_PI_2);
    return _cf.smoothness_energy();
}

TEST(CrossFieldRealMesh, IndicesSumToFourTimesEulerCharacteristicAndEnergyDrops)
{
    for (const char* name : {"cow", "eight", "3torus"}) {
        SCOPED_TRACE(name);
        TriMesh mesh = test::load_mesh(name);
        ASSERT_GT(mesh.n_faces(), 0u);
        for (EH e : mesh.edges())
            ASSERT_TRUE(has_two_faces(mesh, e)) << "the mesh must be closed";
        CrossField cf(mesh, 4.0);
        const double e0 = initial_guess_energy(mesh, cf);
        cf.compute_mixed_integer(CrossField::DIRECT);
        int sum = 0;
        for (VH v : mesh.vertices())
            sum += int(cf.frame_field().stored_index(v));
        EXPECT_EQ(sum, 4 * test::euler_characteristic(mesh));
        EXPECT_LE(cf.smoothness_energy(), e0);
        for (EH e : mesh.edges())
            EXPECT_EQ(cf.frame_field().edge_pjump(e), std::round(cf.frame_field().edge_pjump(e)));
    }
}

// The field of a curvature-aligned mesh as the engine computes it: the mesh in the work frame (centred,
// 100 units across its bounding sphere), curvature directions with the engine's cone and sigma, trusted
// where the regularity 0.5 filter keeps them, then one aligned solve. Returns the singular vertices.
int curvature_aligned_singularities(TriMesh& _mesh, int _full_weight_faces)
{
    Vec3 lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    for (VH v : _mesh.vertices()) {
        lo.minimize(_mesh.point(v));
        hi.maximize(_mesh.point(v));
    }
    const Vec3 centre = 0.5 * (lo + hi);
    double radius = 0.0;
    for (VH v : _mesh.vertices())
        radius = std::max(radius, (_mesh.point(v) - centre).norm());
    for (VH v : _mesh.vertices())
        _mesh.set_point(v, (_mesh.point(v) - centre) * (50.0 / radius));
    PrincipalCurvatureFast curvature(_mesh);
    curvature.compute_adaptive_clusters(M_PI / 32.0, 8.0);
    for (FH f : _mesh.faces())
        _mesh.property(curvature.saliency(), f) = 1.0;
    curvature.filter(0.02, 0.45, -1.0, 1.0);
    CrossField cf(_mesh, 4.0);
    cf.full_weight_faces = _full_weight_faces;
    cf.max_corrective_solves = 0;
    cf.set_curvature_alignment();
    cf.compute_mixed_integer(CrossField::AUTO);
    int singular = 0;
    for (VH v : _mesh.vertices())
        singular += cf.frame_field().stored_index(v) != 0.0;
    return singular;
}

// Splitting every triangle into four keeps the surface; with per-face alignment weights the pull towards
// the curvature directions would grow fourfold against the smoothness and the field would follow their
// noise with many more singularities (and the map with many more quads than its target). Above
// full_weight_faces the weights are scaled so that the subdivided mesh aligns as the original does.
TEST(CrossFieldRealMesh, CurvatureAlignmentOfASubdividedSurfaceKeepsItsSingularities)
{
    TriMesh coarse = test::load_mesh("cow");
    TriMesh fine = test::subdivide(coarse);
    TriMesh fine_unscaled = fine;
    const int faces = int(coarse.n_faces());
    const int before = curvature_aligned_singularities(coarse, faces);
    const int after = curvature_aligned_singularities(fine, faces);
    const int unscaled = curvature_aligned_singularities(fine_unscaled, 0);
    EXPECT_LE(std::abs(after - before), before / 5) << before << " singularities before, " << after << " after";
    // Without the scaling the fault shows: the same surface gets far more singularities.
    EXPECT_GT(unscaled, before + before / 3) << before << " singularities before, " << unscaled << " unscaled";
}

} // namespace
} // namespace IGM
