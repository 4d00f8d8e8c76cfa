// RemeshInterface: the processed input (mean edge length, smoothing groups, constrained edges, face
// triangulation and corner fans).
#include "RemeshInterface.h"

#include "RemeshParallel.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <mutex>
#include <unordered_set>
#include <vector>

// Derives from an input mesh the data that remeshing reads later. SetInputMesh stores the pointers
// and runs ProcessInputMesh, which settles the smoothing groups, builds the vertex corner lists,
// uses these for the constrained-edge lists, and finally cuts each face into triangles with an
// ordered fan per corner. The smoothing groups have to be final before the edge lists are built.
// The results are index arrays into the mesh, so they hold only while its vertices, edges and
// faces keep their numbers.
RemeshInterface::RemeshInterface() = default;

// Copies the derived lists and clones the parameters, but shares the pointers to the mesh and the
// guide curves, so both objects then refer to the same input.
RemeshInterface::RemeshInterface(const RemeshInterface& other)
    : edgeFlags(other.edgeFlags), mapOffsets(other.mapOffsets), vertexCorners(other.vertexCorners),
      vertexCornerOffsets(other.vertexCornerOffsets), faceTriangleOffsets(other.faceTriangleOffsets),
      triangleFaces(other.triangleFaces), triangleCorners(other.triangleCorners), triangleSides(other.triangleSides),
      faceCornerOffsets(other.faceCornerOffsets), cornerFanStarts(other.cornerFanStarts),
      cornerFanSizes(other.cornerFanSizes), fanTriangles(other.fanTriangles), fanPositions(other.fanPositions),
      meanEdgeLength(other.meanEdgeLength), guideCurves(other.guideCurves), inputMesh(other.inputMesh)
{
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i)
        constrainedEdgeLists[i] = other.constrainedEdgeLists[i];
    if (other.lastParameters)
        lastParameters = std::make_unique<RemeshParameters>(*other.lastParameters);
}

RemeshInterface::~RemeshInterface() { Clear(); }

void RemeshInterface::Clear()
{
    inputMesh = nullptr;
    guideCurves = nullptr;
    edgeFlags = 0;
    meanEdgeLength = 0.0f;
    for (Tab<int>& list : constrainedEdgeLists)
        list.ZeroCount();
    for (Tab<int>* list : {&mapOffsets, &vertexCorners, &vertexCornerOffsets, &faceTriangleOffsets, &triangleFaces,
                           &triangleCorners, &triangleSides})
        list->ZeroCount();
    // Swapping with an empty vector gives the memory back, which clear() is not bound to do.
    for (std::vector<int>* list : {&faceCornerOffsets, &cornerFanStarts, &cornerFanSizes, &fanTriangles, &fanPositions})
        std::vector<int>().swap(*list);
    lastParameters.reset();
}

// Keeps the pointer and makes no copy, so the mesh must outlive its use here. Processing may also
// rewrite the smoothing groups of the caller's mesh, and after an outside change to the mesh this
// has to be called again.
void RemeshInterface::SetInputMesh(MNMesh* input, const LinearShape* curves, DWORD edgeFlags_, DWORD hardEdgeFlags,
                                   bool rebuildSmoothingGroups, bool ignoreUngroupedFaces)
{
    // Without a mesh nothing derived from an earlier input may survive: the routes then answer NothingToDo.
    if (!input) {
        Clear();
        return;
    }
    inputMesh = input;
    ProcessInputMesh(curves, edgeFlags_, hardEdgeFlags, rebuildSmoothingGroups, ignoreUngroupedFaces);
}

void RemeshInterface::GetConstrainedEdgeLists(const int** arrays, int* counts, int mapChannel) const
{
    // Cleared first, so that a caller without an input mesh gets null arrays and zero counts.
    // Otherwise the pointers lead into this object's lists and last until the next SetInputMesh or
    // Clear.
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i) {
        arrays[i] = nullptr;
        counts[i] = 0;
    }
    if (!inputMesh)
        return;
    const bool all[RemeshHelpers::NumConstraintSources] = {true, true, true, true, true, true, true};
    RemeshHelpers::GetConstrainedEdgeArrays(arrays, counts, constrainedEdgeLists, mapOffsets, all, *inputMesh,
                                            mapChannel);
}

void RemeshInterface::ProcessInputMesh(const LinearShape* curves, DWORD edgeFlags_, DWORD hardEdgeFlags,
                                       bool rebuildSmoothingGroups, bool ignoreUngroupedFaces)
{
    MNMesh& mesh = *inputMesh;
    edgeFlags = edgeFlags_;
    guideCurves = curves;
    if (MNNormalSpec* normals = mesh.GetSpecifiedNormals())
        normals->CheckNormals();

    // Mean edge length: float partial sums per chunk, one locked addition per chunk.
    double total = 0.0;
    RemeshHelpers::SpinLock lock;
    const int numVerts = mesh.VNum();
    RemeshHelpers::ParallelFor(mesh.ENum(), [&](int begin, int end) {
        float sum = 0.0f;
        for (int x = begin; x < end; ++x) {
            const MNEdge& edge = mesh.e[x];
            if (edge.v1 < 0 || edge.v1 >= numVerts || edge.v2 < 0 || edge.v2 >= numVerts)
                continue;
            sum += (mesh.P(edge.v1) - mesh.P(edge.v2)).Length();
        }
        std::lock_guard<RemeshHelpers::SpinLock> guard(lock);
        total += sum;
    });
    // The tiny addend turns a mesh without edges into 0 / 1.18e-38 = 0 instead of a NaN, and it
    // vanishes in rounding as soon as there is one edge.
    meanEdgeLength = static_cast<float>(total) / (static_cast<float>(mesh.ENum()) + 1.1754944e-38f);

    if (hardEdgeFlags != 0) {
        Tab<int> hard;
        for (int x = 0; x < mesh.ENum(); ++x)
            if (mesh.e[x].flags & hardEdgeFlags)
                TBInsertAt(hard, x);
        // Has to precede the rebuild, which recognises a hard edge by its faces sharing no group
        // bit and would otherwise not see these edges.
        RemeshHelpers::SplitSmoothingGroupsAlongEdges(mesh, hard);
    }
    if (rebuildSmoothingGroups)
        PreprocessInputMeshSmoothingGroups(ignoreUngroupedFaces);

    RemeshHelpers::BuildVertexFaceCornersLists(vertexCorners, vertexCornerOffsets, mesh);
    // The last argument is fixed to false, so ignoreUngroupedFaces affects only the rebuild above
    // and not the constrained edges.
    RemeshHelpers::BuildConstrainedEdgeLists(constrainedEdgeLists, mapOffsets, vertexCorners, vertexCornerOffsets,
                                             mesh, curves, edgeFlags, true, false);
    BuildFaceTriangleData();
}

// Gives each region enclosed by hard edges a single group bit that differs from those of the
// lower-numbered regions it meets at its border vertices. Comparing at vertices also separates
// regions that touch in one point only. No face is changed until all regions have a bit, so
// running out of bits leaves the groups as they were on entry.
void RemeshInterface::PreprocessInputMeshSmoothingGroups(bool ignoreUngroupedFaces)
{
    MNMesh& mesh = *inputMesh;
    const int numEdges = mesh.ENum();
    const int numFaces = mesh.FNum();
    Tab<int> hard;
    BitArray hardBits(numEdges);
    for (int x = 0; x < numEdges; ++x) {
        const MNEdge& edge = mesh.e[x];
        if (edge.f2 < 0 || edge.f1 < 0 || edge.f1 >= numFaces || edge.f2 >= numFaces)
            continue;
        const DWORD g1 = mesh.f[edge.f1].smGroup, g2 = mesh.f[edge.f2].smGroup;
        // Groups 0b011 and 0b100 share no bit and make a hard edge; 0b011 and 0b010 do not. Two
        // faces with group 0 share none either, and count as hard unless ungrouped faces are
        // ignored.
        if ((g1 & g2) != 0 || (ignoreUngroupedFaces && g1 == 0 && g2 == 0))
            continue;
        TBInsertAt(hard, x);
        hardBits.Set(x);
    }

    Tab<int> region, borderEdges, borderOffsets;
    RemeshHelpers::BuildMeshSubdomains(region, borderEdges, borderOffsets, hardBits, mesh);
    const int numRegions = borderOffsets.Count() - 1;
    std::vector<DWORD> regionBit(static_cast<std::size_t>(std::max(numRegions, 0)), 0);
    const int numVerts = mesh.VNum();
    for (int r = 0; r < numRegions; ++r) {
        const int first = borderOffsets[r];
        std::atomic<DWORD> used{0};
        RemeshHelpers::ParallelFor(borderOffsets[r + 1] - first, [&](int begin, int end) {
            DWORD local = 0;
            std::unordered_set<int> seen; // each end vertex once per chunk
            for (int i = begin; i < end; ++i) {
                const MNEdge& edge = mesh.e[borderEdges[first + i]];
                for (int v : {edge.v1, edge.v2}) {
                    if (v < 0 || v >= numVerts || v >= mesh.vfac.Count())
                        continue;
                    if (!seen.insert(v).second)
                        continue;
                    const MNVertList& faces = mesh.vfac[v];
                    for (int l = 0; l < faces.Count(); ++l) {
                        const int face = faces[l];
                        if (face < 0 || face >= numFaces)
                            continue;
                        const int other = region[face];
                        // Only lower-numbered regions have their bit by now. Regions must
                        // therefore be handled one after another, and just the search within one
                        // region runs in parallel.
                        if (other >= 0 && other < r)
                            local |= regionBit[static_cast<std::size_t>(other)];
                    }
                }
            }
            used.fetch_or(local);
        });
        const DWORD taken = used.load();
        if (taken == 0xffffffffu)
            return; // out of bits: the input keeps its groups
        // Picks the lowest free bit. For taken = 0b0111, adding 1 gives 0b1000, which is free and
        // is the result. For 0b0101 the sum is 0b0110, and masking out the taken bits leaves
        // 0b0010.
        regionBit[static_cast<std::size_t>(r)] = ~taken & (taken + 1);
    }
    RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
        for (int j = begin; j < end; ++j)
            if (region[j] >= 0)
                mesh.f[j].smGroup = regionBit[static_cast<std::size_t>(region[j])];
    });
    // A hard edge that does not fully enclose an area has the same region on both sides, and so
    // the same new bit; this call separates its faces again.
    RemeshHelpers::SplitSmoothingGroupsAlongEdges(mesh, hard);
}

// Gives every face a block of deg - 2 triangles, none below three corners. Degrees 4, 3 and 5 give
// triangle offsets 0, 2, 3 and the total 6, and corner offsets 0, 4, 7 and 12. As the offsets are
// fixed beforehand, the parallel loop writes each face into its own ranges without a lock.
void RemeshInterface::BuildFaceTriangleData()
{
    const MNMesh& mesh = *inputMesh;
    const int numFaces = mesh.FNum();
    faceTriangleOffsets.SetCount(numFaces + 1);
    int numTriangles = 0;
    for (int j = 0; j < numFaces; ++j) {
        faceTriangleOffsets[j] = numTriangles;
        numTriangles += std::max(mesh.f[j].deg - 2, 0);
    }
    triangleFaces.ZeroCount();
    triangleFaces.SetCount(numTriangles);
    for (int j = 0; j < numFaces; ++j)
        for (int t = faceTriangleOffsets[j]; t < faceTriangleOffsets[j] + std::max(mesh.f[j].deg - 2, 0); ++t)
            triangleFaces[t] = j;
    faceTriangleOffsets[numFaces] = numTriangles;
    triangleCorners.SetCount(3 * numTriangles);
    triangleSides.SetCount(3 * numTriangles);
    faceCornerOffsets.assign(static_cast<std::size_t>(numFaces) + 1, 0);
    for (int j = 0; j < numFaces; ++j)
        faceCornerOffsets[static_cast<std::size_t>(j) + 1] = faceCornerOffsets[static_cast<std::size_t>(j)] + std::max(mesh.f[j].deg, 0);
    const std::size_t numCorners = static_cast<std::size_t>(faceCornerOffsets.back());
    cornerFanStarts.assign(numCorners, 0);
    cornerFanSizes.assign(numCorners, 0);
    // Each triangle belongs to the fans of its three corners, so three entries per triangle hold
    // them all, and a face's block starts at three times its first triangle.
    fanTriangles.assign(3 * static_cast<std::size_t>(numTriangles), 0);
    fanPositions.assign(3 * static_cast<std::size_t>(numTriangles), 0);

    RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
        Tab<int> tri;
        std::vector<std::vector<int>> fans, positions;
        for (int j = begin; j < end; ++j) {
            const MNFace& face = mesh.f[j];
            const int deg = face.deg;
            const int first = faceTriangleOffsets[j];
            const std::size_t corner0 = static_cast<std::size_t>(faceCornerOffsets[static_cast<std::size_t>(j)]);
            for (int c = 0; c < deg; ++c)
                cornerFanStarts[corner0 + static_cast<std::size_t>(c)] = 3 * first;
            if (deg < 3)
                continue;
            fans.resize(static_cast<std::size_t>(deg));
            positions.resize(static_cast<std::size_t>(deg));
            for (int c = 0; c < deg; ++c) {
                fans[static_cast<std::size_t>(c)].clear();
                positions[static_cast<std::size_t>(c)].clear();
            }
            face.GetTriangles(tri);
            const int count = std::min(tri.Count() / 3, deg - 2);
            for (int t = 0; t < count; ++t) {
                const int at = 3 * (first + t);
                for (int k = 0; k < 3; ++k) {
                    const int c = tri[3 * t + k];
                    triangleCorners[at + k] = c;
                    fans[static_cast<std::size_t>(c)].push_back(first + t);
                    positions[static_cast<std::size_t>(c)].push_back(k);
                }
                for (int k = 0; k < 3; ++k) {
                    const int a = tri[3 * t + k], b = tri[3 * t + (k + 1) % 3];
                    // In a quad, triangle 0, 1, 2 gets sides 0, 1 and -1, since 2 to 0 is a
                    // diagonal. Triangle 0, 2, 3 gets -1, 2 and 3, the last because (3 + 1) % 4 is
                    // 0.
                    triangleSides[at + k] = (a + 1) % deg == b ? a : -1;
                }
            }
            // Order each corner's fan from the triangle leaving along the face edge to the one entering
            // along the previous face edge, neighbours sharing a diagonal.
            for (int c = 0; c < deg; ++c) {
                std::vector<int>& list = fans[static_cast<std::size_t>(c)];
                std::vector<int>& pos = positions[static_cast<std::size_t>(c)];
                const std::size_t n = list.size();
                std::size_t current = n;
                // The fan begins with the triangle whose side leaving corner c is a face edge; if
                // there is none, current stays n and the walk does not start.
                for (std::size_t i = 0; i < n; ++i)
                    if (triangleSides[3 * list[i] + pos[i]] != -1) {
                        current = i;
                        break;
                    }
                std::vector<int> orderedTriangles, orderedPositions;
                bool complete = false;
                while (current < n && orderedTriangles.size() < n) {
                    const int t = list[current], p = pos[current];
                    orderedTriangles.push_back(t);
                    orderedPositions.push_back(p);
                    const int entering = (p + 2) % 3;
                    if (triangleSides[3 * t + entering] != -1) {
                        complete = true;
                        break;
                    }
                    // The next triangle is the one that leaves c along the diagonal by which this
                    // one enters. At corner 0 of that quad, triangle 0, 1, 2 enters from corner 2,
                    // and triangle 0, 2, 3 leaves towards 2, so it follows and completes the fan.
                    const int from = triangleCorners[3 * t + entering];
                    std::size_t next = n;
                    for (std::size_t i = 0; i < n; ++i)
                        if (triangleCorners[3 * list[i] + (pos[i] + 1) % 3] == from) {
                            next = i;
                            break;
                        }
                    current = next;
                }
                // A chain that does not reach the previous face edge is dropped whole, so a stored
                // fan is either complete from edge to edge or empty.
                if (!complete) {
                    orderedTriangles.clear();
                    orderedPositions.clear();
                }
                list.swap(orderedTriangles);
                pos.swap(orderedPositions);
            }
            // Into the face's block, corner after corner.
            int at = 3 * first;
            for (int c = 0; c < deg; ++c) {
                const std::vector<int>& list = fans[static_cast<std::size_t>(c)];
                const std::vector<int>& pos = positions[static_cast<std::size_t>(c)];
                // Replaces the provisional start set above, which stays in force for faces below
                // three corners, whose fans keep size 0.
                cornerFanStarts[corner0 + static_cast<std::size_t>(c)] = at;
                cornerFanSizes[corner0 + static_cast<std::size_t>(c)] = static_cast<int>(list.size());
                std::copy(list.begin(), list.end(), fanTriangles.begin() + at);
                std::copy(pos.begin(), pos.end(), fanPositions.begin() + at);
                at += static_cast<int>(list.size());
            }
        }
    });
}
