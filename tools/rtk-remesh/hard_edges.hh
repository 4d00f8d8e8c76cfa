// The hard edges of a triangle mesh as both drivers take them from the command line (--hard-edges DEG).
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"

#include <utility>
#include <vector>

namespace remesh {

// The edges with exactly two faces whose normals differ by more than `degrees` (0 <= degrees < 180), each
// as its two vertex indices (smaller first), in ascending order. A face whose height over its longest side
// is within eight float roundings of its largest corner coordinate (no area, or collinear corners up to
// the rounding of the float positions) has no normal: none of its edges is hard by it. Such a sliver closes
// a T-junction (its short sides lie along its long side); with `through_slivers`, each of its short sides
// is hard when the face beyond it and the face beyond the long side differ by more than `degrees`, so that
// a line along the long side runs on through the short ones (the remeshing along the hard edges needs the
// whole line; the engines get the lines as before, where the map is not measured to gain by it).
//
// With a face target (`target_faces` > 0) the features that no quad edge of the target's size (the square
// root of the mesh's area over the target) can follow are left out: a chain of hard edges that ends free
// (at a vertex with no other hard edge) and runs less than that length to the vertex where it meets other
// hard edges or ends, and a connected set of hard edges (a small closed loop, say) shorter than that in all.
// Handed to Verrix, such a stub or loop asks the map to align quads to a line shorter than one quad: on
// anchor_dense at 2000 quads (edge 0.037) one stub 0.025 long made its relaxed map run out of iterations.
std::vector<std::pair<int, int>> hard_edges_above(const RTK::MeshTopology& mesh, double degrees, int target_faces = 0,
                                                  bool through_slivers = false);

// The edge length of a quad of the face target: the square root of the mesh's area over `target_faces` (> 0).
double target_quad_edge(const RTK::MeshTopology& mesh, int target_faces);

// `hard` (edges as vertex pairs, smaller first, of `mesh`'s vertices) without the stubs and the connected
// sets shorter than `shortest` described above, in the order given.
std::vector<std::pair<int, int>> without_short_features(const RTK::MeshTopology& mesh,
                                                        const std::vector<std::pair<int, int>>& hard, double shortest);

} // namespace remesh
