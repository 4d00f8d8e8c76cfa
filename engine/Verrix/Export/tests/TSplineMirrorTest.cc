// The T-spline converter on mushroom halved through its axis and mirrored across two planes (its rim and
// the cut through the axis): four copies in one surface, mirror vertices creased like their originals, and
// the fitted surface still mirror-symmetric.
#include "TSplineMeshes.hh"

#include "HalvedMesh.hh"

#include <algorithm>

namespace {

using namespace Verrix::Export::TSplineUtils;
using kurvant::ChainLock;
using tspline_test::QuadMesh;

class TSplineMirrorTest : public kurvant_test::KernelTest {};

// Mushroom clipped by the plane x = 0, keeping x <= 0, as an open surface; made once.
const QuadMesh::Impl& halved_mushroom()
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("mushroom").c_str(), coords, triangles);
    std::vector<double> half;
    std::vector<unsigned> tris;
    mirror_test::halve_at_x0(coords, triangles, half, tris);
    return tspline_test::mirrored("mushroom halved", half, tris,
                                  {Verrix::Plane{{0, 0, -0.232019}, {0, 0, 1}}, Verrix::Plane{{0, 0, 0}, {1, 0, 0}}});
}

TEST_F(TSplineMirrorTest, TwoPlanesGiveFourCopiesCreasedAlikeAndASymmetricFit)
{
    const QuadMesh::Impl& quads = halved_mushroom();
    const QuadMesh::SymmetryBuild* b = quads.symmetry_build();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->mirrored(), std::vector<bool>({true, true}));
    kurvant::VersionTag version{};
    kurvant_currentBehaviorVersion(&version);
    {
        QuadMeshToTSpline converter(quads, 3, version);
        const QuadMeshToTSpline::Impl& c = converter.impl();
        const ChainLock lock(c.surface);
        EXPECT_EQ(kurvant_TSplineSurface_vertCount(lock.surface()), b->points().size() / 3);
        EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::FACE), 4 * uint32_t(quads.quad_number()));
        auto creased = [&](uint32_t _v) {
            return std::binary_search(c.crease_vertices.begin(), c.crease_vertices.end(), _v);
        };
        int copies = 0;
        for (uint32_t v = 0; v < b->sources().size(); ++v) {
            const int root = b->root(int(v));
            if (root == int(v))
                continue;
            ++copies;
            EXPECT_EQ(creased(v), creased(uint32_t(root))) << v;
            EXPECT_EQ(b->is_marked_vertex(int(v)), b->is_marked_vertex(root)) << v;
        }
        EXPECT_GT(copies, 2 * quads.vertex_number());
    }
    const auto mark = tspline_test::Report::instance().mark();
    {
        tspline_test::ChecksumLevel level(2);
        approximate(quads, -1, 2, -1, 2, 3, version);
    }
    EXPECT_EQ(tspline_test::Report::instance().lines("Export::TSpline::approximate-symmetry-build", mark),
              std::vector<std::string>{"    Export::TSpline::approximate-symmetry-build: 0"});
}

} // namespace
