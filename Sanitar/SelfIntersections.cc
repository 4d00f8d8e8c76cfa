/*
 * Finds the pairs of faces in one mesh that cut each other and turns them into records. TriFaces
 * and PolyFaces give the templated Search the same two methods, so one search serves both mesh
 * kinds. Search boxes the usable faces, builds a tree over the boxes and lets copies of SearchBody
 * query it in parallel, each gathering its own pairs, which are then merged, sorted and freed of
 * duplicates. The recording functions at the end time this search and pass the pairs to Record,
 * which leaves out those with a face to be skipped.
 */
#include "Sanitar/SelfIntersections.h"

#include "Sanitar/PolyMeshChecks.h"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Mesh/bvh.hh"

#include <ZendaSDK/Util.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <limits>
#include <memory>

using GeomUtils::GePoint3;
using PolyMeshCheck::InRange;

namespace {
// Corner access of the two mesh kinds: Corners fills the face's corner positions and is false for a face
// that takes no part (a corner index outside the vertex array, or a position that is not finite: the
// position check reports those, and the geometry has nothing to say about them).
struct TriFaces {
    const Mesh* mesh;
    int count() const { return mesh->getNumFaces(); }
    // The vertex number is unsigned, so one comparison with the count catches every bad index
    // before the array is read. On false, out may hold the corners read so far and must not be
    // used.
    bool corners(int f, std::vector<GePoint3<float>>& out) const
    {
        out.clear();
        const Face& face = mesh->faces[f];
        for (int k = 0; k < 3; ++k) {
            const DWORD v = face.v[k];
            if (v >= static_cast<DWORD>(mesh->getNumVerts()))
                return false;
            const Point3& p = mesh->verts[static_cast<int>(v)];
            if (!PolyMeshCheck::Finite(p))
                return false;
            out.emplace_back(p.x, p.y, p.z);
        }
        return true;
    }
};

struct PolyFaces {
    const MNMesh* mesh;
    int count() const { return mesh->FNum(); }
    bool corners(int f, std::vector<GePoint3<float>>& out) const
    {
        out.clear();
        const MNFace& face = mesh->f[f];
        // Degree and corner indices are checked first because the loop reads the vertex array
        // without a further test.
        if (face.deg < 3 || !PolyMeshCheck::CornersValid(*mesh, face))
            return false;
        for (int k = 0; k < face.deg; ++k) {
            const Point3& p = mesh->v[face.vtx[k]].p;
            if (!PolyMeshCheck::Finite(p))
                return false;
            out.emplace_back(p.x, p.y, p.z);
        }
        return true;
    }
};

// Starts from an inverted box (low ends at the largest float, high ends at its negative), so the
// first point sets both. An empty list would leave it inverted; Search passes only faces with
// three or more corners.
void Box(const std::vector<GePoint3<float>>& pts, float mn[3], float mx[3])
{
    for (int k = 0; k < 3; ++k) {
        mn[k] = std::numeric_limits<float>::max();
        mx[k] = -std::numeric_limits<float>::max();
    }
    for (const GePoint3<float>& p : pts)
        for (int k = 0; k < 3; ++k) {
            mn[k] = std::min(mn[k], p[k]);
            mx[k] = std::max(mx[k], p[k]);
        }
}

// The reduction body. A tree primitive is an index into taking, mins and maxs, not a face number:
// if face 1 of four is left out, taking is {0, 2, 3} and primitive 1 is face 2. The pointers refer
// to data owned by Search, which outlives the reduction.
template <class Faces>
struct SearchBody {
    const Faces* faces;
    const RTK::BVH* tree;
    const std::vector<int>* taking; // tree primitive -> face
    const std::vector<GePoint3<float>>* mins; // per tree primitive: its face's box, computed once
    const std::vector<GePoint3<float>>* maxs;
    bool skipCoplanar;
    double coplanarityRelTol, relTol;
    FacePairList pairs;
    // Scratch buffers, reused from face to face to save allocations. A split body starts with its
    // own empty ones, so threads do not share them.
    std::vector<int> candidates;
    std::vector<GePoint3<float>> a, b;

    SearchBody(const Faces* f, const RTK::BVH* t, const std::vector<int>* tk, const std::vector<GePoint3<float>>* mn,
               const std::vector<GePoint3<float>>* mx, bool skip, double cop, double rel)
        : faces(f), tree(t), taking(tk), mins(mn), maxs(mx), skipCoplanar(skip), coplanarityRelTol(cop), relTol(rel)
    {
    }
    SearchBody(SearchBody& o, tbb::split)
        : faces(o.faces), tree(o.tree), taking(o.taking), mins(o.mins), maxs(o.maxs), skipCoplanar(o.skipCoplanar),
          coplanarityRelTol(o.coplanarityRelTol), relTol(o.relTol)
    {
    }
    void operator()(const tbb::blocked_range<int>& r)
    {
        // A face's box is the same wherever it is taken: read it from the table built for the tree.
        auto faceBox = [&](int prim, float mn[3], float mx[3]) {
            const GePoint3<float>&lo = (*mins)[static_cast<std::size_t>(prim)], &hi = (*maxs)[static_cast<std::size_t>(prim)];
            for (int k = 0; k < 3; ++k) {
                mn[k] = lo[k];
                mx[k] = hi[k];
            }
        };
        for (int i = r.begin(); i != r.end(); ++i) {
            const int f = (*taking)[static_cast<std::size_t>(i)];
            // The result can be ignored: taking lists only faces for which corners returned true.
            faces->corners(f, a);
            float mn[3], mx[3];
            faceBox(i, mn, mx);
            candidates.clear();
            tree->collect_overlapping(mn, mx, faceBox, candidates);
            for (int prim : candidates) {
                const int g = (*taking)[static_cast<std::size_t>(prim)];
                // A face's box overlaps itself, so the query can return the face being tested.
                if (g == f)
                    continue;
                faces->corners(g, b);
                if (GeomUtils::polygons_intersect(static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
                                                  b.data(), coplanarityRelTol, relTol, skipCoplanar))
                    pairs.emplace_back(std::min(f, g), std::max(f, g));
            }
        }
    }
    void join(SearchBody& rhs) { pairs.insert(pairs.end(), rhs.pairs.begin(), rhs.pairs.end()); }
};

template <class Faces>
FacePairList Search(const Faces& faces, bool skipCoplanar, double coplanarityRelTol, double relTol)
{
    std::vector<int> taking;
    std::vector<GePoint3<float>> mins, maxs, pts;
    taking.reserve(static_cast<std::size_t>(faces.count()));
    mins.reserve(static_cast<std::size_t>(faces.count()));
    maxs.reserve(static_cast<std::size_t>(faces.count()));
    for (int f = 0; f < faces.count(); ++f) {
        if (!faces.corners(f, pts))
            continue;
        float mn[3], mx[3];
        Box(pts, mn, mx);
        taking.push_back(f);
        mins.emplace_back(mn[0], mn[1], mn[2]);
        maxs.emplace_back(mx[0], mx[1], mx[2]);
    }
    if (taking.empty())
        return {};
    auto tree = std::make_shared<RTK::BVH>(static_cast<int>(taking.size()), mins.data(), maxs.data(), 5);
    SearchBody<Faces> body(&faces, tree.get(), &taking, &mins, &maxs, skipCoplanar, coplanarityRelTol, relTol);
    // With simple_partitioner, ranges are halved until none exceeds 256 faces: 600 become four of
    // 150. TBB joins the split bodies back into this one, so body.pairs holds the full result
    // afterwards.
    tbb::parallel_reduce(tbb::blocked_range<int>(0, static_cast<int>(taking.size()), 256), body,
                         tbb::simple_partitioner());
    FacePairList pairs = std::move(body.pairs);
    // A pair can be met twice, once from either face: 7 against 3 and 3 against 7 are both stored
    // as (3, 7). Sorting puts equal pairs side by side for unique and removes the effect of the
    // order in which the pairs were gathered.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

template <class Skip>
void Record(const FacePairList& pairs, Skip skip, MeshValidationResultList& records)
{
    for (const auto& [a, b] : pairs) {
        if (skip(a) || skip(b))
            continue;
        MeshValidationResult r = MeshValidationResult::Make(ErrorType::FaceSelfIntersect);
        r.faceIndex = a;
        r.secondFaceIndex = b;
        r.mapChannel = -1;
        records.push_back(r);
    }
}
} // namespace

// The work flag plays no part here; FindTriMeshSelfIntersections filters by it when recording.
FacePairList FindSelfIntersections(const Mesh& mesh, bool skipCoplanar, double coplanarityRelTol, double relTol)
{
    return Search(TriFaces{&mesh}, skipCoplanar, coplanarityRelTol, relTol);
}

FacePairList FindSelfIntersections(const MNMesh& mesh, bool skipCoplanar, double coplanarityRelTol, double relTol)
{
    return Search(PolyFaces{&mesh}, skipCoplanar, coplanarityRelTol, relTol);
}

void FindTriMeshSelfIntersections(const Mesh& mesh, double coplanarityRelTol, double relTol, bool skipCoplanar,
                                  MeshValidationResultList& records)
{
    ZendaSDK::PerformanceTools::Timer timer;
    const FacePairList pairs = FindSelfIntersections(mesh, skipCoplanar, coplanarityRelTol, relTol);
    DebugPrint("FindSelfIntersections took %f ms\n", timer.EndTimer());
    Record(pairs, [&](int f) { return (mesh.faces[f].flags & FACE_WORK) != 0; }, records);
}

void FindPolyMeshSelfIntersections(const MNMesh& mesh, double coplanarityRelTol, double relTol, bool skipCoplanar,
                                   MeshValidationResultList& records)
{
    ZendaSDK::PerformanceTools::Timer timer;
    const FacePairList pairs = FindSelfIntersections(mesh, skipCoplanar, coplanarityRelTol, relTol);
    DebugPrint("FindSelfIntersections took %f ms\n", timer.EndTimer());
    Record(pairs, [&](int f) { return mesh.f[f].GetFlag(MN_DEAD); }, records);
}
