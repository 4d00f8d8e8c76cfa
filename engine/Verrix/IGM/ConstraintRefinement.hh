// Refinement of a triangle mesh where constraints meet, and its connectivity test.
#pragma once

#include "Verrix/Base/TriMesh.hh"

namespace IGM {

class CrossField;

// A constrained edge is a boundary edge or one whose status carries the feature bit; a constrained vertex
// has at least one constrained edge.
bool is_constrained_vertex(const Verrix::TriMesh& _mesh, Verrix::TriMesh::VertexHandle _vh);
// Whether `_h` has a face whose two other edges (those of next(h) and prev(h)) are constrained.
bool has_two_constrained_edges(const Verrix::TriMesh& _mesh, Verrix::TriMesh::HalfedgeHandle _h);

// Splits every triangle whose three edges are constrained at its centroid, then at its midpoint every
// edge of a triangle whose two other edges are constrained and every free edge joining two constrained
// vertices; deleted and hidden elements are passed over. With a cross field (on the same mesh) the splits
// go through its split_face and split_edge, which keep its alignment wishes; without one they are the
// mesh's copying splits (new elements copy the split element's properties and status; the new edges of a
// face split start with default values, so no new edge is a feature edge). New elements are appended and
// old indices kept. Returns the number of splits (edge splits plus face splits).
int split_constrained_elements(Verrix::TriMesh& _mesh, CrossField* _cross_field = nullptr);

// The number of faces reachable from `_start` across shared edges (the start included). Changes nothing.
int count_reachable_faces(const Verrix::TriMesh& _mesh, Verrix::TriMesh::FaceHandle _start);

// False for a mesh without faces; otherwise whether every face is reachable from face 0.
bool is_single_component(const Verrix::TriMesh& _mesh);

} // namespace IGM
