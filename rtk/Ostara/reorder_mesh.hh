// Renumbers a polygon mesh of fixed face degree for locality: faces in breadth-first order over shared
// edges (a new component starts at the lowest unvisited face), vertices in the order the new faces
// first use them. Per-vertex and per-face attribute matrices (one column per element) are permuted
// along; vertices that no face uses are dropped.
#pragma once

#include "Ostara/common.hh"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Ostara {

// faces: d x m, renumbered in place. vertex_attributes must hold at least one matrix; the first one
// defines the vertex count. Throws std::runtime_error "reorder_mesh: inconsistent input!" (inputs
// unchanged) when a matrix's column count does not match. progress may be empty; otherwise it receives
// ("Reordering mesh indices", fraction done) every 10000 faces and at the end.
void reorder_mesh(MatrixXu& faces,
                  std::vector<Eigen::MatrixXf>& vertex_attributes, std::vector<Eigen::MatrixXf>& face_attributes,
                  const ProgressCallback& progress = {});

} // namespace Ostara
