// Faces of a polygon mesh that are tiny against the faces around them, and their removal.
#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshValidationHelper.h"
#include "Sanitar/RecordReduce.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

using namespace PolyMeshCheck;

namespace {
const int kGrain = 8000;

// Half the length of MNMesh::GetFaceNormal(face, false); a triangle's normal is formed here the same way
// (double cross product, rounded to float), sparing the triangulation list per face.
float FaceArea(const MNMesh& mesh, int face)
{
    const MNFace& f = mesh.f[face];
    Point3 n;
    if (f.deg == 3 && f.vtx.Count() == 3) {
        const Point3 &a = mesh.v[f.vtx[0]].p, &b = mesh.v[f.vtx[1]].p, &c = mesh.v[f.vtx[2]].p;
        const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double w[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        n = Point3(static_cast<float>(u[1] * w[2] - u[2] * w[1]), static_cast<float>(u[2] * w[0] - u[0] * w[2]),
                   static_cast<float>(u[0] * w[1] - u[1] * w[0]));
    } else {
        n = mesh.GetFaceNormal(face, false);
    }
    const double x = n.x, y = n.y, z = n.z;
    return static_cast<float>(0.5 * std::sqrt(x * x + y * y + z * z));
}

// The face areas of the faces whose corners are valid, dead or alive (-1 for the others), the mean of the
// live faces' areas, and a bound above which a face's area is too large for the small-face test to report
// it, whatever its neighbours.
struct FaceAreaTable {
    std::unique_ptr<float[]> areas;
    float meanArea = 0.0f;
    float skipAbove = std::numeric_limits<float>::infinity();
};

// Per-block partial sums are added in block order, so the mean is the same for any number of threads.
//
// The bound: a face's reference area is the float mean of at most maxDeg neighbour areas, each at most
// maxArea, or the mean area. With maxDeg <= 1024 the float sum and quotient exceed the largest of these by
// a relative 2^-13 at most (normal range), so no reference exceeds bound * (1 + 2^-8); scaling by a
// non-negative ratio keeps the order, so an area above that bound times the ratio is never reported.
// Outside that range (huge degrees, areas near the float limits, a negative or NaN ratio) nothing is
// skipped. A NaN area never passes the bound and takes the full test.
FaceAreaTable FaceAreasAndMean(const MNMesh& mesh, float ratio)
{
    const int n = mesh.FNum();
    FaceAreaTable table;
    table.areas.reset(new float[static_cast<std::size_t>(std::max(n, 1))]);
    float* areas = table.areas.get();
    const int blocks = (n + kGrain - 1) / kGrain;
    struct Block {
        float sum = 0.0f, maxArea = 0.0f;
        int count = 0, maxDeg = 0;
    };
    std::vector<Block> partial(static_cast<std::size_t>(blocks));
    tbb::parallel_for(tbb::blocked_range<int>(0, blocks, 1), [&](const tbb::blocked_range<int>& r) {
        for (int b = r.begin(); b != r.end(); ++b) {
            Block block;
            for (int f = b * kGrain; f < std::min(n, (b + 1) * kGrain); ++f) {
                const MNFace& face = mesh.f[f];
                if (!CornersValid(mesh, face)) {
                    areas[f] = -1.0f;
                    continue;
                }
                const float a = FaceArea(mesh, f);
                areas[f] = a;
                if (a > block.maxArea)
                    block.maxArea = a;
                block.maxDeg = std::max(block.maxDeg, std::min(face.deg, face.edg.Count()));
                if (!face.GetFlag(MN_DEAD)) {
                    block.sum += a;
                    ++block.count;
                }
            }
            partial[static_cast<std::size_t>(b)] = block;
        }
    }, tbb::simple_partitioner());
    float sum = 0.0f, maxArea = 0.0f;
    int count = 0, maxDeg = 0;
    for (const Block& block : partial) {
        sum += block.sum;
        count += block.count;
        maxArea = std::max(maxArea, block.maxArea);
        maxDeg = std::max(maxDeg, block.maxDeg);
    }
    table.meanArea = sum / static_cast<float>(count);
    const float bound = table.meanArea > maxArea ? table.meanArea : maxArea;
    if (ratio >= 0.0f && maxDeg <= 1024 && bound > 1e-30f && bound < 1e30f)
        table.skipAbove = bound * (1.0f + 0x1p-8f) * ratio;
    return table;
}

struct SmallPolyFaceTest {
    using Extra = NoRecordExtra;
    const MNMesh* mesh;
    const float* areas; // face areas; -1 for faces with a bad corner
    float ratio;
    float meanArea;
    float skipAbove;
    float cosThreshold;
    template <class Out>
    void operator()(int f, Out& out) const
    {
        if (areas[f] > skipAbove)
            return;
        const MNFace& face = mesh->f[f];
        if (face.GetFlag(MN_DEAD) || areas[f] < 0.0f)
            return;
        float sum = 0.0f;
        int count = 0;
        const int* edges = face.edg.begin();
        for (int k = 0; k < std::min(face.deg, face.edg.Count()); ++k) {
            const int ee = edges[k];
            if (!InRange(ee, mesh->ENum()) || mesh->e[ee].GetFlag(MN_DEAD))
                continue;
            const int g = mesh->e[ee].OtherFace(f);
            if (g < 0 || !InRange(g, mesh->FNum()) || areas[g] < 0.0f)
                continue;
            sum += areas[g];
            ++count;
        }
        const float reference = count > 0 ? sum / static_cast<float>(count) : meanArea;
        if (reference * ratio >= areas[f] && IsPolyFacePlanar(*mesh, f, cosThreshold)) {
            MeshValidationResult r = MeshValidationResult::Face(ErrorType::FaceSmall, f);
            r.flag = count == 0;
            out.records.push_back(r);
        }
    }
};
using SmallPolyFaceMeshReducer = RecordReducer<SmallPolyFaceTest>;

// Kills a face without neighbours and those of its corners that no other live face or edge uses.
void RemoveLoneFace(MNMesh& mesh, int f)
{
    MNFace& face = mesh.f[f];
    face.SetFlag(MN_DEAD);
    auto ownEdge = [&](int ee) {
        for (int k = 0; k < std::min(face.deg, face.edg.Count()); ++k)
            if (face.edg[k] == ee)
                return true;
        return false;
    };
    for (int k = 0; k < face.deg; ++k) {
        const int w = face.vtx[k];
        bool used = false;
        if (w < mesh.vfac.Count())
            for (int g : mesh.vfac[w])
                used = used || (g != f && InRange(g, mesh.FNum()) && !mesh.f[g].GetFlag(MN_DEAD));
        if (w < mesh.vedg.Count())
            for (int ee : mesh.vedg[w])
                used = used || (InRange(ee, mesh.ENum()) && !mesh.e[ee].GetFlag(MN_DEAD) && !ownEdge(ee));
        if (!used)
            mesh.v[w].SetFlag(MN_DEAD);
    }
}
} // namespace

int CountSmallFaceEdges(MNMesh& mesh, int f, float ratio)
{
    if (!InRange(f, mesh.FNum()))
        return 0;
    const MNFace& face = mesh.f[f];
    const int n = std::min(face.deg, face.edg.Count());
    auto edgeOk = [&](int ee) {
        return InRange(ee, mesh.ENum()) && InRange(mesh.e[ee].v1, mesh.VNum()) && InRange(mesh.e[ee].v2, mesh.VNum());
    };
    auto length = [&](int ee) { return (mesh.v[mesh.e[ee].v2].p - mesh.v[mesh.e[ee].v1].p).Length(); };
    auto edgesOf = [&](int w) -> const MNVertList* { return InRange(w, mesh.vedg.Count()) ? &mesh.vedg[w] : nullptr; };
    std::map<int, float> table;
    for (int j = 0; j < n; ++j) {
        const int ej = face.edg[j];
        if (!edgeOk(ej))
            continue;
        const int w = j == 0 ? mesh.e[ej].v1 : mesh.e[ej].v2;
        if (const MNVertList* list = edgesOf(w))
            for (int x : *list)
                if (edgeOk(x) && !table.count(x))
                    table[x] = length(x);
    }
    int shortEdges = 0;
    for (int j = 0; j < n; ++j) {
        const int ee = face.edg[j];
        if (!edgeOk(ee))
            continue;
        const int a = mesh.e[ee].v1, b = mesh.e[ee].v2;
        const MNVertList *la = edgesOf(a), *lb = edgesOf(b);
        float m = static_cast<float>((la ? la->Count() : 0) + (lb ? lb->Count() : 0) - 2);
        float sum = 0.0f;
        for (const MNVertList* list : {la, lb})
            if (list)
                for (int x : *list)
                    if (x != ee) {
                        sum += table[x]; // an edge missing from the table enters with length 0
                        m += 1.0f;
                    }
        if ((sum + sum / m) * ratio > length(ee))
            ++shortEdges;
    }
    return shortEdges;
}

void CollapsePolyFace(MNMesh& mesh, int f)
{
    if (!InRange(f, mesh.FNum()) || !CornersValid(mesh, mesh.f[f]))
        return;
    const int n = mesh.f[f].deg;
    if (n == 0)
        return;
    Point3 centre(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < n; ++k)
        centre += mesh.v[mesh.f[f].vtx[k]].p;
    centre /= static_cast<float>(n);
    for (int k = 0; k < n; ++k)
        mesh.v[mesh.f[f].vtx[k]].p = centre;
    for (int i = 0; i < n; ++i) {
        const MNFace& face = mesh.f[f];
        if (face.GetFlag(MN_DEAD) || face.edg.Count() == 0)
            break;
        mesh.WeldEdge(face.edg[0]);
    }
}

void FindAndFlagSmallFaces(MNMesh& mesh, bool detectOnly, float areaRatio, float planarAngle,
                           MeshValidationResultList& records)
{
    const FaceAreaTable table = FaceAreasAndMean(mesh, areaRatio);
    SmallPolyFaceMeshReducer body = RunRecordReduction(
        SmallPolyFaceTest{&mesh, table.areas.get(), areaRatio, table.meanArea, table.skipAbove, std::cos(planarAngle)},
        mesh.FNum(), kGrain);
    AppendRecords(records, body.records);
    if (detectOnly || !mesh.GetFlag(MN_MESH_FILLED_IN))
        return;
    for (const MeshValidationResult& r : body.records) {
        const int f = r.faceIndex;
        if (mesh.f[f].GetFlag(MN_DEAD))
            continue;
        if (r.flag) {
            RemoveLoneFace(mesh, f);
            continue;
        }
        if (CountSmallFaceEdges(mesh, f, areaRatio) != mesh.f[f].deg) {
            PolyMeshValidationHelper helper(mesh, f, areaRatio);
            if (helper.RemoveCollapsedConnectingFaces())
                continue;
        }
        CollapsePolyFace(mesh, f);
        if (!mesh.f[f].GetFlag(MN_DEAD))
            records.push_back(MeshValidationResult::Make(ErrorType::Unknown));
    }
}
