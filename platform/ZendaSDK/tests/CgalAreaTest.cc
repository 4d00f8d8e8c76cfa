// Face triangulations against CGAL's triangulate_face: the triangles of every face cover its area.
#include "MeshFixtures.h"
#include "cgal_ref.hh"
#include "test_data.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// CGAL's triangulation of one face, as a mesh of its own, summed.
double cgalArea(const MNMesh& m, int fi)
{
    std::vector<cgal_ref::Point> corners;
    const MNFace& face = m.f[fi];
    for (int k = 0; k < face.deg; ++k) {
        Point3 p = m.P(face.vtx[k]);
        corners.push_back({p.x, p.y, p.z});
    }
    return cgal_ref::triangulated_area(corners);
}

void compareAll(const MNMesh& m, const char* name)
{
    int compared = 0;
    for (int fi = 0; fi < m.FNum(); ++fi) {
        // A triangle has only one triangulation, so there is nothing to compare.
        if (m.f[fi].deg < 4)
            continue;
        double theirs = cgalArea(m, fi);
        // Faces for which the reference gives a negative area are left out of the comparison.
        if (theirs < 0)
            continue;
        double ours = fixtures::triangulatedArea(m, fi);
        EXPECT_NEAR(ours, theirs, 1e-6 * std::max(theirs, 1e-12) + 1e-9) << name << " face " << fi;
        // The unnormalised normal of a flat face is twice its area long: a unit square gives 2.
        // This checks the area by a route that needs no triangulation.
        EXPECT_NEAR(m.GetFaceNormal(fi).Length(), 2 * ours, 1e-5 * std::max(ours, 1e-12)) << name << " face " << fi;
        ++compared;
    }
    // Without this, a mesh whose faces were all skipped would pass.
    EXPECT_GT(compared, 0) << name;
}

TEST(CgalArea, RealPolygonMeshesMatchTriangulateFace)
{
    for (const char* name : {"mpi", "double-torus-example", "corner_poly", "cube_poly"}) {
        MNMesh m;
        ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path(name).string(), m)) << name;
        compareAll(m, name);
    }
}

TEST(CgalArea, NonConvexFixturesMatchTriangulateFace)
{
    MNMesh m;
    // An L, a comb and a star, each tilted out of the coordinate planes.
    auto add = [&](std::vector<std::pair<float, float>> outline) {
        std::vector<int> vv;
        // The map is linear, so each outline stays flat: (2, 1) becomes (2, 1.0, 0.6).
        for (auto [x, y] : outline)
            vv.push_back(m.NewVert(Point3(x, y * 0.8f + x * 0.1f, y * 0.6f)));
        m.NewFace(static_cast<int>(vv.size()), vv.data());
    };
    add({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    add({{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    std::vector<std::pair<float, float>> star;
    for (int k = 0; k < 10; ++k) {
        // Ten corners a tenth of a turn apart (0.6283185 radians), with radii alternating between
        // 1 and 0.4, make a five-pointed star.
        float r = k % 2 ? 0.4f : 1.0f, a = float(k) * 0.6283185f;
        star.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    add(star);
    // The vertices and faces were added by hand, so cached geometry is dropped before normals are
    // asked for.
    m.InvalidateGeomCache();
    compareAll(m, "fixtures");
}

} // namespace
