// The volume remesher on real meshes: closed and manifold output, volume within 2%, Hausdorff distance
// both ways within two voxels (CGAL), and refusals of bad input before any grid is built.
#include "cgal_ref.hh"
#include "test_data.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"
#include "ZendaSDK/MeshFiles.h"
#include "ZendaSDK/ZendaOpenVDBInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace {

using SMesh = cgal_ref::Surface;

// Fetches the volume remesher through the core interface lookup and runs it on meshes read from
// the test data. For each accepted case the input and the output both become CGAL surfaces, so
// that closedness, volume and the distances in both directions are judged by code other than the
// remesher's, with the distance limit scaled by the voxel size. The refusal test passes bad voxel
// sizes and damaged meshes, and compares the output mesh with a copy taken before the calls.
ZendaOpenVDBInterface* remesher()
{
    return static_cast<ZendaOpenVDBInterface*>(GetCOREInterface(ZENDA_OPENVDB_INTERFACE_ID));
}

// The ASSERT macros need a function that returns void, so a failed read is recorded with EXPECT
// and the mesh is returned all the same.
Mesh loadTriangles(const char* name)
{
    MNMesh m;
    EXPECT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path(name).string(), m));
    Mesh tri;
    m.OutToTri(tri);
    return tri;
}

// The triangle mesh as a CGAL surface mesh; false when the faces do not form a polygon mesh.
bool toSurfaceMesh(const Mesh& m, SMesh& sm)
{
    std::vector<cgal_ref::Point> points;
    for (const Point3& p : m.verts)
        points.push_back({p.x, p.y, p.z});
    std::vector<cgal_ref::Polygon> faces;
    for (const Face& f : m.faces)
        faces.push_back({f.v[0], f.v[1], f.v[2]});
    return sm.assign(points, faces);
}

// The length of the bounding box from corner to corner. It starts from the first vertex, so the
// mesh must have at least one.
double diagonal(const Mesh& m)
{
    Point3 lo = m.verts[0], hi = m.verts[0];
    for (const Point3& p : m.verts) {
        lo = Point3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Point3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    return double((hi - lo).Length());
}

class OpenVDBRemesh : public ::testing::TestWithParam<std::tuple<const char*, double>> {};

TEST_P(OpenVDBRemesh, ClosedManifoldWithTheVolumeAndWithinTwoVoxels)
{
    auto [name, fraction] = GetParam();
    ASSERT_NE(remesher(), nullptr);
    Mesh in = loadTriangles(name);
    SMesh source;
    ASSERT_TRUE(toSurfaceMesh(in, source));
    // The voxel follows the size of the model: a diagonal of 200 with the fraction 1/100 gives a
    // voxel of 2 and a distance limit of 4.
    const double voxel = diagonal(in) * fraction;
    int handle = -1;
    ASSERT_TRUE(remesher()->Setup(handle, float(voxel), 3.0f));
    Mesh out;
    ASSERT_TRUE(remesher()->Remesh(in, float(voxel), out, 0.0f, false));
    remesher()->Release(handle);
    ASSERT_GT(out.getNumFaces(), 0);
    SMesh result;
    ASSERT_TRUE(toSurfaceMesh(out, result)) << "not a polygon mesh";
    EXPECT_TRUE(result.is_closed());
    const double vIn = source.volume(), vOut = result.volume();
    // Checked apart from the ratio below, which would also be near 1 if both volumes were
    // negative.
    EXPECT_GT(vOut, 0.0);
    EXPECT_NEAR(vOut / vIn, 1.0, 0.02);
    // One direction is not enough: a stray piece of the result far from the source shows up only
    // in the distance back.
    const double there = cgal_ref::one_sided_hausdorff(source, result, 4.0 / (voxel * voxel));
    const double back = cgal_ref::one_sided_hausdorff(result, source, 4.0 / (voxel * voxel));
    EXPECT_LE(there, 2 * voxel);
    EXPECT_LE(back, 2 * voxel);
}

INSTANTIATE_TEST_SUITE_P(Meshes, OpenVDBRemesh,
                         ::testing::Combine(::testing::Values("sphere.off", "elephant.off", "fandisk.off", "bunny00.off"),
                                            ::testing::Values(1.0 / 100, 1.0 / 200)));

TEST(OpenVDBRemeshRefusal, BadVoxelSizesAndInputGiveFalseWithTheOutputUntouched)
{
    ASSERT_NE(remesher(), nullptr);
    Mesh in = loadTriangles("sphere.off");
    const double d = diagonal(in);
    Mesh out;
    // A single vertex makes the output differ from an empty mesh, so a refusal that cleared it
    // would be noticed.
    out.setNumVerts(1);
    const Mesh before = out;
    for (float voxel : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        float(1e-9 * d)}) {
        EXPECT_FALSE(remesher()->Remesh(in, voxel, out, 0.0f, false)) << voxel;
        EXPECT_TRUE(out == before);
    }
    Mesh empty;
    EXPECT_FALSE(remesher()->Remesh(empty, float(d / 50), out, 0.0f, false));
    Mesh bad = in;
    bad.verts[0].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(remesher()->Remesh(bad, float(d / 50), out, 0.0f, false));
    Mesh badIndex = in;
    // Valid indices end at getNumVerts() - 1, so this is the first one past the end.
    badIndex.faces[0].v[1] = static_cast<DWORD>(in.getNumVerts());
    EXPECT_FALSE(remesher()->Remesh(badIndex, float(d / 50), out, 0.0f, false));
    EXPECT_TRUE(out == before);
    // Starting at 7 proves that the refused Setup writes the -1 itself.
    int handle = 7;
    EXPECT_FALSE(remesher()->Setup(handle, 1.0f, 0.0f));
    EXPECT_EQ(handle, -1);
}

} // namespace
