// The mesh-repair remesh's target edge length from the distances and corners of the constrained edges.
#include "RetopologyComponentData.h"
#include "RetopologyParallel.h"

#include "RemeshHelpers.h"

#include <ZendaSDK/MNMesh.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Derives remesh sizes for one element from the lines its constrained or hard edges form on the
// input mesh. One path yields an edge length: it averages the gaps between nearly parallel edges
// and the areas of faces with sharp constrained corners, then blends and clamps the two. The other
// yields a face count: it measures how close hard-edge lines lie across single triangles, and
// raises the asked target when the remesh's edges would be longer than that gap. FLT_MAX stands
// for "no measurement" in both. The methods are const and hand back their result, and the parallel
// loops share only sums guarded by a spin lock.
constexpr float kEpsilon = 1.1920929e-7f;
// Lines closer than the preprocessing remesh's edge length make it finer, down to this share of that length;
// down to the second share where half the lines' spacing reaches it (the band between two lines then holds
// vertices inside). Lines closer still are closer than any remesh within that bound would separate.
constexpr float kFinestShare = 0.25f;
constexpr float kFinestShareForBands = 0.125f;
// The share of the distances across line bands below which the spacing of the lines is taken.
constexpr double kSpacingShare = 0.05;

float Dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A zero-length vector comes back as zero rather than NaN, so its dot products are 0 and a
// degenerate edge does not poison the sums.
Point3 Unit(const Point3& p)
{
    const float length = p.Length();
    return length > 0.0f ? p / length : Point3(0.0f, 0.0f, 0.0f);
}

} // namespace

// Returns a length between `minFactor` times `lengthScale` and `lengthScale` itself, so
// constraints can only refine the remesh. `rings` bounds the walk between lines, `angleDegrees`
// serves both the parallel test and the corner test, and `factor` scales both measurements.
float RetopologyComponentData::ComputeTargetRemeshSpacingFromConstrainedEdges(const Tab<int>& edges, int element,
                                                                             float lengthScale, int rings,
                                                                             int minFaceEdges, float angleDegrees,
                                                                             float factor, float minFactor) const
{
    const MNMesh* mesh = GetElementMesh(0, element, false);
    // The lower bound of the result: with lengthScale 2 and minFactor 0.1 it is 0.2.
    const float low = lengthScale * std::clamp(minFactor, kEpsilon, 1.0f);
    if (!mesh || edges.Count() == 0)
        return lengthScale;
    const int nv = mesh->VNum(), ne = mesh->ENum(), nf = mesh->FNum();

    // 1. Constrained edges (each once), their vertices, and per face how many it holds.
    std::vector<int> faceCount(static_cast<std::size_t>(nf), 0);
    std::vector<unsigned char> edgeMarked(static_cast<std::size_t>(ne), 0), vertexMarked(static_cast<std::size_t>(nv), 0);
    std::vector<int> unique;
    for (int i = 0; i < edges.Count(); ++i) {
        const int ei = edges[i];
        // Skipping an edge already marked matters because the list may join several sources: a
        // repeat would count twice in faceCount and weigh twice in the mean.
        if (ei < 0 || ei >= ne || edgeMarked[static_cast<std::size_t>(ei)])
            continue;
        const MNEdge& e = mesh->e[ei];
        if (e.v1 < 0 || e.v1 >= nv || e.v2 < 0 || e.v2 >= nv)
            continue;
        edgeMarked[static_cast<std::size_t>(ei)] = 1;
        vertexMarked[static_cast<std::size_t>(e.v1)] = vertexMarked[static_cast<std::size_t>(e.v2)] = 1;
        // An open edge has a face on one side only, so the index of the other side must be
        // range-checked before counting.
        for (int fi : {e.f1, e.f2})
            if (fi >= 0 && fi < nf)
                ++faceCount[static_cast<std::size_t>(fi)];
        unique.push_back(ei);
    }
    if (unique.empty())
        return lengthScale;

    // 2.
    const float c = std::cos(std::clamp(angleDegrees * 0.017453292f, 0.0f, 1.5707964f));
    const float f = std::clamp(factor, kEpsilon, 1.0f);
    // Faces up to a tenth of lengthScale squared are left out of step 4, so slivers do not drag
    // the mean area down: lengthScale 2 gives a floor of 0.4.
    const float areaFloor = 0.1f * lengthScale * lengthScale;
    auto direction = [&](int ei) { return Unit(mesh->P(mesh->e[ei].v2) - mesh->P(mesh->e[ei].v1)); };
    // The walk needs the per-vertex edge table. When its size does not match the vertices, nothing
    // is reached and only step 4 can supply a figure.
    const bool fans = mesh->vedg.Count() == nv;

    // 3. Distances to nearly parallel constrained edges reached within `rings` steps.
    double distanceSum = 0.0;
    long long distanceCount = 0;
    RetopologyParallel::SpinLock lock;
    // Each chunk adds into local sums and takes the lock once at its end, so the lock is not
    // contended per edge.
    RetopologyParallel::For(static_cast<int>(unique.size()), [&](int begin, int end) {
        double localSum = 0.0;
        long long localCount = 0;
        std::vector<int> visited, frontier, next, reached;
        for (int u = begin; u < end; ++u) {
            const int ei = unique[static_cast<std::size_t>(u)];
            const MNEdge& e = mesh->e[ei];
            const Point3 d = direction(ei);
            reached.clear();
            // Each end of the edge starts a walk of its own with a fresh visited list, but both
            // fill `reached`; a vertex found from both ends appears twice there, and `seen` below
            // drops the repeated edges.
            for (int start : {e.v1, e.v2}) {
                visited.assign(1, start);
                frontier.assign(1, start);
                for (int step = 0; step < rings && fans; ++step) {
                    next.clear();
                    for (int v : frontier) {
                        const Point3 fromStart = mesh->P(v) - mesh->P(start);
                        // The part of the path perpendicular to the edge, which is the side the
                        // walk has moved to. At the first step it is zero, so the test below lets
                        // every direction through.
                        const Point3 offset = Unit(fromStart - d * Dot(fromStart, d));
                        for (int k = 0; k < mesh->vedg[v].Count(); ++k) {
                            const int x = mesh->vedg[v][k];
                            // Constrained edges are not walked along, so the walk crosses the
                            // surface between lines instead of following one.
                            if (x < 0 || x >= ne || edgeMarked[static_cast<std::size_t>(x)])
                                continue;
                            const int w = mesh->e[x].OtherVert(v);
                            if (w < 0 || w >= nv || std::find(visited.begin(), visited.end(), w) != visited.end())
                                continue;
                            // Drops steps that turn back towards the starting line, so later rings
                            // keep moving away from it.
                            if (Dot(Unit(mesh->P(w) - mesh->P(v)), offset) <= -kEpsilon)
                                continue;
                            visited.push_back(w);
                            next.push_back(w);
                            // A vertex on a line is recorded but also stays in the frontier, so
                            // the walk may go on past it within the ring limit.
                            if (vertexMarked[static_cast<std::size_t>(w)])
                                reached.push_back(w);
                        }
                    }
                    frontier.swap(next);
                }
            }
            double sum = 0.0;
            int count = 0;
            std::vector<int> seen;
            for (int v : reached)
                for (int k = 0; k < mesh->vedg[v].Count(); ++k) {
                    const int g = mesh->vedg[v][k];
                    if (g < 0 || g >= ne || !edgeMarked[static_cast<std::size_t>(g)] ||
                        std::find(seen.begin(), seen.end(), g) != seen.end())
                        continue;
                    seen.push_back(g);
                    const MNEdge& other = mesh->e[g];
                    // Edges sharing an endpoint touch, and their distance of 0 would pull the mean
                    // down at each bend of a line.
                    if (other.v1 == e.v1 || other.v1 == e.v2 || other.v2 == e.v1 || other.v2 == e.v2)
                        continue;
                    const Point3 dg = direction(g);
                    if (std::fabs(Dot(d, dg)) <= c)
                        continue;
                    const Point3 a0 = mesh->P(e.v1), b0 = mesh->P(other.v1);
                    sum += RemeshHelpers::MinDistanceToSegments(a0, d, (mesh->P(e.v2) - a0).Length(), b0, dg,
                                                               (mesh->P(other.v2) - b0).Length());
                    ++count;
                }
            // Averaged per edge first, so an edge with many neighbours weighs no more than one
            // with a single neighbour: distances 1 and 3 add one entry of 2.
            if (count > 0) {
                localSum += sum / count;
                ++localCount;
            }
        }
        std::lock_guard<RetopologyParallel::SpinLock> guard(lock);
        distanceSum += localSum;
        distanceCount += localCount;
    });
    const float A = distanceCount > 0 ? static_cast<float>(distanceSum / double(distanceCount)) * f : FLT_MAX;

    // 4. Faces with a sharp constrained corner.
    double areaSum = 0.0;
    long long areaCount = 0;
    RetopologyParallel::For(nf, [&](int begin, int end) {
        double localSum = 0.0;
        long long localCount = 0;
        std::vector<Point3> directions;
        for (int fi = begin; fi < end; ++fi) {
            // With minFaceEdges 1 a face needs at least two constrained edges, the fewest that can
            // form a corner.
            if (faceCount[static_cast<std::size_t>(fi)] <= minFaceEdges)
                continue;
            const float area = RemeshHelpers::ComputeFaceArea(fi, *mesh);
            if (!(area > areaFloor))
                continue;
            // Below 1 there may be no pair of edges to compare, so the face counts without an
            // angle test.
            bool sharp = minFaceEdges < 1;
            if (!sharp) {
                const MNFace& face = mesh->f[fi];
                const int deg = std::min({face.deg, face.vtx.Count(), face.edg.Count()});
                directions.clear();
                for (int k = 0; k < deg; ++k) {
                    const int x = face.edg[k];
                    const int a = face.vtx[k], b = face.vtx[(k + 1) % deg];
                    if (x >= 0 && x < ne && edgeMarked[static_cast<std::size_t>(x)] && a >= 0 && a < nv && b >= 0 && b < nv)
                        directions.push_back(Unit(mesh->P(b) - mesh->P(a)));
                }
                // Sides are directed around the face, so the dot product measures the turn: a
                // straight continuation gives 1, a square corner 0, a 60 degree corner -0.5. At 45
                // degrees, a turn of more than 45 counts as sharp.
                for (std::size_t i = 0; i < directions.size() && !sharp; ++i)
                    for (std::size_t j = i + 1; j < directions.size() && !sharp; ++j)
                        sharp = Dot(directions[i], directions[j]) < c;
            }
            if (sharp) {
                localSum += area;
                ++localCount;
            }
        }
        std::lock_guard<RetopologyParallel::SpinLock> guard(lock);
        areaSum += localSum;
        areaCount += localCount;
    });
    // The root turns the mean area into a length comparable with A: mean area 4 and factor 0.5
    // give 1.
    const float B = areaCount > 0 ? std::sqrt(static_cast<float>(areaSum / double(areaCount))) * f : FLT_MAX;

    // 5., 6.
    float r = (distanceCount > 0 && areaCount > 0) ? std::sqrt(A * B) : std::min(A, B);
    if (distanceCount == 0 && areaCount == 0)
        r = lengthScale;
    return std::clamp(r, low, std::max(low, lengthScale));
}

// Returns a low-end distance between neighbouring hard-edge lines, or FLT_MAX when there is no
// mesh or no triangle spans two lines. Callers can therefore compare it with an edge length
// directly.
float RetopologyComponentData::ComputeHardEdgeLineSpacing(const Tab<int>& hardEdges, int element) const
{
    const MNMesh* mesh = GetElementMesh(0, element, false);
    if (!mesh)
        return FLT_MAX;
    const int nv = mesh->VNum(), ne = mesh->ENum(), nf = mesh->FNum();
    std::vector<unsigned char> hard(static_cast<std::size_t>(ne), 0), onLine(static_cast<std::size_t>(nv), 0);
    for (int i = 0; i < hardEdges.Count(); ++i) {
        const int ei = hardEdges[i];
        if (ei < 0 || ei >= ne)
            continue;
        const MNEdge& e = mesh->e[ei];
        if (e.v1 < 0 || e.v1 >= nv || e.v2 < 0 || e.v2 >= nv)
            continue;
        hard[static_cast<std::size_t>(ei)] = 1;
        onLine[static_cast<std::size_t>(e.v1)] = onLine[static_cast<std::size_t>(e.v2)] = 1;
    }
    // A triangle with one side on a line and its third corner on another line, joined to the first by
    // two sides off the lines: the corner's distance to that side is how far the two lines lie apart
    // there. A corner where lines meet joins its lines by line sides, so it gives no distance.
    std::vector<float> heights;
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& face = mesh->f[fi];
        if (face.GetFlag(MN_DEAD) || face.deg != 3 || face.vtx.Count() < 3 || face.edg.Count() < 3)
            continue;
        int side = -1, count = 0;
        for (int k = 0; k < 3; ++k) {
            const int x = face.edg[k];
            if (x >= 0 && x < ne && hard[static_cast<std::size_t>(x)]) {
                side = k;
                ++count;
            }
        }
        // With no line side there is nothing to measure from; with two or three, the opposite
        // corner is joined to the side by a line.
        if (count != 1)
            continue;
        const int a = face.vtx[side], b = face.vtx[(side + 1) % 3], c = face.vtx[(side + 2) % 3];
        if (a < 0 || a >= nv || b < 0 || b >= nv || c < 0 || c >= nv || !onLine[static_cast<std::size_t>(c)])
            continue;
        const Point3 pa = mesh->P(a), ab = mesh->P(b) - pa, ac = mesh->P(c) - pa;
        const float squared = Dot(ab, ab);
        // Clamping measures to the side itself, not its extension. For a (0,0), b (4,0), c (1,2),
        // t is 4/16 = 0.25 and the height 2. A side of zero length measures to a.
        const float t = squared > 0.0f ? std::clamp(Dot(ac, ab) / squared, 0.0f, 1.0f) : 0.0f;
        const float height = (ac - ab * t).Length();
        if (std::isfinite(height))
            heights.push_back(height);
    }
    if (heights.empty())
        return FLT_MAX;
    // A low share rather than the least: a CAD tessellation's few near-degenerate triangles do not set it.
    const std::size_t k = static_cast<std::size_t>(kSpacingShare * static_cast<double>(heights.size() - 1));
    // Only the k-th smallest is needed, so a partial ordering is enough: 101 heights give k = 5,
    // the sixth smallest, and 20 or fewer give the smallest.
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(k), heights.end());
    return heights[k];
}

// Returns a face target no lower than `target`, which must be at least 1 to be changed. The caller
// compares the two to learn whether the remesh was refined for close lines.
int RetopologyComponentData::ComputePreprocessTargetForHardEdges(const Tab<int>& hardEdges, int element, int target,
                                                                 bool keepLines) const
{
    if (!keepLines || hardEdges.Count() == 0 || target < 1)
        return target;
    // The preprocessing remesh's own edge length for this target.
    const float edge = std::sqrt(GetSurfaceArea(element, false) / static_cast<float>(target));
    if (!(edge > 0.0f) || !std::isfinite(edge))
        return target;
    const float spacing = ComputeHardEdgeLineSpacing(hardEdges, element);
    // Also leaves here when no lines were measured, since FLT_MAX is not below the edge length.
    if (!(spacing < edge))
        return target;
    const float half = 0.5f * spacing;
    // With edge 1, spacing 0.4 gives 0.2, which is used as it is; spacing 0.2 gives 0.1, below
    // 0.125, so 0.25 is used instead.
    const float finer = half >= kFinestShareForBands * edge ? half : std::max(half, kFinestShare * edge);
    const double ratio = static_cast<double>(edge) / static_cast<double>(finer);
    // The face count grows with the square of the refinement: edge 1 and finer 0.2 turn a target
    // of 1000 into about 25000. Doubles and the clamp keep the product within int before the cast.
    const double raised = std::ceil(static_cast<double>(target) * ratio * ratio);
    return static_cast<int>(std::clamp(raised, static_cast<double>(target), 2147483647.0));
}
