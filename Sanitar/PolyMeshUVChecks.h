// Map faces of zero UV area on flat faces of a polygon mesh, with their repair.
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/MNMesh.h>

#include <vector>

// Reports (and, unless detectOnly, inflates) every map face of channels 1 and up whose UV area is below
// 2^-46 while its face is planar within angle (radians).
void CheckPolyMeshZeroAreaUVFaces(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records, float angle);
// For each map vertex of the channel, the live faces whose map face uses it (empty for a null or dead channel).
void BuildUVVertexFaces(std::vector<std::vector<int>>& lists, MNMesh& mesh, int channel);
// (0, 0, twice the signed UV area) of map face f; the caller makes sure its corners lie in the channel.
Point3 PolyMeshUVFaceNormal(const MNMap& map, int face);
