// Scene chunks of the element data: layouts byte for byte, round trips, skipped and reordered chunks, and
// untrusted input (cuts, changed bytes, meshes naming entries outside their tables).
#include "ElementFixtures.h"
#include "RetopologyComponentData.h"
#include "RetopologyMeshCheck.h"

#include "test_data.hh"

#include <ZendaSDK/ChunkIO.h>
#include <ZendaSDK/MNMesh.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Saves element data to memory and loads it back, checking the bytes against streams put together
// chunk by chunk. Saved gives the bytes the data writes, Written gives the bytes a test spells out
// through Chunk and MeshChunk, and LoadFrom feeds either kind into a fresh data object. The layout
// tests pin the ids down, and the later tests use the same helpers to build reordered, damaged and
// shortened streams. For damaged input the rule is that loading reports IO_OK or IO_ERROR and that
// meshes kept afterwards index only inside their own tables.
MNMesh Triangle(float x)
{
    return element_fixtures::make({{x, 0.f, 0.f}, {x + 1.f, 0.f, 0.f}, {x, 1.f, 0.f}}, {{0, 1, 2}});
}

// Carries map channel 1 and specified normals besides its geometry, so a saved mesh has the tables
// that the refusal cases below damage.
MNMesh Tetrahedron(float x)
{
    std::vector<Point3> points;
    std::vector<std::vector<int>> faces;
    element_fixtures::addTetrahedron(points, faces, Point3(x, 0.f, 0.f));
    MNMesh m = element_fixtures::make(points, faces);
    m.InitMap(1);
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->CheckNormals();
    // Face 0 is wound to look down -z, so a normal along +z differs from the one its geometry
    // gives and has to come from the stream.
    m.GetSpecifiedNormals()->SetNormal(0, 0, Point3(0.f, 0.f, 1.f));
    return m;
}

std::vector<char> Saved(const RetopologyComponentData& data)
{
    auto save = ISave::ToMemory();
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(data.Save(save.get()), IO_OK);
    EXPECT_EQ(save->Close(), IO_OK);
    return save->Buffer();
}

// A stream written by hand: the layout the data must produce.
std::vector<char> Written(const std::function<void(ISave&)>& write)
{
    auto save = ISave::ToMemory();
    write(*save);
    EXPECT_EQ(save->Close(), IO_OK);
    return save->Buffer();
}

// Nesting comes from the callback, which runs between begin and end, so whatever it writes lands
// inside this chunk. The id is narrowed to 16 bits: 70000 would turn into 4464.
void Chunk(ISave& s, int id, const std::function<void()>& inside = {})
{
    s.BeginChunk(static_cast<std::uint16_t>(id));
    if (inside)
        inside();
    s.EndChunk();
}

// The body is whatever MNMesh::Save writes, so the comparisons fix the chunk ids and their
// nesting, not the mesh format itself.
void MeshChunk(ISave& s, int id, const MNMesh& mesh)
{
    Chunk(s, id, [&] { EXPECT_EQ(mesh.Save(&s), IO_OK); });
}

// The error text is read from the stream after the load, since the loader reports its reason there
// and returns only a result code.
IOResult LoadFrom(RetopologyComponentData& data, const std::vector<char>& bytes, std::string* error = nullptr)
{
    auto load = ILoad::FromMemory(bytes);
    const IOResult result = data.Load(load.get());
    if (error)
        *error = load->ErrorText();
    return result;
}

// In the expected streams, chunks 1 and 2 are the remeshed and retopologized levels, and the
// chunks inside them use the element index as id. Chunks 4 and 5 hold the whole meshes of those
// two levels and stand directly after their level.
TEST(RetopologyDataChunks, LayoutsByteForByte)
{
    {
        SCOPED_TRACE("empty data: two empty level chunks");
        RetopologyComponentData data;
        EXPECT_EQ(Saved(data), Written([](ISave& s) {
                      Chunk(s, 1);
                      Chunk(s, 2);
                  }));
        RetopologyComponentData loaded;
        EXPECT_EQ(LoadFrom(loaded, Saved(data)), IO_OK);
        EXPECT_EQ(loaded.GetElementCount(), 0);
        EXPECT_EQ(loaded.GetWholeMesh(2, true), nullptr);
    }
    {
        SCOPED_TRACE("elements 0 and 2 remeshed, element 1 retopologized; wholes not stored");
        RetopologyComponentData data;
        data.SetElementCount(3);
        data.SetElementMesh(1, 0, new MNMesh(Tetrahedron(0.f)));
        data.SetElementMesh(1, 2, new MNMesh(Triangle(2.f)));
        data.SetElementMesh(2, 1, new MNMesh(Tetrahedron(1.f)));
        // Both levels now have a whole mesh as well as element meshes, yet the stream expected
        // below has no chunk 4 or 5.
        data.MergeElementMeshes(1, false);
        data.MergeElementMeshes(2, false);
        EXPECT_EQ(Saved(data), Written([&](ISave& s) {
                      Chunk(s, 1, [&] {
                          MeshChunk(s, 0, *data.GetElementMesh(1, 0, false));
                          MeshChunk(s, 2, *data.GetElementMesh(1, 2, false));
                      });
                      Chunk(s, 2, [&] { MeshChunk(s, 1, *data.GetElementMesh(2, 1, false)); });
                  }));
        RetopologyComponentData loaded;
        ASSERT_EQ(LoadFrom(loaded, Saved(data)), IO_OK);
        // The highest stored index sets the count: element 2 in level 1 gives 2 + 1 = 3. Element 1
        // is absent from level 1 and must come back as null.
        ASSERT_EQ(loaded.GetElementCount(), 3);
        EXPECT_EQ(loaded.GetElementMesh(1, 1, false), nullptr);
        EXPECT_EQ(loaded.GetElementMesh(2, 0, false), nullptr);
        EXPECT_TRUE(*loaded.GetElementMesh(1, 0, false) == *data.GetElementMesh(1, 0, false));
        EXPECT_TRUE(*loaded.GetElementMesh(1, 2, false) == *data.GetElementMesh(1, 2, false));
        EXPECT_TRUE(*loaded.GetElementMesh(2, 1, false) == *data.GetElementMesh(2, 1, false));
        EXPECT_EQ(loaded.GetWholeMesh(1, false), nullptr);
    }
    {
        SCOPED_TRACE("whole-only levels");
        RetopologyComponentData data;
        data.SetInputMergedMesh(Tetrahedron(0.f), nullptr, Matrix3(), true, true, false);
        // Neither level has element meshes of its own, so the level chunks stay empty and the
        // whole meshes are what gets stored.
        data.MergeElementMeshes(1, true);
        data.MergeElementMeshes(2, true);
        EXPECT_EQ(Saved(data), Written([&](ISave& s) {
                      Chunk(s, 1);
                      MeshChunk(s, 4, *data.GetWholeMesh(1, false));
                      Chunk(s, 2);
                      MeshChunk(s, 5, *data.GetWholeMesh(2, false));
                  }));
        RetopologyComponentData loaded;
        ASSERT_EQ(LoadFrom(loaded, Saved(data)), IO_OK);
        EXPECT_EQ(loaded.GetElementCount(), 0);
        // The input level is not part of the stream, so after loading there is no whole mesh at
        // level 0.
        EXPECT_EQ(loaded.GetWholeMesh(0, false), nullptr);
        EXPECT_TRUE(*loaded.GetWholeMesh(1, false) == *data.GetWholeMesh(1, false));
        EXPECT_TRUE(*loaded.GetWholeMesh(2, false) == *data.GetWholeMesh(2, false));
    }
    {
        SCOPED_TRACE("70,000 elements: a level reaching past 16-bit ids is stored whole");
        RetopologyComponentData data;
        data.SetElementCount(70000);
        data.SetElementMesh(1, 0, new MNMesh(Triangle(0.f)));
        // Index 69999 is above 65535, the largest 16-bit id, so level 1 cannot be stored by
        // element. Level 2 ends exactly at 65535 and still can, which shows that the choice is
        // made for each level separately.
        data.SetElementMesh(1, 69999, new MNMesh(Triangle(5.f)));
        data.SetElementMesh(2, 0, new MNMesh(Triangle(1.f)));
        data.SetElementMesh(2, 65535, new MNMesh(Triangle(2.f)));
        const std::vector<char> bytes = Saved(data); // no whole mesh yet: merged for the save
        data.MergeElementMeshes(1, true);
        EXPECT_EQ(data.GetWholeMesh(1, false)->FNum(), 2);
        EXPECT_EQ(bytes, Written([&](ISave& s) {
                      Chunk(s, 1);
                      MeshChunk(s, 4, *data.GetWholeMesh(1, false));
                      Chunk(s, 2, [&] {
                          MeshChunk(s, 0, *data.GetElementMesh(2, 0, false));
                          MeshChunk(s, 65535, *data.GetElementMesh(2, 65535, false));
                      });
                  }));
        EXPECT_EQ(Saved(data), bytes); // the existing whole mesh is the same
        RetopologyComponentData loaded;
        ASSERT_EQ(LoadFrom(loaded, bytes), IO_OK);
        // The count comes from the highest id in the stream, 65535 + 1, not from the 70000 that
        // were saved. Level 1 came back as one whole mesh, so its element meshes are gone.
        EXPECT_EQ(loaded.GetElementCount(), 65536);
        EXPECT_TRUE(*loaded.GetWholeMesh(1, false) == *data.GetWholeMesh(1, false));
        EXPECT_EQ(loaded.GetElementMesh(1, 0, false), nullptr);
    }
}

TEST(RetopologyDataChunks, Bunny00LevelsRoundTripEqual)
{
    RetopologyComponentData data;
    data.SetInputMergedMesh(remesh_fixtures::load(testdata::mesh_path("bunny00").string()), nullptr, Matrix3(), true,
                            true, false);
    ASSERT_EQ(data.GetElementCount(), 1);
    MNMesh remeshed(*data.GetElementMesh(0, 0, false));
    remeshed.InitMap(1);
    // The local copies stay untouched for the comparison after loading. This one adds normals and
    // vertex data to the map channel it inherits, so the two levels differ in the tables they
    // store.
    MNMesh retopologized(remeshed);
    retopologized.SpecifyNormals();
    retopologized.GetSpecifiedNormals()->CheckNormals();
    retopologized.setVDataSupport(0, true);
    data.SetElementMesh(1, 0, new MNMesh(remeshed));
    data.SetElementMesh(2, 0, new MNMesh(retopologized));
    data.MergeElementMeshes(1, true);
    data.MergeElementMeshes(2, true);
    data.SetHardEdgeAngle(30.f);

    RetopologyComponentData loaded;
    // Neither this 45 nor the saved 30 degrees may survive: loading leaves the angle at pi, which
    // is 180 degrees.
    loaded.SetHardEdgeAngle(45.f);
    ASSERT_EQ(LoadFrom(loaded, Saved(data)), IO_OK);
    ASSERT_EQ(loaded.GetElementCount(), 1);
    EXPECT_TRUE(*loaded.GetElementMesh(1, 0, false) == remeshed);
    EXPECT_TRUE(*loaded.GetElementMesh(2, 0, false) == retopologized);
    EXPECT_EQ(loaded.GetElementMesh(0, 0, false), nullptr);
    EXPECT_FLOAT_EQ(loaded.GetHardEdgeAngle(), 3.1415927f);
    EXPECT_EQ(loaded.GetHardEdgeStatus(0), RetopologyComponentData::AllListsOutdated);
    EXPECT_TRUE(loaded.IsEditorInputStale(0));
}

TEST(RetopologyDataChunks, UnknownChunksAreSkippedAndChunksAreTakenInTheirOrder)
{
    const MNMesh a = Triangle(0.f), b = Tetrahedron(3.f);
    const std::vector<char> bytes = Written([&](ISave& s) {
        // The mesh chunk inside has id 9; if the unknown chunk were entered instead of skipped,
        // the element count could reach 10.
        Chunk(s, 0, [&] { MeshChunk(s, 9, a); });
        MeshChunk(s, 5, b); // a whole mesh before its level
        Chunk(s, 2, [&] {
            MeshChunk(s, 4, a);
            MeshChunk(s, 4, b); // a repeated id replaces
        });
        Chunk(s, 3);
        Chunk(s, 1, [&] { MeshChunk(s, 1, a); }); // a lower index does not shrink the count
        // The body is a bare value rather than chunks, so skipping must not depend on what an
        // unknown chunk contains.
        Chunk(s, 7, [&] { s.WriteValue(12345); });
    });
    RetopologyComponentData data;
    ASSERT_EQ(LoadFrom(data, bytes), IO_OK);
    // Index 4 in chunk 2 gives 4 + 1 = 5.
    ASSERT_EQ(data.GetElementCount(), 5);
    EXPECT_TRUE(*data.GetElementMesh(2, 4, false) == b);
    EXPECT_TRUE(*data.GetElementMesh(1, 1, false) == a);
    EXPECT_TRUE(*data.GetWholeMesh(2, false) == b);
    EXPECT_EQ(data.GetElementMesh(1, 4, false), nullptr);
}

// A mesh whose tables name entries outside them, as a crafted scene file could hold.
TEST(RetopologyDataChunks, AMeshNamingOutsideItsTablesIsRefusedWithItsLevelAndElement)
{
    struct Case {
        const char* name;
        std::function<void(MNMesh&)> spoil;
    };
    // The tetrahedron has 4 vertices and 4 faces, so an edge end or edge face of 4 is the first
    // value past the end. The map vertex case likewise uses the vertex count itself, which catches
    // a bound that is off by one.
    const Case cases[] = {
        {"corner", [](MNMesh& m) { m.f[1].vtx[2] = 40; }},
        {"negative corner", [](MNMesh& m) { m.f[0].vtx[0] = -7; }},
        {"side", [](MNMesh& m) { m.f[2].edg[1] = 1000; }},
        {"degree", [](MNMesh& m) { m.f[3].deg = 5; }},
        {"edge end", [](MNMesh& m) { m.e[0].v2 = 4; }},
        {"edge face", [](MNMesh& m) { m.e[1].f2 = 4; }},
        {"vertex fan", [](MNMesh& m) { m.vfac[0][0] = 9; }},
        {"map vertex", [](MNMesh& m) { m.M(1)->f[0].tv[1] = m.M(1)->numv; }},
        {"map face degree", [](MNMesh& m) { m.M(1)->f[2].deg = 4; }},
        {"normal id", [](MNMesh& m) { m.GetSpecifiedNormals()->Face(3).SetNormalID(0, 99); }},
        {"vertex data", [](MNMesh& m) {
             m.setVDataSupport(0, true);
             // Two entries for four vertices: the channel is present but too short to be indexed
             // by vertex.
             m.GetVD(0)->data.SetCount(2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MNMesh bad = Tetrahedron(0.f);
        std::string why;
        // The mesh has to pass before it is spoiled, otherwise the refusal below could have
        // another cause.
        ASSERT_TRUE(CheckMeshTables(bad, why)) << why;
        c.spoil(bad);
        EXPECT_FALSE(CheckMeshTables(bad, why));
        const MNMesh good = Tetrahedron(2.f);
        // The bad mesh comes last, after a good level and a good element in its own level, so the
        // test can see what remains of the earlier reads.
        const std::vector<char> bytes = Written([&](ISave& s) {
            Chunk(s, 1, [&] { MeshChunk(s, 0, good); });
            Chunk(s, 2, [&] {
                MeshChunk(s, 0, good);
                MeshChunk(s, 3, bad);
            });
        });
        RetopologyComponentData data;
        std::string error;
        EXPECT_EQ(LoadFrom(data, bytes, &error), IO_ERROR);
        // The message has to name both the level and the element index, here 3 and not the
        // position 1 within the chunk.
        EXPECT_NE(error.find("retopologized mesh of element 3"), std::string::npos) << error;
        // What was read before stays; the refused mesh is not kept.
        ASSERT_EQ(data.GetElementCount(), 1);
        // Element 0 of the same level was read before the failure. The count of 1 also shows that
        // the refused index 3 did not grow the data.
        EXPECT_NE(data.GetElementMesh(2, 0, false), nullptr);
    }
}

// Every index in a kept mesh names an entry of its table (written apart from the checker under test).
void ExpectIndicesInside(const MNMesh& m)
{
    for (int fi = 0; fi < m.FNum(); ++fi) {
        // Checked before the corners are read, because the loop runs to deg and could otherwise
        // leave the corner table.
        ASSERT_EQ(m.f[fi].vtx.Count(), m.f[fi].deg);
        for (int k = 0; k < m.f[fi].deg; ++k)
            ASSERT_TRUE(m.f[fi].vtx[k] >= 0 && m.f[fi].vtx[k] < m.VNum());
    }
    // Map channels start at -2, so the loop also covers the two below zero. Absent and dead
    // channels are passed over.
    for (int mp = -2; mp < m.MNum(); ++mp) {
        const MNMap* map = m.M(mp);
        if (!map || map->GetFlag(MN_DEAD))
            continue;
        // The face count must fit the allocation before any map face is touched.
        ASSERT_LE(map->numf, map->FAlloc());
        for (int fi = 0; fi < map->numf; ++fi)
            for (int k = 0; k < map->f[fi].tv.Count(); ++k)
                ASSERT_TRUE(map->f[fi].tv[k] >= 0 && map->f[fi].tv[k] < map->numv && map->numv <= map->VAlloc());
    }
    // A normal id of -1 is accepted besides the valid indices.
    if (const MNNormalSpec* n = m.GetSpecifiedNormals()) {
        for (int fi = 0; fi < n->GetNumFaces(); ++fi)
            for (int id : n->Face(fi).NormalIDs())
                ASSERT_TRUE(id >= -1 && id < n->GetNumNormals());
    }
}

TEST(RetopologyDataChunks, EveryCutAndSingleByteChangeLoadsOrFailsCleanly)
{
    RetopologyComponentData data;
    data.SetElementCount(3);
    data.SetElementMesh(1, 0, new MNMesh(Tetrahedron(0.f)));
    data.SetElementMesh(1, 2, new MNMesh(Tetrahedron(1.f)));
    data.SetElementMesh(2, 1, new MNMesh(Tetrahedron(2.f)));
    const std::vector<char> bytes = Saved(data);
    // Success and failure are both fine here. Whatever the data kept is then walked without
    // fallback, so each mesh is checked at the level that holds it.
    auto check = [](const std::vector<char>& variant) {
        RetopologyComponentData loaded;
        const IOResult result = LoadFrom(loaded, variant);
        ASSERT_TRUE(result == IO_OK || result == IO_ERROR);
        for (int level = 0; level < 3; ++level) {
            if (const MNMesh* whole = loaded.GetWholeMesh(level, false))
                ExpectIndicesInside(*whole);
            for (int e = 0; e < loaded.GetElementCount(); ++e)
                if (const MNMesh* mesh = loaded.GetElementMesh(level, e, false))
                    ExpectIndicesInside(*mesh);
        }
    };
    // Runs from the empty stream up to one byte short of the full one.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        check(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (unsigned char change : {0x01, 0x80, 0xFF}) {
            // XOR with a nonzero value always changes the byte: 0x05 becomes 0x04, 0x85 and 0xFA,
            // that is the lowest bit, the highest bit and all bits flipped.
            std::vector<char> variant = bytes;
            variant[at] = static_cast<char>(static_cast<unsigned char>(variant[at]) ^ change);
            check(variant);
            // A fatal assertion leaves only the function it is in, so without this test one
            // failure would be repeated for the remaining variants.
            if (HasFatalFailure())
                return;
        }
}

} // namespace
