#include "MeshShapes.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/IGM/Field/PrincipalCurvatureFast.hh"
#include "Verrix/Progress/Context.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr double ANGLE = 0.09817477042468103; // pi / 32

// Every result of every face, nine values a face, for comparisons bit for bit.
std::vector<double> result_values(const IGM::TriMesh& _m, const IGM::PrincipalCurvatureFast& _pc)
{
    std::vector<double> out;
    for (IGM::FH f : _m.faces()) {
        out.push_back(_m.property(_pc.min_curvature(), f));
        out.push_back(_m.property(_pc.max_curvature(), f));
        out.push_back(_pc.gauss_curvature(f));
        for (int k = 0; k < 3; ++k) {
            out.push_back(_m.property(_pc.min_direction(), f)[k]);
            out.push_back(_m.property(_pc.max_direction(), f)[k]);
        }
    }
    return out;
}

TEST(PrincipalCurvature, FlatPatchHasNoCurvature)
{
    IGM::TriMesh m = shapes::grid(6);
    IGM::PrincipalCurvatureFast pc(m);
    pc.compute_adaptive_clusters(ANGLE, 1.0);
    ASSERT_TRUE(pc.registered());
    for (IGM::FH f : m.faces()) {
        EXPECT_EQ(m.property(pc.max_curvature(), f), 0.0);
        EXPECT_EQ(m.property(pc.min_curvature(), f), 0.0);
        EXPECT_EQ(pc.gauss_curvature(f), 0.0);
    }
}

// On a finely meshed cylinder of radius r the larger curvature is about 1/r, the smaller about 0, and the
// direction of minimal curvature runs along the axis (away from the open ends).
TEST(PrincipalCurvature, CylinderCurvaturesAndAxisDirection)
{
    for (double r : {1.0, 4.0}) {
        IGM::TriMesh m = shapes::cylinder(r, 64, 60);
        IGM::PrincipalCurvatureFast pc(m);
        pc.compute_adaptive_clusters(ANGLE, 0.2 * r);
        const double height = m.point(IGM::VH(int(m.n_vertices()) - 1))[2];
        int checked = 0;
        for (IGM::FH f : m.faces()) {
            const double z = m.calc_face_centroid(f)[2];
            if (z < 0.3 * height || z > 0.7 * height)
                continue;
            ++checked;
            EXPECT_NEAR(std::fabs(m.property(pc.max_curvature(), f)) * r, 1.0, 0.05);
            EXPECT_NEAR(m.property(pc.min_curvature(), f) * r, 0.0, 0.05);
            const IGM::Vec3 d = m.property(pc.min_direction(), f);
            EXPECT_GT(std::fabs(d[2]), std::cos(2.0 * M_PI / 180.0));
            const IGM::Vec3 e = m.property(pc.max_direction(), f);
            EXPECT_NEAR(e.norm(), 1.0, 1e-9);
            EXPECT_NEAR(OpenMesh::dot(e, d), 0.0, 1e-9);
            EXPECT_NEAR(OpenMesh::dot(e, m.normal(f)), 0.0, 1e-9);
        }
        EXPECT_GT(checked, 0);
    }
}

// The estimate shares its loops out among threads; every face's results must be the same bits whatever
// the thread count. A cylinder with noisy vertices makes almost every vertex its own proxy and, with a
// wide sigma, each vertex's smoothing walk reaches dozens of them; a hidden vertex is skipped the same
// way by every loop.
TEST(PrincipalCurvature, SameBitsForAnyThreadCount)
{
    auto estimate = [](int _threads) {
        IGM::TriMesh m = shapes::cylinder(1.0, 96, 64);
        std::uint32_t x = 12345;
        for (IGM::VH v : m.vertices()) {
            IGM::Vec3 p = m.point(v);
            for (int k = 0; k < 3; ++k) {
                x = x * 214013u + 2531011u;
                p[k] += 0.004 * (double((x >> 16) & 0x7fff) / 32767.0 - 0.5);
            }
            m.set_point(v, p);
        }
        m.status(IGM::VH(1000)).set_hidden(true);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(_threads));
        IGM::PrincipalCurvatureFast pc(m);
        pc.compute_adaptive_clusters(ANGLE, 0.3);
        return result_values(m, pc);
    };
    const std::vector<double> one = estimate(1);
    // The noise must leave the field curved and varied, not flat.
    double spread = 0.0;
    for (std::size_t i = 0; i + 9 < one.size(); i += 9)
        spread = std::max(spread, std::fabs(one[i + 1] - one[1]));
    EXPECT_GT(spread, 0.01);
    for (int threads : {2, 3, 8}) {
        const std::vector<double> other = estimate(threads);
        ASSERT_EQ(other.size(), one.size());
        EXPECT_EQ(std::memcmp(other.data(), one.data(), one.size() * sizeof(double)), 0) << threads << " threads";
    }
}

// A hidden face is left out like a hole: whatever normal it happens to store, the estimate of every other
// face is the same bits (its normal is not brought up to date with the others, so reading it would make
// the result depend on stale memory).
TEST(PrincipalCurvature, AHiddenFaceIsLeftOut)
{
    auto estimate = [](const IGM::Vec3& _stale_normal) {
        IGM::TriMesh m = shapes::cylinder(1.0, 32, 24);
        const IGM::FH hidden(300);
        m.status(hidden).set_hidden(true);
        if (!m.has_face_normals())
            m.request_face_normals();
        m.set_normal(hidden, _stale_normal);
        IGM::PrincipalCurvatureFast pc(m);
        pc.compute_adaptive_clusters(ANGLE, 0.3);
        return result_values(m, pc);
    };
    const std::vector<double> a = estimate(IGM::Vec3(0.0, 0.0, 1.0));
    const std::vector<double> b = estimate(IGM::Vec3(1.0, 0.0, 0.0));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

// An estimate adds five properties (the Gaussian curvature is not stored); release removes them by name
// and the next estimate adds them again.
TEST(PrincipalCurvature, ReleaseRemovesTheProperties)
{
    IGM::TriMesh m = shapes::cylinder(1.0, 16, 6);
    IGM::PrincipalCurvatureFast pc(m);
    pc.compute_adaptive_clusters(ANGLE, 0.3);
    OpenMesh::FPropHandleT<double> h;
    ASSERT_TRUE(m.get_property_handle(h, "CurvSaliency"));
    EXPECT_FALSE(m.get_property_handle(h, "GaussCurv"));
    pc.release_properties();
    EXPECT_FALSE(pc.registered());
    for (const char* name : {"PropMinSCurv", "PropMaxSCurv", "GaussCurv", "CurvSaliency"})
        EXPECT_FALSE(m.get_property_handle(h, name)) << name;
    OpenMesh::FPropHandleT<IGM::Vec3> v;
    EXPECT_FALSE(m.get_property_handle(v, "PropMinCurv"));
    pc.compute_adaptive_clusters(ANGLE, 0.3);
    EXPECT_TRUE(m.get_property_handle(v, "PropMinCurv"));
}

// The results are freed only when an estimate over the unchanged mesh gives them again, and the rebuild
// gives them bit for bit; the saliency stays.
TEST(PrincipalCurvature, ResultsAreFreedOnlyOverTheSameMeshAndRebuiltBitForBit)
{
    struct Case
    {
        const char* name;
        std::function<void(IGM::TriMesh&)> change;
        bool freed;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](IGM::TriMesh&) {}, true},
        {"a feature bit set", [](IGM::TriMesh& _m) { _m.status(IGM::VH(3)).set_feature(true); }, true},
        {"a point moved", [](IGM::TriMesh& _m) { _m.point(IGM::VH(20))[0] += 1e-9; }, false},
        {"a hidden face", [](IGM::TriMesh& _m) { _m.status(IGM::FH(7)).set_hidden(true); }, false},
        {"face normals of another formula",
         [](IGM::TriMesh& _m) { _m.set_normal(IGM::FH(4), -_m.normal(IGM::FH(4))); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IGM::TriMesh m = shapes::cylinder(1.0, 16, 6);
        IGM::PrincipalCurvatureFast pc(m);
        pc.compute_adaptive_clusters(ANGLE, 0.3);
        for (IGM::FH f : m.faces())
            m.property(pc.saliency(), f) = 0.5 * (f.idx() % 3);
        const std::vector<double> before = result_values(m, pc);
        c.change(m);
        std::vector<double> saliency;
        for (IGM::FH f : m.all_faces())
            saliency.push_back(m.property(pc.saliency(), f));

        EXPECT_EQ(pc.release_results(), c.freed);
        EXPECT_EQ(m.property(pc.min_direction()).data_vector().empty(), c.freed);
        EXPECT_EQ(m.property(pc.max_curvature()).data_vector().empty(), c.freed);
        EXPECT_FALSE(pc.release_results()); // freed once at most
        pc.rebuild_results();
        if (c.freed) {
            const std::vector<double> after = result_values(m, pc);
            ASSERT_EQ(after.size(), before.size());
            EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(double)), 0);
        }
        for (IGM::FH f : m.all_faces())
            EXPECT_EQ(m.property(pc.saliency(), f), saliency[std::size_t(f.idx())]);
    }
}

// A host's abort that ends the rebuild of freed results leaves them freed, so that the next rebuild
// computes them in full, bit for bit.
TEST(PrincipalCurvature, ARebuildEndedByAnAbortIsDoneByTheNextOne)
{
    IGM::TriMesh m = shapes::cylinder(1.0, 16, 6);
    IGM::PrincipalCurvatureFast pc(m);
    pc.compute_adaptive_clusters(ANGLE, 0.3);
    const std::vector<double> before = result_values(m, pc);
    ASSERT_TRUE(pc.release_results());

    Progress::Context& c = Progress::context();
    Verrix::Outcome aborted;
    Verrix::guarded_call(aborted, [&] {
        c.state = Progress::ABORT_REQUESTED;
        pc.rebuild_results();
    }, "impl_->compute()");
    c.state = Progress::RUNNING;
    EXPECT_EQ(aborted.error_index(), 2);

    pc.rebuild_results();
    const std::vector<double> after = result_values(m, pc);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(double)), 0);
}

// Trusted regions that touch an open boundary lose their directions unless that boundary is a feature.
TEST(CurvatureSaliency, BoundaryFloodUnlessFeature)
{
    for (bool feature : {false, true}) {
        IGM::TriMesh m = shapes::cylinder(1.0, 32, 20);
        for (IGM::EH e : m.edges())
            if (feature && m.is_boundary(e))
                m.status(e).set_feature(true);
        IGM::PrincipalCurvatureFast pc(m);
        pc.compute_adaptive_clusters(ANGLE, 0.2);
        pc.filter(0.0, 0.0, -1.0, 1.0);
        int trusted = 0;
        for (IGM::FH f : m.faces())
            trusted += m.property(pc.saliency(), f) > 0.0;
        EXPECT_EQ(trusted, feature ? int(m.n_faces()) : 0) << feature;
    }
}

// Per-face tests on values written by hand on a closed mesh (no boundary to flood from).
TEST(CurvatureSaliency, MagnitudeAndAnisotropyTests)
{
    IGM::TriMesh m;
    IGM::make_status(m);
    const IGM::VH a = m.add_vertex({0, 0, 0}), b = m.add_vertex({1, 0, 0}), c = m.add_vertex({0, 1, 0}),
                  d = m.add_vertex({0, 0, 1});
    m.add_face(a, c, b);
    m.add_face(a, b, d);
    m.add_face(b, c, d);
    m.add_face(c, a, d);
    IGM::PrincipalCurvatureFast pc(m);

    // Before any estimate the filter does nothing.
    pc.filter(0.0, 0.0, -1.0, 1.0);
    EXPECT_FALSE(pc.registered());

    pc.request_properties();
    struct Case
    {
        const char* what;
        double max, min, magnitude_min, anisotropy_min; // the Gaussian curvature is max x min
        double saliency;
    };
    const Case cases[] = {
        {"magnitude equal to the threshold passes", 0.5, 0.0, 0.5, 0.0, 1.0},
        {"magnitude below the threshold", 0.4, 0.0, 0.5, 0.0, 0.0},
        {"saddle with equal magnitudes", 1.0, -1.0, 0.0, 0.9, 1.0},
        {"umbilic elliptic", 1.0, 1.0, 0.0, 0.1, 0.0},
        {"flat, anisotropy 0 required", 0.0, 0.0, 0.0, 0.0, 1.0},
        {"flat, anisotropy required", 0.0, 0.0, 0.0, 0.1, 0.0},
        {"anisotropic elliptic", 1.0, 0.2, 0.0, 0.7, 1.0},
    };
    for (const Case& k : cases) {
        for (IGM::FH f : m.faces()) {
            m.property(pc.max_curvature(), f) = k.max;
            m.property(pc.min_curvature(), f) = k.min;
            m.property(pc.min_direction(), f) = m.calc_face_normal(f) % IGM::Vec3(0.3, 0.5, 0.7);
        }
        pc.filter(k.magnitude_min, k.anisotropy_min, -1.0, 1.0);
        for (IGM::FH f : m.faces())
            EXPECT_EQ(m.property(pc.saliency(), f), k.saliency) << k.what;
    }

    // A direction along the face normal is cleared by a normal_max below 1.
    for (IGM::FH f : m.faces())
        m.property(pc.min_direction(), f) = m.calc_face_normal(f);
    pc.filter(0.0, 0.0, -1.0, 0.5);
    for (IGM::FH f : m.faces())
        EXPECT_EQ(m.property(pc.saliency(), f), 0.0);
}

} // namespace
