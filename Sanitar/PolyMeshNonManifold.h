// Non-manifold edges and vertices of a polygon mesh, found and split by the host's remediation class.
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/RemediateNonManifoldGeometry.h>

#include <cstddef>
#include <cstdint>
#include <utility>

// Appends one VertexNonManifold record per non-manifold vertex the host names (in its order), then one
// MeshEdgeNonManifold record (no indices) per non-manifold edge it counts. Only live faces take part. With
// detectOnly clear the mesh is split in place: copies of split vertices are appended, faces take the split
// corners, edges and per-vertex lists are rebuilt in fan order (filled-in and ordered flags set) when
// anything was split or the mesh was not filled in, and vertices that lost every face and edge are marked
// dead (not collapsed). Rebuilt edges keep the flags of the edge between their source vertices (a split
// copy's edges those of its source's edge).
void FindAndSplitNonManifoldVerticesAndEdges(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records);

// Shared by both mesh kinds: runs the host's detection (detectOnly) or remediation and appends its
// records to `local` (vertex records in the host's order, then one edge record per non-manifold edge).
// True when anything was found.
bool RunNonManifoldRemediation(ZendaSDK::RemediateNonManifoldGeometry& remedy, bool detectOnly,
                               MeshValidationResultList& local);

// One key per undirected vertex pair.
inline std::uint64_t EdgePairKey(int a, int b)
{
    if (a > b)
        std::swap(a, b);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}
