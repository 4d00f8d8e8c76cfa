/*
 * Projects a target mesh onto a source mesh, reads the source's map values at the target's
 * corners, and measures how far two surfaces lie apart. GetMeshMappingInfo comes first: it fills
 * the topology and the projected positions that ComputeMapVertices later reads. BuildMapSeams
 * finds the edges where a map channel is split, and MakeSeamPredicate turns its neighbour table
 * into the test that the clipping object needs before ComputeMapVertices uses it.
 * ComputeMapVertices then clips from each face's centroid to its corners and numbers the resulting
 * map vertices. SurfaceDistance shares none of this state and builds its own topology for each
 * direction.
 */
#include "RetopologyHelpers.h"
#include "RetopologyStrings.h"

#include "RemeshHelpers.h"
#include "RemeshParallel.h"

#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/WStr.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace RetopologyHelpers {

namespace {

RTK::GePoint3<float> ToGe(const Point3& p) { return {p.x, p.y, p.z}; }

bool Inside(int i, int n) { return i >= 0 && i < n; }

// The map value at a triangle-form source position; false when the position or its map entries do not
// name entries of the tables.
bool MapValueAt(const MNMap& map, const RTK::PolygonInterpolant& s, RTK::GePoint3<float>& value)
{
    // The count and the allocated size can differ, so the smaller one bounds the index; a map
    // without a vertex array gets 0 vertices and fails every lookup below.
    const int faces = std::min(map.numf, map.FAlloc());
    const int verts = map.v ? std::min(map.numv, map.VAlloc()) : 0;
    if (!s.is_triangle_form() || !Inside(s._face, faces))
        return false;
    const MNMapFace& mf = map.f[s._face];
    const int corners = std::min(mf.deg, mf.tv.Count());
    int t[3];
    // The position names corners of the face, not map vertices, so each one is looked up in two
    // steps: corner to map vertex, then map vertex to value. Both steps are checked.
    for (int k = 0; k < 3; ++k) {
        if (!Inside(s._corners[k], corners) || !Inside(mf.tv[s._corners[k]], verts))
            return false;
        t[k] = mf.tv[s._corners[k]];
    }
    // The three weights add up to 1: u = 0.25 and v = 0.5 leave 0.25 for the first corner.
    const float w0 = static_cast<float>(1.0 - double(s._u) - double(s._v));
    const UVVert& a = map.v[t[0]];
    const UVVert& b = map.v[t[1]];
    const UVVert& c = map.v[t[2]];
    value = {a.x * w0 + b.x * s._u + c.x * s._v, a.y * w0 + b.y * s._u + c.y * s._v, a.z * w0 + b.z * s._u + c.z * s._v};
    return true;
}

// Without the format string only the heading is logged, and without a host interface nothing is,
// so a failed lookup here does not stop the transfer.
void LogInterpolationFailure(int face, int corner)
{
    std::wstring text = L"RTK Interpolation";
    if (const wchar_t* format = GetString(8)) {
        WStr message;
        message.printf(format, face, corner);
        text += L": ";
        text += message.data();
    }
    if (Interface* core = GetCOREInterface())
        core->Log(text);
}

} // namespace

void GetMeshMappingInfo(RTK::MeshTopology& topology, std::vector<FaceCornerMapping>& mapping, const MNMesh& target,
                        const MNMesh& source)
{
    // Neighbour upkeep is off while the source goes in and is switched on once the topology is
    // complete, so the fans are not maintained face by face.
    topology.set_maintain_vertex_neighbours(false);
    RemeshHelpers::BuildMeshTopology(topology, source);
    topology.set_maintain_vertex_neighbours(true);
    topology.ensure_bvh(5);
    const RTK::MeshProjectionMapping projection(&topology);

    mapping.clear();
    // One slot per target face exists before the loop starts, so threads write separate entries
    // without a lock and entry f belongs to face f whatever the thread order.
    mapping.resize(static_cast<std::size_t>(target.FNum()));
    const int nv = target.VNum();
    RemeshHelpers::ParallelFor(target.FNum(), [&](int begin, int end) {
        for (int f = begin; f < end; ++f) {
            const MNFace& face = target.f[f];
            FaceCornerMapping entry;
            entry.face = f;
            const int deg = std::min(face.deg, face.vtx.Count());
            RTK::GePoint3<float> sum;
            for (int k = 0; k < deg; ++k) {
                const int v = face.vtx[k];
                // A corner with an invalid vertex index takes the origin and is not skipped,
                // because later code finds corners by their position in these lists.
                const RTK::GePoint3<float> p = Inside(v, nv) ? ToGe(target.P(v)) : RTK::GePoint3<float>();
                entry.corners.push_back(p);
                sum += p;
            }
            if (deg > 0)
                entry.centroid = sum / static_cast<float>(deg);
            entry.centroidPosition = projection.project(entry.centroid);
            for (const RTK::GePoint3<float>& p : entry.corners)
                entry.cornerPositions.push_back(projection.project(p));
            mapping[static_cast<std::size_t>(f)] = std::move(entry);
        }
    });
}

namespace {

// The largest distance from a vertex or face centroid of `from` to the surface of `onto`.
float OneSidedDistance(const MNMesh& from, const MNMesh& onto)
{
    // Measures at sample points only, so a bulge of `from` between its vertices and centroids is
    // not seen. Neighbour upkeep stays off because projecting is all this topology is used for.
    RTK::MeshTopology topology;
    topology.set_maintain_vertex_neighbours(false);
    RemeshHelpers::BuildMeshTopology(topology, onto);
    topology.ensure_bvh(5);
    const RTK::MeshProjectionMapping projection(&topology);
    const int nv = from.VNum(), nf = from.FNum();
    // Only the vertices of live faces: a dead or unused vertex is no part of the surface.
    std::vector<unsigned char> used(static_cast<std::size_t>(nv), 0);
    for (int f = 0; f < nf; ++f) {
        const MNFace& face = from.f[f];
        if (face.GetFlag(MN_DEAD))
            continue;
        for (int k = 0; k < std::min(face.deg, face.vtx.Count()); ++k)
            if (Inside(face.vtx[k], nv))
                used[static_cast<std::size_t>(face.vtx[k])] = 1;
    }
    auto distance = [&](const RTK::GePoint3<float>& p) {
        const Projection foot = projection.project(p);
        // A projection that found no triangle counts as 0 and so cannot raise the maximum.
        if (!foot.position.is_triangle_form())
            return 0.0f;
        const RTK::GePoint3<float> d = foot.point - p;
        return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    };
    std::mutex lock;
    float largest = 0.0f;
    // One loop serves vertices and faces, with i standing for both: with 8 vertices and 6 faces,
    // indices 6 and 7 are handled as vertices only.
    RemeshHelpers::ParallelFor(std::max(nv, nf), [&](int begin, int end) {
        float local = 0.0f;
        for (int i = begin; i < end; ++i) {
            if (i < nv && used[static_cast<std::size_t>(i)])
                local = std::max(local, distance(ToGe(from.P(i))));
            if (i >= nf || from.f[i].GetFlag(MN_DEAD))
                continue;
            const MNFace& face = from.f[i];
            const int deg = std::min(face.deg, face.vtx.Count());
            RTK::GePoint3<float> sum;
            int count = 0;
            for (int k = 0; k < deg; ++k)
                if (Inside(face.vtx[k], nv)) {
                    sum += ToGe(from.P(face.vtx[k]));
                    ++count;
                }
            // The centroid is taken over the valid corners only; a face with none has no centroid
            // and is passed over.
            if (count > 0)
                local = std::max(local, distance(sum / static_cast<float>(count)));
        }
        // Each block keeps its own maximum and takes the lock once at its end, not once per
        // sample.
        std::lock_guard<std::mutex> guard(lock);
        largest = std::max(largest, local);
    });
    return largest;
}

// SurfaceDistance asks this first, so neither mesh is projected onto a surface without faces. A
// face with fewer than three corners does not count as surface.
bool HasLiveFace(const MNMesh& mesh)
{
    for (int f = 0; f < mesh.FNum(); ++f)
        if (!mesh.f[f].GetFlag(MN_DEAD) && mesh.f[f].deg >= 3)
            return true;
    return false;
}

} // namespace

float SurfaceDistance(const MNMesh& a, const MNMesh& b)
{
    if (!HasLiveFace(a) || !HasLiveFace(b))
        return 0.0f;
    // Both directions are needed: a small patch lying on a large plane is at distance 0 from the
    // plane, while the plane's far vertices are a long way from the patch.
    return std::max(OneSidedDistance(a, b), OneSidedDistance(b, a));
}

void BuildMapSeams(SeamEdges& seams, SeamNeighbours& neighbours, int mapChannel, const MNMesh& source)
{
    seams.clear();
    const MNMap* map = source.M(mapChannel);
    if (!map || map->GetFlag(MN_DEAD) || source.FNum() == 0)
        return;
    const int nv = source.VNum(), nf = source.FNum();
    const int mapFaces = map->f ? std::min(map->numf, map->FAlloc()) : 0;
    struct Record {
        int face, corner, mapVertex;
    };
    // Collects the live face corners around each vertex, so that corners meeting there can be
    // compared pair by pair.
    std::vector<std::vector<Record>> atVertex(static_cast<std::size_t>(nv));
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& face = source.f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        for (int k = 0; k < std::min(face.deg, face.vtx.Count()); ++k) {
            if (!Inside(face.vtx[k], nv))
                continue;
            // Stands for a corner without a map entry. The comparison below treats two such
            // corners as different, so -1 next to -1 also counts as a split.
            int mapVertex = -1;
            if (fi < mapFaces && k < map->f[fi].tv.Count())
                mapVertex = map->f[fi].tv[k];
            atVertex[static_cast<std::size_t>(face.vtx[k])].push_back({fi, k, mapVertex});
        }
    }
    // Entry k is the edge leaving corner k, so the edge arriving at it belongs to the corner
    // before; for corner 0 of a quad that is (0 + 4 - 1) % 4 = 3.
    auto edgeAt = [&](int face, int corner) {
        const MNFace& f = source.f[face];
        return corner < f.edg.Count() ? f.edg[corner] : -1;
    };
    for (const std::vector<Record>& records : atVertex)
        for (std::size_t a = 0; a < records.size(); ++a)
            for (std::size_t b = a + 1; b < records.size(); ++b) {
                const Record& ra = records[a];
                const Record& rb = records[b];
                if (ra.mapVertex == rb.mapVertex && ra.mapVertex != -1)
                    continue;
                const int degA = source.f[ra.face].deg, degB = source.f[rb.face].deg;
                const int ea1 = edgeAt(ra.face, ra.corner), ea0 = edgeAt(ra.face, (ra.corner + degA - 1) % degA);
                const int eb1 = edgeAt(rb.face, rb.corner), eb0 = edgeAt(rb.face, (rb.corner + degB - 1) % degB);
                // Only an edge that both faces have at this vertex becomes a seam; faces that
                // merely touch in the vertex add nothing. The test for 0 or above keeps two
                // missing edges, both -1, from matching.
                if (ea1 >= 0 && (ea1 == eb1 || ea1 == eb0))
                    seams.insert(ea1);
                else if (ea0 >= 0 && (ea0 == eb1 || ea0 == eb0))
                    seams.insert(ea0);
            }
    // Each seam is stored from both ends, so the predicate gives the same answer whichever end is
    // asked first.
    for (int ei : seams) {
        if (!Inside(ei, source.ENum()))
            continue;
        const MNEdge& e = source.e[ei];
        neighbours[e.v1].insert(e.v2);
        neighbours[e.v2].insert(e.v1);
    }
}

RTK::MeshGeodesicClipping::SeamPredicate MakeSeamPredicate(const SeamNeighbours& neighbours)
{
    // Only a reference is captured, so the table must outlive the predicate and whatever stores
    // it. The lookup uses find and adds no entry for a vertex without seams.
    return [&neighbours](int vertex, int neighbour) {
        auto it = neighbours.find(vertex);
        return it != neighbours.end() && it->second.count(neighbour) != 0;
    };
}

void ComputeMapVertices(std::vector<RTK::GePoint3<float>>& values, const MNMesh& target, MNMap& targetMap,
                        const MNMap& sourceMap, RTK::MeshGeodesicClipping& clipping,
                        const std::vector<FaceCornerMapping>& mapping)
{
    values.clear();
    struct Record {
        int face, corner, mapVertex;
        bool assigned;
        RTK::GePoint3<float> value;
    };
    const int nv = target.VNum();
    std::vector<std::vector<Record>> atVertex(static_cast<std::size_t>(nv));
    // The loop stops at the shortest of the four tables, since each one is indexed by the same
    // face number.
    const int faces = std::min({target.FNum(), static_cast<int>(mapping.size()), targetMap.numf, targetMap.FAlloc()});
    for (int i = 0; i < faces; ++i) {
        const MNFace& face = target.f[i];
        if (face.GetFlag(MN_DEAD))
            continue;
        const int d = std::min(face.deg, face.vtx.Count());
        MNMapFace& mf = targetMap.f[i];
        // The map face is emptied and given one entry per corner; the final numbers are written in
        // the second pass, when all values at a vertex are known.
        mf.Clear();
        mf.Insert(0, d);
        const FaceCornerMapping& entry = mapping[static_cast<std::size_t>(i)];
        for (int j = 0; j < d && j < static_cast<int>(entry.cornerPositions.size()); ++j) {
            RTK::GePoint3<float> value;
            bool found = false;
            // The try block covers a single corner, so a failed clip costs only that corner. Its
            // own projection is used instead, which may lie on another island than the centroid.
            try {
                const RTK::PolygonInterpolant s =
                    clipping.clip(entry.centroidPosition.position, entry.cornerPositions[j].position, true);
                found = MapValueAt(sourceMap, s, value);
            } catch (...) {
                found = MapValueAt(sourceMap, entry.cornerPositions[j].position.to_triangle_form(), value);
                LogInterpolationFailure(i, j);
            }
            if (!found)
                value = RTK::GePoint3<float>();
            if (Inside(face.vtx[j], nv))
                atVertex[static_cast<std::size_t>(face.vtx[j])].push_back({i, j, -1, false, value});
        }
    }
    // The first corner without a number opens a map vertex and takes in every later corner at the
    // same target vertex that nearly matches it. First components 0.2, 0.2 and 0.7 with equal
    // second ones give two map vertices, the first shared by two corners.
    for (std::vector<Record>& records : atVertex)
        for (std::size_t a = 0; a < records.size(); ++a) {
            if (records[a].assigned)
                continue;
            const int id = static_cast<int>(values.size());
            values.push_back(records[a].value);
            for (std::size_t b = a; b < records.size(); ++b) {
                Record& r = records[b];
                if (r.assigned)
                    continue;
                // The corner that opens the map vertex skips the comparison, so it gets its number
                // even if its value is NaN. The others are compared with that corner and not with
                // each other, so small differences do not add up along a chain.
                if (b != a && !(RemeshHelpers::AreFloatsNearlyEqual(r.value.x, records[a].value.x, 1e-5f) &&
                                RemeshHelpers::AreFloatsNearlyEqual(r.value.y, records[a].value.y, 1e-5f)))
                    continue;
                r.assigned = true;
                r.mapVertex = id;
                targetMap.f[r.face].tv[r.corner] = id;
            }
        }
}

} // namespace RetopologyHelpers
