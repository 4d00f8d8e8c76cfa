// The seven hard-edge lists of each element, the edge angles they come with, and auto-smoothing by them.
#include "RetopologyComponentData.h"

#include "RemeshHelpers.h"
#include "RetopologyParallel.h"

#include <ZendaSDK/MNMesh.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr float kMaxAngle = 3.1415927f;
constexpr float kDegreesToRadians = 0.017453292f;
// Smallest change in radians that SetHardEdgeAngle acts on, so setting the same threshold again
// leaves the lists as they are.
constexpr float kAngleEpsilon = 1.1920929e-7f;

// Puts the smaller vertex first, so the pair does not depend on the edge's direction: an edge from
// 7 to 3 gives {3, 7}.
std::pair<int, int> OrderedPair(const MNMesh& mesh, int edge)
{
    const MNEdge& e = mesh.e[edge];
    return {std::min(e.v1, e.v2), std::max(e.v1, e.v2)};
}

} // namespace

// Works in two passes: first one normal per live face, then one product per edge slot. Each normal
// is thus computed once although several edges read it, and each thread writes only the slots of
// its own range, so no lock is needed.
void RetopologyComponentData::ComputeMeshEdgeAngleCosines(std::vector<float>& out, MNMesh& mesh)
{
    const int nf = mesh.FNum(), ne = mesh.ENum();
    std::vector<Point3> normals(static_cast<std::size_t>(nf));
    RetopologyParallel::For(nf, [&](int begin, int end) {
        for (int fi = begin; fi < end; ++fi)
            if (!mesh.f[fi].GetFlag(MN_DEAD))
                normals[static_cast<std::size_t>(fi)] = mesh.GetFaceNormal(fi, true);
    });
    out.resize(static_cast<std::size_t>(ne));
    RetopologyParallel::For(ne, [&](int begin, int end) {
        for (int ei = begin; ei < end; ++ei) {
            const MNEdge& edge = mesh.e[ei];
            // Marks an edge without an angle: dead, or without a valid face on both sides. The
            // value lies below -1, so it cannot be mistaken for a cosine, and BuildHardEdgeLists
            // tests for that range.
            float value = -FLT_MAX;
            if (!edge.GetFlag(MN_DEAD) && edge.f2 >= 0 && edge.f2 < nf && edge.f1 >= 0 && edge.f1 < nf) {
                const Point3& a = normals[static_cast<std::size_t>(edge.f1)];
                const Point3& b = normals[static_cast<std::size_t>(edge.f2)];
                // Rounding can push the product of two unit normals just past 1. Without the clamp
                // a flat edge at 1.0000001 would fail the range test in BuildHardEdgeLists and be
                // treated as having no angle.
                value = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0f, 1.0f);
            }
            out[static_cast<std::size_t>(ei)] = value;
        }
    });
}

// Rebuilds as little as the element's status asks for: everything when all lists are outdated,
// otherwise at most the angle list. Returns true when some list was rebuilt.
bool RetopologyComponentData::BuildHardEdgeLists(int element)
{
    CheckElement(element);
    if (mHardEdgeStatus[element] != AllListsOutdated)
        return UpdateAngleHardEdgeLists(element);

    const auto e = static_cast<std::size_t>(element);
    std::vector<float>& angles = mEdgeAngles[e];
    // Emptied before the mesh is fetched, so an element without a mesh ends with empty lists and
    // not with those of an earlier mesh.
    angles.clear();
    mUVSeamChannelOffsets[e].clear();
    for (int s = 0; s < kHardEdgeSourceCount; ++s) {
        mHardEdgeLists[s][e].clear();
        mHardEdgePairs[s][e].clear();
    }

    if (MNMesh* mesh = GetElementMesh(1, element, true)) {
        // The lists name edges and walk vertex fans: a mesh handed over without them gets them first.
        if (!mesh->GetFlag(MN_MESH_FILLED_IN) || !mesh->GetFlag(MN_MESH_VERTS_ORDERED))
            mesh->OrderVerts();
        // Read after OrderVerts, which may give the mesh its edges; every array below is sized by
        // this count.
        const int ne = mesh->ENum();
        angles.resize(static_cast<std::size_t>(ne));
        if (ne > 0) {
            std::vector<float> fresh;
            const std::vector<float>* cosines = &mInputEdgeCosines[e];
            // The input cosines belong to the input mesh only, and only while they cover its edges.
            if (mesh != mElementMeshes[0][element] || cosines->size() != static_cast<std::size_t>(ne)) {
                ComputeMeshEdgeAngleCosines(fresh, *mesh);
                cosines = &fresh;
            }
            RetopologyParallel::For(ne, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    const float c = (*cosines)[static_cast<std::size_t>(i)];
                    // The range test turns the -FLT_MAX mark, and a NaN, into an angle of
                    // -FLT_MAX. Since SetHardEdgeAngle keeps the threshold at 0 or above, such an
                    // edge does not enter the angle list. A cosine of 0 gives about 1.5708.
                    angles[static_cast<std::size_t>(i)] = (c >= -1.0f && c <= 1.0f) ? std::acos(c) : -FLT_MAX;
                }
            });
        }

        Tab<int> vertexCorners, vertexCornerOffsets;
        RemeshHelpers::BuildVertexFaceCornersLists(vertexCorners, vertexCornerOffsets, *mesh);
        Tab<int> lists[kHardEdgeSourceCount];
        Tab<int> mapOffsets;
        RemeshHelpers::BuildConstrainedEdgeLists(lists, mapOffsets, vertexCorners, vertexCornerOffsets, *mesh,
                                                 mSeamShapes[element], MN_SEL, false, true);
        // Outputs 0 .. 4 and 6 become sources 0 .. 5; output 5 (open boundary) is not kept.
        const int fromOutput[6] = {0, 1, 2, 3, 4, 6};
        // Source 5 therefore reads output 6. Source 6 is not touched here: it stays empty until
        // UpdateAngleHardEdgeLists fills it from the angles.
        for (int s = 0; s < 6; ++s) {
            const Tab<int>& from = lists[fromOutput[s]];
            std::vector<int>& to = mHardEdgeLists[s][e];
            to.resize(static_cast<std::size_t>(from.Count()));
            RetopologyParallel::For(from.Count(), [&](int begin, int end) {
                for (int i = begin; i < end; ++i)
                    to[static_cast<std::size_t>(i)] = from[i];
            });
        }
        std::vector<std::int64_t>& offsets = mUVSeamChannelOffsets[e];
        // Entry c is where channel c starts within list 2 and entry c + 1 is where it ends;
        // HandOutViews cuts the list by these.
        offsets.resize(static_cast<std::size_t>(mapOffsets.Count()));
        for (int i = 0; i < mapOffsets.Count(); ++i)
            offsets[static_cast<std::size_t>(i)] = mapOffsets[i];
        // Entry i of a pair list belongs to entry i of the edge list with the same source, so the
        // two must be rebuilt together.
        for (int s = 0; s < kHardEdgeSourceCount; ++s) {
            const std::vector<int>& edges = mHardEdgeLists[s][e];
            std::vector<std::pair<int, int>>& pairs = mHardEdgePairs[s][e];
            pairs.resize(edges.size());
            RetopologyParallel::For(static_cast<int>(edges.size()), [&](int begin, int end) {
                for (int i = begin; i < end; ++i)
                    pairs[static_cast<std::size_t>(i)] = OrderedPair(*mesh, edges[static_cast<std::size_t>(i)]);
            });
        }
    }

    // UpdateAngleHardEdgeLists does nothing in any other state, so the status must be lowered to
    // this before the call, which then sets UpToDate. An element without a mesh passes through
    // here too and is not tried again until it is marked outdated.
    mHardEdgeStatus[element] = AngleListOutdated;
    UpdateAngleHardEdgeLists(element);
    return true;
}

// Refills list 6 by comparing the stored angles with the current threshold, without touching the
// other six lists. Returns false when the list is current and also when all lists are outdated,
// because the stored angles cannot be used then.
bool RetopologyComponentData::UpdateAngleHardEdgeLists(int element)
{
    CheckElement(element);
    if (mHardEdgeStatus[element] != AngleListOutdated)
        return false;
    const auto e = static_cast<std::size_t>(element);
    std::vector<int>& edges = mHardEdgeLists[6][e];
    std::vector<std::pair<int, int>>& pairs = mHardEdgePairs[6][e];
    edges.clear();
    pairs.clear();
    if (const MNMesh* mesh = GetElementMesh(1, element, true)) {
        const std::vector<float>& angles = mEdgeAngles[e];
        const int ne = std::min(static_cast<int>(angles.size()), mesh->ENum());
        // The comparison is strict: an edge exactly at the threshold stays out.
        for (int i = 0; i < ne; ++i)
            if (angles[static_cast<std::size_t>(i)] > mHardEdgeAngle) {
                edges.push_back(i);
                pairs.push_back(OrderedPair(*mesh, i));
            }
    }
    mHardEdgeStatus[element] = UpToDate;
    return true;
}

void RetopologyComponentData::SetHardEdgeAngle(float degrees)
{
    // Out-of-range input is pulled to the nearest end: -10 degrees becomes 0 and 200 degrees
    // becomes kMaxAngle.
    const float angle = std::clamp(degrees * kDegreesToRadians, 0.0f, kMaxAngle);
    // Written as a negated comparison so that a NaN angle also returns here and leaves the
    // threshold and the lists unchanged.
    if (!(std::fabs(angle - mHardEdgeAngle) > kAngleEpsilon))
        return;
    // Elements with all lists outdated keep that status; lowering it to AngleListOutdated would
    // skip their full rebuild.
    for (int e = 0; e < mElementCount; ++e)
        if (mHardEdgeStatus[e] != AllListsOutdated)
            mHardEdgeStatus[e] = AngleListOutdated;
    mHardEdgeAngle = angle;
}

namespace {

// Views of one element's seven lists; list 2 narrowed to mapChannel's run when the offsets hold that channel.
template <class T>
void HandOutViews(const std::vector<std::vector<T>>* lists, std::size_t element, const std::vector<std::int64_t>& offsets,
                  int mapChannel, const T** out, unsigned* counts)
{
    for (int s = 0; s < RetopologyComponentData::kHardEdgeSourceCount; ++s) {
        const std::vector<T>& list = lists[s][element];
        const auto size = static_cast<std::int64_t>(list.size());
        std::int64_t begin = 0, end = size;
        // With offsets {0, 0, 4, 9}, channel 2 gives entries 4 to 8 of list 2, five in all. A
        // negative channel, or one without an end offset, gives the whole list.
        if (s == 2 && mapChannel >= 0 && static_cast<std::size_t>(mapChannel) + 1 < offsets.size()) {
            // Both ends are held inside the list and the end is never before the beginning, so the
            // count cannot become negative.
            begin = std::clamp<std::int64_t>(offsets[static_cast<std::size_t>(mapChannel)], 0, size);
            end = std::clamp<std::int64_t>(offsets[static_cast<std::size_t>(mapChannel) + 1], begin, size);
        }
        counts[s] = static_cast<unsigned>(end - begin);
        out[s] = counts[s] ? list.data() + begin : nullptr;
    }
}

} // namespace

// Both arrays need room for kHardEdgeSourceCount entries. The pointers lead into the member lists,
// so they hold only until those lists are next rebuilt or resized.
bool RetopologyComponentData::GetHardEdgeLists(const int** lists, unsigned* counts, int mapChannel, int element)
{
    const bool rebuilt = BuildHardEdgeLists(element);
    const auto e = static_cast<std::size_t>(element);
    HandOutViews(mHardEdgeLists, e, mUVSeamChannelOffsets[e], mapChannel, lists, counts);
    return rebuilt;
}

bool RetopologyComponentData::GetHardEdgeVertexPairLists(const std::pair<int, int>** lists, unsigned* counts,
                                                         int mapChannel, int element)
{
    const bool rebuilt = BuildHardEdgeLists(element);
    const auto e = static_cast<std::size_t>(element);
    HandOutViews(mHardEdgePairs, e, mUVSeamChannelOffsets[e], mapChannel, lists, counts);
    return rebuilt;
}

// Derives one smoothing threshold from the mean angle of the hard edges in the chosen sources,
// then smooths the retopologized mesh with it.
void RetopologyComponentData::AutoSmoothRetopologizedMesh(const bool* sources, int mapChannel, int element)
{
    const MNMesh* hardEdgeMesh = GetElementMesh(1, element, true);
    MNMesh* retopologized = GetElementMesh(2, element, false);
    if (!hardEdgeMesh || !retopologized)
        return;
    const int* lists[kHardEdgeSourceCount];
    unsigned counts[kHardEdgeSourceCount];
    GetHardEdgeLists(lists, counts, mapChannel, element);
    const std::vector<float>& angles = mEdgeAngles[static_cast<std::size_t>(element)];
    const int ne = static_cast<int>(angles.size());
    // An edge can stand in several lists; this makes it count once in the mean.
    BitArray seen(ne);
    double sum = 0.0;
    long long count = 0;
    for (int s = 0; s < kHardEdgeSourceCount; ++s) {
        if (!sources[s])
            continue;
        for (unsigned i = 0; i < counts[s]; ++i) {
            const int edge = lists[s][i];
            if (edge < 0 || edge >= ne || seen[edge])
                continue;
            seen.Set(edge);
            ++count;
            // An edge without an angle is counted but adds 0 to the sum.
            if (angles[static_cast<std::size_t>(edge)] >= 0.0f)
                sum += angles[static_cast<std::size_t>(edge)];
        }
    }
    // The tiny addend makes the mean 0 when no edge was counted, where 0 / 0 would give NaN; for a
    // count of 1 or more it vanishes in rounding.
    const float mean = static_cast<float>(sum / (static_cast<double>(count) + 1.1754944e-38));
    // Lies 10 degrees below the mean but not under 30: a mean of 60 degrees gives 50, and a mean
    // of 35 gives 30.
    const float threshold = std::clamp(mean - 0.17453292f, 0.5235988f, kMaxAngle);
    retopologized->AutoSmooth(threshold, false, false);
}
