// Checks and reports over a per-halfedge parametrization: the angle deviation between "IGM:uv" and a
// reference "IGM:uv2", the UV validity test (no degenerate or flipped triangle, interior cone angles as
// expected), the cone index of a vertex, and the checksum record of an edge flag property.
// Angles: the deviation report in degrees, everything else in radians.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cstdint>
#include <string>

namespace Test::Checksum {
class Object;
}

namespace IGM {

class ConstUVMeshAccessor;
class UVMeshAccessor;

// Writes the persistent face properties "angle deviation u", "... v", "... max", "... min", "... avg"
// (degrees between the parameter directions of "IGM:uv" and "IGM:uv2") and "grad dir u", "grad dir v",
// "grad dir u input", "grad dir v input" (unit 3D directions). Adds "IGM:uv" and "IGM:uv2" when missing.
void uv_angle_deviation_report(TriMesh& _mesh);

// For every live face, the normalised columns of face_uv_jacobian into the two face properties.
void write_parameter_directions(UVMeshAccessor& _uv, OpenMesh::FPropHandleT<Vec3> _dir_u,
                                OpenMesh::FPropHandleT<Vec3> _dir_v);

// True when no live UV triangle is degenerate or flipped (exact orientation) and no interior vertex has a
// wrong cone angle (count_wrong_cone_angles). `_index`: the expected index k of each vertex in quarter turns.
// Progress checkpoints.
bool is_valid_uv(const ConstUVMeshAccessor& _uv, OpenMesh::VPropHandleT<double> _index);

// Counts the live faces whose UV triangle is collinear (degenerate) or negatively oriented (flipped) by the
// exact orientation predicate. Progress checkpoints.
void count_uv_triangle_defects(const ConstUVMeshAccessor& _uv, int& _degenerate, int& _flipped);

// Interior live vertices without a negative corner angle whose UV angle sum lies more than pi/10 from
// 2 pi - k pi/2. Progress checkpoints.
int count_wrong_cone_angles(const ConstUVMeshAccessor& _uv, OpenMesh::VPropHandleT<double> _index);

// (2 at a boundary vertex, else 4) - round(UV angle sum / (pi/2)), halves away from zero.
int vertex_cone_index(const ConstUVMeshAccessor& _uv, VH _v);

// 64-bit FNV-1a hash of the bits "value != 0" of the live edges in index order, packed into 32-bit
// little-endian words (least significant bit first).
std::uint64_t edge_flags_hash(const TriMesh& _mesh, OpenMesh::EPropHandleT<int> _flags);
// "Hash: " and the hash in lower-case hexadecimal.
std::string edge_flags_checksum_text(const TriMesh& _mesh, OpenMesh::EPropHandleT<int> _flags);
// Writes edge_flags_checksum_text as the record of `_checksum`. Progress checkpoint.
void record_edge_flags_checksum(const Test::Checksum::Object& _checksum, const TriMesh& _mesh,
                                OpenMesh::EPropHandleT<int> _flags);

// The registered checksum "DifferentialRounding::spanning-tree" (level 2), or null when it is not there.
const Test::Checksum::Object* spanning_tree_checksum();

} // namespace IGM
