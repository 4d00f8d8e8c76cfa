// Constrained edges and face groups: per-vertex corner lists, the seven constrained-edge lists, face groups
// by flood fill, vertices on guide curves, edge flags matched by geometry, smoothing-group splitting.
#include "RemeshHelpers.h"

#include "RemeshParallel.h"

#include <algorithm>
#include <cfloat>
#include <mutex>
#include <vector>

namespace RemeshHelpers {

namespace {

// Turns mesh attributes and guide curves into lists of constrained edges, and into face groups and
// edge flags that follow from such edges. Corner lists come first, since the seam tests in
// BuildConstrainedEdgeLists look up face corners through them. GetConstrainedEdgeArrays then picks
// raw arrays by source and map channel, while BuildMeshSubdomains floods faces up to the edges of
// a bit array. FindMeshVerticesOnCurve serves both the curve test and FlagMatchingEdges, which
// carries flags between meshes by position. Parallel chunks either write separate slots or gather
// locally and merge under a lock.
bool IsDead(DWORD flags) { return (flags & MN_DEAD) != 0; }

int FaceListCount(const MNMesh& mesh, int v) { return v < mesh.vfac.Count() ? mesh.vfac[v].Count() : 0; }

void AppendAll(Tab<int>& to, const std::vector<int>& from)
{
    if (!from.empty())
        to.Append(static_cast<int>(from.size()), from.data());
}

} // namespace

// Slot vertexCornerOffsets[v] + l holds the corner at which v sits in face vfac[v][l], or -1 if no
// corner matched. Dead vertices get an empty range: face counts 3, dead, 4 give offsets 0, 3, 3,
// 7.
void BuildVertexFaceCornersLists(Tab<int>& vertexCorners, Tab<int>& vertexCornerOffsets, const MNMesh& mesh)
{
    const int numVerts = mesh.VNum();
    vertexCornerOffsets.SetCount(numVerts + 1);
    int running = 0;
    for (int v = 0; v < numVerts; ++v) {
        vertexCornerOffsets[v] = running;
        if (!IsDead(mesh.v[v].flags))
            running += FaceListCount(mesh, v);
    }
    vertexCornerOffsets[numVerts] = running;
    vertexCorners.SetCount(running);
    ParallelFor(running, [&](int begin, int end) { std::fill(vertexCorners.begin() + begin, vertexCorners.begin() + end, -1); });

    ParallelFor(mesh.FNum(), [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            const MNFace& face = mesh.f[j];
            if (IsDead(face.flags) || face.deg <= 0)
                continue;
            for (int k = 0; k < face.deg; ++k) {
                const int v = face.vtx[k];
                if (v < 0 || v >= numVerts || IsDead(mesh.v[v].flags) || v >= mesh.vedg.Count())
                    continue;
                const int e = face.edg[k];
                // The edge arriving at corner k; corner 0 of a quad wraps round to edge 3.
                const int d = face.edg[(k + face.deg - 1) % face.deg];
                const MNVertList& faces = mesh.vfac[v];
                const MNVertList& edges = mesh.vedg[v];
                const int numEdges = edges.Count();
                // Face and both edges must agree, so a face that touches v at two corners gets the
                // right slot for each. Only slots naming face j are written here, which keeps
                // parallel chunks from writing the same one.
                for (int l = 0; l < faces.Count() && l < numEdges; ++l)
                    if (faces[l] == j && edges[l] == e && edges[(l + 1) % numEdges] == d) {
                        vertexCorners[vertexCornerOffsets[v] + l] = k;
                        break;
                    }
            }
        }
    });
}

namespace {

// The map vertex (or normal id) a face gives at a corner; -1 when the face or corner is missing.
int MapVertexAt(const MNMap& map, int face, int corner)
{
    if (face < 0 || face >= map.FNum() || corner < 0)
        return -1;
    const MNMapFace* mf = const_cast<MNMap&>(map).F(face);
    if (!mf || corner >= mf->deg || corner >= mf->tv.Count())
        return -1;
    return mf->tv[corner];
}

int NormalIdAt(const MNNormalSpec& normals, int face, int corner)
{
    if (face < 0 || face >= normals.GetNumFaces() || corner < 0)
        return -1;
    const MNNormalFace& nf = normals.Face(face);
    if (corner >= nf.GetDegree() || corner >= nf.NormalIDs().Count())
        return -1;
    return nf.GetNormalID(corner);
}

} // namespace

// Needs the corner lists of this same mesh. Each chunk tests its edges against all sources and
// merges at the end, so the order within a list can differ between runs. An edge that is a seam in
// several map channels appears once for each of them in the UV seam list.
void BuildConstrainedEdgeLists(Tab<int>* lists, Tab<int>& mapOffsets, const Tab<int>& vertexCorners,
                               const Tab<int>& vertexCornerOffsets, const MNMesh& mesh, const LinearShape* curves,
                               DWORD edgeFlags, bool markDifferentGroups, bool ignoreUngroupedFaces)
{
    for (int i = 0; i < NumConstraintSources; ++i)
        lists[i].ZeroCount();
    const int numMaps = std::max(mesh.MNum(), 0);
    mapOffsets.SetCount(numMaps + 1);

    // Dead channels are not tested but keep their number, and so end up with an empty range in
    // mapOffsets.
    std::vector<int> liveChannels;
    for (int c = 0; c < numMaps; ++c)
        if (const MNMap* map = mesh.M(c); map && !map->GetFlag(MN_DEAD))
            liveChannels.push_back(c);
    const MNNormalSpec* normals = mesh.GetSpecifiedNormals();
    const int numChecks = static_cast<int>(liveChannels.size()) + (normals ? 1 : 0);

    Tab<std::uint8_t> onCurve;
    FindMeshVerticesOnCurve(onCurve, mesh, curves);
    const bool anyCurve = curves != nullptr;

    std::vector<std::vector<int>> channelSeams(static_cast<std::size_t>(numMaps));
    SpinLock lock;
    const int numVerts = mesh.VNum();
    ParallelFor(mesh.ENum(), [&](int begin, int end) {
        std::vector<int> local[NumConstraintSources];
        std::vector<std::vector<int>> localSeams(liveChannels.size());
        std::vector<char> channelFound(liveChannels.size());
        for (int x = begin; x < end; ++x) {
            const MNEdge& edge = mesh.e[x];
            if (IsDead(edge.flags))
                continue;
            const bool endsValid = edge.v1 >= 0 && edge.v1 < numVerts && edge.v2 >= 0 && edge.v2 < numVerts;
            // Only the two end vertices are tested, not the points between them.
            if (anyCurve && endsValid && onCurve[edge.v1] && onCurve[edge.v2])
                local[CurveEdges].push_back(x);
            if (edge.flags & edgeFlags)
                local[FlaggedEdges].push_back(x);
            // The remaining tests compare two faces, so an open edge stops here.
            if (edge.f2 < 0) {
                local[OpenEdges].push_back(x);
                continue;
            }
            const MNFace& face1 = mesh.f[edge.f1];
            const MNFace& face2 = mesh.f[edge.f2];
            const DWORD g1 = face1.smGroup, g2 = face2.smGroup;
            // Groups 3 and 6 share bit 2, so the edge is listed only with markDifferentGroups. Two
            // faces with group 0 share nothing and are listed unless ignoreUngroupedFaces is set.
            const bool noSharedBit = (g1 & g2) == 0 && (!ignoreUngroupedFaces || (g1 | g2) != 0);
            if (noSharedBit || (markDifferentGroups && g1 != g2))
                local[SmoothingGroupEdges].push_back(x);
            if (face1.material != face2.material)
                local[MaterialIdEdges].push_back(x);

            if (numChecks == 0 || !endsValid)
                continue;
            std::fill(channelFound.begin(), channelFound.end(), 0);
            bool normalFound = normals == nullptr;
            int fired = 0;
            // A map or normal may differ at just one end of the edge, so both ends are tried. The
            // found flags keep an edge from being listed twice for one check, and the loop ends
            // early once each check has fired.
            for (int side = 0; side < 2 && fired < numChecks; ++side) {
                const int h = side == 0 ? edge.v1 : edge.v2;
                const MNVertList& hEdges = mesh.vedg[h];
                const MNVertList& hFaces = mesh.vfac[h];
                const int numFaces = hFaces.Count();
                if (numFaces == 0)
                    continue;
                int w = 0;
                while (w < hEdges.Count() && hEdges[w] != x)
                    ++w;
                // In the vertex's ring, edge w lies between face slots w - 1 and w, the same order
                // the corner lists were matched by. With four faces, w = 0 gives slots 3 and 0.
                const int posA = (w - 1 + numFaces) % numFaces, posB = w % numFaces;
                const int faceA = hFaces[posA], faceB = hFaces[posB];
                const int base = vertexCornerOffsets[h];
                const int cornerA = vertexCorners[base + posA], cornerB = vertexCorners[base + posB];
                // A corner that was not found cannot be compared: the edge is a seam of every check.
                const bool unknown = cornerA < 0 || cornerB < 0;
                for (std::size_t ci = 0; ci < liveChannels.size(); ++ci) {
                    if (channelFound[ci])
                        continue;
                    const MNMap& map = *mesh.M(liveChannels[ci]);
                    if (unknown || MapVertexAt(map, faceA, cornerA) != MapVertexAt(map, faceB, cornerB)) {
                        localSeams[ci].push_back(x);
                        channelFound[ci] = 1;
                        ++fired;
                    }
                }
                if (!normalFound &&
                    (unknown || NormalIdAt(*normals, faceA, cornerA) != NormalIdAt(*normals, faceB, cornerB))) {
                    local[SpecifiedNormalEdges].push_back(x);
                    normalFound = true;
                    ++fired;
                }
            }
        }
        // The lock is taken once per chunk rather than once per edge found.
        std::lock_guard<SpinLock> guard(lock);
        for (int i = 0; i < NumConstraintSources; ++i)
            AppendAll(lists[i], local[i]);
        for (std::size_t ci = 0; ci < liveChannels.size(); ++ci) {
            auto& shared = channelSeams[static_cast<std::size_t>(liveChannels[ci])];
            shared.insert(shared.end(), localSeams[ci].begin(), localSeams[ci].end());
        }
    });

    // Joins the channels in order, so that channel c occupies mapOffsets[c] up to mapOffsets[c +
    // 1]. Seam counts 5, 0 and 3 give offsets 0, 5, 5, 8. The chunks put nothing in the UV seam
    // list itself, so it is still empty here.
    for (int c = 0; c < numMaps; ++c) {
        mapOffsets[c] = lists[UVSeamEdges].Count();
        AppendAll(lists[UVSeamEdges], channelSeams[static_cast<std::size_t>(c)]);
    }
    mapOffsets[numMaps] = lists[UVSeamEdges].Count();
}

// The arrays point into the lists, so they hold only until a list is changed or destroyed. A
// source that is disabled or empty yields null and 0.
void GetConstrainedEdgeArrays(const int** arrays, int* counts, const Tab<int>* lists, const Tab<int>& mapOffsets,
                              const bool* sourceEnabled, const MNMesh& mesh, int mapChannel)
{
    for (int i = 0; i < NumConstraintSources; ++i) {
        arrays[i] = nullptr;
        counts[i] = 0;
        if (!sourceEnabled[i])
            continue;
        counts[i] = lists[i].Count();
        if (counts[i] > 0)
            arrays[i] = lists[i].Addr(0);
    }
    // Replaces the whole seam list set by the loop with the slice of one channel. With offsets 0,
    // 5, 5, 8, channel 2 gives three entries from entry 5, and channel 1 gives null and 0.
    arrays[UVSeamEdges] = nullptr;
    counts[UVSeamEdges] = 0;
    if (sourceEnabled[UVSeamEdges] && mapChannel >= 0 && mapChannel < mesh.MNum()) {
        const int first = mapOffsets[mapChannel];
        const int count = mapOffsets[mapChannel + 1] - first;
        if (count > 0 && first >= 0 && first + count <= lists[UVSeamEdges].Count()) {
            arrays[UVSeamEdges] = lists[UVSeamEdges].Addr(first);
            counts[UVSeamEdges] = count;
        }
    }
}

// Numbers groups from 0 by their lowest face index, flooding outward one ring of faces at a time.
// An edge between two groups is a border of both. Two quads joined by a constrained edge form two
// groups with border offsets 0, 4, 8; without the constraint they form one group with offsets 0,
// 6.
void BuildMeshSubdomains(Tab<int>& faceGroup, Tab<int>& groupBorderEdges, Tab<int>& groupBorderOffsets,
                         const BitArray& constrained, const MNMesh& mesh)
{
    const int numFaces = mesh.FNum();
    faceGroup.SetCount(numFaces);
    ParallelFor(numFaces, [&](int begin, int end) { std::fill(faceGroup.begin() + begin, faceGroup.begin() + end, -1); });
    groupBorderEdges.ZeroCount();
    groupBorderOffsets.ZeroCount();

    const int numEdges = mesh.ENum();
    int nextGroup = 0;
    std::vector<int> frontier, next;
    for (int j = 0; j < numFaces; ++j) {
        if (faceGroup[j] != -1)
            continue;
        // Marks where this group's borders begin, so it must come before the flood adds any. The
        // insertion after the loop closes the last group.
        TBInsertAt(groupBorderOffsets, groupBorderEdges.Count());
        const int group = nextGroup++;
        faceGroup[j] = group;
        frontier.assign(1, j);
        while (!frontier.empty()) {
            next.clear();
            for (int face : frontier) {
                const MNFace& f = mesh.f[face];
                for (int k = 0; k < f.deg && k < f.edg.Count(); ++k) {
                    const int x = f.edg[k];
                    if (x < 0 || x >= numEdges)
                        continue;
                    const MNEdge& edge = mesh.e[x];
                    const int other = edge.f1 == face ? edge.f2 : edge.f1;
                    // The constraint test comes before the look at the neighbour's group, so a
                    // constrained edge is recorded even when the flood reaches both of its sides
                    // by another way.
                    if (edge.f2 < 0 || constrained[x] || other < 0 || other >= numFaces) {
                        TBInsertAt(groupBorderEdges, x);
                        continue;
                    }
                    if (faceGroup[other] == -1) {
                        // Set on discovery, not on the later visit, so a face reached over two
                        // edges enters the next ring only once.
                        faceGroup[other] = group;
                        next.push_back(other);
                    }
                }
            }
            frontier.swap(next);
        }
    }
    TBInsertAt(groupBorderOffsets, groupBorderEdges.Count());
}

// Compares each live vertex inside the curves' bounding box with the segments until one matches.
// Without curves or segments the result is still sized to the mesh and all zero.
void FindMeshVerticesOnCurve(Tab<std::uint8_t>& onCurve, const MNMesh& mesh, const LinearShape* curves)
{
    const int numVerts = mesh.VNum();
    onCurve.SetCount(numVerts);
    ParallelFor(numVerts, [&](int begin, int end) { std::fill(onCurve.begin() + begin, onCurve.begin() + end, std::uint8_t(0)); });
    if (!curves)
        return;

    const PolyShape& shape = curves->shape;
    const int numLines = shape.numLines();
    // Running segment totals give each line its own range, so lines can be filled in parallel.
    // Lines of 3 and 2 segments give 0, 3, 5, and segment 1 of the second line lands at index 4.
    std::vector<int> lineOffsets(static_cast<std::size_t>(numLines) + 1, 0);
    for (int l = 0; l < numLines; ++l)
        lineOffsets[l + 1] = lineOffsets[l] + std::max(shape.lines[l].Segments(), 0);
    const int numSegments = lineOffsets[numLines];
    if (numSegments == 0)
        return;

    struct Segment {
        Point3 start, direction;
        float length = 0.0f;
    };
    std::vector<Segment> segments(static_cast<std::size_t>(numSegments));
    ParallelFor(numLines, [&](int lineBegin, int lineEnd) {
        for (int l = lineBegin; l < lineEnd; ++l) {
            const PolyLine& line = shape.lines[l];
            const int numPts = line.numPts();
            ParallelFor(line.Segments(), [&](int begin, int end) {
                for (int b = begin; b < end; ++b) {
                    const Point3& p0 = line.pts[b].p;
                    // The wrap serves closed lines: segment 3 of a closed four-point line runs
                    // from point 3 back to point 0.
                    const Point3& p1 = line.pts[(b + 1) % numPts].p;
                    Segment& s = segments[static_cast<std::size_t>(lineOffsets[l] + b)];
                    const Point3 diff = p1 - p0;
                    s.start = p0;
                    s.length = diff.Length();
                    // FLT_MIN keeps a zero-length segment from dividing by zero; its direction
                    // becomes the zero vector.
                    s.direction = diff / (s.length + FLT_MIN);
                }
            });
        }
    });

    Box3 box;
    SpinLock lock;
    ParallelFor(numLines, [&](int begin, int end) {
        Box3 local;
        for (int l = begin; l < end; ++l)
            for (const PolyPt& pt : shape.lines[l].pts)
                local += pt.p;
        std::lock_guard<SpinLock> guard(lock);
        box += local;
    });
    if (box.IsEmpty())
        return;
    // A straight line along an axis has a box with no thickness, so without this margin a vertex
    // slightly off it would be rejected before the segment test. A diagonal of 100 grows the box
    // by about 0.0012 on each side.
    const float grow = (box.pmax - box.pmin).Length() * 1.1920929e-5f;
    box.pmin -= Point3(grow, grow, grow);
    box.pmax += Point3(grow, grow, grow);

    ParallelFor(numVerts, [&](int begin, int end) {
        for (int v = begin; v < end; ++v) {
            if (IsDead(mesh.v[v].flags))
                continue;
            const Point3& p = mesh.P(v);
            if (!box.Contains(p))
                continue;
            for (const Segment& s : segments) {
                // The dot product gives the distance along the segment at which p projects onto
                // it; u below is the same as a fraction of the length.
                const float o = (p - s.start) % s.direction;
                const float t = s.length + 2.220446e-16f;
                const float u = o / t;
                if (u > -1.1920929e-5f && u < 1.0000119f) {
                    // The tolerance scales with the segment. On one from (0,0,0) to (10,0,0) it is
                    // about 0.00012, so (4, 0.0001, 0) counts as on the curve and (4, 0.001, 0)
                    // does not.
                    const float tolerance = t * 1.1920929e-5f;
                    if ((p - (s.start + s.direction * o)).LengthSquared() < tolerance * tolerance) {
                        onCurve[v] = 1;
                        break;
                    }
                }
            }
        }
    });
}

// Matches by position, so the two meshes need not share any numbering. Source edges that carry a
// bit become line segments, and a target edge gets the bit when both its ends lie on such
// segments, whether or not it is the same one.
void FlagMatchingEdges(MNMesh& target, DWORD edgeFlags, const Tab<int>& sourceEdges, const MNMesh& source,
                       bool clearFirst)
{
    if (edgeFlags == 0)
        return;
    // Runs before the check for an empty source list, so a call without source edges still clears
    // the target's bits.
    if (clearFirst)
        ParallelFor(target.ENum(), [&](int begin, int end) {
            for (int x = begin; x < end; ++x)
                target.e[x].flags &= ~edgeFlags;
        });
    if (sourceEdges.Count() == 0)
        return;

    const int sourceVerts = source.VNum();
    // Each bit needs its own set of lines, or an edge would pick up flags carried only by others.
    // A value of 5 makes two passes, for bits 0 and 2.
    for (int bitIndex = 0; bitIndex < 32; ++bitIndex) {
        const DWORD bit = DWORD(1) << bitIndex;
        if (!(edgeFlags & bit))
            continue;
        std::vector<int> carrying;
        SpinLock lock;
        ParallelFor(sourceEdges.Count(), [&](int begin, int end) {
            std::vector<int> local;
            for (int i = begin; i < end; ++i) {
                const int x = sourceEdges[i];
                if (x < 0 || x >= source.ENum())
                    continue;
                const MNEdge& edge = source.e[x];
                if ((edge.flags & bit) && edge.v1 >= 0 && edge.v1 < sourceVerts && edge.v2 >= 0 &&
                    edge.v2 < sourceVerts)
                    local.push_back(x);
            }
            std::lock_guard<SpinLock> guard(lock);
            carrying.insert(carrying.end(), local.begin(), local.end());
        });

        LinearShape shape;
        shape.shape.SetNumLines(static_cast<int>(carrying.size()));
        for (std::size_t i = 0; i < carrying.size(); ++i) {
            PolyLine& line = shape.shape.lines[static_cast<int>(i)];
            const MNEdge& edge = source.e[carrying[i]];
            line.SetNumPts(2);
            line.pts[0].p = source.P(edge.v1);
            line.pts[1].p = source.P(edge.v2);
            // Left open, so that the two points make one segment and not a second one back.
            line.Open();
        }
        Tab<std::uint8_t> onLine;
        FindMeshVerticesOnCurve(onLine, target, &shape);
        const int targetVerts = target.VNum();
        ParallelFor(target.ENum(), [&](int begin, int end) {
            for (int x = begin; x < end; ++x) {
                MNEdge& edge = target.e[x];
                if (IsDead(edge.flags) || edge.v1 < 0 || edge.v1 >= targetVerts || edge.v2 < 0 ||
                    edge.v2 >= targetVerts)
                    continue;
                if (onLine[edge.v1] && onLine[edge.v2])
                    edge.flags |= bit;
            }
        });
    }
}

namespace {

struct Neighbour {
    int face;
    bool marked;
};

// Lists the face across each two-sided edge, with whether that edge is marked. A face that shares
// two edges with this one appears twice, possibly with different marks.
std::vector<Neighbour> FaceNeighbours(const MNMesh& mesh, int face, const BitArray& marked)
{
    std::vector<Neighbour> out;
    const MNFace& f = mesh.f[face];
    for (int k = 0; k < f.deg && k < f.edg.Count(); ++k) {
        const int x = f.edg[k];
        if (x < 0 || x >= mesh.ENum())
            continue;
        const MNEdge& edge = mesh.e[x];
        if (edge.f2 < 0)
            continue;
        const int other = edge.f1 == face ? edge.f2 : edge.f1;
        if (other < 0 || other >= mesh.FNum() || other == face)
            continue;
        out.push_back({other, marked[x]});
    }
    return out;
}

// For 12 this gives 4; for 0 it gives 0.
DWORD LowestBit(DWORD bits) { return bits & (~bits + 1); }

} // namespace

// Takes away the smoothing bits shared across each listed edge by changing one side, then the
// other if bits remain. Neighbours that were smooth with the changed face get a new common bit.
// Runs serially, because each edge reads the groups left by the ones before it.
void SplitSmoothingGroupsAlongEdges(MNMesh& mesh, const Tab<int>& edges)
{
    const int numEdges = mesh.ENum();
    BitArray marked(numEdges);
    for (int x : edges)
        if (x >= 0 && x < numEdges)
            marked.Set(x);

    for (int x : edges) {
        if (x < 0 || x >= numEdges)
            continue;
        const MNEdge edge = mesh.e[x];
        if (edge.f2 >= 0 && edge.f1 >= 0) {
            const int sides[2] = {edge.f1, edge.f2};
            DWORD shared = mesh.f[edge.f1].smGroup & mesh.f[edge.f2].smGroup;
            for (int s = 0; s < 2 && shared != 0; ++s) {
                const int face = sides[s];
                const DWORD group = mesh.f[face].smGroup;
                DWORD forbidden = 0;
                std::vector<int> smoothNeighbours;
                for (const Neighbour& n : FaceNeighbours(mesh, face, marked)) {
                    const DWORD other = mesh.f[n.face].smGroup;
                    // Neighbours already sharp to this face, or lying across a marked edge, must
                    // not gain a common bit with it, so all their bits are ruled out. The rest
                    // must stay smooth.
                    if ((other & group) == 0 || n.marked)
                        forbidden |= other;
                    else
                        smoothNeighbours.push_back(n.face);
                }

                DWORD replace = shared;
                std::vector<int> moved;
                std::vector<DWORD> chosen;
                while (replace != 0) {
                    moved.clear();
                    chosen.clear();
                    // Picks the neighbours that would share nothing with this face once the
                    // replaced bits are gone; those sharing another bit need no change.
                    for (int a : smoothNeighbours)
                        if ((mesh.f[a].smGroup & group & ~replace) == 0)
                            moved.push_back(a);
                    bool complete = true;
                    for (int b : moved) {
                        const DWORD groupB = mesh.f[b].smGroup;
                        DWORD taken = forbidden;
                        for (const Neighbour& n : FaceNeighbours(mesh, b, marked)) {
                            const DWORD other = mesh.f[n.face].smGroup;
                            if ((other & groupB) == 0 || n.marked)
                                taken |= other;
                        }
                        const DWORD allowed = ~taken;
                        if (allowed == 0) {
                            // No bit is free for this neighbour, so one of the bits it shares is
                            // kept on the face and the search restarts. Replace loses a bit at
                            // each restart, which bounds the loop.
                            const DWORD drop = LowestBit(groupB & replace);
                            replace = drop != 0 ? replace & ~drop : 0;
                            complete = false;
                            break;
                        }
                        chosen.push_back(LowestBit(allowed));
                    }
                    if (complete)
                        break;
                }
                if (replace != 0) {
                    DWORD added = 0;
                    // Say this face, the one across the edge and one smooth neighbour all have
                    // group 1, and no other bits are ruled out. The neighbour gets bit 2 and
                    // becomes 3, this face becomes 2: smooth with the neighbour, sharp across the
                    // edge.
                    for (std::size_t i = 0; i < moved.size(); ++i) {
                        added |= chosen[i];
                        mesh.f[moved[i]].smGroup |= chosen[i];
                    }
                    mesh.f[face].smGroup = (group & ~replace) | added;
                }
                // Bits that could not be replaced on this side stay in shared for the second side
                // to try; whatever is left after that remains smooth.
                shared &= ~replace;
            }
        }
        // From here on the edge is judged by its faces' actual bits: if the split worked they
        // share none and still count as sharp, otherwise as smooth.
        marked.Clear(x);
    }
}

} // namespace RemeshHelpers
