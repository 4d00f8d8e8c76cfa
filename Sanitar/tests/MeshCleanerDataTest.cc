// The "Mesh Cleaner"'s per-node data: the chunk layout byte for byte, damaged chunks refused without
// allocations beyond the file, copies, resets, and the repair-pass loop.
#include "Sanitar/MeshCleanerData.h"
#include "Sanitar/RepairPasses.h"

#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The data's chunks inside one top-level chunk, as the host's local-data section holds them.
std::vector<char> Saved(const MeshCleanerData& data)
{
    // Save writes only the data's own chunks, so the chunk around them is opened and ended here.
    // The buffer is taken after Close, once the stream is finished.
    auto s = ISave::ToMemory();
    s->BeginChunk(0x5328);
    EXPECT_EQ(data.Save(s.get()), IO_OK);
    s->EndChunk();
    EXPECT_EQ(s->Close(), IO_OK);
    return s->Buffer();
}

IOResult Load(const std::vector<char>& bytes, MeshCleanerData& data)
{
    auto l = ILoad::FromMemory(bytes);
    // Input too short to hold the outer chunk fails here, before the data is touched. The outer
    // chunk is closed only after a good load, so a refusal comes back with the code that Load
    // itself gave.
    if (l->OpenChunk() != IO_OK)
        return IO_ERROR;
    IOResult r = data.Load(l.get());
    if (r == IO_OK)
        r = l->CloseChunk();
    return r;
}

// The payload of chunk id inside the section: its bytes.
std::vector<unsigned char> ChunkPayload(const std::vector<char>& bytes, std::uint16_t id)
{
    auto l = ILoad::FromMemory(bytes);
    EXPECT_EQ(l->OpenChunk(), IO_OK);
    // Walks the sibling chunks in file order until the id matches. A missing chunk and a chunk
    // without payload both give an empty vector.
    while (l->OpenChunk() == IO_OK) {
        if (l->CurChunkID() == id) {
            std::vector<unsigned char> p(static_cast<std::size_t>(l->BytesLeft()));
            EXPECT_EQ(l->ReadBytes(p.data(), p.size()), IO_OK);
            return p;
        }
        // A chunk with another id is closed unread, so that the next OpenChunk reaches its
        // sibling.
        l->CloseChunk();
    }
    return {};
}

// The three records differ in which fields leave their defaults: the first sets only a vertex, the
// second two faces and channel -1 in place of -1000, the third a face, channel 1 and the flag. A
// field saved in the wrong place therefore shows up.
MeshValidationResultList ThreeRecords()
{
    MeshValidationResult a = MeshValidationResult::Vertex(ErrorType::VertexNonManifold, 7);
    MeshValidationResult b = MeshValidationResult::Face(ErrorType::FaceSelfIntersect, 2);
    b.secondFaceIndex = 9;
    b.mapChannel = -1;
    MeshValidationResult c = MeshValidationResult::Face(ErrorType::MapFaceZeroArea, 4, 1);
    c.flag = true;
    return {a, b, c};
}

} // namespace

TEST(MeshCleanerData, ChunkOneIsFiveBytesWithoutRecordsAndEightyNineWithThree)
{
    MeshCleanerData empty;
    EXPECT_EQ(ChunkPayload(Saved(empty), MeshCleanerData::kChunkResults), (std::vector<unsigned char>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(ChunkPayload(Saved(empty), MeshCleanerData::kChunkPolyMesh).empty());

    MeshCleanerData data;
    data.CachePolyMesh(fixtures::cube());
    data.repaired = true;
    data.results = ThreeRecords();
    const std::vector<char> bytes = Saved(data);
    const std::vector<unsigned char> c1 = ChunkPayload(bytes, MeshCleanerData::kChunkResults);
    // One byte for the repaired mark, four for the record count and 28 for each record: 5 + 3 * 28
    // = 89.
    ASSERT_EQ(c1.size(), 89u);
    // Reads four bytes, lowest first, whatever the byte order of the machine. The top byte is
    // widened to unsigned before the shift, since 0xff << 24 does not fit a signed int; memcpy
    // then keeps the bits, so four 0xff bytes give -1.
    auto le = [&](std::size_t at) {
        std::int32_t v;
        std::uint32_t u = c1[at] | c1[at + 1] << 8 | c1[at + 2] << 16 | static_cast<std::uint32_t>(c1[at + 3]) << 24;
        std::memcpy(&v, &u, 4);
        return v;
    };
    EXPECT_EQ(c1[0], 1);
    EXPECT_EQ(le(1), 3);
    // Columns are error type, vertex, first face, second face, spare index and map channel, in
    // stored order.
    const std::int32_t expected[3][6] = {{513, 7, -1, -1, -1, -1000}, {773, -1, 2, 9, -1, -1}, {262, -1, 4, -1, -1, 1}};
    for (int r = 0; r < 3; ++r) {
        for (int f = 0; f < 6; ++f)
            EXPECT_EQ(le(5 + 28 * r + 4 * f), expected[r][f]) << r << " " << f;
        // The flag is byte 24 of a record and the three bytes after it must be zero. For the third
        // record, which starts at 5 + 56 = 61, the flag is at 85 and the zeros run from 86 to 88,
        // the end of the payload.
        EXPECT_EQ(c1[5 + 28 * r + 24], r == 2 ? 1 : 0);
        for (int p = 25; p < 28; ++p)
            EXPECT_EQ(c1[5 + 28 * r + p], 0);
    }
    EXPECT_FALSE(ChunkPayload(bytes, MeshCleanerData::kChunkPolyMesh).empty());
    EXPECT_TRUE(ChunkPayload(bytes, MeshCleanerData::kChunkTriMesh).empty());

    MeshCleanerData back;
    ASSERT_EQ(Load(bytes, back), IO_OK);
    EXPECT_TRUE(back.repaired);
    EXPECT_EQ(back.results, data.results);
    ASSERT_TRUE(back.polyMesh);
    EXPECT_EQ(*back.polyMesh, *data.polyMesh);
    EXPECT_FALSE(back.triMesh);
}

TEST(MeshCleanerData, DamagedChunksAreRefusedOrReadNeverBeyondTheFile)
{
    MeshCleanerData data;
    Mesh tri;
    fixtures::cube().OutToTri(tri);
    data.CacheTriMesh(tri);
    data.results = ThreeRecords();
    const std::vector<char> bytes = Saved(data);
    // Cut at every byte: refused, never a crash.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // A new object for every cut, so that records from an earlier load cannot count towards
        // this one.
        MeshCleanerData d;
        EXPECT_EQ(Load(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(n)), d), IO_ERROR) << n;
        // The bound leaves room for records read before the cut was met, but not for more than the
        // three that were saved.
        EXPECT_LE(d.results.size(), 3u);
    }
    // Every single-byte change: loaded or refused; a loaded list never holds more records than fit.
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (int delta : {1, 0x80}) {
            std::vector<char> changed = bytes;
            // Adding 1 alters the low bits and wraps 0xff to 0; adding 0x80 flips just the top
            // bit. In the highest byte of the record count this turns 3 into 0x80000003, far more
            // records than the file can hold.
            changed[at] = static_cast<char>(changed[at] + delta);
            MeshCleanerData d;
            IOResult r = Load(changed, d);
            // Both codes are accepted because some changes still leave a well-formed chunk, for
            // example one that merely alters a record's vertex index.
            EXPECT_TRUE(r == IO_OK || r == IO_ERROR);
            EXPECT_LE(d.results.size(), bytes.size() / MeshCleanerData::kRecordBytes) << at;
        }
}

TEST(MeshCleanerData, ChunkOneIsCheckedBeforeAnythingIsAllocated)
{
    struct Case {
        std::vector<unsigned char> payload;
        IOResult expected;
        std::size_t records;
    };
    // A complete payload for one record: byte 1 is the lowest byte of the count, and the repaired
    // mark and all record fields are zero.
    std::vector<unsigned char> one(5 + 28, 0);
    one[1] = 1;
    const std::vector<Case> cases = {
        {{0, 0xff, 0xff, 0xff, 0xff}, IO_ERROR, 0}, // N = 2^32 - 1 records in a five-byte chunk
        {{2, 0, 0, 0, 0}, IO_ERROR, 0},             // a repaired mark that is neither 0 nor 1
        {{1, 1, 0, 0, 0}, IO_ERROR, 0},             // one record announced, none there
        {{1, 0, 0, 0}, IO_ERROR, 0},                // shorter than the head
        {one, IO_OK, 1},
        {{1, 0, 0, 0, 0}, IO_OK, 0},
    };
    for (const Case& c : cases) {
        auto s = ISave::ToMemory();
        s->BeginChunk(0x5328);
        // The chunk is written by hand, because the payloads include ones that Save would not
        // produce.
        s->BeginChunk(MeshCleanerData::kChunkResults);
        s->WriteBytes(c.payload.data(), c.payload.size());
        s->EndChunk();
        s->EndChunk();
        s->Close();
        MeshCleanerData d;
        auto l = ILoad::FromMemory(s->Buffer());
        ASSERT_EQ(l->OpenChunk(), IO_OK);
        EXPECT_EQ(d.Load(l.get()), c.expected) << c.payload.size();
        // A refused payload must leave no records behind, even where the count announces some.
        EXPECT_EQ(d.results.size(), c.records);
        // The refusal has to be recorded on the stream as well as returned, and its text must name
        // the data it concerns.
        EXPECT_EQ(l->HasError(), c.expected == IO_ERROR);
        if (c.expected == IO_ERROR) {
            EXPECT_NE(l->ErrorText().find("Mesh Cleaner results"), std::string::npos) << l->ErrorText();
        }
    }
}

TEST(MeshCleanerData, CopiesKeepTheMarkRecordsAndCopyButNotThePolygonVersion)
{
    MeshCleanerData data;
    Mesh tri;
    fixtures::cube().OutToTri(tri);
    data.CacheTriMesh(tri);
    data.repaired = true;
    data.results = ThreeRecords();
    data.polyFromTri = std::make_unique<MNMesh>(fixtures::cube());
    // Clone hands back a bare base-class pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<LocalModData> copy(data.Clone());
    auto& c = static_cast<MeshCleanerData&>(*copy);
    EXPECT_TRUE(c.repaired);
    EXPECT_EQ(c.results, data.results);
    ASSERT_TRUE(c.triMesh);
    EXPECT_EQ(*c.triMesh, tri);
    EXPECT_FALSE(c.polyFromTri);
    // Reset runs on the original, which still holds a mesh copy, the mark, the records and the
    // polygon version, so each part of the next check starts out set.
    data.Reset();
    EXPECT_FALSE(data.HasCopy() || data.polyFromTri || data.repaired || !data.results.empty());
}

TEST(RepairPasses, SettledFindingsAreKeptOnceAndEmptyOnesEndAtOnce)
{
    const MeshValidationResultList same = ThreeRecords();
    struct Case {
        std::vector<MeshValidationResultList> passes;
        int runs;
        std::size_t records;
    };
    MeshValidationResultList other = same;
    // Vertex 8 instead of 7 is enough to make this list count as a different set of findings.
    other[0].vertexIndex = 8;
    const std::vector<Case> cases = {
        {{{}}, 1, 0},                        // clean: one pass, no records
        {{same, same}, 2, 3},                // the same findings twice: stop, first pass's records once
        {{same, other, other}, 3, 6},        // changed once, then settled
        {{same, {}}, 2, 3},                  // nothing left after the second pass
    };
    for (const Case& c : cases) {
        std::size_t next = 0;
        // The list starts with five stale records. The expected sizes come out only if the loop
        // empties it first.
        MeshValidationResultList acc(5, MeshValidationResult::Make(ErrorType::Unknown));
        // Each pass gets the next prepared list, and the last one again once they run out. A loop
        // that fails to stop in time thus shows as a wrong run count and not as a read past the
        // end. In the third case the third pass repeats the second and adds nothing, leaving 3 + 3
        // = 6 records.
        const int runs = RunRepairPasses([&](MeshValidationResultList& l) { l = c.passes[std::min(next++, c.passes.size() - 1)]; }, acc);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(acc.size(), c.records);
    }
    // Findings that never settle: 100 passes.
    int n = 0;
    MeshValidationResultList acc;
    // Every pass reports a new vertex index, so no two passes in a row match and only the upper
    // limit ends the loop. One record per pass makes 100.
    EXPECT_EQ(RunRepairPasses([&](MeshValidationResultList& l) { l = {MeshValidationResult::Vertex(ErrorType::Unknown, n++)}; }, acc),
              kMaxRepairPasses);
    EXPECT_EQ(acc.size(), 100u);
    // The spare index and the flag are not part of the fingerprint.
    MeshValidationResultList flagged = same;
    flagged[0].flag = true;
    flagged[1].spareIndex = 5;
    EXPECT_EQ(FingerprintRecords(flagged), FingerprintRecords(same));
    EXPECT_EQ(FingerprintRecords({}), 0u);
}
