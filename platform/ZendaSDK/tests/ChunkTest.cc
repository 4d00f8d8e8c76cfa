// Chunk files: format, untrusted-input rules, and mesh Save / Load round trips.
#include "MeshFixtures.h"
#include "test_data.hh"

#include "ZendaSDK/ChunkIO.h"
#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "AllocationWatch.h"

namespace {

// Wraps the mesh in an outer chunk that loadMesh opens again. Its id becomes the first part of the
// path in error messages, as in 0x4d4e/0x0130.
std::vector<char> saveMesh(const MNMesh& m)
{
    auto s = ISave::ToMemory();
    s->BeginChunk(0x4D4E);
    EXPECT_EQ(m.Save(s.get()), IO_OK);
    s->EndChunk();
    EXPECT_EQ(s->Close(), IO_OK);
    return s->Buffer();
}

IOResult loadMesh(std::vector<char> bytes, MNMesh& m, std::string* error = nullptr)
{
    auto l = ILoad::FromMemory(std::move(bytes));
    IOResult r = l->OpenChunk();
    if (r == IO_OK)
        r = m.Load(l.get());
    if (r == IO_OK)
        r = l->CloseChunk();
    if (error)
        *error = l->ErrorText();
    // IO_END means that there was no chunk to open. For a caller who wanted a mesh that is a
    // failure too, so the tests need to tell only two results apart.
    return r == IO_END ? IO_ERROR : r;
}

// A loaded mesh with all kinds of data: UVs, colours, specified normals, vertex data, selection, materials,
// groups, dead elements, filled in and ordered.
void decorate(MNMesh& m)
{
    m.InitMap(0);
    m.InitMap(1);
    for (int i = 0; i < m.M(1)->numv; ++i)
        m.M(1)->v[i].z = float(i % 7);
    m.SetMapNum(3); // channel 2 dead
    for (int i = 0; i < m.FNum(); ++i) {
        m.f[i].material = MtlID(i % 5);
        m.f[i].smGroup = 1u << (i % 32);
        if (i % 11 == 0)
            m.f[i].SetFlag(MN_SEL);
    }
    m.OrderVerts();
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->CheckNormals();
    m.GetSpecifiedNormals()->Face(0).SpecifyNormalID(0, m.GetSpecifiedNormals()->NewNormal(Point3(0, 1, 0)));
    m.setVDataSupport(1);
    for (int i = 0; i < m.VNum(); ++i)
        m.GetVD(1)->data[i] = float(i) * 0.5f;
    m.v[1].SetFlag(MN_SEL);
    // The dead flags come last, so that ordering and normal specification above still work on a
    // fully live mesh.
    m.f[m.FNum() / 2].SetFlag(MN_DEAD);
    m.v[m.VNum() - 1].SetFlag(MN_DEAD);
}

TEST(ChunkFiles, NestedChunksReadBackWithIdsAndEnds)
{
    auto s = ISave::ToMemory();
    s->BeginChunk(1);
    int a = 42;
    ULONG n = 0;
    EXPECT_EQ(s->Write(&a, 4, &n), IO_OK);
    EXPECT_EQ(n, 4u);
    s->BeginChunk(2);
    s->WriteValue(3.5);
    s->EndChunk();
    s->EndChunk();
    s->BeginChunk(3);
    s->EndChunk();
    ASSERT_EQ(s->Close(), IO_OK);

    auto l = ILoad::FromMemory(s->Buffer());
    ASSERT_EQ(l->OpenChunk(), IO_OK);
    EXPECT_EQ(l->CurChunkID(), 1);
    int b = 0;
    EXPECT_EQ(l->Read(&b, 4, &n), IO_OK);
    EXPECT_EQ(b, 42);
    ASSERT_EQ(l->OpenChunk(), IO_OK);
    EXPECT_EQ(l->CurChunkID(), 2);
    double d = 0;
    EXPECT_EQ(l->ReadValue(d), IO_OK);
    EXPECT_EQ(d, 3.5);
    EXPECT_EQ(l->OpenChunk(), IO_END); // nothing nested in chunk 2
    EXPECT_EQ(l->CloseChunk(), IO_OK);
    EXPECT_EQ(l->OpenChunk(), IO_END);
    EXPECT_EQ(l->CloseChunk(), IO_OK);
    ASSERT_EQ(l->OpenChunk(), IO_OK);
    EXPECT_EQ(l->CurChunkID(), 3);
    // A read past the open chunk's end reads nothing and fails: a short field never loads as zero.
    int untouched = 7;
    EXPECT_EQ(l->Read(&untouched, 4, &n), IO_ERROR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(untouched, 7);
    // The id appears in the message as four hex digits, so chunk 3 is looked for as 0x0003.
    EXPECT_NE(l->ErrorText().find("0x0003"), std::string::npos) << l->ErrorText();
    EXPECT_NE(l->ErrorText().find("byte offset"), std::string::npos);
    l->CloseChunk();
    EXPECT_EQ(l->OpenChunk(), IO_END);
}

// Builds a file by hand: 8 bytes of magic, then the version with its lowest byte first, so 99 is
// written as 63 00 00 00 in hex. The body therefore starts at byte 12.
std::vector<char> chunkFile(std::initializer_list<unsigned char> body, std::uint32_t version = kChunkFormatVersion)
{
    std::vector<char> out = {'Z', 'N', 'D', 'C', 'H', 'U', 'N', 'K'};
    for (int i = 0; i < 4; ++i)
        out.push_back(char((version >> (8 * i)) & 0xff));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(ChunkFiles, BadHeadersAndLengthsGiveErrorsNamingTheChunk)
{
    struct Case {
        const char* name;
        std::vector<char> bytes;
        const char* expect;
    };
    // A chunk header in these bodies is 10 bytes: 2 for the id and 8 for the length, lowest byte
    // first. The third case is thus chunk 0x0010 claiming 255 bytes with none behind it. In the
    // fourth, the parent's 12 bytes are the child's header and two bytes of data.
    std::vector<Case> cases = {
        {"unknown version", chunkFile({}, 99), "unknown chunk file version 99"},
        {"wrong magic", std::vector<char>(20, 'x'), "wrong magic"},
        {"length past the file", chunkFile({0x10, 0, 0xff, 0, 0, 0, 0, 0, 0, 0}), "runs past its file"},
        // Chunk 0x20 holds 12 bytes; its child claims 100.
        {"length past the parent", chunkFile({0x20, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0x21, 0, 100, 0, 0, 0, 0, 0, 0, 0, 1, 2}),
         "runs past its parent"},
        {"truncated header", chunkFile({0x10, 0, 1}), "truncated chunk header"},
    };
    for (auto& c : cases) {
        auto l = ILoad::FromMemory(c.bytes);
        IOResult r = l->OpenChunk();
        // In the case of the bad child the parent opens normally, and only this second call
        // reaches the faulty length.
        if (r == IO_OK)
            r = l->OpenChunk();
        EXPECT_EQ(r, IO_ERROR) << c.name;
        EXPECT_NE(l->ErrorText().find(c.expect), std::string::npos) << c.name << ": " << l->ErrorText();
    }
    // Nesting past the limit.
    auto s = ISave::ToMemory();
    // Begins kMaxChunkDepth + 2 chunks, each inside the last, so the reader must refuse while
    // there is still a chunk to open.
    for (int i = 0; i <= kMaxChunkDepth + 1; ++i)
        s->BeginChunk(std::uint16_t(i));
    s->Close();
    auto l = ILoad::FromMemory(s->Buffer());
    IOResult r = IO_OK;
    int depth = 0;
    while ((r = l->OpenChunk()) == IO_OK)
        ++depth;
    EXPECT_EQ(r, IO_ERROR);
    EXPECT_EQ(depth, kMaxChunkDepth);
    EXPECT_NE(l->ErrorText().find("nested deeper"), std::string::npos);
}

TEST(ChunkFiles, AHugeCountInASmallChunkFailsWithoutAllocating)
{
    MNMesh m = fixtures::cube();
    std::vector<char> bytes = saveMesh(m);
    // Find the face chunk (id 0x0130) and set its face count to 2^31 - 1.
    std::size_t at = 0;
    // The search starts after the 12-byte file header. Besides the id it wants zeros in some upper
    // bytes of the length, which makes a chance match in other data less likely. The loop bound
    // leaves room for the 4 bytes of the count.
    for (std::size_t i = 12; i + 14 < bytes.size(); ++i)
        if (bytes[i] == 0x30 && bytes[i + 1] == 0x01 && bytes[i + 4] == 0 && bytes[i + 5] == 0 && bytes[i + 9] == 0) {
            // The count is the first field after the 10-byte chunk header.
            at = i + 10;
            break;
        }
    // Zero means that no face chunk was found; the search begins at 12, so a real hit is never
    // zero.
    ASSERT_NE(at, 0u);
    std::int32_t huge = 0x7fffffff;
    std::memcpy(bytes.data() + at, &huge, 4);
    MNMesh back;
    std::string error;
    allocwatch::start();
    IOResult r = loadMesh(bytes, back, &error);
    std::size_t largest = allocwatch::stop();
    EXPECT_EQ(r, IO_ERROR);
    EXPECT_NE(error.find("0x4d4e/0x0130"), std::string::npos) << error;
    // The largest block may be about the size of the file, for the copy of its bytes, with 4096 to
    // spare. Room for 2^31 - 1 faces would be far beyond that.
    EXPECT_LT(largest, bytes.size() + 4096);
    EXPECT_EQ(back.FNum(), 0);
}

TEST(ChunkFiles, EveryCutAndEveryByteChangeLoadsOrFailsCleanly)
{
    MNMesh m;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("cube_poly").string(), m));
    decorate(m);
    m.f[1].vtx[0] = 12345; // a corner index the checker exists to report comes back as it was
    std::vector<char> bytes = saveMesh(m);
    MNMesh back;
    ASSERT_EQ(loadMesh(bytes, back), IO_OK);
    EXPECT_TRUE(back == m);
    EXPECT_EQ(back.f[1].vtx[0], 12345);

    allocwatch::start();
    // Tries each proper prefix, from no bytes at all to one byte short. The same mesh is loaded
    // into again and again, so Load also has to cope with a target left over from an earlier
    // failure.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<char> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        std::string error;
        EXPECT_EQ(loadMesh(part, back, &error), IO_ERROR) << "cut at " << cut;
        if (cut != 12) { // the bare header is an empty, valid chunk file: no chunk to load
            EXPECT_NE(error.find("chunk path"), std::string::npos) << "cut at " << cut << ": " << error;
        }
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
        for (unsigned char x : {0x00, 0x01, 0x80, 0xff}) {
            std::vector<char> changed = bytes;
            // XOR with 0 would change nothing, so 0x55 takes its place and each byte gets four
            // real changes.
            changed[i] = static_cast<char>(static_cast<unsigned char>(changed[i]) ^ (x ? x : 0x55));
            IOResult r = loadMesh(changed, back);
            // Either result is right, since a changed coordinate still loads while a changed
            // length may not. What matters is that nothing crashes or returns a third code.
            EXPECT_TRUE(r == IO_OK || r == IO_ERROR);
            if (r == IO_OK) {
                // Whatever loaded must be safe to work on.
                MNMesh work = back;
                work.FillInMesh();
                work.OrderVerts();
                Mesh tri;
                work.OutToTri(tri);
                work.CollapseDeadStructs();
            }
        }
    // The watch spans both loops, so the limit covers the repair and conversion work on loaded
    // meshes as well as the loading.
    EXPECT_LT(allocwatch::stop(), 2 * bytes.size() + 65536);
}

class MeshRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(MeshRoundTrip, PolygonMeshSaveLoadIsEqualInEveryArray)
{
    MNMesh m;
    std::string error;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path(GetParam()).string(), m, &error)) << error;
    decorate(m);
    // The process id and mesh name keep test processes that run at the same time from writing to
    // each other's files.
    std::filesystem::path file = std::filesystem::temp_directory_path() / (std::string("zsdk_rt_") + std::to_string(::getpid()) + "_" + GetParam() + ".chk");
    {
        // The inner scope destroys the writer before the file is opened for reading.
        auto s = ISave::ToFile(file.string());
        ASSERT_TRUE(s->Ok());
        s->BeginChunk(0x4D4E);
        ASSERT_EQ(m.Save(s.get()), IO_OK);
        s->EndChunk();
        ASSERT_EQ(s->Close(), IO_OK);
    }
    auto l = ILoad::FromFile(file.string());
    ASSERT_EQ(l->OpenChunk(), IO_OK);
    MNMesh back;
    ASSERT_EQ(back.Load(l.get()), IO_OK) << l->ErrorText();
    EXPECT_TRUE(back == m);
    // The parent is a pointer and cannot come from the file; it must be the mesh loaded into, not
    // the one saved.
    EXPECT_EQ(back.GetSpecifiedNormals()->GetParent(), &back);
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, MeshRoundTrip,
                         ::testing::Values("bunny00", "fandisk", "mpi", "double-torus-example"));

TEST(ChunkFiles, TriangleMeshSaveLoadIsEqualInEveryArray)
{
    MNMesh poly;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("elephant").string(), poly));
    decorate(poly);
    Mesh tri;
    poly.OutToTri(tri);
    tri.faces[5].flags |= FACE_WORK;
    tri.faces[6].v[1] = 0xfffffff0u; // a bad corner index comes back as it was
    tri.Map(0).vnum = tri.Map(0).vnum + 3; // an inconsistent count too
    auto s = ISave::ToMemory();
    s->BeginChunk(0x5452);
    ASSERT_EQ(tri.Save(s.get()), IO_OK);
    s->EndChunk();
    // The buffer is read only after Close, as in the other tests here.
    s->Close();
    auto l = ILoad::FromMemory(s->Buffer());
    ASSERT_EQ(l->OpenChunk(), IO_OK);
    Mesh back;
    ASSERT_EQ(back.Load(l.get()), IO_OK) << l->ErrorText();
    EXPECT_TRUE(back == tri);
    EXPECT_EQ(back.faces[6].v[1], 0xfffffff0u);
    // As with polygon meshes, the loaded normals must point to their new owner.
    EXPECT_EQ(back.GetSpecifiedNormals()->GetParent(), &back);
}

} // namespace
