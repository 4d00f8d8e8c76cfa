/*
 * Checks a triangle mesh and, when detectOnly is false, repairs it, appending its findings to a
 * record list. The two drivers at the end fix the order of the checks. The checks share the work
 * flag on each face: a face found degenerate or with a corner out of range is flagged, several
 * later tests skip it, and repair deletes it. The per-face tests are small function objects run
 * through RunRecordReduction, and repairs that reach beyond one face are done afterwards from the
 * records. The drivers clear the flags early, since flags left from elsewhere would hide faces.
 */
#include "Sanitar/TriMeshChecks.h"

#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshNonManifold.h"
#include "Sanitar/RecordReduce.h"
#include "Sanitar/SelfIntersections.h"
#include "Sanitar/SpinLock.h"

#include <ZendaSDK/RemediateNonManifoldGeometry.h>

#include <tbb/parallel_for.h>

#include <cmath>
#include <functional>
#include <memory>

using PolyMeshCheck::Finite;

namespace {
const float kAreaThreshold = 1.4210855e-14f; // 2^-46
const float kFloatEps = 1.1920929e-7f;

bool Flagged(const Face& f) { return (f.flags & FACE_WORK) != 0; }
// A negative id cast to DWORD becomes huge (-1 gives 4294967295) and so fails the same test; a
// count of zero or less accepts nothing.
bool CornerOk(DWORD v, int count) { return v < static_cast<DWORD>(count > 0 ? count : 0); }
bool CornersOk(const Mesh& m, const Face& f)
{
    return CornerOk(f.v[0], m.getNumVerts()) && CornerOk(f.v[1], m.getNumVerts()) && CornerOk(f.v[2], m.getNumVerts());
}
const Point3& Pos(const Mesh& m, DWORD v) { return m.verts[static_cast<int>(v)]; }

// Calls run in parallel, so body may write only to its own element or must lock. Ranges are halved
// down to the grain: 20000 indices with a grain of 8000 give four ranges of 5000.
template <class Body>
void ParallelFaces(int count, int grain, const Body& body)
{
    if (count <= 0)
        return;
    tbb::parallel_for(tbb::blocked_range<int>(0, count, grain), [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i)
            body(i);
    }, tbb::simple_partitioner());
}

// Flags the face even when only detecting, so IllegalTest does not report it again. Corners (7, 7,
// 9) count as degenerate. Each call writes only its own face's flags, so parallel calls do not
// collide.
struct DegenerateTest {
    using Extra = NoRecordExtra;
    Mesh* mesh;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        Face& f = mesh->faces[i];
        if (Flagged(f) || (f.v[0] != f.v[1] && f.v[1] != f.v[2] && f.v[0] != f.v[2]))
            return;
        f.flags |= FACE_WORK;
        out.records.push_back(MeshValidationResult::Face(ErrorType::FaceDegenerate, i));
    }
};

// Has two modes. With kNoMapChannel it checks the mesh face's own corners and flags a bad face,
// whatever detectOnly says. With a channel it checks the map face of the same index; a bad one is
// not flagged, and repair points its three corners at map vertex 0.
struct IllegalTest {
    using Extra = NoRecordExtra;
    Mesh* mesh;
    bool detectOnly;
    int channel; // kNoMapChannel: the faces themselves
    template <class Out>
    void operator()(int i, Out& out) const
    {
        Face& f = mesh->faces[i];
        if (Flagged(f))
            return;
        if (channel == kNoMapChannel) {
            if (!CornersOk(*mesh, f)) {
                f.flags |= FACE_WORK;
                out.records.push_back(MeshValidationResult::Face(ErrorType::FaceVertexIndexInvalid, i));
            }
            return;
        }
        MeshMap& map = mesh->Map(channel);
        if (i >= map.FAlloc())
            return;
        TVFace& t = map.tf[i];
        if (CornerOk(t.t[0], map.vnum) && CornerOk(t.t[1], map.vnum) && CornerOk(t.t[2], map.vnum))
            return;
        if (!detectOnly)
            t.setTVerts(0, 0, 0);
        out.records.push_back(MeshValidationResult::Face(ErrorType::FaceVertexIndexInvalid, i, channel));
    }
};

// Compares squared distances with t, the squared threshold, which saves the roots. The comparison
// is strict, so a threshold of 0 finds nothing, not even two corners at the same place.
struct CoincidentTest {
    using Extra = NoRecordExtra;
    const Mesh* mesh;
    float t;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        const Face& f = mesh->faces[i];
        if (Flagged(f) || !CornersOk(*mesh, f))
            return;
        auto close = [&](int a, int b) {
            const Point3 d = Pos(*mesh, f.v[a]) - Pos(*mesh, f.v[b]);
            return d % d < t;
        };
        if (close(0, 1) || close(1, 2) || close(0, 2))
            out.records.push_back(MeshValidationResult::Face(ErrorType::FaceVerticesCoincident, i));
    }
};

struct IllegalNormalFaceTest {
    using Extra = NoRecordExtra;
    const Mesh* mesh;
    const MeshNormalSpec* spec;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        // Normal faces beyond the face array have no face to carry the work flag: they are tested alone.
        if (i < mesh->getNumFaces() && Flagged(mesh->faces[i]))
            return;
        const MeshNormalFace& nf = spec->Face(i);
        for (int k = 0; k < 3; ++k)
            if (nf.GetSpecified(k) && !CornerOk(static_cast<DWORD>(nf.GetNormalID(k)), spec->GetNumNormals())) {
                out.records.push_back(MeshValidationResult::Face(ErrorType::NormalFaceIndexInvalid, i));
                return;
            }
    }
};

struct ZeroAreaUVTest {
    using Extra = NoRecordExtra;
    const MeshMap* map;
    int channel;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        if (i >= map->FAlloc())
            return;
        const TVFace& t = map->tf[i];
        const int nv = std::min(map->vnum, map->VAlloc());
        if (!CornerOk(t.t[0], nv) || !CornerOk(t.t[1], nv) || !CornerOk(t.t[2], nv))
            return;
        if (TriMeshUVFaceNormal(*map, i).Length() * 0.5f < kAreaThreshold)
            out.records.push_back(MeshValidationResult::Face(ErrorType::MapFaceZeroArea, i, channel));
    }
};
} // namespace

void ClearFaceWorkFlags(Mesh& mesh)
{
    ParallelFaces(mesh.getNumFaces(), 10000, [&](int i) { mesh.faces[i].flags &= ~static_cast<DWORD>(FACE_WORK); });
}

void CheckTriMeshMapChannels(Mesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    if (mesh.getNumFaces() == 0)
        return;
    // One channel can get several records: with 10 mesh faces, a channel that has a face array but
    // a count of 0 is recorded as both over-allocated and under-allocated.
    for (int c = -2; c < mesh.getNumMaps(); ++c) {
        MeshMap& map = mesh.Map(c);
        if (!map.IsUsed())
            continue;
        const std::size_t before = records.size();
        auto add = [&](ErrorType t) { records.push_back(MeshValidationResult::Channel(t, c)); };
        if (!map.tf && map.fnum > 0)
            add(ErrorType::MapChannelFacesUnallocated);
        if (!map.tv && map.vnum > 0)
            add(ErrorType::MapChannelVerticesUnallocated);
        if (map.tf && map.fnum <= 0)
            add(ErrorType::MapChannelFacesOverAllocated);
        if (map.tv && map.vnum <= 0)
            add(ErrorType::MapChannelVerticesOverAllocated);
        if (map.fnum < mesh.getNumFaces())
            add(ErrorType::MapChannelFacesUnderAllocated);
        else if (map.fnum > mesh.getNumFaces())
            add(ErrorType::MapChannelFacesOverAllocated);
        // A channel that gained a record in this pass is emptied and marked unused. The later map
        // checks test IsUsed and so pass over it.
        if (!detectOnly && records.size() != before) {
            map.Clear();
            map.ClearFlag(MESHMAP_USED);
        }
    }
}

int CheckTriMeshDegenerateFaces(Mesh& mesh, bool /*detectOnly*/, MeshValidationResultList& records)
{
    auto body = RunRecordReduction(DegenerateTest{&mesh}, mesh.getNumFaces(), 10000);
    AppendRecords(records, body.records);
    return static_cast<int>(body.records.size());
}

int CheckTriMeshIllegalFaces(Mesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    auto own = RunRecordReduction(IllegalTest{&mesh, detectOnly, kNoMapChannel}, mesh.getNumFaces(), 10000);
    AppendRecords(records, own.records);
    int total = static_cast<int>(own.records.size());
    if (mesh.getNumFaces() == 0)
        return total;
    for (int c = -2; c < mesh.getNumMaps(); ++c) {
        const MeshMap& map = mesh.Map(c);
        // The test takes face i of the map as belonging to face i of the mesh, so a channel with
        // another face count is left out.
        if (!map.IsUsed() || !map.tf || !map.tv || map.fnum != mesh.getNumFaces())
            continue;
        auto body = RunRecordReduction(IllegalTest{&mesh, detectOnly, c}, map.fnum, 10000);
        AppendRecords(records, body.records);
        total += static_cast<int>(body.records.size());
    }
    return total;
}

// Merging can leave a face with two equal corners: replacing 5 by 4 turns (4, 5, 9) into (4, 4,
// 9), which is then flagged for deletion. Faces already flagged keep their corners and may still
// name the replaced vertex.
void ReplaceTriMeshVertex(Mesh& mesh, int oldVertex, int newVertex)
{
    for (int i = 0; i < mesh.getNumFaces(); ++i) {
        Face& f = mesh.faces[i];
        if (Flagged(f))
            continue;
        for (DWORD& v : f.v)
            if (v == static_cast<DWORD>(oldVertex))
                v = static_cast<DWORD>(newVertex);
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2])
            f.flags |= FACE_WORK;
    }
}

// Repair merges the close corners of each recorded face into one vertex throughout the mesh and
// notes the replaced vertex for deletion. Distances are measured again before each merge, because
// earlier merges may have changed the face's corners.
void CheckTriMeshCoincidentVertices(Mesh& mesh, bool detectOnly, float threshold, MeshValidationResultList& records)
{
    const float t = threshold * threshold;
    auto body = RunRecordReduction(CoincidentTest{&mesh, t}, mesh.getNumFaces(), 8000);
    AppendRecords(records, body.records);
    if (detectOnly)
        return;
    BitArray doomed;
    doomed.SetSize(mesh.getNumVerts());
    auto close = [&](const Face& f, int a, int b) {
        if (!CornersOk(mesh, f))
            return false;
        const Point3 d = Pos(mesh, f.v[a]) - Pos(mesh, f.v[b]);
        return d % d < t;
    };
    for (const MeshValidationResult& r : body.records) {
        Face& f = mesh.faces[r.faceIndex];
        if (Flagged(f))
            continue;
        if (close(f, 0, 1)) {
            doomed.Set(static_cast<int>(f.v[1]));
            ReplaceTriMeshVertex(mesh, static_cast<int>(f.v[1]), static_cast<int>(f.v[0]));
        }
        if (close(f, 0, 2)) {
            doomed.Set(static_cast<int>(f.v[2]));
            ReplaceTriMeshVertex(mesh, static_cast<int>(f.v[2]), static_cast<int>(f.v[0]));
        }
        if (close(f, 1, 2)) {
            doomed.Set(static_cast<int>(f.v[2]));
            ReplaceTriMeshVertex(mesh, static_cast<int>(f.v[2]), static_cast<int>(f.v[1]));
        }
    }
    // Flagged faces can still name doomed vertices, so they go first. This also removes faces
    // flagged by the earlier checks.
    mesh.DeleteFlaggedFaces();
    mesh.DeleteVertSet(doomed);
}

// Marks all vertices unused, then clears the mark of each one a face names, flagged faces
// included. Corners outside the vertex array are passed over because they have no bit. The records
// carry the numbering from before the deletion.
void CheckTriMeshIsolatedVertices(Mesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    BitArray unused;
    unused.SetSize(mesh.getNumVerts());
    unused.SetAll();
    for (int i = 0; i < mesh.getNumFaces(); ++i)
        for (DWORD v : mesh.faces[i].v)
            if (CornerOk(v, mesh.getNumVerts()))
                unused.Clear(static_cast<int>(v));
    for (int v = 0; v < unused.GetSize(); ++v)
        if (unused[v])
            records.push_back(MeshValidationResult::Vertex(ErrorType::MeshVertexIsolated, v));
    if (!detectOnly)
        mesh.DeleteVertSet(unused);
}

// Passes the faces to the SDK's remedy as a flat corner list. If that splits anything and repair
// is wanted, vertices below n keep their positions, those from n to m - 1 are copied from their
// source vertex, and the faces are rewritten to the new numbers.
void FindAndSplitNonManifoldVerticesAndEdges(Mesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    const int n = mesh.getNumVerts(), faces = mesh.getNumFaces();
    BitArray unused;
    unused.SetSize(n);
    unused.SetAll();
    std::vector<int> corners, starts;
    corners.reserve(static_cast<std::size_t>(faces) * 3);
    for (int i = 0; i < faces; ++i) {
        starts.push_back(3 * i);
        for (DWORD v : mesh.faces[i].v) {
            if (CornerOk(v, n))
                unused.Clear(static_cast<int>(v));
            corners.push_back(static_cast<int>(v));
        }
    }
    // There is one offset more than there are faces, so face i runs from starts[i] to starts[i +
    // 1]: two faces give 0, 3, 6.
    starts.push_back(3 * faces);
    ZendaSDK::RemediateNonManifoldGeometry remedy(geo::span<const int>(corners.data(), corners.size()),
                                                  geo::span<const int>(starts.data(), starts.size()), n, false);
    MeshValidationResultList local;
    const bool split = RunNonManifoldRemediation(remedy, detectOnly, local);
    if (!detectOnly && split) {
        const int m = remedy.GetNumberOfManifoldVertices();
        mesh.setNumVerts(m, true, true);
        std::function<void(const tbb::blocked_range<int>&)> copy = [&](const tbb::blocked_range<int>& r) {
            for (int v = r.begin(); v != r.end(); ++v) {
                const int source = remedy.GetSourceVertex(static_cast<std::size_t>(v));
                if (PolyMeshCheck::InRange(source, n))
                    mesh.verts[v] = mesh.verts[source];
            }
        };
        if (m > n)
            tbb::parallel_for(tbb::blocked_range<int>(n, m, 10000), copy, tbb::simple_partitioner());
        std::function<void(const tbb::blocked_range<int>&)> rewrite = [&](const tbb::blocked_range<int>& r) {
            for (int i = r.begin(); i != r.end(); ++i)
                if (const int* vv = remedy.GetManifoldVerticesForFace(static_cast<std::size_t>(i)))
                    mesh.faces[i].setVerts(static_cast<DWORD>(vv[0]), static_cast<DWORD>(vv[1]), static_cast<DWORD>(vv[2]));
        };
        if (faces > 0)
            tbb::parallel_for(tbb::blocked_range<int>(0, faces, 10000), rewrite, tbb::simple_partitioner());
        // Candidates: the vertices used before and the copies; those no face uses now go.
        BitArray doomed;
        doomed.SetSize(m);
        // A vertex that no face used before the split is no candidate; it is left to
        // CheckTriMeshIsolatedVertices, which has its own option.
        for (int v = 0; v < n; ++v)
            doomed.Set(v, !unused[v]);
        for (int v = n; v < m; ++v)
            doomed.Set(v);
        for (int i = 0; i < faces; ++i)
            for (DWORD v : mesh.faces[i].v)
                if (CornerOk(v, m))
                    doomed.Clear(static_cast<int>(v));
        mesh.DeleteVertSet(doomed);
    }
    AppendRecords(records, local);
}

// With fewer normal faces than mesh faces, one record stands for the whole specification, repair
// drops it, and no single normal is tested. Otherwise bad corner references are handled first,
// then the normals' values.
void CheckTriMeshSpecifiedNormals(Mesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    MeshNormalSpec* spec = mesh.GetSpecifiedNormals();
    if (!spec || spec->GetNumFaces() == 0)
        return;
    if (spec->GetNumFaces() < mesh.getNumFaces()) {
        if (!detectOnly)
            spec->ClearAndFree();
        records.push_back(MeshValidationResult::Make(ErrorType::NormalFacesUnderAllocated));
        return;
    }
    auto bad = RunRecordReduction(IllegalNormalFaceTest{&mesh, spec}, spec->GetNumFaces(), 10000);
    AppendRecords(records, bad.records);
    if (!detectOnly)
        for (const MeshValidationResult& r : bad.records) {
            MeshNormalFace& nf = spec->Face(r.faceIndex);
            for (int k = 0; k < 3; ++k)
                if (nf.GetSpecified(k) && !CornerOk(static_cast<DWORD>(nf.GetNormalID(k)), spec->GetNumNormals()))
                    nf.SetSpecified(k, false);
        }
    auto values = RunRecordReduction(InvalidSpecifiedNormalTest<MeshNormalSpec>{spec, detectOnly}, spec->GetNumNormals(), 10000);
    AppendRecords(records, values.records);
}

// ---- vertex positions ----------------------------------------------------------------------------------

std::vector<InvalidTriMeshVertex> CollectInvalidTriMeshVertices(const Mesh& mesh, bool detectOnly)
{
    std::vector<InvalidTriMeshVertex> out;
    for (int v = 0; v < mesh.getNumVerts(); ++v)
        if (!Finite(mesh.verts[v]))
            out.push_back({static_cast<std::uint32_t>(v), {}});
    if (detectOnly || out.empty())
        return out;
    // Repair needs the unflagged faces around each bad vertex. slot gives a vertex's index in out,
    // or -1 when its position is finite.
    std::vector<std::vector<std::uint32_t>> facesOf(out.size());
    std::vector<int> slot(static_cast<std::size_t>(mesh.getNumVerts()), -1);
    for (std::size_t i = 0; i < out.size(); ++i)
        slot[out[i].vertex] = static_cast<int>(i);
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const Face& face = mesh.faces[f];
        if (Flagged(face))
            continue;
        for (int k = 0; k < 3; ++k) {
            const DWORD v = face.v[k];
            if (!CornerOk(v, mesh.getNumVerts()) || slot[v] < 0)
                continue;
            bool earlier = false; // a face lists each of its vertices once
            for (int j = 0; j < k; ++j)
                earlier = earlier || face.v[j] == v;
            if (!earlier)
                facesOf[static_cast<std::size_t>(slot[v])].push_back(static_cast<std::uint32_t>(f));
        }
    }
    for (std::size_t e = 0; e < out.size(); ++e) {
        const auto& list = facesOf[e];
        for (std::size_t i = 0; i < list.size(); ++i)
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                const Face &a = mesh.faces[static_cast<int>(list[i])], &b = mesh.faces[static_cast<int>(list[j])];
                int shared = 0;
                for (DWORD x : a.v)
                    shared += x == b.v[0] || x == b.v[1] || x == b.v[2];
                // Both faces contain the bad vertex, so a second shared corner means a common edge
                // at it: (5, 1, 2) and (5, 2, 3) form a pair, (5, 1, 2) and (5, 3, 4) do not.
                if (shared >= 2)
                    out[e].facePairs.push_back({list[i], list[j]});
            }
    }
    return out;
}

namespace {
// Both faces contain the vertex to repair. Allowing each at most one non-finite corner therefore
// means that, while that vertex is still bad, the other corners can be computed with.
bool PairUsable(const Mesh& mesh, const std::pair<std::uint32_t, std::uint32_t>& p)
{
    for (std::uint32_t fi : {p.first, p.second}) {
        if (fi >= static_cast<std::uint32_t>(mesh.getNumFaces()))
            return false;
        const Face& f = mesh.faces[static_cast<int>(fi)];
        if (!CornersOk(mesh, f))
            return false;
        int bad = 0;
        for (DWORD v : f.v)
            bad += !Finite(Pos(mesh, v));
        if (bad > 1)
            return false;
    }
    return true;
}
} // namespace

// Takes the entry with the most usable pairs; ties go to the earlier entry, and -1 means that none
// has a usable pair.
int PickRepairableTriMeshVertex(const Mesh& mesh, const std::vector<InvalidTriMeshVertex>& entries)
{
    int best = -1, bestCount = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int count = 0;
        for (const auto& p : entries[i].facePairs)
            count += PairUsable(mesh, p);
        if (count > bestCount) {
            best = static_cast<int>(i);
            bestCount = count;
        }
    }
    return best;
}

// Each round places one vertex and removes its entry, so the loop ends. Pairs are judged afresh
// every round, because a vertex placed now can make its neighbours' pairs usable. Vertices left
// without a usable pair are deleted. On false, the mesh can already hold some new positions.
bool RepairInvalidTriMeshVertices(Mesh& mesh, std::vector<InvalidTriMeshVertex>& entries)
{
    if (entries.empty())
        return true;
    const DWORD nv = static_cast<DWORD>(mesh.getNumVerts());
    for (;;) {
        const int k = PickRepairableTriMeshVertex(mesh, entries);
        if (k < 0)
            break;
        InvalidTriMeshVertex& entry = entries[static_cast<std::size_t>(k)];
        const DWORD v = entry.vertex;
        if (entry.facePairs.empty())
            return false;
        Point3 sum(0.0f, 0.0f, 0.0f);
        int n = 0;
        for (const auto& p : entry.facePairs) {
            if (!PairUsable(mesh, p))
                continue;
            const Face &A = mesh.faces[static_cast<int>(p.first)], &B = mesh.faces[static_cast<int>(p.second)];
            auto inB = [&](DWORD x) { return x == B.v[0] || x == B.v[1] || x == B.v[2]; };
            auto inA = [&](DWORD x) { return x == A.v[0] || x == A.v[1] || x == A.v[2]; };
            // s1 and s2 become the two shared corners, a and b the corners that only A or only B
            // has. A value still at ~0 after the loops is not below nv and ends the repair, as
            // with two faces that have the same three corners.
            DWORD s1 = ~0u, s2 = ~0u, a = ~0u, b = ~0u;
            for (DWORD x : A.v) {
                if (inB(x))
                    (s1 == ~0u ? s1 : s2) = x;
                else
                    a = x;
            }
            for (DWORD x : B.v)
                if (!inA(x))
                    b = x;
            if (s1 >= nv || s2 >= nv || a >= nv || b >= nv)
                return false;
            const Point3 pa = Pos(mesh, a);
            const Point3 d = (Pos(mesh, b) - pa).Normalize();
            // o is the shared corner other than v. With a at (0, 0, 0), b at (2, 0, 0) and o at
            // (1, 1, 0), d is (1, 0, 0), the dot product is 1 and this pair proposes (1, 0, 0).
            // The proposals of the usable pairs are averaged.
            const Point3 o = Pos(mesh, v == s2 ? s1 : s2);
            // The point of the line through a and b nearest o: independent of where the origin lies.
            sum += pa + d * ((o - pa) % d);
            ++n;
        }
        if (n == 0)
            return false;
        sum /= static_cast<float>(n);
        if (!Finite(sum))
            return false;
        mesh.verts[static_cast<int>(v)] = sum;
        entries[static_cast<std::size_t>(k)] = std::move(entries.back());
        entries.pop_back();
        if (entries.empty())
            return true;
    }
    BitArray doomed;
    doomed.SetSize(mesh.getNumVerts());
    for (const InvalidTriMeshVertex& e : entries)
        if (e.vertex < nv)
            doomed.Set(static_cast<int>(e.vertex));
    mesh.DeleteVertSet(doomed);
    return true;
}

void CheckTriMeshVertexPositions(Mesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    std::vector<InvalidTriMeshVertex> entries = CollectInvalidTriMeshVertices(mesh, detectOnly);
    // Recorded before the repair, which removes entries from the list and may delete vertices.
    for (const InvalidTriMeshVertex& e : entries)
        records.push_back(MeshValidationResult::Vertex(ErrorType::VertexPositionInvalid, static_cast<int>(e.vertex)));
    if (!detectOnly && !entries.empty() && !RepairInvalidTriMeshVertices(mesh, entries))
        records.push_back(MeshValidationResult::Make(ErrorType::Unknown));
}

// ---- zero-area map faces ---------------------------------------------------------------------------------

Point3 TriMeshUVFaceNormal(const MeshMap& map, int face)
{
    // Both edges lie in the plane z = 0, so the product's z has twice the area as its size and the
    // winding as its sign. Corners (0, 0), (1, 0), (0, 1) give z = 1 and area 0.5. The indices are
    // not checked here; callers must do that.
    const TVFace& t = map.tf[face];
    auto uv = [&](int k) { const UVVert& p = map.tv[t.t[k]]; return Point3(p.x, p.y, 0.0f); };
    const Point3 e1 = uv(1) - uv(0), e2 = uv(2) - uv(1);
    return e1 ^ e2;
}

// Faces are handled in parallel and can append to the same list, so each list has its own one-byte
// lock. The order within a list is not fixed, and a face that names a vertex twice is listed
// twice.
std::vector<std::vector<int>> BuildUVVertexFaces(const MeshMap& map)
{
    const int nv = std::min(map.vnum, map.VAlloc());
    std::vector<std::vector<int>> lists(static_cast<std::size_t>(std::max(nv, 0)));
    if (nv <= 0 || !map.tf)
        return lists;
    std::unique_ptr<ByteSpinLock[]> locks(new ByteSpinLock[static_cast<std::size_t>(nv)]);
    const int faces = std::min(map.fnum, map.FAlloc());
    ParallelFaces(faces, 8000, [&](int f) {
        for (DWORD mv : map.tf[f].t) {
            if (!CornerOk(mv, nv))
                continue;
            std::lock_guard<ByteSpinLock> lock(locks[mv]);
            lists[mv].push_back(f);
        }
    });
    return lists;
}

namespace {
// Gives map face f three private map vertices and pushes them apart; false when it still has no area
// after eleven moves.
bool RepairZeroAreaTriUVFace(MeshMap& map, int f, const std::vector<std::vector<int>>& lists)
{
    // S adds up the normals of the faces around the three corners to decide which way to push. The
    // lists date from before the first repair, so a listed face may have new corners by now; the
    // index test uses the current count.
    Point3 S(0.0f, 0.0f, 0.0f);
    const int nvOld = std::min(map.vnum, map.VAlloc());
    for (DWORD mv : map.tf[f].t)
        for (int g : lists[mv]) {
            const TVFace& t = map.tf[g];
            if (CornerOk(t.t[0], nvOld) && CornerOk(t.t[1], nvOld) && CornerOk(t.t[2], nvOld))
                S += TriMeshUVFaceNormal(map, g);
        }
    const int n = map.vnum;
    map.setNumVerts(n + 3, true);
    for (int k = 0; k < 3; ++k)
        map.tv[n + k] = map.tv[map.tf[f].t[k]];
    map.tf[f].setTVerts(static_cast<DWORD>(n), static_cast<DWORD>(n + 1), static_cast<DWORD>(n + 2));
    const float az = std::fabs(S.z);
    // Only the sign of S.z is kept: -0.5 gives -1. A sum near zero also gives -1, which avoids
    // dividing by it.
    const Point3 N(0.0f, 0.0f, az <= kFloatEps ? -1.0f : S.z / az);
    // Taken after setNumVerts, since a change of size can move the array.
    UVVert* c[3] = {&map.tv[n], &map.tv[n + 1], &map.tv[n + 2]};
    bool collapsed = true;
    for (int k = 0; k < 3; ++k) {
        const float dx = c[(k + 1) % 3]->x - c[k]->x, dy = c[(k + 1) % 3]->y - c[k]->y;
        collapsed = collapsed && std::fabs(std::sqrt(dx * dx + dy * dy) - 0.0f) <= kFloatEps;
    }
    for (int counter = 0;;) {
        // Edges without length give no direction to push along, so the corners first get fixed
        // offsets. From one common point these form a right triangle with legs of 0.0015 and an
        // area of 0.000001125, far above the threshold.
        if (collapsed) {
            *c[0] += Point3(-0.00075f, 0.00075f, 0.0f);
            *c[1] += Point3(0.00075f, 0.00075f, 0.0f);
            *c[2] += Point3(0.00075f, -0.00075f, 0.0f);
            collapsed = false;
        } else {
            // The three moves are computed before any corner changes, so all use the same
            // triangle. With corners at 0, 1 and 2 on the x axis and N.z = 1, the moves at the
            // ends cancel and the middle one is (0, -2), scaled to -0.0003 in y, which gives the
            // face an area.
            Point3 d[3];
            for (int j = 0; j < 3; ++j) {
                const Point3 P(c[j]->x, c[j]->y, 0.0f), Q1(c[(j + 1) % 3]->x, c[(j + 1) % 3]->y, 0.0f),
                    Q2(c[(j + 2) % 3]->x, c[(j + 2) % 3]->y, 0.0f);
                d[j] = ((Q1 - P).Normalize() ^ N) + ((P - Q2).Normalize() ^ N);
            }
            for (int j = 0; j < 3; ++j)
                *c[j] += d[j] * 0.00015f;
        }
        if (++counter > 10)
            return false;
        if (!(TriMeshUVFaceNormal(map, f).Length() * 0.5f < kAreaThreshold))
            return true;
    }
}
} // namespace

// The face test passes over map faces with bad corners, so repair can index the lists with the
// corners of a recorded face. The lists are built once per channel, before its first repair, and a
// face that cannot be repaired adds an Unknown record.
void CheckTriMeshZeroAreaUVFaces(Mesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    if (mesh.getNumFaces() == 0 || mesh.getNumMaps() < 2)
        return;
    for (int c = 1; c < mesh.getNumMaps(); ++c) {
        MeshMap& map = mesh.Map(c);
        if (!map.IsUsed() || !map.tf || !map.tv)
            continue;
        std::vector<std::vector<int>> lists;
        if (!detectOnly)
            lists = BuildUVVertexFaces(map);
        auto body = RunRecordReduction(ZeroAreaUVTest{&map, c}, map.fnum, 8000);
        AppendRecords(records, body.records);
        if (!detectOnly)
            for (const MeshValidationResult& r : body.records)
                if (!RepairZeroAreaTriUVFace(map, r.faceIndex, lists))
                    records.push_back(MeshValidationResult::Make(ErrorType::Unknown));
    }
}

// ---- drivers ---------------------------------------------------------------------------------------------

bool ValidateTriMesh(const ValidationOptions& options, Mesh& mesh, MeshValidationResultList& results)
{
    // The order matters: flags set by the degenerate and illegal tests steer later ones, and the
    // self-intersection search must run before the last ClearFaceWorkFlags because its records
    // leave out flagged faces.
    results.clear();
    CheckTriMeshMapChannels(mesh, true, results);
    ClearFaceWorkFlags(mesh);
    CheckTriMeshVertexPositions(mesh, true, results);
    const int degenerate = CheckTriMeshDegenerateFaces(mesh, true, results);
    const int illegal = CheckTriMeshIllegalFaces(mesh, true, results);
    CheckTriMeshZeroAreaUVFaces(mesh, true, results);
    if (options.checkCoincidentFaceVertices)
        CheckTriMeshCoincidentVertices(mesh, true, static_cast<float>(options.coincidentOverlapThreshold), results);
    if (options.checkIsolatedVertices)
        CheckTriMeshIsolatedVertices(mesh, true, results);
    // The remedy works on raw corner indices, so it runs only when no face was found degenerate or
    // out of range. A bad map face also holds it back, since illegal counts those too.
    if (options.checkIfManifold && degenerate == 0 && illegal == 0)
        FindAndSplitNonManifoldVerticesAndEdges(mesh, true, results);
    CheckTriMeshSpecifiedNormals(mesh, true, results);
    if (options.checkSelfIntersections)
        FindTriMeshSelfIntersections(mesh, options.selfIntersectionCoplanarityRelTol, options.selfIntersectionRelTol,
                                     options.selfIntersectionFlag, results);
    ClearFaceWorkFlags(mesh);
    return true;
}

// Unlike validation, this looks for zero-area map faces only when repairZeroAreaUVs is set, and it
// does not search for self-intersections. It returns true even when a repair step failed; such a
// failure shows as an Unknown record.
bool RepairTriMesh(const ValidationOptions& options, Mesh& mesh, MeshValidationResultList& results)
{
    results.clear();
    CheckTriMeshMapChannels(mesh, false, results);
    ClearFaceWorkFlags(mesh);
    CheckTriMeshVertexPositions(mesh, false, results);
    CheckTriMeshDegenerateFaces(mesh, false, results);
    CheckTriMeshIllegalFaces(mesh, false, results);
    if (options.repairZeroAreaUVs)
        CheckTriMeshZeroAreaUVFaces(mesh, false, results);
    if (options.checkCoincidentFaceVertices)
        CheckTriMeshCoincidentVertices(mesh, false, static_cast<float>(options.coincidentOverlapThreshold), results);
    CheckTriMeshSpecifiedNormals(mesh, false, results);
    // The manifold repair does not look at the work flag, so flagged faces must be gone before it
    // runs.
    mesh.DeleteFlaggedFaces();
    if (options.checkIfManifold)
        FindAndSplitNonManifoldVerticesAndEdges(mesh, false, results);
    // Comes after the steps that delete faces, as those can leave vertices that no face uses.
    if (options.checkIsolatedVertices)
        CheckTriMeshIsolatedVertices(mesh, false, results);
    // The arrays were changed directly, so cached geometry and topology may no longer match them.
    // The normals' built and computed flags are cleared before CheckNormals for the same reason.
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    if (MeshNormalSpec* spec = mesh.GetSpecifiedNormals()) {
        spec->ClearFlag(MESH_NORMAL_NORMALS_BUILT | MESH_NORMAL_NORMALS_COMPUTED);
        if (spec->GetNumFaces() > 0)
            spec->CheckNormals();
    }
    return true;
}
