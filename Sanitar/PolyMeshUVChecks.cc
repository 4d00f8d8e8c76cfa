#include "Sanitar/PolyMeshUVChecks.h"

#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/RecordReduce.h"
#include "Sanitar/SpinLock.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <memory>

using namespace PolyMeshCheck;

namespace {
const float kAreaThreshold = 1.4210855e-14f; // 2^-46
const float kTiny = 1.1920929e-7f;
const float kStep = 0.00015f;

Point3 UV(const MNMap& map, int mv) { return Point3(map.v[mv].x, map.v[mv].y, 0.0f); }

// Every corner of the map face is stored and lies inside the map-vertex array.
bool MapCornersValid(const MNMap& map, int face)
{
    if (face >= map.FAlloc() || !map.f)
        return false;
    const MNMapFace& mf = map.f[face];
    if (mf.deg > mf.tv.Count())
        return false;
    const int* tv = mf.tv.begin();
    for (int k = 0; k < mf.deg; ++k)
        if (!InRange(tv[k], map.numv) || tv[k] >= map.VAlloc())
            return false;
    return true;
}

// Half the length of PolyMeshUVFaceNormal; a triangle's normal is formed here inline with the same
// single-precision steps, so the area is the same to the bit.
float UVArea(const MNMap& map, int face)
{
    const MNMapFace& mf = map.f[face];
    if (mf.deg == 3) {
        const int* tv = mf.tv.begin();
        const Point3 c0 = UV(map, tv[0]);
        return CrossProd(UV(map, tv[1]) - c0, UV(map, tv[2]) - c0).Length() * 0.5f;
    }
    return PolyMeshUVFaceNormal(map, face).Length() * 0.5f;
}

struct SmallPolyUVFaceTest {
    using Extra = NoRecordExtra;
    const MNMesh* mesh;
    const MNMap* map;
    float areaThreshold;
    float cosThreshold;
    int channel;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        // The map face alone rules out nearly every face, so the mesh face is read only for the few
        // with a tiny UV area (every test here is free of side effects: the order changes no record).
        if (!MapCornersValid(*map, i) || !(UVArea(*map, i) < areaThreshold))
            return;
        if (i < mesh->FNum() && !mesh->f[i].GetFlag(MN_DEAD) && IsPolyFacePlanar(*mesh, i, cosThreshold))
            out.records.push_back(MeshValidationResult::Face(ErrorType::MapFaceZeroArea, i, channel));
    }
};
using SmallPolyUVFaceMeshReducer = RecordReducer<SmallPolyUVFaceTest>;

// Gives map face f UV area again; false when it stays below the threshold.
bool RepairZeroAreaUVFace(MNMap& map, int f, const std::vector<std::vector<int>>& lists)
{
    MNMapFace& mf = map.f[f];
    const int n = mf.deg;
    // Orientation from the faces around the corners.
    Point3 sum(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < n; ++k) {
        int mv = mf.tv[k];
        if (!InRange(mv, static_cast<int>(lists.size())))
            continue;
        for (int g : lists[static_cast<std::size_t>(mv)])
            if (MapCornersValid(map, g))
                sum += PolyMeshUVFaceNormal(map, g);
    }
    const float s = std::fabs(sum.z) <= kTiny ? -1.0f : (sum.z > 0.0f ? 1.0f : -1.0f);

    // Private map vertices, so the neighbours keep theirs.
    const int old = map.numv;
    map.setNumVerts(old + n);
    MNMapFace& face = map.f[f];
    for (int k = 0; k < n; ++k) {
        map.v[old + k] = map.v[face.tv[k]];
        face.tv[k] = old + k;
    }
    bool collapsed = true;
    for (int k = 0; k < n && collapsed; ++k)
        collapsed = (UV(map, face.tv[(k + 1) % n]) - UV(map, face.tv[k])).Length() <= kTiny;

    auto adjust = [&] {
        if (collapsed) {
            const float step = 6.2831855f / static_cast<float>(n), start = 0.70710677f;
            for (int k = 0; k < n; ++k) {
                float a = start - static_cast<float>(k) * step;
                map.v[face.tv[k]] += Point3(std::cos(a), std::sin(a), 0.0f) * kStep * 5.0f;
            }
            collapsed = false;
            return;
        }
        std::vector<Point3> offsets(static_cast<std::size_t>(n));
        const Point3 up(0.0f, 0.0f, s);
        for (int k = 0; k < n; ++k) {
            Point3 P = UV(map, face.tv[k]), N = UV(map, face.tv[(k + 1) % n]), Q = UV(map, face.tv[(k + n - 1) % n]);
            Point3 e1 = (N - P).Normalize(), e2 = (P - Q).Normalize();
            offsets[static_cast<std::size_t>(k)] = (e1 ^ up) + (e2 ^ up);
        }
        for (int k = 0; k < n; ++k)
            map.v[face.tv[k]] += offsets[static_cast<std::size_t>(k)] * kStep;
    };
    for (int a = 1;; ++a) {
        adjust();
        if (a == 11)
            return false;
        if (UVArea(map, f) >= kAreaThreshold)
            return true;
    }
}
} // namespace

Point3 PolyMeshUVFaceNormal(const MNMap& map, int face)
{
    const MNMapFace& mf = map.f[face];
    const int n = mf.deg;
    if (n == 3) {
        Point3 c0 = UV(map, mf.tv[0]);
        return CrossProd(UV(map, mf.tv[1]) - c0, UV(map, mf.tv[2]) - c0);
    }
    Point3 c(0.0f, 0.0f, 0.0f), r(0.0f, 0.0f, 0.0f);
    if (n <= 0)
        return r;
    for (int k = 0; k < n; ++k)
        c += UV(map, mf.tv[k]);
    c /= static_cast<float>(n);
    for (int k = 0; k < n; ++k)
        r += CrossProd(UV(map, mf.tv[k]) - c, UV(map, mf.tv[(k + 1) % n]) - c);
    return r;
}

void BuildUVVertexFaces(std::vector<std::vector<int>>& lists, MNMesh& mesh, int channel)
{
    lists.clear();
    const MNMap* map = mesh.M(channel);
    if (!map || map->GetFlag(MN_DEAD) || map->numv <= 0)
        return;
    lists.resize(static_cast<std::size_t>(map->numv));
    std::unique_ptr<ByteSpinLock[]> locks(new ByteSpinLock[static_cast<std::size_t>(map->numv)]);
    const int faces = map->f ? std::min(map->numf, map->FAlloc()) : 0;
    tbb::parallel_for(tbb::blocked_range<int>(0, faces, 1), [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i) {
            if (i >= mesh.FNum() || mesh.f[i].GetFlag(MN_DEAD))
                continue;
            const MNMapFace& mf = map->f[i];
            for (int k = 0; k < std::min(mf.deg, mf.tv.Count()); ++k) {
                int mv = mf.tv[k];
                if (!InRange(mv, map->numv))
                    continue;
                locks[static_cast<std::size_t>(mv)].lock();
                lists[static_cast<std::size_t>(mv)].push_back(i);
                locks[static_cast<std::size_t>(mv)].unlock();
            }
        }
    });
}

void CheckPolyMeshZeroAreaUVFaces(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records, float angle)
{
    if (mesh.FNum() == 0 || mesh.MNum() < 2)
        return;
    const float cosAngle = std::cos(angle);
    for (int mp = 1; mp < mesh.MNum(); ++mp) {
        MNMap* map = mesh.M(mp);
        if (!map || map->GetFlag(MN_DEAD))
            continue;
        std::vector<std::vector<int>> lists;
        if (!detectOnly)
            BuildUVVertexFaces(lists, mesh, mp);
        const int faces = map->f ? std::min(map->numf, map->FAlloc()) : 0;
        SmallPolyUVFaceMeshReducer body =
            RunRecordReduction(SmallPolyUVFaceTest{&mesh, map, kAreaThreshold, cosAngle, mp}, faces, 8000);
        AppendRecords(records, body.records);
        if (!detectOnly)
            for (const MeshValidationResult& r : body.records)
                if (!RepairZeroAreaUVFace(*map, r.faceIndex, lists))
                    records.push_back(MeshValidationResult::Make(ErrorType::Unknown));
    }
}
