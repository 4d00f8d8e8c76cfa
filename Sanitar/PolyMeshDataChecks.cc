// Map-channel allocation, vertex positions and specified normals of a polygon mesh.
#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/RecordReduce.h"

#include <vector>

using namespace PolyMeshCheck;

namespace {
// Test run for one vertex index by the record reduction. It only reads the mesh and appends to the
// output it is given; the repair comes afterwards, from the collected records.
struct InvalidPolyMeshVertexTest {
    using Extra = NoRecordExtra;
    const MNMesh* mesh;
    template <class Out>
    void operator()(int v, Out& out) const
    {
        const MNVert& vert = mesh->v[v];
        if (!vert.GetFlag(MN_DEAD) && !Finite(vert.p))
            out.records.push_back(MeshValidationResult::Vertex(ErrorType::VertexPositionInvalid, v));
    }
};
using InvalidPolyMeshVertexReducer = RecordReducer<InvalidPolyMeshVertexTest>;

// A specified corner of the normal face whose id lies outside the normal array.
bool BadSpecifiedCorner(const MNNormalFace& nf, int k, int numNormals)
{
    // The order of the conditions matters: each size test guards the read after it, since the bits
    // and the ids are separate arrays. With 8 normals, a specified id of 8 or -1 is bad, while an
    // unspecified corner is never bad.
    return k < nf.SpecifiedBits().GetSize() && nf.SpecifiedBits()[k] && k < nf.NormalIDs().Count() &&
           !InRange(nf.NormalIDs()[k], numNormals);
}

// Finds live faces with at least one bad specified corner. It leaves the normals as they are, even
// when repairing; CheckPolyMeshSpecifiedNormals clears the corners later.
struct IllegalPolySpecifiedNormalFaceTest {
    using Extra = NoRecordExtra;
    MNMesh* mesh;
    bool detectOnly;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        // A normal face beyond the face count has no face to be live: it takes no part.
        if (i >= mesh->FNum() || mesh->f[i].GetFlag(MN_DEAD))
            return;
        const MNNormalSpec& spec = *mesh->GetSpecifiedNormals();
        const MNNormalFace& nf = spec.Face(i);
        for (int k = 0; k < nf.GetDegree(); ++k)
            if (BadSpecifiedCorner(nf, k, spec.GetNumNormals())) {
                // One record per face is enough, as the repair walks all corners of a recorded
                // face again.
                out.records.push_back(MeshValidationResult::Face(ErrorType::NormalFaceIndexInvalid, i));
                return;
            }
    }
};
using IllegalPolySpecifiedNormalFaceReducer = RecordReducer<IllegalPolySpecifiedNormalFaceTest>;

using InvalidPolySpecifiedNormalReducer = RecordReducer<InvalidSpecifiedNormalTest<MNNormalSpec>>;

// Calls f(neighbour) for each valid neighbour of v: through every live edge of v's edge list, the edge's
// first end (its second when the first is v), when that vertex is live and finite.
template <class F>
void ForValidNeighbours(const MNMesh& mesh, int v, F&& f)
{
    // Covers an index of -1 and a mesh whose vertex-edge lists are not built: both simply have no
    // neighbours.
    if (!InRange(v, mesh.vedg.Count()))
        return;
    const MNVertList& edges = mesh.vedg[v];
    for (int j = 0; j < edges.Count(); ++j) {
        int ee = edges[j];
        if (!InRange(ee, mesh.ENum()) || mesh.e[ee].GetFlag(MN_DEAD))
            continue;
        int n = mesh.e[ee].v1 == v ? mesh.e[ee].v2 : mesh.e[ee].v1;
        if (InRange(n, mesh.VNum()) && !mesh.v[n].GetFlag(MN_DEAD) && Finite(mesh.v[n].p))
            f(mesh.v[n].p);
    }
}
} // namespace

bool PolyMeshCheck::CornersValid(const MNMesh& mesh, const MNFace& face)
{
    // The degree can exceed the stored corners, so it is compared first; otherwise the loop would
    // read past the array.
    if (face.deg > face.vtx.Count())
        return false;
    for (int k = 0; k < face.deg; ++k)
        if (!InRange(face.vtx[k], mesh.VNum()))
            return false;
    return true;
}

void CheckPolyMeshMapChannels(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    if (mesh.FNum() == 0)
        return;
    // The loop starts at -2 so that the channels with negative numbers are checked as well.
    for (int mp = -2; mp < mesh.MNum(); ++mp) {
        MNMap* map = mesh.M(mp);
        if (!map || map->GetFlag(MN_DEAD))
            continue;
        // Remembering the list's length shows whether this channel added records, whatever earlier
        // channels or checks left in the list.
        std::size_t before = records.size();
        auto add = [&](ErrorType type) { records.push_back(MeshValidationResult::Channel(type, mp)); };
        if (!map->f && map->numf >= 1)
            add(ErrorType::MapChannelFacesUnallocated);
        if (!map->v && map->numv >= 1)
            add(ErrorType::MapChannelVerticesUnallocated);
        if (map->f && map->numf <= 0)
            add(ErrorType::MapChannelFacesOverAllocated);
        if (map->v && map->numv <= 0)
            add(ErrorType::MapChannelVerticesOverAllocated);
        // Runs in addition to the tests above, so a channel can get several records: an allocated
        // face array with a count of 0 on a 6-face mesh is reported as both over-allocated and
        // under-allocated.
        if (map->numf < mesh.FNum())
            add(ErrorType::MapChannelFacesUnderAllocated);
        else if (map->numf > mesh.FNum())
            add(ErrorType::MapChannelFacesOverAllocated);
        if (!detectOnly && records.size() != before) {
            // A faulty channel is dropped whole, not resized, and marked dead so that later runs
            // skip it.
            map->ClearAndFree();
            map->SetFlag(MN_DEAD);
        }
    }
}

// Returns the position in records, not the vertex index, of the unfinished record with the most
// valid neighbours, or -1 when none has any. Ties go to the earlier record.
int PickRepairablePolyMeshVertex(MNMesh& mesh, const MeshValidationResultList& records, const BitArray& finished)
{
    int best = -1, bestCount = 0;
    for (int r = 0; r < static_cast<int>(records.size()); ++r) {
        if (r < finished.GetSize() && finished[r])
            continue;
        int count = 0;
        ForValidNeighbours(mesh, records[static_cast<std::size_t>(r)].vertexIndex, [&](const Point3&) { ++count; });
        if (count > bestCount)
            best = r, bestCount = count;
    }
    return best;
}

// Moves each invalid vertex to the mean of its valid neighbours, best-surrounded first. A repaired
// vertex is finite and so counts as a neighbour in the next round, which lets repairs spread into
// a patch of bad vertices. Returns false when a position cannot be computed, leaving the remaining
// records untouched.
bool RepairInvalidPolyMeshVertices(MNMesh& mesh, const MeshValidationResultList& records)
{
    BitArray finished(static_cast<int>(records.size()));
    if (records.empty())
        return true;
    for (;;) {
        int r = PickRepairablePolyMeshVertex(mesh, records, finished);
        // No unfinished vertex has a valid neighbour left to take a position from, so those
        // vertices are removed.
        if (r < 0) {
            for (int i = 0; i < static_cast<int>(records.size()); ++i)
                if (!finished[i] && InRange(records[static_cast<std::size_t>(i)].vertexIndex, mesh.VNum()))
                    mesh.RemoveVertex(records[static_cast<std::size_t>(i)].vertexIndex);
            return true;
        }
        int v = records[static_cast<std::size_t>(r)].vertexIndex;
        if (mesh.vedg[v].Count() == 0)
            return false;
        Point3 sum(0.0f, 0.0f, 0.0f);
        int count = 0;
        ForValidNeighbours(mesh, v, [&](const Point3& p) { sum += p, ++count; });
        if (count == 0)
            return false;
        sum /= static_cast<float>(count);
        // Finite neighbours can still overflow when added up, and storing that sum would put back
        // an invalid position.
        if (!Finite(sum))
            return false;
        mesh.v[v].p = sum;
        // Each round finishes one record, so the loop ends after at most one round per record plus
        // the last.
        finished.Set(r);
    }
}

void CheckPolyMeshVertexPositions(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    InvalidPolyMeshVertexReducer body = RunRecordReduction(InvalidPolyMeshVertexTest{&mesh}, mesh.VNum(), 10000);
    AppendRecords(records, body.records);
    // The repair follows vertex-edge lists, so it needs a filled-in mesh. It gets only this
    // check's own records, because the caller's list may hold other kinds without a vertex.
    if (!detectOnly && mesh.GetFlag(MN_MESH_FILLED_IN) && !RepairInvalidPolyMeshVertices(mesh, body.records))
        records.push_back(MeshValidationResult::Make(ErrorType::Unknown));
}

void CheckPolyMeshSpecifiedNormals(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    MNNormalSpec* spec = mesh.GetSpecifiedNormals();
    if (!spec || spec->GetNumFaces() < 1)
        return;
    // With fewer normal faces than mesh faces, say 4 for 6, the whole set is discarded when
    // repairing. The return skips the later checks, which would otherwise work on freed data.
    if (spec->GetNumFaces() < mesh.FNum()) {
        if (!detectOnly)
            spec->ClearAndFree();
        records.push_back(MeshValidationResult::Make(ErrorType::NormalFacesUnderAllocated));
        return;
    }
    IllegalPolySpecifiedNormalFaceReducer faces =
        RunRecordReduction(IllegalPolySpecifiedNormalFaceTest{&mesh, detectOnly}, spec->GetNumFaces(), 10000);
    AppendRecords(records, faces.records);
    // Bad corners are set to unspecified, and the other corners of the face keep their normals.
    if (!detectOnly)
        for (const MeshValidationResult& r : faces.records) {
            MNNormalFace& nf = spec->Face(r.faceIndex);
            for (int k = 0; k < nf.GetDegree(); ++k)
                if (BadSpecifiedCorner(nf, k, spec->GetNumNormals()))
                    nf.SetSpecified(k, false);
        }
    InvalidPolySpecifiedNormalReducer normals =
        RunRecordReduction(InvalidSpecifiedNormalTest<MNNormalSpec>{spec, detectOnly}, spec->GetNumNormals(), 10000);
    AppendRecords(records, normals.records);
}
