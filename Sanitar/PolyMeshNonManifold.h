// Non-manifold edges and vertices of a polygon mesh, found and split by the host's remediation class.
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/MNMesh.h>

// Appends one VertexNonManifold record per non-manifold vertex the host names (in its order), then one
// MeshEdgeNonManifold record (no indices) per non-manifold edge it counts. Only live faces take part. With
// detectOnly clear the mesh is split in place: copies of split vertices are appended, faces take the split
// corners, edges and per-vertex lists are rebuilt in fan order (filled-in and ordered flags set) when
// anything was split or the mesh was not filled in, and vertices that lost every face and edge are marked
// dead (not collapsed). Rebuilt edges keep the flags of the edge between their source vertices (a split
// copy's edges those of its source's edge).
void FindAndSplitNonManifoldVerticesAndEdges(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records);
