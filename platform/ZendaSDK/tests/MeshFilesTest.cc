// Mesh files: reading the four formats, OBJ out, bad files.
#include "test_data.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks mesh reading and writing through real files on disk. Most tests put literal content in
// the temp directory with tempFile, load it with ReadMeshFile and compare counts, positions and
// face data; the OBJ tests also write the mesh, read it again and expect an equal one. The process
// id in the file name keeps test processes running side by side apart. Binary mode stores the
// bytes unchanged, and the unnamed stream closes at the end of its statement, so the file is
// complete before its path is returned. The caller removes it.
std::filesystem::path tempFile(const std::string& name, const std::string& content)
{
    std::filesystem::path p = std::filesystem::temp_directory_path() / ("zsdk_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

TEST(MeshFiles, OffPolygonsAreKeptAndColoursBecomeChannelZero)
{
    MNMesh m;
    std::string error;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("cube_poly").string(), m, &error)) << error;
    EXPECT_EQ(m.VNum(), 8);
    // A cube cut into triangles would have 12 faces; 7 faces on 8 vertices, with the non-triangle
    // flag set, show that polygons were not split.
    EXPECT_EQ(m.FNum(), 7);
    EXPECT_TRUE(m.GetFlag(MN_MESH_NONTRI));

    auto p = tempFile("c.off", "COFF\n# colours\n3 1 0\n0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n");
    // m still holds the cube, so this read also has to replace earlier content.
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(p.string(), m, &error)) << error;
    ASSERT_NE(m.M(0), nullptr);
    EXPECT_FALSE(m.M(0)->GetFlag(MN_DEAD));
    // Colour bytes are scaled from 0..255 to 0..1, so the second vertex's 0 255 0 becomes (0, 1,
    // 0).
    EXPECT_EQ(m.M(0)->v[1], Point3(0.0f, 1.0f, 0.0f));
    std::filesystem::remove(p);
}

TEST(MeshFiles, ObjReadWriteReadIsIdenticalWithUVs)
{
    auto p = tempFile("in.obj",
                      "# two faces\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0.5 0.25\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\n"
                      "f 1/1 2/2 3/3 4/4\nf 2/2 5/5 3/3\n");
    MNMesh a, b;
    std::string error;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(p.string(), a, &error)) << error;
    EXPECT_EQ(a.FNum(), 2);
    EXPECT_EQ(a.f[0].deg, 4);
    ASSERT_NE(a.M(1), nullptr);
    EXPECT_EQ(a.M(1)->numv, 5);
    // OBJ counts from 1 and the mesh from 0: the second face's middle corner, 5/5, becomes map
    // vertex 4.
    EXPECT_EQ(a.M(1)->f[1].tv[1], 4);
    auto q = std::filesystem::temp_directory_path() / ("zsdk_" + std::to_string(::getpid()) + "_out.obj");
    ASSERT_TRUE(ZendaSDK::WriteObjFile(q.string(), a, &error)) << error;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(q.string(), b, &error)) << error;
    EXPECT_TRUE(a == b);
    std::filesystem::remove(p);
    std::filesystem::remove(q);
}

TEST(MeshFiles, ObjMaterialIdsAndSmoothingGroupsRoundTrip)
{
    // Integer "usemtl" names are material ids, other names leave the id; "s off" clears the groups.
    auto p = tempFile("mat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                 "f 1 2 3\nusemtl 7\ns 5\nf 2 4 3\nusemtl wood\ns off\nf 1 3 4\n"
                                 "usemtl 65535\ns 4294967295\nf 1 2 4\nusemtl 70000\ns 1\nf 3 2 1\n");
    MNMesh a, b;
    std::string error;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(p.string(), a, &error)) << error;
    ASSERT_EQ(a.FNum(), 5);
    // Face by face: nothing set yet gives 0 and 0; then 7 and 5; "wood" keeps 7 while "s off"
    // gives 0; then 65535 with all 32 group bits; and 70000, being above 65535, is treated like a
    // name and keeps the previous id.
    const int material[] = {0, 7, 7, 65535, 65535};
    const DWORD groups[] = {0, 5, 0, 0xffffffffu, 1};
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(a.f[f].material, material[f]) << f;
        EXPECT_EQ(a.f[f].smGroup, groups[f]) << f;
    }
    auto q = std::filesystem::temp_directory_path() / ("zsdk_" + std::to_string(::getpid()) + "_mat_out.obj");
    ASSERT_TRUE(ZendaSDK::WriteObjFile(q.string(), a, &error)) << error;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(q.string(), b, &error)) << error;
    EXPECT_TRUE(a == b);
    std::filesystem::remove(p);
    std::filesystem::remove(q);
}

TEST(MeshFiles, RealMeshWriteReadIsExact)
{
    MNMesh a, b;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("mpi").string(), a));
    auto q = std::filesystem::temp_directory_path() / ("zsdk_" + std::to_string(::getpid()) + "_mpi.obj");
    ASSERT_TRUE(ZendaSDK::WriteObjFile(q.string(), a));
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(q.string(), b));
    EXPECT_TRUE(a == b); // positions written shortest-exact
    Mesh tri;
    // The same file read into a triangle Mesh is split on loading, so each polygon counts for its
    // degree minus 2.
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("mpi").string(), tri));
    int expected = 0;
    for (const MNFace& f : a.f)
        expected += f.deg - 2;
    EXPECT_EQ(tri.getNumFaces(), expected);
    std::filesystem::remove(q);
}

TEST(MeshFiles, PlyAndStlInBothEncodings)
{
    MNMesh m;
    std::string error;
    auto ascii = tempFile("a.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(ascii.string(), m, &error)) << error;
    EXPECT_EQ(m.FNum(), 1);
    EXPECT_EQ(m.f[0].deg, 4);

    std::string bin = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // The header is text, but the data after it is raw: 36 bytes of coordinates, one count byte
    // and 12 bytes of indices. The values are copied in the machine's own byte order, which must
    // be little-endian to match the header.
    float pts[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    bin.append(reinterpret_cast<const char*>(pts), sizeof pts);
    // The list count is declared uchar, so it is a single byte of value 3, not the digit '3'.
    bin += char(3);
    int idx[3] = {0, 1, 2};
    bin.append(reinterpret_cast<const char*>(idx), sizeof idx);
    auto binary = tempFile("b.ply", bin);
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(binary.string(), m, &error)) << error;
    EXPECT_EQ(m.P(1), Point3(1, 0, 0));

    // Two triangles sharing an edge: four distinct corners.
    auto stl = tempFile("a.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
                                 "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n");
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(stl.string(), m, &error)) << error;
    // STL has no shared vertices: the file lists 6 corners, with (0, 0, 0) and (1, 1, 0) given
    // twice. Merging equal positions leaves 4.
    EXPECT_EQ(m.VNum(), 4);
    EXPECT_EQ(m.FNum(), 2);
    // Binary STL is an 80-byte header, a 32-bit facet count, then 50 bytes per facet, here 134
    // bytes in all. The blank header also does not begin with "solid", the word that opens the
    // ASCII form.
    std::string sb(80, ' ');
    std::uint32_t n = 1;
    sb.append(reinterpret_cast<const char*>(&n), 4);
    // The normal comes first, then the three corners. These 48 bytes and the two attribute bytes
    // appended below make up one facet.
    float facet[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    sb.append(reinterpret_cast<const char*>(facet), sizeof facet);
    sb.append(2, '\0');
    auto stlb = tempFile("b.stl", sb);
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(stlb.string(), m, &error)) << error;
    EXPECT_EQ(m.FNum(), 1);
    for (auto& p : {ascii, binary, stl, stlb})
        std::filesystem::remove(p);
}

TEST(MeshFiles, BadFilesFailWithAMessage)
{
    struct Case {
        const char* name;
        std::string content;
        const char* expect;
    };
    // The ending in each name picks the reader, and expect is only a part of the message. The NUL
    // case passes its length, 16, because a string built from the bare literal would stop at the
    // NUL after 7 characters. The two "does not fit" cases announce more vertices than the file
    // has data for.
    std::vector<Case> cases = {
        {"a.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", "index 7 out of range"},
        {"b.off", "OFF\n2000000000 1 0\n0 0 0\n", "does not fit the file"},
        {"c.off", "OFF\n3 1 0\n0 0 0\n1 0 x\n0 1 0\n3 0 1 2\n", "bad number"},
        {"d.obj", "v 0 0 0\nf 1 2 3\n", "out of range"},
        {"e.obj", std::string("v 0 0 0\0v 1 1 1\n", 16), "NUL"},
        {"f.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n", "does not fit the file"},
        {"g.xyz", "nothing", "unknown mesh file ending"},
    };
    for (const Case& c : cases) {
        auto p = tempFile(c.name, c.content);
        MNMesh m;
        std::string error;
        EXPECT_FALSE(ZendaSDK::ReadMeshFile(p.string(), m, &error)) << c.name;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.name << ": " << error;
        // A failed read leaves the mesh empty, even when good data came before the error: a.off
        // has three valid vertices ahead of its bad index.
        EXPECT_EQ(m.VNum(), 0);
        std::filesystem::remove(p);
    }
}

} // namespace
