// RemeshInterface: relaxation of a rebuilt mesh: positions, one map channel and specified normals move in
// the same sweep toward the area-weighted mean of their faces' centres.
#include "RemeshInterface.h"
#include "RemeshParallel.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

// Smooths a finished mesh while holding its constrained edges in place. RelaxOutputMesh rebuilds
// the constraint lists on the output mesh, pins the end vertices of those edges and passes the
// rest to RelaxMesh. That method resolves every face corner to a pointer into the position, map or
// normal storage, then repeats two passes: face centres and areas from the current values, then a
// step of each movable vertex toward their weighted mean. The pointers require that none of these
// arrays is resized while it runs. It stops at the iteration limit or when positions barely move.
void RemeshInterface::RelaxOutputMesh(MNMesh& output, const bool* sourceFlags, float strength, int iterations,
                                      int mapChannel)
{
    // Written as a negated comparison so that a NaN strength also returns here.
    if (!(strength > 0.0f) || iterations <= 0)
        return;
    Tab<int> corners, cornerOffsets, mapSeams;
    Tab<int> lists[RemeshHelpers::NumConstraintSources];
    // The corner lists come first because the constraint lists are built from them, and RelaxMesh
    // reads them again.
    RemeshHelpers::BuildVertexFaceCornersLists(corners, cornerOffsets, output);
    // The lists are computed anew because edge indices of the input mesh mean nothing on the
    // output. Guide curves are passed only when their source is switched on.
    RemeshHelpers::BuildConstrainedEdgeLists(lists, mapSeams, corners, cornerOffsets, output,
                                             sourceFlags[RemeshHelpers::CurveEdges] ? guideCurves : nullptr, edgeFlags,
                                             false, false);
    const int* arrays[RemeshHelpers::NumConstraintSources];
    int counts[RemeshHelpers::NumConstraintSources];
    RemeshHelpers::GetConstrainedEdgeArrays(arrays, counts, lists, mapSeams, sourceFlags, output, mapChannel);
    BitArray fixed(output.VNum());
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i)
        for (int j = 0; j < counts[i]; ++j) {
            const int x = arrays[i][j];
            if (x < 0 || x >= output.ENum())
                continue;
            // Both ends of a constrained edge are pinned, so the edge cannot move at all. A vertex
            // shared by several such edges is simply set again.
            for (int v : {output.e[x].v1, output.e[x].v2})
                if (v >= 0 && v < output.VNum())
                    fixed.Set(v);
        }
    MNMap* map = output.M(mapChannel);
    // A null map is valid and means that only positions, and normals if present, are relaxed.
    // Negative channels and dead maps are treated that way.
    if (mapChannel < 0 || (map && map->GetFlag(MN_DEAD)))
        map = nullptr;
    RelaxMesh(output, corners, cornerOffsets, fixed, strength, iterations, map, output.GetSpecifiedNormals());
}

void RemeshInterface::RelaxMesh(MNMesh& mesh, const Tab<int>& vertexCorners, const Tab<int>& vertexCornerOffsets,
                                const BitArray& fixedVertices, float strength, int iterations, MNMap* map,
                                MNNormalSpec* normals)
{
    // A strength above 1 would overshoot the target, so 2.5 is taken as 1, which puts the vertex
    // right on the mean.
    strength = RemeshHelpers::Clamp(strength, 0.0f, 1.0f);
    iterations = RemeshHelpers::Clamp(iterations, 0, INT_MAX);
    if (!(strength > 0.0f) || iterations <= 0)
        return;
    const int numVerts = mesh.VNum();
    const int numFaces = mesh.FNum();
    auto hasFaces = [&](int v) { return v < mesh.vfac.Count() && mesh.vfac[v].Count() > 0; };
    auto faceLive = [&](int j) { return !mesh.f[j].GetFlag(MN_DEAD) && mesh.f[j].deg >= 3; };

    // Box of the live vertices with faces, and the movable vertices.
    Box3 box;
    std::vector<int> movable;
    RemeshHelpers::SpinLock lock;
    RemeshHelpers::ParallelFor(numVerts, [&](int begin, int end) {
        // Each range gathers its own box and list and takes the lock just once to merge them. The
        // order of movable therefore varies between runs; later passes use an entry's position
        // only to find its row in moved.
        Box3 local;
        std::vector<int> list;
        for (int v = begin; v < end; ++v) {
            if (mesh.v[v].GetFlag(MN_DEAD) || !hasFaces(v))
                continue;
            // Pinned vertices count toward the box too, so the stopping distance follows the size
            // of the whole mesh and not just of its free part.
            local += mesh.v[v].p;
            // A vertex beyond the end of the bit array counts as movable.
            if (v >= fixedVertices.GetSize() || !fixedVertices[v])
                list.push_back(v);
        }
        std::lock_guard<RemeshHelpers::SpinLock> guard(lock);
        box += local;
        movable.insert(movable.end(), list.begin(), list.end());
    });
    if (movable.empty() || box.IsEmpty())
        return;
    const Point3 diagonal = box.pmax - box.pmin;
    // This is a squared length, about a thousandth of the diagonal once the root is taken. A box
    // of 3 by 4 by 0 gives 25 * 1e-6 = 2.5e-5, a distance of 0.005.
    const float tolerance = (diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z) * 1.0000001e-6f;

    // Active types: 0 positions, 1 map vertices, 2 normals.
    std::vector<int> types{0};
    if (map)
        types.push_back(1);
    if (normals)
        types.push_back(2);
    const int numTypes = static_cast<int>(types.size());

    // Corner and triangle offsets of the live faces.
    std::vector<int> cornerOffsets(static_cast<std::size_t>(numFaces) + 1, 0);
    std::vector<int> triangleOffsets(static_cast<std::size_t>(numFaces) + 1, 0);
    for (int j = 0; j < numFaces; ++j) {
        // Dead faces and faces with fewer than three corners get an empty range, which later
        // passes use as the sign to skip them.
        const int deg = faceLive(j) ? mesh.f[j].deg : 0;
        cornerOffsets[static_cast<std::size_t>(j) + 1] = cornerOffsets[static_cast<std::size_t>(j)] + deg;
        // A polygon of deg corners splits into deg - 2 triangles of three indices: a quad takes 6,
        // a pentagon 9.
        triangleOffsets[static_cast<std::size_t>(j) + 1] =
            triangleOffsets[static_cast<std::size_t>(j)] + (deg >= 3 ? 3 * deg - 6 : 0);
    }
    const std::size_t numCorners = static_cast<std::size_t>(cornerOffsets.back());
    std::vector<int> triangleCorners(static_cast<std::size_t>(triangleOffsets.back()), 0);
    // Per type and corner: the value seen there (null where a map or normal face names none).
    std::vector<std::vector<Point3*>> cornerValues(static_cast<std::size_t>(numTypes),
                                                   std::vector<Point3*>(numCorners, nullptr));
    RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
        Tab<int> tri;
        for (int j = begin; j < end; ++j) {
            if (!faceLive(j))
                continue;
            const MNFace& face = mesh.f[j];
            face.GetTriangles(tri);
            const int first = triangleOffsets[static_cast<std::size_t>(j)];
            // The count is capped at the reserved range. If fewer indices come back, the rest stay
            // 0 and form triangles with one repeated corner, which add no area.
            const int count = std::min(tri.Count(), triangleOffsets[static_cast<std::size_t>(j) + 1] - first);
            for (int i = 0; i < count; ++i)
                triangleCorners[static_cast<std::size_t>(first + i)] = tri[i];
            const std::size_t at = static_cast<std::size_t>(cornerOffsets[static_cast<std::size_t>(j)]);
            for (int t = 0; t < numTypes; ++t)
                for (int c = 0; c < face.deg; ++c) {
                    Point3* value = nullptr;
                    switch (types[static_cast<std::size_t>(t)]) {
                    case 0: {
                        const int v = face.vtx[c];
                        if (v >= 0 && v < numVerts)
                            value = &mesh.v[v].p;
                        break;
                    }
                    case 1: {
                        if (j < std::min(map->numf, map->FAlloc())) {
                            const MNMapFace& mf = map->f[j];
                            // A corner the map face does not cover, or an id outside the map's
                            // vertices, leaves the pointer null, and the centre is then averaged
                            // over the remaining corners.
                            const int id = c < mf.deg && c < mf.tv.Count() ? mf.tv[c] : -1;
                            if (id >= 0 && id < std::min(map->numv, map->VAlloc()))
                                value = &map->v[id];
                        }
                        break;
                    }
                    default: {
                        if (j < normals->GetNumFaces()) {
                            const MNNormalFace& nf = normals->Face(j);
                            const int id = c < nf.GetDegree() && c < nf.NormalIDs().Count() ? nf.GetNormalID(c) : -1;
                            if (id >= 0 && id < normals->GetNumNormals())
                                value = &normals->Normal(id);
                        }
                        break;
                    }
                    }
                    cornerValues[static_cast<std::size_t>(t)][at + static_cast<std::size_t>(c)] = value;
                }
        }
    });

    // Per movable vertex and type: the value it moves (its corner in its first face).
    const int numMovable = static_cast<int>(movable.size());
    // Rows are per movable vertex, columns per type: with three types, entry 5 and type index 1
    // use slot 5 * 3 + 1 = 16.
    std::vector<Point3*> moved(static_cast<std::size_t>(numMovable) * static_cast<std::size_t>(numTypes), nullptr);
    RemeshHelpers::ParallelFor(numMovable, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int v = movable[static_cast<std::size_t>(i)];
            const int face = mesh.vfac[v][0];
            // The first entry of a vertex's corner list belongs to its first face, so the two
            // together name one corner. Where either is unusable, the pointers stay null and the
            // vertex keeps its values.
            const int corner = vertexCorners[vertexCornerOffsets[v]];
            if (corner < 0 || !faceLive(face))
                continue;
            const std::size_t at = static_cast<std::size_t>(cornerOffsets[static_cast<std::size_t>(face)] + corner);
            for (int t = 0; t < numTypes; ++t)
                moved[static_cast<std::size_t>(i) * static_cast<std::size_t>(numTypes) + static_cast<std::size_t>(t)] =
                    cornerValues[static_cast<std::size_t>(t)][at];
        }
    });

    std::vector<float> area(static_cast<std::size_t>(numFaces), 0.0f);
    std::vector<Point3> centre(static_cast<std::size_t>(numFaces) * static_cast<std::size_t>(numTypes));
    // Bytes are used because vector<bool> would pack flags of different faces into one word, which
    // parallel ranges must not write.
    std::vector<unsigned char> centreValid(centre.size(), 0);
    for (int sweep = 0; sweep < iterations; ++sweep) {
        // All centres and areas are finished before any vertex moves. The second pass reads only
        // these results and its own old value, so it can update in place and the order of vertices
        // does not change a sweep's outcome.
        RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
            for (int j = begin; j < end; ++j) {
                const int first = cornerOffsets[static_cast<std::size_t>(j)];
                const int deg = cornerOffsets[static_cast<std::size_t>(j) + 1] - first;
                if (deg == 0)
                    continue;
                for (int t = 0; t < numTypes; ++t) {
                    Point3 sum(0.0f, 0.0f, 0.0f);
                    int n = 0;
                    for (int c = 0; c < deg; ++c)
                        if (const Point3* value = cornerValues[static_cast<std::size_t>(t)][static_cast<std::size_t>(first + c)]) {
                            sum += *value;
                            ++n;
                        }
                    const std::size_t at = static_cast<std::size_t>(j) * static_cast<std::size_t>(numTypes) + static_cast<std::size_t>(t);
                    centreValid[at] = n > 0 ? 1 : 0;
                    centre[at] = n > 0 ? sum / static_cast<float>(n) : sum;
                    // The mean of unit normals is shorter than one, and without this step faces
                    // with diverging normals would pull less than their area says.
                    if (n > 0 && types[static_cast<std::size_t>(t)] == 2)
                        centre[at] = Normalize(centre[at]);
                }
                float twice = 0.0f;
                const int tFirst = triangleOffsets[static_cast<std::size_t>(j)];
                const int tEnd = triangleOffsets[static_cast<std::size_t>(j) + 1];
                for (int i = tFirst; i + 2 < tEnd; i += 3) {
                    const Point3* p0 = cornerValues[0][static_cast<std::size_t>(first + triangleCorners[static_cast<std::size_t>(i)])];
                    const Point3* p1 = cornerValues[0][static_cast<std::size_t>(first + triangleCorners[static_cast<std::size_t>(i) + 1])];
                    const Point3* p2 = cornerValues[0][static_cast<std::size_t>(first + triangleCorners[static_cast<std::size_t>(i) + 2])];
                    // The cross product's length is twice the triangle's area: legs of 2 and 2 at
                    // a right angle give 4, halved to 2 below. Positions supply the area for every
                    // type, so map vertices and normals are weighted by surface size too.
                    if (p0 && p1 && p2)
                        twice += Length(CrossProd(*p1 - *p0, *p2 - *p0));
                }
                area[static_cast<std::size_t>(j)] = 0.5f * twice;
            }
        });

        // Starts out true in every sweep, and any range that sees a large enough move clears it.
        std::atomic<bool> converged{true};
        RemeshHelpers::ParallelFor(numMovable, [&](int begin, int end) {
            bool cleared = false;
            for (int i = begin; i < end; ++i) {
                const int v = movable[static_cast<std::size_t>(i)];
                const MNVertList& faces = mesh.vfac[v];
                for (int t = 0; t < numTypes; ++t) {
                    Point3* value = moved[static_cast<std::size_t>(i) * static_cast<std::size_t>(numTypes) + static_cast<std::size_t>(t)];
                    if (!value)
                        continue;
                    Point3 sum(0.0f, 0.0f, 0.0f);
                    float weight = 0.0f;
                    for (int l = 0; l < faces.Count(); ++l) {
                        const int face = faces[l];
                        if (face < 0 || face >= numFaces)
                            continue;
                        const std::size_t at = static_cast<std::size_t>(face) * static_cast<std::size_t>(numTypes) + static_cast<std::size_t>(t);
                        // A face without a value of this type is left out of both sum and weight,
                        // so it does not drag the mean toward zero.
                        if (!centreValid[at])
                            continue;
                        sum += centre[at] * area[static_cast<std::size_t>(face)];
                        weight += area[static_cast<std::size_t>(face)];
                    }
                    // Faces without area give no direction: the vertex keeps its values.
                    if (!(weight > 0.0f))
                        continue;
                    // Centres at x = 0 and x = 4 with areas 1 and 3 give (0 + 12) / 4 = 3, so
                    // larger faces pull harder.
                    const Point3 target = sum / weight;
                    const Point3 old = *value;
                    // With old value 0, target 10 and strength 0.25 the value moves to 2.5, and
                    // the next sweep starts from there.
                    Point3 next = old * (1.0f - strength) + target * strength;
                    // Blending two unit vectors shortens the result, so normals are brought back
                    // to unit length.
                    if (types[static_cast<std::size_t>(t)] == 2)
                        next = Normalize(next);
                    *value = next;
                    // Only position moves keep the loop going; changes in map vertices or normals
                    // do not count. The local flag limits each range to one write of the shared
                    // atomic.
                    if (t == 0 && !cleared && (next - old).LengthSquared() >= tolerance) {
                        converged.store(false);
                        cleared = true;
                    }
                }
            }
        });
        // Tested after the moves, so at least one sweep is applied even to a mesh that is already
        // smooth.
        if (converged.load())
            break;
    }
}
