// Pairs of intersecting faces of one mesh: a box per face, the toolkit's bounding-volume tree over the
// boxes, and the toolkit's polygon intersection test (polygons fanned from their first corner) for every
// pair of faces whose boxes overlap (touching boxes included).
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Mesh.h>

#include <utility>
#include <vector>

// Every intersecting pair once, as (lower face, higher face), in ascending order. A face with fewer than
// three corners, a corner outside the vertex array or a corner whose position is not finite takes no part. skipCoplanar, the planarity tolerance
// and the relative tolerance go unchanged to GeomUtils::polygons_intersect. The per-face queries run in
// parallel; the result does not depend on the number of threads. The mesh is only read.
using FacePairList = std::vector<std::pair<int, int>>;
FacePairList FindSelfIntersections(const Mesh& mesh, bool skipCoplanar, double coplanarityRelTol, double relTol);
FacePairList FindSelfIntersections(const MNMesh& mesh, bool skipCoplanar, double coplanarityRelTol, double relTol);

// The search, timed ("FindSelfIntersections took %f ms" to the debug output), recorded as one
// FaceSelfIntersect record (faces a and b, map channel -1) per pair, skipping pairs with a face that
// carries the face work flag (0x20, triangle mesh) or is dead (polygon mesh).
void FindTriMeshSelfIntersections(const Mesh& mesh, double coplanarityRelTol, double relTol, bool skipCoplanar,
                                  MeshValidationResultList& records);
void FindPolyMeshSelfIntersections(const MNMesh& mesh, double coplanarityRelTol, double relTol, bool skipCoplanar,
                                   MeshValidationResultList& records);
