// Cut flags of a parametrization (an edge property of ints, non-zero = cut), built by flooding a dual
// spanning tree and pruned of dangling branches, or marked from the seams of an existing map.
// Nothing throws but a progress abort (Base::Error 2); a throwing callback leaves the flags as far as they got.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <functional>

namespace IGM {

class UVMeshAccessor;

using CutFlags = OpenMesh::EPropHandleT<int>;

// cut = 1 exactly on the live interior edges whose transition (across the even halfedge) is not the
// identity: a rotation or a translation of 1e-6 or more; 0 elsewhere. The flags live on the accessor's mesh.
void mark_seam_edges(UVMeshAccessor& _uv, CutFlags _cut);

// Every live interior edge starts as a cut; a dual spanning tree grown from face 0 clears the cut of every
// edge it crosses and calls `_crossed` with the halfedge of each newly reached face. The heap pops
// halfedges whose `_priority` is -1 first, each class in decreasing index order. With the test checksum
// level at 2 or more the flags are recorded to "DifferentialRounding::spanning-tree".
void spanning_tree_cut_graph(TriMesh& _mesh, OpenMesh::HPropHandleT<int> _priority, CutFlags _cut,
                             const std::function<void(HH)>& _crossed);

// Repeatedly clears cut edges with an end at an interior vertex where no other cut edge ends, unless
// `_keep` holds for that vertex. Records the flags like the flood.
void prune_cut_graph(TriMesh& _mesh, CutFlags _cut, const std::function<bool(VH)>& _keep);

} // namespace IGM
