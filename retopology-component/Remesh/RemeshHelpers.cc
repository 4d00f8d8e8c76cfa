// Remesh utilities: mesh copies, face area, segment distance, comparisons, clamping and loop grain.
#include "RemeshHelpers.h"

#include "RemeshParallel.h"

#include "Foundation/Mesh/mesh_topology.hh"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

namespace RemeshHelpers {

// Provides helpers that keep nothing between calls except a cached thread count: conversion
// between host and toolkit meshes, face area and segment distance, comparisons, clamping and loop
// grain. CopyMesh fills vertex and face slots in parallel under the source's numbering, then
// collapses the dead ones last. The array comparisons share one template that stops early through
// a common flag, and the float Clamp also serves the segment distance and the parameter range.
void CopyMesh(MNMesh& mesh, const RTK::MeshTopology& source)
{
    mesh.Clear();
    for (int mp = -2; mp < mesh.MNum(); ++mp)
        if (MNMap* map = mesh.M(mp))
            map->SetFlag(MN_DEAD);

    const int numVerts = source.num_vertices();
    mesh.setNumVerts(numVerts);
    ParallelFor(numVerts, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            MNVert& vert = mesh.v[i];
            if (source.vertex_active(i)) {
                const auto& p = source.vertex(i);
                vert.p = Point3(p.x, p.y, p.z);
                vert.flags = 0;
            } else {
                // The slot is kept for now, because the corner indices of the faces still count
                // inactive vertices.
                vert.flags = MN_DEAD;
            }
        }
    });

    const int numFaces = source.num_faces();
    mesh.setNumFaces(numFaces);
    std::atomic<bool> allTriangles{true};
    ParallelFor(numFaces, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            const std::vector<int>& corners = source.face(j);
            MNFace& face = mesh.f[j];
            if (corners.empty()) {
                face.SetFlag(MN_DEAD);
                continue;
            }
            face.MakePoly(static_cast<int>(corners.size()), corners.data());
            if (corners.size() != 3)
                allTriangles.store(false, std::memory_order_relaxed);
        }
    });
    if (allTriangles.load())
        mesh.ClearFlag(MN_MESH_NONTRI);
    else
        mesh.SetFlag(MN_MESH_NONTRI);

    mesh.InvalidateGeomCache();
    mesh.InvalidateTopoCache(true);
    mesh.OrderVerts();
    // Must come last: from here on, vertex and face numbers can differ from those of the source.
    mesh.CollapseDeadStructs();
}

void BuildMeshTopology(RTK::MeshTopology& topology, const MNMesh& source)
{
    topology.clear();
    for (int i = 0; i < source.VNum(); ++i) {
        const Point3& p = source.P(i);
        topology.add_vertex(RTK::GePoint3<float>(p.x, p.y, p.z));
    }
    for (int j = 0; j < source.FNum(); ++j) {
        const MNFace& face = source.f[j];
        // The smaller count keeps the corner read within vtx, and a face without corners passes
        // null because vtx[0] would be out of range.
        const int deg = std::min(face.deg, face.vtx.Count());
        topology.add_face(deg, deg > 0 ? &face.vtx[0] : nullptr);
    }
}

float ComputeFaceArea(int face, const MNMesh& mesh)
{
    const MNFace& f = mesh.f[face];
    if (f.deg < 3)
        return 0.0f;
    Tab<int> tri;
    f.GetTriangles(tri);
    float sum = 0.0f;
    for (int t = 0; t + 2 < tri.Count(); t += 3) {
        const Point3& p0 = mesh.P(f.vtx[tri[t]]);
        const Point3& p1 = mesh.P(f.vtx[tri[t + 1]]);
        const Point3& p2 = mesh.P(f.vtx[tri[t + 2]]);
        // The cross product's length is twice the triangle's area, so the sum is halved once at
        // the end. Legs of 3 and 4 at a right angle add 12 here and give an area of 6.
        sum += ((p1 - p0) ^ (p2 - p0)).Length();
    }
    return 0.5f * sum;
}

namespace {

// Projects q onto the line and limits the position to the segment, so a point past an end is
// measured to that end. This needs dir to have unit length.
float PointToSegment(const Point3& q, const Point3& start, const Point3& dir, float length)
{
    const float k = Clamp((q - start) % dir, 0.0f, length);
    return (q - (start + dir * k)).Length();
}

} // namespace

float MinDistanceToSegments(const Point3& startA, const Point3& dirA, float lengthA, const Point3& startB,
                            const Point3& dirB, float lengthB)
{
    const float c = dirA % dirB;
    if (c < 0.9999f) {
        const Point3 w = startA - startB;
        // Solves for the points where the connecting line is perpendicular to both directions.
        // With A from (0,0,0) along x and B from (2,-1,1) along y, c is 0, s is 2 and t is 1,
        // which gives the distance 1.
        const float s = -((dirA - dirB * c) % w) / (1.0f - c * c);
        const float t = (startA + dirA * s - startB) % dirB;
        // When either point falls outside its segment, the minimum involves an end point, which
        // the four tests below cover.
        if (s >= 0.0f && s <= lengthA && t >= 0.0f && t <= lengthB)
            return (startA + dirA * s - (startB + dirB * t)).Length();
    }
    float best = FLT_MAX;
    best = std::min(best, PointToSegment(startA, startB, dirB, lengthB));
    best = std::min(best, PointToSegment(startA + dirA * lengthA, startB, dirB, lengthB));
    best = std::min(best, PointToSegment(startB, startA, dirA, lengthA));
    best = std::min(best, PointToSegment(startB + dirB * lengthB, startA, dirA, lengthA));
    return best;
}

namespace {

template <class T, class Equal>
bool ParallelArraysEqual(const T* a, const T* b, int count, const Equal& equal)
{
    if (count <= 0)
        return true;
    std::atomic<bool> same{true};
    ParallelFor(count, [&](int begin, int end) {
        // The flag is read once per chunk: chunks that start after a mismatch return at once,
        // while running ones go on to their own first mismatch or their end.
        if (!same.load(std::memory_order_relaxed))
            return;
        for (int i = begin; i < end; ++i)
            if (!equal(a[i], b[i])) {
                same.store(false, std::memory_order_relaxed);
                return;
            }
    });
    return same.load();
}

} // namespace

bool AreArraysEqual(const int* a, const int* b, int count)
{
    return ParallelArraysEqual(a, b, count, [](int x, int y) { return x == y; });
}

bool AreArraysEqual(const bool* a, const bool* b, int count)
{
    return ParallelArraysEqual(a, b, count, [](bool x, bool y) { return x == y; });
}

bool AreArraysEqual(const float* a, const float* b, int count, float relativeTolerance)
{
    return ParallelArraysEqual(a, b, count,
                               [relativeTolerance](float x, float y) { return AreFloatsNearlyEqual(x, y, relativeTolerance); });
}

bool AreFloatsNearlyEqual(float a, float b, float relativeTolerance)
{
    if (std::isnan(a) || std::isnan(b))
        return false;
    const float scale = std::max(std::fabs(a), std::fabs(b));
    float tolerance = relativeTolerance * scale;
    // Written as a negated test so that a NaN tolerance, such as 0 times infinity, is also
    // replaced by FLT_MIN.
    if (!(tolerance >= FLT_MIN))
        tolerance = FLT_MIN;
    // Without this limit an infinite value would have an infinite tolerance and match every finite
    // number.
    if (tolerance > FLT_MAX)
        tolerance = FLT_MAX;
    return std::fabs(a - b) <= tolerance;
}

int Clamp(int value, int low, int high)
{
    // The sum is widened so that it cannot overflow an int. Limits of 5 and 2 give 7 / 2 = 3.
    if (high < low)
        return static_cast<int>((static_cast<long long>(low) + high) / 2);
    return std::min(std::max(value, low), high);
}

float Clamp(float value, float low, float high)
{
    if (high < low)
        return (low + high) * 0.5f;
    return std::min(std::max(value, low), high);
}

float ClampToParamRange(float value, ParamID id, const IParamBlock2* block)
{
    if (!block)
        return value;
    const ParamDef& def = block->GetParamDef(id);
    if (!def.has_range)
        return value;
    return Clamp(value, def.range_low.f, def.range_high.f);
}

std::uint64_t ComputeGrainSize(std::uint64_t count, std::uint64_t minGrain, float factor)
{
    static const unsigned threads = std::thread::hardware_concurrency();
    // Truncation, or a thread count reported as 0, can make this 0, hence the test before
    // dividing. With 8 threads and factor 4 it is 32, so 10000 elements give a grain of 312, which
    // a minGrain of 1024 raises to 1024.
    const auto divisor = static_cast<std::uint64_t>(static_cast<float>(threads) * factor);
    const std::uint64_t grain = count / (divisor == 0 ? 1 : divisor);
    return std::max(grain, minGrain == 0 ? std::uint64_t(1) : minGrain);
}

} // namespace RemeshHelpers
