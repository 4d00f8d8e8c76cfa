// Checks of a polygon mesh read from an untrusted source: every stored list matches its degree and every
// stored index names an entry inside its table, so no later operation follows an index out of its array.
#pragma once

#include <string>

class MNMesh;

// True when the mesh's tables are consistent; otherwise false with the first fault in `why`:
// - faces: corner, edge and triangulation lists sized to the degree (deg, deg, 2 (deg - 3)), corners naming
//   vertices, edges naming edges (or -1), triangulation entries naming corners;
// - edges: ends naming vertices, faces naming faces (or -1);
// - per-vertex edge and face lists: absent or one per vertex, naming edges and faces;
// - live map channels: counts within their arrays, one map face per face with the face's degree, entries
//   naming map vertices;
// - specified normals: one normal face per face (or none) with the face's degree, ids naming normals (or
//   -1), explicit bits for every normal;
// - vertex data: one value per vertex.
bool CheckMeshTables(const MNMesh& mesh, std::string& why);
