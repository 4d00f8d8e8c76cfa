// Refinement of a work mesh's triangle mesh where constraints meet, and its connectivity test.
#pragma once

#include "Verrix/Base/TriMesh.hh"

namespace IGM {

// A constrained edge is a boundary edge or one whose status carries the feature bit; a constrained vertex
// has at least one. Splits every triangle whose three edges are constrained at its centroid, then at its
// midpoint every edge of a triangle whose two other edges are constrained, and every interior non-feature
// edge joining two constrained vertices. New elements are appended, old indices kept, split faces'
// properties copied to their parts; new interior edges carry no feature bit. Returns the number of splits.
int refine_at_constraints(Verrix::TriMesh& _mesh);

// False for a mesh without faces; otherwise whether every face is reachable from face 0 across shared
// edges. Changes nothing.
bool is_single_component(const Verrix::TriMesh& _mesh);

} // namespace IGM
