// Holes of a polygon mesh: the closed loops of its open edges, found and, on request, filled.
#pragma once

#include "Sanitar/MeshValidationResult.h"

class MNMesh;

// Appends one MeshHole record per hole of `mesh` (built with FillInMesh when it is not filled in): the
// open edges, walked against their faces' direction, split into simple loops. The record's vertex index is
// the loop's first vertex, its face index the face on the loop's first edge and its spare index the
// loop's edge count. A loop that can be no face (fewer than three edges, or open edges whose faces
// disagree on their direction so that they form no loop) has its flag set.
void FindPolyMeshHoles(MNMesh& mesh, MeshValidationResultList& list);

// Closes every hole that FindPolyMeshHoles reports without its flag: a hole of three edges by one
// triangle, a larger one by a fan of triangles around a new vertex at the mean of its corners, each new
// face running the loop against its neighbours, with their first neighbour's smoothing groups and
// material. Appends the flagged records of the holes it leaves open (the reason why they stay). Returns
// the number of holes closed; the mesh is filled in again afterwards when it changed.
int FillPolyMeshHoles(MNMesh& mesh, MeshValidationResultList& list);
