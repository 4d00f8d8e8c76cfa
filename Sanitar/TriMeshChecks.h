// Checks of the host's triangle mesh and its validate and repair drivers. Each check appends one record
// per finding to the caller's list and, unless detectOnly, repairs in place. Faces found unusable
// (degenerate, or a corner outside the vertex array) carry the face work flag (0x20), which every later
// face loop skips; the repair driver deletes them. No check reads through an index outside its array.
#pragma once

#include "Sanitar/MeshValidationResult.h"
#include "Sanitar/ValidationOptions.h"

#include <ZendaSDK/BitArray.h>
#include <ZendaSDK/Mesh.h>

#include <cstdint>
#include <utility>
#include <vector>

// Drivers: empty the list, run the checks in their fixed orders, return true. Validation leaves the mesh
// unchanged but for clearing every face work flag.
bool ValidateTriMesh(const ValidationOptions& options, Mesh& mesh, MeshValidationResultList& results);
bool RepairTriMesh(const ValidationOptions& options, Mesh& mesh, MeshValidationResultList& results);

void ClearFaceWorkFlags(Mesh& mesh);
void CheckTriMeshMapChannels(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);
int CheckTriMeshDegenerateFaces(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);
int CheckTriMeshIllegalFaces(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);
void CheckTriMeshCoincidentVertices(Mesh& mesh, bool detectOnly, float threshold, MeshValidationResultList& records);
// Every unflagged face's corners equal to oldVertex become newVertex; a face left with two equal corners
// gets the work flag.
void ReplaceTriMeshVertex(Mesh& mesh, int oldVertex, int newVertex);
void CheckTriMeshIsolatedVertices(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);
// Non-manifold records as for the polygon mesh; the repair splits through the host's remediation and
// deletes the vertices the split orphaned (vertices isolated before stay).
void FindAndSplitNonManifoldVerticesAndEdges(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);
void CheckTriMeshSpecifiedNormals(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);

// Vertex positions: one VertexPositionInvalid record per vertex with a non-finite component; the repair
// moves each to the mean over its usable face pairs (faces sharing an edge at the vertex, each with at most
// one non-finite corner) of the point of the line through the pair's far corners nearest the edge's other
// end, most usable pairs first; vertices left without usable pairs are deleted.
struct InvalidTriMeshVertex {
    std::uint32_t vertex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> facePairs;
};
void CheckTriMeshVertexPositions(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);
std::vector<InvalidTriMeshVertex> CollectInvalidTriMeshVertices(const Mesh& mesh, bool detectOnly);
bool RepairInvalidTriMeshVertices(Mesh& mesh, std::vector<InvalidTriMeshVertex>& entries);
int PickRepairableTriMeshVertex(const Mesh& mesh, const std::vector<InvalidTriMeshVertex>& entries);

// Map faces of channels 1 and up of UV area below 2^-46 (MapFaceZeroArea records); the repair gives each
// three private map vertices and pushes them apart.
void CheckTriMeshZeroAreaUVFaces(Mesh& mesh, bool detectOnly, MeshValidationResultList& records);
std::vector<std::vector<int>> BuildUVVertexFaces(const MeshMap& map);
Point3 TriMeshUVFaceNormal(const MeshMap& map, int face);
