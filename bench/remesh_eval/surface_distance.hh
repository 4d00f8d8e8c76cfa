// Geometric comparison of a remeshed surface with its input: two-sided distances and faces whose
// orientation disagrees with the input surface.
#pragma once

#include "remesh_engine.hh"

#include <cstddef>
#include <vector>

namespace remesh_eval {

struct SurfaceComparison
{
    double diagonal = 0.0;       // bounding-box diagonal of the input
    double hausdorff = 0.0;      // symmetric Hausdorff distance over the samples, relative to the diagonal
    double mean = 0.0;           // mean of both one-sided mean distances, relative to the diagonal
    // output faces whose normal points against the input surface at their corners (the sum of the
    // surface's unit normals at the points nearest to the corners: a triangle's normal inside it, the
    // mean over the triangles of an edge or (angle-weighted) of a vertex on which a corner lies); where
    // the corners' normals cancel (their mean shorter than one half) and the normals nearest to a grid of
    // points of the face do not, against the latter
    std::size_t flipped_faces = 0;
    // of those, faces whose corners' and area's normals both cancel (a face over a part thinner than
    // itself, whose side the surface does not tell): judged by what is left of the corners' sum
    std::size_t undecided_flipped = 0;
    // The flipped faces by their index in the output's face list, in that order, each marked when it is
    // one of the undecided ones.
    struct FlippedFace
    {
        std::size_t face = 0;
        bool undecided = false;
    };
    std::vector<FlippedFace> flipped;
};

// samples_per_side points (vertices first, then area-weighted random points from a fixed seed) on each
// surface are measured against the other.
SurfaceComparison compare_surfaces(const remesh::TriangleMesh& input, const remesh::QuadMesh& output,
                                   std::size_t samples_per_side = 100000);

} // namespace remesh_eval
