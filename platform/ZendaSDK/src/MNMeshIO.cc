// Saving and loading MNMesh and Mesh as chunks. Load gives back exactly what Save wrote, indices included
// (a checker may have to see them); every count is checked against the bytes left before anything is
// allocated.
#include "ChunkHelpers.h"
#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"

#include <cstring>

using ZendaSDK::detail::ChunkReader;
using ZendaSDK::detail::ChunkWriter;

namespace {

// Chunk ids as they stand in saved files, one range for MNMesh and one for Mesh. Giving an id a
// new value would send chunks in existing files to the default branch of the loaders, where their
// contents are dropped without an error.
enum : std::uint16_t {
    kMNHeader = 0x0100,
    kMNVerts = 0x0110,
    kMNEdges = 0x0120,
    kMNFaces = 0x0130,
    kMNVEdge = 0x0140,
    kMNVFace = 0x0150,
    kMNMap = 0x0160,
    kMNNormals = 0x0170,
    kMNVData = 0x0180,

    kTriHeader = 0x0200,
    kTriVerts = 0x0210,
    kTriFaces = 0x0220,
    kTriSel = 0x0230,
    kTriMap = 0x0240,
    kTriNormals = 0x0250,
};

// Ceiling for counts read from a file, so that they fit in an int.
constexpr std::int64_t kIntMax = 0x7fffffff;
// Smallest saved size of one map channel (chunk header and its six numbers) and of one vertex data channel
// (type and count).
constexpr std::uint64_t kMapChunkBytes = 10 + 24;
constexpr std::uint64_t kVDataBytes = 8;

// Save fills these records from brace lists, by position, so a change of field order here must be
// matched there.
struct VertRec {
    float x, y, z;
    std::uint32_t flags;
};
// The indices are signed and pass through unchanged in both directions; Load does not test them
// against the vertex or face counts.
struct EdgeRec {
    std::int32_t v1, v2, f1, f2;
    std::uint32_t flags;
};
// The degree is kept apart from the three list lengths nv, ne and nd, so a face whose lists
// disagree with its degree still comes back as it was. The two 16-bit fields together fill four
// bytes, which keeps flags aligned without padding.
struct FaceRec {
    std::int32_t deg, nv, ne, nd;
    std::uint32_t smGroup;
    std::uint16_t material, pending;
    std::uint32_t flags;
};
struct ListRec {
    std::int32_t n;
};

// Writes a list of int tables: their counts, then all entries.
template <class List>
void writeTabs(ChunkWriter& w, const Tab<List>& tabs)
{
    // Tables {5, 7}, {} and {9} give the counts 2, 0, 1 and then the entries 5, 7, 9. The empty
    // table leaves no trace among the entries, so the counts are what lets readTabs split them
    // again.
    w.stream<std::int32_t>(tabs.Count(), [&](std::int64_t i, std::int32_t& out) { out = tabs[static_cast<int>(i)].Count(); });
    w.streamFlat(
        tabs, [](const List& l) { return l.Count(); },
        [](const List& l, std::vector<std::int32_t>& buf) { buf.insert(buf.end(), l.begin(), l.end()); });
}

// Works in two passes: the counts size the outer table and each inner list, then the entries are
// read straight into the lists. The first pass must be complete before the second, because
// readFlat needs the sum of all counts and lists that already have their size.
template <class List>
void readTabs(ChunkReader& r, Tab<List>& tabs)
{
    std::uint64_t total = 0;
    int n = r.streamIn<std::int32_t>([&](int count) { tabs.ZeroCount(), tabs.SetCount(count); },
                                     [&](int i, std::int32_t c) {
                                         // The count has to be accepted into the running total
                                         // before it is used as a size; a refused count leaves its
                                         // list alone.
                                         if (r.addEntries(total, c))
                                             tabs[i].SetCount(c);
                                     });
    r.readFlat(n, total, [&](int i) { return &tabs[i]; });
}

// Reads the chunks of one mesh: its header chunk first, then the others in any order; `handle` reads the
// body of one chunk (unknown ids are skipped by it). False on any error, recorded in the loader.
template <class Handle>
bool readMeshChunks(ILoad* iload, ChunkReader& r, std::uint16_t headerId, Handle handle)
{
    bool header = false;
    while (r.ok && iload->OpenChunk() == IO_OK) {
        std::uint16_t id = iload->CurChunkID();
        // The header branch of each loader builds the map table that later chunks index into, so
        // any other chunk arriving first ends the load.
        if (id != headerId && !header) {
            r.fail("mesh chunk before the mesh header");
            break;
        }
        handle(id);
        // The header counts as seen only if its body was read without error.
        header = header || (id == headerId && r.ok);
        // After a failure the chunk is left open; the loop condition then stops the reading.
        if (r.ok)
            iload->CloseChunk();
    }
    // A stream with no chunks at all ends up here too, so empty input is an error and not an empty
    // mesh.
    if (r.ok && !header)
        r.fail("no mesh header chunk");
    // The loader is asked as well, since it may hold an error that did not pass through r.
    return r.ok && !iload->HasError();
}

// The numbers that open a saved map channel: flags, counts, and the allocated sizes (-1: no array). The
// arrays must fit in the rest of the chunk.
struct MapHeader {
    // va and fa say how many elements follow in the chunk, while numv and numf are merely handed
    // back as saved. The two pairs are separate because an array may be allocated larger than the
    // part in use.
    DWORD flags = 0;
    int numv = 0, numf = 0, va = -1, fa = -1;
};

// Reads five of the six numbers that writeMapHeader puts out. The caller must already have taken
// the first one, the channel number, because it needs that to find the channel.
bool readMapHeader(ChunkReader& r, MapHeader& h, std::size_t vertexBytes, std::size_t faceBytes)
{
    h.flags = r.u32();
    h.numv = r.i32();
    h.numf = r.i32();
    h.va = r.i32();
    h.fa = r.i32();
    if (r.ok && (h.va < -1 || h.fa < -1))
        r.fail("bad map allocation size");
    // An absent array is stored as -1, which would turn into a huge unsigned number in the cast;
    // max makes it 0, so it asks for no bytes.
    return r.fits(static_cast<std::uint64_t>(std::max(h.va, 0)), vertexBytes) &&
           r.fits(static_cast<std::uint64_t>(std::max(h.fa, 0)), faceBytes);
}

// Six numbers of 4 bytes make the 24 in kMapChunkBytes. A field added here must also be added to
// readMapHeader, at the same position, and to that constant.
void writeMapHeader(ChunkWriter& w, int mp, DWORD flags, int numv, int numf, bool hasV, int va, bool hasF, int fa)
{
    w.i32(mp);
    w.u32(flags);
    w.i32(numv);
    w.i32(numf);
    // The pointer decides, not the size: without an array -1 is written whatever the allocation
    // count says.
    w.i32(hasV ? va : -1);
    w.i32(hasF ? fa : -1);
}

// The whole allocation is saved, not just the first numv and numf elements. Faces vary in length,
// so they go out as three tables: two faces with corners {0, 1, 2} and {2, 1, 3, 4} give the
// counts 3, 4 and the flat list 0, 1, 2, 2, 1, 3, 4, with the degrees in a table of their own.
void writeMNMap(ChunkWriter& w, int mp, const MNMap& m)
{
    w.begin(kMNMap);
    writeMapHeader(w, mp, m.flags, m.numv, m.numf, m.v != nullptr, m.VAlloc(), m.f != nullptr, m.FAlloc());
    if (m.v)
        w.bytes(m.v, static_cast<std::size_t>(m.VAlloc()) * sizeof(UVVert));
    if (m.f) {
        std::vector<std::int32_t> degs, counts, flat;
        for (int i = 0; i < m.FAlloc(); ++i) {
            degs.push_back(m.f[i].deg);
            counts.push_back(m.f[i].tv.Count());
            flat.insert(flat.end(), m.f[i].tv.begin(), m.f[i].tv.end());
        }
        w.vec(degs);
        w.vec(counts);
        w.vec(flat);
    }
    w.end();
}

bool readMNMap(ChunkReader& r, MNMesh& mesh)
{
    int mp = r.i32();
    if (!r.ok)
        return false;
    // Channel numbers are checked against the channel count read in the header (the map table exists).
    MNMap* m = mesh.M(mp);
    if (!m) {
        r.fail("map channel " + std::to_string(mp) + " outside the map table");
        return false;
    }
    MapHeader h;
    // A face has no fixed saved size, so the smallest one is used: 4 bytes for its degree and 4
    // for its corner count.
    if (!readMapHeader(r, h, sizeof(UVVert), 8))
        return false;
    const int va = h.va, fa = h.fa;
    m->ClearAndFree();
    m->AllocArrays(va, fa);
    if (va > 0)
        r.bytes(m->v, static_cast<std::size_t>(va) * sizeof(UVVert));
    // The test is >= 0 because writeMNMap writes the three tables whenever the array exists, even
    // with no faces in it; they have to be read to match.
    if (fa >= 0) {
        std::vector<std::int32_t> degs, counts, flat;
        r.vec(degs);
        r.vec(counts);
        r.vec(flat);
        if (r.ok && (degs.size() != static_cast<std::size_t>(fa) || counts.size() != degs.size()))
            r.fail("map face table sizes disagree");
        // The sum is 64 bits wide because the counts are signed 32-bit values, and three of them
        // near the maximum would already overflow 32 bits.
        std::uint64_t total = 0;
        for (std::int32_t c : counts)
            total += c < 0 ? (r.fail("negative map face size"), 0u) : static_cast<std::uint64_t>(c);
        // This equality is what keeps the copies below inside flat: the offset moves on by each
        // count and ends exactly at the end of the list.
        if (r.ok && total != flat.size())
            r.fail("map face sizes do not add up");
        if (!r.ok)
            return false;
        std::size_t at = 0;
        for (int i = 0; i < fa; ++i) {
            m->f[i].tv.SetCount(counts[static_cast<std::size_t>(i)]);
            // Empty faces skip the copy, since memcpy must not be given a null pointer even for
            // zero bytes. With counts 3 and 4, the second face copies from offset 3.
            if (counts[static_cast<std::size_t>(i)] > 0)
                std::memcpy(m->f[i].tv.begin(), flat.data() + at, static_cast<std::size_t>(counts[static_cast<std::size_t>(i)]) * 4);
            at += static_cast<std::size_t>(counts[static_cast<std::size_t>(i)]);
            m->f[i].deg = degs[static_cast<std::size_t>(i)];
        }
    }
    // A zero-length array written as allocated stays allocated-but-empty only in name: there is nothing
    // to allocate, so it reads back as absent.
    m->flags = h.flags;
    // The flags and counts are set last, so whatever ClearAndFree and AllocArrays do to them does
    // not survive.
    m->numv = h.numv;
    m->numf = h.numf;
    return r.ok;
}

// Shared by both mesh types. readNormalArrays must take the two parts in the same order, normals
// first and then the bits.
void writeNormalArrays(ChunkWriter& w, const Tab<Point3>& normals, const BitArray& explicitBits)
{
    w.vec(normals.Vector());
    w.bits(explicitBits);
}

bool readNormalArrays(ChunkReader& r, Tab<Point3>& normals, BitArray& explicitBits)
{
    r.vec(normals.Vector());
    r.bits(explicitBits);
    return r.ok;
}

} // namespace

// ---- MNMesh -----------------------------------------------------------------------------------------------

IOResult MNMesh::Save(ISave* isave) const
{
    if (!isave)
        return IO_ERROR;
    ChunkWriter w{isave};
    // Has to be the first chunk, as readMeshChunks refuses any other before it.
    w.begin(kMNHeader);
    w.u32(mFlags);
    w.i32(MNum());
    w.i32(VDNum());
    w.end();

    w.begin(kMNVerts);
    // Vertices are written in table order whatever their flags say, none left out, so the indices
    // held by edges and faces keep their meaning.
    w.stream<VertRec>(v.Count(), [&](std::int64_t i, VertRec& out) {
        const MNVert& x = v[static_cast<int>(i)];
        out = {x.p.x, x.p.y, x.p.z, x.flags};
    });
    w.end();

    w.begin(kMNEdges);
    w.stream<EdgeRec>(e.Count(), [&](std::int64_t i, EdgeRec& out) {
        const MNEdge& x = e[static_cast<int>(i)];
        out = {x.v1, x.v2, x.f1, x.f2, x.flags};
    });
    w.end();

    // Faces: a record each, then all corner vertices, edges and diagonals face after face.
    w.begin(kMNFaces);
    w.stream<FaceRec>(f.Count(), [&](std::int64_t i, FaceRec& out) {
        const MNFace& face = f[static_cast<int>(i)];
        out = {face.deg, face.vtx.Count(), face.edg.Count(), face.diag.Count(), face.smGroup, face.material,
               static_cast<std::uint16_t>(face.TriangulationPending()), face.flags};
    });
    w.streamFlat(
        f, [](const MNFace& face) { return face.vtx.Count() + face.edg.Count() + face.diag.Count(); },
        [](const MNFace& face, std::vector<std::int32_t>& buf) {
            // The order vertices, edges, diagonals is part of the format; Load relies on it when
            // it maps a list number to a member. A quad with 4, 4 and 2 entries adds 10 numbers to
            // the flat list.
            for (const MNFaceList* l : {&face.vtx, &face.edg, &face.diag})
                buf.insert(buf.end(), l->begin(), l->end());
        });
    w.end();

    w.begin(kMNVEdge);
    writeTabs(w, vedg);
    w.end();
    w.begin(kMNVFace);
    writeTabs(w, vfac);
    w.end();

    // Channels -2 and -1 exist beside the MNum() ordinary ones, so two map chunks are written even
    // when MNum() is 0.
    for (int mp = -2; mp < MNum(); ++mp)
        writeMNMap(w, mp, *M(mp));

    if (mNormals) {
        w.begin(kMNNormals);
        w.u32(mNormals->GetFlags());
        writeNormalArrays(w, mNormals->Normals(), mNormals->ExplicitBits());
        std::vector<std::int32_t> degs, idCounts, ids;
        std::vector<std::int32_t> specSizes;
        std::vector<std::uint64_t> specWords;
        for (const MNNormalFace& nf : mNormals->Faces()) {
            degs.push_back(nf.GetDegree());
            idCounts.push_back(nf.NormalIDs().Count());
            ids.insert(ids.end(), nf.NormalIDs().begin(), nf.NormalIDs().end());
            // The size in bits must be saved next to the words, which cannot tell it: 5 bits and
            // 60 bits both take one word.
            specSizes.push_back(nf.SpecifiedBits().GetSize());
            specWords.insert(specWords.end(), nf.SpecifiedBits().Words().begin(), nf.SpecifiedBits().Words().end());
        }
        w.vec(degs);
        w.vec(idCounts);
        w.vec(ids);
        w.vec(specSizes);
        w.vec(specWords);
        w.end();
    }

    if (VDNum() > 0) {
        w.begin(kMNVData);
        w.bits(mVDataSupport);
        for (int ch = 0; ch < VDNum(); ++ch) {
            w.i32(mVData[ch].type);
            w.vec(mVData[ch].data.Vector());
        }
        w.end();
    }
    // Write errors gather in w.ok and are reported once, here.
    return w.ok ? IO_OK : IO_ERROR;
}

IOResult MNMesh::Load(ILoad* iload)
{
    if (!iload)
        return IO_ERROR;
    // The old contents go before anything is read, so a failed load does not bring them back.
    ClearAndFree();
    ChunkReader r{iload};
    bool ok = readMeshChunks(iload, r, kMNHeader, [&](std::uint16_t id) {
        switch (id) {
        case kMNHeader: {
            mFlags = r.u32();
            int mnum = r.bounded(kIntMax, "map channel count");
            int vdnum = r.bounded(kIntMax, "vertex data channel count");
            // Every channel is saved with a chunk (or record) of its own, so the counts are bounded by the
            // file's size before the tables are made.
            if (r.ok && static_cast<std::uint64_t>(mnum) > iload->FileSize() / kMapChunkBytes)
                r.fail("map channel count exceeds the file");
            // At 8 bytes a channel, an 800-byte file can declare at most 100 of them; a larger
            // count fails before any table is made.
            if (r.ok && static_cast<std::uint64_t>(vdnum) > iload->FileSize() / kVDataBytes)
                r.fail("vertex data channel count exceeds the file");
            // These two calls make the tables that the map and vertex data branches look up
            // through M(mp) and VDNum().
            if (r.ok) {
                SetMapNum(mnum);
                setNumVData(vdnum);
            }
            break;
        }
        case kMNVerts:
            r.streamIn<VertRec>([&](int n) { v.SetCount(n); },
                                [&](int i, const VertRec& x) {
                                    v[i].p = Point3(x.x, x.y, x.z);
                                    v[i].flags = x.flags;
                                });
            break;
        case kMNEdges:
            r.streamIn<EdgeRec>([&](int n) { e.SetCount(n); },
                                [&](int i, const EdgeRec& x) {
                                    MNEdge& ed = e[i];
                                    ed.v1 = x.v1, ed.v2 = x.v2, ed.f1 = x.f1, ed.f2 = x.f2, ed.flags = x.flags;
                                });
            break;
        case kMNFaces: {
            std::uint64_t total = 0;
            int n = r.streamIn<FaceRec>([&](int count) { f.SetCount(count); },
                                        [&](int i, const FaceRec& x) {
                                            MNFace& face = f[i];
                                            face.deg = x.deg;
                                            face.smGroup = x.smGroup;
                                            face.material = x.material;
                                            face.flags = x.flags;
                                            face.SetTriangulationPending(x.pending != 0);
                                            // All three lengths must be accepted before any of the
                                            // lists is sized.
                                            if (r.addEntries(total, x.nv) && r.addEntries(total, x.ne) &&
                                                r.addEntries(total, x.nd)) {
                                                face.vtx.SetCount(x.nv);
                                                face.edg.SetCount(x.ne);
                                                face.diag.SetCount(x.nd);
                                            }
                                        });
            // Each face counts as three lists in a row. List 7, for example, belongs to face 7 / 3
            // = 2, and 7 % 3 = 1 picks its edges.
            r.readFlat(3 * n, total, [&](int i) {
                MNFace& face = f[i / 3];
                return i % 3 == 0 ? &face.vtx : (i % 3 == 1 ? &face.edg : &face.diag);
            });
            break;
        }
        case kMNVEdge:
            readTabs(r, vedg);
            break;
        case kMNVFace:
            readTabs(r, vfac);
            break;
        case kMNMap:
            readMNMap(r, *this);
            break;
        case kMNNormals: {
            // Must come first, as mNormals is dereferenced on the next line.
            SpecifyNormals();
            MNNormalSpec& ns = *mNormals;
            ns.SetFlag(r.u32());
            readNormalArrays(r, ns.Normals(), ns.ExplicitBits());
            std::vector<std::int32_t> degs, idCounts, ids, specSizes;
            std::vector<std::uint64_t> specWords;
            r.vec(degs);
            r.vec(idCounts);
            r.vec(ids);
            r.vec(specSizes);
            r.vec(specWords);
            if (r.ok && (idCounts.size() != degs.size() || specSizes.size() != degs.size()))
                r.fail("normal face table sizes disagree");
            std::uint64_t totalIds = 0, totalWords = 0;
            for (std::size_t i = 0; r.ok && i < degs.size(); ++i) {
                if (idCounts[i] < 0 || specSizes[i] < 0) {
                    r.fail("negative normal face size");
                    break;
                }
                totalIds += static_cast<std::uint64_t>(idCounts[i]);
                // Rounds up to whole 64-bit words: 0 bits need none, 64 need one and 65 need two.
                totalWords += (static_cast<std::uint64_t>(specSizes[i]) + 63) / 64;
            }
            if (r.ok && (totalIds != ids.size() || totalWords != specWords.size()))
                r.fail("normal face sizes do not add up");
            if (!r.ok)
                break;
            // Faces are made only now that the tables agree in length and their sums match, so the
            // loop below can index and copy without further range tests.
            ns.SetNumFaces(static_cast<int>(degs.size()));
            std::size_t atId = 0, atWord = 0;
            for (int i = 0; i < ns.GetNumFaces(); ++i) {
                MNNormalFace& nf = ns.Face(i);
                std::size_t k = static_cast<std::size_t>(i);
                nf.NormalIDs().SetCount(idCounts[k]);
                if (idCounts[k] > 0)
                    std::memcpy(nf.NormalIDs().begin(), ids.data() + atId, static_cast<std::size_t>(idCounts[k]) * 4);
                atId += static_cast<std::size_t>(idCounts[k]);
                nf.SpecifiedBits().SetSize(specSizes[k]);
                std::size_t words = (static_cast<std::size_t>(specSizes[k]) + 63) / 64;
                for (std::size_t wi = 0; wi < words; ++wi)
                    nf.SpecifiedBits().Words()[wi] = specWords[atWord + wi];
                // Bits above the size in the last word must be zero. For 70 bits there are two
                // words and 70 % 64 = 6, so the second word shifted right by 6 has to give 0. A
                // multiple of 64 fills its last word and is left out, because a shift by 0 would
                // reject every set bit.
                if (specSizes[k] % 64 != 0 && words > 0 && (specWords[atWord + words - 1] >> (specSizes[k] % 64)) != 0) {
                    r.fail("specified bits beyond a normal face's size");
                    break;
                }
                atWord += words;
                nf.SetDegreeField(degs[k]);
            }
            break;
        }
        case kMNVData: {
            BitArray support;
            r.bits(support);
            // One support bit belongs to each channel, and the channel count comes from the header
            // chunk.
            if (r.ok && support.GetSize() != VDNum())
                r.fail("vertex data support size disagrees with the channel count");
            for (int ch = 0; r.ok && ch < VDNum(); ++ch) {
                mVData[ch].type = r.i32();
                r.vec(mVData[ch].data.Vector());
            }
            if (r.ok)
                mVDataSupport = support;
            break;
        }
        default:
            break; // chunks of later versions are skipped
        }
    });
    // Chunks are read directly into the mesh, so an error can leave it half filled; clearing it
    // means the caller gets a complete mesh or an empty one.
    if (!ok) {
        ClearAndFree();
        return IO_ERROR;
    }
    return IO_OK;
}

// ---- Mesh -------------------------------------------------------------------------------------------------

IOResult Mesh::Save(ISave* isave) const
{
    if (!isave)
        return IO_ERROR;
    ChunkWriter w{isave};
    w.begin(kTriHeader);
    w.i32(getNumMaps());
    w.end();
    w.begin(kTriVerts);
    // Vertices and faces have a fixed layout here, so the arrays go out whole, without the
    // per-face tables that MNMesh needs.
    w.vec(verts.Vector());
    w.end();
    w.begin(kTriFaces);
    w.vec(faces.Vector());
    w.end();
    w.begin(kTriSel);
    w.bits(vertSel);
    w.bits(faceSel);
    w.end();
    // With 3 ordinary channels this writes five chunks, for -2 to 2, the same range that Load
    // accepts.
    for (int mp = -2; mp < getNumMaps(); ++mp) {
        const MeshMap& m = Map(mp);
        w.begin(kTriMap);
        writeMapHeader(w, mp, m.flags, m.vnum, m.fnum, m.tv != nullptr, m.VAlloc(), m.tf != nullptr, m.FAlloc());
        if (m.tv)
            w.bytes(m.tv, static_cast<std::size_t>(m.VAlloc()) * sizeof(UVVert));
        if (m.tf)
            w.bytes(m.tf, static_cast<std::size_t>(m.FAlloc()) * sizeof(TVFace));
        w.end();
    }
    if (mNormals) {
        w.begin(kTriNormals);
        w.u32(mNormals->GetFlags());
        writeNormalArrays(w, mNormals->Normals(), mNormals->ExplicitBits());
        w.vec(mNormals->Faces().Vector());
        w.end();
    }
    return w.ok ? IO_OK : IO_ERROR;
}

IOResult Mesh::Load(ILoad* iload)
{
    if (!iload)
        return IO_ERROR;
    *this = Mesh();
    // The channel table starts out empty and is set up by setNumMaps when the header chunk
    // arrives.
    mMaps.clear();
    ChunkReader r{iload};
    bool ok = readMeshChunks(iload, r, kTriHeader, [&](std::uint16_t id) {
        switch (id) {
        case kTriHeader: {
            int n = r.bounded(kIntMax, "map channel count");
            // At 34 bytes a map chunk, a 3400-byte file can declare at most 100 channels.
            if (r.ok && static_cast<std::uint64_t>(n) > iload->FileSize() / kMapChunkBytes)
                r.fail("map channel count exceeds the file");
            if (r.ok)
                setNumMaps(n, false);
            break;
        }
        case kTriVerts:
            r.vec(verts.Vector());
            break;
        case kTriFaces:
            r.vec(faces.Vector());
            break;
        case kTriSel:
            r.bits(vertSel);
            r.bits(faceSel);
            break;
        case kTriMap: {
            int mp = r.i32();
            if (r.ok && (mp < -2 || mp >= getNumMaps())) {
                r.fail("map channel " + std::to_string(mp) + " outside the map table");
                break;
            }
            MeshMap& m = Map(mp);
            MapHeader h;
            if (!readMapHeader(r, h, sizeof(UVVert), sizeof(TVFace)))
                break;
            const int va = h.va, fa = h.fa;
            m.Clear();
            m.AllocArrays(va, fa);
            if (va > 0)
                r.bytes(m.tv, static_cast<std::size_t>(va) * sizeof(UVVert));
            // TVFace has a fixed size, so the faces are read in one block. An array of length 0
            // was saved as no bytes, so there is nothing to read for it.
            if (fa > 0)
                r.bytes(m.tf, static_cast<std::size_t>(fa) * sizeof(TVFace));
            m.flags = h.flags, m.vnum = h.numv, m.fnum = h.numf;
            break;
        }
        case kTriNormals: {
            SpecifyNormals();
            mNormals->SetFlag(r.u32());
            readNormalArrays(r, mNormals->Normals(), mNormals->ExplicitBits());
            r.vec(mNormals->Faces().Vector());
            break;
        }
        default:
            break;
        }
    });
    // As in MNMesh::Load, a partly read mesh is not handed back; it is replaced by a default one.
    if (!ok) {
        *this = Mesh();
        return IO_ERROR;
    }
    return IO_OK;
}
