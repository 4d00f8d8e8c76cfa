// Illegal faces, null and coincident edges, isolated vertices and planarity of a polygon mesh.
#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/RecordReduce.h"

#include <cmath>
#include <vector>

using namespace PolyMeshCheck;

namespace {
// Bad faces of the mesh itself are marked dead on repair, while bad map faces are rewritten in
// place, because a map face shares its index with a mesh face and cannot be dropped alone.
struct IllegalPolyMeshFaceTest {
    using Extra = NoRecordExtra;
    MNMesh* mesh;
    bool detectOnly;
    int channel; // kNoMapChannel: the mesh's own faces
    template <class Out>
    void operator()(int i, Out& out) const
    {
        // The mesh face decides for the map face of the same index too. On repair the pass over
        // the mesh's own faces has already set MN_DEAD, so the map faces of illegal faces are
        // skipped; in a detect-only run they are still tested.
        if (mesh->f[i].GetFlag(MN_DEAD))
            return;
        if (channel == kNoMapChannel)
            testFace(i, out);
        else
            testMapFace(i, out);
    }
    template <class Out>
    void testFace(int i, Out& out) const
    {
        MNFace& face = mesh->f[i];
        // A degree above the table size counts as bad at once, and !bad then keeps the loop from
        // reading past the table.
        bool bad = face.deg > face.vtx.Count();
        for (int k = 0; k < face.deg && !bad; ++k)
            bad = !InRange(face.vtx[k], mesh->VNum());
        // The two tests are independent, so a face can give two records: degree 2 with corners 0
        // and 99 in a mesh of 50 vertices gives FaceDegenerate, then FaceVertexIndexInvalid.
        if (face.deg < 3) {
            if (!detectOnly)
                face.SetFlag(MN_DEAD);
            out.records.push_back(MeshValidationResult::Face(ErrorType::FaceDegenerate, i));
        }
        if (bad) {
            if (!detectOnly)
                face.SetFlag(MN_DEAD);
            out.records.push_back(MeshValidationResult::Face(ErrorType::FaceVertexIndexInvalid, i));
        }
    }
    template <class Out>
    void testMapFace(int i, Out& out) const
    {
        MNMap& map = *mesh->M(channel);
        if (i >= map.FAlloc())
            return;
        MNMapFace& mf = map.f[i];
        bool bad = mf.deg > mf.tv.Count();
        for (int k = 0; k < mf.deg && !bad; ++k)
            bad = !InRange(mf.tv[k], map.numv);
        if (mf.deg < 3) {
            if (!detectOnly) {
                mf.SetAlloc(3);
                if (mf.tv.Count() < 3)
                    mf.tv.SetCount(3);
                mf.deg = 3;
                for (int k = 0; k < 3; ++k)
                    mf.tv[k] = k;
            }
            out.records.push_back(MeshValidationResult::Face(ErrorType::FaceDegenerate, i, channel));
        }
        if (bad) {
            if (!detectOnly && mf.deg >= 1) {
                if (mf.tv.Count() < mf.deg)
                    mf.tv.SetCount(mf.deg);
                for (int k = 0; k < mf.deg; ++k)
                    mf.tv[k] = k;
            }
            out.records.push_back(MeshValidationResult::Face(ErrorType::FaceVertexIndexInvalid, i, channel));
        }
    }
};
using IllegalPolyMeshFaceReducer = RecordReducer<IllegalPolyMeshFaceTest>;

// Compares neighbouring corners by vertex index only, so the indices need no range check. Each
// repeated pair gives its own record: corners 4, 4, 4, 7 give two. The modulo also compares the
// last corner with the first.
struct NullEdgePolyMeshTest {
    using Extra = NoRecordExtra;
    const MNMesh* mesh;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        const MNFace& face = mesh->f[i];
        if (face.GetFlag(MN_DEAD) || face.deg == 0 || face.deg > face.vtx.Count())
            return;
        for (int k = 0; k < face.deg; ++k)
            if (face.vtx[(k + 1) % face.deg] == face.vtx[k])
                out.records.push_back(MeshValidationResult::Face(ErrorType::FaceEdgeIsNull, i));
    }
};
using NullEdgePolyMeshReducer = RecordReducer<NullEdgePolyMeshTest>;

// Only collects edges and does not weld, because a weld changes the topology that later indices
// would read; CheckPolyMeshCoincidentEdges welds once the run is over. An edge between two live
// faces can be met, and so recorded, from both sides.
struct CoincidentEdgeTest {
    using Extra = std::vector<int>; // edges to weld
    const MNMesh* mesh;
    float squaredThreshold;
    bool detectOnly;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        const MNFace& face = mesh->f[i];
        if (face.GetFlag(MN_DEAD) || !CornersValid(*mesh, face))
            return;
        bool any = false;
        for (int k = 0; k < face.deg; ++k) {
            Point3 d = mesh->v[face.vtx[k]].p - mesh->v[face.vtx[(k + 1) % face.deg]].p;
            // Squared lengths avoid the root: a threshold of 0.1 is compared as 0.01, so an edge
            // of 0.05 (squared 0.0025) is coincident. The negated form also passes over an edge
            // whose length is not a number.
            if (!(squaredThreshold > d % d))
                continue;
            any = true;
            if (!detectOnly && k < face.edg.Count())
                out.extra.push_back(face.edg[k]);
            out.records.push_back(MeshValidationResult::Face(ErrorType::MeshEdgeCoincident, i));
        }
        // One closing record per face on top of those per edge: two short edges give three
        // records.
        if (any)
            out.records.push_back(MeshValidationResult::Face(ErrorType::FaceVerticesCoincident, i));
    }
};
using CoincidentEdgeReducer = RecordReducer<CoincidentEdgeTest>;

struct IsolatedVertexPolyMeshTest {
    using Extra = NoRecordExtra;
    MNMesh* mesh;
    bool detectOnly;
    const BitArray* skip;
    template <class Out>
    void operator()(int v, Out& out) const
    {
        // A vertex beyond the size of the skip set, such as one added after the set was made, is
        // still tested.
        if (skip && v < skip->GetSize() && (*skip)[v])
            return;
        MNVert& vert = mesh->v[v];
        if (vert.GetFlag(MN_DEAD) || v >= mesh->vfac.Count() || v >= mesh->vedg.Count())
            return;
        if (mesh->vfac[v].Count() != 0 || mesh->vedg[v].Count() != 0)
            return;
        if (!detectOnly)
            vert.SetFlag(MN_DEAD);
        out.records.push_back(MeshValidationResult::Vertex(ErrorType::MeshVertexIsolated, v));
    }
};
using IsolatedVertexPolyMeshReducer = RecordReducer<IsolatedVertexPolyMeshTest>;

struct NonPlanarFaceTest {
    using Extra = NoRecordExtra;
    const MNMesh* mesh;
    float cosThreshold;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        if (!mesh->f[i].GetFlag(MN_DEAD) && !IsPolyFacePlanar(*mesh, i, cosThreshold))
            out.records.push_back(MeshValidationResult::Face(ErrorType::FaceNonPlanar, i));
    }
};
using NonPlanarFaceReducer = RecordReducer<NonPlanarFaceTest>;
} // namespace

int CheckPolyMeshIllegalFaces(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    IllegalPolyMeshFaceReducer own =
        RunRecordReduction(IllegalPolyMeshFaceTest{&mesh, detectOnly, kNoMapChannel}, mesh.FNum(), 10000);
    AppendRecords(records, own.records);
    int total = static_cast<int>(own.records.size());
    if (mesh.FNum() == 0)
        return total;
    for (int mp = -2; mp < mesh.MNum(); ++mp) {
        MNMap* map = mesh.M(mp);
        // A channel takes part only with a face count equal to the mesh's, as the test pairs map
        // face i with mesh face i.
        if (!map || map->GetFlag(MN_DEAD) || !map->f || !map->v || map->numf != mesh.FNum())
            continue;
        IllegalPolyMeshFaceReducer body =
            RunRecordReduction(IllegalPolyMeshFaceTest{&mesh, detectOnly, mp}, map->numf, 10000);
        AppendRecords(records, body.records);
        total += static_cast<int>(body.records.size());
    }
    return total;
}

int CheckPolyMeshNullEdges(MNMesh& mesh, MeshValidationResultList& records)
{
    NullEdgePolyMeshReducer body = RunRecordReduction(NullEdgePolyMeshTest{&mesh}, mesh.FNum(), 10000);
    AppendRecords(records, body.records);
    return static_cast<int>(body.records.size());
}

void CheckPolyMeshCoincidentEdges(MNMesh& mesh, bool detectOnly, float threshold, MeshValidationResultList& records)
{
    CoincidentEdgeReducer body =
        RunRecordReduction(CoincidentEdgeTest{&mesh, threshold * threshold, detectOnly}, mesh.FNum(), 10000);
    // Welding works on edges, so it needs a filled-in mesh; otherwise the coincidences are just
    // recorded.
    if (!detectOnly && mesh.GetFlag(MN_MESH_FILLED_IN))
        for (int ee : body.extra) {
            // An earlier weld may have killed this edge, and an edge shared by two faces can be
            // listed twice, so its state is looked up anew.
            if (!InRange(ee, mesh.ENum()) || mesh.e[ee].GetFlag(MN_DEAD))
                continue;
            const MNEdge& edge = mesh.e[ee];
            if (!InRange(edge.v1, mesh.VNum()) || !InRange(edge.v2, mesh.VNum()))
                continue;
            // Taken before the weld, which can change the edge's ends. With v1 at x = 0 and v2 at
            // x = 0.02, d is 0.02 and the shift below is 0.01.
            Point3 d = mesh.v[edge.v2].p - mesh.v[edge.v1].p;
            if (!mesh.WeldEdge(ee))
                records.push_back(MeshValidationResult::Make(ErrorType::Unknown));
            int first = mesh.e[ee].v1;
            if (InRange(first, mesh.VNum()))
                mesh.v[first].p += d * 0.5f;
        }
    AppendRecords(records, body.records);
}

void CheckPolyMeshIsolatedVertices(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records,
                                   const BitArray* skip)
{
    // Without filled-in topology the per-vertex lists cannot tell which vertices are unused, so
    // nothing is reported or marked.
    if (!mesh.GetFlag(MN_MESH_FILLED_IN))
        return;
    IsolatedVertexPolyMeshReducer body =
        RunRecordReduction(IsolatedVertexPolyMeshTest{&mesh, detectOnly, skip}, mesh.VNum(), 10000);
    AppendRecords(records, body.records);
}

// Tests the folds of the face's own triangulation: the two triangles on each diagonal must have
// normals within the angle. Triangles pass, and so do faces with invalid corners. A face bent in
// many small folds passes if each single fold stays under the limit.
bool IsPolyFacePlanar(const MNMesh& mesh, int faceIndex, float cosThreshold)
{
    const MNFace& face = mesh.f[faceIndex];
    if (face.deg <= 3 || !CornersValid(mesh, face))
        return true;
    auto corner = [&](int c) -> const Point3* {
        return InRange(c, face.deg) ? &mesh.v[face.vtx[c]].p : nullptr;
    };
    for (int j = 0; j + 1 < face.diag.Count(); j += 2) {
        int a = face.diag[j], b = face.diag[j + 1];
        const Point3 *A = corner(a), *B = corner(b), *P1 = corner(face.FindTriPoint(a, b)),
                     *P2 = corner(face.FindTriPoint(b, a));
        if (!A || !B || !P1 || !P2)
            continue;
        // Both triangles are walked in the same sense (A, P1, B and B, P2, A), so a flat fold
        // gives a dot product of 1. For A (0,0,0), P1 (1,0,0), B (1,1,0) and P2 (0,1,1) it is
        // about 0.58, well below 0.995, the cosine of 0.1 radians.
        Point3 n1 = ((*P1 - *A) ^ (*B - *P1)).Normalize();
        Point3 n2 = ((*P2 - *B) ^ (*A - *P2)).Normalize();
        if (n1 % n2 < cosThreshold)
            return false;
    }
    return true;
}

void CheckPolyMeshNonPlanarFaces(MNMesh& mesh, float angle, MeshValidationResultList& records)
{
    NonPlanarFaceReducer body = RunRecordReduction(NonPlanarFaceTest{&mesh, std::cos(angle)}, mesh.FNum(), 8000);
    AppendRecords(records, body.records);
}

// The repaired faces are found by comparing a check before MakePlanar with one after it. With
// faces 3 and 7 bent before and 7 still bent after, only 3 is recorded; a face that stays bent
// leaves no record.
void MakePolyMeshFacesPlanar(MNMesh& mesh, float angle, MeshValidationResultList& records)
{
    MeshValidationResultList before, after;
    CheckPolyMeshNonPlanarFaces(mesh, angle, before);
    mesh.MakePlanar(std::cos(angle), false);
    CheckPolyMeshNonPlanarFaces(mesh, angle, after);
    std::vector<char> still(static_cast<std::size_t>(mesh.FNum()), 0);
    for (const MeshValidationResult& r : after)
        if (r.errorType == ErrorType::FaceNonPlanar && InRange(r.faceIndex, mesh.FNum()))
            still[static_cast<std::size_t>(r.faceIndex)] = 1;
    for (const MeshValidationResult& r : before)
        if (!InRange(r.faceIndex, mesh.FNum()) || !still[static_cast<std::size_t>(r.faceIndex)])
            records.push_back(r);
}
