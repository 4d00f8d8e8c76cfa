// Mesh files: OFF, OBJ, PLY (ASCII and binary) and STL (ASCII and binary) into an MNMesh (polygons kept;
// OBJ texture coordinates as map channel 1, OFF vertex colours as channel 0) or a Mesh (polygons
// triangulated); OBJ out. Files are untrusted: every count and index is checked, a bad file gives false
// and a message, never a crash.
#pragma once

#include "ZendaSDK/ZendaAPI.h"

#include <string>

class MNMesh;
class Mesh;

namespace ZendaSDK {

// Reads a mesh file by its ending (.off, .obj, .ply, .stl, any case). On failure the mesh is empty and
// error (when given) holds the reason.
ZENDA_API bool ReadMeshFile(const std::string& path, MNMesh& mesh, std::string* error = nullptr);
ZENDA_API bool ReadMeshFile(const std::string& path, Mesh& mesh, std::string* error = nullptr);
// Writes live faces and all vertex slots as OBJ (texture coordinates of channel 1 when live and complete).
ZENDA_API bool WriteObjFile(const std::string& path, const MNMesh& mesh, std::string* error = nullptr);
ZENDA_API bool WriteObjFile(const std::string& path, const Mesh& mesh, std::string* error = nullptr);

} // namespace ZendaSDK
