// Checks of the host's polygon mesh. Each appends one record per finding to the caller's list (never
// removing any) and, unless detectOnly, repairs in place. A repair step that fails appends an Unknown
// record. No check reads through an index that points outside its array: such elements take no part in
// a check that would follow that index; only the checks whose job it is report them.
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/BitArray.h>
#include <ZendaSDK/MNMesh.h>

// Data checks.
void CheckPolyMeshMapChannels(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records);
void CheckPolyMeshVertexPositions(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records);
bool RepairInvalidPolyMeshVertices(MNMesh& mesh, const MeshValidationResultList& records);
int PickRepairablePolyMeshVertex(MNMesh& mesh, const MeshValidationResultList& records, const BitArray& finished);
void CheckPolyMeshSpecifiedNormals(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records);

// Face, edge and vertex checks.
int CheckPolyMeshIllegalFaces(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records);
int CheckPolyMeshNullEdges(MNMesh& mesh, MeshValidationResultList& records);
void CheckPolyMeshCoincidentEdges(MNMesh& mesh, bool detectOnly, float threshold, MeshValidationResultList& records);
void CheckPolyMeshIsolatedVertices(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records,
                                   const BitArray* skip);
void CheckPolyMeshNonPlanarFaces(MNMesh& mesh, float angle, MeshValidationResultList& records);
void MakePolyMeshFacesPlanar(MNMesh& mesh, float angle, MeshValidationResultList& records);
// Whether every triangulation diagonal of the face joins triangles whose normals' cosine is at least
// cosThreshold. Faces of degree 3 or less, and faces with a corner outside the vertex array, are planar.
bool IsPolyFacePlanar(const MNMesh& mesh, int face, float cosThreshold);

// Shared helpers of the polygon checks.
namespace PolyMeshCheck {
inline bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
inline bool InRange(int index, int count) { return static_cast<unsigned>(index) < static_cast<unsigned>(count); }
// Every corner of the face (up to its degree) is stored and names a vertex of the mesh.
bool CornersValid(const MNMesh& mesh, const MNFace& face);
} // namespace PolyMeshCheck

// Small faces: a live planar face (IsPolyFacePlanar with cos planarAngle) whose area, times areaRatio, is
// at most the mean area of its neighbours across live edges (or of all live faces when it has none) gives a
// FaceSmall record (flag: no neighbour). Unless detectOnly, and only on a filled-in mesh, each is removed:
// a lone face dies with the corners nothing else uses, a face whose edges are all short is collapsed to its
// centroid, any other goes through PolyMeshValidationHelper's collapsed-face repair and else is collapsed.
// A face left alive gives an Unknown record after the search's records. Angle in radians.
void FindAndFlagSmallFaces(MNMesh& mesh, bool detectOnly, float areaRatio, float planarAngle,
                           MeshValidationResultList& records);
// How many of the face's edges are short against the mean length of the edges at their ends (ratio r).
int CountSmallFaceEdges(MNMesh& mesh, int face, float ratio);
// Moves the face's corners to their centroid and welds its edges away (at most its degree welds).
void CollapsePolyFace(MNMesh& mesh, int face);
