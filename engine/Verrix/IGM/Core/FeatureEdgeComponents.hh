// Components of the feature curves that no start vertex reaches.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <vector>

namespace IGM {

// Floods the live feature edges (edge status FEATURE) from every FEATURE vertex; the feature edges left over
// form components (edges sharing a vertex are connected). One list of edge indices per component, in the
// order of the components' lowest edge index; each list starts with that lowest index. Nothing throws.
std::vector<std::vector<int>> feature_edge_components(const TriMesh& _mesh);

} // namespace IGM
