// Validation and repair of a polygon mesh: every polygon check in a fixed order.
#pragma once

#include "Sanitar/MeshValidationResult.h"
#include "Sanitar/ValidationOptions.h"

#include <ZendaSDK/MNMesh.h>

// Empties `results`, then appends the records of the detect-only checks: map channels, vertex positions,
// illegal faces, zero-area UVs, null edges, non-manifold (only on a mesh without illegal faces and null
// edges), coincident edges, non-planar faces, self-intersections (timed to the debug output), specified
// normals and isolated vertices, the optional ones as the options switch them. Returns true.
bool ValidatePolyMesh(const ValidationOptions& options, MNMesh& mesh, MeshValidationResultList& results);
// Empties `results`, repairs the mesh in place in the repair order (map channels, whose records are
// dropped, positions, illegal faces, zero-area UVs, null edges, non-manifold, make-planar, coincident
// edges, normals, isolated vertices: those isolated before the repair only when checkIsolatedVertices),
// then collapses dead structures, rebuilds the topology (edge flags kept by vertex pair) and the specified
// normals. Returns true; a failed step shows as its Unknown record.
bool RepairPolyMesh(const ValidationOptions& options, MNMesh& mesh, MeshValidationResultList& results);
