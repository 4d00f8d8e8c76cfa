// RemeshHelpers: the stateless functions the remesh layer and the compute driver share. Utilities (mesh
// copies between the host mesh and the toolkit mesh, face area, segment distance, tolerant and parallel
// comparisons, clamping, loop grain), and the constrained-edge machinery: per-vertex corner lists, the seven
// constrained-edge lists, face groups, smoothing-group splitting and edge flags matched by geometry.
//
// Index errors inside the host's Tab raise ZendaSDK::Util::TabOutOfRangeException; nothing here catches
// it. Lists built here from one well-formed MNMesh are consistent, so none is raised for such a mesh.
#pragma once

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/ParamBlock.h"
#include "ZendaSDK/Shape.h"

#include <cstdint>

namespace RTK {
class MeshTopology;
}

namespace RemeshHelpers {

// The seven constraint sources; list i of the constrained-edge lists always holds source i.
enum ConstraintSource : int {
    SmoothingGroupEdges = 0,
    MaterialIdEdges = 1,
    UVSeamEdges = 2,
    CurveEdges = 3,
    SpecifiedNormalEdges = 4,
    OpenEdges = 5,
    FlaggedEdges = 6,
    NumConstraintSources = 7
};

// ---- utilities

// Fills `mesh` with the toolkit mesh: map channels are marked dead, inactive vertices and empty faces become
// dead and are collapsed away; mesh flag MN_MESH_NONTRI is set exactly when a face is not a triangle.
void CopyMesh(MNMesh& mesh, const RTK::MeshTopology& source);
// Fills the toolkit mesh with one active vertex per vertex slot and one face per face slot, in order (dead
// slots included), without normals, UVs, smoothing groups, groups or objects.
void BuildMeshTopology(RTK::MeshTopology& topology, const MNMesh& source);

// Area of face `face` (sum over its triangulation); 0 below three corners.
float ComputeFaceArea(int face, const MNMesh& mesh);

// Smallest distance between segment A (start, unit direction, length) and segment B.
float MinDistanceToSegments(const Point3& startA, const Point3& dirA, float lengthA, const Point3& startB,
                            const Point3& dirB, float lengthB);

// Element-wise comparisons, run in parallel; a count of 0 or less gives true (arrays may then be null).
// Floats are equal when |a - b| <= clamp(tolerance * max(|a|, |b|), FLT_MIN, FLT_MAX).
bool AreArraysEqual(const int* a, const int* b, int count);
bool AreArraysEqual(const bool* a, const bool* b, int count);
bool AreArraysEqual(const float* a, const float* b, int count, float relativeTolerance);
// The float rule for one pair; NaN on either side gives false.
bool AreFloatsNearlyEqual(float a, float b, float relativeTolerance);

// value limited to low..high; when high < low the midpoint ((low + high) / 2 truncated for ints).
int Clamp(int value, int low, int high);
float Clamp(float value, float low, float high);
// value limited to the float range the block declares for `id` (midpoint when high < low); a missing block
// or a parameter without a declared range leaves the value as it is.
float ClampToParamRange(float value, ParamID id, const IParamBlock2* block);

// Grain of a parallel loop over `count` elements: about one chunk per hardware thread times `factor`, at least
// `minGrain` (1 when that is 0).
std::uint64_t ComputeGrainSize(std::uint64_t count, std::uint64_t minGrain, float factor);

// ---- constrained edges and face groups

// vertexCornerOffsets: vertex count + 1 running offsets (dead vertices have empty ranges); vertexCorners: per
// entry of a vertex's face list, the corner number of the vertex in that face, or -1 when not found.
void BuildVertexFaceCornersLists(Tab<int>& vertexCorners, Tab<int>& vertexCornerOffsets, const MNMesh& mesh);

// Fills the seven lists (edge indices per source; order inside a list not fixed) and mapOffsets (map count
// + 1 entries: channel c's seams are list 2's entries mapOffsets[c] .. mapOffsets[c + 1]). The corner lists
// must come from the same mesh. A corner that was not found (-1) makes the edge a seam of every seam check:
// it is kept, never blended across.
void BuildConstrainedEdgeLists(Tab<int>* lists, Tab<int>& mapOffsets, const Tab<int>& vertexCorners,
                               const Tab<int>& vertexCornerOffsets, const MNMesh& mesh, const LinearShape* curves,
                               DWORD edgeFlags, bool markDifferentGroups, bool ignoreUngroupedFaces);

// Views into the lists (no copies): arrays[i] and counts[i] per source, null and 0 when the source is off or
// empty; source 2 is the part of list 2 of `mapChannel` (empty outside 0..map count - 1).
void GetConstrainedEdgeArrays(const int** arrays, int* counts, const Tab<int>* lists, const Tab<int>& mapOffsets,
                              const bool* sourceEnabled, const MNMesh& mesh, int mapChannel);

// Flood fill of the faces across edges that are neither marked in `constrained` (one bit per edge) nor open.
// faceGroup gets 0, 1, 2, ... in the order of each group's lowest face; group g's border edges are
// groupBorderEdges[groupBorderOffsets[g] .. groupBorderOffsets[g + 1]] (a marked edge inside one group is
// listed from both sides).
void BuildMeshSubdomains(Tab<int>& faceGroup, Tab<int>& groupBorderEdges, Tab<int>& groupBorderOffsets,
                         const BitArray& constrained, const MNMesh& mesh);

// onCurve: per vertex, 1 when (a byte per vertex: the host's Tab holds no bool) it lies on a segment of the curves (relative tolerance 1.19e-5 of the
// segment length). Null curves mark nothing.
void FindMeshVerticesOnCurve(Tab<std::uint8_t>& onCurve, const MNMesh& mesh, const LinearShape* curves);

// Sets, per bit of edgeFlags, that bit on every target edge whose two vertices lie on listed source edges
// carrying the bit (clearFirst: the bits are cleared on every target edge first).
void FlagMatchingEdges(MNMesh& target, DWORD edgeFlags, const Tab<int>& sourceEdges, const MNMesh& source,
                       bool clearFirst);

// Makes the listed edges hard (their faces share no smoothing-group bit) while each face stays smooth with
// its other neighbours where free bits allow. Open edges and out-of-range indices are skipped.
void SplitSmoothingGroupsAlongEdges(MNMesh& mesh, const Tab<int>& edges);

} // namespace RemeshHelpers
